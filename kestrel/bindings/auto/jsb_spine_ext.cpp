/*
 * Binds the members of the skeletal-animation runtime that need their own range checks, ownership
 * moves or lifetime links between script objects and natives. A typical callback finds the native
 * receiver, converts the script's arguments into locals, tests them, and then changes the native;
 * false reports a refused call, while a missing receiver mostly ends quietly with true. Where the
 * runtime keeps a plain pointer, one script object is made to hold another; where the runtime will
 * delete an object, jsb_spine first takes it from the script. Listener functions are wrapped in
 * callbacks that go through one shared catching caller. Renderers that borrow a skeleton are
 * recorded by its memory block until the runtime frees that block.
 */
#include "kestrel/bindings/auto/jsb_spine_ext.h"

#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Attachment.h"
#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TextureLoader.h"
#include "kestrel/editor-support/spine/Timeline.h"

#include <string>

namespace {

// Goes with __LINE__ into the count checks and conversions, so that a report can name the place
// that refused the script's argument.
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_spine_ext.cpp";

// Reads every element of an array into the emptied vector; any element `read` refuses empties
// it again and fails.
template <typename T, typename Read>
bool readArray(const se::Value& from, spine::Vector<T>* to, Read read) {
    // Cleared before the array test, so a value that is no array leaves the vector empty too, not
    // holding what the caller had in it.
    to->clear();
    se::Object* array = from.isObject() ? from.toObject() : nullptr;
    uint32_t length = 0;
    if (array == nullptr || !array->isArray() || !array->getArrayLength(&length)) return false;
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        // Value-initialized because `read` may accept an element without writing to it: the
        // timeline reader below does so for an object that wraps nothing, and the entry must then
        // be null and not garbage.
        T value{};
        if (!array->getArrayElement(i, &element) || !read(element, &value)) {
            to->clear();
            return false;
        }
        to->add(value);
    }
    return true;
}

// Shared body of the color getters. The accessor must return a reference to the color inside the
// owner, because the address of that color, not of a copy, becomes the view. Without a native
// receiver the call succeeds and leaves the result as it was.
template <typename Owner>
bool colorOf(se::State& s, spine::Color& (Owner::*field)()) {
    auto* self = kit::self<Owner>(s);
    if (self == nullptr) return true;
    return spine_ext::colorView(spine_ext::blockOf(self), &(self->*field)(), s);
}

// The memory forms of the atlas: the text's bytes bound the length the runtime reads.
bool newAtlasFromText(se::State& s, const char* function, bool withCreateTexture) {
    // The argument count is not tested here: args[0] to args[3], and args[4] when
    // withCreateTexture is set, have to exist before this is called.
    const se::ValueVector& args = s.args();
    std::string text;
    int32_t length = 0;
    std::string directory;
    kit::PointerTo<spine::TextureLoader> loader;
    // The form with four arguments never reads a fifth, so it builds the atlas with this default.
    bool createTexture = true;
    if (!kit::convert(args[0], &text, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[1], &length, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[2], &directory, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[3], &loader, s, SOURCE_FILE, __LINE__, function)) return false;
    if (withCreateTexture &&
        !kit::convert(args[4], &createTexture, s, SOURCE_FILE, __LINE__, function)) {
        return false;
    }
    // text.size() counts bytes, not characters, and so must the script's length: for a text of 10
    // bytes, 0 to 10 pass and 11 is refused. The sign is tested first because the cast would turn
    // a negative number into a huge one.
    if (length < 0 || static_cast<size_t>(length) > text.size()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    // Both character pointers lead into local strings that end with this function, so they are
    // good just for the duration of the constructor.
    spine_ext::construct<spine::Atlas>(s, text.c_str(), length, directory.c_str(), loader.value,
                                       createTexture);
    return true;
}

} // namespace

namespace spine {

// Lives in this namespace so that argument-dependent lookup finds it for a spine::String from
// inside a template. The leading :: is needed: an unqualified call would choose this same function
// again and recurse without end.
bool sevalue_to_native(const se::Value& from, String* to, se::Object* ctx) {
    return ::sevalue_to_native(from, to, ctx);
}

// The same forwarding for the other direction, with the leading :: for the same reason.
bool native_to_sevalue(const String& from, se::Value* to, se::Object* ctx) {
    return ::native_to_sevalue(from, to, ctx);
}

bool sevalue_to_native(const se::Value& from, Vector<int>* to, se::Object* /*ctx*/) {
    return readArray(from, to, [](const se::Value& element, int* value) {
        // Nothing is coerced: in [1, "2"] the string fails the whole array, and readArray hands
        // back an empty vector. A number such as 2.9 passes and becomes 2, and -2.9 becomes -2.
        if (!element.isNumber()) return false;
        *value = element.toInt32(); // cut toward zero
        return true;
    });
}

// A true result may still contain null entries, so a caller that cannot use them has to test for
// them itself, as the Animation constructor below does.
bool sevalue_to_native(const se::Value& from, Vector<Timeline*>* to, se::Object* /*ctx*/) {
    return readArray(from, to, [](const se::Value& element, Timeline** value) {
        // A script null is no object and fails the array; a null entry comes only from an object
        // without a native behind it.
        if (!element.isObject()) return false;
        se::Object* object = element.toObject();
        if (object->getPrivateObject() == nullptr) return true; // wraps nothing: a null entry
        *value = object->findTypedPrivateData<Timeline>();
        // An object that wraps a native which is not a Timeline ends up null here, and that
        // refuses the array.
        return *value != nullptr;
    });
}

} // namespace spine

namespace spine_ext {

// Makes the script view of a color that is part of a larger native. The view is noted against the
// owner's block after it was made successfully, so that a failed conversion leaves no record of a
// view that does not exist.
bool colorView(void* ownerBlock, spine::Color* field, se::State& s) {
    if (!kit::viewToScript(field, s, &s.rval())) return false;
    jsb_spine::noteView(ownerBlock, field);
    return true;
}

bool js_spine_Slot_color_get(se::State& s) { return colorOf(s, &spine::Slot::getColor); }
bool js_spine_Slot_darkColor_get(se::State& s) { return colorOf(s, &spine::Slot::getDarkColor); }
bool js_spine_SlotData_color_get(se::State& s) { return colorOf(s, &spine::SlotData::getColor); }
bool js_spine_SlotData_darkColor_get(se::State& s) {
    return colorOf(s, &spine::SlotData::getDarkColor);
}

bool js_spine_TextureAtlasRegion_page_set(se::State& s) {
    auto* self = kit::self<spine::AtlasRegion>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    if (!kit::convert(value, &self->page, s, SOURCE_FILE, __LINE__,
                      "js_spine_TextureAtlasRegion_page_set")) {
        return false;
    }
    // The region keeps a plain pointer: the page's script object must outlive it.
    if (self->page != nullptr && value.isObject()) {
        // This adds a reference and drops none: the object of a page set earlier is not let go
        // here when another page takes its place.
        s.thisObject()->attachHiddenReference(value.toObject());
    }
    return true;
}

// Builds an animation that takes its timelines over from the script. The order matters: convert,
// test the whole list, construct, and hand over last, so that a refused call leaves the script
// owning what it passed.
bool js_new_spine_Animation__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_new_spine_Animation";
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    const se::ValueVector& args = s.args();
    spine::String name;
    spine::Vector<spine::Timeline*> timelines;
    float duration = 0;
    if (!kit::convert(args[0], &name, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &timelines, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[2], &duration, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The animation deletes its timelines, so one timeline must not appear twice: in [a, b, a] the
    // third entry matches the first (i = 2, j = 0) and the call is refused. Null entries and
    // timelines that already have another owner are refused in the same pass, before anything has
    // changed hands.
    for (size_t i = 0; i < timelines.size(); ++i) {
        spine::Timeline* timeline = timelines[i];
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) repeated = repeated || timelines[j] == timeline;
        if (timeline == nullptr || repeated || !jsb_spine::isScriptOwned(blockOf(timeline))) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        }
    }
    construct<spine::Animation>(s, name, timelines, duration);
    // No native behind the script object means nothing was constructed. Handing the timelines over
    // now would leave them without an owner to delete them.
    if (s.thisObject()->getPrivateObject() == nullptr) return true;
    // From here on the animation frees the timelines, and their script objects no longer do.
    for (spine::Timeline* timeline : timelines) jsb_spine::handOver(blockOf(timeline));
    // What a timeline's script object holds (a deform's attachment, an event's data) must live
    // as long as the animation: its script object holds the timelines'.
    std::vector<se::Object*> held;
    se::Value element;
    // The reader added one vector entry per array element, so index i names the same timeline in
    // the script array as in the vector.
    for (uint32_t i = 0; i < timelines.size(); ++i) {
        if (args[1].toObject()->getArrayElement(i, &element) && element.isObject()) {
            held.push_back(element.toObject());
        }
    }
    kit::keepObjects(s.thisObject(), "timelines", held);
    return true;
}

