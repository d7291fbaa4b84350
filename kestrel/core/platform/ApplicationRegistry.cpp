#include "kestrel/core/platform/ApplicationRegistry.h"

namespace ks {

ApplicationRegistry* ApplicationRegistry::getInstance() {
    static ApplicationRegistry registry;
    return &registry;
}

std::shared_ptr<BaseApplication> ApplicationRegistry::getCurrentApplication() const {
    if (_currentApplication.expired()) return nullptr;
    return _currentApplication.lock();
}

std::shared_ptr<BaseApplication> ApplicationRegistry::lockCurrentApplication() const {
    return _currentApplication.lock();
}

void ApplicationRegistry::releaseAllApplications() {
    // One at a time: a destructor may reach the registry while the list is being emptied.
    while (!_applications.empty()) {
        std::shared_ptr<BaseApplication> last = std::move(_applications.back());
        _applications.pop_back();
        last.reset();
    }
}

} // namespace ks
