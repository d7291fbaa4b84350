#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ks {
class Node;
class RenderTexture;
class TextureCube;
namespace geometry {
class AABB;
} // namespace geometry
} // namespace ks

namespace ks::scene {

class Camera;
class RenderScene;

// Captures the surroundings of a point (cube probe: six faces into six render textures) or of a
// plane (planar probe: a source camera's mirrored view into one render texture) for model
// reflections. The pipeline renders the probes of ReflectionProbeManager's list whose need-render
// flag is set. A probe leaves that list, every entry of it, when destroyed or deleted, so the list
// never keeps a dangling pointer. Main thread only.
class ReflectionProbe {
public:
    static constexpr uint32_t PROBE_TYPE_CUBE = 0;
    static constexpr uint32_t PROBE_TYPE_PLANAR = 1;
    static constexpr uint32_t CUBE_FACE_COUNT = 6;
    // Euler angles in degrees the camera node takes to look at each cube face, in face order
    // (right, left, top, bottom, front, back).
    static constexpr std::array<Vec3, CUBE_FACE_COUNT> CAPTURE_ANGLES{
        Vec3(0.0F, -90.0F, 0.0F), Vec3(0.0F, 90.0F, 0.0F), Vec3(90.0F, 0.0F, 0.0F),
        Vec3(-90.0F, 0.0F, 0.0F), Vec3(0.0F, 0.0F, 0.0F),  Vec3(0.0F, 180.0F, 0.0F)};

    // The enabled probes, in the order they were enabled: ReflectionProbeManager's list.
    static const std::vector<ReflectionProbe*>& getEnabledProbes();

    explicit ReflectionProbe(uint32_t id);
    ~ReflectionProbe();
    ReflectionProbe(const ReflectionProbe&) = delete;
    ReflectionProbe& operator=(const ReflectionProbe&) = delete;

    // Keeps the nodes, places the box, makes the camera (once, on the root's temporary window)
    // and the planar texture sized like the main window.
    void initialize(Node* node, Node* cameraNode);
    // Six "capture" textures of resolution x resolution, only while there are none.
    void initBakedTextures();
    // Camera set up for a cube capture from the probe node's place.
    void resetCameraParams();
    void captureCubemap();
    // Turns the camera node to the cube face (0-5).
    void updateCameraDir(int32_t faceIdx);
    // Planar: projection, clear values and size follow the source camera; renders just before it.
    void syncCameraParams(const Camera* camera);
    // Planar: mirrors the source camera in the probe's plane and clips what lies behind it.
    void transformReflectionCamera(const Camera* camera);
    void renderPlanarReflection(const Camera* camera);
    void switchProbeType(int32_t type, const Camera* camera);
    // Stores the camera's clear colour RGBE-encoded, each channel scaled to 8 bits and over 255.
    void packBackgroundColor();
    // The point mirrored in the plane n . x = distance.
    static Vec3 reflect(const Vec3& point, const Vec3& normal, float distance);
    void updateBoundingBox();
    // Hands the planar texture to the planar-reflecting models of the scene inside the box.
    void updatePlanarTexture(const RenderScene* scene);
    // Planar: the planar texture's size; cube: resolution x resolution.
    Vec2 renderArea() const;
    bool isRGBE() const;
    // Adds or removes one entry of the probe in ReflectionProbeManager's list.
    void enable();
    void disable();
    // Frees the camera and every texture and leaves ReflectionProbeManager's list.
    void destroy();
    bool validate() const { return _cubemap != nullptr; }

    uint32_t getProbeId() const { return _probeId; }
    bool needRender() const { return _needRender; }
    void setNeedRender(bool value) { _needRender = value; }

    // Resizes every baked texture when the value changes.
    uint32_t getResolution() const { return _resolution; }
    void setResolution(uint32_t resolution);
    // Also the camera's clear flag when there is a camera.
    uint32_t getClearFlag() const { return _clearFlag; }
    void setClearFlag(uint32_t flag);
    const gfx::Color& getBackgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const gfx::Color& color) { _backgroundColor = color; }
    uint32_t getVisibility() const { return _visibility; }
    void setVisibility(uint32_t visibility) { _visibility = visibility; }
    uint32_t getProbeType() const { return _probeType; }
    void setProbeType(uint32_t type) { _probeType = type; }
    TextureCube* getCubeMap() const { return _cubemap.get(); }
    void setCubeMap(TextureCube* cube);
    // Half extents of the probe's box; the box itself moves on updateBoundingBox.
    const Vec3& getBoudingSize() const { return _size; }
    void setBoudingSize(const Vec3& size) { _size = size; }

    const std::vector<IntrusivePtr<RenderTexture>>& getBakedCubeTextures() const {
        return _bakedCubeTextures;
    }
    void setBakedCubeTextures(const std::vector<IntrusivePtr<RenderTexture>>& textures);
    RenderTexture* getRealtimePlanarTexture() const { return _realtimePlanarTexture.get(); }
    void setRealtimePlanarTexture(RenderTexture* texture);
    Camera* getCamera() const { return _camera.get(); }
    void setCamera(Camera* camera);
    Node* getNode() const { return _node.get(); }
    void setNode(Node* node);
    Node* getCameraNode() const { return _cameraNode.get(); }
    void setCameraNode(Node* node);
    Node* getPreviewSphere() const { return _previewSphere.get(); }
    void setPreviewSphere(Node* node);
    Node* getPreviewPlane() const { return _previewPlane.get(); }
    void setPreviewPlane(Node* node);
    geometry::AABB* getBoundingBox() const { return _boundingBox.get(); }
    void setBoundingBox(geometry::AABB* box);

    // What the last mirror gave the camera node.
    const Vec3& getCameraWorldPos() const { return _cameraWorldPos; }
    const Quaternion& getCameraWorldRotation() const { return _cameraWorldRotation; }
    const Vec3& getForward() const { return _forward; }
    const Vec3& getUp() const { return _up; }

private:
    // Clear colour, depth, stencil and flag, and the exposure settings of a fresh capture.
    void applyCaptureDefaults();

    std::vector<IntrusivePtr<RenderTexture>> _bakedCubeTextures;
    IntrusivePtr<RenderTexture> _realtimePlanarTexture;
    uint32_t _resolution{256};
    uint32_t _clearFlag{0};
    gfx::Color _backgroundColor{1.0F, 1.0F, 1.0F, 1.0F};
    uint32_t _visibility{0};
    uint32_t _probeType{PROBE_TYPE_CUBE};
    IntrusivePtr<TextureCube> _cubemap;
    Vec3 _size;
    IntrusivePtr<Camera> _camera;
    uint32_t _probeId{0};
    bool _needRender{false};
    IntrusivePtr<Node> _node;
    IntrusivePtr<Node> _cameraNode;
    IntrusivePtr<Node> _previewSphere;
    IntrusivePtr<Node> _previewPlane;
    IntrusivePtr<geometry::AABB> _boundingBox;
    Vec3 _cameraWorldPos;
    Quaternion _cameraWorldRotation;
    Vec3 _forward;
    Vec3 _up;
};

} // namespace ks::scene
