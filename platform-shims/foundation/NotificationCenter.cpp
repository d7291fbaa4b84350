#include "platform-shims/foundation/NotificationCenter.h"

#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"

namespace ns {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* const center = new NotificationCenter(); // observers added at load
    return *center;
}

uint64_t NotificationCenter::addObserverForName(const std::string& name, const Object* sender,
                                                bool onMainQueue, Block block) {
    std::lock_guard<std::mutex> lock(_mutex);
    const uint64_t token = _nextToken++;
    _observers.push_back(
        {token, name, sender, onMainQueue, std::make_shared<Block>(std::move(block))});
    return token;
}

void NotificationCenter::removeObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::erase_if(_observers, [token](const Observer& o) { return o.token == token; });
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _observers.size();
}

void NotificationCenter::postNotificationName(const std::string& name, const ObjectPtr& object,
                                              const std::shared_ptr<Dictionary>& userInfo) {
    std::vector<Observer> matching;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Observer& o : _observers) {
            if (o.name == name && (o.sender == nullptr || o.sender == object.get())) {
                matching.push_back(o);
            }
        }
    }
    if (matching.empty()) return;
    auto notification = std::make_shared<const Notification>(name, object, userInfo);
    // Blocks run outside the lock: they may add or remove observers.
    for (const Observer& o : matching) {
        if (!*o.block) continue;
        if (o.onMainQueue && !RunLoop::isMainThread()) {
            dispatch_async(dispatch_get_main_queue(),
                           [block = o.block, notification] { (*block)(*notification); });
        } else {
            (*o.block)(*notification);
        }
    }
}

} // namespace ns
