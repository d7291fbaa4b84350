#pragma once

#include "kestrel/foundation/Log.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ks::event {

class BusEventListenerBase;

// One registration on a bus container. Owned by the container once linked: it may outlive its
// listener when the listener goes away during a broadcast.
struct BusEventListenerEntry {
    BusEventListenerEntry* next{nullptr};
    BusEventListenerEntry* prev{nullptr};
    BusEventListenerBase* listener{nullptr}; // cleared when removed during a broadcast
};

class BusEventListenerBase {
public:
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

protected:
    BusEventListenerBase() = default;
    ~BusEventListenerBase() = default;

    BusEventListenerEntry* entry{nullptr};
    bool _enabled{true};

    friend class BusEventListenerContainer;
};

// The listeners of one event type. Main thread only; re-entrancy is handled by the depth count:
// changes made while a broadcast runs are applied when the outermost broadcast ends.
class BusEventListenerContainer {
public:
    BusEventListenerContainer() = default;
    virtual ~BusEventListenerContainer();
    BusEventListenerContainer(const BusEventListenerContainer&) = delete;
    BusEventListenerContainer& operator=(const BusEventListenerContainer&) = delete;

    void addListener(BusEventListenerBase* listener);
    void removeListener(BusEventListenerBase* listener);
    void applyPendingChanges();

    // Broadcast bookkeeping, used by BusEvent::broadcast.
    BusEventListenerEntry* head() const { return _head; }
    void beginBroadcast() { ++_depth; }
    void endBroadcast();
    int32_t depth() const { return _depth; }

    // Entries on the active list that still have a listener.
    uint32_t activeCount() const;

private:
    static void append(BusEventListenerEntry*& head, BusEventListenerEntry* entry);
    void unlink(BusEventListenerEntry* entry);

    BusEventListenerEntry* _head{nullptr};
    BusEventListenerEntry* _pendingAddHead{nullptr};
    std::vector<BusEventListenerEntry*> _pendingRemovals;
    int32_t _depth{0};
};

// The process-wide container of event type E, made on first use and kept to the end of the
// process (listeners that are statics may remove themselves during exit).
template <typename E>
struct BusEventListenerDB {
    static inline BusEventListenerContainer* ctn = nullptr;

    static BusEventListenerContainer* container() {
        if (!ctn) ctn = new BusEventListenerContainer();
        return ctn;
    }
};

// A registration on E's bus for as long as the object lives. Not copyable: the entry points back
// at it.
template <typename E>
class Listener final : public BusEventListenerBase {
public:
    using Callback = typename E::Callback;

    Listener() {
        entry = new BusEventListenerEntry{nullptr, nullptr, this};
        BusEventListenerDB<E>::container()->addListener(this);
    }
    explicit Listener(Callback callback) : Listener() { _callback = std::move(callback); }
    ~Listener() { BusEventListenerDB<E>::container()->removeListener(this); }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void bind(Callback callback) { _callback = std::move(callback); }
    void reset() { _callback = nullptr; }
    const Callback& getCallback() const { return _callback; }

private:
    Callback _callback;
};

// Base of every bus event declaration: struct Tick : BusEvent<Tick, float> {};
template <typename E, typename... Args>
struct BusEvent {
    using Callback = std::function<void(Args...)>;
    using Listener = ks::event::Listener<E>;
    static constexpr const char* BUS_NAME = "Engine";

    static void broadcast(Args... args) {
        BusEventListenerContainer* ctn = BusEventListenerDB<E>::container();
        ctn->beginBroadcast();
        // The active list does not change while any broadcast of E runs: additions are pending
        // and removals only clear the entry's listener, so the head and the links stay valid.
        BusEventListenerEntry* const head = ctn->head();
        if (head) {
            BusEventListenerEntry* entry = head;
            do {
                BusEventListenerEntry* const next = entry->next;
                if (entry->listener) {
                    auto* listener = static_cast<Listener*>(entry->listener);
                    if (listener->getCallback() && listener->isEnabled()) {
                        listener->getCallback()(args...);
                    } else {
                        KS_LOG_DEBUG("EventBus[%s] has no listener found!", BUS_NAME);
                    }
                }
                entry = next;
            } while (entry != head);
        }
        ctn->endBroadcast();
    }
};

} // namespace ks::event
