#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <string>
#include <unordered_map>

namespace ks {

// The registry of the engine's built-in assets, keyed by uuid (no built-in assets exist yet).
// Made by the engine's init and deleted by its teardown, which releases every asset it holds.
// Main thread only.
class BuiltinResMgr final {
public:
    // Null before the engine made one and after it was deleted.
    static BuiltinResMgr* getInstance() { return instance; }

    BuiltinResMgr();
    ~BuiltinResMgr();
    BuiltinResMgr(const BuiltinResMgr&) = delete;
    BuiltinResMgr& operator=(const BuiltinResMgr&) = delete;

private:
    static BuiltinResMgr* instance;

    std::unordered_map<std::string, IntrusivePtr<RefCounted>> _resources;
};

} // namespace ks
