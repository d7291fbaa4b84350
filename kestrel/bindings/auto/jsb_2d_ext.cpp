/*
 * Implements the script accessors and methods of the 2D batching classes that deal in raw memory
 * or in pointers the natives hold on to. A call fetches its native self, converts the arguments
 * and passes the native a plain address or pointer together with a ScriptKeep, which holds the
 * script objects behind it. Getters use the same keep to hand back the object that was set. The
 * keeps are also listed weakly in liveKeeps, so that a hook can empty them before the script
 * engine cleans up. A call without a native self returns true and leaves the result unset, while
 * bad arguments are reported as errors.
 */
#include "kestrel/bindings/auto/jsb_2d_ext.h"

#include "kestrel/bindings/jswrapper/PrivateObject.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "kestrel/scene-graph/Node.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_2d_ext.cpp";

// Script objects held (referenced and rooted) for as long as the keep lives, or until the
// script engine cleans up: the keeps are let go first then, so that the clean-up finds every
// object held only by the script side (natives may outlive the engine).
struct KeptObjects {
    std::vector<se::Object*> objects;
    void release() {
        // The list is emptied before any object is let go, so a second release finds nothing. This
        // matters because the clean-up hook may release a keep whose deleter runs later. Each
        // object is unrooted before decRef, which may drop its last reference.
        std::vector<se::Object*> held = std::move(objects);
        objects.clear();
        for (se::Object* object : held) {
            object->unroot();
            object->decRef();
        }
    }
};

// Weak entries, so the list does not prolong the life of a keep; it only lets the clean-up hook
// reach those still in use.
std::vector<std::weak_ptr<KeptObjects>>& liveKeeps() {
    static std::vector<std::weak_ptr<KeptObjects>> keeps;
    return keeps;
}

void releaseKeepsAtCleanup() {
    static bool hooked = false;
    if (hooked) return;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Without an engine the flag stays false, and the next keep tries again.
    if (engine == nullptr) return;
    hooked = true;
    engine->addBeforeCleanupHook([] {
        for (const auto& weak : liveKeeps()) {
            if (auto kept = weak.lock()) kept->release();
        }
        liveKeeps().clear();
        // Lets the first keep made after a clean-up register the hook again.
        hooked = false;
    });
}

// One keep for all of them.
ks::ScriptKeep keepObjects(std::vector<se::Object*> objects) {
    // An empty list gives a null keep, which holds nothing and is not listed. The entries
    // themselves must not be null, as they are used unchecked. An object listed twice is
    // referenced and rooted twice, and released twice.
    if (objects.empty()) return {};
    for (se::Object* object : objects) {
        object->incRef();
        object->root();
    }
    // The deleter lets the objects go when the last copy of the keep disappears, so natives may
    // share or replace a keep without knowing what it holds.
    auto kept =
        std::shared_ptr<KeptObjects>(new KeptObjects{std::move(objects)}, [](KeptObjects* held) {
            held->release();
            delete held;
        });
    // Gone keeps are swept out whenever the list has doubled since the last sweep.
    static size_t sweptAt = 64;
    auto& all = liveKeeps();
    if (all.size() >= sweptAt) {
        std::erase_if(all, [](const std::weak_ptr<KeptObjects>& weak) { return weak.expired(); });
        // For example, if 50 of 64 entries are still alive, the next sweep comes at 100 entries;
        // if 20 are, it comes at 64 again. The cost of sweeping is thus spread over many
        // additions.
        sweptAt = std::max<size_t>(64, all.size() * 2);
    }
    all.push_back(kept);
    releaseKeepsAtCleanup();
    return kept;
}

// A null object gives a null keep, so callers need not check first.
ks::ScriptKeep keepObject(se::Object* object) {
    return object ? keepObjects({object}) : ks::ScriptKeep{};
}

se::Object* keptObject(const ks::ScriptKeep& keep) {
    // The cast is unchecked: the keep must be null or come from keepObjects. Only the first object
    // is returned, which suits keeps made for a single object. A keep emptied by the clean-up hook
    // gives null.
    const auto* kept = static_cast<const KeptObjects*>(keep.get());
    return kept && !kept->objects.empty() ? kept->objects.front() : nullptr;
}

// The script object of every listed native (the one that owns it, when a script made it), in
// one keep.
template <typename T>
ks::ScriptKeep keepEach(const std::vector<T*>& list) {
    std::vector<se::Object*> objects;
    objects.reserve(list.size());
    se::Value object;
    for (T* native : list) {
        // Null entries and natives that have no script object are skipped, so the keep may hold
        // fewer objects than the list has entries.
        if (native != nullptr && kit::pointerToScript(native, &object) && object.isObject()) {
            objects.push_back(object.toObject());
        }
    }
    return keepObjects(std::move(objects));
}

