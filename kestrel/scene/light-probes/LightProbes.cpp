/*
 * Keeps a scene's authored probe settings in step with the record the pipeline renders from, and
 * rebuilds the probe data when nodes change. Nodes are registered first, then given their probe
 * offsets, and an update turns these into world positions, probes and cells. The info and the
 * active record share one data object, so a rebuild shows in both. Bake events travel from the
 * scene down through its nodes.
 */
#include "kestrel/scene/light-probes/LightProbes.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"

namespace ks::gi {

void LightProbes::initialize(const LightProbeInfo* info) {
    if (!info) return;
    _giScale = info->getGIScale();
    _lightProbeSphereVolume = info->getLightProbeSphereVolume();
    _giSamples = info->getGISamples();
    _bounces = info->getBounces();
    _reduceRinging = info->getReduceRinging();
    _showProbe = info->isShowProbe();
    _showWireframe = info->isShowWireframe();
    _showConvex = info->isShowConvex();
    _data = info->getData();
}

// NAME serves as both the setter defined here and the one called on the record, so a new setting
// needs a setter of the same name on LightProbes. The comparison is with the info's own field, and
// an equal value is not forwarded.
#define KS_LIGHT_PROBE_SETTER(NAME, TYPE, FIELD) \
    void LightProbeInfo::NAME(TYPE value) {      \
        if (FIELD == value) return;              \
        FIELD = value;                           \
        if (_resource) _resource->NAME(value);   \
    }

KS_LIGHT_PROBE_SETTER(setGIScale, float, _giScale)
KS_LIGHT_PROBE_SETTER(setLightProbeSphereVolume, float, _lightProbeSphereVolume)
KS_LIGHT_PROBE_SETTER(setGISamples, uint32_t, _giSamples)
KS_LIGHT_PROBE_SETTER(setBounces, uint32_t, _bounces)
KS_LIGHT_PROBE_SETTER(setReduceRinging, float, _reduceRinging)
KS_LIGHT_PROBE_SETTER(setShowProbe, bool, _showProbe)
KS_LIGHT_PROBE_SETTER(setShowWireframe, bool, _showWireframe)
KS_LIGHT_PROBE_SETTER(setShowConvex, bool, _showConvex)

#undef KS_LIGHT_PROBE_SETTER

void LightProbeInfo::setData(LightProbesData* data) {
    _data = data;
    if (_resource) _resource->setData(data);
}

// A null resource detaches the info: later changes are kept here and reach a record at the next
// activation, through initialize.
void LightProbeInfo::activate(Scene* scene, LightProbes* resource) {
    _scene = scene;
    _resource = resource;
    if (resource) resource->initialize(this);
}

// Refuses a node already listed, which lets removeNode and syncData stop at the first match. The
// new entry has no probes until syncData fills it.
bool LightProbeInfo::addNode(Node* node) {
    if (!node) return false;
    for (const ProbeNodeEntry& entry : _nodes) {
        if (entry.node == node) return false;
    }
    _nodes.push_back(ProbeNodeEntry{node, {}});
    return true;
}

bool LightProbeInfo::removeNode(Node* node) {
    if (!node) return false;
    for (auto it = _nodes.begin(); it != _nodes.end(); ++it) {
        if (it->node == node) {
            _nodes.erase(it);
            return true;
        }
    }
    return false;
}

// A node that was not added is ignored. The probes and cells change at the next update.
void LightProbeInfo::syncData(Node* node, const std::vector<Vec3>& probes) {
    for (ProbeNodeEntry& entry : _nodes) {
        if (entry.node == node) {
            entry.probes = probes;
            return;
        }
    }
}

template <typename F>
void LightProbeInfo::forEachModel(F&& visit) {
    if (!_scene || !_scene->getRenderScene()) return;
    for (const auto& model : _scene->getRenderScene()->getModels()) {
        if (model) visit(*model);
    }
}

void LightProbeInfo::update(bool updateTetrahedrons) {
    KS_CHECK_MAIN_THREAD("LightProbeInfo::update");
    // Going through setData hands the new object to the active record as well.
    if (!_data) setData(new LightProbesData());

    // Offsets are added unrotated and unscaled: probes sit where the author placed them.
    std::vector<Vec3> points;
    // The entries do not own their nodes, so a node has to be removed from the list before it is
    // destroyed.
    for (const ProbeNodeEntry& entry : _nodes) {
        if (!entry.node) continue;
        const Vec3& origin = entry.node->getWorldPosition();
        for (const Vec3& offset : entry.probes) {
            points.emplace_back(origin.x + offset.x, origin.y + offset.y, origin.z + offset.z);
        }
    }

    // A model's index refers to the cells about to be replaced. -1 is no valid cell, and
    // getInterpolationWeights starts from cell 0 for it.
    const auto resetIndex = [](scene::Model& model) { model.setTetrahedronIndex(-1); };
    // A tetrahedron needs four points; with fewer, the probes and cells are dropped altogether.
    if (points.size() >= 4) {
        _data->updateProbes(points);
        if (updateTetrahedrons) {
            forEachModel(resetIndex);
            _data->updateTetrahedrons();
        }
    } else {
        forEachModel(resetIndex);
        _data->reset();
    }
}

// Probes and cells stay, but hasCoefficients turns false, so the blend fails until new
// coefficients are stored.
void LightProbeInfo::clearSHCoefficients() {
    if (!_data) return;
    for (Vertex& probe : _data->getProbes()) probe.coefficients.clear();
    forEachModel([](scene::Model& model) { model.clearSHUBOs(); });
}

void LightProbeInfo::onProbeBakeFinished() { onProbeBakingChanged(_scene); }

void LightProbeInfo::onProbeBakeCleared() {
    // Cleared before the event, so listeners already find the coefficients gone.
    clearSHCoefficients();
    onProbeBakingChanged(_scene);
}

void LightProbeInfo::onProbeBakingChanged(Node* node) {
    if (!node) return;
    // Pre-order with a stack of its own (a tree of any depth); each node's children are taken
    // as a copy once it has emitted: a listener may reparent children while the walk runs.
    std::vector<IntrusivePtr<Node>> stack{IntrusivePtr<Node>(node)};
    while (!stack.empty()) {
        // The counted pointer keeps the node alive while its listeners run, even if one of them
        // detaches it.
        const IntrusivePtr<Node> current = std::move(stack.back());
        stack.pop_back();
        current->emitLightProbeBakingChanged();
        const std::vector<IntrusivePtr<Node>>& children = current->getChildren();
        // Pushed in reverse so that the first child is popped first: for children B and C, B and
        // its whole subtree are notified before C.
        for (size_t i = children.size(); i-- > 0;) {
            if (children[i]) stack.push_back(children[i]);
        }
    }
}

} // namespace ks::gi
