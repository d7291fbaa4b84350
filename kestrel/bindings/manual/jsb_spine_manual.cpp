#include "kestrel/bindings/manual/jsb_spine_manual.h"

#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/Class.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dAtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dTextureLoader.h"
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Attachment.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/VertexAttachment.h"
#include "kestrel/editor-support/spine/VertexEffect.h"
#include "kestrel/foundation/PendingReleaseList.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace spine_manual {

// A runtime object's field naming another runtime object it does not own.
struct FieldLink {
    void* owner;
    std::string field;
    void* target;
    std::function<void()> clear;
};

// The owners and views the free observer acts on; emptied at every clean-up.
struct SpineOwnership {
    std::unordered_multimap<void*, bool*> owners;
    std::unordered_multimap<void*, void*> views;                    // owner block -> view address
    std::unordered_multimap<void*, spine::SkeletonData*> dataHolds; // holder block -> its data
    std::unordered_multimap<void*, std::shared_ptr<FieldLink>> linksByOwner;
    std::unordered_multimap<void*, std::shared_ptr<FieldLink>> linksByTarget;
};

// Takes the link out of the list of the block's links there.
void eraseLink(std::unordered_multimap<void*, std::shared_ptr<FieldLink>>& links, void* block,
               const FieldLink* link) {
    auto [begin, end] = links.equal_range(block);
    for (auto it = begin; it != end; ++it) {
        if (it->second.get() == link) {
            links.erase(it);
            return;
        }
    }
}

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

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_spine_manual.cpp";

