#include "kestrel/bindings/manual/jsb_spine_manual.h"

#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The owners and views the free observer acts on; emptied at every clean-up.
struct SpineOwnership {
    std::unordered_multimap<void*, bool*> owners;
    std::unordered_multimap<void*, void*> views; // owner block -> view address
};

SpineOwnership& ownership() {
    static SpineOwnership state;
    return state;
}

// Detaches every script object at the address: out of the map, its holder gone (a disarmed
// owner deletes nothing), its members finding no native object from now on.
void detachAt(void* address) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr || !se::NativeObjectMap::isValid()) return;
    auto [begin, end] = map->equal_range(address);
    if (begin == end) return;
    std::vector<se::Object*> objects;
    for (auto it = begin; it != end; ++it) objects.push_back(it->second);
    se::NativeObjectMap::erase(address);
    for (se::Object* object : objects) {
        object->setUnmapAtFinalize(false);
        object->dropPrivateObject();
    }
}

} // namespace

namespace jsb_spine {

void watchOwner(void* block, bool* armed) { ownership().owners.emplace(block, armed); }

void forgetOwner(void* block, const bool* armed) {
    auto& owners = ownership().owners;
    auto [begin, end] = owners.equal_range(block);
    for (auto it = begin; it != end; ++it) {
        if (it->second == armed) {
            owners.erase(it);
            return;
        }
    }
}

void handOver(void* block) {
    auto& owners = ownership().owners;
    auto [begin, end] = owners.equal_range(block);
    for (auto it = begin; it != end; ++it) *it->second = false;
    owners.erase(block);
}

bool isScriptOwned(void* block) {
    auto [begin, end] = ownership().owners.equal_range(block);
    for (auto it = begin; it != end; ++it) {
        if (*it->second) return true;
    }
    return false;
}

void noteView(void* ownerBlock, void* view) {
    auto& views = ownership().views;
    auto [begin, end] = views.equal_range(ownerBlock);
    for (auto it = begin; it != end; ++it) {
        if (it->second == view) return;
    }
    views.emplace(ownerBlock, view);
}

void unmapSpineObject(void* block) {
    SpineOwnership& state = ownership();
    // Disarm first: detaching below deletes the holders, and a disarmed one deletes nothing.
    handOver(block);

    std::vector<void*> views;
    auto [viewBegin, viewEnd] = state.views.equal_range(block);
    for (auto it = viewBegin; it != viewEnd; ++it) views.push_back(it->second);
    state.views.erase(block);

    detachAt(block);
    for (void* view : views) detachAt(view);
}

} // namespace jsb_spine

bool register_all_spine_manual(se::Object* global) {
    se::Value ns;
    jsb_get_or_create_namespace(global, "spine", &ns);
    // Installed at each start, before scripts can make runtime objects; gone at clean-up, when
    // the native-object map goes too.
    spine::setFreeObserver(jsb_spine::unmapSpineObject);
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->addAfterCleanupHook([] {
            spine::setFreeObserver({});
            ownership() = SpineOwnership{};
        });
    }
    return true;
}
