#pragma once

// What the skeletal-animation table cannot express: how a script-made runtime object is
// allocated and owned, the runtime's strings and vectors as script values, and a few members.
// Script thread only.

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/kit/KitForms.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace spine {
class AnimationStateData;
class Color;
class Event;
class Skeleton;
class SkeletonAnimation;
class SkeletonCacheAnimation;
class SkeletonDataMgr;
class Timeline;
class TrackEntry;

// Runtime strings: a String's text (cut at a zero byte, as the runtime keeps text); undefined
// and null give no text; any other kind fails with the string unchanged. No text reads as null.
bool sevalue_to_native(const se::Value& from, String* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const String& from, se::Value* to, se::Object* ctx = nullptr);

// Arrays into runtime vectors: the vector is emptied first; a value that is not an array, or an
// element of another kind (a Number for the integers, an Object of a timeline class for the
// timelines; an object that wraps nothing gives a null timeline), empties it and fails.
bool sevalue_to_native(const se::Value& from, Vector<int>* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, Vector<Timeline*>* to, se::Object* ctx = nullptr);

template <typename T>
bool native_to_sevalue(const Vector<T>& from, se::Value* to, se::Object* ctx = nullptr);

} // namespace spine

namespace spine_ext {

// The address the runtime's allocator handed out for an object (what its free reports).
template <typename T>
void* blockOf(T* native) {
    if constexpr (std::is_polymorphic_v<T>) {
        return dynamic_cast<void*>(native);
    } else {
        return static_cast<void*>(native);
    }
}

// Deletes a script-made runtime object unless the runtime freed it first (a container that
// owned it): the free observer disarms it then.
struct RuntimeDeleter {
    bool armed{true};
    template <typename T>
    void operator()(T* native) {
        // Disarmed: the native is gone (its free forgot this owner); it must not be touched.
        if (!armed) return;
        jsb_spine::forgetOwner(blockOf(native), &armed);
        delete native;
    }
};

// A script-made skeleton or mix table on the registry's data holds the data's entry until the
// object is freed; other objects hold nothing.
void holdsRegistryData(spine::Skeleton* native);
void holdsRegistryData(spine::AnimationStateData* native);
inline void holdsRegistryData(const void* /*native*/) {}

// A constructed native: runtime objects from the runtime's allocator (its operator new), owned
// through a shared pointer the free observer can disarm; engine objects and the plain classes
// as the kit makes them.
template <typename T, typename... Args>
void construct(se::State& s, Args&&... args) {
    if constexpr (std::is_base_of_v<spine::SpineObject, T> &&
                  !std::is_base_of_v<ks::RefCounted, T>) {
        T* native = new T(std::forward<Args>(args)...);
        std::shared_ptr<T> owner(native, RuntimeDeleter{});
        jsb_spine::watchOwner(blockOf(native), &std::get_deleter<RuntimeDeleter>(owner)->armed);
        // No holder (out of memory): the owner goes at once and takes the native with it.
        if (auto* holder = new (std::nothrow) se::SharedPtrPrivateObject<T>(owner)) {
            s.thisObject()->setPrivateObject(holder);
            holdsRegistryData(native);
        }
    } else {
        kit::construct<T>(s, std::forward<Args>(args)...);
    }
}

// One element of a runtime vector as a script value.
template <typename T>
bool elementToScript(const T& from, se::Value* to) {
    if constexpr (std::is_same_v<T, float>) {
        to->setFloat(from);
    } else if constexpr (std::is_same_v<T, int>) {
        to->setInt32(from);
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        to->setUint16(from);
    } else if constexpr (std::is_same_v<T, size_t>) {
        to->setDouble(static_cast<double>(from)); // an index: the unsigned value in a Number
    } else if constexpr (std::is_pointer_v<T>) {
        return kit::pointerToScript(from, to);
    } else {
        return spine::native_to_sevalue(from, to); // strings and inner vectors
    }
    return true;
}

// Colour fields: one script object per colour, whose writes reach the owner; it keeps the
// owner's script object alive, and the owner's free detaches it.
bool colorView(void* ownerBlock, spine::Color* field, se::State& s);

// Slot.color, Slot.darkColor, SlotData.color, SlotData.darkColor.
bool js_spine_Slot_color_get(se::State& s);
bool js_spine_Slot_darkColor_get(se::State& s);
bool js_spine_SlotData_color_get(se::State& s);
bool js_spine_SlotData_darkColor_get(se::State& s);

// region.page = page, slot.attachment = attachment: the pointer is stored and the receiver's
// script object holds the argument's.
bool js_spine_TextureAtlasRegion_page_set(se::State& s);
bool js_spine_Slot_attachment_set(se::State& s);

// new Animation(name, timelines, duration): the animation deletes its timelines, so it takes
// them over from their script objects (which its free then detaches). Only timelines a script
// owns, each once, are taken: a null, borrowed or repeated one would be freed twice.
bool js_new_spine_Animation__SWIG_0(se::State& s);

// new TextureAtlas(text, length, directory, loader[, createTexture]): a length below 0 or past
// the text's bytes fails the form (the runtime would read that many bytes).
bool js_new_spine_Atlas__SWIG_2(se::State& s);
bool js_new_spine_Atlas__SWIG_3(se::State& s);

} // namespace spine_ext

