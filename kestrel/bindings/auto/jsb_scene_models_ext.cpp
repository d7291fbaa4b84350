/*
 * Lets scripts call and assign camera, ambient, octree, model, instancing and macro-patch members
 * whose values need more than a plain field conversion. A binding resolves its native receiver,
 * returns quietly with no result when there is none, converts the arguments into locals, then
 * calls or stores into the native object and reports a conversion that failed. The info records'
 * colour and position setters share intoField, which stores even after a failure, while the camera
 * record, clear colour and attribute list reach their owner only once fully converted. Ambient
 * reads ask the root's pipeline for its HDR flag on each call, so nothing is cached here. The box
 * helpers are plain arithmetic shared with the containment test, and they count touching faces as
 * inside.
 */
#include "kestrel/bindings/auto/jsb_scene_models_ext.h"

#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/SubModel.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_models_ext.cpp";

// Reads one optional property. A failed lookup, undefined and null all count as success and leave
// the field as the caller set it, which is how a record keeps its defaults; only a value that is
// present and does not convert gives false.
template <typename T>
bool readField(se::Object* object, const char* name, T* field, se::Object* ctx) {
    se::Value value;
    if (!object->getProperty(name, &value) || value.isNullOrUndefined()) return true;
    return sevalue_to_native(value, field, ctx);
}

