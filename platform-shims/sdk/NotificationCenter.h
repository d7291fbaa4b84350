#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ns {
class Object;
}

namespace sdk {

// The default notification centre, as far as the outside SDKs post to it: named notifications
// with an object. Safe from any thread.
class NotificationCenter {
public:
    using Block = std::function<void(const std::shared_ptr<ns::Object>& object)>;

    static NotificationCenter& defaultCenter();

    // With onMainQueue, a post from the main thread runs the block before the post returns and
    // a post from another thread queues it on the main queue; otherwise it runs on the poster's
    // thread. Answers a token for removeObserver.
    uint64_t addObserverForName(const std::string& name, bool onMainQueue, Block block);
    void removeObserver(uint64_t token);
    void postNotificationName(const std::string& name, const std::shared_ptr<ns::Object>& object);

private:
    struct Observer {
        uint64_t token;
        std::string name;
        bool onMainQueue;
        std::shared_ptr<Block> block;
    };
    std::mutex _mutex;
    std::vector<Observer> _observers;
    uint64_t _nextToken{1};
};

} // namespace sdk
