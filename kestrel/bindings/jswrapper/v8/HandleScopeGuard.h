#pragma once

#include "kestrel/bindings/jswrapper/v8/HandleSlots.h"

#include <cstddef>

namespace se {

// Opens a V8 handle scope on the current isolate for the guard's lifetime, so local handles made
// by native code are released when it returns. Stack only.
class HandleScopeGuard final {
public:
    HandleScopeGuard();
    ~HandleScopeGuard();
    HandleScopeGuard(const HandleScopeGuard&) = delete;
    HandleScopeGuard& operator=(const HandleScopeGuard&) = delete;
    void* operator new(size_t) = delete;

private:
    detail::HandleScopeSlot _scope;
    bool _open{false};
};

} // namespace se
