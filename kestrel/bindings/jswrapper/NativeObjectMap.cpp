#include "kestrel/bindings/jswrapper/NativeObjectMap.h"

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
    auto range = gState.map->equal_range(nativeObject);
    if (range.first == range.second) {
        gState.map->emplace(nativeObject, seObject);
        return;
    }
    // Hinted at the last entry of the address, the new one goes right after it.
    auto last = range.first;
    for (auto it = range.first; it != range.second; ++it) last = it;
    gState.map->emplace_hint(last, nativeObject, seObject);
}

void NativeObjectMap::erase(void* nativeObject) {
    if (gState.map) gState.map->erase(nativeObject);
}

void NativeObjectMap::erase(void* nativeObject, Object* seObject) {
    if (gState.map == nullptr) return;
    auto range = gState.map->equal_range(nativeObject);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == seObject) {
            gState.map->erase(it);
            return;
        }
    }
}

size_t NativeObjectMap::size() { return gState.map ? gState.map->size() : 0; }

NativeObjectMap::Map* NativeObjectMap::instance() { return gState.map; }

} // namespace se
