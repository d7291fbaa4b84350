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

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_spine_ext.cpp";

// Reads every element of an array into the emptied vector; any element `read` refuses empties
// it again and fails.
template <typename T, typename Read>
bool readArray(const se::Value& from, spine::Vector<T>* to, Read read) {
    to->clear();
    se::Object* array = from.isObject() ? from.toObject() : nullptr;
    uint32_t length = 0;
    if (array == nullptr || !array->isArray() || !array->getArrayLength(&length)) return false;
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        T value{};
        if (!array->getArrayElement(i, &element) || !read(element, &value)) {
            to->clear();
            return false;
        }
        to->add(value);
    }
    return true;
}

template <typename Owner>
bool colorOf(se::State& s, spine::Color& (Owner::*field)()) {
    auto* self = kit::self<Owner>(s);
    if (self == nullptr) return true;
    return spine_ext::colorView(spine_ext::blockOf(self), &(self->*field)(), s);
}

// The memory forms of the atlas: the text's bytes bound the length the runtime reads.
bool newAtlasFromText(se::State& s, const char* function, bool withCreateTexture) {
    const se::ValueVector& args = s.args();
    std::string text;
    int32_t length = 0;
    std::string directory;
    kit::PointerTo<spine::TextureLoader> loader;
    bool createTexture = true;
    if (!kit::convert(args[0], &text, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[1], &length, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[2], &directory, s, SOURCE_FILE, __LINE__, function)) return false;
    if (!kit::convert(args[3], &loader, s, SOURCE_FILE, __LINE__, function)) return false;
    if (withCreateTexture &&
        !kit::convert(args[4], &createTexture, s, SOURCE_FILE, __LINE__, function)) {
        return false;
    }
    if (length < 0 || static_cast<size_t>(length) > text.size()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    }
    spine_ext::construct<spine::Atlas>(s, text.c_str(), length, directory.c_str(), loader.value,
                                       createTexture);
    return true;
}

} // namespace

namespace spine {

bool sevalue_to_native(const se::Value& from, String* to, se::Object* ctx) {
    return ::sevalue_to_native(from, to, ctx);
}

bool native_to_sevalue(const String& from, se::Value* to, se::Object* ctx) {
    return ::native_to_sevalue(from, to, ctx);
}

bool sevalue_to_native(const se::Value& from, Vector<int>* to, se::Object* /*ctx*/) {
    return readArray(from, to, [](const se::Value& element, int* value) {
        if (!element.isNumber()) return false;
        *value = element.toInt32(); // cut toward zero
        return true;
    });
}

bool sevalue_to_native(const se::Value& from, Vector<Timeline*>* to, se::Object* /*ctx*/) {
    return readArray(from, to, [](const se::Value& element, Timeline** value) {
        if (!element.isObject()) return false;
        se::Object* object = element.toObject();
        if (object->getPrivateObject() == nullptr) return true; // wraps nothing: a null entry
        *value = object->findTypedPrivateData<Timeline>();
        return *value != nullptr;
    });
}

} // namespace spine

namespace spine_ext {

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
        s.thisObject()->attachHiddenReference(value.toObject());
    }
    return true;
}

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
    for (size_t i = 0; i < timelines.size(); ++i) {
        spine::Timeline* timeline = timelines[i];
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) repeated = repeated || timelines[j] == timeline;
        if (timeline == nullptr || repeated || !jsb_spine::isScriptOwned(blockOf(timeline))) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        }
    }
    construct<spine::Animation>(s, name, timelines, duration);
    if (s.thisObject()->getPrivateObject() == nullptr) return true;
    for (spine::Timeline* timeline : timelines) jsb_spine::handOver(blockOf(timeline));
    return true;
}

spine::Skeleton* rendererSkeleton(spine::Skeleton* skeleton, bool ownsSkeleton,
                                  bool ownsSkeletonData) {
    if (skeleton == nullptr) return nullptr;
    if (ownsSkeleton) jsb_spine::handOver(blockOf(skeleton));
    if (ownsSkeletonData && skeleton->getData() != nullptr) {
        jsb_spine::handOver(blockOf(skeleton->getData()));
    }
    return skeleton;
}

