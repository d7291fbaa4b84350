#include "kestrel/bindings/jswrapper/NativeObjectMap.h"

#include <new>

namespace se {

namespace {
NativeObjectMap::Map* gMap = nullptr;
bool gValid = false;
} // namespace

bool NativeObjectMap::init() {
    if (gMap == nullptr) {
        gMap = new (std::nothrow) Map();
        if (gMap) gMap->max_load_factor(1.0F);
    }
    gValid = gMap != nullptr;
    return gMap != nullptr;
}

void NativeObjectMap::destroy() {
    delete gMap;
    gMap = nullptr;
    gValid = false;
}

bool NativeObjectMap::isValid() { return gValid; }

void NativeObjectMap::emplace(void* nativeObject, Object* seObject) {
    if (gMap == nullptr) return;
    auto range = gMap->equal_range(nativeObject);
    if (range.first == range.second) {
        gMap->emplace(nativeObject, seObject);
        return;
    }
    // Hinted at the last entry of the address, the new one goes right after it.
    auto last = range.first;
    for (auto it = range.first; it != range.second; ++it) last = it;
    gMap->emplace_hint(last, nativeObject, seObject);
}

void NativeObjectMap::erase(void* nativeObject) {
    if (gMap) gMap->erase(nativeObject);
}

void NativeObjectMap::erase(void* nativeObject, Object* seObject) {
    if (gMap == nullptr) return;
    auto range = gMap->equal_range(nativeObject);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == seObject) {
            gMap->erase(it);
            return;
        }
    }
}

size_t NativeObjectMap::size() { return gMap ? gMap->size() : 0; }

NativeObjectMap::Map* NativeObjectMap::instance() { return gMap; }

} // namespace se
