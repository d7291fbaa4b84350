#include "kestrel/gfx/proxy/AgentMessage.h"

#include <mutex>

namespace ks::gfx {

namespace {

// Set rarely (tests), read before every message: a lock only on the slow path.
// Constant-initialised, so any thread may read it whatever the order of the units.
struct ObserverState {
    std::mutex mutex;
    AgentMessageObserver function = nullptr;
    void* userData = nullptr;
};

constinit ObserverState gObserver;

} // namespace

void setAgentMessageObserver(AgentMessageObserver observer, void* userData) {
    std::lock_guard<std::mutex> lock(gObserver.mutex);
    gObserver.function = observer;
    gObserver.userData = userData;
    agent::observerInstalled.store(observer != nullptr, std::memory_order_release);
}

namespace agent {

constinit std::atomic<bool> observerInstalled{false};

void notifyObserverLocked(const char* name) {
    std::lock_guard<std::mutex> lock(gObserver.mutex);
    if (gObserver.function != nullptr) gObserver.function(name, gObserver.userData);
}

constinit MainState mainState;

} // namespace agent
} // namespace ks::gfx
