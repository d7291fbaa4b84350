/*
 * Turns skeleton JSON text into a SkeletonData. The read entry points parse the text into a Json
 * tree and pass its root to readDocument, which builds bones, slots, constraints, skins, events
 * and animations in that order, because later sections look up records of earlier ones by name.
 * Lengths and positions are multiplied by _scale on the way in; angles and mix factors are not. A
 * failure stores a message through fail and gives null, except that a failing animation is just
 * left out. _boneCount and _linkedMeshes carry state between the steps of a read.
 */
#include "kestrel/editor-support/spine/SkeletonJson.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/AttachmentTimeline.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/ColorTimeline.h"
#include "kestrel/editor-support/spine/DeformTimeline.h"
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"
#include "kestrel/editor-support/spine/Json.h"
#include "kestrel/editor-support/spine/LinkedMesh.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraintMixTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintSpacingTimeline.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/ScaleTimeline.h"
#include "kestrel/editor-support/spine/ShearTimeline.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"

#include <cstring>
#include <memory>
#include <string>

namespace spine {

namespace {

// A colour component: the hex pair at 2 × index, divided by 255; -1 when the text is too short
// or the pair is not two hex digits.
float colorComponent(const char* value, int index) {
    // Two characters per component: index 1 of "ff8000" starts at character 2 and reads "80", so 8
    // * 16 + 0 = 128 and the result is 128 / 255, about 0.502.
    const size_t at = size_t(index) * 2;
    // Testing the length first keeps the loop inside the text. Six digits are enough for indexes 0
    // to 2 but give -1 for index 3; characters after the wanted pair are not looked at.
    if (std::strlen(value) < at + 2) return -1;
    int result = 0;
    for (size_t i = at; i < at + 2; ++i) {
        const char c = value[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        result = result * 16 + digit;
    }
    return float(result) / 255;
}

// Each component is parsed on its own, so a bad pair puts -1 in that component and leaves the
// others correct; no error is reported to the caller. Without alpha the fourth pair is not read
// and a becomes 1.
void toColor(const char* text, Color& color, bool withAlpha) {
    // Stored unclamped.
    color.r = colorComponent(text, 0);
    color.g = colorComponent(text, 1);
    color.b = colorComponent(text, 2);
    color.a = withAlpha ? colorComponent(text, 3) : 1;
}

// Accepts null, so an absent member and one of the wrong type are caught by the same test.
bool isKind(Json* node, int type) { return node != nullptr && node->_type == type; }

// The member's text: absent gives the default, a JSON null gives null; anything else than a
// text fails.
bool textMember(Json* map, const char* key, const char* defaultValue, const char*& out) {
    // The return value says whether the type was acceptable and out carries the text. On false,
    // out keeps its earlier value, so a caller has to leave before using it. The pointer comes
    // from the Json node and is to be used while the tree exists.
    Json* child = Json::findChild(map, key);
    if (child == nullptr) {
        out = defaultValue;
        return true;
    }
    if (child->_type == Json::JSON_NULL) {
        out = nullptr;
        return true;
    }
    if (child->_type != Json::JSON_STRING) return false;
    out = child->_valueString;
    return true;
}

template <typename T>
void deleteList(Vector<T*>& list) {
    deleteOwned(list);
}

} // namespace

// The loader made here belongs to the reader, and _ownsLoader tells the destructor to delete it.
SkeletonJson::SkeletonJson(Atlas* atlas)
    : _attachmentLoader(new (__FILE__, __LINE__) AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

// The caller keeps ownership of this loader and has to keep it alive for as long as the reader is
// used to read.
SkeletonJson::SkeletonJson(AttachmentLoader* attachmentLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(false) {}

SkeletonJson::~SkeletonJson() {
    // Frees the LinkedMesh records, not the meshes they point to: those were handed to their skins
    // when the records were made.
    deleteOwned(_linkedMeshes);
    if (_ownsLoader) delete _attachmentLoader;
}

// Returns false so that bool methods can write "return fail(...)"; methods returning a pointer add
// ", nullptr" after the call. A new message replaces the one before it, so the last failure is the
// one kept. The detail may be null: a slot without a bone gives just "Slot bone not found: ".
bool SkeletonJson::fail(const char* message, const char* detail) {
    std::string text = message;
    if (detail != nullptr) text += detail;
    _error = text.c_str();
    return false;
}

SkeletonData* SkeletonJson::readSkeletonDataFile(const String& path) {
    int length = 0;
    char* json = SpineExtension::readFile(path, &length);
    // An empty file can come back as a buffer of length 0, which still has to be freed before
    // failing.
    if (json == nullptr || length == 0) {
        if (json != nullptr) SpineExtension::free(json, __FILE__, __LINE__);
        fail("Unable to read skeleton file: ", path.buffer());
        return nullptr;
    }
    // The buffer has no terminator: the parser keeps to its length.
    SkeletonData* skeletonData = readSkeletonData(json, size_t(length));
    // Freed whether or not the read succeeded, since the result pointer is all that is needed from
    // here on.
    SpineExtension::free(json, __FILE__, __LINE__);
    return skeletonData;
}

SkeletonData* SkeletonJson::readSkeletonData(const char* json) {
    // Keeps a null text away from strlen, for which null is undefined; it is passed on with length
    // 0.
    return readSkeletonData(json, json != nullptr ? std::strlen(json) : 0);
}

SkeletonData* SkeletonJson::readSkeletonData(const char* json, size_t length) {
    // Starts each document without the message or the linked mesh records of an earlier read, so
    // an error found afterwards belongs to this text.
    _error = "";
    deleteOwned(_linkedMeshes);
    // The tree is freed on every return below. Names and texts taken from it are plain pointers
    // into its nodes, so it has to stay alive until readDocument is done.
    std::unique_ptr<Json> root(new Json(json, length));
    if (!root->isComplete()) {
        fail("Invalid skeleton data: ", "the JSON text is cut or malformed");
        return nullptr;
    }
    if (root->_type != Json::JSON_OBJECT) {
        fail("Invalid skeleton data: ", "the root is not an object");
        return nullptr;
    }
    SkeletonData* data = readDocument(root.get());
    // An early return from readDocument leaves records behind whose meshes were deleted together
    // with the half-built data. Clearing the list here means that no later read meets those
    // pointers.
    deleteOwned(_linkedMeshes);
    return data;
}

// Reads one of two layouts into the attachment. Plain vertices are x, y pairs and leave the bones
// list empty. Weighted ones are groups of a bone count followed by bone index, x, y and weight for
// each bone; counts and indices go to the bones list, the three floats to the vertices.
// verticesLength is twice the vertex count in both cases. Returns false after storing an error.
bool SkeletonJson::readVertices(Json* attachmentMap, VertexAttachment* attachment,
                                size_t verticesLength) {
    attachment->setWorldVerticesLength(verticesLength);
    Json* entry = Json::findChild(attachmentMap, "vertices");
    if (!isKind(entry, Json::JSON_ARRAY)) return fail("Missing or invalid member: ", "vertices");
    const size_t count = size_t(entry->_size);
    Vector<float>& vertices = attachment->getVertices();
    // The number of entries decides the layout. Four vertices make verticesLength 8, so eight
    // numbers are read as pairs. A weighted vertex with one bone already takes five numbers (1,
    // bone, x, y, weight) where a plain one takes two.
    if (count == verticesLength) {
        vertices.ensureCapacity(count);
        for (Json* value = entry->_child; value != nullptr; value = value->_next) {
            vertices.add(value->_valueFloat * _scale);
        }
        return true;
    }
    Vector<size_t>& bones = attachment->getBones();
    bones.ensureCapacity(verticesLength * 3);
    // A reservation, not a limit. For 4 vertices it is 8 * 9 = 72 floats, which is 24 triples or
    // six bones per vertex.
    vertices.ensureCapacity(verticesLength * 9);
    size_t groups = 0;
    // The loop header has no step, because groups differ in length; the body moves value past the
    // count and then past each bone's four numbers.
    for (Json* value = entry->_child; value != nullptr;) {
        const int k = value->_valueInt;
        value = value->_next;
        // A negative count would turn into a huge size_t in the bones list.
        if (k < 0) return fail("Invalid member: ", "vertices");
        bones.add(size_t(k));
        for (int i = 0; i < k; ++i) {
            Json* bone = value;
            // Each step tolerates a null before it, so a list that ends in the middle of a group
            // shows up as a null weight and a single test covers all four numbers.
            Json* x = bone != nullptr ? bone->_next : nullptr;
            Json* y = x != nullptr ? x->_next : nullptr;
            Json* weight = y != nullptr ? y->_next : nullptr;
            // The index has to name a bone of this document. _boneCount is set by readDocument
            // after the bones are read, so this method depends on that order.
            if (weight == nullptr || bone->_valueInt < 0 || size_t(bone->_valueInt) >= _boneCount) {
                return fail("Invalid member: ", "vertices");
            }
            bones.add(size_t(bone->_valueInt));
            vertices.add(x->_valueFloat * _scale);
            vertices.add(y->_valueFloat * _scale);
            // Positions are lengths and take _scale; the weight is a factor and is stored as
            // written.
            vertices.add(weight->_valueFloat);
            value = weight->_next;
        }
        ++groups;
    }
    // One group per vertex: a renderer walks exactly that many.
    if (groups * 2 != verticesLength) return fail("Invalid member: ", "vertices");
    return true;
}

// Gives a frame its easing towards the next one. A frame without "curve" returns at once and keeps
// what the timeline already holds for it; the text "stepped" is handled apart from the numeric
// form.
void SkeletonJson::readCurve(Json* frame, CurveTimeline* timeline, size_t frameIndex) {
    Json* curve = Json::findChild(frame, "curve");
    if (curve == nullptr) return;
    if (curve->_type == Json::JSON_STRING && std::strcmp(curve->_valueString, "stepped") == 0) {
        timeline->setStepped(frameIndex);
        return;
    }
    // The first number sits in "curve" itself and the other three in c2 to c4. A key with curve
    // 0.25 and c3 0.75 alone gives setCurve(0.25, 0, 0.75, 1).
    timeline->setCurve(frameIndex, Json::childFloat(frame, "curve", 0),
                       Json::childFloat(frame, "c2", 0), Json::childFloat(frame, "c3", 1),
                       Json::childFloat(frame, "c4", 1));
}

// Builds the whole skeleton or returns null. The new data sits in a smart pointer until the last
// line, so each early return destroys it along with the records already listed. That is why a new
// record is added to its list right after it is created and filled in afterwards.
SkeletonData* SkeletonJson::readDocument(Json* root) {
    std::unique_ptr<SkeletonData, void (*)(SkeletonData*)> owned(
        new (__FILE__, __LINE__) SkeletonData(), [](SkeletonData* d) { delete d; });
    SkeletonData* skeletonData = owned.get();
    // Scratch pointer shared by all sections below, and written by the constraintName lambda too.
    // Its value has to be used before the next textMember call replaces it.
    const char* text = nullptr;

    Json* skeleton = Json::findChild(root, "skeleton");
    // The section is optional. Without it fps stays at the 0 that SkeletonData starts with, while
    // a section that lacks "fps" gives 30.
    if (skeleton != nullptr) {
        if (!textMember(skeleton, "hash", nullptr, text))
            return fail("Invalid member: ", "hash"), nullptr;
        // An absent member and a JSON null both end up as the empty string here, as for the other
        // texts of this section.
        skeletonData->setHash(text != nullptr ? text : "");
        if (!textMember(skeleton, "spine", nullptr, text))
            return fail("Invalid member: ", "spine"), nullptr;
        skeletonData->setVersion(text != nullptr ? text : "");
        skeletonData->setX(Json::childFloat(skeleton, "x", 0));
        skeletonData->setY(Json::childFloat(skeleton, "y", 0));
        skeletonData->setWidth(Json::childFloat(skeleton, "width", 0));
        skeletonData->setHeight(Json::childFloat(skeleton, "height", 0));
        skeletonData->setFps(Json::childFloat(skeleton, "fps", 30));
        if (!textMember(skeleton, "audio", nullptr, text))
            return fail("Invalid member: ", "audio"), nullptr;
        skeletonData->setAudioPath(text != nullptr ? text : "");
        if (!textMember(skeleton, "images", nullptr, text))
            return fail("Invalid member: ", "images"), nullptr;
        skeletonData->setImagesPath(text != nullptr ? text : "");
    }

    // Bones.
    Json* bones = Json::findChild(root, "bones");
    // The one section that must be present; the others may be missing. An empty array is accepted.
    if (!isKind(bones, Json::JSON_ARRAY))
        return fail("Missing or invalid member: ", "bones"), nullptr;
    skeletonData->getBones().ensureCapacity(size_t(bones->_size));
    int boneIndex = 0;
    // boneIndex advances together with the list, so the index stored in a bone is its position in
    // getBones().
    for (Json* boneMap = bones->_child; boneMap != nullptr; boneMap = boneMap->_next, ++boneIndex) {
        BoneData* parent = nullptr;
        const char* parentName = nullptr;
        if (!textMember(boneMap, "parent", nullptr, parentName))
            return fail("Invalid member: ", "parent"), nullptr;
        if (parentName != nullptr) {
            // Searches the bones added so far. A parent therefore has to come before its children
            // in the file, and a bone naming itself or a later bone fails. The same rule makes a
            // cycle of parents impossible.
            parent = skeletonData->findBone(parentName);
            if (parent == nullptr) return fail("Parent bone not found: ", parentName), nullptr;
        }
        if (!textMember(boneMap, "name", nullptr, text))
            return fail("Invalid member: ", "name"), nullptr;
        auto* data =
            new (__FILE__, __LINE__) BoneData(boneIndex, text != nullptr ? text : "", parent);
        skeletonData->getBones().add(data);
        // Length, x and y are distances: with _scale 0.5 a length of 100 is stored as 50.
        // Rotation, scale and shear below do not depend on the unit and are stored as read.
        data->setLength(Json::childFloat(boneMap, "length", 0) * _scale);
        data->setX(Json::childFloat(boneMap, "x", 0) * _scale);
        data->setY(Json::childFloat(boneMap, "y", 0) * _scale);
        data->setRotation(Json::childFloat(boneMap, "rotation", 0));
        data->setScaleX(Json::childFloat(boneMap, "scaleX", 1));
        data->setScaleY(Json::childFloat(boneMap, "scaleY", 1));
        data->setShearX(Json::childFloat(boneMap, "shearX", 0));
        data->setShearY(Json::childFloat(boneMap, "shearY", 0));
        if (!textMember(boneMap, "transform", "normal", text))
            return fail("Invalid member: ", "transform"), nullptr;
        // A JSON null becomes an empty text so that strcmp can be used. Neither that nor an
        // unknown mode is an error; both leave TransformMode_Normal.
        const char* mode = text != nullptr ? text : "";
        TransformMode transformMode = TransformMode_Normal;
        if (std::strcmp(mode, "onlyTranslation") == 0)
            transformMode = TransformMode_OnlyTranslation;
        else if (std::strcmp(mode, "noRotationOrReflection") == 0)
            transformMode = TransformMode_NoRotationOrReflection;
        else if (std::strcmp(mode, "noScale") == 0)
            transformMode = TransformMode_NoScale;
        else if (std::strcmp(mode, "noScaleOrReflection") == 0)
            transformMode = TransformMode_NoScaleOrReflection;
        data->setTransformMode(transformMode);
        data->setSkinRequired(Json::childBool(boneMap, "skin", false) != 0);
    }

    // readVertices checks bone indices against this count, so it has to be set after the last bone
    // and before the skins.
    _boneCount = skeletonData->getBones().size();

    // Slots.
    Json* slots = Json::findChild(root, "slots");
    if (slots != nullptr) {
        if (!isKind(slots, Json::JSON_ARRAY)) return fail("Invalid member: ", "slots"), nullptr;
        skeletonData->getSlots().ensureCapacity(size_t(slots->_size));
        int slotIndex = 0;
        // As with bones, the index given to a slot is its position in the list; attachments and
        // timelines refer to slots by it.
        for (Json* slotMap = slots->_child; slotMap != nullptr;
             slotMap = slotMap->_next, ++slotIndex) {
            if (!textMember(slotMap, "name", nullptr, text))
                return fail("Invalid member: ", "name"), nullptr;
            const String slotName(text != nullptr ? text : "");
            const char* boneName = nullptr;
            if (!textMember(slotMap, "bone", nullptr, boneName))
                return fail("Invalid member: ", "bone"), nullptr;
            // A missing "bone", a null and an unknown name all lead to the same failure, since
            // SlotData takes a reference and cannot be built without a bone.
            BoneData* boneData = boneName != nullptr ? skeletonData->findBone(boneName) : nullptr;
            if (boneData == nullptr) return fail("Slot bone not found: ", boneName), nullptr;
            auto* data = new (__FILE__, __LINE__) SlotData(slotIndex, slotName, *boneData);
            skeletonData->getSlots().add(data);
            if (!textMember(slotMap, "color", nullptr, text))
                return fail("Invalid member: ", "color"), nullptr;
            // Without a "color" the slot keeps the colour it was constructed with.
            if (text != nullptr) toColor(text, data->getColor(), true);
            if (!textMember(slotMap, "dark", nullptr, text))
                return fail("Invalid member: ", "dark"), nullptr;
            // The presence of "dark" is what turns on the second colour, so the flag is set only
            // here. Its alpha digits are not read.
            if (text != nullptr) {
                toColor(text, data->getDarkColor(), false);
                data->setHasDarkColor(true);
            }
            if (!textMember(slotMap, "attachment", nullptr, text))
                return fail("Invalid member: ", "attachment"), nullptr;
            data->setAttachmentName(text != nullptr ? text : "");
            if (!textMember(slotMap, "blend", nullptr, text))
                return fail("Invalid member: ", "blend"), nullptr;
            // An absent, null or unknown blend name sets nothing, so the slot keeps its initial
            // blend mode.
            if (text != nullptr) {
                if (std::strcmp(text, "additive") == 0)
                    data->setBlendMode(BlendMode_Additive);
                else if (std::strcmp(text, "multiply") == 0)
                    data->setBlendMode(BlendMode_Multiply);
                else if (std::strcmp(text, "screen") == 0)
                    data->setBlendMode(BlendMode_Screen);
            }
        }
    }

    // The parts shared by the three constraint kinds.
    auto readConstraintBones = [&](Json* map, Vector<BoneData*>& into, const char* notFound) {
        // Resolves the "bones" names in file order and stops at the first unknown one. An entry
        // that is not a text has no string value and fails the same way. The caller passes the
        // start of the message, so each constraint kind reports under its own name.
        Json* boneList = Json::findChild(map, "bones");
        if (!isKind(boneList, Json::JSON_ARRAY))
            return fail("Missing or invalid member: ", "bones");
        into.ensureCapacity(size_t(boneList->_size));
        for (Json* entry = boneList->_child; entry != nullptr; entry = entry->_next) {
            BoneData* bone = entry->_valueString != nullptr
                                 ? skeletonData->findBone(entry->_valueString)
                                 : nullptr;
            if (bone == nullptr) return fail(notFound, entry->_valueString);
            into.add(bone);
        }
        return true;
    };
    auto readTargetBone = [&](Json* map, BoneData*& out) {
        const char* target = nullptr;
        if (!textMember(map, "target", nullptr, target)) return fail("Invalid member: ", "target");
        // out is overwritten even on failure, then with null, so callers test the result before
        // they store the target.
        out = target != nullptr ? skeletonData->findBone(target) : nullptr;
        if (out == nullptr) return fail("Target bone not found: ", target);
        return true;
    };
    auto constraintName = [&](Json* map, String& out) {
        if (!textMember(map, "name", nullptr, text)) return fail("Invalid member: ", "name");
        // A constraint without a name is accepted and gets the empty name.
        out = text != nullptr ? text : "";
        return true;
    };

    // IK constraints.
    Json* ik = Json::findChild(root, "ik");
    if (ik != nullptr) {
        if (!isKind(ik, Json::JSON_ARRAY)) return fail("Invalid member: ", "ik"), nullptr;
        skeletonData->getIkConstraints().ensureCapacity(size_t(ik->_size));
        for (Json* map = ik->_child; map != nullptr; map = map->_next) {
            String name;
            if (!constraintName(map, name)) return nullptr;
            auto* data = new (__FILE__, __LINE__) IkConstraintData(name);
            skeletonData->getIkConstraints().add(data);
            // The cast through unsigned fixes what a negative order becomes: with 32-bit int, -1
            // is stored as 4294967295 and is not sign-extended to a 64-bit size_t.
            data->setOrder(size_t(unsigned(Json::childInt(map, "order", 0))));
            data->setSkinRequired(Json::childBool(map, "skin", false) != 0);
            BoneData* target = nullptr;
            // The target is looked up only after all bones were found, so an unknown bone is the
            // one reported when both are wrong. The constraint is already in its list and is freed
            // with the skeleton data.
            if (!readConstraintBones(map, data->getBones(), "IK bone not found: ") ||
                !readTargetBone(map, target)) {
                return nullptr;
            }
            data->setTarget(target);
            data->setMix(Json::childFloat(map, "mix", 1));
            // Softness is a distance and takes _scale, unlike the mix factor above it.
            data->setSoftness(Json::childFloat(map, "softness", 0) * _scale);
            // Any value but 0 means direction 1, and 0 means -1; an absent member counts as 1.
            data->setBendDirection(Json::childInt(map, "bendPositive", 1) != 0 ? 1 : -1);
            data->setCompress(Json::childInt(map, "compress", 0) != 0);
            data->setStretch(Json::childInt(map, "stretch", 0) != 0);
            data->setUniform(Json::childInt(map, "uniform", 0) != 0);
        }
    }

    // Transform constraints.
    Json* transform = Json::findChild(root, "transform");
    if (transform != nullptr) {
        if (!isKind(transform, Json::JSON_ARRAY))
            return fail("Invalid member: ", "transform"), nullptr;
        skeletonData->getTransformConstraints().ensureCapacity(size_t(transform->_size));
        for (Json* map = transform->_child; map != nullptr; map = map->_next) {
            String name;
            if (!constraintName(map, name)) return nullptr;
            auto* data = new (__FILE__, __LINE__) TransformConstraintData(name);
            skeletonData->getTransformConstraints().add(data);
            data->setOrder(size_t(unsigned(Json::childInt(map, "order", 0))));
            data->setSkinRequired(Json::childBool(map, "skin", false) != 0);
            BoneData* target = nullptr;
            if (!readConstraintBones(map, data->getBones(), "Transform bone not found: ") ||
                !readTargetBone(map, target)) {
                return nullptr;
            }
            data->setTarget(target);
            data->setLocal(Json::childInt(map, "local", 0) != 0);
            data->setRelative(Json::childInt(map, "relative", 0) != 0);
            data->setOffsetRotation(Json::childFloat(map, "rotation", 0));
            // Of the offsets, only x and y are lengths and follow _scale.
            data->setOffsetX(Json::childFloat(map, "x", 0) * _scale);
            data->setOffsetY(Json::childFloat(map, "y", 0) * _scale);
            // Scale offsets default to 0, not to 1 like the scale of a bone, so a constraint that
            // leaves them out has no scale offset. The four mixes below default to 1.
            data->setOffsetScaleX(Json::childFloat(map, "scaleX", 0));
            data->setOffsetScaleY(Json::childFloat(map, "scaleY", 0));
            data->setOffsetShearY(Json::childFloat(map, "shearY", 0));
            data->setRotateMix(Json::childFloat(map, "rotateMix", 1));
            data->setTranslateMix(Json::childFloat(map, "translateMix", 1));
            data->setScaleMix(Json::childFloat(map, "scaleMix", 1));
            data->setShearMix(Json::childFloat(map, "shearMix", 1));
        }
    }

    // Path constraints.
    Json* path = Json::findChild(root, "path");
    if (path != nullptr) {
        if (!isKind(path, Json::JSON_ARRAY)) return fail("Invalid member: ", "path"), nullptr;
        skeletonData->getPathConstraints().ensureCapacity(size_t(path->_size));
        for (Json* map = path->_child; map != nullptr; map = map->_next) {
            String name;
            if (!constraintName(map, name)) return nullptr;
            auto* data = new (__FILE__, __LINE__) PathConstraintData(name);
            skeletonData->getPathConstraints().add(data);
            data->setOrder(size_t(unsigned(Json::childInt(map, "order", 0))));
            data->setSkinRequired(Json::childBool(map, "skin", false) != 0);
            // Same helper as the other two kinds, but the target is read separately below, because
            // here it names a slot.
            if (!readConstraintBones(map, data->getBones(), "Path bone not found: "))
                return nullptr;
            const char* target = nullptr;
            if (!textMember(map, "target", nullptr, target))
                return fail("Invalid member: ", "target"), nullptr;
            // The slots have to be loaded by now; this is one reason why constraints are read
            // after them.
            SlotData* slot = target != nullptr ? skeletonData->findSlot(target) : nullptr;
            if (slot == nullptr) return fail("Target slot not found: ", target), nullptr;
            data->setTarget(slot);
            // The default text selects the mode when the member is absent. A JSON null or an
            // unknown text matches no branch and leaves the mode the constraint was constructed
            // with. Spacing and rotate mode below work the same way.
            if (!textMember(map, "positionMode", "percent", text))
                return fail("Invalid member: ", "positionMode"), nullptr;
            if (text != nullptr && std::strcmp(text, "fixed") == 0)
                data->setPositionMode(PositionMode_Fixed);
            else if (text != nullptr && std::strcmp(text, "percent") == 0)
                data->setPositionMode(PositionMode_Percent);
            if (!textMember(map, "spacingMode", "length", text))
                return fail("Invalid member: ", "spacingMode"), nullptr;
            if (text != nullptr && std::strcmp(text, "length") == 0)
                data->setSpacingMode(SpacingMode_Length);
            else if (text != nullptr && std::strcmp(text, "fixed") == 0)
                data->setSpacingMode(SpacingMode_Fixed);
            else if (text != nullptr && std::strcmp(text, "percent") == 0)
                data->setSpacingMode(SpacingMode_Percent);
            if (!textMember(map, "rotateMode", "tangent", text))
                return fail("Invalid member: ", "rotateMode"), nullptr;
            if (text != nullptr && std::strcmp(text, "tangent") == 0)
                data->setRotateMode(RotateMode_Tangent);
            else if (text != nullptr && std::strcmp(text, "chain") == 0)
                data->setRotateMode(RotateMode_Chain);
            else if (text != nullptr && std::strcmp(text, "chainScale") == 0)
                data->setRotateMode(RotateMode_ChainScale);
            data->setOffsetRotation(Json::childFloat(map, "rotation", 0));
            float position = Json::childFloat(map, "position", 0);
            // Depends on the mode set above. A fixed position is a distance, so 200 becomes 100 at
            // _scale 0.5; a percent position such as 0.25 is a fraction and stays as it is.
            if (data->getPositionMode() == PositionMode_Fixed) position *= _scale;
            data->setPosition(position);
            float spacing = Json::childFloat(map, "spacing", 0);
            // Two of the spacing modes measure in lengths and need _scale; percent spacing does
            // not. The timelines in readAnimation repeat this choice, and the two have to agree.
            if (data->getSpacingMode() == SpacingMode_Length ||
                data->getSpacingMode() == SpacingMode_Fixed) {
                spacing *= _scale;
            }
            data->setSpacing(spacing);
            data->setRotateMix(Json::childFloat(map, "rotateMix", 1));
            data->setTranslateMix(Json::childFloat(map, "translateMix", 1));
        }
    }

    // Skins: an array of skins or an object of them keyed by name.
    Json* skins = Json::findChild(root, "skins");
    if (skins != nullptr) {
        // Arrays and objects are walked alike through _child and _next; the difference is that
        // members of an object bring a name of their own.
        if (!isKind(skins, Json::JSON_ARRAY) && !isKind(skins, Json::JSON_OBJECT)) {
            return fail("Invalid member: ", "skins"), nullptr;
        }
        skeletonData->getSkins().ensureCapacity(size_t(skins->_size));
        for (Json* skinMap = skins->_child; skinMap != nullptr; skinMap = skinMap->_next) {
            if (!textMember(skinMap, "name", nullptr, text))
                return fail("Invalid member: ", "name"), nullptr;
            // A non-empty "name" wins, then the key the skin is stored under. An array element
            // without a name has neither and fails, since skins are found by name later.
            const char* skinName = text != nullptr && text[0] != 0 ? text : skinMap->_name;
            if (skinName == nullptr)
                return fail("Invalid skeleton data: ", "a skin has no name"), nullptr;
            auto* skin = new (__FILE__, __LINE__) Skin(skinName);
            skeletonData->getSkins().add(skin);
            // The skin is also in the list above, which owns it; the default skin is a second
            // pointer to it. Linked meshes that name no skin are resolved through it.
            if (std::strcmp(skinName, "default") == 0) skeletonData->setDefaultSkin(skin);

            Json* skinBones = Json::findChild(skinMap, "bones");
            // Optional here, unlike in constraints: a missing list or one that is not an array
            // starts the loop at null and adds nothing. An unknown bone name is still an error.
            for (Json* entry = isKind(skinBones, Json::JSON_ARRAY) ? skinBones->_child : nullptr;
                 entry != nullptr; entry = entry->_next) {
                BoneData* bone = entry->_valueString != nullptr
                                     ? skeletonData->findBone(entry->_valueString)
                                     : nullptr;
                if (bone == nullptr)
                    return fail("Skin bone not found: ", entry->_valueString), nullptr;
                skin->getBones().add(bone);
            }
            struct ConstraintList {
                const char* key;
                const char* notFound;
            };
            // The position in this table has to match the kind tested in the loop below: 0 for ik,
            // 1 for transform, 2 for path.
            const ConstraintList lists[] = {{"ik", "Skin IK constraint not found: "},
                                            {"transform", "Skin transform constraint not found: "},
                                            {"path", "Skin path constraint not found: "}};
            for (int kind = 0; kind < 3; ++kind) {
                Json* names = Json::findChild(skinMap, lists[kind].key);
                for (Json* entry = isKind(names, Json::JSON_ARRAY) ? names->_child : nullptr;
                     entry != nullptr; entry = entry->_next) {
                    const char* constraint =
                        entry->_valueString != nullptr ? entry->_valueString : "";
                    // The three lookups return different types; they meet in the common base
                    // because a skin keeps its constraints in one list.
                    ConstraintData* found = nullptr;
                    if (kind == 0)
                        found = skeletonData->findIkConstraint(constraint);
                    else if (kind == 1)
                        found = skeletonData->findTransformConstraint(constraint);
                    else
                        found = skeletonData->findPathConstraint(constraint);
                    if (found == nullptr) return fail(lists[kind].notFound, constraint), nullptr;
                    skin->getConstraints().add(found);
                }
            }

            // The slot maps: "attachments", or the skin's own members besides its fields.
            Json* attachments = Json::findChild(skinMap, "attachments");
            // Remembers which of the two layouts is used, because the skin's own fields have to be
            // passed over only when slots and fields share one object.
            const bool ownMembers = attachments == nullptr;
            Json* slotMaps = ownMembers ? skinMap : attachments;
            for (Json* slotEntry = slotMaps->_child; slotEntry != nullptr;
                 slotEntry = slotEntry->_next) {
                if (slotEntry->_name == nullptr)
                    return fail("Invalid member: ", "attachments"), nullptr;
                if (ownMembers) {
                    bool field = false;
                    // Has to list each field read from skinMap above. Were "bones" left out, it
                    // would be looked up as a slot and fail the document. A slot with one of these
                    // names can be given only inside "attachments".
                    for (const char* key : {"name", "bones", "ik", "transform", "path"}) {
                        field = field || std::strcmp(slotEntry->_name, key) == 0;
                    }
                    if (field) continue;
                }
                // The index is stored with the attachment, so a slot that is not in the slot list
                // cannot hold one and ends the read.
                const int slotIndex = skeletonData->findSlotIndex(slotEntry->_name);
                if (slotIndex < 0) return fail("Slot not found: ", slotEntry->_name), nullptr;
                for (Json* entry = slotEntry->_child; entry != nullptr; entry = entry->_next) {
                    if (entry->_name == nullptr || !isKind(entry, Json::JSON_OBJECT)) {
                        return fail("Invalid member: ", slotEntry->_name), nullptr;
                    }
                    // Three names are in play, each falling back on the one before. The key is
                    // what the skin files the attachment under, "name" goes to the loader, and
                    // "path" tells it what to load. With key "head", name "head-b" and no path,
                    // the skin stores "head" while name and path are both "head-b".
                    const String skinAttachmentName(entry->_name);
                    if (!textMember(entry, "name", entry->_name, text))
                        return fail("Invalid member: ", "name"), nullptr;
                    const String attachmentName(text != nullptr ? text : entry->_name);
                    if (!textMember(entry, "path", attachmentName.buffer(), text)) {
                        return fail("Invalid member: ", "path"), nullptr;
                    }
                    const String attachmentPath(text != nullptr ? text : attachmentName.buffer());
                    if (!textMember(entry, "type", "region", text))
                        return fail("Invalid member: ", "type"), nullptr;
                    // An absent type and a JSON null both mean a region.
                    const char* typeString = text != nullptr ? text : "region";

                    Attachment* attachment = nullptr;
                    if (std::strcmp(typeString, "region") == 0) {
                        RegionAttachment* region = _attachmentLoader->newRegionAttachment(
                            *skin, attachmentName, attachmentPath);
                        // A loader may decline by returning null. The attachment is then left out
                        // of the skin without an error and the read goes on.
                        if (region == nullptr) continue;
                        // Owns the region while members are read, so the failing return below
                        // deletes it. release() gives it up just before the skin receives it.
                        std::unique_ptr<RegionAttachment, void (*)(RegionAttachment*)> guard(
                            region, [](RegionAttachment* r) { delete r; });
                        region->setPath(attachmentPath);
                        region->setX(Json::childFloat(entry, "x", 0) * _scale);
                        region->setY(Json::childFloat(entry, "y", 0) * _scale);
                        region->setScaleX(Json::childFloat(entry, "scaleX", 1));
                        region->setScaleY(Json::childFloat(entry, "scaleY", 1));
                        region->setRotation(Json::childFloat(entry, "rotation", 0));
                        // The default of 32 is scaled like a written value: at _scale 0.5 a region
                        // without a width is 16 wide.
                        region->setWidth(Json::childFloat(entry, "width", 32) * _scale);
                        region->setHeight(Json::childFloat(entry, "height", 32) * _scale);
                        if (!textMember(entry, "color", nullptr, text))
                            return fail("Invalid member: ", "color"), nullptr;
                        if (text != nullptr) toColor(text, region->getColor(), true);
                        // Works out the corner offsets from position, scale, rotation and size, so
                        // it has to follow all the setters above.
                        region->updateOffset();
                        _attachmentLoader->configureAttachment(region);
                        attachment = guard.release();
                    } else if (std::strcmp(typeString, "mesh") == 0 ||
                               std::strcmp(typeString, "linkedmesh") == 0) {
                        // Both type names share this branch. What decides between a full mesh and
                        // a linked one is the "parent" member further down, not the type text.
                        MeshAttachment* mesh = _attachmentLoader->newMeshAttachment(
                            *skin, attachmentName, attachmentPath);
                        if (mesh == nullptr) continue;
                        std::unique_ptr<MeshAttachment, void (*)(MeshAttachment*)> guard(
                            mesh, [](MeshAttachment* m) { delete m; });
                        mesh->setPath(attachmentPath);
                        if (!textMember(entry, "color", nullptr, text))
                            return fail("Invalid member: ", "color"), nullptr;
                        if (text != nullptr) toColor(text, mesh->getColor(), true);
                        mesh->setWidth(Json::childFloat(entry, "width", 32) * _scale);
                        mesh->setHeight(Json::childFloat(entry, "height", 32) * _scale);
                        const char* parent = nullptr;
                        if (!textMember(entry, "parent", nullptr, parent))
                            return fail("Invalid member: ", "parent"), nullptr;
                        // Tests for presence, not for a text: a "parent" that is a JSON null still
                        // makes a linked mesh, with an empty parent name.
                        if (Json::findChild(entry, "parent") != nullptr) {
                            const char* linkedSkin = nullptr;
                            if (!textMember(entry, "skin", nullptr, linkedSkin))
                                return fail("Invalid member: ", "skin"), nullptr;
                            // Absent means 1, so a linked mesh follows its parent's deform keys
                            // unless the file turns that off.
                            const bool inheritDeform = Json::childInt(entry, "deform", 1) != 0;
                            // The skin takes the mesh over here, still without geometry, and mesh
                            // stays usable as a plain pointer. Linking waits until all skins are
                            // read, because the parent may be in a later skin or a later slot. The
                            // continue skips the common setAttachment at the end.
                            skin->setAttachment(size_t(slotIndex), skinAttachmentName,
                                                guard.release());
                            _linkedMeshes.add(new (__FILE__, __LINE__) LinkedMesh(
                                mesh, linkedSkin != nullptr ? linkedSkin : "", size_t(slotIndex),
                                parent != nullptr ? parent : "", inheritDeform));
                            continue;
                        }
                        Json* uvs = Json::findChild(entry, "uvs");
                        Json* triangles = Json::findChild(entry, "triangles");
                        if (!isKind(uvs, Json::JSON_ARRAY))
                            return fail("Missing or invalid member: ", "uvs"), nullptr;
                        // Indices come in threes, so a count that does not divide by 3 would leave
                        // an unfinished triangle.
                        if (!isKind(triangles, Json::JSON_ARRAY) || triangles->_size % 3 != 0) {
                            return fail("Missing or invalid member: ", "triangles"), nullptr;
                        }
                        const size_t uvCount = size_t(uvs->_size);
                        // Coordinates come in u, v pairs; half of this count is the number of
                        // vertices used in the next check.
                        if (uvCount % 2 != 0) return fail("Invalid member: ", "uvs"), nullptr;
                        mesh->getTriangles().ensureCapacity(size_t(triangles->_size));
                        for (Json* value = triangles->_child; value != nullptr;
                             value = value->_next) {
                            // Each corner has to name an existing vertex: 8 uv numbers make 4
                            // vertices, so 0 to 3 pass and 4 fails.
                            if (value->_valueInt < 0 || size_t(value->_valueInt) >= uvCount / 2) {
                                return fail("Invalid member: ", "triangles"), nullptr;
                            }
                            mesh->getTriangles().add((unsigned short)value->_valueInt);
                        }
                        mesh->getRegionUVs().ensureCapacity(uvCount);
                        for (Json* value = uvs->_child; value != nullptr; value = value->_next) {
                            mesh->getRegionUVs().add(value->_valueFloat);
                        }
                        // uvCount also serves as the expected number of coordinates, since each u,
                        // v pair belongs to one x, y pair.
                        if (!readVertices(entry, mesh, uvCount)) return nullptr;
                        // Computes the final texture coordinates from the region UVs, which
                        // therefore have to be complete.
                        mesh->updateUVs();
                        mesh->setHullLength(Json::childInt(entry, "hull", 0));
                        Json* edges = Json::findChild(entry, "edges");
                        // Optional: without an array the loop does not start and the edge list
                        // stays empty.
                        for (Json* value = isKind(edges, Json::JSON_ARRAY) ? edges->_child
                                                                           : nullptr;
                             value != nullptr; value = value->_next) {
                            mesh->getEdges().add((unsigned short)value->_valueInt);
                        }
                        _attachmentLoader->configureAttachment(mesh);
                        attachment = guard.release();
                    } else if (std::strcmp(typeString, "boundingbox") == 0) {
                        std::unique_ptr<BoundingBoxAttachment, void (*)(BoundingBoxAttachment*)>
                            box(_attachmentLoader->newBoundingBoxAttachment(*skin, attachmentName),
                                [](BoundingBoxAttachment* a) { delete a; });
                        const int vertexCount = Json::childInt(entry, "vertexCount", 0);
                        // Tested before the conversion to size_t, which would turn -1 into an
                        // enormous length.
                        if (vertexCount < 0)
                            return fail("Invalid member: ", "vertexCount"), nullptr;
                        // The shift doubles the count into coordinates: 4 vertices give 8. With a
                        // missing vertexCount the expected length is 0, but the "vertices" array
                        // still has to be there.
                        if (!readVertices(entry, box.get(), size_t(vertexCount) << 1))
                            return nullptr;
                        _attachmentLoader->configureAttachment(box.get());
                        attachment = box.release();
                    } else if (std::strcmp(typeString, "path") == 0) {
                        std::unique_ptr<PathAttachment, void (*)(PathAttachment*)> pathAttachment(
                            _attachmentLoader->newPathAttachment(*skin, attachmentName),
                            [](PathAttachment* a) { delete a; });
                        pathAttachment->setClosed(Json::childInt(entry, "closed", 0) != 0);
                        pathAttachment->setConstantSpeed(
                            Json::childInt(entry, "constantSpeed", 1) != 0);
                        const int vertexCount = Json::childInt(entry, "vertexCount", 0);
                        // The count is used twice below, for the vertices and for the lengths, so
                        // a negative one has to stop here.
                        if (vertexCount < 0)
                            return fail("Invalid member: ", "vertexCount"), nullptr;
                        if (!readVertices(entry, pathAttachment.get(), size_t(vertexCount) << 1))
                            return nullptr;
                        Json* lengths = Json::findChild(entry, "lengths");
                        if (!isKind(lengths, Json::JSON_ARRAY))
                            return fail("Missing or invalid member: ", "lengths"), nullptr;
                        // One length for every three vertices: a vertexCount of 12 gives 4
                        // lengths.
                        const size_t lengthCount = size_t(vertexCount / 3);
                        // The list is sized from vertexCount, not from the file, so extra values
                        // would be written past its end by the loop. Fewer values are accepted and
                        // the rest stay 0.
                        if (size_t(lengths->_size) > lengthCount)
                            return fail("Invalid member: ", "lengths"), nullptr;
                        pathAttachment->getLengths().setSize(lengthCount, 0);
                        size_t i = 0;
                        for (Json* value = lengths->_child; value != nullptr;
                             value = value->_next, ++i) {
                            // Lengths are distances along the path and have to match the scaled
                            // vertices.
                            pathAttachment->getLengths()[i] = value->_valueFloat * _scale;
                        }
                        _attachmentLoader->configureAttachment(pathAttachment.get());
                        attachment = pathAttachment.release();
                    } else if (std::strcmp(typeString, "point") == 0) {
                        // Needs no guard: nothing between here and setAttachment returns early.
                        PointAttachment* point =
                            _attachmentLoader->newPointAttachment(*skin, attachmentName);
                        point->setX(Json::childFloat(entry, "x", 0) * _scale);
                        point->setY(Json::childFloat(entry, "y", 0) * _scale);
                        point->setRotation(Json::childFloat(entry, "rotation", 0));
                        _attachmentLoader->configureAttachment(point);
                        attachment = point;
                    } else if (std::strcmp(typeString, "clipping") == 0) {
                        std::unique_ptr<ClippingAttachment, void (*)(ClippingAttachment*)> clip(
                            _attachmentLoader->newClippingAttachment(*skin, attachmentName),
                            [](ClippingAttachment* a) { delete a; });
                        if (!textMember(entry, "end", nullptr, text))
                            return fail("Invalid member: ", "end"), nullptr;
                        // Relies on the slots being loaded. An "end" that names no slot is not an
                        // error here; the null from findSlot is passed on as the end slot.
                        if (text != nullptr) clip->setEndSlot(skeletonData->findSlot(text));
                        const int vertexCount = Json::childInt(entry, "vertexCount", 0);
                        if (vertexCount < 0)
                            return fail("Invalid member: ", "vertexCount"), nullptr;
                        if (!readVertices(entry, clip.get(), size_t(vertexCount) << 1))
                            return nullptr;
                        _attachmentLoader->configureAttachment(clip.get());
                        attachment = clip.release();
                    } else {
                        // An unknown type fails the whole document, in contrast to a loader that
                        // declines a known one.
                        return fail("Unknown attachment type: ", typeString), nullptr;
                    }
                    // Common exit of all branches that produced an attachment. The smart pointers
                    // have released theirs by now, so the skin receives the only owning pointer.
                    skin->setAttachment(size_t(slotIndex), skinAttachmentName, attachment);
                }
            }
        }
    }

    // Linked meshes: a missing skin or parent leaves the mesh unlinked, without an error.
    for (size_t i = 0; i < _linkedMeshes.size(); ++i) {
        LinkedMesh* linkedMesh = _linkedMeshes[i];
        // A linked mesh that names no skin looks for its parent in the default skin, which is null
        // when the file has none.
        Skin* skin = linkedMesh->_skin.isEmpty() ? skeletonData->getDefaultSkin()
                                                 : skeletonData->findSkin(linkedMesh->_skin);
        if (skin == nullptr) continue;
        Attachment* parent = skin->getAttachment(linkedMesh->_slotIndex, linkedMesh->_parent);
        // Only a mesh can be a parent: anything else counts as not found.
        if (parent == nullptr || !parent->getRTTI().isExactly(MeshAttachment::rtti)) continue;
        // This cast is valid only because of the exact type test above; the skin returns a plain
        // Attachment.
        auto* parentMesh = static_cast<MeshAttachment*>(parent);
        // Chooses whose deform keys the mesh reacts to: those of its parent when inheriting,
        // otherwise its own.
        linkedMesh->_mesh->setDeformAttachment(linkedMesh->_inheritDeform ? parentMesh
                                                                          : linkedMesh->_mesh);
        // The parent supplies the geometry and region UVs, so it has to be set before updateUVs
        // derives the final coordinates from them. The loader is called last, when the mesh is
        // complete, as in the skin loop.
        linkedMesh->_mesh->setParentMesh(parentMesh);
        linkedMesh->_mesh->updateUVs();
        _attachmentLoader->configureAttachment(linkedMesh->_mesh);
    }
    deleteOwned(_linkedMeshes);

    // Events.
    Json* events = Json::findChild(root, "events");
    if (events != nullptr) {
        // Events are keyed by name, so only an object will do; an array would give them no names.
        if (!isKind(events, Json::JSON_OBJECT)) return fail("Invalid member: ", "events"), nullptr;
        skeletonData->getEvents().ensureCapacity(size_t(events->_size));
        for (Json* eventMap = events->_child; eventMap != nullptr; eventMap = eventMap->_next) {
            auto* data = new (__FILE__, __LINE__)
                EventData(eventMap->_name != nullptr ? eventMap->_name : "");
            skeletonData->getEvents().add(data);
            data->setIntValue(Json::childInt(eventMap, "int", 0));
            data->setFloatValue(Json::childFloat(eventMap, "float", 0));
            if (!textMember(eventMap, "string", nullptr, text))
                return fail("Invalid member: ", "string"), nullptr;
            data->setStringValue(text != nullptr ? text : "");
            if (!textMember(eventMap, "audio", nullptr, text))
                return fail("Invalid member: ", "audio"), nullptr;
            // Volume and balance are read only for an event with audio; otherwise the event keeps
            // its initial values.
            if (text != nullptr) {
                data->setAudioPath(text);
                data->setVolume(Json::childFloat(eventMap, "volume", 1));
                data->setBalance(Json::childFloat(eventMap, "balance", 0));
            }
        }
    }

    // Animations: one that fails is left out, its error kept.
    Json* animations = Json::findChild(root, "animations");
    if (animations != nullptr) {
        if (!isKind(animations, Json::JSON_OBJECT))
            return fail("Invalid member: ", "animations"), nullptr;
        skeletonData->getAnimations().ensureCapacity(size_t(animations->_size));
        for (Json* animationMap = animations->_child; animationMap != nullptr;
             animationMap = animationMap->_next) {
            // A null result is skipped, yet fail has already stored the message. So the read can
            // return valid data together with an error text, and callers have to judge success by
            // the pointer. With several failing animations the last message remains.
            Animation* animation = readAnimation(animationMap, skeletonData);
            if (animation != nullptr) skeletonData->getAnimations().add(animation);
        }
    }
    // Gives up ownership on the one path that succeeded; the caller has to delete the data.
    return owned.release();
}

// Builds one animation from its sections, each adding timelines to a shared list. The records it
// refers to by name must exist in skeletonData already. On success the timelines go to the new
// Animation; on failure they are deleted and null is returned.
Animation* SkeletonJson::readAnimation(Json* root, SkeletonData* skeletonData) {
    Vector<Timeline*> timelines;
    float duration = 0;
    // Every failure has to leave through here: the list holds raw pointers, so a plain return
    // would leak the timelines made so far.
    auto failAnimation = [&](const char* message, const char* detail) -> Animation* {
        deleteOwned(timelines);
        fail(message, detail);
        return nullptr;
    };
    // Guards two later steps: the frame count taken from _size is at least 1, and lastTime can
    // follow _child without a null test.
    auto keys = [](Json* timelineMap) {
        return isKind(timelineMap, Json::JSON_ARRAY) && timelineMap->_size > 0;
    };
    // Raises the duration to the time of the last key in the list, so keys are expected in time
    // order. With duration 1.5, a list ending at 0.8 changes nothing and one ending at 2 makes it
    // 2. A key without a time counts as 0.
    auto lastTime = [&](Json* timelineMap) {
        Json* last = timelineMap->_child;
        while (last->_next != nullptr) last = last->_next;
        const float time = Json::childFloat(last, "time", 0);
        if (time > duration) duration = time;
    };
    const char* text = nullptr;
    // The lookups below expect an object; a missing section, in contrast, just means no timelines
    // of that kind.
    if (!isKind(root, Json::JSON_OBJECT)) return failAnimation("Invalid member: ", root->_name);

    Json* slots = Json::findChild(root, "slots");
    for (Json* slotMap = slots != nullptr ? slots->_child : nullptr; slotMap != nullptr;
         slotMap = slotMap->_next) {
        const int slotIndex =
            slotMap->_name != nullptr ? skeletonData->findSlotIndex(slotMap->_name) : -1;
        // The message ends with the name, or with nothing when the entry has none, since fail
        // accepts a null detail.
        if (slotIndex < 0) return failAnimation("Slot not found: ", slotMap->_name);
        for (Json* timelineMap = slotMap->_child; timelineMap != nullptr;
             timelineMap = timelineMap->_next) {
            const char* timelineName = timelineMap->_name != nullptr ? timelineMap->_name : "";
            if (!keys(timelineMap))
                return failAnimation("Missing or empty key list: ", timelineName);
            const int frameCount = timelineMap->_size;
            if (std::strcmp(timelineName, "attachment") == 0) {
                auto* timeline = new (__FILE__, __LINE__) AttachmentTimeline(frameCount);
                // Listed before its keys are read, so a bad key further down frees it together
                // with the others. The other timelines follow the same order.
                timelines.add(timeline);
                timeline->setSlotIndex(size_t(slotIndex));
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    Json* name = Json::findChild(key, "name");
                    // The member has to be there, but a JSON null is a valid value: the frame then
                    // gets an empty attachment name. Leaving the member out is an error.
                    if (name == nullptr ||
                        (name->_type != Json::JSON_STRING && name->_type != Json::JSON_NULL)) {
                        return failAnimation("Missing or invalid member: ", "name");
                    }
                    timeline->setFrame(
                        frame, Json::childFloat(key, "time", 0),
                        String(name->_valueString != nullptr ? name->_valueString : ""));
                }
            } else if (std::strcmp(timelineName, "color") == 0) {
                auto* timeline = new (__FILE__, __LINE__) ColorTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(slotIndex);
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    // A colour is required in each key, so null is refused here, while in the slot
                    // list it just means no colour was given.
                    if (!textMember(key, "color", nullptr, text) || text == nullptr) {
                        return failAnimation("Missing or invalid member: ", "color");
                    }
                    Color color;
                    toColor(text, color, true);
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0), color.r, color.g,
                                       color.b, color.a);
                    // A curve describes the way to the next key, so the last key has none: with 3
                    // keys, frames 0 and 1 are read. The other curve timelines use the same bound.
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
            } else if (std::strcmp(timelineName, "twoColor") == 0) {
                auto* timeline = new (__FILE__, __LINE__) TwoColorTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(slotIndex);
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    const char* light = nullptr;
                    const char* dark = nullptr;
                    if (!textMember(key, "light", nullptr, light) || light == nullptr) {
                        return failAnimation("Missing or invalid member: ", "light");
                    }
                    if (!textMember(key, "dark", nullptr, dark) || dark == nullptr) {
                        return failAnimation("Missing or invalid member: ", "dark");
                    }
                    Color lightColor, darkColor;
                    toColor(light, lightColor, true);
                    // The dark colour has no alpha in the timeline; setFrame takes seven
                    // components, four light and three dark.
                    toColor(dark, darkColor, false);
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0), lightColor.r,
                                       lightColor.g, lightColor.b, lightColor.a, darkColor.r,
                                       darkColor.g, darkColor.b);
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
            } else {
                // An unknown name fails the animation here and in the bone section, while path
                // constraint entries ignore names they do not know.
                return failAnimation("Invalid timeline type for a slot: ", timelineName);
            }
            lastTime(timelineMap);
        }
    }

    Json* bones = Json::findChild(root, "bones");
    for (Json* boneMap = bones != nullptr ? bones->_child : nullptr; boneMap != nullptr;
         boneMap = boneMap->_next) {
        // Uses the bone's position in the skeleton's list, which is what the timelines store in
        // place of a pointer.
        const int boneIndex =
            boneMap->_name != nullptr ? skeletonData->findBoneIndex(boneMap->_name) : -1;
        if (boneIndex < 0) return failAnimation("Bone not found: ", boneMap->_name);
        for (Json* timelineMap = boneMap->_child; timelineMap != nullptr;
             timelineMap = timelineMap->_next) {
            const char* timelineName = timelineMap->_name != nullptr ? timelineMap->_name : "";
            if (!keys(timelineMap))
                return failAnimation("Missing or empty key list: ", timelineName);
            const int frameCount = timelineMap->_size;
            if (std::strcmp(timelineName, "rotate") == 0) {
                auto* timeline = new (__FILE__, __LINE__) RotateTimeline(frameCount);
                timelines.add(timeline);
                timeline->setBoneIndex(boneIndex);
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    // Angles do not depend on the unit and are taken as written; an absent one is
                    // 0.
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0),
                                       Json::childFloat(key, "angle", 0));
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
            } else if (std::strcmp(timelineName, "translate") == 0 ||
                       std::strcmp(timelineName, "scale") == 0 ||
                       std::strcmp(timelineName, "shear") == 0) {
                TranslateTimeline* timeline;
                // The three kinds share one loop and differ only in these two values. Translate
                // multiplies by _scale, so x 40 becomes 20 at 0.5. Scale defaults to 1, since a
                // missing factor has to mean no change. Shear uses the starting values.
                float timelineScale = 1, defaultValue = 0;
                if (std::strcmp(timelineName, "scale") == 0) {
                    // Scale and shear timelines are used through a TranslateTimeline pointer, so
                    // one setFrame call serves all three kinds.
                    timeline = new (__FILE__, __LINE__) ScaleTimeline(frameCount);
                    defaultValue = 1;
                } else if (std::strcmp(timelineName, "shear") == 0) {
                    timeline = new (__FILE__, __LINE__) ShearTimeline(frameCount);
                } else {
                    timeline = new (__FILE__, __LINE__) TranslateTimeline(frameCount);
                    timelineScale = _scale;
                }
                timelines.add(timeline);
                timeline->setBoneIndex(boneIndex);
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0),
                                       Json::childFloat(key, "x", defaultValue) * timelineScale,
                                       Json::childFloat(key, "y", defaultValue) * timelineScale);
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
            } else {
                return failAnimation("Invalid timeline type for a bone: ", timelineName);
            }
            lastTime(timelineMap);
        }
    }

    Json* ik = Json::findChild(root, "ik");
    for (Json* constraintMap = ik != nullptr ? ik->_child : nullptr; constraintMap != nullptr;
         constraintMap = constraintMap->_next) {
        // The constraint's name leads straight to its keys, with no level of named timelines
        // between as for slots and bones.
        if (!keys(constraintMap))
            return failAnimation("Missing or empty key list: ", constraintMap->_name);
        const int frameCount = constraintMap->_size;
        auto* timeline = new (__FILE__, __LINE__) IkConstraintTimeline(frameCount);
        timelines.add(timeline);
        IkConstraintData* constraint = constraintMap->_name != nullptr
                                           ? skeletonData->findIkConstraint(constraintMap->_name)
                                           : nullptr;
        timeline->setConstraintIndex(
            constraint != nullptr ? skeletonData->getIkConstraints().indexOf(constraint) : 0);
        int frame = 0;
        for (Json* key = constraintMap->_child; key != nullptr; key = key->_next, ++frame) {
            // Keeps to the conversions of the constraint itself: softness takes _scale and
            // bendPositive becomes 1 or -1. Otherwise a key would jump to another unit than the
            // setup value.
            timeline->setFrame(
                frame, Json::childFloat(key, "time", 0), Json::childFloat(key, "mix", 1),
                Json::childFloat(key, "softness", 0) * _scale,
                Json::childInt(key, "bendPositive", 1) != 0 ? 1 : -1,
                Json::childInt(key, "compress", 0) != 0, Json::childInt(key, "stretch", 0) != 0);
            if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
        }
        lastTime(constraintMap);
    }

    Json* transform = Json::findChild(root, "transform");
    for (Json* constraintMap = transform != nullptr ? transform->_child : nullptr;
         constraintMap != nullptr; constraintMap = constraintMap->_next) {
        if (!keys(constraintMap))
            return failAnimation("Missing or empty key list: ", constraintMap->_name);
        const int frameCount = constraintMap->_size;
        auto* timeline = new (__FILE__, __LINE__) TransformConstraintTimeline(frameCount);
        timelines.add(timeline);
        TransformConstraintData* constraint =
            constraintMap->_name != nullptr
                ? skeletonData->findTransformConstraint(constraintMap->_name)
                : nullptr;
        timeline->setConstraintIndex(
            constraint != nullptr ? skeletonData->getTransformConstraints().indexOf(constraint)
                                  : 0);
        int frame = 0;
        for (Json* key = constraintMap->_child; key != nullptr; key = key->_next, ++frame) {
            // The four mixes are factors, default to 1 and are not scaled.
            timeline->setFrame(
                size_t(frame), Json::childFloat(key, "time", 0),
                Json::childFloat(key, "rotateMix", 1), Json::childFloat(key, "translateMix", 1),
                Json::childFloat(key, "scaleMix", 1), Json::childFloat(key, "shearMix", 1));
            if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
        }
        lastTime(constraintMap);
    }

    Json* paths = Json::findChild(root, "path");
    // Both spellings are accepted; "path" wins when a file has both.
    if (paths == nullptr) paths = Json::findChild(root, "paths");
    for (Json* constraintMap = paths != nullptr ? paths->_child : nullptr; constraintMap != nullptr;
         constraintMap = constraintMap->_next) {
        const int index = constraintMap->_name != nullptr
                              ? skeletonData->findPathConstraintIndex(constraintMap->_name)
                              : -1;
        // The index is used right below to reach the constraint, so a missing one has to end the
        // animation here.
        if (index < 0) return failAnimation("Path constraint not found: ", constraintMap->_name);
        // The constraint's own modes decide whether the key values are lengths, so its data is
        // needed while reading them.
        PathConstraintData& data = *skeletonData->getPathConstraints()[size_t(index)];
        for (Json* timelineMap = constraintMap->_child; timelineMap != nullptr;
             timelineMap = timelineMap->_next) {
            const char* timelineName = timelineMap->_name != nullptr ? timelineMap->_name : "";
            const bool position = std::strcmp(timelineName, "position") == 0;
            const bool spacing = std::strcmp(timelineName, "spacing") == 0;
            const bool mix = std::strcmp(timelineName, "mix") == 0;
            if (!position && !spacing && !mix) continue; // other names are ignored
            // Comes after the name filter, so an ignored entry does not need to be a key list.
            if (!keys(timelineMap))
                return failAnimation("Missing or empty key list: ", timelineName);
            const int frameCount = timelineMap->_size;
            if (mix) {
                auto* timeline = new (__FILE__, __LINE__) PathConstraintMixTimeline(frameCount);
                timelines.add(timeline);
                timeline->setConstraintIndex(index);
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0),
                                       Json::childFloat(key, "rotateMix", 1),
                                       Json::childFloat(key, "translateMix", 1));
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
            } else {
                PathConstraintPositionTimeline* timeline;
                float timelineScale = 1;
                if (spacing) {
                    timeline = new (__FILE__, __LINE__) PathConstraintSpacingTimeline(frameCount);
                    // The same rule as for the constraint's setup value: length and fixed spacing
                    // are distances, percent is not. At _scale 0.5 a fixed spacing key of 30 is
                    // stored as 15.
                    if (data.getSpacingMode() == SpacingMode_Length ||
                        data.getSpacingMode() == SpacingMode_Fixed) {
                        timelineScale = _scale;
                    }
                } else {
                    timeline = new (__FILE__, __LINE__) PathConstraintPositionTimeline(frameCount);
                    if (data.getPositionMode() == PositionMode_Fixed) timelineScale = _scale;
                }
                timelines.add(timeline);
                timeline->setConstraintIndex(index);
                int frame = 0;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    // The timeline name is also the name of the member holding the value: keys of
                    // "spacing" carry "spacing", keys of "position" carry "position".
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0),
                                       Json::childFloat(key, timelineName, 0) * timelineScale);
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
            }
            lastTime(timelineMap);
        }
    }

    Json* deform = Json::findChild(root, "deform");
    for (Json* deformMap = deform != nullptr ? deform->_child : nullptr; deformMap != nullptr;
         deformMap = deformMap->_next) {
        // Deform keys are nested by skin, slot and attachment name, because the same attachment
        // name may stand for different vertices in each skin.
        Skin* skin =
            deformMap->_name != nullptr ? skeletonData->findSkin(deformMap->_name) : nullptr;
        if (skin == nullptr) return failAnimation("Skin not found: ", deformMap->_name);
        for (Json* slotMap = deformMap->_child; slotMap != nullptr; slotMap = slotMap->_next) {
            const int slotIndex =
                slotMap->_name != nullptr ? skeletonData->findSlotIndex(slotMap->_name) : -1;
            if (slotIndex < 0) return failAnimation("Slot not found: ", slotMap->_name);
            for (Json* timelineMap = slotMap->_child; timelineMap != nullptr;
                 timelineMap = timelineMap->_next) {
                Attachment* found = skin->getAttachment(
                    size_t(slotIndex), timelineMap->_name != nullptr ? timelineMap->_name : "");
                // Missing, or not a vertex attachment: its keys are skipped, the rest is kept.
                if (found == nullptr || !found->getRTTI().instanceOf(VertexAttachment::rtti))
                    continue;
                if (!keys(timelineMap))
                    return failAnimation("Missing or empty key list: ", timelineMap->_name);
                auto* attachment = static_cast<VertexAttachment*>(found);
                // readVertices fills the bones list for weighted vertices only, so an empty list
                // marks plain x, y pairs.
                const bool weighted = attachment->getBones().size() != 0;
                Vector<float>& vertices = attachment->getVertices();
                // Counts the x, y values that can be deformed. Weighted vertices are stored as x,
                // y, weight, so 30 floats are 10 triples and give 20 values; plain vertices count
                // in full.
                const size_t deformLength = weighted ? vertices.size() / 3 * 2 : vertices.size();
                const int frameCount = timelineMap->_size;
                auto* timeline = new (__FILE__, __LINE__) DeformTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(slotIndex);
                timeline->setAttachment(attachment);
                int frame = 0;
                Vector<float> deformed;
                for (Json* key = timelineMap->_child; key != nullptr; key = key->_next, ++frame) {
                    Json* keyVertices = Json::findChild(key, "vertices");
                    deformed.clear();
                    // A key without vertices stands for the undeformed shape. That is all zeros
                    // for a weighted attachment, whose frames hold offsets, and a copy of the
                    // vertices for a plain one, whose frames hold positions.
                    if (keyVertices == nullptr) {
                        if (weighted) {
                            deformed.setSize(deformLength, 0);
                        } else {
                            deformed.clearAndAddAll(vertices);
                        }
                    } else {
                        deformed.setSize(deformLength, 0);
                        const int start = Json::childInt(key, "offset", 0);
                        // The order of the tests matters: start is known to lie within 0 and
                        // deformLength before the subtraction, which could otherwise wrap around.
                        // With deformLength 8 and offset 6, two values pass and three fail.
                        if (!isKind(keyVertices, Json::JSON_ARRAY) || start < 0 ||
                            size_t(start) > deformLength ||
                            size_t(keyVertices->_size) > deformLength - size_t(start)) {
                            return failAnimation("Invalid member: ", "vertices");
                        }
                        size_t v = size_t(start);
                        for (Json* value = keyVertices->_child; value != nullptr;
                             value = value->_next, ++v) {
                            // Only the changed stretch is listed: offset 2 with four values fills
                            // entries 2 to 5, and the zeros from setSize stand for no change
                            // elsewhere.
                            deformed[v] = value->_valueFloat * _scale;
                        }
                        if (!weighted) {
                            // Turns offsets into positions for plain vertices. It runs over the
                            // full length so that the entries not listed get their original
                            // position.
                            for (size_t i = 0; i < deformLength; ++i) deformed[i] += vertices[i];
                        }
                    }
                    timeline->setFrame(frame, Json::childFloat(key, "time", 0), deformed);
                    if (frame < frameCount - 1) readCurve(key, timeline, size_t(frame));
                }
                lastTime(timelineMap);
            }
        }
    }

    Json* drawOrder = Json::findChild(root, "drawOrder");
    // The second spelling is tried only when the first is absent.
    if (drawOrder == nullptr) drawOrder = Json::findChild(root, "draworder");
    if (drawOrder != nullptr) {
        if (!keys(drawOrder)) return failAnimation("Missing or empty key list: ", "drawOrder");
        auto* timeline = new (__FILE__, __LINE__) DrawOrderTimeline(drawOrder->_size);
        timelines.add(timeline);
        const size_t slotCount = skeletonData->getSlots().size();
        size_t frame = 0;
        for (Json* key = drawOrder->_child; key != nullptr; key = key->_next, ++frame) {
            // A key without "offsets" passes this list on empty, which is how the timeline is told
            // that the slots go back to their setup order.
            Vector<int> order;
            Json* offsets = Json::findChild(key, "offsets");
            if (offsets != nullptr) {
                // The upper bound protects the subtraction below, which would wrap around with
                // more offsets than slots.
                if (!isKind(offsets, Json::JSON_ARRAY) || size_t(offsets->_size) > slotCount) {
                    return failAnimation("Invalid member: ", "offsets");
                }
                // Here -1 marks a free place. Take slots 0 to 3 and one entry that moves slot 1 by
                // 2. Slot 0 is put among the unchanged, slot 1 goes to place 3, and 2 and 3 join
                // the unchanged. Filling the free places from the back with 3, 2, 0 gives the
                // order 0, 2, 3, 1.
                order.setSize(slotCount, -1);
                Vector<int> unchanged;
                unchanged.setSize(slotCount - size_t(offsets->_size), 0);
                size_t originalIndex = 0, unchangedIndex = 0;
                for (Json* offsetMap = offsets->_child; offsetMap != nullptr;
                     offsetMap = offsetMap->_next) {
                    const char* slotName = nullptr;
                    if (!textMember(offsetMap, "slot", nullptr, slotName) || slotName == nullptr) {
                        return failAnimation("Missing or invalid member: ", "slot");
                    }
                    const int slotIndex = skeletonData->findSlotIndex(slotName);
                    if (slotIndex < 0) return failAnimation("Slot not found: ", slotName);
                    // Entries have to follow the slot order. After slot 1 originalIndex is 2, so
                    // naming slot 1 again or going back to slot 0 fails here.
                    if (size_t(slotIndex) < originalIndex)
                        return failAnimation("Invalid member: ", "offsets");
                    // Collects the slots between the previous entry and this one; they keep their
                    // order among themselves.
                    while (originalIndex != size_t(slotIndex)) {
                        if (unchangedIndex >= unchanged.size())
                            return failAnimation("Invalid member: ", "offsets");
                        unchanged[unchangedIndex++] = int(originalIndex++);
                    }
                    // Added in long long so that a large offset cannot overflow an int; a negative
                    // sum stays negative and is refused below.
                    const long long target =
                        (long long)originalIndex + Json::childInt(offsetMap, "offset", 0);
                    // Refuses a place outside the list as well as one that an earlier entry has
                    // taken, since each place holds exactly one slot.
                    if (target < 0 || size_t(target) >= slotCount || order[size_t(target)] != -1) {
                        return failAnimation("Invalid member: ", "offset");
                    }
                    order[size_t(target)] = int(originalIndex++);
                }
                // The slots after the last entry are unchanged too and complete the list.
                while (originalIndex < slotCount) {
                    if (unchangedIndex >= unchanged.size())
                        return failAnimation("Invalid member: ", "offsets");
                    unchanged[unchangedIndex++] = int(originalIndex++);
                }
                // Runs backwards because the unchanged slots are taken from the end of their list,
                // which keeps their relative order. i is one above the place it handles, so the
                // unsigned counter can stop at 0.
                for (size_t i = slotCount; i > 0; --i) {
                    if (order[i - 1] == -1) {
                        if (unchangedIndex == 0)
                            return failAnimation("Invalid member: ", "offsets");
                        order[i - 1] = unchanged[--unchangedIndex];
                    }
                }
            }
            timeline->setFrame(frame, Json::childFloat(key, "time", 0), order);
        }
        lastTime(drawOrder);
    }

    Json* events = Json::findChild(root, "events");
    if (events != nullptr) {
        if (!keys(events)) return failAnimation("Missing or empty key list: ", "events");
        auto* timeline = new (__FILE__, __LINE__) EventTimeline(events->_size);
        timelines.add(timeline);
        size_t frame = 0;
        for (Json* key = events->_child; key != nullptr; key = key->_next, ++frame) {
            const char* name = nullptr;
            if (!textMember(key, "name", nullptr, name))
                return failAnimation("Invalid member: ", "name");
            // Keys refer to events defined in the document, which is why events are read before
            // animations.
            EventData* eventData = name != nullptr ? skeletonData->findEvent(name) : nullptr;
            if (eventData == nullptr) return failAnimation("Event not found: ", name);
            auto* event =
                new (__FILE__, __LINE__) Event(Json::childFloat(key, "time", 0), *eventData);
            timeline->setFrame(frame, event);
            // What a key leaves out comes from the event's definition: with int 5 there and no
            // "int" in the key, the fired event carries 5.
            event->setIntValue(Json::childInt(key, "int", eventData->getIntValue()));
            event->setFloatValue(Json::childFloat(key, "float", eventData->getFloatValue()));
            // The default is the definition's string. A JSON null in the key overrides it and
            // gives an empty string.
            if (!textMember(key, "string", eventData->getStringValue().buffer(), text)) {
                return failAnimation("Invalid member: ", "string");
            }
            event->setStringValue(text != nullptr ? text : "");
            // Tested on the definition, since a key has no audio path of its own. Absent values
            // become 1 and 0 here, not the volume and balance of the definition.
            if (!eventData->getAudioPath().isEmpty()) {
                event->setVolume(Json::childFloat(key, "volume", 1));
                event->setBalance(Json::childFloat(key, "balance", 0));
            }
        }
        lastTime(events);
    }

    // An animation without any section is valid and gets no timelines and a duration of 0.
    return new (__FILE__, __LINE__)
        Animation(root->_name != nullptr ? root->_name : "", timelines, duration);
}

} // namespace spine
