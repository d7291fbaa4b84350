#include "kestrel/bindings/jswrapper/NativeObjectMap.h"

#include "kestrel/bindings/jswrapper/SeLog.h"

#include <new>
#include <utility>

namespace se {

namespace {
// At most half the slots in use keeps the runs of neighbours short.
constexpr size_t MIN_CAPACITY = 64;
// A collection may free most wrappers at once: a large table left nearly empty is cut to a
// quarter, so a burst does not keep its memory for the program's life.
constexpr size_t SHRINK_ABOVE = size_t{1} << 16;
constexpr size_t SHRINK_BELOW_ONE_IN = 32;
} // namespace

NativeObjectMap::Map::~Map() { delete[] _slots; }

size_t NativeObjectMap::Map::nextUsed(size_t index) const {
    const size_t end = capacity();
    while (index < end && _slots[index].first == nullptr) ++index;
    return index;
}

size_t NativeObjectMap::Map::count(void* native) const {
    size_t n = 0;
    for (auto it = find(native); it != end(); ++it) ++n;
    return n;
}

bool NativeObjectMap::Map::insert(void* native, Object* object) {
    if (native == nullptr) return false;
    if ((_size + 1) * 2 > capacity() && !grow()) {
        // Still correct while one slot stays free, only slower.
        if (_slots == nullptr || _size + 2 > capacity()) return false;
    }
    place({native, object});
    return true;
}

void NativeObjectMap::Map::place(Entry entry) {
    size_t i = home(entry.first);
    while (_slots[i].first != nullptr && _slots[i].first != entry.first) i = (i + 1) & _mask;
    if (_slots[i].first != nullptr) {
        // Right after the address's newest entry; the rest of the run moves one slot on, which
        // keeps every entry reachable from its home.
        while (_slots[i].first == entry.first) i = (i + 1) & _mask;
        while (_slots[i].first != nullptr) {
            std::swap(entry, _slots[i]);
            i = (i + 1) & _mask;
        }
    }
    _slots[i] = entry;
    ++_size;
}

void NativeObjectMap::Map::removeAt(size_t hole) {
    // Backward shift, one address's entries at a time: each later group of the run that may sit
    // at the hole moves there whole, and the entries it passes (which may not move back) each
    // move one slot on behind it per entry of the group. No look-up then meets a free slot
    // before its entries, and those stay side by side and in order.
    size_t j = (hole + 1) & _mask;
    while (_slots[j].first != nullptr) {
        const void* native = _slots[j].first;
        const size_t fromHome = (j - home(native)) & _mask;
        const size_t passed = ((j - hole) & _mask) - 1;
        if (fromHome <= passed) {
            // It stays, and so does the rest of its group, each one slot further from both.
            j = (j + 1) & _mask;
            continue;
        }
        size_t group = 1;
        while (_slots[(j + group) & _mask].first == native) ++group;
        _slots[hole] = _slots[j];
        for (size_t k = 1; k < group; ++k) {
            const size_t from = (j + k) & _mask;
            const Entry moving = _slots[from];
            for (size_t p = (from - 1) & _mask, n = 0; n < passed; ++n, p = (p - 1) & _mask) {
                _slots[p] = _slots[(p - 1) & _mask];
            }
            _slots[(hole + k) & _mask] = moving;
        }
        hole = (j + group - 1) & _mask;
        j = (j + group) & _mask;
    }
    _slots[hole] = {nullptr, nullptr};
    --_size;
}

bool NativeObjectMap::Map::erase(void* native, Object* object) {
    for (size_t i = firstOf(native); i != capacity(); i = nextOf(native, i)) {
        if (_slots[i].second == object) {
            removeAt(i);
            shrinkIfSparse();
            return true;
        }
    }
    return false;
}

size_t NativeObjectMap::Map::erase(void* native) {
    size_t n = 0;
    for (size_t i = firstOf(native); i != capacity(); i = firstOf(native)) {
        removeAt(i);
        ++n;
    }
    if (n > 0) shrinkIfSparse();
    return n;
}

void NativeObjectMap::Map::shrinkIfSparse() {
    if (capacity() > SHRINK_ABOVE && _size * SHRINK_BELOW_ONE_IN < capacity()) {
        rehash(capacity() / 4); // a failed one leaves the table as it is
    }
}

bool NativeObjectMap::Map::grow() {
    const size_t newCapacity = _slots ? capacity() * 2 : MIN_CAPACITY;
    if (rehash(newCapacity)) return true;
    SE_REPORT_E("The native object map cannot grow to %zu entries\n", newCapacity);
    return false;
}

bool NativeObjectMap::Map::rehash(size_t newCapacity) {
    const size_t oldCapacity = capacity();
    auto* slots = new (std::nothrow) Entry[newCapacity]();
    if (slots == nullptr) return false;
    Entry* old = _slots;
    _slots = slots;
    _mask = newCapacity - 1;
    _size = 0;
    if (old == nullptr) return true;
    // Each run read in its own order, from a free slot on: the entries of one address arrive
    // oldest first, also when their run wraps past the table's end.
    size_t start = 0;
    while (old[start].first != nullptr) ++start;
    for (size_t k = 1; k <= oldCapacity; ++k) {
        const Entry& entry = old[(start + k) & (oldCapacity - 1)];
        if (entry.first != nullptr) place(entry);
    }
    delete[] old;
    return true;
}

bool NativeObjectMap::init() {
    if (sMap == nullptr) sMap = new (std::nothrow) Map();
    sValid = sMap != nullptr;
    return sMap != nullptr;
}

void NativeObjectMap::destroy() {
    delete sMap;
    sMap = nullptr;
    sValid = false;
}

void NativeObjectMap::emplace(void* nativeObject, Object* seObject) {
    if (sMap) sMap->insert(nativeObject, seObject);
}

void NativeObjectMap::erase(void* nativeObject) {
    if (sMap) sMap->erase(nativeObject);
}

void NativeObjectMap::erase(void* nativeObject, Object* seObject) {
    if (sMap) sMap->erase(nativeObject, seObject);
}

size_t NativeObjectMap::size() { return sMap ? sMap->size() : 0; }

} // namespace se
