#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene/light-probes/Delaunay.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks::gi {
class LightProbes;
class LightProbesData;
} // namespace ks::gi

namespace se {
class Object;
class State;
class Value;
} // namespace se

// The light-probe members the module's table cannot express.
namespace gi_ext {

// A tetrahedron's four neighbours: elements 0 to 3 of an array (a missing one gives 0).
struct Neighbours {
    std::array<int32_t, 4> values{};
};
bool sevalue_to_native(const se::Value& from, Neighbours* to, se::Object* ctx = nullptr);
std::vector<int32_t> neighbours(const ks::gi::Tetrahedron& tetrahedron);

// new Tetrahedron(delaunay, w0, w1, w2, w3): refused (false) when an inner cell names a probe
// the Delaunay's list does not hold, or names no Delaunay.
bool js_new_ks_gi_Tetrahedron__SWIG_0(se::State& s);

// A script-made Delaunay together with the probe list it refers to, in one allocation: the
// list lives exactly as long as the Delaunay.
std::shared_ptr<ks::gi::Delaunay> delaunay(std::vector<ks::gi::Vertex>&& probes);

// data.getInterpolationSHCoefficients(index, weights, coefficients): the blended coefficients
// are written into the given array as nine new Vec3 objects.
bool js_ks_gi_LightProbesData_getInterpolationSHCoefficients(se::State& s);
// data.getInterpolationWeights(position, index, weights): the cell index; the weights are
// written into the weights object's x, y, z and w.
bool js_ks_gi_LightProbesData_getInterpolationWeights(se::State& s);

// The "_data" writes: a data object replaces the held one; null keeps it. The info's is stored
// only, never forwarded.
void keepData(ks::gi::LightProbes& lightProbes, ks::gi::LightProbesData* data);
void keepData(ks::IntrusivePtr<ks::gi::LightProbesData>& field, ks::gi::LightProbesData* data);

// info.activate(scene, lightProbes) and info.addNode(node): the info's script object keeps what
// the script gave it alive, since the info holds those objects without owning them.
bool js_ks_gi_LightProbeInfo_activate(se::State& s);
bool js_ks_gi_LightProbeInfo_addNode(se::State& s);

} // namespace gi_ext

namespace ks::gi {
// The record converters of the module's record classes (written with the classes).
bool sevalue_to_native(const se::Value& from, Vertex* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, CircumSphere* to, se::Object* ctx);
// A tetrahedron from a wrapped Tetrahedron (copied) or a plain object, property by property
// (absent, undefined and null keep their field); false when matrix, offset or sphere fail.
bool sevalue_to_native(const se::Value& from, Tetrahedron* to, se::Object* ctx = nullptr);
} // namespace ks::gi