bool js_spine_Slot_attachment_set(se::State& s) {
    auto* self = kit::self<spine::Slot>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    // Stays null when the script clears the slot; no reference is then taken, but the slot and its
    // link are still updated below.
    spine::Attachment* attachment = nullptr;
    if (!kit::convert(value, &attachment, s, SOURCE_FILE, __LINE__,
                      "js_spine_Slot_attachment_set")) {
        return false;
    }
    // The slot stores a plain pointer, so its script object takes hold of the attachment's before
    // the pointer is stored.
    if (attachment != nullptr && value.isObject()) {
        s.thisObject()->attachHiddenReference(value.toObject());
    }
    self->setAttachment(attachment);
    // Called for null as well, so that the link follows whatever the slot holds now and not the
    // attachment it had before.
    jsb_spine::linkSlotAttachment(self, attachment);
    return true;
}

bool js_new_spine_Atlas__SWIG_2(se::State& s) {
    return newAtlasFromText(s, "js_new_spine_Atlas__SWIG_2", true);
}

bool js_new_spine_Atlas__SWIG_3(se::State& s) {
    return newAtlasFromText(s, "js_new_spine_Atlas__SWIG_3", false);
}

} // namespace spine_ext

// ---- animations, timelines, animation state, constraints and vertex effects

#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/AttachmentTimeline.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/ColorTimeline.h"
#include "kestrel/editor-support/spine/DeformTimeline.h"
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraintMixTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintSpacingTimeline.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/ScaleTimeline.h"
#include "kestrel/editor-support/spine/ShearTimeline.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"
#include "kestrel/editor-support/spine/VertexAttachment.h"

#include <cstdio>
#include <tuple>
#include <vector>

namespace {

// More keys than an exported animation holds; a larger count is refused before it allocates.
constexpr int32_t MAX_KEY_COUNT = 65536;

// Constructor body shared by the timeline classes. With the bounds below, a curve timeline accepts
// 1 to 65536 keys and another timeline 0 to 65536; both bounds are tested before T's constructor
// sees the count.
template <typename T>
bool newTimeline(se::State& s, const char* function) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    int32_t frameCount = 0;
    if (!kit::convert(s.args()[0], &frameCount, s, SOURCE_FILE, __LINE__, function)) return false;
    // A curve timeline keeps frameCount - 1 curve slots: it needs one key at least.
    constexpr int32_t least = std::is_base_of_v<spine::CurveTimeline, T> ? 1 : 0;
    if (frameCount < least || frameCount > MAX_KEY_COUNT) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    spine_ext::construct<T>(s, frameCount);
    return true;
}

// Index is int for some timelines and size_t for others, hence the template; the sign test is
// compiled for signed types alone. With a count of 3 the indices 0, 1 and 2 pass, and with a count
// of 0 none does.
template <typename Index>
bool indexBelow(Index index, size_t count) {
    if constexpr (std::is_signed_v<Index>) {
        if (index < 0) return false;
    }
    return static_cast<size_t>(index) < count;
}

// The keys a timeline holds, by the length of its frame array.
template <typename T>
size_t keyCountOf(T* timeline) {
    // Some timelines store several floats per key in one flat array and name that number ENTRIES:
    // with ENTRIES 3, a frame array of 12 floats holds 4 keys. Where T has no ENTRIES that can be
    // named here, one array element is one key.
    if constexpr (requires { T::ENTRIES; }) {
        return timeline->getFrames().size() / size_t(T::ENTRIES);
    } else {
        return timeline->getFrames().size();
    }
}

// Count, receiver, the arguments in order, then the index against the keys.
template <typename T, typename Index, typename... A, size_t... I>
bool setKey(se::State& s, const char* function, void (T::*setFrame)(Index, A...),
            std::index_sequence<I...> /*unused*/) {
    // The index plus one argument for each type in A: a setFrame(index, float, float) has two
    // types in A and so needs three arguments.
    if (!kit::checkArgumentCount(s, 1 + sizeof...(A), SOURCE_FILE, __LINE__)) return false;
    T* self = kit::self<T>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    Index index{};
    // setFrame may take its parameters by const reference. Stripping that from the types gives the
    // tuple values of its own, which live until the call below is done.
    std::tuple<std::remove_cvref_t<A>...> values;
    if (!kit::convert(args[0], &index, s, SOURCE_FILE, __LINE__, function)) return false;
    // The fold over && converts from left to right and stops at the first refusal, so one bad
    // argument gives one report. I + 1 skips the index in args[0]: tuple slot 0 is read from
    // args[1].
    if (!(kit::convert(args[I + 1], &std::get<I>(values), s, SOURCE_FILE, __LINE__, function) &&
          ...)) {
        return false;
    }
    // The key count comes from the receiver, so this test waits until the receiver is known. The
    // native is not touched before it has passed, and a refused call leaves the key as it was.
    if (!indexBelow(index, keyCountOf(self))) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    (self->*setFrame)(index, std::get<I>(values)...);
    return true;
}

// The member pointer alone fixes T, Index and A; this overload just adds the sequence 0, 1, ...
// that pairs tuple slots with arguments.
template <typename T, typename Index, typename... A>
bool setKey(se::State& s, const char* function, void (T::*setFrame)(Index, A...)) {
    return setKey(s, function, setFrame, std::index_sequence_for<A...>{});
}