// One loader for every atlas built here; never destroyed, so an atlas freed late still finds it.
spine::Kestrel2dTextureLoader& textureLoader() {
    static auto* loader = new spine::Kestrel2dTextureLoader();
    return *loader;
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Strings as the script host converts them; the kind is checked, the message is the caller's.
bool readText(const se::Value& from, std::string* to) {
    if (from.isObject() || from.isBoolean() || from.isBigInt()) return false;
    return sevalue_to_native(from, to, nullptr);
}

bool dataToScript(spine::SkeletonData* data, se::State& s) {
    return kit::pointerToScript(data, &s.rval());
}

// script: spine.initSkeletonData(uuid: string, skeleton: string, atlasText: string, textures:
// object, scale: float) -> spine.SkeletonData or undefined -- skeleton is JSON text or a .skel/.bin
// path; textures: middleware.Texture2D by page path
bool js_register_spine_initSkeletonData(se::State& s) {
    constexpr const char* NAME = "js_register_spine_initSkeletonData";
    if (!kit::checkArgumentCount(s, 5, SOURCE_FILE, __LINE__)) return false;
    const auto& args = s.args();
    std::string uuid;
    if (!readText(args[0], &uuid)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid uuid content!");
        return false;
    }
    spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstance();
    if (registry->hasData(uuid)) return dataToScript(registry->getData(uuid), s);

    std::string skeleton;
    if (!readText(args[1], &skeleton)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid json path!");
        return false;
    }
    std::string atlasText;
    if (!readText(args[2], &atlasText)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid atlas content!");
        return false;
    }
    // A textures argument that is no object is never read as one.
    SkeletonTextureMap textures;
    if (!args[3].isObject() || !sevalue_to_native(args[3], &textures, nullptr)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid textures!");
        return false;
    }
    // The host's number conversion: what does not convert reads as 0.
    float scale = 0;
    if (!sevalue_to_native(args[4], &scale, nullptr)) scale = 0;

    // Pages take the texture stored under exactly their path; the provider lives for this build.
    spine::setAtlasTextureProvider([&textures](const char* path) -> ks::middleware::Texture2D* {
        auto found = textures.find(path == nullptr ? std::string() : std::string(path));
        return found == textures.end() ? nullptr : found->second.get();
    });
    auto* atlas = new spine::Atlas(atlasText.data(), static_cast<int>(atlasText.size()), "",
                                   &textureLoader(), true);
    spine::setAtlasTextureProvider({});
    auto* loader = new spine::Kestrel2dAtlasAttachmentLoader(atlas);

    spine::SkeletonData* data = nullptr;
    if (endsWith(skeleton, ".skel") || endsWith(skeleton, ".bin")) {
        ks::FileUtils* files = ks::FileUtils::getInstance();
        if (files != nullptr && files->isFileExist(skeleton)) {
            const ks::Data bytes = files->getDataFromFile(files->fullPathForFilename(skeleton));
            if (bytes.getBytes() != nullptr && bytes.getSize() > 0) {
                spine::SkeletonBinary reader(loader);
                reader.setScale(scale);
                data = reader.readSkeletonData(bytes.getBytes(), static_cast<int>(bytes.getSize()));
            }
        }
    } else if (!skeleton.empty()) {
        spine::SkeletonJson reader(loader);
        reader.setScale(scale);
        data = reader.readSkeletonData(skeleton.c_str(), skeleton.size());
    }
    if (data == nullptr) {
        delete loader;
        delete atlas;
        s.rval().setUndefined();
        return true;
    }
    std::vector<int32_t> indices;
    indices.reserve(textures.size());
    for (const auto& [key, texture] : textures) indices.push_back(texture->getRealTextureIndex());
    registry->addData(uuid, data, atlas, loader, indices);
    return dataToScript(data, s);
}

// script: spine.retainSkeletonData(uuid: string) -> spine.SkeletonData or undefined
bool js_register_spine_retainSkeletonData(se::State& s) {
    constexpr const char* NAME = "js_register_spine_retainSkeletonData";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    std::string uuid;
    if (!readText(s.args()[0], &uuid)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid uuid content!");
        return false;
    }
    // Only a fetch: scripts never give back what they fetch, so nothing is counted.
    spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstance();
    if (registry->hasData(uuid)) return dataToScript(registry->getData(uuid), s);
    return true;
}

// script: spine.disposeSkeletonData(uuid: string)
bool js_register_spine_disposeSkeletonData(se::State& s) {
    constexpr const char* NAME = "js_register_spine_disposeSkeletonData";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    std::string uuid;
    if (!readText(s.args()[0], &uuid)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid uuid content!");
        return false;
    }
    // Unlisted at once; the entry goes (callback, deletes) when its last renderer lets go.
    spine::SkeletonDataMgr::getInstance()->removeData(uuid);
    return true;
}

// script: spine.initSkeletonRenderer(renderer: spine.SkeletonRenderer, uuid: string)
bool js_register_spine_initSkeletonRenderer(se::State& s) {
    constexpr const char* NAME = "js_register_spine_initSkeletonRenderer";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    const auto& args = s.args();
    // Only an object of a renderer class: any other native is never taken as a renderer.
    se::Object* object = args[0].isObject() ? args[0].toObject() : nullptr;
    auto* renderer =
        object != nullptr ? object->findTypedPrivateData<spine::SkeletonRenderer>() : nullptr;
    if (renderer == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Converting SpineRenderer failed!");
        return false;
    }
    std::string uuid;
    if (!readText(args[1], &uuid)) {
        JSB_REPORT_AT(SOURCE_FILE, NAME, "Invalid uuid content!");
        return false;
    }
    if (spine::SkeletonDataMgr::getInstance()->hasData(uuid)) renderer->initWithUUID(uuid);
    return true;
}

// ---- prototype functions

// The native T an argument wraps (its class checked); null for anything else.
template <typename T>
T* argumentNative(const se::State& s, size_t index) {
    if (index >= s.args().size() || !s.args()[index].isObject()) return nullptr;
    return s.args()[index].toObject()->findTypedPrivateData<T>();
}

const se::Value& argumentAt(const se::State& s, size_t index) {
    static const se::Value undefined;
    return index < s.args().size() ? s.args()[index] : undefined;
}

// A count, index, offset or stride: a whole Number from 0 to 2^53.
bool readSize(const se::Value& from, size_t* to) {
    if (!from.isNumber()) return false;
    const double value = from.toDouble();
    if (!std::isfinite(value) || value < 0 || value > 9007199254740992.0 ||
        value != std::floor(value)) {
        return false;
    }
    *to = static_cast<size_t>(value);
    return true;
}

// Where `pairs` pairs land at offset, offset + stride, ...: the element one past the last one
// written (offset when there are none); false when that overflows.
bool pairsEnd(size_t pairs, size_t offset, size_t stride, size_t* end) {
    if (pairs == 0) {
        *end = offset;
        return true;
    }
    size_t last = 0;
    return !__builtin_mul_overflow(pairs - 1, stride, &last) &&
           !__builtin_add_overflow(last, offset, &last) && !__builtin_add_overflow(last, 2, end);
}

// The float slots a typed array holds (its byte length / 4), or false when it is none.
bool typedFloats(const se::Value& from, uint8_t** data, size_t* floats) {
    if (!from.isObject() || !from.toObject()->isTypedArray()) return false;
    size_t bytes = 0;
    if (!from.toObject()->getTypedArrayData(data, &bytes)) return false;
    *floats = *data == nullptr ? 0 : bytes / sizeof(float);
    return true;
}

// Element by element: the array may sit at any byte offset.
void storeFloats(uint8_t* data, const float* values, size_t offset, size_t stride, size_t pairs) {
    for (size_t k = 0; k < pairs; ++k) {
        std::memcpy(data + (offset + k * stride) * sizeof(float), values + 2 * k,
                    2 * sizeof(float));
    }
}

void storeNumbers(se::Object* array, const float* values, size_t offset, size_t stride,
                  size_t pairs) {
    for (size_t k = 0; k < pairs; ++k) {
        const size_t at = offset + k * stride;
        array->setArrayElement(static_cast<uint32_t>(at), se::Value(double(values[2 * k])));
        array->setArrayElement(static_cast<uint32_t>(at + 1), se::Value(double(values[2 * k + 1])));
    }
}

// Pairs written into a plain array stay within its index range.
constexpr size_t ARRAY_INDEX_END = 0xFFFFFFFFU;

// script: spine.VertexAttachment.computeWorldVertices(slot: spine.Slot, start: uint32,
// worldVertices: array or Float32Array, count: uint32, offset: uint32, stride: uint32)
bool js_VertexAttachment_computeWorldVertices(se::State& s) {
    constexpr const char* NAME = "js_VertexAttachment_computeWorldVertices";
    auto* self = kit::self<spine::VertexAttachment>(s);
    if (self == nullptr) return true;
    auto* slot = argumentNative<spine::Slot>(s, 0);
    size_t start = 0;
    size_t count = 0;
    size_t offset = 0;
    size_t stride = 0;
    size_t readEnd = 0;
    if (slot == nullptr || !readSize(argumentAt(s, 1), &start) ||
        !readSize(argumentAt(s, 3), &count) || !readSize(argumentAt(s, 4), &offset) ||
        !readSize(argumentAt(s, 5), &stride) || __builtin_add_overflow(start, count, &readEnd) ||
        readEnd > self->getWorldVerticesLength()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    const size_t pairs = count / 2;
    size_t end = 0;
    if (!pairsEnd(pairs, offset, stride, &end)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    const se::Value& out = argumentAt(s, 2);
    uint8_t* data = nullptr;
    size_t floats = 0;
    if (typedFloats(out, &data, &floats)) {
        if (end > floats) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        if (pairs == 0) return true;
        std::vector<float> values(pairs * 2);
        self->computeWorldVertices(*slot, start, pairs * 2, values.data(), 0, 2);
        storeFloats(data, values.data(), offset, stride, pairs);
    } else if (out.isObject() && out.toObject()->isArray()) {
        if (end > ARRAY_INDEX_END) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        std::vector<float> values(pairs * 2);
        if (pairs > 0) self->computeWorldVertices(*slot, start, pairs * 2, values.data(), 0, 2);
        storeNumbers(out.toObject(), values.data(), offset, stride, pairs);
    }
    return true;
}

// script: spine.RegionAttachment.computeWorldVertices(bone: spine.Bone, worldVertices: array or
// Float32Array, offset: uint32, stride: uint32)
bool js_RegionAttachment_computeWorldVertices(se::State& s) {
    constexpr const char* NAME = "js_RegionAttachment_computeWorldVertices";
    auto* self = kit::self<spine::RegionAttachment>(s);
    if (self == nullptr) return true;
    auto* bone = argumentNative<spine::Bone>(s, 0);
    size_t offset = 0;
    size_t stride = 0;
    size_t end = 0;
    if (bone == nullptr || !readSize(argumentAt(s, 2), &offset) ||
        !readSize(argumentAt(s, 3), &stride) || !pairsEnd(4, offset, stride, &end)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    const se::Value& out = argumentAt(s, 1);
    float values[8] = {};
    uint8_t* data = nullptr;
    size_t floats = 0;
    if (typedFloats(out, &data, &floats)) {
        if (end > floats) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        self->computeWorldVertices(*bone, values, 0, 2);
        storeFloats(data, values, offset, stride, 4);
    } else if (out.isObject() && out.toObject()->isArray()) {
        if (end > ARRAY_INDEX_END) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
        self->computeWorldVertices(*bone, values, 0, 2);
        storeNumbers(out.toObject(), values, offset, stride, 4);
    }
    return true;
}

// script: spine.Skeleton.getBounds(offset: object, size: object, buffer: array) -- writes x, y into
// offset and size, the vertices into buffer
bool js_Skeleton_getBounds(se::State& s) {
    auto* self = kit::self<spine::Skeleton>(s);
    if (self == nullptr) return true;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    spine::Vector<float> vertices;
    self->getBounds(x, y, width, height, vertices);
    // Outputs of another kind receive nothing.
    const se::Value& offset = argumentAt(s, 0);
    if (offset.isObject()) {
        offset.toObject()->setProperty("x", se::Value(double(x)));
        offset.toObject()->setProperty("y", se::Value(double(y)));
    }
    const se::Value& size = argumentAt(s, 1);
    if (size.isObject()) {
        size.toObject()->setProperty("x", se::Value(double(width)));
        size.toObject()->setProperty("y", se::Value(double(height)));
    }
    const se::Value& buffer = argumentAt(s, 2);
    if (buffer.isObject()) {
        for (size_t i = 0; i < vertices.size(); ++i) {
            buffer.toObject()->setArrayElement(static_cast<uint32_t>(i),
                                               se::Value(double(vertices[i])));
        }
    }
    return true;
}

// An entry handed to a script is its own copy: the skin's buckets move as they grow.
bool entryToScript(const spine::Skin::AttachmentMap::Entry& entry, se::Value* to) {
    return kit::copyToScript(entry, to);
}

// script: spine.Skin.getAttachmentsForSlot(slotIndex: uint32, attachments: array) -- writes copies
// of the slot's spine.Skin.AttachmentMap.Entry objects into attachments from index 0
bool js_Skin_findAttachmentsForSlot(se::State& s) {
    constexpr const char* NAME = "js_Skin_findAttachmentsForSlot";
    auto* self = kit::self<spine::Skin>(s);
    if (self == nullptr) return true;
    size_t slotIndex = 0;
    const se::Value& entries = argumentAt(s, 1);
    if (!readSize(argumentAt(s, 0), &slotIndex) || !entries.isObject()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    uint32_t next = 0;
    se::Value value;
    auto walk = self->getAttachments();
    while (walk.hasNext()) {
        const spine::Skin::AttachmentMap::Entry& entry = walk.next();
        if (entry._slotIndex != slotIndex) continue;
        if (!entryToScript(entry, &value)) return false;
        entries.toObject()->setArrayElement(next++, value);
    }
    return true;
}

template <bool TO_LOCAL>
bool boneConvert(se::State& s, const char* name) {
    auto* self = kit::self<spine::Bone>(s);
    if (self == nullptr) return true;
    ks::Vec2 point;
    const se::Value& from = argumentAt(s, 0);
    if (!from.isObject() || !sevalue_to_native(from, &point, nullptr)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    }
    float x = 0;
    float y = 0;
    if constexpr (TO_LOCAL) {
        self->worldToLocal(point.x, point.y, x, y);
    } else {
        self->localToWorld(point.x, point.y, x, y);
    }
    return native_to_sevalue(ks::Vec2(x, y), &s.rval(), nullptr);
}

// script: spine.Bone.worldToLocal(world: jsb.Vec2) -> jsb.Vec2
bool js_Bone_worldToLocal(se::State& s) { return boneConvert<true>(s, "js_Bone_worldToLocal"); }

// script: spine.Bone.localToWorld(local: jsb.Vec2) -> jsb.Vec2
bool js_Bone_localToWorld(se::State& s) { return boneConvert<false>(s, "js_Bone_localToWorld"); }

// script: spine.PointAttachment.computeWorldPosition(bone: spine.Bone) -> jsb.Vec2
bool js_PointAttachment_computeWorldPosition(se::State& s) {
    constexpr const char* NAME = "js_PointAttachment_computeWorldPosition";
    auto* self = kit::self<spine::PointAttachment>(s);
    if (self == nullptr) return true;
    auto* bone = argumentNative<spine::Bone>(s, 0);
    if (bone == nullptr) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    float x = 0;
    float y = 0;
    self->computeWorldPosition(*bone, x, y);
    return native_to_sevalue(ks::Vec2(x, y), &s.rval(), nullptr);
}

// The point's own x and y go through the effect (the values written back in place).
bool effectTransform(se::State& s, const char* name) {
    auto* self = kit::self<spine::VertexEffect>(s);
    if (self == nullptr) return true;
    ks::Vec2 point;
    const se::Value& from = argumentAt(s, 0);
    if (!from.isObject() || !sevalue_to_native(from, &point, nullptr)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    }
    float x = point.x;
    float y = point.y;
    self->transform(x, y);
    from.toObject()->setProperty("x", se::Value(double(x)));
    from.toObject()->setProperty("y", se::Value(double(y)));
    return true;
}

// script: spine.VertexEffect.transform(point: object) -- x and y written back in place
bool js_VertexEffect_transform(se::State& s) {
    return effectTransform(s, "js_VertexEffect_transform");
}

// script: spine.SwirlEffect.transform(point: object) -- x and y written back in place
bool js_SwirlVertexEffect_transform(se::State& s) {
    return effectTransform(s, "js_SwirlVertexEffect_transform");
}

// script: spine.JitterEffect.transform(point: object) -- x and y written back in place
bool js_JitterVertexEffect_transform(se::State& s) {
    return effectTransform(s, "js_JitterVertexEffect_transform");
}

// script: spine.Skin.getAttachments() -> array of spine.Skin.AttachmentMap.Entry -- copies
bool js_spine_Skin_getAttachments(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<spine::Skin>(s);
    if (self == nullptr) return true;
    std::vector<se::Value> values;
    se::Value value;
    auto walk = self->getAttachments();
    while (walk.hasNext()) {
        if (!entryToScript(walk.next(), &value)) return false;
        values.push_back(value);
    }
    se::RootedObjectHandle array(se::Object::createArrayObject(values.size()));
    if (!array) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        array->setArrayElement(static_cast<uint32_t>(i), values[i]);
    }
    s.rval().setObject(array.get());
    return true;
}

// script: spine.Slot.setAttachment(attachment: spine.Attachment or null)
bool js_spine_Slot_setAttachment(se::State& s) {
    constexpr const char* NAME = "js_spine_Slot_setAttachment";
    auto* self = kit::self<spine::Slot>(s);
    if (self == nullptr) return true;
    const se::Value& from = argumentAt(s, 0);
    spine::Attachment* attachment = nullptr;
    if (!from.isNullOrUndefined()) {
        attachment = argumentNative<spine::Attachment>(s, 0);
        if (attachment == nullptr) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    // The script object of what the slot shows lives as long as the slot's.
    if (attachment != nullptr) s.thisObject()->attachHiddenReference(from.toObject());
    self->setAttachment(attachment);
    jsb_spine::linkSlotAttachment(self, attachment);
    return true;
}

// script: spine.Slot.getAttachment() -> spine.Attachment -- none fails the call
bool js_spine_Slot_getAttachment(se::State& s) {
    auto* self = kit::self<spine::Slot>(s);
    if (self == nullptr) return true;
    spine::Attachment* attachment = self->getAttachment();
    // No attachment: a failed call, which the adapter reports.
    if (attachment == nullptr) return false;
    return kit::pointerToScript(attachment, &s.rval());
}

} // namespace spine_manual

namespace jsb_spine {

using spine_manual::detachAt;
using spine_manual::ownership;
using spine_manual::SpineOwnership;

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

void holdRegistryData(void* block, spine::SkeletonData* data) {
    spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstanceIfExists();
    if (block == nullptr || registry == nullptr || !registry->retainEntryOf(data)) return;
    ownership().dataHolds.emplace(block, data);
}

void linkField(void* ownerBlock, const char* field, void* targetBlock,
               std::function<void()> clear) {
    SpineOwnership& state = ownership();
    auto [begin, end] = state.linksByOwner.equal_range(ownerBlock);
    for (auto it = begin; it != end; ++it) {
        if (it->second->field == field) {
            spine_manual::eraseLink(state.linksByTarget, it->second->target, it->second.get());
            state.linksByOwner.erase(it);
            break;
        }
    }
    if (ownerBlock == nullptr || targetBlock == nullptr) return;
    auto link = std::make_shared<spine_manual::FieldLink>(
        spine_manual::FieldLink{ownerBlock, field, targetBlock, std::move(clear)});
    state.linksByOwner.emplace(ownerBlock, link);
    state.linksByTarget.emplace(targetBlock, std::move(link));
}

void linkSlotAttachment(spine::Slot* slot, spine::Attachment* attachment) {
    if (slot == nullptr) return;
    linkField(dynamic_cast<void*>(slot), "attachment",
              attachment != nullptr ? dynamic_cast<void*>(attachment) : nullptr,
              [slot, attachment] {
                  if (slot->getAttachment() == attachment) slot->setAttachment(nullptr);
              });
}

void unmapSpineObject(void* block) {
    SpineOwnership& state = ownership();
    // The block's own fields name nothing any more; fields naming it read null.
    if (!state.linksByOwner.empty()) {
        auto [ownBegin, ownEnd] = state.linksByOwner.equal_range(block);
        for (auto it = ownBegin; it != ownEnd; ++it)
            spine_manual::eraseLink(state.linksByTarget, it->second->target, it->second.get());
        state.linksByOwner.erase(block);
        std::vector<std::shared_ptr<spine_manual::FieldLink>> naming;
        auto [nameBegin, nameEnd] = state.linksByTarget.equal_range(block);
        for (auto it = nameBegin; it != nameEnd; ++it) naming.push_back(it->second);
        state.linksByTarget.erase(block);
        for (const auto& link : naming) {
            spine_manual::eraseLink(state.linksByOwner, link->owner, link.get());
            link->clear();
        }
    }
    // Out of the list before the release: the last hold frees the data, which reports here.
    std::vector<spine::SkeletonData*> held;
    auto [holdBegin, holdEnd] = state.dataHolds.equal_range(block);
    for (auto it = holdBegin; it != holdEnd; ++it) held.push_back(it->second);
    state.dataHolds.erase(block);
    if (spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstanceIfExists()) {
        for (spine::SkeletonData* data : held) registry->releaseData(data);
    }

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

namespace spine_manual {

// Run first by register_all_spine_manual (generated from the table, which installs the members).
bool setUp(se::Object* /*global*/) {
    // Installed at each start, before scripts can make runtime objects; gone at clean-up, when
    // the native-object map goes too.
    spine::setFreeObserver(jsb_spine::unmapSpineObject);
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->addBeforeCleanupHook([] {
            // The animations the manager holds for their schedule are script-made and write
            // into script arrays: they go with the script engine, not after it.
            if (auto* manager = ks::middleware::MiddlewareManager::getInstanceIfExists()) {
                manager->releaseHeldObjects();
            }
            // States replaced by their own listeners (and the skeletons they read) still wait
            // when a script called the state itself: they go with the engine too.
            spine::SkeletonAnimation::releaseRetiredStates();
            // The cache registry's shared caches hold script arrays: they go while the script
            // engine still runs (with their last animation), never after it. A cache made this
            // tick still has its maker's reference pending. A restart tells no destroy callback,
            // not even for disposed data whose last holder goes now.
            if (spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstanceIfExists()) {
                registry->setDestroyCallback({});
            }
            ks::PendingReleaseList::releaseAll();
            if (spine::SkeletonCacheMgr* caches = spine::SkeletonCacheMgr::getInstanceIfExists()) {
                jsb_spine::unmapSpineObject(caches);
                spine::SkeletonCacheMgr::destroyInstance();
            }
        });
        engine->addAfterCleanupHook([] {
            // The script objects have let go by now, and their releases still pending run
            // before the data registry goes (a registry made during the clean-up has no callback
            // either).
            if (spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstanceIfExists()) {
                registry->setDestroyCallback({});
            }
            ks::PendingReleaseList::releaseAll();
            spine::SkeletonDataMgr::destroyInstance();
            spine::setFreeObserver({});
            ownership() = SpineOwnership{};
        });
    }
    return true;
}

} // namespace spine_manual
