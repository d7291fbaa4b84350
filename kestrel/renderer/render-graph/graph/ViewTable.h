#pragma once

#include "kestrel/renderer/render-graph/graph/GraphAccess.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/Hash.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ks::render {

// A pass's views under their resource names. A pass holds a handful, so records are appended
// where they land and never moved by a later add (a name is found by a scan, its length and hash
// compared before its bytes), and each keeps the index of the next name in order, so readers
// still walk them sorted by name. Names mostly come in order, so the last one in order is kept
// and an add past it links there with one compare.
template <class Value>
class ViewTable {
    static constexpr uint32_t kEnd = 0xFFFFFFFFU;

public:
    using key_type = ksstd::pmr::string;
    using mapped_type = Value;
    using value_type = std::pair<key_type, Value>;
    using size_type = size_t;
    using allocator_type = ksstd::pmr::polymorphic_allocator<char>;

private:
    struct Record {
        using allocator_type = ViewTable::allocator_type;
        // The value's own kind of allocator on the same resource.
        using ValueAllocator = typename Value::allocator_type;

        explicit Record(const allocator_type& alloc)
            : item(std::piecewise_construct, std::forward_as_tuple(alloc),
                   std::forward_as_tuple(ValueAllocator(alloc))) {}
        // The key is made at its size and its bytes moved in after: the string's own
        // constructor from bytes makes a general call with a library copy of its own.
        Record(std::string_view key, const Value& value, const allocator_type& alloc)
            : item(std::piecewise_construct,
                   std::forward_as_tuple(key.size(), boost::container::default_init, alloc),
                   std::forward_as_tuple(value, ValueAllocator(alloc))) {
            ksstd::pmr::copyNameBytes(item.first.data(), key.data(), key.size());
        }
        Record(std::string_view key, const allocator_type& alloc)
            : item(std::piecewise_construct,
                   std::forward_as_tuple(key.size(), boost::container::default_init, alloc),
                   std::forward_as_tuple(ValueAllocator(alloc))) {
            ksstd::pmr::copyNameBytes(item.first.data(), key.data(), key.size());
        }
        Record(const Record& rhs, const allocator_type& alloc)
            : item(std::piecewise_construct, std::forward_as_tuple(rhs.item.first, alloc),
                   std::forward_as_tuple(rhs.item.second, ValueAllocator(alloc))),
              next(rhs.next),
              hash(rhs.hash) {}
        Record(Record&& rhs, const allocator_type& alloc)
            : item(std::piecewise_construct,
                   std::forward_as_tuple(std::move(rhs.item.first), alloc),
                   std::forward_as_tuple(std::move(rhs.item.second), ValueAllocator(alloc))),
              next(rhs.next),
              hash(rhs.hash) {}
        Record(const Record&) = default;
        Record(Record&&) noexcept = default;
        Record& operator=(const Record&) = default;
        Record& operator=(Record&&) = default;

        value_type item;
        uint32_t next{kEnd};
        uint32_t hash{0}; // of the name, see hashOf
    };

    // The records in one block on the table's resource. A pass's tables are made, filled with a
    // few views and dropped every frame: the general vector's reserve and append paths cost more
    // than the little they do here. Copies and moves keep the pmr containers' rules (a plain
    // copy takes the default resource, assignments keep their own, a move between two resources
    // moves the records one by one).
    class RecordList {
    public:
        explicit RecordList(const allocator_type& alloc = {}) noexcept : _alloc(alloc) {}
        RecordList(const RecordList& rhs, const allocator_type& alloc) : _alloc(alloc) {
            append(rhs);
        }
        RecordList(RecordList&& rhs, const allocator_type& alloc) : _alloc(alloc) {
            if (_alloc == rhs._alloc) {
                take(rhs);
            } else {
                appendMoved(rhs);
            }
        }
        RecordList(const RecordList& rhs) : RecordList(rhs, allocator_type()) {}
        RecordList(RecordList&& rhs) noexcept : _alloc(rhs._alloc) { take(rhs); }
        RecordList& operator=(const RecordList& rhs) {
            if (this != &rhs) {
                clear();
                append(rhs);
            }
            return *this;
        }
        RecordList& operator=(RecordList&& rhs) {
            if (this == &rhs) return *this;
            clear();
            if (_alloc == rhs._alloc) {
                release();
                take(rhs);
            } else {
                appendMoved(rhs);
            }
            return *this;
        }
        ~RecordList() {
            clear();
            release();
        }

