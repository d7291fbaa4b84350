/*
 * Lets an object raise typed events to callbacks registered on it. An event type fixes the target
 * and argument types; its list owns the listeners in a circular doubly linked ring, and emit packs
 * the arguments into one Event and walks that ring. Callbacks may add or remove listeners or raise
 * the event again: _depth tells removeEventListener whether a walk is running, and if so the
 * listener is parked in _pendingDeletes for the outermost emit to free.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace ks::event {

// Declared ahead so that the listener classes can name it as a friend.
template <typename E>
class TargetEventListenerList;

// Base of every per-object event declaration, given the target type and the arguments:
//   struct BeforeRender : TargetEvent<Root> {
//       static constexpr const char* NAME = "BeforeRender";
//   };
template <typename Target, typename... Args>
struct TargetEvent {
    using TargetType = Target;
    using ArgTuple = std::tuple<Args...>;
};

// The arguments of one raised per-object event.
template <typename E>
struct Event {
    // One Event serves a whole raise and callbacks receive it by non-const reference, so a change
    // made here by one listener is seen by the next.
    typename E::ArgTuple args;

    template <std::size_t I>
    decltype(auto) get() const {
        // Yields a reference into args, so reading an argument copies nothing.
        return std::get<I>(args);
    }
};

// The part of a listener that does not depend on the event type: ring links, identifier and firing
// state, which only the list changes.
class TargetEventListenerBase {
public:
    // A one-time listener goes from ONCE_PENDING to ONCE_FIRED and is then skipped. It stays
    // registered, and counted by size(), until it is removed.
    enum OnceState : int32_t { EVERY_TIME = 0, ONCE_PENDING = 1, ONCE_FIRED = 2 };

    // Must be virtual, since the list deletes listeners through this base type.
    virtual ~TargetEventListenerBase() = default;
    virtual const char* getEventName() const = 0;

    int32_t getId() const { return _id; }
    bool isEnabled() const { return _enabled; }
    int32_t getOnceState() const { return _onceState; }

protected:
    // Positive while registered; -1 before that and after a removal during a raise.
    int32_t _id{-1};
    // The first listener's _prev is the last one; both links are null outside a ring.
    TargetEventListenerBase* _prev{nullptr};
    TargetEventListenerBase* _next{nullptr};
    bool _enabled{true};
    int32_t _onceState{EVERY_TIME};

    template <typename E>
    friend class TargetEventListenerList;
};

template <typename E>
class TargetEventListener final : public TargetEventListenerBase {
public:
    using Callback = std::function<void(typename E::TargetType*, Event<E>&)>;

    explicit TargetEventListener(Callback callback) : _callback(std::move(callback)) {}
    // Every event type used with a listener must therefore define NAME.
    const char* getEventName() const override { return E::NAME; }

private:
    Callback _callback;

    friend class TargetEventListenerList<E>;
};

// A target's listeners of one event, called in registration order. Held by the target; main
// thread only. A listener removed while the event is being raised stays linked (and is skipped)
// until the outermost raise ends, so the running walk never steps onto freed memory.
template <typename E>
class TargetEventListenerList {
public:
    using Target = typename E::TargetType;
    using Callback = typename TargetEventListener<E>::Callback;

    TargetEventListenerList() = default;
    TargetEventListenerList(const TargetEventListenerList&) = delete;
    TargetEventListenerList& operator=(const TargetEventListenerList&) = delete;
    ~TargetEventListenerList() {
        // Each unlink moves _head on, and the last one sets it to null.
        while (_head) {
            TargetEventListenerBase* listener = _head;
            unlink(listener);
            delete listener;
        }
    }

    // Returns the listener's identifier: 1 for the first registration, then counting up.
    int32_t addEventListener(Callback callback, bool once = false) {
        auto* listener = new TargetEventListener<E>(std::move(callback));
        // Identifiers are not reused after a removal, so an old one cannot hit a newer listener.
        listener->_id = ++_counter;
        listener->_enabled = true;
        listener->_onceState =
            once ? TargetEventListenerBase::ONCE_PENDING : TargetEventListenerBase::EVERY_TIME;
        if (!_head) {
            // A lone listener links to itself, so the walks need no null checks.
            listener->_prev = listener;
            listener->_next = listener;
            _head = listener;
        } else {
            // The ring gives the tail directly, so appending takes no walk.
            TargetEventListenerBase* tail = _head->_prev;
            listener->_prev = tail;
            listener->_next = _head;
            tail->_next = listener;
            _head->_prev = listener;
        }
        return listener->_id;
    }

    // False when no registered listener has that identifier.
    bool removeEventListener(int32_t id) {
        // Listeners removed during a raise carry -1; searching for that would find one again and
        // queue it twice.
        if (id < 0 || !_head) return false;
        TargetEventListenerBase* listener = _head;
        do {
            if (listener->_id == id) {
                // The listener may be the one whose callback is running, so it is only disabled
                // here. Clearing its identifier makes a second removal return false.
                if (_depth > 0) {
                    listener->_enabled = false;
                    listener->_id = -1;
                    _pendingDeletes.push_back(listener);
                } else {
                    unlink(listener);
                    delete listener;
                }
                return true;
            }
            listener = listener->_next;
        } while (listener != _head);
        return false;
    }

    template <typename... A>
    void emit(Target* target, A&&... args) {
        // With no listeners the arguments are not even packed.
        if (!_head) return;
        Event<E> event{typename E::ArgTuple(std::forward<A>(args)...)};
        ++_depth;
        TargetEventListenerBase* listener = _head;
        do {
            // Read before the callback runs. A listener added by a callback is thus still reached
            // in this raise, unless the last listener added it: then next is already _head and the
            // walk ends.
            TargetEventListenerBase* const next = listener->_next;
            if (listener->_enabled && listener->_onceState != TargetEventListenerBase::ONCE_FIRED) {
                // Marked before the call, so a callback that raises the same event again does not
                // run twice.
                if (listener->_onceState == TargetEventListenerBase::ONCE_PENDING)
                    listener->_onceState = TargetEventListenerBase::ONCE_FIRED;
                // Valid because addEventListener creates no other listener type.
                auto* typed = static_cast<TargetEventListener<E>*>(listener);
                if (typed->_callback) typed->_callback(target, event);
            }
            listener = next;
        } while (listener != _head);
        // A nested raise brings _depth from 2 back to 1 and frees nothing, as the outer walk may
        // still hold a pointer to a removed listener.
        if (--_depth == 0 && !_pendingDeletes.empty()) {
            std::vector<TargetEventListenerBase*> doomed;
            // Deleting a callback runs the destructors of what it captured. The loop walks its own
            // vector, so entries they add to _pendingDeletes cannot disturb it.
            doomed.swap(_pendingDeletes);
            for (TargetEventListenerBase* dead : doomed) {
                unlink(dead);
                delete dead;
            }
        }
    }

    // Counts what is linked, so during a raise it can be false while size() is 0.
    bool empty() const { return _head == nullptr; }
    // Registered listeners, not counting those waiting for the end of a raise to be freed.
    uint32_t size() const {
        uint32_t count = 0;
        if (TargetEventListenerBase* listener = _head) {
            do {
                if (listener->_id >= 0) ++count;
                listener = listener->_next;
            } while (listener != _head);
        }
        return count;
    }

private:
    // Takes the listener out of the ring without freeing it. When the head goes, the next oldest
    // takes its place, which keeps registration order.
    void unlink(TargetEventListenerBase* listener) {
        if (listener->_next == listener) {
            _head = nullptr;
        } else {
            if (_head == listener) _head = listener->_next;
            listener->_prev->_next = listener->_next;
            listener->_next->_prev = listener->_prev;
        }
        listener->_prev = nullptr;
        listener->_next = nullptr;
    }

    TargetEventListenerBase* _head{nullptr};
    int32_t _counter{0};
    // Number of emit calls now running on this list.
    int32_t _depth{0};
    // These are still linked; each must be unlinked before it is deleted.
    std::vector<TargetEventListenerBase*> _pendingDeletes;
};

} // namespace ks::event
