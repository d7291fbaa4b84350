#include "kestrel/bindings/auto/jsb_gi_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/light-probes/LightProbe.h"
#include "kestrel/scene/light-probes/LightProbes.h"

#include <utility>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_gi_ext.cpp";

bool validProbe(int32_t index, const std::vector<ks::gi::Vertex>& probes) {
    return index >= 0 && static_cast<size_t>(index) < probes.size();
}

// A Delaunay and the list it refers to; the list is made first.
struct OwnedDelaunay {
    explicit OwnedDelaunay(std::vector<ks::gi::Vertex>&& list)
        : probes(std::move(list)), delaunay(probes) {}
    std::vector<ks::gi::Vertex> probes;
    ks::gi::Delaunay delaunay;
};

// The weights back into the script's object: its native Vec4 when it wraps one, else x, y, z, w.
void writeWeights(const se::Value& to, const ks::Vec4& weights) {
    se::Object* object = to.toObject();
    if (object == nullptr) return;
    if (auto* native = object->findTypedPrivateData<ks::Vec4>()) {
        *native = weights;
        return;
    }
    object->setProperty("x", se::Value(weights.x));
    object->setProperty("y", se::Value(weights.y));
    object->setProperty("z", se::Value(weights.z));
    object->setProperty("w", se::Value(weights.w));
}

} // namespace

namespace gi_ext {

bool sevalue_to_native(const se::Value& from, Neighbours* to, se::Object* /*ctx*/) {
    se::Object* list = from.toObject();
    if (list == nullptr) return false; // never read as an array
    se::Value element;
    for (uint32_t i = 0; i < to->values.size(); ++i) {
        int32_t value = 0;
        if (list->getArrayElement(i, &element) && !element.isNullOrUndefined()) {
            ::sevalue_to_native(element, &value);
        }
        to->values[i] = value;
    }
    return true;
}

std::vector<int32_t> neighbours(const ks::gi::Tetrahedron& tetrahedron) {
    return {tetrahedron.neighbours.begin(), tetrahedron.neighbours.end()};
}

bool js_new_ks_gi_Tetrahedron__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_new_ks_gi_Tetrahedron__SWIG_0";
    const se::ValueVector& args = s.args();
    kit::PointerTo<ks::gi::Delaunay> delaunay;
    int32_t w[4] = {};
    if (!kit::convert(args[0], &delaunay, s, SOURCE_FILE, __LINE__, NAME)) return false;
    for (int i = 0; i < 4; ++i) kit::convert(args[i + 1], &w[i], s, SOURCE_FILE, __LINE__, NAME);
    if (w[3] >= 0) {
        // An inner cell reads its four probes: each must be one of the Delaunay's.
        if (delaunay.value == nullptr) {
            SE_REPORT_LINE("Tetrahedron: an inner cell needs a Delaunay for its probes");
            return false;
        }
        const std::vector<ks::gi::Vertex>& probes = delaunay.value->getProbes();
        for (int32_t index : w) {
            if (!validProbe(index, probes)) {
                SE_REPORT_LINE("Tetrahedron: probe %d is not one of the %zu probes", index,
                               probes.size());
                return false;
            }
        }
    }
    kit::construct<ks::gi::Tetrahedron>(s, delaunay.value, w[0], w[1], w[2], w[3]);
    return true;
}

std::shared_ptr<ks::gi::Delaunay> delaunay(std::vector<ks::gi::Vertex>&& probes) {
    auto owned = std::make_shared<OwnedDelaunay>(std::move(probes));
    return {owned, &owned->delaunay};
}

// script: jsb.LightProbesData.getInterpolationSHCoefficients(tetIndex: int32, weights: jsb.Vec4,
// coefficients: array of jsb.Vec3) -> bool -- fills coefficients
bool js_ks_gi_LightProbesData_getInterpolationSHCoefficients(se::State& s) {
    constexpr const char* NAME = "js_ks_gi_LightProbesData_getInterpolationSHCoefficients";
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gi::LightProbesData>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    int32_t index = 0;
    ks::Vec4 weights;
    std::vector<ks::Vec3> coefficients;
    kit::convert(args[0], &index, s, SOURCE_FILE, __LINE__, NAME);
    if (!kit::convert(args[1], &weights, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[2], &coefficients, s, SOURCE_FILE, __LINE__, NAME)) return false;
    const bool found = self->getInterpolationSHCoefficients(index, weights, coefficients);
    if (found) {
        se::Object* list = args[2].toObject();
        se::Value element;
        for (size_t i = 0; list != nullptr && i < coefficients.size(); ++i) {
            if (kit::toScript(coefficients[i], &element)) {
                list->setArrayElement(static_cast<uint32_t>(i), element);
            }
        }
    }
    s.rval().setBoolean(found);
    return true;
}