// Script memory of elements E: its start, its length in whole elements and what keeps it.
template <typename E>
struct ScriptData {
    E* data{nullptr};
    uint32_t length{0};
    ks::ScriptKeep keep;
};

// An ArrayBuffer, a typed array (from its byte offset) or a data holder. Memory that is not
// aligned for E is refused: the natives read it as E.
template <typename E>
bool toScriptData(const se::Value& from, ScriptData<E>* to) {
    kit::Bytes bytes;
    if (!kit::toBytes(from, &bytes)) return false;
    // A byte view starting at offset 2 of a block aligned to 4 is refused for float but accepted
    // for uint16_t.
    if (reinterpret_cast<uintptr_t>(bytes.data) % alignof(E) != 0) return false;
    to->data = reinterpret_cast<E*>(bytes.data);
    // Bytes that do not fill a whole element are dropped: 10 bytes make 5 uint16_t or 2 floats. A
    // length beyond 32 bits is capped rather than wrapped.
    to->length = static_cast<uint32_t>(
        std::min<size_t>(bytes.length / sizeof(E), std::numeric_limits<uint32_t>::max()));
    // Keeps the very object that was passed, view or buffer, so the getter later returns that same
    // object.
    to->keep = keepObject(from.toObject());
    return true;
}

// An address given from script reads back the object it came from; one set natively (no
// script object behind it) reads undefined.
bool keptToScript(const ks::ScriptKeep& keep, const void* address, se::State& s) {
    // The address decides first: with a null address the result is null whatever the keep holds.
    if (address == nullptr) {
        s.rval().setNull();
    } else if (se::Object* kept = keptObject(keep)) {
        s.rval().setObject(kept);
    } else {
        s.rval().setUndefined();
    }
    return true;
}

bool objectToScript(se::Object* object, se::State& s) {
    if (object == nullptr) {
        s.rval().setNull();
    } else {
        s.rval().setObject(object);
    }
    return true;
}

// Shared body of the memory setters: E sets the element type and so the alignment and the unit of
// the length, while Self follows from the member pointer. The line comes from the calling setter,
// so a conversion error is reported at that setter and not here.
template <typename E, typename Self>
bool setData(se::State& s, const char* function, int line,
             void (Self::*set)(E*, uint32_t, ks::ScriptKeep)) {
    auto* self = kit::self<Self>(s);
    if (self == nullptr) return true;
    ScriptData<E> data;
    // The native is left unchanged when the argument is absent or refused. Arguments after the
    // first are ignored.
    if (s.args().empty() || !toScriptData(s.args()[0], &data)) {
        return kit::reportConversion(SOURCE_FILE, line, function);
    }
    (self->*set)(data.data, data.length, std::move(data.keep));
    return true;
}

// The slot named by which and the address function must refer to the same field; otherwise script
// would get back an object that belongs to another buffer.
bool drawInfoData(se::State& s, ks::RenderDrawInfo::Kept which,
                  const void* (*address)(const ks::RenderDrawInfo&)) {
    auto* self = kit::self<ks::RenderDrawInfo>(s);
    if (self == nullptr) return true;
    return keptToScript(self->getKeep(which), address(*self), s);
}

// A static draw info's object keeps its entity alive (it points into the entity).
bool staticDrawInfoToScript(ks::RenderDrawInfo* drawInfo, se::State& s) {
    if (drawInfo == nullptr) {
        s.rval().setNull();
        return true;
    }
    return kit::viewToScript(drawInfo, s, &s.rval());
}

// A vertex field as a new plain object {x, y, z[, w]}.
bool floatsToScript(const float* values, size_t count, se::State& s) {
    static const char* const NAMES[] = {"x", "y", "z", "w"};
    // The handle keeps the new object rooted while its properties are set, as nothing else refers
    // to it yet.
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return false;
    // The object is a copy, so writing to it in script does not change the native field. There are
    // four names, so count must not exceed 4.
    for (size_t i = 0; i < count; ++i) object->setProperty(NAMES[i], se::Value(values[i]));
    s.rval().setObject(object, true);
    return true;
}

} // namespace