namespace spine {

// A new array per read, built from a copy of the vector (the runtime's own copy).
template <typename T>
bool native_to_sevalue(const Vector<T>& from, se::Value* to, se::Object* /*ctx*/) {
    const Vector<T> copy(from);
    se::RootedObjectHandle array(se::Object::createArrayObject(copy.size()));
    if (!array) return false;
    se::Value element;
    for (size_t i = 0; i < copy.size(); ++i) {
        spine_ext::elementToScript(copy[i], &element);
        if (!array->setArrayElement(static_cast<uint32_t>(i), element)) {
            to->setUndefined();
            return false;
        }
    }
    to->setObject(array, true);
    return true;
}

} // namespace spine

// ---- animations, timelines, animation state, constraints and vertex effects

namespace spine_ext {

// The event list an `apply` gets: a temporary runtime vector that collects what the timelines
// fire and goes with the call, so the script's array is never changed.
class EventList {
public:
    explicit EventList(const std::vector<spine::Event*>& events) {
        for (spine::Event* event : events) _events.add(event);
    }
    operator spine::Vector<spine::Event*>*() { return &_events; }

private:
    spine::Vector<spine::Event*> _events;
};

// new <concrete timeline>(frameCount): a count below 1 (curve timelines: their curve table has
// count - 1 slots), below 0 (the others) or above 65536 fails the construction.
bool js_new_spine_AttachmentTimeline__SWIG_0(se::State& s);
bool js_new_spine_ColorTimeline__SWIG_0(se::State& s);
bool js_new_spine_DeformTimeline__SWIG_0(se::State& s);
bool js_new_spine_DrawOrderTimeline__SWIG_0(se::State& s);
bool js_new_spine_EventTimeline__SWIG_0(se::State& s);
bool js_new_spine_IkConstraintTimeline__SWIG_0(se::State& s);
bool js_new_spine_PathConstraintMixTimeline__SWIG_0(se::State& s);
bool js_new_spine_PathConstraintPositionTimeline__SWIG_0(se::State& s);
bool js_new_spine_PathConstraintSpacingTimeline__SWIG_0(se::State& s);
bool js_new_spine_TranslateTimeline__SWIG_0(se::State& s);
bool js_new_spine_TwoColorTimeline__SWIG_0(se::State& s);
bool js_new_spine_RotateTimeline__SWIG_0(se::State& s);
bool js_new_spine_ScaleTimeline__SWIG_0(se::State& s);
bool js_new_spine_ShearTimeline__SWIG_0(se::State& s);
bool js_new_spine_TransformConstraintTimeline__SWIG_0(se::State& s);

// setFrame and the curve members write and read the native arrays at the index: one outside the
// keys (outside 0 to count - 2 for a curve slot) fails with the conversion lines, nothing changed.
bool js_spine_AttachmentTimeline_setFrame(se::State& s);
bool js_spine_CurveTimeline_setLinear(se::State& s);
bool js_spine_CurveTimeline_setStepped(se::State& s);
bool js_spine_CurveTimeline_setCurve(se::State& s);
bool js_spine_CurveTimeline_getCurvePercent(se::State& s);
bool js_spine_CurveTimeline_getCurveType(se::State& s);
bool js_spine_ColorTimeline_setFrame(se::State& s);
bool js_spine_DeformTimeline_setFrame(se::State& s);
bool js_spine_DrawOrderTimeline_setFrame(se::State& s);
bool js_spine_IkConstraintTimeline_setFrame(se::State& s);
bool js_spine_PathConstraintPositionTimeline_setFrame(se::State& s);
bool js_spine_TranslateTimeline_setFrame(se::State& s);
bool js_spine_TwoColorTimeline_setFrame(se::State& s);
bool js_spine_RotateTimeline_setFrame(se::State& s);
bool js_spine_TransformConstraintTimeline_setFrame(se::State& s);
// The event timeline deletes its events: it takes over a script-made event (which its free
// then detaches); a null event, one the script does not own or one another frame holds fails.
// The event a frame held before goes with the frame.
bool js_spine_EventTimeline_setFrame(se::State& s);

// The by-object forms: the state (the mix table) keeps a plain pointer to the animation, so the
// receiver's script object holds the animation's.
bool js_spine_AnimationState_setAnimation__SWIG_1(se::State& s);
bool js_spine_AnimationState_addAnimation__SWIG_1(se::State& s);
bool js_spine_AnimationStateData_setMixWith__SWIG_1(se::State& s);

// Pointers the native keeps without owning: the receiver's script object holds the stored
// object's, replacing what it held for that member.
bool js_spine_DeformTimeline_setAttachment(se::State& s);
bool js_spine_EventQueueEntry__entry_set(se::State& s);
bool js_spine_EventQueueEntry__event_set(se::State& s);
bool js_spine_IkConstraint_target_set(se::State& s);
bool js_spine_IkConstraintData_setTarget(se::State& s);
bool js_spine_PathConstraint_target_set(se::State& s);
bool js_spine_PathConstraintData_target_set(se::State& s);
bool js_spine_TransformConstraint_target_set(se::State& s);

} // namespace spine_ext