// A value converted straight into a copy of the field (so what the conversion does not reach
// keeps its value) and stored whatever the conversion did, as a conversion into the field would.
template <typename T, typename Store>
bool intoField(se::State& s, T current, Store store, const char* function) {
    // A setter called without a value succeeds and does not run the store.
    if (s.args().empty()) return true;
    const bool ok = sevalue_to_native(s.args()[0], &current, s.thisObject());
    // The store comes before the result is looked at, so a reported failure can still change the
    // field: if the field is (1, 2, 3, 4) and a conversion writes x = 9 before failing, (9, 2, 3,
    // 4) is stored.
    store(current);
    return ok || kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

// The HDR flag of the root pipeline's scene data; LDR without a pipeline.
bool pipelineIsHDR() {
    // Every link may be missing: no root, no pipeline or no scene data ends in false, so the
    // ambient getters work before a pipeline exists.
    const ks::Root* root = ks::Root::getInstance();
    const ks::render::PipelineRuntime* pipeline = root ? root->getPipeline() : nullptr;
    const ks::pipeline::PipelineSceneData* data =
        pipeline ? pipeline->getPipelineSceneData() : nullptr;
    return data != nullptr && data->isHDR();
}

// A receiver's own Vec3 or Vec4 as a view that keeps the receiver alive.
template <typename Owner, typename T>
bool viewOf(se::State& s, T& field, const char* function) {
    // The view is built on the field's address, so the field must be a reference into the
    // receiver; a local or a temporary would be gone once the binding returns. Owner appears in no
    // parameter and cannot be deduced, which is why callers spell it out.
    return kit::viewToScript(&field, s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

} // namespace

namespace scene_models_ext {

// ---- Camera

namespace {

// The camera record over its defaults: every field a Number, a String, an object or absent;
// a field of another kind fails the record (the later ones are still read).
bool readCameraInfo(const se::Value& from, ks::scene::ICameraInfo* to, se::Object* ctx) {
    // A value that gives no object fails at once, before any field is read.
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    bool ok = true;
    se::Value name;
    // A Number is accepted as a name and turned into text, so 7 becomes "7". A Boolean or an
    // object marks the record as failed, but reading goes on with the next field.
    if (object->getProperty("name", &name) && !name.isNullOrUndefined()) {
        if (name.isString() || name.isNumber()) {
            to->name = name.toStringOfAnyType();
        } else {
            ok = false;
        }
    }
    kit::PointerTo<ks::Node> node;
    se::Value nodeValue;
    if (object->getProperty("node", &nodeValue) && !nodeValue.isNullOrUndefined()) {
        // The conversion stands to the left of the && so that it runs even when an earlier field
        // has failed; with the operands swapped, the first failure would skip the rest of the
        // record.
        ok = sevalue_to_native(nodeValue, &node, ctx) && ok;
        // Stored whatever the conversion returned, which does no harm because the caller drops the
        // whole record when the result is false.
        to->node = node.value;
    }
    ok = readField(object, "projection", &to->projection, ctx) && ok;
    ok = readField(object, "targetDisplay", &to->targetDisplay, ctx) && ok;
    kit::PointerTo<ks::scene::RenderWindow> window;
    se::Value windowValue;
    if (object->getProperty("window", &windowValue) && !windowValue.isNullOrUndefined()) {
        ok = sevalue_to_native(windowValue, &window, ctx) && ok;
        to->window = window.value;
    }
    ok = readField(object, "priority", &to->priority, ctx) && ok;
    ok = readField(object, "pipeline", &to->pipeline, ctx) && ok;
    ok = readField(object, "cameraType", &to->cameraType, ctx) && ok;
    ok = readField(object, "trackingType", &to->trackingType, ctx) && ok;
    ok = readField(object, "usage", &to->usage, ctx) && ok;
    return ok;
}

} // namespace

// script: jsb.Camera.initialize(info: jsb.ICameraInfo) -> bool
bool js_ks_scene_Camera_initialize(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Camera>(s);
    if (self == nullptr) return true;
    // The record is a local, so a bad field is reported without the camera having seen any of the
    // others.
    ks::scene::ICameraInfo info;
    if (!readCameraInfo(s.args()[0], &info, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Camera_initialize");
    }
    s.rval().setBoolean(self->initialize(info));
    return true;
}

// Converting a float outside the target's range to an integer is undefined behaviour in C++, so
// both ends are cut off before the cast. 3.9 gives 3, 0.5 gives 0, -2 gives 0 and 1e10 gives
// UINT32_MAX.
uint32_t toStencil(float value) {
    // Written as a negated comparison because every comparison with NaN is false; "value <= 0"
    // would let NaN through to the cast.
    if (!(value > 0.0F)) return 0; // negative and NaN
    // The bound is 2^32, which a float holds exactly. The largest float below it is 4294967040,
    // which still fits in 32 bits, so no value that passes this test can overflow the cast.
    if (value >= 4294967296.0F) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

bool js_ks_scene_Camera_clearColor_set(se::State& s) {
    auto* self = kit::self<ks::scene::Camera>(s);
    if (self == nullptr || s.args().empty()) return true;
    // Unlike the setters built on intoField, a failure here leaves the camera's colour as it was,
    // because the converter only writes to this temporary.
    ks::gfx::Color color;
    if (!ks::gfx::sevalue_to_native(s.args()[0], &color, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Camera_clearColor_set");
    }
    self->setClearColor(color);
    return true;
}

// ---- Ambient and AmbientInfo

bool js_ks_scene_Ambient_skyColor_get(se::State& s) {
    auto* self = kit::self<ks::scene::Ambient>(s);
    if (self == nullptr) return true;
    // The member is picked once per read. A script that keeps the view while the pipeline's HDR
    // flag changes goes on seeing the member picked earlier and has to read the property again to
    // get the other one.
    return viewOf<ks::scene::Ambient>(s, self->skyColorOf(pipelineIsHDR()),
                                      "js_ks_scene_Ambient_skyColor_get");
}

bool js_ks_scene_Ambient_groundAlbedo_get(se::State& s) {
    auto* self = kit::self<ks::scene::Ambient>(s);
    if (self == nullptr) return true;
    return viewOf<ks::scene::Ambient>(s, self->groundAlbedoOf(pipelineIsHDR()),
                                      "js_ks_scene_Ambient_groundAlbedo_get");
}

bool js_ks_scene_AmbientInfo__skyColorHDR_set(se::State& s) {
    auto* self = kit::self<ks::scene::AmbientInfo>(s);
    if (self == nullptr) return true;
    // The lambda may capture the raw receiver because intoField calls it before returning and does
    // not keep it. The current colour is passed by value as the starting point of the conversion;
    // the other underscore setters follow the same pattern.
    return intoField(
        s, self->getSkyColorHDR(), [self](const ks::Vec4& v) { self->setSkyColorHDR(v); },
        "js_ks_scene_AmbientInfo__skyColorHDR_set");
}

bool js_ks_scene_AmbientInfo__groundAlbedoHDR_set(se::State& s) {
    auto* self = kit::self<ks::scene::AmbientInfo>(s);
    if (self == nullptr) return true;
    return intoField(
        s, self->getGroundAlbedoHDR(), [self](const ks::Vec4& v) { self->setGroundAlbedoHDR(v); },
        "js_ks_scene_AmbientInfo__groundAlbedoHDR_set");
}

bool js_ks_scene_AmbientInfo__skyColorLDR_set(se::State& s) {
    auto* self = kit::self<ks::scene::AmbientInfo>(s);
    if (self == nullptr) return true;
    return intoField(
        s, self->getSkyColorLDR(), [self](const ks::Vec4& v) { self->setSkyColorLDR(v); },
        "js_ks_scene_AmbientInfo__skyColorLDR_set");
}

bool js_ks_scene_AmbientInfo__groundAlbedoLDR_set(se::State& s) {
    auto* self = kit::self<ks::scene::AmbientInfo>(s);
    if (self == nullptr) return true;
    return intoField(
        s, self->getGroundAlbedoLDR(), [self](const ks::Vec4& v) { self->setGroundAlbedoLDR(v); },
        "js_ks_scene_AmbientInfo__groundAlbedoLDR_set");
}

// ---- OctreeInfo, BBox, Octree

bool js_ks_scene_OctreeInfo__minPos_set(se::State& s) {
    auto* self = kit::self<ks::scene::OctreeInfo>(s);
    if (self == nullptr) return true;
    return intoField(
        s, self->getMinPos(), [self](const ks::Vec3& v) { self->storeMinPos(v); },
        "js_ks_scene_OctreeInfo__minPos_set");
}

bool js_ks_scene_OctreeInfo__maxPos_set(se::State& s) {
    auto* self = kit::self<ks::scene::OctreeInfo>(s);
    if (self == nullptr) return true;
    return intoField(
        s, self->getMaxPos(), [self](const ks::Vec3& v) { self->storeMaxPos(v); },
        "js_ks_scene_OctreeInfo__maxPos_set");
}

// The corners are taken as given and not sorted. A box whose min lies above its max on some axis
// contains no point, since no coordinate can satisfy both bounds.
ks::scene::BBox boxOf(const ks::Vec3& min, const ks::Vec3& max) { return {min, max}; }

// A centre of (1, 2, 3) with half extents (2, 2, 2) gives min (-1, 0, 1) and max (3, 4, 5).
ks::scene::BBox boxOf(const ks::geometry::AABB& box) {
    const ks::Vec3& c = box.center;
    const ks::Vec3& h = box.halfExtents;
    return {{c.x - h.x, c.y - h.y, c.z - h.z}, {c.x + h.x, c.y + h.y, c.z + h.z}};
}

// The midpoint of the corners, which undoes boxOf for an AABB up to float rounding: x from -1 to 3
// gives 1.
ks::Vec3 centerOf(const ks::scene::BBox& box) {
    return {(box.min.x + box.max.x) * 0.5F, (box.min.y + box.max.y) * 0.5F,
            (box.min.z + box.max.z) * 0.5F};
}

// Two boxes are apart as soon as one axis separates them, so each axis is tested for a gap and the
// result negated. The comparisons are strict, so boxes that only touch do intersect: x ranges 0 to
// 1 and 1 to 2 give true. A NaN coordinate never separates anything, as its comparisons are false.
bool intersects(const ks::scene::BBox& a, const ks::scene::BBox& b) {
    return !(a.min.x > b.max.x || a.max.x < b.min.x || a.min.y > b.max.y || a.max.y < b.min.y ||
             a.min.z > b.max.z || a.max.z < b.min.z);
}

namespace {

// Both bounds are inclusive, so a point on a face is inside and a box contains itself. A point
// with a NaN coordinate is never inside.
bool holds(const ks::scene::BBox& box, const ks::Vec3& p) {
    return box.min.x <= p.x && p.x <= box.max.x && box.min.y <= p.y && p.y <= box.max.y &&
           box.min.z <= p.z && p.z <= box.max.z;
}

} // namespace

// script: jsb.BBox.contain(box: jsb.BBox) -> bool
// script: jsb.BBox.contain(point: jsb.Vec3) -> bool
bool js_ks_scene_BBox_contain(se::State& s) {
    // The argument is tried in a fixed order: a wrapped BBox, then anything that converts to a
    // point, then a plain object that converts to a box. Keep that order, as it decides how an
    // object fitting more than one form is read.
    const auto& args = s.args();
    if (args.size() != 1) {
        SE_REPORT_ERROR(SOURCE_FILE, "wrong number of arguments: %d",
                        static_cast<int>(args.size()));
        return false;
    }
    auto* self = kit::self<ks::scene::BBox>(s);
    if (self == nullptr) return true;
    // A wrapped box is a box, never its min corner read as a point.
    se::Object* object = args[0].toObject();
    if (object != nullptr && object->getPrivateObject() != nullptr) {
        if (const auto* box = object->findTypedPrivateData<ks::scene::BBox>()) {
            // Testing the two extreme corners is enough for axis-aligned boxes, since every other
            // point of the inner box lies between them on each axis. Against a box from 0 to 10,
            // one from 2 to 5 is contained and one from 8 to 12 is not, because 12 lies beyond 10.
            s.rval().setBoolean(holds(*self, box->min) && holds(*self, box->max));
            return true;
        }
    }
    ks::Vec3 point;
    if (sevalue_to_native(args[0], &point, s.thisObject())) {
        s.rval().setBoolean(holds(*self, point));
        return true;
    }
    // The return value is dropped on purpose, since the box form is still to be tried. A plain box
    // object therefore leaves this report behind even when the call goes on to succeed.
    kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_BBox_contain__SWIG_0");
    ks::scene::BBox other;
    if (ks::scene::sevalue_to_native(args[0], &other, s.thisObject())) {
        s.rval().setBoolean(holds(*self, other.min) && holds(*self, other.max));
        return true;
    }
    kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_BBox_contain__SWIG_1");
    SE_REPORT_ERROR(SOURCE_FILE, "wrong number of arguments: %d", 1);
    return false;
}

void initializeOctree(ks::scene::Octree& octree, const ks::scene::OctreeInfo& info) {
    // A fresh info, so the octree is not linked to the argument's settings.
    ks::IntrusivePtr<ks::scene::OctreeInfo> fresh(new ks::scene::OctreeInfo());
    // All four settings are in place before initialize runs, so the octree never sees a
    // half-filled info.
    fresh->storeEnabled(info.isEnabled());
    fresh->storeMinPos(info.getMinPos());
    fresh->storeMaxPos(info.getMaxPos());
    fresh->storeDepth(info.getDepth());
    octree.initialize(*fresh);
}

// script: jsb.Octree.queryVisibility(camera: jsb.Camera, frustum: ns.Frustum, isShadow: bool, out:
// array or null) -- out receives the visible jsb.Model objects
bool js_ks_scene_Octree_queryVisibility(se::State& s) {
    constexpr const char* FUNCTION = "js_ks_scene_Octree_queryVisibility";
    if (!kit::checkArgumentCount(s, 4, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Octree>(s);
    if (self == nullptr) return true;
    const auto& args = s.args();
    // The query reads the camera: a missing one is refused rather than dereferenced.
    kit::RefTo<ks::scene::Camera> camera;
    if (!sevalue_to_native(args[0], &camera, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, FUNCTION);
    }
    // The counted pointer frees the frustum on every return path below. The argument is converted
    // into this local object, so the query works on a frustum of its own.
    ks::IntrusivePtr<ks::geometry::Frustum> frustum(new ks::geometry::Frustum());
    if (!sevalue_to_native(args[1], frustum.get(), s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, FUNCTION);
    }
    bool isShadow = false;
    // The result is not checked: a flag that fails to convert does not stop the query.
    sevalue_to_native(args[2], &isShadow, s.thisObject());
    se::Object* out = nullptr;
    // The output is checked before the query, so a wrong argument is refused before any work is
    // done. Null or undefined is allowed; the query then runs and its list is discarded.
    if (!args[3].isNullOrUndefined()) {
        out = args[3].toObject();
        if (out == nullptr || !out->isArray()) {
            SE_REPORT_E("[warn] failed to convert to ksstd::vector\n");
            return kit::reportConversion(SOURCE_FILE, __LINE__, FUNCTION);
        }
    }
    std::vector<ks::scene::Model*> visible;
    self->queryVisibility(*camera.value, *frustum, isShadow, visible);
    if (out == nullptr) return true;
    // The given array receives the result: emptied, then one element per visible model.
    se::Value length(0);
    // Without this reset, a shorter result would leave old entries behind: after five models and
    // then two, indices 2 to 4 would still hold models of the earlier query.
    out->setProperty("length", length);
    se::Value element;
    for (uint32_t i = 0; i < visible.size(); ++i) {
        // A model that cannot be wrapped becomes null instead of being skipped, so array indices
        // match the native list and the shared scratch value does not repeat the model before it.
        if (!kit::pointerToScript(visible[i], &element)) element.setNull();
        out->setArrayElement(i, element);
    }
    return true;
}

// ---- Model

// script: jsb.Model._updateInstancedAttributes(attributes: array of gfx.Attribute, subModel:
// jsb.SubModel or null)
bool js_ks_scene_Model__updateInstancedAttributes(se::State& s) {
    constexpr const char* FUNCTION = "js_ks_scene_Model__updateInstancedAttributes";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Model>(s);
    if (self == nullptr) return true;
    std::vector<ks::gfx::Attribute> attributes;
    kit::PointerTo<ks::scene::SubModel> subModel;
    // The || stops at the first failure, so the sub-model is not converted after a bad attribute
    // list, and the model is only called when both arguments are good.
    if (!sevalue_to_native(s.args()[0], &attributes, s.thisObject()) ||
        !sevalue_to_native(s.args()[1], &subModel, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, FUNCTION);
    }
    self->updateInstancedAttributes(attributes, subModel.value);
    return true;
}

// script: jsb.Model.getLocalSHData() -> Float32Array or null
bool js_ks_scene_Model_getLocalSHData(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Model>(s);
    if (self == nullptr) return true;
    // The attached script array itself is returned, not a copy, so repeated reads give the same
    // object for as long as it stays attached.
    se::Object* array = self->getLocalSHData().getScriptTypedArray();
    if (array == nullptr) {
        s.rval().setNull();
    } else {
        s.rval().setObject(array);
    }
    return true;
}

// ---- InstancedAttributeBlock

bool js_ks_scene_IInstancedAttributeBlock_buffer_get(se::State& s) {
    auto* self = kit::self<ks::scene::InstancedAttributeBlock>(s);
    if (self == nullptr) return true;
    se::Object* array = self->buffer.getScriptTypedArray();
    if (array == nullptr) {
        s.rval().setNull();
    } else {
        s.rval().setObject(array);
    }
    return true;
}

bool js_ks_scene_IInstancedAttributeBlock_buffer_set(se::State& s) {
    auto* self = kit::self<ks::scene::InstancedAttributeBlock>(s);
    if (self == nullptr || s.args().empty()) return true;
    const se::Value& value = s.args()[0];
    // Undefined and null both detach the current array and count as success; a value of any other
    // kind that is no typed array is reported below and leaves the attachment alone.
    if (value.isNullOrUndefined()) {
        self->buffer.setScriptTypedArray(nullptr);
        return true;
    }
    se::Object* array = value.toObject();
    if (array == nullptr || !array->isTypedArray()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_scene_IInstancedAttributeBlock_buffer_set");
    }
    self->buffer.setScriptTypedArray(array);
    return true;
}

bool js_ks_scene_IInstancedAttributeBlock_views_get(se::State& s) {
    auto* self = kit::self<ks::scene::InstancedAttributeBlock>(s);
    if (self == nullptr) return true;
    // The handle roots the new array while it is filled, since nothing else refers to it until it
    // is put in the result. Each read builds another array, so adding to or removing from it does
    // not change the block's list.
    se::RootedObjectHandle array(se::Object::createArrayObject(self->views.size()));
    if (!array) return false;
    se::Value element;
    for (uint32_t i = 0; i < self->views.size(); ++i) {
        se::Object* typed = std::visit(
            [](const auto& view) -> se::Object* {
                if constexpr (std::is_same_v<std::decay_t<decltype(view)>, std::monostate>) {
                    return nullptr;
                } else {
                    return view.getScriptTypedArray();
                }
            },
            self->views[i]);
        // An empty entry and a view without a script array both read as undefined, which keeps the
        // remaining indices in line with the native list.
        if (typed == nullptr) {
            element.setUndefined();
        } else {
            element.setObject(typed);
        }
        array->setArrayElement(i, element);
    }
    s.rval().setObject(array.get());
    return true;
}

bool js_ks_scene_IInstancedAttributeBlock_views_set(se::State& s) {
    auto* self = kit::self<ks::scene::InstancedAttributeBlock>(s);
    if (self == nullptr || s.args().empty()) return true;
    se::Object* list = s.args()[0].toObject();
    uint32_t length = 0;
    if (list == nullptr || !list->isArray() || !list->getArrayLength(&length)) {
        SE_REPORT_E("[warn] failed to convert to ksstd::vector\n");
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_scene_IInstancedAttributeBlock_views_set");
    }
    // The list takes its new length before any element is read: dropped entries go, added ones
    // start empty. Entries are then replaced one by one, so there is no return to the old list if
    // an element turns out bad.
    self->views.resize(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        list->getArrayElement(i, &element);
        // A bad element is logged and skipped, and the setter still succeeds. Assigning [a, 5, b]
        // over three views replaces entries 0 and 2 and leaves entry 1 with the view it had.
        if (!element.isObject()) {
            SE_REPORT_E("vector %s convert error at %d\n", typeid(ks::TypedArray).name(),
                        static_cast<int>(i));
            continue;
        }
        // The entry takes the kind of the array given at its index.
        self->views[i] = ks::TypedArray();
        // The result is not looked at, so an object that fails to convert does not keep later
        // elements from being read.
        sevalue_to_native(element, &self->views[i], s.thisObject());
    }
    return true;
}

bool js_ks_scene_IInstancedAttributeBlock_attributes_get(se::State& s) {
    auto* self = kit::self<ks::scene::InstancedAttributeBlock>(s);
    if (self == nullptr) return true;
    return kit::listToScript(self->attributes, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__,
                                 "js_ks_scene_IInstancedAttributeBlock_attributes_get");
}

bool js_ks_scene_IInstancedAttributeBlock_attributes_set(se::State& s) {
    auto* self = kit::self<ks::scene::InstancedAttributeBlock>(s);
    if (self == nullptr || s.args().empty()) return true;
    std::vector<ks::gfx::Attribute> attributes;
    if (!sevalue_to_native(s.args()[0], &attributes, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_scene_IInstancedAttributeBlock_attributes_set");
    }
    // Moved in only after the whole list has converted, so a failed assignment keeps the old
    // attributes, unlike the views setter, which changes entries as it goes.
    self->attributes = std::move(attributes);
    return true;
}

// ---- IMacroPatch

bool macro::sevalue_to_native(const se::Value& from, MacroValueArg* to, se::Object* ctx) {
    // The leading :: is needed: inside this namespace the unqualified name finds this function
    // first and hides the global converter that handles a MacroValue.
    return ::sevalue_to_native(from, &to->value, ctx);
}

bool js_ks_scene_IMacroPatch_value_get(se::State& s) {
    auto* self = kit::self<ks::scene::IMacroPatch>(s);
    if (self == nullptr) return true;
    // The branch is chosen at compile time for each type the variant can hold. The last one takes
    // whatever the others do not name, so a type added to MacroValue lands in setString unless it
    // gets a branch of its own.
    std::visit(
        [&s](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                s.rval().setUndefined();
            } else if constexpr (std::is_same_v<V, int32_t>) {
                s.rval().setInt32(value);
            } else if constexpr (std::is_same_v<V, bool>) {
                s.rval().setBoolean(value);
            } else {
                s.rval().setString(value);
            }
        },
        self->value);
    return true;
}

} // namespace scene_models_ext
