#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace se {

class Object;

// Native address -> the script objects that wrap it. Entries of one address stay together in the
// order they were added (newest last). Exists between init and destroy; script thread only.
class NativeObjectMap final {
public:
    // One wrapper of a native address; a free slot has no address.
    struct Entry {
        void* first;
        Object* second;
    };

    // Open addressing with linear probing over a power-of-two table: a look-up reads a short run
    // of neighbouring slots instead of a bucket, a node and the next node, and adding an entry
    // allocates nothing. The entries of one address sit in consecutive slots, so a look-up stops
    // at the first slot after them instead of reading on to the end of the run. Any insertion or
    // erasure invalidates every iterator.
    class Map final {
    public:
        // Walks every entry, or (from find and equal_range) the entries of one address only.
        class const_iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Entry;
            using difference_type = std::ptrdiff_t;
            using pointer = const Entry*;
            using reference = const Entry&;

            const_iterator() = default;
            reference operator*() const { return _map->_slots[_index]; }
            pointer operator->() const { return &_map->_slots[_index]; }
            const_iterator& operator++() {
                _index = _key ? _map->nextOf(_key, _index) : _map->nextUsed(_index + 1);
                return *this;
            }
            const_iterator operator++(int) {
                const_iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const const_iterator& a, const const_iterator& b) {
                return a._index == b._index;
            }

        private:
            friend class Map;
            const_iterator(const Map* map, size_t index, void* key)
                : _map(map), _index(index), _key(key) {}

            const Map* _map{nullptr};
            size_t _index{0};
            void* _key{nullptr}; // null: every entry
        };
        using iterator = const_iterator;

        Map() = default;
        ~Map();
        Map(const Map&) = delete;
        Map& operator=(const Map&) = delete;

        const_iterator begin() const { return {this, nextUsed(0), nullptr}; }
        const_iterator end() const { return {this, capacity(), nullptr}; }
        // The oldest entry of the address.
        const_iterator find(void* native) const { return {this, firstOf(native), native}; }
        std::pair<const_iterator, const_iterator> equal_range(void* native) const {
            return {find(native), end()};
        }
        size_t count(void* native) const;
        // The object of the address's newest entry that `accept` takes, else null.
        template <typename Accept>
        Object* newest(const void* native, Accept accept) const {
            size_t i = firstOf(native);
            if (i == capacity()) return nullptr;
            Object* found = nullptr;
            do {
                if (accept(_slots[i].second)) found = _slots[i].second;
                i = (i + 1) & _mask;
            } while (_slots[i].first == native);
            return found;
        }
        size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        float load_factor() const { return _slots ? float(_size) / float(capacity()) : 0.0F; }

        // False (and nothing added) when the table cannot grow; a null address is never added.
        bool insert(void* native, Object* object);
        // The oldest entry of the pair; false when there is none.
        bool erase(void* native, Object* object);
        // Every entry of the address; how many there were.
        size_t erase(void* native);

    private:
        size_t capacity() const { return _slots ? _mask + 1 : 0; }
        size_t home(const void* native) const {
            // Neighbouring addresses get neighbouring slots: natives made one after the other,
            // and wrapped, looked up and collected in that order, walk the table instead of
            // missing the cache at every entry. Each 256-byte span starts at a mixed offset of
            // its own: addresses a power of two apart do not pile up on one slot, and the
            // spans, short, never overlap into long runs.
            const uint64_t address = reinterpret_cast<uintptr_t>(native);
            const uint64_t page = ((address >> 8) * 0x9E3779B97F4A7C15ULL) >> 32;
            return size_t(((address >> 4) & 15) + page) & _mask;
        }
        // Inline: every native pointer handed to a script asks.
        size_t firstOf(const void* native) const {
            if (_size == 0 || native == nullptr) return capacity();
            for (size_t i = home(native);; i = (i + 1) & _mask) {
                if (_slots[i].first == native) return i;
                if (_slots[i].first == nullptr) return capacity();
            }
        }
        size_t nextOf(const void* native, size_t index) const {
            const size_t i = (index + 1) & _mask;
            return _slots[i].first == native ? i : capacity();
        }
        size_t nextUsed(size_t index) const;
        // Enters one entry, the table having a free slot.
        void place(Entry entry);
        void removeAt(size_t index);
        bool grow();
        void shrinkIfSparse();
        // Every entry moved into a new table of newCapacity slots (a power of two); false, and
        // nothing changed, when it cannot be allocated.
        bool rehash(size_t newCapacity);

        Entry* _slots{nullptr};
        size_t _mask{0};
        size_t _size{0};
    };

    static bool init();
    static void destroy();
    static bool isValid() { return sValid; }

    static void emplace(void* nativeObject, Object* seObject);
    static void erase(void* nativeObject);
    static void erase(void* nativeObject, Object* seObject);
    static size_t size();
    // Null before the first init and after destroy.
    static Map* instance() { return sMap; }

private:
    // Made by the engine's start (init) and dropped by its clean-up (destroy).
    static inline Map* sMap = nullptr;
    static inline bool sValid = false;
};

} // namespace se