// A curve member at slot `index`: 0 to the key count - 2.
template <typename R, typename... A, size_t... I>
bool curveSlot(se::State& s, const char* function, R (spine::CurveTimeline::*member)(size_t, A...),
               std::index_sequence<I...> /*unused*/) {
    // Same steps as setKey, but the index is tested against the gaps between keys and the member
    // may return a value.
    if (!kit::checkArgumentCount(s, 1 + sizeof...(A), SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::CurveTimeline>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    size_t index = 0;
    std::tuple<A...> values;
    if (!kit::convert(args[0], &index, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!(kit::convert(args[I + 1], &std::get<I>(values), s, SOURCE_FILE, __LINE__, function) &&
          ...)) {
        return false;
    }
    // Five keys have four gaps, so the indices 0 to 3 pass; a single key has none, and each index
    // is refused. newTimeline insists on one key at least for curve timelines, which keeps this
    // subtraction from going below zero for those a script makes.
    if (index >= self->getFrameCount() - 1) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    // A member without a result leaves the return value of the script call untouched; otherwise
    // the result goes back as a float.
    if constexpr (std::is_void_v<R>) {
        (self->*member)(index, std::get<I>(values)...);
    } else {
        s.rval().setFloat((self->*member)(index, std::get<I>(values)...));
    }
    return true;
}

template <typename R, typename... A>
bool curveSlot(se::State& s, const char* function,
               R (spine::CurveTimeline::*member)(size_t, A...)) {
    return curveSlot(s, function, member, std::index_sequence_for<A...>{});
}

// A list argument copied into the runtime vector the native takes.
template <typename T, typename Index, typename V>
bool setKeyWithList(se::State& s, const char* function,
                    void (T::*setFrame)(Index, float, spine::Vector<V>&)) {
    // Index, time and list. Unlike setKey, the third argument cannot be converted straight into
    // the parameter type, so it is read into a std::vector first.
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    T* self = kit::self<T>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    Index index{};
    float time = 0;
    std::vector<V> values;
    if (!kit::convert(args[0], &index, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[1], &time, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[2], &values, s, SOURCE_FILE, __LINE__, function)) return false;
    // Tested before the runtime vector is built, so a bad index costs no second copy of the list.
    if (!indexBelow(index, keyCountOf(self))) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    // setFrame gets this local by reference and the list ends with the call; the timeline cannot
    // go on using it afterwards.
    spine::Vector<V> list;
    list.ensureCapacity(values.size());
    for (V value : values) list.add(value);
    (self->*setFrame)(index, time, list);
    return true;
}

// Holds what `value` names (nothing for null) from the receiver's script object under `slot`.
void keepUnder(se::State& s, const char* slot, const se::Value& value, bool named) {
    // An empty list is passed on as well, so that clearing a field to null also clears what its
    // slot held, instead of keeping the former object alive for nothing.
    std::vector<se::Object*> kept;
    if (named && value.isObject()) kept.push_back(value.toObject());
    kit::keepObjects(s.thisObject(), slot, kept);
}

// One slot per animation object: the receiver holds every animation a script handed it.
void keepAnimation(se::State& s, const se::Value& value, const spine::Animation* animation) {
    // A null animation leaves the held ones as they are, since slots are made per object and there
    // is none to name.
    if (animation == nullptr || !value.isObject()) return;
    char slot[48];
    // The slot name is made of the script object's address: handing in the same animation again
    // uses the same slot, while a different one gets its own. The held object stays alive, so its
    // address cannot pass to another object meanwhile. "animation@" with a 64-bit pointer such as
    // 0x7f0012345678 takes at most 10 + 18 + 1 = 29 of the 48 bytes.
    std::snprintf(slot, sizeof slot, "animation@%p", static_cast<void*>(value.toObject()));
    keepUnder(s, slot, value, true);
}

// Stores a pointer in a field of the receiver and guards it twice: the receiver's script object
// holds the value's, and a link resets the field if the pointed-to block goes anyway. `store` is
// copied into that link and runs again later with null, so it must accept null and must not
// capture anything that ends with this call. The argument count is left to the caller.
template <typename Owner, typename T, typename Store>
bool storeKept(se::State& s, const char* function, const char* slot, Store store) {
    Owner* self = kit::self<Owner>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    kit::PointerTo<T> pointer;
    if (!kit::convert(value, &pointer, s, SOURCE_FILE, __LINE__, function)) return false;
    store(self, pointer.value);
    // Runs for null too, as does the link below: both have to hear that the slot no longer names
    // the former object.
    keepUnder(s, slot, value, pointer.value != nullptr);
    // What a script names here may belong to another owner (a state, a skeleton, data), which
    // frees it when it likes: the field then reads null instead of freed memory.
    jsb_spine::linkField(spine_ext::blockOf(self), slot,
                         pointer.value != nullptr ? spine_ext::blockOf(pointer.value) : nullptr,
                         [self, store] { store(self, nullptr); });
    return true;
}

// A method can be called with any number of arguments, so the count is tested here before
// storeKept reads args[0]. Property setters call storeKept directly.
template <typename Owner, typename T, typename Store>
bool storeKeptByMethod(se::State& s, const char* function, const char* slot, Store store) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    return storeKept<Owner, T>(s, function, slot, store);
}

} // namespace

namespace spine_ext {

// Ties the skeleton's block to the data it was built on, which it uses without owning. The
// overload below does the same for animation state data, whose getter has another name.
void holdsRegistryData(spine::Skeleton* native) {
    jsb_spine::holdRegistryData(blockOf(native), native->getData());
}

void holdsRegistryData(spine::AnimationStateData* native) {
    jsb_spine::holdRegistryData(blockOf(native), native->getSkeletonData());
}

// Defines one constructor callback per timeline class. The name given to error reports is built
// from the class name and leaves out the suffix that the function itself carries.
#define KS_SPINE_NEW_TIMELINE(Native)                                  \
    bool js_new_spine_##Native##__SWIG_0(se::State& s) {               \
        return newTimeline<spine::Native>(s, "js_new_spine_" #Native); \
    }
KS_SPINE_NEW_TIMELINE(AttachmentTimeline)
KS_SPINE_NEW_TIMELINE(ColorTimeline)
KS_SPINE_NEW_TIMELINE(DeformTimeline)
KS_SPINE_NEW_TIMELINE(DrawOrderTimeline)
KS_SPINE_NEW_TIMELINE(EventTimeline)
KS_SPINE_NEW_TIMELINE(IkConstraintTimeline)
KS_SPINE_NEW_TIMELINE(PathConstraintMixTimeline)
KS_SPINE_NEW_TIMELINE(PathConstraintPositionTimeline)
KS_SPINE_NEW_TIMELINE(PathConstraintSpacingTimeline)
KS_SPINE_NEW_TIMELINE(TranslateTimeline)
KS_SPINE_NEW_TIMELINE(TwoColorTimeline)
KS_SPINE_NEW_TIMELINE(RotateTimeline)
KS_SPINE_NEW_TIMELINE(ScaleTimeline)
KS_SPINE_NEW_TIMELINE(ShearTimeline)
KS_SPINE_NEW_TIMELINE(TransformConstraintTimeline)
#undef KS_SPINE_NEW_TIMELINE

#define KS_SPINE_SET_KEY(Native)                                                     \
    bool js_spine_##Native##_setFrame(se::State& s) {                                \
        return setKey(s, "js_spine_" #Native "_setFrame", &spine::Native::setFrame); \
    }
KS_SPINE_SET_KEY(AttachmentTimeline)
KS_SPINE_SET_KEY(ColorTimeline)
KS_SPINE_SET_KEY(IkConstraintTimeline)
KS_SPINE_SET_KEY(PathConstraintPositionTimeline)
KS_SPINE_SET_KEY(TranslateTimeline)
KS_SPINE_SET_KEY(TwoColorTimeline)
KS_SPINE_SET_KEY(RotateTimeline)
KS_SPINE_SET_KEY(TransformConstraintTimeline)
#undef KS_SPINE_SET_KEY

bool js_spine_CurveTimeline_setLinear(se::State& s) {
    return curveSlot(s, "js_spine_CurveTimeline_setLinear", &spine::CurveTimeline::setLinear);
}
bool js_spine_CurveTimeline_setStepped(se::State& s) {
    return curveSlot(s, "js_spine_CurveTimeline_setStepped", &spine::CurveTimeline::setStepped);
}
bool js_spine_CurveTimeline_setCurve(se::State& s) {
    // The curve's four control values follow the slot index, so the count test in curveSlot asks
    // for five arguments.
    return curveSlot(s, "js_spine_CurveTimeline_setCurve", &spine::CurveTimeline::setCurve);
}
bool js_spine_CurveTimeline_getCurvePercent(se::State& s) {
    // Takes a fraction after the slot index, and is one of the members here that give the script a
    // result.
    return curveSlot(s, "js_spine_CurveTimeline_getCurvePercent",
                     &spine::CurveTimeline::getCurvePercent);
}
bool js_spine_CurveTimeline_getCurveType(se::State& s) {
    return curveSlot(s, "js_spine_CurveTimeline_getCurveType", &spine::CurveTimeline::getCurveType);
}

bool js_spine_DeformTimeline_setFrame(se::State& s) {
    // The member pointer decides the types: the index type and the element type V of the list are
    // both deduced from setFrame.
    return setKeyWithList(s, "js_spine_DeformTimeline_setFrame", &spine::DeformTimeline::setFrame);
}

bool js_spine_DrawOrderTimeline_setFrame(se::State& s) {
    return setKeyWithList(s, "js_spine_DrawOrderTimeline_setFrame",
                          &spine::DrawOrderTimeline::setFrame);
}

// Puts an event into a frame and makes the timeline its owner. The timeline deletes its events, so
// an event may sit in one frame only and must belong to the script beforehand; the tests run
// before any change.
bool js_spine_EventTimeline_setFrame(se::State& s) {
    constexpr const char* NAME = "js_spine_EventTimeline_setFrame";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::EventTimeline>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    size_t index = 0;
    kit::PointerTo<spine::Event> event;
    if (!kit::convert(args[0], &index, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &event, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // A reference to the timeline's own list, not a copy: it has one entry per frame, which gives
    // the index its bound, and setFrame below changes it.
    spine::Vector<spine::Event*>& events = self->getEvents();
    if (index >= events.size() || event.value == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    // This case has to come first. The search below would find the event in its own frame and
    // refuse it, and the ownership test would refuse it too, since the first call already took it
    // from the script.
    if (events[index] == event.value) { // already this frame's: only its time is read again
        self->setFrame(index, event.value);
        return true;
    }
    // If frame 0 holds event e, putting e into frame 2 is refused: the timeline would otherwise
    // delete it twice.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == event.value) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    void* block = blockOf(event.value);
    if (!jsb_spine::isScriptOwned(block)) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    // Read before setFrame overwrites the entry, since afterwards nothing else here would name the
    // old event. It is null if the frame was still empty.
    spine::Event* replaced = events[index];
    self->setFrame(index, event.value);
    // Done once the timeline has the event, so there is no moment at which neither side is its
    // owner.
    jsb_spine::handOver(block);
    // The event's script object holds its event data's: the timeline's holds it in turn.
    char slot[32];
    // One slot per frame: a new event in frame 3 uses "event3" again and replaces the object held
    // for that frame alone. Five letters, up to 20 digits and the end mark need 26 of the 32
    // bytes.
    std::snprintf(slot, sizeof slot, "event%zu", index);
    keepUnder(s, slot, args[1], true);
    // Deleting null does nothing, so a frame that had no event needs no test of its own.
    delete replaced; // the timeline's own, which no other frame holds
    return true;
}

// Starts an animation given as an object. The state keeps a plain pointer to it, so the state's
// script object has to hold the animation's for as long as a track may play it.
bool js_spine_AnimationState_setAnimation__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_spine_AnimationState_setAnimation__SWIG_1";
    auto* self = kit::self<spine::AnimationState>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    size_t trackIndex = 0;
    kit::PointerTo<spine::Animation> animation;
    bool loop = false;
    if (!kit::convert(args[0], &trackIndex, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &animation, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[2], &loop, s, SOURCE_FILE, __LINE__, NAME)) return false;
    spine::TrackEntry* entry = self->setAnimation(trackIndex, animation.value, loop);
    // Held only when the state returned an entry; without one, no track has taken the animation
    // and there is nothing to keep alive.
    if (entry != nullptr) keepAnimation(s, args[1], animation.value);
    // The entry becomes the script's result. If that conversion fails the call is reported as
    // failed, although the track has already changed.
    return kit::toScript(entry, &s.rval()) || kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
}

bool js_spine_AnimationState_addAnimation__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_spine_AnimationState_addAnimation__SWIG_1";
    auto* self = kit::self<spine::AnimationState>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    size_t trackIndex = 0;
    kit::PointerTo<spine::Animation> animation;
    bool loop = false;
    float delay = 0;
    if (!kit::convert(args[0], &trackIndex, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &animation, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[2], &loop, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[3], &delay, s, SOURCE_FILE, __LINE__, NAME)) return false;
    spine::TrackEntry* entry = self->addAnimation(trackIndex, animation.value, loop, delay);
    // A queued animation needs the same hold as a playing one: the state reads it when its turn
    // comes, perhaps long after the script has dropped its last reference.
    if (entry != nullptr) keepAnimation(s, args[1], animation.value);
    return kit::toScript(entry, &s.rval()) || kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
}

bool js_spine_AnimationStateData_setMixWith__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_spine_AnimationStateData_setMixWith__SWIG_1";
    auto* self = kit::self<spine::AnimationStateData>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    kit::PointerTo<spine::Animation> from;
    kit::PointerTo<spine::Animation> to;
    float duration = 0;
    if (!kit::convert(args[0], &from, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &to, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[2], &duration, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The mix time is stored for this direction only: a mix set from walk to run says nothing
    // about run to walk.
    self->setMix(from.value, to.value, duration);
    // If the same animation is given on both sides, both calls name the same slot, so it is held
    // once.
    if (from.value != nullptr && to.value != nullptr) { // the table keeps the pair
        keepAnimation(s, args[0], from.value);
        keepAnimation(s, args[1], to.value);
    }
    return true;
}

// The deformed attachment belongs to a skin or to the script, not to the timeline, so storeKept
// both holds it and resets the field when it is freed.
bool js_spine_DeformTimeline_setAttachment(se::State& s) {
    return storeKeptByMethod<spine::DeformTimeline, spine::VertexAttachment>(
        s, "js_spine_DeformTimeline_setAttachment", "attachment",
        [](spine::DeformTimeline* self, spine::VertexAttachment* value) {
            self->setAttachment(value);
        });
}

bool js_spine_EventQueueEntry__entry_set(se::State& s) {
    return storeKept<spine::EventQueueEntry, spine::TrackEntry>(
        s, "js_spine_EventQueueEntry__entry_set", "_entry",
        [](spine::EventQueueEntry* self, spine::TrackEntry* value) { self->_entry = value; });
}

// Slot names need to differ between the fields of one object: with a shared name, storing the
// event would replace the hold on the track entry. Different classes may use the same name, as the
// "target" setters below do.
bool js_spine_EventQueueEntry__event_set(se::State& s) {
    return storeKept<spine::EventQueueEntry, spine::Event>(
        s, "js_spine_EventQueueEntry__event_set", "_event",
        [](spine::EventQueueEntry* self, spine::Event* value) { self->_event = value; });
}

// The target is a bone of some skeleton, and that skeleton may be freed while the constraint's
// script object lives on; the link then runs the same setter with null.
bool js_spine_IkConstraint_target_set(se::State& s) {
    return storeKept<spine::IkConstraint, spine::Bone>(
        s, "js_spine_IkConstraint_target_set", "target",
        [](spine::IkConstraint* self, spine::Bone* value) { self->setTarget(value); });
}

bool js_spine_IkConstraintData_setTarget(se::State& s) {
    return storeKeptByMethod<spine::IkConstraintData, spine::BoneData>(
        s, "js_spine_IkConstraintData_setTarget", "target",
        [](spine::IkConstraintData* self, spine::BoneData* value) { self->setTarget(value); });
}

bool js_spine_PathConstraint_target_set(se::State& s) {
    return storeKept<spine::PathConstraint, spine::Slot>(
        s, "js_spine_PathConstraint_target_set", "target",
        [](spine::PathConstraint* self, spine::Slot* value) { self->setTarget(value); });
}

bool js_spine_PathConstraintData_target_set(se::State& s) {
    return storeKept<spine::PathConstraintData, spine::SlotData>(
        s, "js_spine_PathConstraintData_target_set", "target",
        [](spine::PathConstraintData* self, spine::SlotData* value) { self->setTarget(value); });
}

bool js_spine_TransformConstraint_target_set(se::State& s) {
    return storeKept<spine::TransformConstraint, spine::Bone>(
        s, "js_spine_TransformConstraint_target_set", "target",
        [](spine::TransformConstraint* self, spine::Bone* value) { self->setTarget(value); });
}

} // namespace spine_ext

// ---- Skeletons, skeleton data, bounds, the binary reader, attachments and skins.

#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonBounds.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/VertexAttachment.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Slot indices at or past this are refused: no skeleton has that many slots, and the map
// would otherwise allocate a bucket for every index up to it.
constexpr size_t SLOT_INDEX_LIMIT = 65536;

// A skin stored by plain pointer: the receiver's script object holds the skin's.
template <typename Store>
bool storeSkin(se::State& s, const char* function, Store store) {
    kit::PointerTo<spine::Skin> skin;
    if (!kit::convert(s.args()[0], &skin, s, SOURCE_FILE, __LINE__, function)) return false;
    // Stored before the hold is renewed: a skeleton's setSkin may still read the skin it replaces,
    // which the old hold keeps alive until then.
    store(skin.value);
    // With a null skin this empties the slot, so the former skin is no longer kept alive by this
    // receiver.
    spine_ext::holdArgument(s, "skin", 0);
    return true;
}

// Shared by a skin and its attachment map. `put` already carries the receiver, so the callers test
// for that before they come here.
template <typename Put>
bool putAttachment(se::State& s, const char* function, Put put) {
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    const se::ValueVector& args = s.args();
    size_t slotIndex = 0;
    spine::String name;
    kit::RefTo<spine::Attachment> attachment;
    if (!kit::convert(args[0], &slotIndex, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[1], &name, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[2], &attachment, s, SOURCE_FILE, __LINE__, function)) return false;
    // 65535 is the last index accepted. The test comes before `put`, which is what makes the map
    // grow up to the given index.
    if (slotIndex >= SLOT_INDEX_LIMIT)
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    put(slotIndex, name, attachment.value);
    return true;
}

} // namespace

namespace spine_ext {

// Wraps a native that the script now owns. The class name of the actual object is preferred, so
// that a mesh attachment returned as a plain attachment keeps its mesh members in script; if that
// class is not registered, the declared type's name serves. A source, when given, is held by the
// new object and so lives at least as long as the result.
bool adoptedToScript(const char* dynamicName, const char* staticName, se::PrivateObjectBase* holder,
                     se::Object* source, se::Value* to) {
    const char* name = se::ClassTypeRegistry::find(dynamicName) ? dynamicName : staticName;
    if (!kit::newOwnedObject(name, holder, to)) return false;
    if (source != nullptr) to->toObject()->attachHiddenReference(source);
    return true;
}

// Makes the receiver's script object hold an argument. A null slot adds the argument to what is
// held already; a named slot holds the latest argument alone, and passing null or a plain value
// empties it. The index must lie within the arguments.
void holdArgument(se::State& s, const char* slot, size_t index) {
    se::Object* self = s.thisObject();
    const se::Value& value = s.args()[index];
    if (self == nullptr) return;
    se::Object* held = value.isObject() ? value.toObject() : nullptr;
    if (slot == nullptr) {
        if (held != nullptr) self->attachHiddenReference(held);
        return;
    }
    std::vector<se::Object*> objects;
    if (held != nullptr) objects.push_back(held);
    se::setHiddenReferences(self, slot, objects);
}

// The reverse of holdArgument: the argument's script object holds the receiver's, for an argument
// that goes on using the receiver after the call. The list has one entry, so the slot names the
// latest receiver and not a growing set.
void holdReceiver(se::State& s, const char* slot, size_t index) {
    const se::Value& value = s.args()[index];
    if (s.thisObject() == nullptr || !value.isObject()) return;
    se::setHiddenReferences(value.toObject(), slot, {s.thisObject()});
}

bool js_spine_Skeleton_skin_set(se::State& s) {
    auto* self = kit::self<spine::Skeleton>(s);
    if (self == nullptr) return true;
    return storeSkin(s, "js_spine_Skeleton_skin_set",
                     [self](spine::Skin* skin) { self->setSkin(skin); });
}

bool js_spine_SkeletonData_defaultSkin_set(se::State& s) {
    auto* self = kit::self<spine::SkeletonData>(s);
    if (self == nullptr) return true;
    return storeSkin(s, "js_spine_SkeletonData_defaultSkin_set",
                     [self](spine::Skin* skin) { self->setDefaultSkin(skin); });
}

bool js_spine_Skeleton_color_get(se::State& s) { return colorOf(s, &spine::Skeleton::getColor); }
bool js_spine_MeshAttachment_color_get(se::State& s) {
    return colorOf(s, &spine::MeshAttachment::getColor);
}
bool js_spine_RegionAttachment_color_get(se::State& s) {
    return colorOf(s, &spine::RegionAttachment::getColor);
}

// A script can clear the renderer object or give back the one that is already there, but cannot
// put in a new address: the attachment would later pass it to its dispose callback.
bool js_spine_RegionAttachment_rendererObject_set(se::State& s) {
    constexpr const char* NAME = "js_spine_RegionAttachment_rendererObject_set";
    auto* self = kit::self<spine::RegionAttachment>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    void* address = nullptr;
    // Null skips the conversion and leaves the address null, which means clearing.
    if (!value.isNull() && !kit::convert(value, &address, s, SOURCE_FILE, __LINE__, NAME)) {
        return false;
    }
    if (address == nullptr) {
        self->setRendererObject(nullptr); // disposes the old one through its callback
        return true;
    }
    // Returns without calling the setter, because that would dispose of the object which is to
    // stay.
    if (address == self->getRendererObject()) return true;
    SE_REPORT_E("[warn] failed to convert to void *\n");
    return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
}

bool js_spine_Skin_setAttachment(se::State& s) {
    auto* self = kit::self<spine::Skin>(s);
    // Without a receiver the count is still tested, so that a call with two arguments is reported
    // in either case; with one, putAttachment makes the test.
    if (self == nullptr) return kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__);
    return putAttachment(
        s, "js_spine_Skin_setAttachment",
        [self](size_t slotIndex, const spine::String& name, spine::Attachment* attachment) {
            self->setAttachment(slotIndex, name, attachment);
        });
}

bool js_spine_Skin_AttachmentMap_put(se::State& s) {
    auto* self = kit::self<spine::Skin::AttachmentMap>(s);
    if (self == nullptr) return kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__);
    return putAttachment(
        s, "js_spine_Skin_AttachmentMap_put",
        [self](size_t slotIndex, const spine::String& name, spine::Attachment* attachment) {
            self->put(slotIndex, name, attachment);
        });
}

bool js_spine_Polygon__count_set(se::State& s) {
    constexpr const char* NAME = "js_spine_Polygon__count_set";
    auto* self = kit::self<spine::Polygon>(s);
    if (self == nullptr) return true;
    int32_t count = 0;
    if (!kit::convert(s.args()[0], &count, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The count is in floats, not in points: with 8 floats in _vertices, 0 to 8 pass. A larger
    // count would send readers of the polygon past the end of the vector.
    if (count < 0 || static_cast<size_t>(count) > self->_vertices.size()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->_count = count;
    return true;
}

// Limits the length to the number of coordinates the attachment can really produce, since whoever
// computes its world vertices takes this as the number of values to read.
bool js_spine_VertexAttachment_worldVerticesLength_set(se::State& s) {
    constexpr const char* NAME = "js_spine_VertexAttachment_worldVerticesLength_set";
    auto* self = kit::self<spine::VertexAttachment>(s);
    if (self == nullptr) return true;
    size_t length = 0;
    if (!kit::convert(s.args()[0], &length, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // Unweighted: x, y per vertex. Weighted: one vertex per group of the bone list (its count,
    // then that many bone indices).
    const spine::Vector<size_t>& bones = self->getBones();
    // Right for an unweighted attachment: 4 vertices are 8 floats and allow a length of 8. A
    // weighted one stores several floats per bone, so its vector size would allow too much and is
    // replaced below.
    size_t capacity = self->getVertices().size();
    if (bones.size() > 0) {
        size_t groups = 0;
        // Walks from one group's count to the next. For the bone list 2, 5, 6, 1, 5 it counts a
        // group at i = 0, jumps by 3 to the count 1 at i = 3, and ends at i = 5: two groups, so a
        // capacity of 4. A count that is not below the list's size ends the walk, which also keeps
        // i from overflowing; a count of 0 still moves on by one.
        for (size_t i = 0; i < bones.size() && bones[i] < bones.size(); i += bones[i] + 1) {
            ++groups;
        }
        capacity = groups * 2;
    }
    if (length > capacity) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    self->setWorldVerticesLength(length);
    return true;
}

// Parses skeleton data from a copy of the script's bytes. The copy ends with this function, while
// the returned data goes to the script through adopt, which takes it from the reader as its new
// owner.
bool js_spine_SkeletonBinary_readSkeletonData(se::State& s) {
    constexpr const char* NAME = "js_spine_SkeletonBinary_readSkeletonData";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::SkeletonBinary>(s);
    if (self == nullptr) return true;
    std::vector<uint8_t> bytes;
    if (!kit::convert(s.args()[0], &bytes, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The reader takes its length as an int; a larger size would change its value in the cast
    // below.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    spine::SkeletonData* data =
        self->readSkeletonData(bytes.data(), static_cast<int>(bytes.size()));
    return native_to_sevalue(adopt(data), &s.rval());
}

} // namespace spine_ext

// ---- Skeleton renderer, skeleton animation, the skeleton-data registry and cache animation.

#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"
#include "kestrel/foundation/Log.h"

#include <unordered_map>
#include <vector>

namespace {

using bindings_ext::HeldFunction;
using bindings_ext::holdFunction;

// A script function that calls f on self with the arguments and catches what it throws: the
// engine lets a throwing call's exception run on to the calling script, which would stop every
// later notification of the same update. Made once per engine run (a restart empties it).
se::Object* catchingCaller() {
    // Kept across calls, so the source is evaluated once and not for each notification. After a
    // restart the holder is still there but its function is gone, which is why both are tested.
    static std::shared_ptr<HeldFunction> caller;
    if (caller == nullptr || !caller->function.isObject()) {
        // Gives true when the listener returned and a string when it threw, so the caller can tell
        // the two apart by type whatever the listener itself returns. n is the number of arguments
        // to pass, so a listener for one argument sees exactly one. A thrown value without a stack
        // is turned into text itself: throw 5 gives "5".
        static constexpr const char* SOURCE =
            "(function (f, self, n, a, b) { try { if (n === 1) f.call(self, a);"
            " else f.call(self, a, b); return true; }"
            " catch (e) { return String(e && e.stack || e); } })";
        se::Value made;
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        // A failure here costs the current notification; as long as no function is held, the next
        // one tries again.
        if (engine == nullptr || !engine->evalString(SOURCE, 0, &made) ||
            !holdFunction(made, &caller) || caller == nullptr) {
            return nullptr;
        }
    }
    return caller->function.toObject();
}

// Calls a held function with the native's script object as `this`: the installing one while it
// lives (it is the one mapped to the native), else one found or made now. A throwing call is
// reported and cleared; later notifications still arrive.
template <typename Native>
void callListener(const HeldFunction& held, Native* native, const se::ValueVector& args) {
    if (!held.function.isObject()) return; // emptied by a restart
    se::Value receiver;
    // Without a script object for the native there is no `this` to call with, so the notification
    // is dropped.
    if (!kit::pointerToScript(native, &receiver) || !receiver.isObject()) return;
    se::Object* caller = catchingCaller();
    if (caller == nullptr) return;
    // One or two arguments, passed as they are (no array made per call).
    se::ValueVector callArgs{
        held.function, receiver, se::Value(static_cast<int32_t>(args.size() == 1 ? 1 : 2)),
        args.empty() ? se::Value() : args[0], args.size() < 2 ? se::Value() : args[1]};
    se::Value result;
    const bool ran = caller->call(callArgs, nullptr, &result);
    // A false `ran` means the call itself failed, and a result that is not a boolean means the
    // listener threw. Both are reported in the same way, but only the second has a text to log.
    if (!ran || !result.isBoolean()) {
        SE_REPORT_ERROR(SOURCE_FILE, "Invoking function (%p) failed!",
                        static_cast<void*>(held.function.toObject()));
        if (result.isString())
            SE_REPORT_LINE("Spine: a listener threw: %s", result.toString().c_str());
        // Cleared so that a pending exception does not reach the script that happens to be running
        // when the native sends its next notification.
        se::ScriptEngine::getInstance()->clearException();
    }
}

// A callback of the native's listener type; empty when no function is held.
template <typename Native>
std::function<void(spine::TrackEntry*)> entryCallback(std::shared_ptr<HeldFunction> held,
                                                      Native* native) {
    // An empty std::function rather than a callback that does nothing, so that the native can see
    // there is no listener.
    if (held == nullptr) return {};
    // The callback shares the held function, which therefore lives as long as the callback does.
    // The native is captured as a plain pointer, so the callback is meant to be stored in that
    // native and not in anything that outlives it.
    return [held, native](spine::TrackEntry* entry) {
        if (!held->function.isObject()) return; // emptied by a restart: no script work at all
        // The runtime may call from its own update with no script on the stack; the script values
        // made below need an open handle scope.
        se::HandleScopeGuard scope;
        se::ValueVector args(1);
        kit::pointerToScript(entry, &args[0]);
        callListener(*held, native, args);
    };
}

// The counterpart of entryCallback for listeners that also get an event. The two values make
// args.size() 2, which callListener turns into a call with both arguments.
template <typename Native>
std::function<void(spine::TrackEntry*, spine::Event*)> eventCallback(
    std::shared_ptr<HeldFunction> held, Native* native) {
    if (held == nullptr) return {};
    return [held, native](spine::TrackEntry* entry, spine::Event* event) {
        if (!held->function.isObject()) return;
        se::HandleScopeGuard scope;
        se::ValueVector args(2);
        kit::pointerToScript(entry, &args[0]);
        kit::pointerToScript(event, &args[1]);
        callListener(*held, native, args);
    };
}

// Whether the entry is one of the state's current entries, queued after one or mixed from one.
bool entryOfState(spine::AnimationState* state, spine::TrackEntry* entry) {
    if (state == nullptr) return false;
    spine::Vector<spine::TrackEntry*>& tracks = state->getTracks();
    for (size_t i = 0; i < tracks.size(); ++i) {
        // For a track playing A, which mixes from C, with B queued after A, the order of
        // comparison is A, C, B. An empty track has a null pointer and is passed over.
        for (spine::TrackEntry* current = tracks[i]; current != nullptr;
             current = current->getNext()) {
            for (spine::TrackEntry* from = current; from != nullptr; from = from->getMixingFrom()) {
                // Compares addresses and never reads through `entry`, so the question can be asked
                // even about an entry the state has already let go.
                if (from == entry) return true;
            }
        }
    }
    return false;
}

// Whether the renderer may take over what the flags give it: each owned object must be one a
// script owns (it then stops deleting it). Refusals are logged with the conversion lines.
bool takeOverForRenderer(spine::Skeleton* skeleton, bool ownsSkeleton, bool ownsData,
                         const char* function) {
    // With no skeleton there is nothing to own, and the flags do not matter.
    if (skeleton == nullptr) return true;
    spine::SkeletonData* data = skeleton->getData();
    // Both answers are worked out before anything is handed over: if the skeleton were given up
    // first and the data then refused, the skeleton would be left with no owner. An object whose
    // flag is false always counts as free, because the renderer will not delete it.
    const bool skeletonFree =
        !ownsSkeleton || jsb_spine::isScriptOwned(spine_ext::blockOf(skeleton));
    const bool dataFree =
        !ownsData || data == nullptr || jsb_spine::isScriptOwned(spine_ext::blockOf(data));
    if (!skeletonFree || !dataFree) {
        SE_REPORT_LINE("Spine: a renderer cannot own a %s that another owner holds",
                       skeletonFree ? "skeleton data" : "skeleton");
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    // The renderer will delete these from now on, so the script stops doing so. The caller must go
    // on to give them to a renderer.
    if (ownsSkeleton) jsb_spine::handOver(spine_ext::blockOf(skeleton));
    if (ownsData && data != nullptr) jsb_spine::handOver(spine_ext::blockOf(data));
    return true;
}

// The skeleton and the flags given (missing flags false).
struct RendererArguments {
    kit::PointerTo<spine::Skeleton> skeleton;
    // In order: the renderer owns the skeleton, owns the skeleton data, owns the atlas.
    bool flags[3]{false, false, false};
};

bool readRendererArguments(se::State& s, const char* function, RendererArguments* to) {
    const se::ValueVector& args = s.args();
    if (!kit::convert(args[0], &to->skeleton, s, SOURCE_FILE, __LINE__, function)) return false;
    // args[0] is the skeleton, so argument i fills flag i - 1: a call with (skeleton, true) gives
    // true, false, false. The limit of 4 matches the three flags, and further arguments are
    // ignored.
    for (size_t i = 1; i < args.size() && i < 4; ++i) {
        if (!kit::convert(args[i], &to->flags[i - 1], s, SOURCE_FILE, __LINE__, function)) {
            return false;
        }
    }
    // Comes last, because ownership moves here: a flag that cannot be converted has already ended
    // the call by now.
    return takeOverForRenderer(to->skeleton.value, to->flags[0], to->flags[1], function);
}

// Renderers that borrow a script-owned skeleton, by the skeleton's block. A renderer's teardown
// reads its skeleton, and the two script objects may go in one collection in either order: each
// such renderer is held by one reference until its skeleton is freed, and then forgets it.
struct BorrowedSkeletons {
    // A multimap, because several renderers can share one skeleton. One entry stands for one added
    // reference, also when the same renderer is entered twice.
    std::unordered_multimap<void*, spine::SkeletonRenderer*> renderers;
    // Set while the free observer and the clean-up hook are in place for the current engine run.
    bool observing{false};
};

BorrowedSkeletons& borrowedSkeletons() {
    static BorrowedSkeletons state;
    return state;
}

// The atlas flag, kept when a renderer forgets its skeleton.
struct RendererFlags : spine::SkeletonRenderer {
    // A pointer to the inherited member, taken through a derived class that may name it. Its type
    // belongs to SkeletonRenderer, so it works on an ordinary renderer, and no RendererFlags
    // object is ever made.
    static constexpr bool spine::SkeletonRenderer::*OWNS_ATLAS = &RendererFlags::_ownsAtlas;
};

// Runs when the runtime frees a block, borrowed skeleton or not. The script mapping goes first;
// for most blocks the lookup then finds no renderer and the work ends there.
void onRuntimeFree(void* block) {
    jsb_spine::unmapSpineObject(block);
    BorrowedSkeletons& state = borrowedSkeletons();
    auto [begin, end] = state.renderers.equal_range(block);
    if (begin == end) return;
    // Copied out and erased before any renderer is touched: resetting or releasing one can free
    // further blocks and so enter this function again, which would change the map under a running
    // loop.
    std::vector<spine::SkeletonRenderer*> renderers;
    for (auto it = begin; it != end; ++it) renderers.push_back(it->second);
    state.renderers.erase(block);
    for (spine::SkeletonRenderer* renderer : renderers) {
        spine::Skeleton* skeleton = renderer->getSkeleton();
        // The renderer may have been given another skeleton since it was noted. It then keeps that
        // one, and just the reference taken for the old skeleton is dropped.
        if (skeleton != nullptr && spine_ext::blockOf(skeleton) == block) {
            // Both ownership flags are false because the skeleton is already on its way out and
            // the renderer must not delete it or its data.
            renderer->initWithSkeleton(nullptr, false, false, renderer->*RendererFlags::OWNS_ATLAS);
        }
        // Gives back the reference taken in noteBorrowed. It may have been the last one, so the
        // renderer is not used after this.
        renderer->release();
    }
}

// Notes a renderer that now borrows a skeleton a script owns.
void noteBorrowed(spine::SkeletonRenderer* renderer, spine::Skeleton* skeleton, bool owns) {
    // A renderer that owns its skeleton deletes it itself, so there is nothing to watch for.
    if (renderer == nullptr || skeleton == nullptr || owns) return;
    void* block = spine_ext::blockOf(skeleton);
    // A skeleton with a native owner is not recorded: the collection order of script objects,
    // which this guards against, does not decide when it goes.
    if (!jsb_spine::isScriptOwned(block)) return;
    BorrowedSkeletons& state = borrowedSkeletons();
    if (!state.observing) {
        // The observer and the hook are installed with the first borrowed skeleton of an engine
        // run. The hook resets the mark, so that the next run installs them again.
        state.observing = true;
        spine::setFreeObserver(onRuntimeFree);
        se::ScriptEngine::getInstance()->addAfterCleanupHook([] {
            BorrowedSkeletons& after = borrowedSkeletons();
            after.observing = false;
            // Every script-owned skeleton went at the clean-up; nothing should be left.
            std::vector<spine::SkeletonRenderer*> left;
            // Collected and cleared before the releases, for the same reason as in onRuntimeFree:
            // a release may delete a renderer and change the map.
            for (const auto& [key, renderer] : after.renderers) left.push_back(renderer);
            after.renderers.clear();
            for (spine::SkeletonRenderer* renderer : left) renderer->release();
        });
    }
    // Balanced by one release, either when the skeleton's block is freed or in the clean-up hook.
    renderer->addRef();
    state.renderers.emplace(block, renderer);
}

// Reads the arguments, which already moves ownership according to the flags, then builds the
// renderer and records what it merely borrows.
bool newRenderer(se::State& s, const char* function) {
    RendererArguments read;
    if (!readRendererArguments(s, function, &read)) return false;
    spine_ext::construct<spine::SkeletonRenderer>(s, read.skeleton.value, read.flags[0],
                                                  read.flags[1], read.flags[2]);
    kit::keepObjectArguments(s); // the native keeps the skeleton by plain pointer
    // The renderer is read back from the script object, so this has to follow the construction; if
    // none was made, the null is ignored.
    noteBorrowed(kit::self<spine::SkeletonRenderer>(s), read.skeleton.value, read.flags[0]);
    return true;
}

bool initRenderer(se::State& s, const char* function) {
    auto* self = kit::self<spine::SkeletonRenderer>(s);
    // Tested before the arguments are read, since reading them may take the skeleton from the
    // script, and without a receiver nothing would be there to own it.
    if (self == nullptr) return true;
    RendererArguments read;
    if (!readRendererArguments(s, function, &read)) return false;
    self->initWithSkeleton(read.skeleton.value, read.flags[0], read.flags[1], read.flags[2]);
    // The named slot replaces the skeleton held by an earlier call of this method, so repeated
    // initialization does not pile up skeletons.
    spine_ext::holdArgument(s, "skeleton", 0);
    // An entry for an earlier skeleton stays in the map until that one is freed; onRuntimeFree
    // then sees that the renderer has moved on.
    noteBorrowed(self, read.skeleton.value, read.flags[0]);
    return true;
}

} // namespace

namespace spine_ext {

bool sevalue_to_native(const se::Value& from, CString* to, se::Object* ctx) {
    return ::sevalue_to_native(from, &to->text, ctx);
}

bool native_to_sevalue(const TypedArrayOf& from, se::Value* to, se::Object* /*ctx*/) {
    // Having no array is a valid result and reads as null in script, not as a failed call.
    if (from.object == nullptr) {
        to->setNull();
    } else {
        to->setObject(from.object);
    }
    return true;
}

// The four constructor forms differ in how many flags they are given, which readRendererArguments
// tells from the arguments themselves; what is left to each callback is its name for error
// reports.
bool js_new_spine_SkeletonRenderer__SWIG_1(se::State& s) {
    return newRenderer(s, "js_new_spine_SkeletonRenderer__SWIG_1");
}
bool js_new_spine_SkeletonRenderer__SWIG_2(se::State& s) {
    return newRenderer(s, "js_new_spine_SkeletonRenderer__SWIG_2");
}
bool js_new_spine_SkeletonRenderer__SWIG_3(se::State& s) {
    return newRenderer(s, "js_new_spine_SkeletonRenderer__SWIG_3");
}
bool js_new_spine_SkeletonRenderer__SWIG_4(se::State& s) {
    return newRenderer(s, "js_new_spine_SkeletonRenderer__SWIG_4");
}

// The initialize forms share one body in the same way; flags that are not passed are false, so the
// renderer then owns nothing.
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_0(se::State& s) {
    return initRenderer(s, "js_spine_SkeletonRenderer_initWithSkeleton__SWIG_0");
}
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_1(se::State& s) {
    return initRenderer(s, "js_spine_SkeletonRenderer_initWithSkeleton__SWIG_1");
}
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_2(se::State& s) {
    return initRenderer(s, "js_spine_SkeletonRenderer_initWithSkeleton__SWIG_2");
}
bool js_spine_SkeletonRenderer_initWithSkeleton__SWIG_3(se::State& s) {
    return initRenderer(s, "js_spine_SkeletonRenderer_initWithSkeleton__SWIG_3");
}

bool js_spine_SkeletonAnimation_setAnimationStateData(se::State& s) {
    constexpr const char* NAME = "js_spine_SkeletonAnimation_setAnimationStateData";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::SkeletonAnimation>(s);
    if (self == nullptr) return true;
    kit::PointerTo<spine::AnimationStateData> data;
    if (!kit::convert(s.args()[0], &data, s, SOURCE_FILE, __LINE__, NAME)) return false;
    self->setAnimationStateData(data.value);
    // The animation goes on reading the state data it was given, so its script object holds the
    // data's. Another call replaces the hold, and null empties it.
    holdArgument(s, "stateData", 0);
    return true;
}

namespace {

// A null result stands for no listener; the functions below turn it into an empty std::function.
std::shared_ptr<HeldFunction> heldOf(const kit::FunctionArgument& listener) {
    std::shared_ptr<HeldFunction> held;
    holdFunction(listener.value, &held); // a function, or none: the conversion checked it
    return held;
}

} // namespace

std::function<void(spine::TrackEntry*)> entryListener(const kit::FunctionArgument& listener,
                                                      spine::SkeletonAnimation* native) {
    return entryCallback(heldOf(listener), native);
}

std::function<void(spine::TrackEntry*, spine::Event*)> eventListener(
    const kit::FunctionArgument& listener, spine::SkeletonAnimation* native) {
    return eventCallback(heldOf(listener), native);
}

// For listeners that get an animation name. The script string is made anew in each call, but only
// after the test for a restart, so no script value is created for a function that is gone.
std::function<void(const std::string&)> cacheListener(const kit::FunctionArgument& listener,
                                                      spine::SkeletonCacheAnimation* native) {
    std::shared_ptr<HeldFunction> held = heldOf(listener);
    if (held == nullptr) return {};
    return [held, native](const std::string& name) {
        if (!held->function.isObject()) return;
        se::HandleScopeGuard scope;
        se::ValueVector args{se::Value(name)};
        callListener(*held, native, args);
    };
}

bool entryOfAnimation(spine::SkeletonAnimation* animation, spine::TrackEntry* entry) {
    // A null entry passes, so a caller must be ready for one. A non-null entry is refused when the
    // animation has no state, because entryOfState then finds nothing.
    if (entry == nullptr || entryOfState(animation->getState(), entry)) return true;
    SE_REPORT_LINE("Spine: the track entry is not one of this animation's entries");
    return false;
}

// For the data registry's notice about a texture index; the index reaches the listener as its
// single number argument.
std::function<void(int32_t)> destroyListener(const kit::FunctionArgument& listener,
                                             spine::SkeletonDataMgr* native) {
    std::shared_ptr<HeldFunction> held = heldOf(listener);
    if (held == nullptr) return {};
    return [held, native](int32_t textureIndex) {
        if (!held->function.isObject()) return;
        se::HandleScopeGuard scope;
        se::ValueVector args{se::Value(textureIndex)};
        callListener(*held, native, args);
    };
}

bool js_spine_SkeletonCacheMgr_buildSkeletonCache(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::SkeletonCacheMgr>(s);
    if (self == nullptr) return true;
    std::string uuid;
    if (!kit::convert(s.args()[0], &uuid, s, SOURCE_FILE, __LINE__,
                      "js_spine_SkeletonCacheMgr_buildSkeletonCache")) {
        return false;
    }
    // Whatever the build returns is dropped and the script gets null, so it holds no object for
    // the cache.
    self->buildSkeletonCache(uuid);
    s.rval().setNull();
    return true;
}

bool js_spine_SkeletonCacheMgr_destroyInstance_static(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    // Asks for an existing instance so that none is created merely to be destroyed. The mapping is
    // removed while the registry still exists: a later object at the same address would otherwise
    // be taken for it.
    if (spine::SkeletonCacheMgr* registry = spine::SkeletonCacheMgr::getInstanceIfExists()) {
        jsb_spine::unmapSpineObject(registry);
    }
    // Called whether or not an instance was found above; that test concerned the script mapping
    // alone.
    spine::SkeletonCacheMgr::destroyInstance();
    return true;
}

} // namespace spine_ext
