#include "kestrel/bindings/manual/jsb_gfx_manual.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

bool jsb_gfx_isSystemWindowHandle(uint64_t handle) {
    if (handle == 0) return false;
    const ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr) return false;
    const auto* windows = platform->getInterface<ks::ISystemWindowManager>();
    if (windows == nullptr) return false;
    for (const auto& [id, window] : windows->getWindows()) {
        if (window && window->getWindowHandle() == handle) return true;
    }
    return false;
}

bool register_all_gfx_manual(se::Object* global) {
    // The namespace exists for the scripts even before this module has members to install.
    se::Value ns;
    jsb_get_or_create_namespace(global, "gfx", &ns);
    return true;
}
