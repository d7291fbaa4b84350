#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ks {
class Node;
namespace geometry {
class Frustum;
class Ray;
} // namespace geometry
namespace gfx {
class Device;
} // namespace gfx
} // namespace ks

namespace ks::scene {

class RenderScene;
class RenderWindow;

// What initialize configures a camera with; targetDisplay and pipeline are not read.
struct ICameraInfo {
    std::string name;
    Node* node{nullptr};
    uint32_t projection{0};
    std::optional<uint32_t> targetDisplay;
    RenderWindow* window{nullptr};
    uint32_t priority{0};
    std::optional<std::string> pipeline;
    int32_t cameraType{-1};
    uint32_t trackingType{0};
    uint32_t usage{100};
};

// The render-side camera: takes its pose from a node, keeps projection, viewport and clear
// values, and derives view, projection and view-projection matrices, their inverses and the
// frustum, each only when its inputs changed. Main thread only (the id counter is atomic).
class Camera final : public RefCounted {
public:
    static constexpr uint32_t PROJECTION_PERSPECTIVE = 1;
    static constexpr uint32_t DEFAULT_VISIBILITY = 0xEDFFFFFF;
    static constexpr uint32_t APERTURE_COUNT = 23;
    static constexpr uint32_t SHUTTER_COUNT = 13;
    static constexpr uint32_t ISO_COUNT = 4;

    explicit Camera(gfx::Device* device);
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool initialize(const ICameraInfo& info);
    // Leaves the camera without window and frustum; it is not reused after that.
    void destroy();
    void attachToScene(RenderScene* scene);
    void detachFromScene();
    // Null takes the root's main window; without one the camera ends without a window.
    void changeTargetWindow(RenderWindow* window);
    // Leaves the window's list but keeps the pointer.
    void detachCamera();
    void resize(uint32_t width, uint32_t height);
    void setFixedSize(uint32_t width, uint32_t height);
    // Deprecated form: warns, then as setViewportInOrientedSpace.
    void setViewport(const Rect& rect);
    void setViewportInOrientedSpace(const Rect& rect);
    void update(bool forceUpdate = false);
    // Replaces the near plane of the projection by a view-space clip plane.
    void calculateObliqueMat(const Vec4& viewPlane);
    float getClipSpaceMinz() const;

    geometry::Ray screenPointToRay(float x, float y);
    Vec3 screenToWorld(const Vec3& screenPos);
    Vec3 worldToScreen(const Vec3& worldPos);
    Mat4 worldMatrixToScreen(const Mat4& worldMatrix, uint32_t width, uint32_t height);

    void setNode(Node* node);
    Node* getNode() const { return _node.get(); }
    bool isCullingEnabled() const { return _cullingEnabled; }
    void setCullingEnable(bool enabled) { _cullingEnabled = enabled; }
    void syncCameraEditor(Camera* /*camera*/) {}
    void initGeometryRenderer() {}

    static float getStandardExposureValue() { return 1.0F / 38400.0F; }
    static float getStandardLightMeterScale() { return 10000.0F; }

    // --- script properties
    uint32_t getIso() const { return _iso; }
    uint32_t getShutter() const { return _shutter; }
    uint32_t getAperture() const { return _aperture; }
    // An index outside its table is refused with a log line; the previous one stays.
    void setIso(uint32_t index);
    void setShutter(uint32_t index);
    void setAperture(uint32_t index);
    float getIsoValue() const { return _isoValue; }
    float getShutterValue() const { return _shutterValue; }
    float getApertureValue() const { return _apertureValue; }
    float getExposure() const { return _exposure; }
    float getEc() const { return _ec; }
    void setEc(float ec) { _ec = ec; }

    RenderWindow* getWindow() const { return _window; }
    void setWindow(RenderWindow* window); // no attach or detach
    const Vec3& getForward() const { return _forward; }
    void setForward(const Vec3& forward) { _forward = forward; }
    const Vec3& getPosition() const { return _position; }
    void setPosition(const Vec3& position) { _position = position; }

    uint32_t getProjectionType() const { return _projectionType; }
    void setProjectionType(uint32_t type);
    uint32_t getFovAxis() const { return _fovAxis; }
    void setFovAxis(uint32_t axis);
    float getFov() const { return _fov; }
    void setFov(float fov);
    float getNearClip() const { return _nearClip; }
    void setNearClip(float nearClip);
    float getFarClip() const { return _farClip; }
    void setFarClip(float farClip);
    float getOrthoHeight() const { return _orthoHeight; }
    void setOrthoHeight(float height);

