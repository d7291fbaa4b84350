/*
 * Asks the platform for native windows and keeps each one in a map under a running id, where
 * getWindow finds it again.
 */
#include "kestrel/platform/apple/modules/SystemWindowManager.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/platform/BasePlatform.h"

namespace ks {

SystemWindowManager::SystemWindowManager() { _windows.max_load_factor(1.0F); }

SystemWindowManager::~SystemWindowManager() { _windows.clear(); }

ISystemWindow* SystemWindowManager::createWindow(const ISystemWindowInfo& info) {
    BasePlatform* platform = BasePlatform::getPlatform();
    ISystemWindow* created =
        platform ? platform->createNativeWindow(_nextWindowId, info.externalHandle) : nullptr;
    if (!created) return nullptr;
    // The shared pointer takes ownership, so callers must not delete the raw pointer they get
    // back.
    std::shared_ptr<ISystemWindow> window(created);
    window->createWindow(info.title.c_str(), info.x, info.y, info.width, info.height, info.flags);
    _windows[_nextWindowId] = window;
    // Reached only after a successful creation, so a failed one uses up no id.
    ++_nextWindowId;
    return created;
}

ISystemWindow* SystemWindowManager::getWindow(uint32_t windowId) const {
    const auto it = _windows.find(windowId);
    return it == _windows.end() ? nullptr : it->second.get();
}

} // namespace ks
