/*
 * Reports message names to an optional observer and looks up the queue and index that agents
 * record with. The observer's function and user data change together under one mutex, while an
 * atomic flag lets messages skip the lock when nobody listens.
 */
#include "kestrel/renderer/gfx-proxy/AgentMessage.h"

#include "kestrel/renderer/gfx-proxy/DeviceAgent.h"

#include <mutex>

namespace ks::gfx {

namespace {

// Set rarely (tests), read before every message: a lock only on the slow path.
std::atomic<bool> observerSet{false};
std::mutex observerMutex;
AgentMessageObserver observerFunction = nullptr;
void* observerUserData = nullptr;

} // namespace

void setAgentMessageObserver(AgentMessageObserver observer, void* userData) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observerFunction = observer;
    observerUserData = userData;
    observerSet.store(observer != nullptr, std::memory_order_release);
}

namespace agent {

void notifyObserver(const char* name) {
    if (!observerSet.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(observerMutex);
    // Tested again because the observer may have been cleared after the flag was read. It runs
    // with the mutex held, so it must not call setAgentMessageObserver.
    if (observerFunction != nullptr) observerFunction(name, observerUserData);
}

MessageQueue* mainQueue() {
    DeviceAgent* device = DeviceAgent::getInstance();
    return device != nullptr ? device->getMessageQueue() : nullptr;
}

// Without a device agent the index is 0, which selects the first staging half in BufferAgent.
uint32_t currentIndex() {
    DeviceAgent* device = DeviceAgent::getInstance();
    return device != nullptr ? device->getCurrentIndex() : 0;
}

} // namespace agent
} // namespace ks::gfx