namespace n2d_ext {

// Returns a shared owner of the mesh buffer behind a script value, or an empty pointer for
// anything else.
std::shared_ptr<ks::UIMeshBuffer> sharedMeshBuffer(const se::Value& value) {
    if (!value.isObject()) return {};
    se::PrivateObjectBase* holder = value.toObject()->getPrivateObject();
    // The cast below is unchecked, so both tests must come first: the holder has to own through a
    // shared pointer and have been made for exactly this type. The name of a derived class would
    // not match.
    if (holder == nullptr || !holder->holdsSharedPtr() ||
        std::strcmp(holder->typeName(), typeid(ks::UIMeshBuffer).name()) != 0) {
        return {};
    }
    return static_cast<se::SharedPtrPrivateObject<ks::UIMeshBuffer>*>(holder)->getSharedPtr();
}

bool js_ks_Render2dLayout_position_get(se::State& s) {
    auto* self = kit::self<ks::Render2dLayout>(s);
    return self == nullptr || floatsToScript(self->position, 3, s);
}

// The two values are read in script as x and y, not as u and v.
bool js_ks_Render2dLayout_uv_get(se::State& s) {
    auto* self = kit::self<ks::Render2dLayout>(s);
    return self == nullptr || floatsToScript(self->uv, 2, s);
}

// The four values are read in script as x, y, z and w, in the order of the native array.
bool js_ks_Render2dLayout_color_get(se::State& s) {
    auto* self = kit::self<ks::Render2dLayout>(s);
    return self == nullptr || floatsToScript(self->color, 4, s);
}

// Any value other than 0 and 2 falls back to LISTED, so 1 and 7 give the same storage.
ks::EntityStorage entityStorage(uint8_t type) {
    switch (type) {
    case 0: return ks::EntityStorage::FIXED_FOUR;
    case 2: return ks::EntityStorage::LISTED_LEAF;
    default: return ks::EntityStorage::LISTED;
    }
}

// Reading gives the same script object that was last set, not a new view of the memory, as long as
// its keep still holds it.
bool js_ks_UIMeshBuffer_vData_get(se::State& s) {
    auto* self = kit::self<ks::UIMeshBuffer>(s);
    return self == nullptr || keptToScript(self->getVDataKeep(), self->getVData(), s);
}

bool js_ks_UIMeshBuffer_vData_set(se::State& s) {
    return setData<float>(s, "js_ks_UIMeshBuffer_vData_set", __LINE__, &ks::UIMeshBuffer::setVData);
}

bool js_ks_UIMeshBuffer_iData_get(se::State& s) {
    auto* self = kit::self<ks::UIMeshBuffer>(s);
    return self == nullptr || keptToScript(self->getIDataKeep(), self->getIData(), s);
}

// The length passed on counts 16-bit elements: a block of 12 bytes arrives as 6.
bool js_ks_UIMeshBuffer_iData_set(se::State& s) {
    return setData<uint16_t>(s, "js_ks_UIMeshBuffer_iData_set", __LINE__,
                             &ks::UIMeshBuffer::setIData);
}

// script: n2d.UIMeshBuffer.syncSharedBufferToNative(words: ArrayBuffer or Uint32Array) -- its first
// four words
bool js_ks_UIMeshBuffer_syncSharedBufferToNative(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::UIMeshBuffer>(s);
    if (self == nullptr) return true;
    ScriptData<uint32_t> words;
    if (!toScriptData(s.args()[0], &words)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_UIMeshBuffer_syncSharedBufferToNative");
    }
    // A block shorter than the four words is refused by the mesh buffer (with its own line).
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{words.length} * sizeof(uint32_t), std::numeric_limits<uint32_t>::max()));
    // The size is computed in 64 bits, since 2^30 words times 4 would wrap to 0 in 32 bits; it is
    // capped at 4294967295 instead. It covers whole words only, so a block of 14 bytes is passed
    // on as 12.
    self->syncSharedBufferToNative(words.data, bytes, std::move(words.keep));
    return true;
}

// The captureless lambda converts to the plain function pointer that drawInfoData expects; the
// other three buffer getters work the same way.
bool js_ks_RenderDrawInfo_vbBuffer_get(se::State& s) {
    return drawInfoData(s, ks::RenderDrawInfo::Kept::VB_BUFFER,
                        [](const ks::RenderDrawInfo& d) -> const void* { return d.getVbBuffer(); });
}

// Replaces the address, the length in floats and the keep in one call, so the native gets the
// memory and its owner together.
bool js_ks_RenderDrawInfo_vbBuffer_set(se::State& s) {
    return setData<float>(s, "js_ks_RenderDrawInfo_vbBuffer_set", __LINE__,
                          &ks::RenderDrawInfo::setVbBuffer);
}

