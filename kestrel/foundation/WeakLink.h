#pragma once

#include <cstddef>

namespace ks {

// The engine's weak link: a pointer that does not own what it names, which the target
// clears as it goes, so that a cleared link reads null, never freed memory. Main thread only.
// A named type gives its side as a member `ks::WeakLinks& weakLinks()`. The links are threaded
// through one another, so linking and unlinking cost the same for one link as for the 100,000
// models of a level that name their render scene.

// An object's side: the links that name it. Cleared when it goes.
class WeakLinks {
public:
    WeakLinks() = default;
    ~WeakLinks() { clear(); }
    WeakLinks(const WeakLinks&) = delete;
    WeakLinks& operator=(const WeakLinks&) = delete;

    // Every link reads null from now on.
    void clear() {
        while (_first != nullptr) {
            Entry* entry = _first;
            _first = entry->_next;
            entry->_target = nullptr;
            entry->_links = nullptr;
            entry->_prev = nullptr;
            entry->_next = nullptr;
        }
        _size = 0;
    }
    // How many links name the object.
    size_t size() const { return _size; }

    // A link's place in the list, whatever type it names; only WeakLink derives from it.
    class Entry {
    protected:
        Entry() = default;
        ~Entry() = default;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        void link(void* target, WeakLinks& links) {
            _target = target;
            _links = &links;
            _prev = nullptr;
            _next = links._first;
            if (_next != nullptr) _next->_prev = this;
            links._first = this;
            ++links._size;
        }
        // Needs nothing of the target, so a link of an incomplete type may be reset.
        void unlink() {
            if (_links == nullptr) return;
            if (_prev != nullptr) {
                _prev->_next = _next;
            } else {
                _links->_first = _next;
            }
            if (_next != nullptr) _next->_prev = _prev;
            --_links->_size;
            _target = nullptr;
            _links = nullptr;
            _prev = nullptr;
            _next = nullptr;
        }

        void* _target{nullptr};

    private:
        friend class WeakLinks;
        WeakLinks* _links{nullptr}; // the target's list while linked
        Entry* _prev{nullptr};
        Entry* _next{nullptr};
    };

private:
    Entry* _first{nullptr};
    size_t _size{0};
};

// Names a T without owning it; reads null once the T has gone. Its destructor unlinks it.
template <typename T>
class WeakLink : private WeakLinks::Entry {
public:
    WeakLink() = default;
    ~WeakLink() { unlink(); }
    WeakLink(const WeakLink&) = delete;
    WeakLink& operator=(const WeakLink&) = delete;

    WeakLink& operator=(T* target) {
        set(target);
        return *this;
    }
    WeakLink& operator=(std::nullptr_t) {
        reset();
        return *this;
    }
    // T must be complete here: the link joins target->weakLinks().
    void set(T* target) {
        if (target == get()) return;
        unlink();
        if (target != nullptr) link(target, target->weakLinks());
    }
    void reset() { unlink(); }

    T* get() const { return static_cast<T*>(_target); }
    operator T*() const { return get(); } // NOLINT: a drop-in for the plain pointer
    T* operator->() const { return get(); }
};

} // namespace ks
