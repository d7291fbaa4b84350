/*
 * Constructs the V8 scope in the guard's own raw bytes and ends it by an explicit destructor call.
 */
#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/detail/Handles.h"

namespace se {

[[gnu::hot]] HandleScopeGuard::HandleScopeGuard() {
    v8::Isolate* isolate = Object::getIsolate();
    if (isolate == nullptr) return; // no engine: nothing to scope
    ::new (_scope.bytes) v8::HandleScope(isolate);
    _open = true;
}

[[gnu::hot]] HandleScopeGuard::~HandleScopeGuard() {
    // If construction found no isolate, the bytes hold no scope to destroy.
    if (_open) std::launder(reinterpret_cast<v8::HandleScope*>(_scope.bytes))->~HandleScope();
}

} // namespace se