        allocator_type get_allocator() const noexcept { return _alloc; }
        size_t size() const noexcept { return _size; }
        bool empty() const noexcept { return _size == 0; }
        size_t capacity() const noexcept { return _capacity; }
        Record* data() noexcept { return _records; }
        const Record* data() const noexcept { return _records; }
        Record& operator[](size_t i) noexcept { return _records[i]; }
        const Record& operator[](size_t i) const noexcept { return _records[i]; }
        void reserve(size_t count) {
            if (count > _capacity) grow(count);
        }
        template <class... Args>
        Record& emplace_back(Args&&... args) {
            // A pass that takes views takes a few: room for them at the first.
            constexpr size_t FIRST_ROOM = 4;
            if (_size == _capacity) {
                if (_capacity == 0) {
                    growFirst(FIRST_ROOM);
                } else {
                    grow(size_t{_capacity} * 2);
                }
            }
            Record* at = ::new (static_cast<void*>(_records + _size))
                Record(std::forward<Args>(args)..., _alloc);
            ++_size;
            return *at;
        }
        void clear() noexcept {
            for (uint32_t i = 0; i != _size; ++i) _records[i].~Record();
            _size = 0;
        }

    private:
        void take(RecordList& rhs) noexcept {
            _records = std::exchange(rhs._records, nullptr);
            _size = std::exchange(rhs._size, 0);
            _capacity = std::exchange(rhs._capacity, 0);
        }
        // Out of line, as the growth: every unit that copies a pass would otherwise carry them.
        [[gnu::noinline]] void append(const RecordList& rhs) {
            reserve(_size + rhs._size);
            for (uint32_t i = 0; i != rhs._size; ++i) emplace_back(rhs._records[i]);
        }
        [[gnu::noinline]] void appendMoved(RecordList& rhs) {
            reserve(_size + rhs._size);
            for (uint32_t i = 0; i != rhs._size; ++i) emplace_back(std::move(rhs._records[i]));
            rhs.clear();
        }
        // Records move to the new block on the same resource, which takes no memory of theirs.
        [[gnu::noinline]] void grow(size_t count) {
            if (count > 0xFFFFFFFFU) throw std::length_error("view table too long");
            auto* grown = static_cast<Record*>(
                _alloc.resource()->allocate(count * sizeof(Record), alignof(Record)));
            for (uint32_t i = 0; i != _size; ++i) {
                ::new (static_cast<void*>(grown + i)) Record(std::move(_records[i]), _alloc);
                _records[i].~Record();
            }
            release();
            _records = grown;
            _capacity = static_cast<uint32_t>(count);
        }
        // The first block of a table with no records: nothing to move, nothing to hand back.
        [[gnu::noinline]] void growFirst(size_t count) {
            if (_records != nullptr) {
                grow(count);
                return;
            }
            _records = static_cast<Record*>(
                _alloc.resource()->allocate(count * sizeof(Record), alignof(Record)));
            _capacity = static_cast<uint32_t>(count);
        }
        void release() noexcept {
            if (_records != nullptr) {
                _alloc.resource()->deallocate(_records, size_t{_capacity} * sizeof(Record),
                                              alignof(Record));
            }
            _records = nullptr;
            _capacity = 0;
        }

        allocator_type _alloc;
        Record* _records{nullptr};
        uint32_t _size{0};
        uint32_t _capacity{0};
    };

    template <bool Const>
    class Iter {
        using Records = std::conditional_t<Const, const Record, Record>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ViewTable::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        Iter() = default;
        Iter(Records* records, uint32_t at) : records_(records), at_(at) {}
        template <bool C = Const, class = std::enable_if_t<C>>
        Iter(const Iter<false>& rhs) : records_(rhs.records_), at_(rhs.at_) {}

