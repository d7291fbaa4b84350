/*
 * Prepares a probe's camera and textures and raises its need-render flag; nothing here draws.
 * initialize has to come first, since it makes the camera and the planar texture that the capture
 * paths work on. A cube capture runs through captureCubemap, then updateCameraDir for the face to
 * draw; a planar one runs through renderPlanarReflection, which copies a source camera, mirrors
 * its pose and clips at the mirror. Both paths end by encoding the clear colour in place on the
 * camera, so both first write a plain colour there. destroy takes the probe off the shared list
 * before it frees anything.
 */
#include "kestrel/scene/ReflectionProbe.h"

#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Skybox.h"

#include <algorithm>
#include <cmath>

namespace ks::scene {

namespace {

constexpr float HALF_PI = 1.5707964F;
constexpr float LN_1_1 = 0.0953102F; // ln 1.1, the step of the packed exponent
// The reflection-probe type of a model that takes planar reflections.
constexpr int32_t MODEL_PROBE_TYPE_PLANAR = 2;

// Works on a copy because transformQuat changes the vector it is called on.
Vec3 rotated(const Vec3& v, const Quaternion& q) {
    Vec3 out = v;
    out.transformQuat(q);
    return out;
}

// v mirrored in the plane through the origin with unit normal n.
Vec3 mirrorDirection(const Vec3& v, const Vec3& n) {
    // Twice the part of v along n, so subtracting it flips that part and keeps the rest: v (1, -1,
    // 0) with n (0, 1, 0) gives k = -2 and the result (1, 1, 0).
    const float k = 2.0F * Vec3::dot(n, v);
    return Vec3(v.x - k * n.x, v.y - k * n.y, v.z - k * n.z);
}

} // namespace

// The live list, not a copy: enabling, disabling or destroying a probe while looping over it
// invalidates the loop's iterators.
const std::vector<ReflectionProbe*>& ReflectionProbe::getEnabledProbes() {
    return ReflectionProbeManager::getInstance()->getAllProbes();
}

// A new probe is not in the manager's list yet; enable puts it there.
ReflectionProbe::ReflectionProbe(uint32_t id) : _probeId(id) {}

ReflectionProbe::~ReflectionProbe() { ReflectionProbeManager::getInstance()->unRegisterAll(this); }

void ReflectionProbe::initialize(Node* node, Node* cameraNode) {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::initialize");
    // Nodes and box are set before the render root is looked up, so they are in place even when
    // the call stops there for want of a root.
    _node = node;
    _cameraNode = cameraNode;
    const Vec3 center = _node ? _node->getWorldPosition() : Vec3();
    _boundingBox = new geometry::AABB(center.x, center.y, center.z, _size.x, _size.y, _size.z);

    render::RenderRoot* root = render::RenderRoot::current();
    KS_FAIL_IF(!root, ,
               "ReflectionProbe %u: no render root to make the camera and the planar texture",
               _probeId);
    // Skipped when a camera is already held, from an earlier call or from setCamera; the settings
    // below are then applied to that one.
    if (!_camera) {
        _camera = root->createCamera();
        ICameraInfo info;
        info.name = _cameraNode ? _cameraNode->getName() : std::string();
        info.node = _cameraNode.get();
        info.projection = Camera::PROJECTION_PERSPECTIVE;
        // A placeholder target: resetCameraParams and syncCameraParams later move the camera to
        // the texture that is really drawn into.
        info.window = root->getTempWindow();
        info.priority = 0;
        info.cameraType = -1;
        info.usage = 100;
        _camera->initialize(info);
    }
    _camera->setViewportInOrientedSpace(Rect(0.0F, 0.0F, 1.0F, 1.0F));
    _camera->setOrthoHeight(10.0F);
    _camera->setFovAxis(0);
    // A quarter turn in radians: on a square target, six such views along the axes cover every
    // direction without gaps or overlap.
    _camera->setFov(HALF_PI);
    _camera->setNearClip(1.0F);
    _camera->setFarClip(1000.0F);
    applyCaptureDefaults();

    const RenderWindow* mainWindow = root->getMainWindow();
    IRenderTextureCreateInfo textureInfo;
    textureInfo.name = "realtimePlanarTexture";
    // Without a main window the texture is made 0 by 0.
    textureInfo.width = mainWindow ? mainWindow->getWidth() : 0;
    textureInfo.height = mainWindow ? mainWindow->getHeight() : 0;
    // A second initialize makes a new texture: the previous one's window would otherwise stay
    // on the root, with its framebuffer and targets, until the root goes.
    if (_realtimePlanarTexture) _realtimePlanarTexture->destroy();
    _realtimePlanarTexture = new RenderTexture();
    _realtimePlanarTexture->initialize(textureInfo);
}

// Needs a camera and does not test for one; both callers have made sure of it. A colour given to
// setBackgroundColor reaches the camera here, so it shows from the next reset on.
void ReflectionProbe::applyCaptureDefaults() {
    _camera->setClearColor(_backgroundColor);
    _camera->setClearDepth(1.0F);
    _camera->setClearStencil(0);
    _camera->setClearFlag(_clearFlag);
    _camera->setAperture(19);
    _camera->setShutter(7);
    _camera->setIso(0);
}

void ReflectionProbe::setResolution(uint32_t resolution) {
    if (resolution != _resolution) {
        // Existing textures have to be resized here because initBakedTextures leaves a filled list
        // alone. Entries may be null when the list came from setBakedCubeTextures.
        for (const IntrusivePtr<RenderTexture>& texture : _bakedCubeTextures) {
            if (texture) texture->resize(resolution, resolution);
        }
    }
    _resolution = resolution;
}

void ReflectionProbe::setClearFlag(uint32_t flag) {
    _clearFlag = flag;
    if (_camera) _camera->setClearFlag(flag);
}

// Repeated captures reuse the same textures. A list handed in through setBakedCubeTextures counts
// as well, so nothing is made on top of it.
void ReflectionProbe::initBakedTextures() {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::initBakedTextures");
    if (!_bakedCubeTextures.empty()) return;
    for (uint32_t face = 0; face < CUBE_FACE_COUNT; ++face) {
        IntrusivePtr<RenderTexture> texture = new RenderTexture();
        IRenderTextureCreateInfo info;
        info.name = "capture";
        info.width = _resolution;
        info.height = _resolution;
        texture->initialize(info);
        _bakedCubeTextures.push_back(texture);
    }
}

void ReflectionProbe::resetCameraParams() {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::resetCameraParams");
    KS_FAIL_IF(!_camera, , "ReflectionProbe %u: resetCameraParams before initialize, no camera",
               _probeId);
    // Writes back everything syncCameraParams may have copied from a source camera, so a probe
    // that last rendered a planar view can go back to cube capture.
    _camera->setProjectionType(Camera::PROJECTION_PERSPECTIVE);
    _camera->setOrthoHeight(10.0F);
    _camera->setFarClip(1000.0F);
    _camera->setFov(HALF_PI);
    _camera->setNearClip(1.0F);
    _camera->setPriority(0);
    if (!_bakedCubeTextures.empty() && _bakedCubeTextures[0]) {
        // The window of face 0 stays the target after this: updateCameraDir turns the node but
        // does not switch windows.
        _camera->changeTargetWindow(_bakedCubeTextures[0]->getWindow());
    }
    _camera->resize(_resolution, _resolution);
    _camera->setVisibility(_visibility);
    applyCaptureDefaults();
    if (_cameraNode && _node) {
        // The rotation taken here is a starting pose; updateCameraDir replaces it for the face
        // being drawn.
        _cameraNode->setWorldPosition(_node->getWorldPosition());
        _cameraNode->setWorldRotation(_node->getWorldRotation());
    }
    // Comes last so that the camera is updated with the pose and settings written above.
    _camera->update(true);
}

void ReflectionProbe::captureCubemap() {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::captureCubemap");
    KS_FAIL_IF(!_camera, , "ReflectionProbe %u: captureCubemap before initialize, no camera",
               _probeId);
    // The order matters: resetCameraParams targets the first baked texture, so the textures must
    // exist by then, and it writes the plain background colour that packBackgroundColor then
    // encodes.
    initBakedTextures();
    resetCameraParams();
    packBackgroundColor();
    _needRender = true;
}

void ReflectionProbe::updateCameraDir(int32_t faceIdx) {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::updateCameraDir");
    KS_FAIL_IF(!_camera || !_cameraNode, ,
               "ReflectionProbe %u: updateCameraDir before initialize, no camera", _probeId);
    // The array access below does no range check of its own, so a face outside 0 to 5 must stop
    // here.
    KS_FAIL_IF(faceIdx < 0 || faceIdx >= int32_t(CUBE_FACE_COUNT), ,
               "ReflectionProbe %u: no cube face %d", _probeId, faceIdx);
    const Vec3& angles = CAPTURE_ANGLES[size_t(faceIdx)];
    _cameraNode->setRotationFromEuler(angles.x, angles.y, angles.z);
    _camera->update(true);
}

void ReflectionProbe::syncCameraParams(const Camera* camera) {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::syncCameraParams");
    if (!camera) return;
    KS_FAIL_IF(!_camera, , "ReflectionProbe %u: syncCameraParams before initialize, no camera",
               _probeId);
    // The clear colour arrives unencoded, which is why renderPlanarReflection packs it again after
    // every sync.
    _camera->setProjectionType(camera->getProjectionType());
    _camera->setOrthoHeight(camera->getOrthoHeight());
    _camera->setFarClip(camera->getFarClip());
    _camera->setFov(camera->getFov());
    _camera->setNearClip(camera->getNearClip());
    _camera->setClearFlag(camera->getClearFlag());
    _camera->setClearColor(camera->getClearColor());
    // One below the source so that the mirror is ready before the source draws; a source at 0
    // must not wrap round to the last place.
    const uint32_t priority = camera->getPriority();
    _camera->setPriority(priority > 0 ? priority - 1 : 0);
    if (_realtimePlanarTexture) _camera->changeTargetWindow(_realtimePlanarTexture->getWindow());
    _camera->resize(camera->getWidth(), camera->getHeight());
}

void ReflectionProbe::transformReflectionCamera(const Camera* camera) {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::transformReflectionCamera");
    if (!camera) return;
    Node* sourceNode = camera->getNode();
    KS_FAIL_IF(!_camera || !_cameraNode || !_node || !sourceNode, ,
               "ReflectionProbe %u: transformReflectionCamera needs an initialised probe "
               "and a source camera with a node",
               _probeId);
    // The mirror is the plane through the probe node at right angles to its local Y axis, written
    // as normal . x = distance. An unrotated node at height 2 gives the normal (0, 1, 0) and the
    // distance 2.
    Vec3 normal = rotated(Vec3(0.0F, 1.0F, 0.0F), _node->getWorldRotation());
    const float distance = Vec3::dot(normal, _node->getWorldPosition());
    normal.normalize();

    _cameraWorldPos = reflect(sourceNode->getWorldPosition(), normal, distance);
    _cameraNode->setWorldPosition(_cameraWorldPos);

    const Quaternion& sourceRotation = sourceNode->getWorldRotation();
    // A camera looks along its own -Z, so that is the direction mirrored.
    _forward = mirrorDirection(rotated(Vec3(0.0F, 0.0F, -1.0F), sourceRotation), normal);
    _forward.normalize();
    // Negated because the basis wants the camera's +Z axis, which points backwards. getForward
    // therefore answers the opposite of the viewing direction: for a level source looking along -Z
    // over a flat mirror, _forward is (0, 0, 1) and _up is (0, -1, 0).
    _forward.set(-_forward.x, -_forward.y, -_forward.z);
    _up = mirrorDirection(rotated(Vec3(0.0F, 1.0F, 0.0F), sourceRotation), normal);
    _up.normalize();

    // A quaternion can hold a rotation but not a reflection. The basis is therefore rebuilt from
    // the two mirrored axes, and the third follows from them instead of being mirrored itself.
    Mat3 basis;
    Mat3::fromViewDirection(_forward, _up, basis);
    Quaternion::fromMat3(basis, _cameraWorldRotation);
    _cameraWorldRotation.normalize();
    _cameraNode->setWorldRotation(_cameraWorldRotation);
    // The view matrix read below must already belong to the mirrored pose.
    _camera->update(true);

    // Clip what lies behind the mirror: the plane in view space replaces the near plane. A plane
    // moves by the full transpose of the inverse; the normal-matrix form would drop the camera's
    // translation and put the plane in the wrong place.
    Mat4 toView;
    Mat4::transpose(_camera->getMatView().inverted(), toView);
    Vec4 viewPlane;
    // The plane normal . x = distance as four numbers: the dot product with (x, y, z, 1) is
    // positive on the normal's side. For a mirror at height 2 that is (0, 1, 0, -2), and a point
    // at height 5 gives 3.
    Mat4::transformVec4(toView, Vec4(normal.x, normal.y, normal.z, -distance), viewPlane);
    _camera->calculateObliqueMat(viewPlane);
}

void ReflectionProbe::renderPlanarReflection(const Camera* camera) {
    if (!camera) return;
    // Projection and clip distances must be the source's before the mirrored camera is updated and
    // its near plane replaced; the colour is packed last because the sync overwrites it.
    syncCameraParams(camera);
    transformReflectionCamera(camera);
    packBackgroundColor();
    _needRender = true;
}

// Switching to cube just stops a pending render; a cube capture has to be asked for through
// captureCubemap. Any other type value is treated as planar. _probeType itself is not touched, so
// renderArea goes on following setProbeType.
void ReflectionProbe::switchProbeType(int32_t type, const Camera* camera) {
    if (type == int32_t(PROBE_TYPE_CUBE)) {
        _needRender = false;
        return;
    }
    if (!camera) return;
    renderPlanarReflection(camera);
}

// Reads and overwrites the same camera colour, so packing twice without a fresh colour in between
// would encode an already encoded one. The source's alpha is dropped, as that channel carries the
// exponent.
void ReflectionProbe::packBackgroundColor() {
    KS_FAIL_IF(!_camera, , "ReflectionProbe %u: packBackgroundColor before initialize, no camera",
               _probeId);
    const gfx::Color& clear = _camera->getClearColor();
    const float r = clear.x;
    const float g = clear.y;
    const float b = clear.z;
    const float maxComp = std::max(std::max(r, g), b);
    // The exponent is stored with 128 added, so 128 means a scale of 1. It stays there for black
    // and nearly black colours, which also keeps the logarithm away from zero.
    float e = 128.0F;
    if (maxComp > 0.0001F) {
        // Rounded up so that the largest channel ends at or below 1 after scaling. For (2, 1,
        // 0.5), ln 2 / ln 1.1 is about 7.27, rounded up to 8, so e = 136; dividing by 1.1^8, about
        // 2.144, gives roughly (0.933, 0.467, 0.233).
        e = std::clamp(std::ceil(std::log(maxComp) / LN_1_1) + 128.0F, 0.0F, 255.0F);
    }
    const float scale = 1.0F / std::pow(1.1F, e - 128.0F);
    Vec3 v(r * scale, g * scale, b * scale);
    // Whole-vector tests: a colour partly out of range keeps its channels.
    if (v.x < 0.0F && v.y < 0.0F && v.z < 0.0F) {
        v = Vec3(0.0F, 0.0F, 0.0F);
    } else if (v.x > 1.0F && v.y > 1.0F && v.z > 1.0F) {
        v = Vec3(1.0F, 1.0F, 1.0F);
    }
    Vec3 c(v.x * 255.0F, v.y * 255.0F, v.z * 255.0F);
    const Vec3 f(std::floor(c.x), std::floor(c.y), std::floor(c.z));
    // Another whole-vector test: the channels move to the middle of their step when all three lie
    // in its lower half. White gives 255 three times and becomes 255.5, while the 237.9, 119.0 and
    // 59.5 of the example above stay as they are.
    if (c.x - f.x < 0.5F && c.y - f.y < 0.5F && c.z - f.z < 0.5F) {
        c = Vec3(f.x + 0.5F, f.y + 0.5F, f.z + 0.5F);
    }
    _camera->setClearColor(gfx::Color{c.x / 255.0F, c.y / 255.0F, c.z / 255.0F, e / 255.0F});
}

Vec3 ReflectionProbe::reflect(const Vec3& point, const Vec3& normal, float distance) {
    // The normal may have any length but zero, yet distance is measured along the unit normal.
    // With normal (0, 1, 0) and distance 2, a point at height 5 gives k = 6 and lands at height
    // -1.
    Vec3 n = normal;
    n.normalize();
    const float k = 2.0F * (Vec3::dot(n, point) - distance);
    return Vec3(point.x - k * n.x, point.y - k * n.y, point.z - k * n.z);
}

void ReflectionProbe::updateBoundingBox() {
    if (!_node) return;
    if (!_boundingBox) _boundingBox = new geometry::AABB();
    // Changes the box in place, so whoever holds it sees it move, whereas initialize replaces the
    // object. A size given to setBoudingSize takes effect here.
    _boundingBox->set(_node->getWorldPosition(), _size);
}

void ReflectionProbe::updatePlanarTexture(const RenderScene* scene) {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::updatePlanarTexture");
    KS_FAIL_IF(!_camera, , "ReflectionProbe %u: updatePlanarTexture before initialize, no camera",
               _probeId);
    if (!scene || !_boundingBox || !_realtimePlanarTexture) return;
    const uint32_t visibility = _camera->getVisibility();
    for (const IntrusivePtr<Model>& model : scene->getModels()) {
        if (!model || !model->isEnabled() ||
            model->getReflectionProbeType() != MODEL_PROBE_TYPE_PLANAR) {
            continue;
        }
        const Node* node = model->getNode();
        // True when every layer bit of the node lies inside the mask: layer 4 passes against mask
        // 6, layer 8 does not. A node with no layer bits passes too.
        const bool layerVisible = node && (node->getLayer() & ~visibility) == 0;
        // Either test is enough: the node's layer, or one bit shared between the model's own flags
        // and the mask.
        if (!layerVisible && (model->getVisFlags() & visibility) == 0) continue;
        const geometry::AABB* bounds = model->getWorldBounds();
        // A model without world bounds cannot be placed against the box and is left out. Models
        // that fail a test keep whatever map they had.
        if (!bounds || bounds->aabbAabb(*_boundingBox) == 0) continue;
        model->updateReflectionProbePlanarMap(_realtimePlanarTexture->getGFXTexture());
    }
}

Vec2 ReflectionProbe::renderArea() const {
    if (_probeType == PROBE_TYPE_PLANAR) {
        if (!_realtimePlanarTexture) return Vec2();
        return Vec2(float(_realtimePlanarTexture->getWidth()),
                    float(_realtimePlanarTexture->getHeight()));
    }
    return Vec2(float(_resolution), float(_resolution));
}

// The probe's own cube map decides; without one the scene's skybox environment map does. When a
// link on the way there is missing, the answer is true.
bool ReflectionProbe::isRGBE() const {
    if (_cubemap) return _cubemap->isRGBE;
    const Scene* scene = _node ? _node->getScene() : nullptr;
    const SceneGlobals* globals = scene ? scene->getSceneGlobals() : nullptr;
    const SkyboxInfo* skybox = globals ? globals->getSkyboxInfo() : nullptr;
    const TextureCube* envmap = skybox ? skybox->getEnvmap() : nullptr;
    return envmap ? envmap->isRGBE : true;
}

void ReflectionProbe::enable() { ReflectionProbeManager::getInstance()->registerProbe(this); }

// Takes back one enable: a probe enabled twice stays listed until the second disable.
void ReflectionProbe::disable() { ReflectionProbeManager::getInstance()->unRegisterProbe(this); }

void ReflectionProbe::destroy() {
    KS_CHECK_MAIN_THREAD("ReflectionProbe::destroy");
    _needRender = false;
    // A destroyed probe has no camera or textures left to render with: the pipeline must not
    // find it any more.
    ReflectionProbeManager::getInstance()->unRegisterAll(this);
    // Clearing the pointers lets a later initialize make a new camera and texture. The nodes, the
    // box and the cube map are kept.
    if (_camera) {
        _camera->destroy();
        _camera = nullptr;
    }
    if (_realtimePlanarTexture) {
        _realtimePlanarTexture->destroy();
        _realtimePlanarTexture = nullptr;
    }
    for (const IntrusivePtr<RenderTexture>& texture : _bakedCubeTextures) {
        // Destroyed and not merely released, so textures that came in through setBakedCubeTextures
        // become unusable for their other holders too.
        if (texture) texture->destroy();
    }
    _bakedCubeTextures.clear();
}

void ReflectionProbe::setCubeMap(TextureCube* cube) { _cubemap = cube; }

void ReflectionProbe::setBakedCubeTextures(
    const std::vector<IntrusivePtr<RenderTexture>>& textures) {
    // The textures replaced here are not destroyed, and the new ones are not resized to
    // _resolution.
    _bakedCubeTextures = textures;
}

void ReflectionProbe::setRealtimePlanarTexture(RenderTexture* texture) {
    // Takes over the role of the texture made by initialize: a later initialize or destroy
    // destroys it.
    _realtimePlanarTexture = texture;
}

// destroy also destroys a camera given here.
void ReflectionProbe::setCamera(Camera* camera) { _camera = camera; }

void ReflectionProbe::setNode(Node* node) { _node = node; }

void ReflectionProbe::setCameraNode(Node* node) { _cameraNode = node; }

void ReflectionProbe::setPreviewSphere(Node* node) { _previewSphere = node; }

void ReflectionProbe::setPreviewPlane(Node* node) { _previewPlane = node; }

// The box is shared, not copied: updateBoundingBox writes into the caller's object.
void ReflectionProbe::setBoundingBox(geometry::AABB* box) { _boundingBox = box; }

} // namespace ks::scene
