#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/scene/light-probes/LightProbe.h"

#include <cstdint>
#include <vector>

namespace ks {
class Node;
class Scene;
} // namespace ks

namespace ks::gi {

class LightProbeInfo;

// The light-probe settings the pipeline renders with, and the data models interpolate in.
// Owned by the pipeline scene data; main thread only.
class LightProbes {
public:
    // Copies the info's settings and shares its data.
    void initialize(const LightProbeInfo* info);
    bool empty() const { return !_data || _data->empty(); }

    float getGIScale() const { return _giScale; }
    void setGIScale(float value) { _giScale = value; }
    float getLightProbeSphereVolume() const { return _lightProbeSphereVolume; }
    void setLightProbeSphereVolume(float value) { _lightProbeSphereVolume = value; }
    uint32_t getGISamples() const { return _giSamples; }
    void setGISamples(uint32_t value) { _giSamples = value; }
    uint32_t getBounces() const { return _bounces; }
    void setBounces(uint32_t value) { _bounces = value; }
    float getReduceRinging() const { return _reduceRinging; }
    void setReduceRinging(float value) { _reduceRinging = value; }
    bool isShowProbe() const { return _showProbe; }
    void setShowProbe(bool value) { _showProbe = value; }
    bool isShowWireframe() const { return _showWireframe; }
    void setShowWireframe(bool value) { _showWireframe = value; }
    bool isShowConvex() const { return _showConvex; }
    void setShowConvex(bool value) { _showConvex = value; }
    LightProbesData* getData() const { return _data.get(); }
    void setData(LightProbesData* data) { _data = data; }

    WeakLinks& weakLinks() { return _weakLinks; }

private:
    float _giScale{1.0F};
    float _lightProbeSphereVolume{1.0F};
    uint32_t _giSamples{1024};
    uint32_t _bounces{2};
    float _reduceRinging{0.0F};
    bool _showProbe{true};
    bool _showWireframe{true};
    bool _showConvex{false};
    IntrusivePtr<LightProbesData> _data;
    WeakLinks _weakLinks; // the infos activated with these probes
};

// A node carrying probes, with their positions relative to the node's world position.
struct ProbeNodeEntry {
    Node* node{nullptr}; // not owned
    std::vector<Vec3> probes;
};

// A scene's authored light-probe settings: the probe nodes, the baked data, and the active
// record its changes are forwarded to once activated. Main thread only.
class LightProbeInfo : public RefCounted {
public:
    LightProbeInfo() = default;
    ~LightProbeInfo() override = default;

    // Each setter stores a changed value and forwards it to the active record.
    void setGIScale(float value);
    float getGIScale() const { return _giScale; }
    void setLightProbeSphereVolume(float value);
    float getLightProbeSphereVolume() const { return _lightProbeSphereVolume; }
    void setGISamples(uint32_t value);
    uint32_t getGISamples() const { return _giSamples; }
    void setBounces(uint32_t value);
    uint32_t getBounces() const { return _bounces; }
    void setReduceRinging(float value);
    float getReduceRinging() const { return _reduceRinging; }
    void setShowProbe(bool value);
    bool isShowProbe() const { return _showProbe; }
    void setShowWireframe(bool value);
    bool isShowWireframe() const { return _showWireframe; }
    void setShowConvex(bool value);
    bool isShowConvex() const { return _showConvex; }
    void setData(LightProbesData* data);
    LightProbesData* getData() const { return _data.get(); }

    // Remembers the scene and the active record, and hands the settings to it.
    void activate(Scene* scene, LightProbes* resource);
    Scene* getScene() const { return _scene.get(); }
    LightProbes* getResource() const { return _resource; }

    bool addNode(Node* node);
    bool removeNode(Node* node);
    void syncData(Node* node, const std::vector<Vec3>& probes);
    bool isUniqueNode() const { return _nodes.size() == 1; }
    const std::vector<ProbeNodeEntry>& getNodes() const { return _nodes; }

    // Rebuilds the probes from the nodes' world positions, and their cells unless told not to.
    void update(bool updateTetrahedrons = true);
    void clearSHCoefficients();
    void onProbeBakeFinished();
    void onProbeBakeCleared();
    // Notifies the node and then its subtree, parents first.
    void onProbeBakingChanged(Node* node);

    // The settings, public: the script bindings store into them without forwarding.
    float _giScale{1.0F};
    float _lightProbeSphereVolume{1.0F};
    uint32_t _giSamples{1024};
    uint32_t _bounces{2};
    float _reduceRinging{0.0F};
    bool _showProbe{true};
    bool _showWireframe{true};
    bool _showConvex{false};
    IntrusivePtr<LightProbesData> _data;

private:
    // Every model of the scene's render scene, or none without one.
    template <typename F>
    void forEachModel(F&& visit);

    // The scene's globals hold this info, so a count would close a cycle: cleared as it goes.
    WeakLink<Scene> _scene;
    std::vector<ProbeNodeEntry> _nodes;
    // The pipeline scene data's or a script's; forgotten when it goes.
    WeakLink<LightProbes> _resource;
};

} // namespace ks::gi