// ---- Skeletons, skeleton data, bounds, the binary reader, attachments and skins.

namespace spine {
class Attachment;
} // namespace spine

namespace spine_ext {

// An attachment a script owns: deleted with its script object only while no skin counts it;
// once counted, the skin's last release deletes it (and the free observer detaches the wrapper).
struct CountedDeleter {
    bool armed{true};
    template <typename T>
    void operator()(T* native) {
        if (!armed) return; // freed by its skin: not to be touched
        jsb_spine::forgetOwner(blockOf(native), &armed);
        if (native->getRefCount() <= 0) delete native;
    }
};

template <typename T>
using OwnerDeleter =
    std::conditional_t<std::is_base_of_v<spine::Attachment, T>, CountedDeleter, RuntimeDeleter>;

// The owning shared pointer of a runtime object a script takes over; the free observer can
// disarm its deleter.
template <typename T>
std::shared_ptr<T> scriptOwner(T* native) {
    std::shared_ptr<T> owner(native, OwnerDeleter<T>{});
    jsb_spine::watchOwner(blockOf(native), &std::get_deleter<OwnerDeleter<T>>(owner)->armed);
    return owner;
}

// A constructed attachment (the attachment classes' allocator).
template <typename T, typename... Args>
void constructAttachment(se::State& s, Args&&... args) {
    std::shared_ptr<T> owner = scriptOwner(new T(std::forward<Args>(args)...));
    if (auto* holder = new (std::nothrow) se::SharedPtrPrivateObject<T>(owner)) {
        s.thisObject()->setPrivateObject(holder);
    }
}

// A runtime object a member made and nobody owns (a copy, a linked mesh, a loader's attachment,
// read skeleton data): its new script object owns it.
template <typename T>
struct Adopted {
    T* value{nullptr};
    se::Object* source{nullptr}; // the script object the new one holds (a mesh's parent)
};

template <typename T>
Adopted<T> adopt(T* native, se::Object* source = nullptr) {
    return Adopted<T>{native, source};
}

// A new script object of the class of `dynamicName` (else `staticName`) owning `holder`.
bool adoptedToScript(const char* dynamicName, const char* staticName, se::PrivateObjectBase* holder,
                     se::Object* source, se::Value* to);

// The runtime keeps argument `index` by plain pointer: the receiver's script object holds the
// argument's under `slot` (replacing what it held there; a null slot adds to what it holds).
void holdArgument(se::State& s, const char* slot, size_t index);
// The other way round: argument `index` (which now points at the receiver's data) holds the
// receiver's script object under `slot`.
void holdReceiver(se::State& s, const char* slot, size_t index);

template <typename T>
bool native_to_sevalue(const Adopted<T>& from, se::Value* to, se::Object* /*ctx*/ = nullptr) {
    if (from.value == nullptr) {
        to->setNull();
        return true;
    }
    auto* holder = new se::SharedPtrPrivateObject<T>(scriptOwner(from.value));
    return adoptedToScript(typeid(*from.value).name(), typeid(T).name(), holder, from.source, to);
}

// skeleton.skin = skin, data.defaultSkin = skin: the pointer is stored and the receiver's
// script object holds the skin's.
bool js_spine_Skeleton_skin_set(se::State& s);
bool js_spine_SkeletonData_defaultSkin_set(se::State& s);

// Skeleton.color, MeshAttachment.color, RegionAttachment.color.
bool js_spine_Skeleton_color_get(se::State& s);
bool js_spine_MeshAttachment_color_get(se::State& s);
bool js_spine_RegionAttachment_color_get(se::State& s);

// region.rendererObject = value: 0 or null clears it (disposing the old one), the address held
// keeps it; any other address is refused (the renderer would read it as render vertices).
bool js_spine_RegionAttachment_rendererObject_set(se::State& s);

// skin.setAttachment / map.put: a slot index past the last possible slot is refused (the map
// would grow a bucket per index).
bool js_spine_Skin_setAttachment(se::State& s);
bool js_spine_Skin_AttachmentMap_put(se::State& s);

// polygon._count = n: a count below 0 or past the vertex list is refused (the hit tests read
// that many floats).
bool js_spine_Polygon__count_set(se::State& s);

// attachment.worldVerticesLength = n: a length past what the vertex list holds is refused (the
// world-vertex computations read that many).
bool js_spine_VertexAttachment_worldVerticesLength_set(se::State& s);

// reader.readSkeletonData(bytes): the bytes are copied for the call; the data read belongs to
// its script object.
bool js_spine_SkeletonBinary_readSkeletonData(se::State& s);

} // namespace spine_ext