bool js_ks_RenderDrawInfo_ibBuffer_get(se::State& s) {
    return drawInfoData(s, ks::RenderDrawInfo::Kept::IB_BUFFER,
                        [](const ks::RenderDrawInfo& d) -> const void* { return d.getIbBuffer(); });
}

bool js_ks_RenderDrawInfo_ibBuffer_set(se::State& s) {
    return setData<uint16_t>(s, "js_ks_RenderDrawInfo_ibBuffer_set", __LINE__,
                             &ks::RenderDrawInfo::setIbBuffer);
}

bool js_ks_RenderDrawInfo_vDataBuffer_get(se::State& s) {
    return drawInfoData(
        s, ks::RenderDrawInfo::Kept::V_DATA_BUFFER,
        [](const ks::RenderDrawInfo& d) -> const void* { return d.getVDataBuffer(); });
}

bool js_ks_RenderDrawInfo_vDataBuffer_set(se::State& s) {
    return setData<float>(s, "js_ks_RenderDrawInfo_vDataBuffer_set", __LINE__,
                          &ks::RenderDrawInfo::setVDataBuffer);
}

bool js_ks_RenderDrawInfo_iDataBuffer_get(se::State& s) {
    return drawInfoData(
        s, ks::RenderDrawInfo::Kept::I_DATA_BUFFER,
        [](const ks::RenderDrawInfo& d) -> const void* { return d.getIDataBuffer(); });
}

bool js_ks_RenderDrawInfo_iDataBuffer_set(se::State& s) {
    return setData<uint16_t>(s, "js_ks_RenderDrawInfo_iDataBuffer_set", __LINE__,
                             &ks::RenderDrawInfo::setIDataBuffer);
}

// script: n2d.RenderDrawInfo.setRender2dBufferToNative(bytes: ArrayBuffer or typed array)
bool js_ks_RenderDrawInfo_setRender2dBufferToNative(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    // With uint8_t as the element the length is in bytes, and the alignment test lets any offset
    // through.
    return setData<uint8_t>(s, "js_ks_RenderDrawInfo_setRender2dBufferToNative", __LINE__,
                            &ks::RenderDrawInfo::setRender2dBufferToNative);
}

// script: n2d.RenderDrawInfo.getAttrSharedBufferForJS() -> ArrayBuffer
bool js_ks_RenderDrawInfo_getAttrSharedBufferForJS(se::State& s) {
    // A wrong argument count returns false and so fails the call, unlike a missing self, which
    // returns true.
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderDrawInfo>(s);
    return self == nullptr || objectToScript(self->getAttrSharedBufferForJS(), s);
}

