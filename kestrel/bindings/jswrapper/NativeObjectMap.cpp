#include "kestrel/bindings/jswrapper/NativeObjectMap.h"

#include <iterator>
#include <new>

namespace se {

namespace {
// The map is made by the engine's start (init) and dropped by its clean-up (destroy).
struct MapState {
    NativeObjectMap::Map* map = nullptr;
    bool valid = false;
};
constinit MapState gState;
} // namespace

bool NativeObjectMap::init() {
    if (gState.map == nullptr) {
        gState.map = new (std::nothrow) Map();
        if (gState.map) gState.map->max_load_factor(1.0F);
    }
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
    if (gState.map == nullptr) return;
    // One look-up for an address seen first, the usual case. Entries of one address are
    // neighbours, and the map may put a new one before the older ones: it then moves behind the
    // last of them.
    const auto added = gState.map->emplace(nativeObject, seObject);
    const auto end = gState.map->end();
    auto last = std::next(added);
    if (last == end || last->first != nativeObject) return;
    for (auto it = std::next(last); it != end && it->first == nativeObject; ++it) last = it;
    gState.map->erase(added);
    gState.map->emplace_hint(last, nativeObject, seObject);
}

void NativeObjectMap::erase(void* nativeObject) {
    if (gState.map) gState.map->erase(nativeObject);
}

void NativeObjectMap::erase(void* nativeObject, Object* seObject) {
    if (gState.map == nullptr) return;
    const auto end = gState.map->end();
    for (auto it = gState.map->find(nativeObject); it != end && it->first == nativeObject; ++it) {
        if (it->second == seObject) {
            gState.map->erase(it);
            return;
        }
    }
}

size_t NativeObjectMap::size() { return gState.map ? gState.map->size() : 0; }

NativeObjectMap::Map* NativeObjectMap::instance() { return gState.map; }

} // namespace se