bool js_spine_Slot_attachment_set(se::State& s) {
    auto* self = kit::self<spine::Slot>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    spine::Attachment* attachment = nullptr;
    if (!kit::convert(value, &attachment, s, SOURCE_FILE, __LINE__,
                      "js_spine_Slot_attachment_set")) {
        return false;
    }
    if (attachment != nullptr && value.isObject()) {
        s.thisObject()->attachHiddenReference(value.toObject());
    }
    self->setAttachment(attachment);
    return true;
}

bool js_new_spine_Atlas__SWIG_2(se::State& s) {
    return newAtlasFromText(s, "js_new_spine_Atlas__SWIG_2", true);
}

bool js_new_spine_Atlas__SWIG_3(se::State& s) {
    return newAtlasFromText(s, "js_new_spine_Atlas__SWIG_3", false);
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
    store(skin.value);
    spine_ext::holdArgument(s, "skin", 0);
    return true;
}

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
    if (slotIndex >= SLOT_INDEX_LIMIT)
        return kit::reportConversion(SOURCE_FILE, __LINE__, function);
    put(slotIndex, name, attachment.value);
    return true;
}

} // namespace

namespace spine_ext {

bool adoptedToScript(const char* dynamicName, const char* staticName, se::PrivateObjectBase* holder,
                     se::Object* source, se::Value* to) {
    const char* name = se::ClassTypeRegistry::find(dynamicName) ? dynamicName : staticName;
    if (!kit::newOwnedObject(name, holder, to)) return false;
    if (source != nullptr) to->toObject()->attachHiddenReference(source);
    return true;
}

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

bool js_spine_RegionAttachment_rendererObject_set(se::State& s) {
    constexpr const char* NAME = "js_spine_RegionAttachment_rendererObject_set";
    auto* self = kit::self<spine::RegionAttachment>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    void* address = nullptr;
    if (!value.isNull() && !kit::convert(value, &address, s, SOURCE_FILE, __LINE__, NAME)) {
        return false;
    }
    if (address == nullptr) {
        self->setRendererObject(nullptr); // disposes the old one through its callback
        return true;
    }
    if (address == self->getRendererObject()) return true;
    SE_REPORT_E("[warn] failed to convert to void *\n");
    return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
}

bool js_spine_Skin_setAttachment(se::State& s) {
    auto* self = kit::self<spine::Skin>(s);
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
    if (count < 0 || static_cast<size_t>(count) > self->_vertices.size()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->_count = count;
    return true;
}

bool js_spine_VertexAttachment_worldVerticesLength_set(se::State& s) {
    constexpr const char* NAME = "js_spine_VertexAttachment_worldVerticesLength_set";
    auto* self = kit::self<spine::VertexAttachment>(s);
    if (self == nullptr) return true;
    size_t length = 0;
    if (!kit::convert(s.args()[0], &length, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // Unweighted: x, y per vertex. Weighted: one vertex per group of the bone list (its count,
    // then that many bone indices).
    const spine::Vector<size_t>& bones = self->getBones();
    size_t capacity = self->getVertices().size();
    if (bones.size() > 0) {
        size_t groups = 0;
        for (size_t i = 0; i < bones.size() && bones[i] < bones.size(); i += bones[i] + 1) {
            ++groups;
        }
        capacity = groups * 2;
    }
    if (length > capacity) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    self->setWorldVerticesLength(length);
    return true;
}

bool js_spine_SkeletonBinary_readSkeletonData(se::State& s) {
    constexpr const char* NAME = "js_spine_SkeletonBinary_readSkeletonData";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::SkeletonBinary>(s);
    if (self == nullptr) return true;
    std::vector<uint8_t> bytes;
    if (!kit::convert(s.args()[0], &bytes, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    spine::SkeletonData* data =
        self->readSkeletonData(bytes.data(), static_cast<int>(bytes.size()));
    return native_to_sevalue(adopt(data), &s.rval());
}

} // namespace spine_ext