// script: n2d.RenderEntity.addDynamicRenderDrawInfo(drawInfo: n2d.RenderDrawInfo or null)
bool js_ks_RenderEntity_addDynamicRenderDrawInfo(se::State& s) {
    constexpr const char* NAME = "js_ks_RenderEntity_addDynamicRenderDrawInfo";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderEntity>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::RenderDrawInfo> drawInfo;
    if (!kit::convert(s.args()[0], &drawInfo, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The entity gets a bare pointer, so the keep holds the script object that may own the draw
    // info. A null draw info has no object to hold and goes in with an empty keep.
    self->addDynamicRenderDrawInfo(
        drawInfo.value, drawInfo.value ? keepObject(s.args()[0].toObject()) : ks::ScriptKeep{});
    return true;
}

// script: n2d.RenderEntity.setDynamicRenderDrawInfo(drawInfo: n2d.RenderDrawInfo or null, index:
// uint32) -- an index past the list does nothing
bool js_ks_RenderEntity_setDynamicRenderDrawInfo(se::State& s) {
    constexpr const char* NAME = "js_ks_RenderEntity_setDynamicRenderDrawInfo";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderEntity>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::RenderDrawInfo> drawInfo;
    uint32_t index = 0;
    if (!kit::convert(s.args()[0], &drawInfo, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(s.args()[1], &index, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // Both arguments are converted before this test, so a wrong draw info is reported even when
    // the index is out of range. In a list of 3, index 3 changes nothing and still counts as
    // success; the list never grows here.
    if (index >= self->getDynamicRenderDrawInfos().size()) return true;
    self->setDynamicRenderDrawInfo(
        drawInfo.value, index,
        drawInfo.value ? keepObject(s.args()[0].toObject()) : ks::ScriptKeep{});
    return true;
}

// script: n2d.RenderEntity.getStaticRenderDrawInfo(index: uint32) -> n2d.RenderDrawInfo or null
bool js_ks_RenderEntity_getStaticRenderDrawInfo(se::State& s) {
    constexpr const char* NAME = "js_ks_RenderEntity_getStaticRenderDrawInfo";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderEntity>(s);
    if (self == nullptr) return true;
    uint32_t index = 0;
    if (!kit::convert(s.args()[0], &index, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The result goes through a view that keeps the entity alive, because the draw info is part of
    // the entity and has no lifetime of its own.
    return staticDrawInfoToScript(self->getStaticRenderDrawInfo(index), s);
}

// script: n2d.RenderEntity.getStaticRenderDrawInfos() -> array of n2d.RenderDrawInfo -- empty for a
// listed entity
bool js_ks_RenderEntity_getStaticRenderDrawInfos(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderEntity>(s);
    if (self == nullptr) return true;
    // A listed entity has no static draw infos: an empty array.
    const uint32_t count =
        self->getStaticRenderDrawInfos() != nullptr ? ks::RenderEntity::INLINE_DRAW_INFOS : 0;
    // Rooted for the whole loop, because creating the views may allocate script objects while only
    // this handle refers to the array.
    se::RootedObjectHandle array(se::Object::createArrayObject(count));
    if (!array) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!staticDrawInfoToScript(self->getStaticRenderDrawInfo(i), s)) return false;
        // The result slot serves as scratch space: each view is written there, stored in the array
        // and overwritten by the next, and the array itself takes the slot at the end.
        array->setArrayElement(i, s.rval());
    }
    s.rval().setObject(array, true);
    return true;
}

// script: n2d.RenderEntity.getEntitySharedBufferForJS() -> ArrayBuffer
bool js_ks_RenderEntity_getEntitySharedBufferForJS(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderEntity>(s);
    return self == nullptr || objectToScript(self->getEntitySharedBufferForJS(), s);
}

// script: n2d.RenderEntity.getRenderDrawInfoAt(index: uint32) -> n2d.RenderDrawInfo or null
bool js_ks_RenderEntity_getRenderDrawInfoAt(se::State& s) {
    constexpr const char* NAME = "js_ks_RenderEntity_getRenderDrawInfoAt";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::RenderEntity>(s);
    if (self == nullptr) return true;
    uint32_t index = 0;
    if (!kit::convert(s.args()[0], &index, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // Fixed storage has its draw infos inside the entity, so they need the view that keeps the
    // entity alive. Listed ones are separate natives and are converted as ordinary pointers.
    if (self->getStorage() == ks::EntityStorage::FIXED_FOUR) {
        return staticDrawInfoToScript(self->getStaticRenderDrawInfo(index), s);
    }
    return kit::toScript(self->getRenderDrawInfoAt(index), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
}

// script: n2d.Batcher2d.syncMeshBuffersToNative(accId: uint16, buffers: array of n2d.UIMeshBuffer)
bool js_ks_Batcher2d_syncMeshBuffersToNative(se::State& s) {
    constexpr const char* NAME = "js_ks_Batcher2d_syncMeshBuffersToNative";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::Batcher2d>(s);
    if (self == nullptr) return true;
    uint16_t accId = 0;
    std::vector<ks::UIMeshBuffer*> buffers;
    if (!kit::convert(s.args()[0], &accId, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(s.args()[1], &buffers, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // Must come before the list is moved into the call below, which leaves buffers without its
    // entries. One keep covers the whole list, so the batcher can hold or drop all its script
    // objects together.
    ks::ScriptKeep keeps = keepEach(buffers);
    self->syncMeshBuffersToNative(accId, std::move(buffers), std::move(keeps));
    return true;
}

// script: n2d.Batcher2d.syncRootNodesToNative(nodes: array of jsb.Node)
bool js_ks_Batcher2d_syncRootNodesToNative(se::State& s) {
    constexpr const char* NAME = "js_ks_Batcher2d_syncRootNodesToNative";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::Batcher2d>(s);
    if (self == nullptr) return true;
    std::vector<ks::Node*> nodes;
    if (!kit::convert(s.args()[0], &nodes, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // As with the mesh buffers, the keep is made while the list is still intact. It holds the
    // nodes' script objects for as long as the batcher holds the keep.
    ks::ScriptKeep keeps = keepEach(nodes);
    self->syncRootNodesToNative(std::move(nodes), std::move(keeps));
    return true;
}

} // namespace n2d_ext