    const Rect& getViewport() const { return _viewport; }
    const Rect& getOrientedViewport() const { return _orientedViewport; }
    const gfx::Color& getClearColor() const { return _clearColor; }
    void setClearColor(const gfx::Color& color) { _clearColor = color; }
    float getClearDepth() const { return _clearDepth; }
    void setClearDepth(float depth) { _clearDepth = depth; }
    uint32_t getClearFlag() const { return _clearFlag; }
    void setClearFlag(uint32_t flag) { _clearFlag = flag; }
    uint32_t getClearStencil() const { return _clearStencil; }
    void setClearStencil(uint32_t stencil) { _clearStencil = stencil; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    // Null after destroy.
    geometry::Frustum* getFrustum() const { return _frustum.get(); }
    // Copies into the camera's own frustum; nothing after destroy.
    void setFrustum(const geometry::Frustum& frustum);
    bool isWindowSize() const { return _isWindowSize; }
    void setWindowSize(bool value) { _isWindowSize = value; }
    uint32_t getPriority() const { return _priority; }
    void setPriority(uint32_t priority) { _priority = priority; }
    float getScreenScale() const { return _screenScale; }
    void setScreenScale(float scale) { _screenScale = scale; }
    uint32_t getVisibility() const { return _visibility; }
    void setVisibility(uint32_t visibility) { _visibility = visibility; }
    uint32_t getCameraUsage() const { return _cameraUsage; }
    void setCameraUsage(uint32_t usage) { _cameraUsage = usage; }
    uint32_t getTrackingType() const { return _trackingType; }
    void setTrackingType(uint32_t type) { _trackingType = type; }
    int32_t getCameraType() const { return _cameraType; }
    void setCameraType(int32_t type) { _cameraType = type; }

    uint32_t getWidth() const { return _width; }
    uint32_t getHeight() const { return _height; }
    float getAspect() const { return _aspect; }
    RenderScene* getScene() const { return _scene; }
    const std::string& getName() const { return _name; }
    uint32_t getSurfaceTransform() const { return _surfaceTransform; }
    uint32_t getSystemWindowId() const { return _systemWindowId; }
    uint32_t getCameraId() const { return _cameraId; }
    gfx::Device* getDevice() const { return _device; }

    const Mat4& getMatView() const { return _matView; }
    const Mat4& getMatProj() const { return _matProj; }
    const Mat4& getMatProjInv() const { return _matProjInv; }
    const Mat4& getMatViewProj() const { return _matViewProj; }
    const Mat4& getMatViewProjInv() const { return _matViewProjInv; }
    bool isProjectionDirty() const { return _isProjDirty; }

private:
    void updateExposure();
    // Width over height of the viewport on the window, inverted for a rotated swapchain.
    void updateAspect(bool invertForRotation);
    uint32_t currentSurfaceTransform() const;
    // The surface pre-transform of the current orientation, with the device's clip-space sign.
    void preTransform(float& x, float& y) const;
    void normalizedScreen(float x, float y, float& nx, float& ny) const;

    bool _isWindowSize{true};
    float _screenScale{1.0F};
    gfx::Device* _device{nullptr};
    WeakLink<RenderScene> _scene; // not owned; cleared when the scene goes
    IntrusivePtr<Node> _node;
    std::string _name;
    bool _enabled{false};
    bool _cullingEnabled{true};
    uint32_t _projectionType{2};
    float _aspect{1.0F};
    float _orthoHeight{10.0F};
    uint32_t _fovAxis{0};
    float _fov{0.7853982F};
    float _nearClip{1.0F};
    float _farClip{1000.0F};
    gfx::Color _clearColor{0.2F, 0.2F, 0.2F, 1.0F};
    Rect _viewport{0.0F, 0.0F, 1.0F, 1.0F};
    Rect _orientedViewport{0.0F, 0.0F, 1.0F, 1.0F};
    uint32_t _surfaceTransform{0};
    bool _isProjDirty{true};
    Mat4 _matView;
    Mat4 _matProj;
    Mat4 _matProjInv;
    Mat4 _matViewProj;
    Mat4 _matViewProjInv;
    IntrusivePtr<geometry::Frustum> _frustum;
    Vec3 _forward;
    Vec3 _position;
    uint32_t _priority{0};
    uint32_t _aperture{19};
    float _apertureValue;
    uint32_t _shutter{7};
    float _shutterValue;
    uint32_t _iso{0};
    float _isoValue;
    float _ec{0.0F};
    WeakLink<RenderWindow> _window; // the window holds its cameras
    uint32_t _width{0};
    uint32_t _height{0};
    uint32_t _clearFlag{0};
    float _clearDepth{1.0F};
    int32_t _cameraType{-1};
    uint32_t _trackingType{0};
    uint32_t _cameraUsage{100};
    uint32_t _cameraId;
    uint32_t _visibility{DEFAULT_VISIBILITY};
    float _exposure{0.0F};
    uint32_t _clearStencil{0};
    uint32_t _systemWindowId{0};
};

} // namespace ks::scene
