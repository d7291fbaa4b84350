#include "kestrel/bindings/auto/jsb_held_function.h"

#include <vector>

namespace bindings_ext {

namespace {

// Never destroyed: an engine deleted by an exit handler registered before the first hold still
// runs the clean-up hook below after static destructors would have freed the store.
std::vector<std::weak_ptr<HeldFunction>>& heldFunctions() {
    static auto* held = new std::vector<std::weak_ptr<HeldFunction>>();
    return *held;
}

void releaseAtCleanup() {
    static bool hooked = false;
    if (hooked) return;
    hooked = true;
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        for (const auto& weak : heldFunctions()) {
            if (auto held = weak.lock()) {
                held->function.setUndefined();
                held->receiver.setUndefined();
            }
        }
        heldFunctions().clear();
        hooked = false;
    });
}

} // namespace

bool holdFunction(const se::Value& value, std::shared_ptr<HeldFunction>* to) {
    to->reset();
    if (value.isNullOrUndefined()) return true;
    if (!value.isObject() || !value.toObject()->isFunction()) return false;
    auto held = std::make_shared<HeldFunction>();
    held->function.setObject(value.toObject(), true);
    auto& all = heldFunctions();
    std::erase_if(all, [](const std::weak_ptr<HeldFunction>& weak) { return weak.expired(); });
    all.push_back(held);
    releaseAtCleanup();
    *to = std::move(held);
    return true;
}

} // namespace bindings_ext