        reference operator*() const { return records_[at_].item; }
        pointer operator->() const { return &records_[at_].item; }
        Iter& operator++() {
            at_ = records_[at_].next;
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
        friend bool operator!=(const Iter& a, const Iter& b) { return a.at_ != b.at_; }

    private:
        friend class ViewTable;
        friend class Iter<true>;
        Records* records_{nullptr};
        uint32_t at_{kEnd};
    };

public:
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    ViewTable() = default;
    explicit ViewTable(const allocator_type& alloc) : records_(alloc) {}
    ViewTable(const ViewTable& rhs, const allocator_type& alloc)
        : records_(rhs.records_, alloc), head_(rhs.head_), tail_(rhs.tail_) {}
    ViewTable(ViewTable&& rhs, const allocator_type& alloc)
        : records_(std::move(rhs.records_), alloc), head_(rhs.head_), tail_(rhs.tail_) {
        rhs.head_ = kEnd;
        rhs.tail_ = kEnd;
    }
    ViewTable(const ViewTable&) = default;
    ViewTable(ViewTable&& rhs) noexcept
        : records_(std::move(rhs.records_)), head_(rhs.head_), tail_(rhs.tail_) {
        rhs.head_ = kEnd;
        rhs.tail_ = kEnd;
    }
    ViewTable& operator=(const ViewTable&) = default;
    ViewTable& operator=(ViewTable&& rhs) noexcept {
        records_ = std::move(rhs.records_);
        head_ = rhs.head_;
        tail_ = rhs.tail_;
        rhs.head_ = kEnd;
        rhs.tail_ = kEnd;
        return *this;
    }

    allocator_type get_allocator() const { return records_.get_allocator(); }
    size_type size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    size_type capacity() const { return records_.capacity(); }
    void reserve(size_type n) { records_.reserve(n); }
    void clear() {
        records_.clear();
        head_ = kEnd;
        tail_ = kEnd;
    }

