#include "kestrel/bindings/jswrapper/NativeObjectMap.h"

#include "kestrel/bindings/jswrapper/SeLog.h"

#include <new>

namespace se {

namespace {
// The map is made by the engine's start (init) and dropped by its clean-up (destroy).
struct MapState {
    NativeObjectMap::Map* map = nullptr;
    bool valid = false;
};
constinit MapState gState;

// At most half the slots in use keeps the runs of neighbours short.
constexpr size_t MIN_CAPACITY = 64;
// A collection may free most wrappers at once: a large table left nearly empty is cut to a
// quarter, so a burst does not keep its memory for the program's life.
constexpr size_t SHRINK_ABOVE = size_t{1} << 16;
constexpr size_t SHRINK_BELOW_ONE_IN = 32;
} // namespace

NativeObjectMap::Map::~Map() { delete[] _slots; }

size_t NativeObjectMap::Map::firstOf(const void* native) const {
    if (_size == 0 || native == nullptr) return capacity();
    for (size_t i = home(native);; i = (i + 1) & _mask) {
        if (_slots[i].first == native) return i;
        if (_slots[i].first == nullptr) return capacity();
    }
}

size_t NativeObjectMap::Map::nextOf(const void* native, size_t index) const {
    // A run always ends at a free slot: the table is never full.
    for (size_t i = (index + 1) & _mask;; i = (i + 1) & _mask) {
        if (_slots[i].first == native) return i;
        if (_slots[i].first == nullptr) return capacity();
    }
}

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
    // The first free slot of the run lies past every older entry of the address: newest last.
    size_t i = home(native);
    while (_slots[i].first != nullptr) i = (i + 1) & _mask;
    _slots[i] = {native, object};
    ++_size;
    return true;
}

void NativeObjectMap::Map::removeAt(size_t hole) {
    // Backward shift: each later entry of the run that may sit in the hole moves into it, in
    // order, so that no look-up meets a free slot before its entry and one address keeps its
    // order.
    for (size_t j = (hole + 1) & _mask; _slots[j].first != nullptr; j = (j + 1) & _mask) {
        const size_t fromHome = (j - home(_slots[j].first)) & _mask;
        if (fromHome >= ((j - hole) & _mask)) {
            _slots[hole] = _slots[j];
            hole = j;
        }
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
        if (entry.first == nullptr) continue;
        size_t i = home(entry.first);
        while (_slots[i].first != nullptr) i = (i + 1) & _mask;
        _slots[i] = entry;
        ++_size;
    }
    delete[] old;
    return true;
}

bool NativeObjectMap::init() {
    if (gState.map == nullptr) gState.map = new (std::nothrow) Map();
    gState.valid = gState.map != nullptr;
    return gState.map != nullptr;
}

void NativeObjectMap::destroy() {
    delete gState.map;
    gState.map = nullptr;
    gState.valid = false;
}

bool NativeObjectMap::isValid() { return gState.valid; }

void NativeObjectMap::emplace(void* nativeObject, Object* seObject) {
    if (gState.map) gState.map->insert(nativeObject, seObject);
}

void NativeObjectMap::erase(void* nativeObject) {
    if (gState.map) gState.map->erase(nativeObject);
}

void NativeObjectMap::erase(void* nativeObject, Object* seObject) {
    if (gState.map) gState.map->erase(nativeObject, seObject);
}

size_t NativeObjectMap::size() { return gState.map ? gState.map->size() : 0; }

NativeObjectMap::Map* NativeObjectMap::instance() { return gState.map; }

} // namespace se
