/*
 * Delivers named notifications to registered blocks, either in place or through the main queue.
 * The mutex guards the observer list and the token counter, and is never held while a block runs.
 */
#include "platform-shims/sdk/NotificationCenter.h"

#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"

namespace sdk {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* const center = new NotificationCenter(); // observers added at load
    return *center;
}

uint64_t NotificationCenter::addObserverForName(const std::string& name, bool onMainQueue,
                                                Block block) {
    std::lock_guard<std::mutex> lock(_mutex);
    const uint64_t token = _nextToken++;
    // The block sits behind a shared pointer, so the copies made by a post share one callable and
    // its state.
    _observers.push_back({token, name, onMainQueue, std::make_shared<Block>(std::move(block))});
    return token;
}

void NotificationCenter::removeObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::erase_if(_observers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::postNotificationName(const std::string& name,
                                              const std::shared_ptr<ns::Object>& object) {
    // The post works on a snapshot: an observer removed after it is taken still gets this
    // notification, and one added later does not.
    std::vector<Observer> matching;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Observer& o : _observers) {
            if (o.name == name) matching.push_back(o);
        }
    }
    // Blocks run outside the lock: they may add or remove observers.
    for (const Observer& o : matching) {
        if (!*o.block) continue;
        if (o.onMainQueue && !ns::RunLoop::isMainThread()) {
            // The captures keep block and object alive until the queue runs them.
            dispatch_async(dispatch_get_main_queue(), [block = o.block, object] { (*block)(object); });
        } else {
            (*o.block)(object);
        }
    }
}

} // namespace sdk
