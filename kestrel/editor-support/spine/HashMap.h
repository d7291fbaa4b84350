#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"

#include <cstddef>
#include <functional>
#include <unordered_map>

namespace spine {

// Map kept as a doubly linked list, newest entry first, for its walk; lookups go through a hash
// index, since a script sets mixes per pair of animations and a linear find made that quadratic.
template <typename K, typename V, typename Hash = std::hash<K>>
class HashMap : public SpineObject {
public:
    class Entry : public SpineObject {
    public:
        K key;
        V value;
        Entry* next = nullptr;
        Entry* prev = nullptr;
    };

    // Walks the entries from the newest.
    class Entries {
    public:
        explicit Entries(Entry* entry) : _entry(entry) {}
        bool hasNext() const { return _entry != nullptr; }
        Entry& next() {
            Entry& current = *_entry;
            _entry = _entry->next;
            return current;
        }

    private:
        Entry* _entry;
    };

    HashMap() = default;
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    ~HashMap() override { clear(); }

    size_t size() const { return _size; }

    void clear() {
        for (Entry* entry = _head; entry != nullptr;) {
            Entry* next = entry->next;
            delete entry;
            entry = next;
        }
        _head = nullptr;
        _size = 0;
        _index.clear();
    }

    void put(const K& key, const V& value) {
        if (Entry* entry = find(key)) {
            entry->key = key;
            entry->value = value;
            return;
        }
        Entry* entry = new (__FILE__, __LINE__) Entry();
        entry->key = key;
        entry->value = value;
        entry->next = _head;
        if (_head != nullptr) _head->prev = entry;
        _head = entry;
        ++_size;
        _index.emplace(key, entry);
    }

    bool containsKey(const K& key) const { return find(key) != nullptr; }

    // The value of the key, or null when absent.
    V* get(const K& key) {
        Entry* entry = find(key);
        return entry != nullptr ? &entry->value : nullptr;
    }
    const V* get(const K& key) const {
        const Entry* entry = find(key);
        return entry != nullptr ? &entry->value : nullptr;
    }

    Entries getEntries() const { return Entries(_head); }

private:
    Entry* find(const K& key) const {
        const auto found = _index.find(key);
        return found != _index.end() ? found->second : nullptr;
    }

    Entry* _head = nullptr;
    size_t _size = 0;
    std::unordered_map<K, Entry*, Hash> _index;
};

} // namespace spine
