#pragma once

#include "platform-shims/foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ns {

// One posted notification: its name, the object that posted it (may be null) and its user info
// (may be null).
class Notification final {
public:
    Notification(std::string name, ObjectPtr object, std::shared_ptr<Dictionary> userInfo)
        : _name(std::move(name)), _object(std::move(object)), _userInfo(std::move(userInfo)) {}

    const std::string& name() const { return _name; }
    const ObjectPtr& object() const { return _object; }
    const std::shared_ptr<Dictionary>& userInfo() const { return _userInfo; }

private:
    std::string _name;
    ObjectPtr _object;
    std::shared_ptr<Dictionary> _userInfo;
};

// The default notification centre: named notifications with an object and user info, posted by
// the system layers (application life cycle, audio session) and by the outside SDKs. Safe from
// any thread.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification& notification)>;

    static NotificationCenter& defaultCenter();

    // Observes `name` posted by `sender` (identity), or by anyone when `sender` is null. With
    // onMainQueue, a post from the main thread runs the block before the post returns and a post
    // from another thread queues it on the main queue; otherwise it runs on the poster's thread.
    // Answers a token for removeObserver (never 0).
    uint64_t addObserverForName(const std::string& name, const Object* sender, bool onMainQueue,
                                Block block);
    uint64_t addObserverForName(const std::string& name, bool onMainQueue, Block block) {
        return addObserverForName(name, nullptr, onMainQueue, std::move(block));
    }
    // Unknown tokens are ignored.
    void removeObserver(uint64_t token);
    void postNotificationName(const std::string& name, const ObjectPtr& object,
                              const std::shared_ptr<Dictionary>& userInfo = nullptr);

    size_t observerCount() const;

private:
    struct Observer {
        uint64_t token;
        std::string name;
        const Object* sender;
        bool onMainQueue;
        std::shared_ptr<Block> block;
    };
    mutable std::mutex _mutex;
    std::vector<Observer> _observers;
    uint64_t _nextToken{1};
};

} // namespace ns
