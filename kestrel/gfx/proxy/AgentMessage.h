#pragma once

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/threading/MessageQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

namespace ks::gfx {

// Called with each agent message's name just before it executes, on the executing thread.
// A test hook: it lets tests pin message names and order without a backend of their own.
using AgentMessageObserver = void (*)(const char* name, void* userData);
void setAgentMessageObserver(AgentMessageObserver observer, void* userData);

namespace agent {

// The largest array or data block one queue allocation may hold (a chunk less its headers).
constexpr uint32_t MAX_BLOCK_BYTES = MessageQueue::MAX_ALLOCATION;
// Updates up to this size are copied into the queue; larger ones go to the heap.
constexpr uint32_t MAX_QUEUE_UPDATE_BYTES = 32768;

// Set only while an observer is installed; read before every message, so the check stays inline
// and the lock is taken only when a test watches.
extern constinit std::atomic<bool> observerInstalled;
void notifyObserverLocked(const char* name);
inline void notifyObserver(const char* name) {
    if (observerInstalled.load(std::memory_order_relaxed)) [[unlikely]] {
        notifyObserverLocked(name);
    }
}

// A recorded call: the captured function runs on the render thread, then the destructor frees
// whatever the capture owns.
template <typename Function>
class CallMessage final : public Message {
public:
    // A capture of plain values (the most calls) moves as bytes: the queue streams it.
    static constexpr bool BITWISE_MOVABLE = std::is_trivially_copyable_v<Function>;

    CallMessage(const char* name, Function&& function)
        : _name(name), _function(std::move(function)) {}
    void execute() override {
        notifyObserver(_name);
        _function();
    }
    const char* getName() const noexcept override { return _name; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(CallMessage)

private:
    const char* _name;
    Function _function;
};

// A message name fixed by the message's type (a template argument): such a message carries no
// name pointer, eight bytes less to stream and to read on the render thread.
template <size_t N>
struct MessageName {
    // Implicit: the name is written as a string literal.
    constexpr MessageName(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) value[i] = text[i];
    }
    char value[N]{};
};

// A recorded call named by its type: the message is its vtable pointer and the capture.
template <MessageName NAME, typename Function>
class NamedCallMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = std::is_trivially_copyable_v<Function>;

    explicit NamedCallMessage(Function&& function) : _function(std::move(function)) {}
    void execute() override {
        notifyObserver(NAME.value);
        _function();
    }
    const char* getName() const noexcept override { return NAME.value; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(NamedCallMessage)

private:
    Function _function;
};

// The same guard the queue puts around render-thread messages, for calls run at once.
inline void runNow(Message& message) {
    try {
        message.execute();
    } catch (const std::exception& e) {
        KS_LOG_ERROR_POS("Agent message %s failed: %s", message.getName(), e.what());
    } catch (...) {
        KS_LOG_ERROR_POS("Agent message %s failed", message.getName());
    }
}

// Records the call into the queue, or runs it at once when the queue is immediate or absent
// (no device agent any more: nothing would ever read the queue).
template <typename Function>
void record(MessageQueue* queue, const char* name, Function&& function) {
    using Msg = CallMessage<std::decay_t<Function>>;
    if (queue == nullptr || queue->isImmediateMode()) {
        Msg message(name, std::forward<Function>(function));
        runNow(message);
        return;
    }
    queue->enqueue<Msg>(name, std::forward<Function>(function));
}

// As record, for the calls made many times a frame: the name travels in the type.
template <MessageName NAME, typename Function>
void recordNamed(MessageQueue* queue, Function&& function) {
    using Msg = NamedCallMessage<NAME, std::decay_t<Function>>;
    if (queue == nullptr || queue->isImmediateMode()) {
        Msg message(std::forward<Function>(function));
        runNow(message);
        return;
    }
    queue->enqueue<Msg>(std::forward<Function>(function));
}

inline bool isImmediate(const MessageQueue* queue) {
    return queue == nullptr || queue->isImmediateMode();
}

// Room for `count` values of T in the queue, placed where the reader skips it. Null (and a log
// line naming `what`) when the array cannot fit in one block; `count` 0 gives null without a
// line. Arrays are sized by scripts, hence the check before the multiplication can wrap.
template <typename T>
T* allocateArray(MessageQueue* queue, uint32_t count, const char* what) {
    static_assert(std::is_trivially_destructible_v<T>, "blocks are never destroyed");
    if (count == 0) return nullptr;
    if (queue == nullptr) {
        KS_LOG_ERROR_POS("%s refused: the device agent is gone", what);
        return nullptr;
    }
    if (count > MAX_BLOCK_BYTES / sizeof(T)) {
        KS_LOG_ERROR_POS("%s refused: %u entries exceed one queue block (at most %u)", what, count,
                         static_cast<uint32_t>(MAX_BLOCK_BYTES / sizeof(T)));
        return nullptr;
    }
    return reinterpret_cast<T*>(queue->allocateBlock(static_cast<uint32_t>(count * sizeof(T))));
}

// True when a script-sized array of `count` T fits one block; logs otherwise.
template <typename T>
bool fitsBlock(uint32_t count, const char* what) {
    if (count <= MAX_BLOCK_BYTES / sizeof(T)) return true;
    KS_LOG_ERROR_POS("%s refused: %u entries exceed one queue block (at most %u)", what, count,
                     static_cast<uint32_t>(MAX_BLOCK_BYTES / sizeof(T)));
    return false;
}

template <typename T>
T* copyArray(MessageQueue* queue, const T* source, uint32_t count, const char* what) {
    T* block = allocateArray<T>(queue, count, what);
    if (block != nullptr) std::memcpy(static_cast<void*>(block), source, count * sizeof(T));
    return block;
}

// The backend object behind an agent; null stays null.
template <typename AgentT, typename Base>
auto actorOf(Base* object) -> decltype(static_cast<AgentT*>(object)->getActor()) {
    return object != nullptr ? static_cast<AgentT*>(object)->getActor() : nullptr;
}

// What the recording calls read of the device agent, many times a frame: kept up to date by the
// device agent, so each read is one load instead of a call that looks the agent up.
struct MainState {
    MessageQueue* queue{nullptr};
    uint32_t currentIndex{0};
};
extern constinit MainState mainState;

// The device agent's main queue, null when there is no device agent.
inline MessageQueue* mainQueue() { return mainState.queue; }
// The device agent's frame parity (0 without a device agent).
inline uint32_t currentIndex() { return mainState.currentIndex; }

// An agent holds a counted actor by count, as every other holder does: a backend object that
// names another (an input assembler its buffers) keeps it after the other's agent went. Actors
// that are not counted belong to their agent alone.
template <typename Actor>
void adopt(Actor* actor) {
    if constexpr (std::is_base_of_v<RefCounted, Actor>) {
        if (actor != nullptr) actor->addRef();
    }
}

template <typename Actor>
void letGo(Actor* actor) {
    if constexpr (std::is_base_of_v<RefCounted, Actor>) {
        actor->release();
    } else {
        delete actor;
    }
}

// Lets go of the actor once every earlier message of the main queue has run; at once when
// nothing reads the queue.
template <typename Actor>
void destructActor(const char* name, Actor*& actor) {
    if (actor == nullptr) return;
    Actor* owned = actor;
    actor = nullptr;
    MessageQueue* queue = mainQueue();
    if (isImmediate(queue)) {
        letGo(owned);
        return;
    }
    record(queue, name, [owned]() mutable {
        letGo(owned);
        owned = nullptr;
    });
}

} // namespace agent
} // namespace ks::gfx
