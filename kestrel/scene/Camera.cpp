/*
 * Turns a node's pose and the lens settings into view, projection and frustum, and converts points
 * between screen and world. Projection setters store a value and mark the projection dirty;
 * update() then rebuilds what changed. The screen conversions read the matrices left by the last
 * update(), so call it first after a move or a new setting. Window changes and viewport changes
 * also set the aspect, taking the rotation of the window's surface into account. Exposure stands
 * apart and is recomputed as soon as one of its settings changes.
 */
#include "kestrel/scene/Camera.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Ray.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"

#include <array>
#include <atomic>
#include <cmath>

namespace ks::scene {

namespace {

// Atomic, so cameras constructed on different threads still get different ids; the first one gets
// 0.
std::atomic<uint32_t> nextCameraId{0};

// This table and the two below must list as many values as their counts: std::array fills missing
// entries with 0, and a shutter or ISO of 0 would divide by zero in updateExposure().
constexpr std::array<float, Camera::APERTURE_COUNT> F_STOPS = {
    1.8F, 2.0F, 2.2F, 2.5F,  2.8F,  3.2F,  3.5F,  4.0F,  4.5F,  5.0F,  5.6F,  6.3F,
    7.1F, 8.0F, 9.0F, 10.0F, 11.0F, 13.0F, 14.0F, 16.0F, 18.0F, 20.0F, 22.0F,
};
constexpr std::array<float, Camera::SHUTTER_COUNT> SHUTTERS = {
    1.0F,           1.0F / 2.0F,    1.0F / 4.0F,    1.0F / 8.0F,   1.0F / 15.0F,
    1.0F / 30.0F,   1.0F / 60.0F,   1.0F / 125.0F,  1.0F / 250.0F, 1.0F / 500.0F,
    1.0F / 1000.0F, 1.0F / 2000.0F, 1.0F / 4000.0F,
};
constexpr std::array<float, Camera::ISO_COUNT> ISOS = {100.0F, 200.0F, 400.0F, 800.0F};

// Surface pre-transform entries (m0, m1, m2, m3) by surface transform.
constexpr std::array<std::array<float, 4>, 4> PRE_TRANSFORMS = {{
    {1.0F, 0.0F, 0.0F, 1.0F},
    {0.0F, 1.0F, -1.0F, 0.0F},
    {-1.0F, 0.0F, 0.0F, -1.0F},
    {0.0F, -1.0F, 1.0F, 0.0F},
}};

// Transforms 1 and 3 are the quarter turns, which swap width and height; 0 and 2 keep them.
bool isRotated(uint32_t surfaceTransform) { return (surfaceTransform & 1U) != 0; }

float signOf(float v) { return v > 0.0F ? 1.0F : (v < 0.0F ? -1.0F : 0.0F); }

} // namespace

// Starts from aperture 16, shutter 1/125 and ISO 100; initialize() turns these into the exposure.
Camera::Camera(gfx::Device* device)
    : _device(device),
      _frustum(new geometry::Frustum()),
      _apertureValue(F_STOPS[19]),
      _shutterValue(SHUTTERS[7]),
      _isoValue(ISOS[0]),
      _cameraId(nextCameraId.fetch_add(1)) {
    _frustum->setType(256); // a camera's frustum, as scripts tell it apart
}

Camera::~Camera() = default;

bool Camera::initialize(const ICameraInfo& info) {
    _cameraUsage = info.usage;
    _cameraType = info.cameraType;
    _trackingType = info.trackingType;
    _node = info.node;
    _width = 1;
    _height = 1;
    _clearFlag = 0;
    _clearDepth = 1.0F;
    _visibility = DEFAULT_VISIBILITY;
    _name = info.name;
    _priority = info.priority;
    _screenScale = 1.0F;
    _projectionType = info.projection;
    _aspect = 1.0F;
    updateExposure();
    // Comes last because it replaces the 1 by 1 size and the aspect set above; they remain only
    // when there is no window to use. A null info.window selects the main window.
    changeTargetWindow(info.window);
    return true;
}

// Afterwards update() returns early and setFrustum() does nothing, because the frustum is gone.
// The node pointer is kept.
void Camera::destroy() {
    const IntrusivePtr<Camera> self(this); // the window may hold the last reference
    _enabled = false;
    _scene = nullptr;
    if (_window) {
        _window->detachCamera(this);
        _window = nullptr;
    }
    _name.clear();
    _frustum = nullptr;
}

void Camera::attachToScene(RenderScene* scene) {
    _enabled = true;
    _scene = scene;
}

void Camera::detachFromScene() {
    _enabled = false;
    _scene = nullptr;
}

// Stores the pointer alone. Attaching to the window and taking over its size and aspect is the
// work of changeTargetWindow().
void Camera::setWindow(RenderWindow* window) { _window = window; }

void Camera::changeTargetWindow(RenderWindow* window) {
    // Detaching from the old window may drop the last reference, so this one keeps the camera
    // alive until it is attached to the new window.
    const IntrusivePtr<Camera> self(this);
    if (_window) _window->detachCamera(this);
    RenderWindow* target = window;
    if (!target) {
        render::RenderRoot* root = render::RenderRoot::current();
        target = root ? root->getMainWindow() : nullptr;
    }
    // With neither a given nor a main window the camera is left without one and keeps its last
    // size and aspect.
    if (!target) {
        _window = nullptr;
        return;
    }
    target->attachCamera(this);
    _window = target;
    gfx::Swapchain* swapchain = target->getSwapchain();
    const float winW = static_cast<float>(target->getWidth());
    const float winH = static_cast<float>(target->getHeight());
    // On a quarter turn the camera takes the size as the viewer sees it: a 1080 by 1920 window
    // gives a 1920 by 1080 camera and, with a full viewport, an aspect of about 1.78.
    if (swapchain && isRotated(static_cast<uint32_t>(swapchain->getSurfaceTransform()))) {
        _width = target->getHeight();
        _height = target->getWidth();
        _aspect = (_viewport.height * winH) / (_viewport.width * winW);
    } else {
        _width = target->getWidth();
        _height = target->getHeight();
        _aspect = (_viewport.width * winW) / (_viewport.height * winH);
    }
    _isProjDirty = true;
    if (swapchain) _systemWindowId = swapchain->getWindowId();
}

void Camera::detachCamera() {
    if (!_window) return;
    const IntrusivePtr<Camera> self(this);
    _window->detachCamera(this);
}

// Works from the window's size, not from _width and _height, and does nothing without a window.
// _viewport is in the unrotated space of the surface, so a quarter turn needs the inverse ratio.
// The viewport and the window must not have a zero side.
void Camera::updateAspect(bool invertForRotation) {
    if (!_window) return;
    const float winW = static_cast<float>(_window->getWidth());
    const float winH = static_cast<float>(_window->getHeight());
    _aspect = (_viewport.width * winW) / (_viewport.height * winH);
    if (invertForRotation && isRotated(currentSurfaceTransform())) _aspect = 1.0F / _aspect;
}

void Camera::resize(uint32_t width, uint32_t height) {
    if (!_window) return;
    _width = width;
    _height = height;
    updateAspect(true);
    _isProjDirty = true;
}

// Unlike resize(), this stores the size even without a window and clears _isWindowSize.
void Camera::setFixedSize(uint32_t width, uint32_t height) {
    _width = width;
    _height = height;
    updateAspect(false);
    _isProjDirty = true;
    _isWindowSize = false;
}

void Camera::setViewport(const Rect& rect) {
    debug::warnID(8302);
    setViewportInOrientedSpace(rect);
}

// Keeps two rectangles: _viewport, turned into the surface's space, and _orientedViewport, as the
// viewer sees it, which the screen conversions use. Both hold fractions of the window, not pixels.
void Camera::setViewportInOrientedSpace(const Rect& rect) {
    const float x = rect.x;
    float y = rect.y;
    const float w = rect.width;
    const float h = rect.height;
    // Measures y from the opposite edge on such devices: y 0 with height 0.25 becomes 0.75.
    if (_device && _device->getCapabilities().screenSpaceSignY < 0.0F) y = 1.0F - y - h;
    switch (currentSurfaceTransform()) {
    case 0: _viewport = Rect(x, y, w, h); break;
    // On a quarter turn the sides swap: (0, 0, 1, 0.5) becomes (0.5, 0, 0.5, 1).
    case 1: _viewport = Rect(1.0F - y - h, x, h, w); break;
    case 2: _viewport = Rect(1.0F - x - w, 1.0F - y - h, w, h); break;
    case 3: _viewport = Rect(y, 1.0F - x - w, h, w); break;
    default: break;
    }
    _orientedViewport = Rect(x, y, w, h);
    updateAspect(true);
    _isProjDirty = true;
}

// A window without a swapchain has no surface to rotate, so it counts as 0, the unrotated case.
uint32_t Camera::currentSurfaceTransform() const {
    if (!_window || !_window->getSwapchain()) return 0;
    return static_cast<uint32_t>(_window->getSwapchain()->getSurfaceTransform());
}

float Camera::getClipSpaceMinz() const {
    return _device ? _device->getCapabilities().clipSpaceMinZ : -1.0F;
}

// Rebuilds in steps: the view when the node moved or the caller forces it, the projection when a
// setting or the surface rotation changed, and the combined matrices and frustum when either did.
// It must run before the node's changed flags are cleared, or the move is missed.
void Camera::update(bool forceUpdate) {
    if (!_node || !_frustum) return; // no pose, or destroyed
    const bool moved = _node->getChangedFlags() != 0;
    bool dirty = forceUpdate || moved;
    if (dirty) {
        _matView = _node->getWorldMatrix().inverted();
        // The third row of the view matrix is the camera's z axis in world space; the camera looks
        // along its negative.
        _forward.set(-_matView.m[2], -_matView.m[6], -_matView.m[10]);
        // A scaled node must not scale the view.
        Mat4 scale;
        // The inverted world matrix carries the inverse scale, so multiplying by the scale from
        // the left cancels it: a node scaled by 2 leaves 0.5, and 2 times 0.5 is 1.
        scale.scale(_node->getWorldScale());
        Mat4::multiply(scale, _matView, _matView);
        _position = _node->getWorldPosition();
    }
    // Read on each update because the surface can rotate without any setter of the camera being
    // called.
    const uint32_t orientation = currentSurfaceTransform();
    if (_window && _window->getSwapchain()) {
        _systemWindowId = _window->getSwapchain()->getWindowId();
    }
    if (_isProjDirty || orientation != _surfaceTransform) {
        _surfaceTransform = orientation;
        const gfx::DeviceCaps caps = _device ? _device->getCapabilities() : gfx::DeviceCaps();
        if (_projectionType == PROJECTION_PERSPECTIVE) {
            Mat4::createPerspective(_fov, _aspect, _nearClip, _farClip, _fovAxis == 0,
                                    caps.clipSpaceMinZ, caps.clipSpaceSignY,
                                    static_cast<int32_t>(orientation), _matProj);
        } else {
            // _orthoHeight is half the visible height: 10 with aspect 2 shows x from -20 to 20 and
            // y from -10 to 10.
            const float x = _orthoHeight * _aspect;
            const float y = _orthoHeight;
            Mat4::createOrthographic(-x, x, -y, y, _nearClip, _farClip, caps.clipSpaceMinZ,
                                     caps.clipSpaceSignY, static_cast<int32_t>(orientation),
                                     _matProj);
        }
        _matProjInv = _matProj.inverted();
        _isProjDirty = false;
        // The combined matrices depend on the projection too, so they must follow even when the
        // node stood still.
        dirty = true;
    }
    if (dirty) {
        Mat4::multiply(_matProj, _matView, _matViewProj);
        _matViewProjInv = _matViewProj.inverted();
        // The projection above maps depth to the device's range; the frustum reads it so.
        _frustum->update(_matViewProj, _matViewProjInv, getClipSpaceMinz());
    }
}

// Rewrites the depth row of the projection for a clip plane given in view space. It needs the
// inverse that update() computed, and the plane's dot product with q must not be 0. The result
// lasts until update() next rebuilds the projection.
void Camera::calculateObliqueMat(const Vec4& viewPlane) {
    Vec4 q(signOf(viewPlane.x), signOf(viewPlane.y), 1.0F, 0.0F);
    _matProjInv.transformVec4(q);
    // Taken from elements that the lines below never write, so repeated calls do not pile up.
    const Vec4 m(_matProj.m[3], _matProj.m[7], getClipSpaceMinz(), _matProj.m[15]);
    const float factor = 2.0F / viewPlane.dot(q);
    _matProj.m[2] = viewPlane.x * factor - m.x;
    _matProj.m[6] = viewPlane.y * factor - m.y;
    _matProj.m[10] = viewPlane.z * factor - m.z;
    _matProj.m[14] = viewPlane.w * factor - m.w;
}

// Uses the rotation stored by the last update(), which is the one the matrices were built with.
// For transform 1 and a positive sign, (1, 0) becomes (0, 1).
void Camera::preTransform(float& x, float& y) const {
    const auto& p = PRE_TRANSFORMS[_surfaceTransform & 3U];
    const float s = _device ? _device->getCapabilities().clipSpaceSignY : 1.0F;
    // Both results need the old x and y, so they are computed before either is overwritten.
    const float px = p[0] * x + p[2] * y * s;
    const float py = p[1] * x + p[3] * y * s;
    x = px;
    y = py;
}

// Maps pixels to -1 to 1 across the viewport: x 200 on an 800 wide camera with a full viewport
// gives -0.5 before the rotation. A viewport or camera side of 0 would divide by zero.
void Camera::normalizedScreen(float x, float y, float& nx, float& ny) const {
    const auto W = static_cast<float>(_width);
    const auto H = static_cast<float>(_height);
    const Rect& v = _orientedViewport;
    nx = (x - v.x * W) / (v.width * W) * 2.0F - 1.0F;
    ny = (y - v.y * H) / (v.height * H) * 2.0F - 1.0F;
    preTransform(nx, ny);
}

geometry::Ray Camera::screenPointToRay(float x, float y) {
    geometry::Ray ray;
    if (!_node) {
        KS_LOG_ERROR("Camera: screenPointToRay needs a node; the ray runs along -z from 0");
        return ray;
    }
    float nx = 0.0F;
    float ny = 0.0F;
    normalizedScreen(x, y, nx, ny);
    if (_projectionType == PROJECTION_PERSPECTIVE) {
        Vec3 p;
        // Depth 1 is the far plane; the ray starts at the node and passes through the pixel's
        // point there.
        Vec3::transformMat4(Vec3(nx, ny, 1.0F), _matViewProjInv, p);
        geometry::Ray::fromPoints(&ray, _node->getWorldPosition(), p);
    } else {
        // Orthographic rays are parallel, so the pixel moves the origin while the direction is the
        // node's -z for all of them.
        Vec3::transformMat4(Vec3(nx, ny, -1.0F), _matViewProjInv, ray.o);
        ray.d.set(0.0F, 0.0F, -1.0F);
        ray.d.transformQuat(_node->getWorldRotation());
    }
    return ray;
}

Vec3 Camera::screenToWorld(const Vec3& screenPos) {
    float nx = 0.0F;
    float ny = 0.0F;
    normalizedScreen(screenPos.x, screenPos.y, nx, ny);
    Vec3 out;
    if (_projectionType != PROJECTION_PERSPECTIVE) {
        Vec3::transformMat4(Vec3(nx, ny, screenPos.z * 2.0F - 1.0F), _matViewProjInv, out);
        return out;
    }
    Vec3 p;
    Vec3::transformMat4(Vec3(nx, ny, 1.0F), _matViewProjInv, p);
    // With perspective, z runs evenly in distance from the near plane at 0 to the far plane at 1;
    // it is not a depth buffer value. t is the share of the way from the camera to the far point:
    // near 1 and far 1000 give 0.001 for z 0, 0.5005 for z 0.5 and 1 for z 1.
    const float t = (_nearClip / _farClip) * (1.0F - screenPos.z) + screenPos.z;
    const Vec3 c = _node ? _node->getWorldPosition() : Vec3();
    out.set(c.x * (1.0F - t) + p.x * t, c.y * (1.0F - t) + p.y * t, c.z * (1.0F - t) + p.z * t);
    return out;
}

Vec3 Camera::worldToScreen(const Vec3& worldPos) {
    Vec3 p;
    Vec3::transformMat4(worldPos, _matViewProj, p);
    float px = p.x;
    float py = p.y;
    preTransform(px, py);
    const auto W = static_cast<float>(_width);
    const auto H = static_cast<float>(_height);
    const Rect& v = _orientedViewport;
    // Clip x 0 is the middle of the viewport: 400 for a full viewport on an 800 wide camera.
    return {v.x * W + (px + 1.0F) * 0.5F * v.width * W, v.y * H + (py + 1.0F) * 0.5F * v.height * H,
            p.z * 0.5F + 0.5F};
}

// Scales to the size passed in, not the camera's own, and ignores the viewport. The matrix still
// holds the perspective w, so the caller has to divide by it.
Mat4 Camera::worldMatrixToScreen(const Mat4& worldMatrix, uint32_t width, uint32_t height) {
    Mat4 out;
    Mat4::multiply(_matViewProj, worldMatrix, out);
    const float halfW = static_cast<float>(width) * 0.5F;
    const float halfH = static_cast<float>(height) * 0.5F;
    Mat4 toPixels;
    toPixels.translate(halfW, halfH, 0.0F);
    toPixels.scale(halfW, halfH, 1.0F);
    Mat4::multiply(toPixels, out, out);
    return out;
}

void Camera::setNode(Node* node) { _node = node; }

// Copies into the camera's own frustum; the next update() that finds a change computes it anew.
void Camera::setFrustum(const geometry::Frustum& frustum) {
    if (_frustum) *_frustum = frustum;
}

// ---------------------------------------------------------------- projection settings

void Camera::setProjectionType(uint32_t type) {
    // As with the setters below, the matrices stay unchanged until the next update().
    _projectionType = type;
    _isProjDirty = true;
}

void Camera::setFovAxis(uint32_t axis) {
    _fovAxis = axis;
    _isProjDirty = true;
}

void Camera::setFov(float fov) {
    _fov = fov;
    _isProjDirty = true;
}

void Camera::setNearClip(float nearClip) {
    _nearClip = nearClip;
    _isProjDirty = true;
}

void Camera::setFarClip(float farClip) {
    _farClip = farClip;
    _isProjDirty = true;
}

void Camera::setOrthoHeight(float height) {
    _orthoHeight = height;
    _isProjDirty = true;
}

// ---------------------------------------------------------------- exposure

void Camera::setAperture(uint32_t index) {
    // An index out of range changes neither the setting nor the exposure. The index is unsigned,
    // so a negative number converted to it is far too large and is refused as well.
    if (index >= F_STOPS.size()) {
        KS_LOG_WARNING("Camera: aperture index %u is outside 0-%zu; kept %u", index,
                       F_STOPS.size() - 1, _aperture);
        return;
    }
    _aperture = index;
    _apertureValue = F_STOPS[index];
    updateExposure();
}

void Camera::setShutter(uint32_t index) {
    if (index >= SHUTTERS.size()) {
        KS_LOG_WARNING("Camera: shutter index %u is outside 0-%zu; kept %u", index,
                       SHUTTERS.size() - 1, _shutter);
        return;
    }
    _shutter = index;
    _shutterValue = SHUTTERS[index];
    updateExposure();
}

void Camera::setIso(uint32_t index) {
    if (index >= ISOS.size()) {
        KS_LOG_WARNING("Camera: iso index %u is outside 0-%zu; kept %u", index, ISOS.size() - 1,
                       _iso);
        return;
    }
    // The index and its value are set together, so the getter's index and the exposure stay in
    // step.
    _iso = index;
    _isoValue = ISOS[index];
    updateExposure();
}

// Since exp2 undoes log2, the exposure is 0.833333 divided by the bracketed term. The starting
// values give 256 * 125 = 32000, an ev100 of about 14.97 and an exposure of about 0.000026;
// doubling the ISO doubles the exposure.
void Camera::updateExposure() {
    const float ev100 =
        std::log2((_apertureValue * _apertureValue) / _shutterValue * 100.0F / _isoValue);
    _exposure = 0.833333F / std::exp2(ev100);
}

} // namespace ks::scene
