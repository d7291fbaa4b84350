#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cstdint>

namespace ks {
class Node;
class TextureCube;
namespace geometry {
class AABB;
} // namespace geometry
} // namespace ks

namespace ks::scene {

class Camera;

// Captures the surroundings of a point or a plane for model reflections. So far its id and its
// place in the probe list: a probe leaves the list when it is deleted, so the list never keeps
// a dangling pointer. Main thread only.
class ReflectionProbe {
public:
    explicit ReflectionProbe(uint32_t id);
    ~ReflectionProbe();
    ReflectionProbe(const ReflectionProbe&) = delete;
    ReflectionProbe& operator=(const ReflectionProbe&) = delete;

    uint32_t getProbeId() const { return _probeId; }

    // What models read of a probe for their reflection uniforms.
    static constexpr uint32_t PROBE_TYPE_CUBE = 0;
    static constexpr uint32_t PROBE_TYPE_PLANAR = 1;
    uint32_t getProbeType() const { return _probeType; }
    void setProbeType(uint32_t type) { _probeType = type; }
    TextureCube* getCubeMap() const { return _cubemap.get(); }
    void setCubeMap(TextureCube* cube);
    // Half extents of the probe's box.
    const Vec3& getBoudingSize() const { return _size; }
    void setBoudingSize(const Vec3& size) { _size = size; }
    Node* getNode() const { return _node.get(); }
    void setNode(Node* node);
    // The cube map's encoding; scenes carry no sky settings yet, so a probe without a cube map
    // counts as RGBE.
    bool isRGBE() const;

    // What a bake reads: the probe's box (a cube probe bakes the models overlapping it), the
    // camera it renders from, and the layers that camera renders.
    geometry::AABB* getBoundingBox() const { return _boundingBox.get(); }
    void setBoundingBox(geometry::AABB* box);
    Camera* getCamera() const { return _camera.get(); }
    void setCamera(Camera* camera);
    uint32_t getVisibility() const { return _visibility; }
    void setVisibility(uint32_t visibility) { _visibility = visibility; }

private:
    uint32_t _probeId{0};
    uint32_t _probeType{PROBE_TYPE_CUBE};
    IntrusivePtr<TextureCube> _cubemap;
    Vec3 _size;
    IntrusivePtr<Node> _node;
    IntrusivePtr<geometry::AABB> _boundingBox;
    IntrusivePtr<Camera> _camera;
    uint32_t _visibility{0};
};

} // namespace ks::scene