// script: jsb.LightProbesData.getInterpolationWeights(position: jsb.Vec3, tetIndex: int32, weights:
// jsb.Vec4) -> int32 -- writes weights
bool js_ks_gi_LightProbesData_getInterpolationWeights(se::State& s) {
    constexpr const char* NAME = "js_ks_gi_LightProbesData_getInterpolationWeights";
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gi::LightProbesData>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    ks::Vec3 position;
    int32_t index = 0;
    ks::Vec4 weights;
    if (!kit::convert(args[0], &position, s, SOURCE_FILE, __LINE__, NAME)) return false;
    kit::convert(args[1], &index, s, SOURCE_FILE, __LINE__, NAME);
    if (!kit::convert(args[2], &weights, s, SOURCE_FILE, __LINE__, NAME)) return false;
    const int32_t cell = self->getInterpolationWeights(position, index, weights);
    writeWeights(args[2], weights);
    s.rval().setInt32(cell);
    return true;
}

void keepData(ks::gi::LightProbes& lightProbes, ks::gi::LightProbesData* data) {
    if (data != nullptr) lightProbes.setData(data);
}

void keepData(ks::IntrusivePtr<ks::gi::LightProbesData>& field, ks::gi::LightProbesData* data) {
    if (data != nullptr) field = data;
}

// script: jsb.LightProbeInfo.activate(scene: jsb.Scene or null, resource: jsb.LightProbes or null)
bool js_ks_gi_LightProbeInfo_activate(se::State& s) {
    constexpr const char* NAME = "js_ks_gi_LightProbeInfo_activate";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gi::LightProbeInfo>(s);
    if (self == nullptr) return true;
    const se::ValueVector& args = s.args();
    kit::PointerTo<ks::Scene> scene;
    kit::PointerTo<ks::gi::LightProbes> resource;
    if (!kit::convert(args[0], &scene, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &resource, s, SOURCE_FILE, __LINE__, NAME)) return false;
    for (const se::Value& given : args) {
        if (given.isObject()) s.thisObject()->attachHiddenReference(given.toObject());
    }
    self->activate(scene.value, resource.value);
    return true;
}

// script: jsb.LightProbeInfo.addNode(node: jsb.Node or null) -> bool
bool js_ks_gi_LightProbeInfo_addNode(se::State& s) {
    constexpr const char* NAME = "js_ks_gi_LightProbeInfo_addNode";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gi::LightProbeInfo>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::Node> node;
    if (!kit::convert(s.args()[0], &node, s, SOURCE_FILE, __LINE__, NAME)) return false;
    const bool added = self->addNode(node.value);
    if (added) s.thisObject()->attachHiddenReference(s.args()[0].toObject());
    s.rval().setBoolean(added);
    return true;
}

} // namespace gi_ext

namespace ks::gi {

bool sevalue_to_native(const se::Value& from, Tetrahedron* to, se::Object* ctx) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<Tetrahedron>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    se::Value value;
    const auto present = [&](const char* key) {
        return object->getProperty(key, &value, true) && !value.isNullOrUndefined();
    };
    if (present("invalid")) ::sevalue_to_native(value, &to->invalid, ctx);
    if (present("vertex0")) ::sevalue_to_native(value, &to->vertex0, ctx);
    if (present("vertex1")) ::sevalue_to_native(value, &to->vertex1, ctx);
    if (present("vertex2")) ::sevalue_to_native(value, &to->vertex2, ctx);
    if (present("vertex3")) ::sevalue_to_native(value, &to->vertex3, ctx);
    if (present("neighbours")) {
        gi_ext::Neighbours read;
        if (gi_ext::sevalue_to_native(value, &read, ctx)) to->neighbours = read.values;
    }
    bool ok = true;
    if (present("matrix")) ok = ::sevalue_to_native(value, &to->matrix, ctx) && ok;
    if (present("offset")) ok = ::sevalue_to_native(value, &to->offset, ctx) && ok;
    if (present("sphere")) ok = sevalue_to_native(value, &to->sphere, ctx) && ok;
    return ok;
}

} // namespace ks::gi