    iterator begin() { return {records_.data(), head_}; }
    iterator end() { return {records_.data(), kEnd}; }
    const_iterator begin() const { return {records_.data(), head_}; }
    const_iterator end() const { return {records_.data(), kEnd}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    template <class Key>
    iterator find(const Key& key) {
        return {records_.data(), indexOf(view(key))};
    }
    template <class Key>
    const_iterator find(const Key& key) const {
        return {records_.data(), indexOf(view(key))};
    }
    template <class Key>
    size_type count(const Key& key) const {
        return indexOf(view(key)) == kEnd ? 0 : 1;
    }
    template <class Key>
    bool contains(const Key& key) const {
        return indexOf(view(key)) != kEnd;
    }
    template <class Key>
    Value& at(const Key& key) {
        return recordAt(view(key)).item.second;
    }
    template <class Key>
    const Value& at(const Key& key) const {
        return const_cast<ViewTable*>(this)->recordAt(view(key)).item.second;
    }

    // The value under the name, a default one appended when absent.
    template <class Key>
    Value& operator[](const Key& key) {
        return try_emplace(key).first->second;
    }

    template <class Key>
    std::pair<iterator, bool> try_emplace(const Key& key) {
        const std::string_view name = view(key);
        const uint32_t hash = hashOf(name);
        const uint32_t found = indexOf(name, hash);
        if (found != kEnd) return {{records_.data(), found}, false};
        records_.emplace_back(name);
        return {{records_.data(), link(hash)}, true};
    }

    // Keeps the value already under the name, as the maps did.
    template <class Key>
    std::pair<iterator, bool> emplace(const Key& key, const Value& value) {
        const std::string_view name = view(key);
        const uint32_t hash = hashOf(name);
        const uint32_t found = indexOf(name, hash);
        if (found != kEnd) return {{records_.data(), found}, false};
        records_.emplace_back(name, value);
        return {{records_.data(), link(hash)}, true};
    }
    template <class Key>
    std::pair<iterator, bool> insert_or_assign(const Key& key, const Value& value) {
        auto result = try_emplace(key);
        result.first->second = value;
        return result;
    }

private:
    static std::string_view view(std::string_view key) { return key; }
    static std::string_view view(const key_type& key) { return {key.data(), key.size()}; }
    static std::string_view view(const std::string& key) { return key; }
    static std::string_view view(const char* key) { return key; }

    // Not a strong hash: it only has to tell apart the few names of one pass before their bytes
    // are compared. It reads the first and the last eight bytes (four, or each byte, below that).
    static uint32_t hashOf(std::string_view key) {
        const size_t n = key.size();
        const char* p = key.data();
        uint64_t head = 0;
        uint64_t tail = 0;
        if (n >= 8) {
            std::memcpy(&head, p, 8);
            std::memcpy(&tail, p + n - 8, 8);
        } else if (n >= 4) {
            uint32_t a = 0;
            uint32_t b = 0;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            head = a;
            tail = b;
        } else {
            for (size_t i = 0; i != n; ++i) head = (head << 8) | static_cast<unsigned char>(p[i]);
        }
        // Two multiplies: the top half of each product sees every bit of its word.
        const uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ ((tail ^ n) * 0xC2B2AE3D27D4EB4FULL);
        return static_cast<uint32_t>(h >> 32U);
    }

    static bool sameName(const key_type& name, std::string_view key) {
        return name.size() == key.size() &&
               std::char_traits<char>::compare(name.data(), key.data(), key.size()) == 0;
    }

    // a < b in byte order, as std::string_view orders them. Names of one pass are short and
    // share long prefixes ("texture1", "texture2"), so eight bytes are compared at a time.
    static bool lessName(std::string_view a, std::string_view b) {
        const size_t common = a.size() < b.size() ? a.size() : b.size();
        size_t i = 0;
        for (; i + 8 <= common; i += 8) {
            uint64_t x = 0;
            uint64_t y = 0;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
        }
        if (common - i >= 4) {
            // Four to seven bytes left: two overlapping words cover them, and the first word
            // that differs holds the first byte that does.
            const size_t last = common - 4;
            uint32_t x = 0;
            uint32_t y = 0;
            std::memcpy(&x, a.data() + i, 4);
            std::memcpy(&y, b.data() + i, 4);
            if (x == y) {
                std::memcpy(&x, a.data() + last, 4);
                std::memcpy(&y, b.data() + last, 4);
            }
            if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y);
            return a.size() < b.size();
        }
        for (; i != common; ++i) {
            if (a[i] != b[i]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
            }
        }
        return a.size() < b.size();
    }

    uint32_t indexOf(std::string_view key, uint32_t hash) const {
        const auto n = static_cast<uint32_t>(records_.size());
        for (uint32_t i = 0; i != n; ++i) {
            const Record& record = records_[i];
            if (record.hash == hash && sameName(record.item.first, key)) return i;
        }
        return kEnd;
    }
    uint32_t indexOf(std::string_view key) const { return indexOf(key, hashOf(key)); }

    Record& recordAt(std::string_view key) {
        const uint32_t found = indexOf(key);
        if (found == kEnd) throwNotFound(kMapNotFound);
        return records_[found];
    }

    // Links the record just appended in at its place by name; its index.
    [[gnu::always_inline]] uint32_t link(uint32_t hash) {
        const auto added = static_cast<uint32_t>(records_.size() - 1);
        Record& record = records_[added];
        record.hash = hash;
        if (head_ == kEnd) {
            // The first name: nothing to compare it with.
            head_ = added;
            tail_ = added;
            return added;
        }
        // Past the last name in order (names are unique): one compare.
        if (tail_ != kEnd && lessName(view(records_[tail_].item.first), view(record.item.first))) {
            records_[tail_].next = added;
            tail_ = added;
            return added;
        }
        return linkInOrder(added);
    }

    [[gnu::noinline]] uint32_t linkInOrder(uint32_t added) {
        Record& record = records_[added];
        const std::string_view key = view(record.item.first);
        uint32_t* at = &head_;
        while (*at != kEnd && lessName(view(records_[*at].item.first), key)) {
            at = &records_[*at].next;
        }
        record.next = *at;
        if (*at == kEnd) tail_ = added;
        *at = added;
        return added;
    }

    RecordList records_;
    uint32_t head_{kEnd};
    uint32_t tail_{kEnd}; // the last record in name order
};

} // namespace ks::render