// ---- Skeleton renderer, skeleton animation, the skeleton-data registry and cache animation.

namespace spine_ext {

// The argument of the overloads that take a C string: converted as a std::string is.
struct CString {
    std::string text;
};
bool sevalue_to_native(const se::Value& from, CString* to, se::Object* ctx = nullptr);

// A typed array the renderer made and keeps rooted: that object itself, null while none exists.
struct TypedArrayOf {
    explicit TypedArrayOf(se::Object* array) : object(array) {}
    se::Object* object;
};
bool native_to_sevalue(const TypedArrayOf& from, se::Value* to, se::Object* ctx = nullptr);

// new SkeletonRenderer(skeleton, ownsSkeleton[, ownsData[, ownsAtlas]]) and
// initWithSkeleton(skeleton[, flags...]): a renderer told to own the skeleton or its data
// deletes them, so it takes over only what a script owns; an object another owner holds (a
// registry, another renderer, the engine) is refused and nothing is stored. The renderer's
// script object keeps the skeleton's alive, and a renderer that borrows a script-owned skeleton
// forgets it when it is freed (its teardown would read it).
bool js_new_spine_SkeletonRenderer__SWIG_1(se::State& s);
bool js_new_spine_SkeletonRenderer__SWIG_2(se::State& s);
bool js_new_spine_SkeletonRenderer__SWIG_3(se::State& s);
bool js_new_spine_SkeletonRenderer__SWIG_4(se::State& s);
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_0(se::State& s);
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_1(se::State& s);
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_2(se::State& s);
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_3(se::State& s);

// The state is built on data the animation does not own: its script object keeps the data's.
bool js_spine_SkeletonAnimation_setAnimationStateData(se::State& s);

// Listeners and callbacks hold their function in the held-function store (an engine restart
// empties it) and call it with the native's script object as `this`, looked up at call time.
// The callbacks the listener setters install; empty for no function.
std::function<void(spine::TrackEntry*)> entryListener(const kit::FunctionArgument& listener,
                                                      spine::SkeletonAnimation* native);
std::function<void(spine::TrackEntry*, spine::Event*)> eventListener(
    const kit::FunctionArgument& listener, spine::SkeletonAnimation* native);
std::function<void(const std::string&)> cacheListener(const kit::FunctionArgument& listener,
                                                      spine::SkeletonCacheAnimation* native);
std::function<void(int32_t)> destroyListener(const kit::FunctionArgument& listener,
                                             spine::SkeletonDataMgr* native);
// The entry a track listener setter names: null (the setter does nothing) or one of this
// animation's current or queued entries; any other is reported and refused (its record would be
// dispatched through another state, or outlive a pooled entry).
bool entryOfAnimation(spine::SkeletonAnimation* animation, spine::TrackEntry* entry);

// Builds and registers the cache; no script class exists for it, so the result is null.
bool js_spine_SkeletonCacheMgr_buildSkeletonCache(se::State& s);
// Wrappers of the destroyed registry are detached first: they wrap nothing afterwards.
bool js_spine_SkeletonCacheMgr_destroyInstance_static(se::State& s);

} // namespace spine_ext
