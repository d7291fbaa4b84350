/*
 * Writes the engine's built-in constants, environment cubes and shadow samplers into the data of
 * render-graph vertices. The built-in names are turned into ids once per thread and index version;
 * Out then writes by id and drops what the layout graph does not declare. The scene writers read
 * the camera, scene data and lights, work out the values and hand them to an Out. Writing the
 * camera's constants also updates the ambient sky's w in the scene, even when the layout declares
 * none of them. The forward light record takes another way: it is filled as plain floats, without
 * names or a layout graph.
 */
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BindingWriters.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/TextureBase.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/FrameConstants.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

namespace ks::render {

namespace {

// Bounds the cascade count, the level a caller may ask for and the local split list. The splits go
// out in one four-component constant, so a larger value needs more than a change here.
constexpr uint32_t MAX_CASCADES = 4;

// The built-in constants, in this order in CONSTANT_NAMES; the camera's run from MAT_VIEW to
// VIEW_PORT.
enum class C : uint8_t {
    TIME,
    SCREEN_SIZE,
    NATIVE_SIZE,
    DEBUG_VIEW_MODE,
    MAT_VIEW,
    MAT_VIEW_INV,
    MAT_PROJ,
    MAT_PROJ_INV,
    MAT_VIEW_PROJ,
    MAT_VIEW_PROJ_INV,
    CAMERA_POS,
    SURFACE_TRANSFORM,
    SCREEN_SCALE,
    EXPOSURE,
    MAIN_LIT_DIR,
    MAIN_LIT_COLOR,
    AMBIENT_SKY,
    AMBIENT_GROUND,
    FOG_COLOR,
    FOG_BASE,
    FOG_ADD,
    NEAR_FAR,
    VIEW_PORT,
    PLANAR_ND_INFO,
    SHADOW_WHPB_INFO,
    MAT_LIGHT_VIEW,
    SHADOW_PROJ_DEPTH_INFO,
    SHADOW_PROJ_INFO,
    MAT_LIGHT_VIEW_PROJ,
    SHADOW_NFLS_INFO,
    SHADOW_LPNN_INFO,
    SHADOW_COLOR,
    SHADOW_INV_PROJ_DEPTH_INFO,
    CSM_VIEW_DIR0,
    CSM_VIEW_DIR1,
    CSM_VIEW_DIR2,
    CSM_ATLAS,
    MAT_CSM_VIEW_PROJ,
    CSM_PROJ_DEPTH_INFO,
    CSM_PROJ_INFO,
    CSM_SPLITS_INFO,
    COUNT
};
constexpr std::string_view CONSTANT_NAMES[] = {
    "ks_time",
    "ks_screenSize",
    "ks_nativeSize",
    "ks_debug_view_mode",
    "ks_matView",
    "ks_matViewInv",
    "ks_matProj",
    "ks_matProjInv",
    "ks_matViewProj",
    "ks_matViewProjInv",
    "ks_cameraPos",
    "ks_surfaceTransform",
    "ks_screenScale",
    "ks_exposure",
    "ks_mainLitDir",
    "ks_mainLitColor",
    "ks_ambientSky",
    "ks_ambientGround",
    "ks_fogColor",
    "ks_fogBase",
    "ks_fogAdd",
    "ks_nearFar",
    "ks_viewPort",
    "ks_planarNDInfo",
    "ks_shadowWHPBInfo",
    "ks_matLightView",
    "ks_shadowProjDepthInfo",
    "ks_shadowProjInfo",
    "ks_matLightViewProj",
    "ks_shadowNFLSInfo",
    "ks_shadowLPNNInfo",
    "ks_shadowColor",
    "ks_shadowInvProjDepthInfo",
    "ks_csmViewDir0",
    "ks_csmViewDir1",
    "ks_csmViewDir2",
    "ks_csmAtlas",
    "ks_matCSMViewProj",
    "ks_csmProjDepthInfo",
    "ks_csmProjInfo",
    "ks_csmSplitsInfo",
};
// Checks the number of names, not their order: an entry moved in one list alone still compiles and
// sends values to another name. The order also matters to the ranges TIME to DEBUG_VIEW_MODE and
// MAT_VIEW to VIEW_PORT, and to writeRasterPassConstants, which takes the first four names by
// index.
static_assert(std::size(CONSTANT_NAMES) == static_cast<size_t>(C::COUNT));

enum class D : uint8_t { ENVIRONMENT, DIFFUSE_MAP, SHADOW_MAP, SPOT_SHADOW_MAP, COUNT };
constexpr std::string_view DESCRIPTOR_NAMES[] = {"ks_environment", "ks_diffuseMap", "ks_shadowMap",
                                                 "ks_spotShadowMap"};
static_assert(std::size(DESCRIPTOR_NAMES) == static_cast<size_t>(D::COUNT));

// The built-in names' ids in one layout graph, resolved once per version of its indices: every
// pass and scene of every frame writes them. A layout graph changed at any time (mid-setup
// included) moves the version, and the next write resolves again.
struct BuiltinIDs {
    uint64_t constantsVersion{0}; // 0: never resolved (versions start at 1)
    uint64_t descriptorsVersion{0};
    std::array<uint32_t, static_cast<size_t>(C::COUNT)> constants{};
    std::array<uint32_t, static_cast<size_t>(D::COUNT)> descriptors{};
    // Answers kept with the ids so that writers can leave before they gather values. The constants
    // from PLANAR_ND_INFO onwards are in neither range; for them each write checks its own id.
    bool anyCameraConstant{false};
    bool anyPassConstant{false};
    bool anyDescriptor{false};

    uint32_t operator[](C name) const { return constants[static_cast<size_t>(name)]; }
    uint32_t operator[](D name) const { return descriptors[static_cast<size_t>(name)]; }
};

bool anyDeclared(const BuiltinIDs& ids, C first, C last) {
    for (auto i = static_cast<size_t>(first); i <= static_cast<size_t>(last); ++i) {
        if (ids.constants[i] != kUndeclared) return true;
    }
    return false;
}

// Per thread: a layout graph is read by the thread that builds the frame.
KS_FAST_THREAD_LOCAL constinit thread_local BuiltinIDs tBuiltinIDs;

// The names resolved again after either index changed. Out of line, so the asking below is a
// few compares that save no registers.
[[gnu::noinline]] const BuiltinIDs& resolveBuiltinIDs(const LayoutGraph& lg) {
    BuiltinIDs& ids = tBuiltinIDs;
    // The two indices are compared apart, so a new descriptor name does not resolve the constants
    // again. The flags are worked out from the fresh ids, and so have to follow resolveNames.
    if (ids.constantsVersion != lg.valueIndex.version()) {
        resolveNames(lg.valueIndex, CONSTANT_NAMES, ids.constants.size(), ids.constants.data());
        ids.anyCameraConstant = anyDeclared(ids, C::MAT_VIEW, C::VIEW_PORT);
        ids.anyPassConstant = anyDeclared(ids, C::TIME, C::DEBUG_VIEW_MODE);
        ids.constantsVersion = lg.valueIndex.version();
    }
    if (ids.descriptorsVersion != lg.descriptorIds.version()) {
        ids.anyDescriptor = resolveNames(lg.descriptorIds, DESCRIPTOR_NAMES, ids.descriptors.size(),
                                         ids.descriptors.data()) != 0;
        ids.descriptorsVersion = lg.descriptorIds.version();
    }
    return ids;
}

inline const BuiltinIDs& builtinIDs(const LayoutGraph& lg) {
    // A thread's first call finds both versions at 0, fails the compare and takes the slow path.
    const BuiltinIDs& ids = tBuiltinIDs;
    if (ids.constantsVersion == lg.valueIndex.version() &&
        ids.descriptorsVersion == lg.descriptorIds.version()) [[likely]] {
        return ids;
    }
    return resolveBuiltinIDs(lg);
}

// Writes into one vertex's data under the built-in names; an undeclared one writes nothing.
// Holds this thread's resolution, so one writer works on one layout graph at a time.
struct Out {
    BindingData& data;
    const BuiltinIDs& ids;

    // This one resolves the names, or reuses them if the versions still match; the next takes ids
    // the caller has already asked for.
    Out(BindingData& dataIn, const LayoutGraph& lg) : data(dataIn), ids(builtinIDs(lg)) {}
    Out(BindingData& dataIn, const BuiltinIDs& idsIn) : data(dataIn), ids(idsIn) {}

    void vec4(C name, float x, float y, float z, float w) const {
        const uint32_t id = ids[name];
        if (id == kUndeclared) return;
        const float bytes[4] = {x, y, z, w};
        storeConstantBytes(data, id, bytes, sizeof(bytes));
    }
    void vec4(C name, const Vec4& v) const { vec4(name, v.x, v.y, v.z, v.w); }
    void color(C name, const Vec4& v) const { vec4(name, v.x, v.y, v.z, v.w); }
    void mat4(C name, const Mat4& m) const {
        // The matrix goes out as its raw 64 bytes, so its storage must stay exactly that;
        // element() relies on the same size.
        static_assert(sizeof(m.m) == 64);
        const uint32_t id = ids[name];
        if (id != kUndeclared) storeConstantBytes(data, id, m.m, sizeof(m.m));
    }
    // Sized to count elements; elements below keep their bytes.
    void resize(C name, size_t count, size_t elementSize) const {
        const uint32_t id = ids[name];
        if (id != kUndeclared) resizeConstantBytes(data, id, count * elementSize);
    }
    // The array must have been sized by resize() first: an index outside the stored size is
    // dropped, not appended.
    void element(C name, const Vec4& v, uint32_t index) const {
        const uint32_t id = ids[name];
        const float bytes[4] = {v.x, v.y, v.z, v.w};
        if (id != kUndeclared) storeConstantElement(data, id, bytes, sizeof(bytes), index);
    }
    void element(C name, const Mat4& m, uint32_t index) const {
        const uint32_t id = ids[name];
        if (id != kUndeclared) storeConstantElement(data, id, m.m, sizeof(m.m), index);
    }
    void texture(D name, gfx::Texture* texture) const {
        const uint32_t id = ids[name];
        if (id != kUndeclared) bindTextureByID(data, id, texture);
    }
    void sampler(D name, gfx::Sampler* sampler) const {
        const uint32_t id = ids[name];
        if (id != kUndeclared) bindSamplerByID(data, id, sampler);
    }
};

// (P.m10, P.m14, P.m11, P.m15)
Vec4 depthInfo(const Mat4& p) { return {p.m[10], p.m[14], p.m[11], p.m[15]}; }
// (P.m0, P.m5, 1/P.m0, 1/P.m5)
Vec4 projInfo(const Mat4& p) { return {p.m[0], p.m[5], 1.0F / p.m[0], 1.0F / p.m[5]}; }

// Gives 0 when the device supports R32 float textures, otherwise 1; a missing device counts as one
// without support.
float packingFlag(const gfx::Device* device) {
    return device != nullptr && pipeline::supportsR32FloatTexture(device) ? 0.0F : 1.0F;
}

Vec3 lightColor(const scene::Light& light) {
    Vec3 c = light.getColor();
    if (light.isUseColorTemperature()) {
        const Vec3& t = light.getColorTemperatureRGB();
        c = Vec3(c.x * t.x, c.y * t.y, c.z * t.z);
    }
    return c;
}

// A script-set cascade count may be anything; the arrays hold four.
uint32_t cascadeCount(const scene::DirectionalLight& light) {
    // Clamped while still signed, as a negative count cast first would become huge: -1 gives 0, 3
    // stays 3 and 7 gives 4.
    return static_cast<uint32_t>(std::clamp<int32_t>(light.getCSMLevel(), 0, MAX_CASCADES));
}

Vec3 normalised(const Vec3& n) {
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A zero vector comes back as it is, since the division would turn it into NaN.
    if (length == 0.0F) return n;
    return {n.x / length, n.y / length, n.z / length};
}

void writePlanarPlane(const Out& out, const scene::Shadows& shadows) {
    const Vec3 n = normalised(shadows.getNormal());
    // The plane as (n, -d), so that dot(n, p) - d is 0 for a point on it. Only the normal is
    // scaled to length 1, the distance is taken as given: normal (0, 2, 0) and distance 3 give (0,
    // 1, 0, -3).
    out.vec4(C::PLANAR_ND_INFO, n.x, n.y, n.z, -shadows.getDistance());
}

// The spot light's shadow camera: view from its node, perspective over its cone.
void spotMatrices(const gfx::Device* device, const scene::SpotLight& spot, Mat4& view, Mat4& proj) {
    Node* node = spot.getNode();
    // A light without a node gets a default-constructed view matrix.
    view = node != nullptr ? node->getWorldMatrix().inverted() : Mat4();
    // The device's clip-space depth range and y direction shape the projection, so device must not
    // be null; both callers test it before.
    const gfx::DeviceCaps& caps = device->getCapabilities();
    Mat4::createPerspective(spot.getAngle(), 1.0F, 0.001F, spot.getRange(), true,
                            caps.clipSpaceMinZ, caps.clipSpaceSignY, 0, proj);
}

void bindCube(gfx::Device* device, const Out& out, D name, const TextureBase* texture) {
    // The texture must not be null. Without a device the cube is still bound, with a null sampler
    // beside it.
    out.texture(name, texture->getGFXTexture());
    gfx::Sampler* sampler =
        device != nullptr ? device->getSampler(texture->getSamplerInfo()) : nullptr;
    out.sampler(name, sampler);
}

const TextureBase* defaultCube() {
    const BuiltinResMgr* manager = BuiltinResMgr::getInstance();
    if (manager == nullptr) return nullptr;
    return dynamic_cast<const TextureBase*>(manager->getAsset("default-cube-texture"));
}

int8_t combinedSignY = -1; // not computed yet

} // namespace

int8_t getCombinedSignY() {
    // Results run from 0 to 3, which leaves negative values free to mean not computed. The signs
    // are read once and the result is kept for the whole process, not per thread.
    if (combinedSignY >= 0) return combinedSignY;
    const gfx::Device* device = gfx::Device::getInstance();
    if (device == nullptr) return 0; // asked again once a device exists
    const gfx::DeviceCaps& caps = device->getCapabilities();
    // Turns a sign of -1 into 0 and leaves 1 as 1. The screen sign becomes bit 1 and the clip sign
    // bit 0: screen -1 with clip 1 gives 1, screen 1 with clip -1 gives 2.
    const auto screen = static_cast<int32_t>(caps.screenSpaceSignY * 0.5F + 0.5F);
    const auto clip = static_cast<int32_t>(caps.clipSpaceSignY * 0.5F + 0.5F);
    combinedSignY = static_cast<int8_t>((screen << 1) | clip);
    return combinedSignY;
}

namespace {

Vec4 vec4Of(const std::array<float, 4>& v) { return {v[0], v[1], v[2], v[3]}; }

// The four values of a pass of that size, in the order of TIME .. DEBUG_VIEW_MODE; the classic
// global block takes the same from the same function.
std::array<Vec4, 4> rasterPassValues(uint32_t width, uint32_t height) {
    const pipeline::FrameConstants frame = pipeline::computeFrameConstants(
        width, height, pipeline::FrameConstantsWriter::RENDER_GRAPH_PASS);
    return {vec4Of(frame.time), vec4Of(frame.screenSize), vec4Of(frame.nativeSize),
            vec4Of(frame.debugViewMode)};
}

} // namespace

void writeRasterPassConstants(uint32_t width, uint32_t height, Setter& setter) {
    // The setters take std::string: names made once, not on every pass of every frame.
    static const std::string kTime(CONSTANT_NAMES[0]);
    static const std::string kScreenSize(CONSTANT_NAMES[1]);
    static const std::string kNativeSize(CONSTANT_NAMES[2]);
    static const std::string kDebugViewMode(CONSTANT_NAMES[3]);
    const auto values = rasterPassValues(width, height);
    setter.setVec4(kTime, values[0]);
    setter.setVec4(kScreenSize, values[1]);
    setter.setVec4(kNativeSize, values[2]);
    setter.setVec4(kDebugViewMode, values[3]);
}

// Writes straight into the vertex's data by id and so spares four look-ups by name. The setter is
// used only when the native builder cannot be written to, and then does the whole job.
void writeNativeRasterPassConstants(uint32_t width, uint32_t height, NativeSetter& native,
                                    Setter& setter) {
    // A builder its setters would refuse takes them anyway, for their log lines.
    const RenderGraph* graph = native.renderGraph;
    // The null test has to come before numVertices(). A generation that no longer equals the
    // counter is treated like a missing graph.
    if (graph == nullptr || native.layoutGraph == nullptr ||
        native.nodeID >= graph->numVertices() || native.setupGeneration != *native.setupCounter) {
        writeRasterPassConstants(width, height, setter);
        return;
    }
    // Asked before the vertex's data is made: a layout without them leaves the pass none.
    const BuiltinIDs& ids = builtinIDs(*native.layoutGraph);
    if (!ids.anyPassConstant) return;
    const Out out{native.renderGraph->data[native.nodeID], ids};
    const auto values = rasterPassValues(width, height);
    out.vec4(C::TIME, values[0]);
    out.vec4(C::SCREEN_SIZE, values[1]);
    out.vec4(C::NATIVE_SIZE, values[2]);
    out.vec4(C::DEBUG_VIEW_MODE, values[3]);
}

// Tells whether camera constants or descriptors would be written at all. Pass and shadow constants
// do not count, so a layout that declares only those gives false.
bool takesSceneBuiltins(const LayoutGraph& lg) {
    const BuiltinIDs& ids = builtinIDs(lg);
    return ids.anyCameraConstant || ids.anyDescriptor;
}

// Keeps the sky colour's w in step with the camera without writing any constant. The formula has
// to match the one in writeCameraConstants, which updates the same field: a sky illuminance of
// 20000 and an exposure of 0.00005 give 1 in HDR, while LDR takes its value unscaled.
void refreshAmbientSky(const scene::Camera* camera, const pipeline::PipelineSceneData& sceneData) {
    if (camera == nullptr) return;
    scene::Ambient* ambient = sceneData.getAmbient();
    if (ambient == nullptr) return;
    const bool hdr = sceneData.isHDR();
    ambient->skyColorOf(hdr).w =
        hdr ? ambient->getSkyIllumHDR() * camera->getExposure() : ambient->getSkyIllumLDR();
}

void writeCameraConstants(const scene::Camera* camera, const LayoutGraph& lg,
                          const pipeline::PipelineSceneData& sceneData,
                          const scene::DirectionalLight* mainLight, BindingData& data) {
    if (camera == nullptr) return;
    const Out out{data, lg};
    if (!out.ids.anyCameraConstant) {
        // Nothing to write, but the sky's w is the ambient's own state and stays current.
        refreshAmbientSky(camera, sceneData);
        return;
    }
    const float s = sceneData.getShadingScale();
    const bool hdr = sceneData.isHDR();
    const float e = camera->getExposure();

    out.mat4(C::MAT_VIEW, camera->getMatView());
    Node* node = camera->getNode();
    // The inverse view is the node's world matrix, read and not computed by inversion; a camera
    // without a node gets a default-constructed matrix.
    out.mat4(C::MAT_VIEW_INV, node != nullptr ? node->getWorldMatrix() : Mat4());
    out.mat4(C::MAT_PROJ, camera->getMatProj());
    out.mat4(C::MAT_PROJ_INV, camera->getMatProjInv());
    out.mat4(C::MAT_VIEW_PROJ, camera->getMatViewProj());
    out.mat4(C::MAT_VIEW_PROJ_INV, camera->getMatViewProjInv());
    const Vec3& position = camera->getPosition();
    // The w is not needed for a position and carries the two y signs packed by getCombinedSignY;
    // it is 0 as long as there is no device.
    out.vec4(C::CAMERA_POS, position.x, position.y, position.z,
             static_cast<float>(getCombinedSignY()));

    const scene::Skybox* skybox = sceneData.getSkybox();
    const double degrees = skybox != nullptr ? skybox->getRotationAngle() : 0.0;
    // Degrees to radians, so that the sky's rotation goes out as cosine and sine: 90 degrees give
    // about (0, 1), and no skybox gives angle 0 and (1, 0).
    const auto angle = static_cast<float>(degrees * 0.017453292519943295);
    out.vec4(C::SURFACE_TRANSFORM, static_cast<float>(camera->getSurfaceTransform()),
             static_cast<float>(static_cast<int32_t>(camera->getCameraUsage())), std::cos(angle),
             std::sin(angle));
    out.vec4(C::SCREEN_SCALE, s, s, 1.0F / s, 1.0F / s);
    out.vec4(C::EXPOSURE, e, 1.0F / e, hdr ? 1.0F : 0.0F, 38400.0F);

    if (mainLight != nullptr) {
        const scene::Shadows* shadows = sceneData.getShadows();
        // Goes out as 1 or 0 in the direction's w; 1 takes a main light with shadows enabled and
        // shadow settings of the shadow-map type, so planar shadows give 0.
        const bool shadowMap = mainLight->isShadowEnabled() && shadows != nullptr &&
                               shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP;
        const Vec3& dir = mainLight->getDirection();
        out.vec4(C::MAIN_LIT_DIR, dir.x, dir.y, dir.z, shadowMap ? 1.0F : 0.0F);
        const Vec3 c = lightColor(*mainLight);
        const float illuminance = mainLight->getIlluminance();
        out.vec4(C::MAIN_LIT_COLOR, c.x, c.y, c.z, hdr ? illuminance * e : illuminance);
    } else {
        // Written even without a light, so a shader reads a fixed direction and black, not
        // leftover or absent data.
        out.vec4(C::MAIN_LIT_DIR, 0.0F, 0.0F, 1.0F, 0.0F);
        out.vec4(C::MAIN_LIT_COLOR, 0.0F, 0.0F, 0.0F, 0.0F);
    }

    if (scene::Ambient* ambient = sceneData.getAmbient()) {
        // The w is rewritten from the illuminance each time, so it never compounds.
        Vec4& sky = ambient->skyColorOf(hdr);
        sky.w = hdr ? ambient->getSkyIllumHDR() * e : ambient->getSkyIllumLDR();
        out.vec4(C::AMBIENT_SKY, sky);
        const Vec4& ground = hdr ? ambient->getGroundAlbedoHDR() : ambient->getGroundAlbedoLDR();
        // The ground colour's w holds the envmap's mip count, or 1 without an envmap. It comes
        // from getEnvmap() even when a separate reflection map is bound as ks_environment.
        const TextureCube* envmap = skybox != nullptr ? skybox->getEnvmap() : nullptr;
        const float mips = envmap != nullptr ? static_cast<float>(envmap->mipmapLevel()) : 1.0F;
        out.vec4(C::AMBIENT_GROUND, ground.x, ground.y, ground.z, mips);
    }

    // Without fog the three constants are left out, so the data keeps what it had under them.
    if (const scene::Fog* fog = sceneData.getFog()) {
        const Vec4& c = fog->getColorArray();
        out.vec4(C::FOG_COLOR, c.x, c.y, c.z, c.z);
        out.vec4(C::FOG_BASE, fog->getFogStart(), fog->getFogEnd(), fog->getFogDensity(), 0.0F);
        out.vec4(C::FOG_ADD, fog->getFogTop(), fog->getFogRange(), fog->getFogAtten(), 0.0F);
    }

    out.vec4(C::NEAR_FAR, camera->getNearClip(), camera->getFarClip(), camera->getClipSpaceMinz(),
             0.0F);
    const scene::RenderWindow* window = camera->getWindow();
    const auto w = static_cast<float>(window != nullptr ? window->getWidth() : 0);
    const auto h = static_cast<float>(window != nullptr ? window->getHeight() : 0);
    const Rect& vp = camera->getViewport();
    // x and y go out as the camera holds them; width and height are scaled to the window: a width
    // of 0.5, a shading scale of 1 and a window 1920 wide give 960.
    out.vec4(C::VIEW_PORT, vp.x, vp.y, vp.width * (s * w), vp.height * (s * h));
}

void bindEnvironmentTextures(gfx::Device* device, const LayoutGraph& lg,
                             const pipeline::PipelineSceneData& sceneData, BindingData& data) {
    const Out out{data, lg};
    // A layout without these names gets none of them: no cube or sampler is looked up.
    if (!out.ids.anyDescriptor) return;
    const scene::Skybox* skybox = sceneData.getSkybox();

    // The first one found wins: reflection map, then envmap, then the built-in default cube. If
    // there is none, the entry is left untouched.
    const TextureBase* environment = skybox != nullptr ? skybox->getReflectionMap() : nullptr;
    if (environment == nullptr && skybox != nullptr) environment = skybox->getEnvmap();
    if (environment == nullptr) environment = defaultCube();
    if (environment != nullptr) bindCube(device, out, D::ENVIRONMENT, environment);

    // The diffuse cube does not fall back to the envmap, only to the default cube.
    const TextureBase* diffuse = skybox != nullptr ? skybox->getDiffuseMap() : nullptr;
    if (diffuse == nullptr) diffuse = defaultCube();
    if (diffuse != nullptr) bindCube(device, out, D::DIFFUSE_MAP, diffuse);

    // Needed only for the shadow samplers; the cubes above are bound without a device too. The
    // shadow maps' textures are not set here, just their point-filtered, clamped sampler.
    if (device == nullptr) return;
    gfx::Sampler* shadowSampler = device->getSampler(gfx::clampedSamplerInfo(gfx::Filter::POINT));
    out.sampler(D::SHADOW_MAP, shadowSampler);
    out.sampler(D::SPOT_SHADOW_MAP, shadowSampler);
}

void writeMainLightShadowConstants(const gfx::Device* device, const LayoutGraph& lg,
                                   const pipeline::PipelineSceneData& sceneData,
                                   const scene::DirectionalLight* light, BindingData& data) {
    const scene::Shadows* shadows = sceneData.getShadows();
    if (shadows == nullptr || !shadows->isEnabled()) return;
    const Out out{data, lg};
    const Vec2& size = shadows->getShadowMapSize();

    if (shadows->getType() != scene::Shadows::TYPE_SHADOW_MAP) {
        writePlanarPlane(out, *shadows);
        out.vec4(C::SHADOW_WHPB_INFO, 0.0F, 0.0F, 0.0F, shadows->getPlaneBias());
    } else if (light != nullptr && light->isShadowEnabled()) {
        const float packing = packingFlag(device);
        const pipeline::CSMLayers* live = sceneData.getCSMLayers();
        const float saturation = 1.0F - light->getShadowSaturation();
        const uint32_t levels = cascadeCount(*light);
        // One shadow map, from the special layer, is used when the area is fixed, there is just
        // one cascade or cascades are not supported. All other counts take the cascade arrays
        // below, 0 included.
        if (light->isShadowFixedArea() || light->getCSMLevel() == 1 ||
            !sceneData.getCSMSupported()) {
            // Without a layer the matrices are left out, but the near, far and bias values below
            // are still written.
            if (const pipeline::ShadowTransformInfo* layer =
                    live != nullptr ? live->getSpecialLayer() : nullptr) {
                const Mat4& p = layer->getMatShadowProj();
                out.mat4(C::MAT_LIGHT_VIEW, layer->getMatShadowView());
                out.vec4(C::SHADOW_PROJ_DEPTH_INFO, depthInfo(p));
                out.vec4(C::SHADOW_PROJ_INFO, projInfo(p));
                out.mat4(C::MAT_LIGHT_VIEW_PROJ, layer->getMatShadowViewProj());
            }
            out.vec4(C::SHADOW_NFLS_INFO, light->getShadowNear(), light->getShadowFar(), 0.0F,
                     saturation);
            out.vec4(C::SHADOW_LPNN_INFO, 0.0F, packing, light->getShadowNormalBias(), 0.0F);
        } else {
            const int32_t pcf = light->getShadowPcf();
            // A pcf of 1 to 3 is turned into a step relative to half the map's width: 2 on a map
            // 2048 wide gives 2 / 1024, about 0.00195. Other values give 0.
            const float step =
                pcf >= 1 && pcf <= 3 ? static_cast<float>(pcf) / (size.x / 2.0F) : 0.0F;
            // Sizing comes before the loop because element() drops an index past the stored size.
            // With 3 cascades, each list holds three elements and the matrices take 192 bytes.
            for (const C name : {C::CSM_VIEW_DIR0, C::CSM_VIEW_DIR1, C::CSM_VIEW_DIR2, C::CSM_ATLAS,
                                 C::CSM_PROJ_DEPTH_INFO, C::CSM_PROJ_INFO}) {
                out.resize(name, levels, sizeof(Vec4));
            }
            out.resize(C::MAT_CSM_VIEW_PROJ, levels, sizeof(Mat4::m));
            float splits[MAX_CASCADES] = {0.0F, 0.0F, 0.0F, 0.0F};
            for (uint32_t i = 0; i != levels; ++i) {
                const pipeline::CSMLayerInfo* layer = live != nullptr ? live->getLayer(i) : nullptr;
                // A cascade without a layer keeps the bytes its elements had, and its split stays
                // 0.
                if (layer == nullptr) continue;
                const Mat4& v = layer->getMatShadowView();
                const Mat4& p = layer->getMatShadowProj();
                // Three rows of the view matrix's upper 3x3 part, one per constant, picked with a
                // stride of 4: places 0, 4, 8, then 1, 5, 9, then 2, 6, 10. The free w takes the
                // pcf step, the split's near and its far.
                out.element(C::CSM_VIEW_DIR0, Vec4(v.m[0], v.m[4], v.m[8], step), i);
                out.element(C::CSM_VIEW_DIR1,
                            Vec4(v.m[1], v.m[5], v.m[9], layer->getSplitCameraNear()), i);
                out.element(C::CSM_VIEW_DIR2,
                            Vec4(v.m[2], v.m[6], v.m[10], layer->getSplitCameraFar()), i);
                out.element(C::CSM_ATLAS, layer->getCSMAtlas(), i);
                out.element(C::MAT_CSM_VIEW_PROJ, layer->getMatShadowViewProj(), i);
                out.element(C::CSM_PROJ_DEPTH_INFO, depthInfo(p), i);
                out.element(C::CSM_PROJ_INFO, projInfo(p), i);
                // The cascade's far end as a share of the shadow distance: 25 of 100 gives 0.25.
                splits[i] = layer->getSplitCameraFar() / light->getShadowDistance();
            }
            out.vec4(C::CSM_SPLITS_INFO, splits[0], splits[1], splits[2], splits[3]);
            out.vec4(C::SHADOW_NFLS_INFO, 0.0F, 0.0F, 0.0F, saturation);
            out.vec4(C::SHADOW_LPNN_INFO, 0.0F, packing, light->getShadowNormalBias(),
                     static_cast<float>(levels));
        }
        out.vec4(C::SHADOW_WHPB_INFO, size.x, size.y, static_cast<float>(light->getShadowPcf()),
                 light->getShadowBias());
    }
    // Reached for enabled shadows of any type, also when the light is null or casts none.
    out.color(C::SHADOW_COLOR, shadows->getShadowColor4f());
}

void writeLightFrustumConstants(const gfx::Device* device, const LayoutGraph& lg,
                                const pipeline::PipelineSceneData& sceneData,
                                const CameraShadowLayers* layers, const scene::Light* light,
                                uint32_t level, BindingData& data) {
    // The level indexes layers->layers, so 3 is the last one accepted. The test runs before the
    // light's kind is known and holds for spot lights as well.
    KS_FAIL_IF(level >= MAX_CASCADES, , "shadow level %u refused: a light has at most %u levels",
               level, MAX_CASCADES);
    const scene::Shadows* shadows = sceneData.getShadows();
    if (light == nullptr || shadows == nullptr) return;
    const Out out{data, lg};
    const Vec2& size = shadows->getShadowMapSize();
    const float packing = packingFlag(device);

    if (const auto* directional = dynamic_cast<const scene::DirectionalLight*>(light)) {
        if (shadows->isEnabled() && directional->isShadowEnabled() &&
            shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP && layers != nullptr) {
            // Starts from the single special layer; the cascade case below redirects the pointer.
            // The layers are the copies the caller hands in, not the scene data's live ones that
            // writeMainLightShadowConstants reads.
            const ShadowLayerCopy* layer = &layers->specialLayer;
            float near = 0.1F;
            float far = layer->shadowCameraFar;
            float levelValue = 1.0F;
            // Three cases: a fixed area takes the light's own near and far and writes 0; one
            // cascade keeps the special layer and 1; otherwise level picks the cascade and the
            // count is written. Level 2 of 3 cascades uses layers[2], its split range and 3.
            if (directional->isShadowFixedArea()) {
                near = directional->getShadowNear();
                far = directional->getShadowFar();
                levelValue = 0.0F;
            } else if (directional->getCSMLevel() != 1) {
                layer = &layers->layers[level];
                near = layer->splitCameraNear;
                far = layer->splitCameraFar;
                levelValue = static_cast<float>(cascadeCount(*directional));
            }
            out.mat4(C::MAT_LIGHT_VIEW, layer->matShadowView);
            out.vec4(C::SHADOW_PROJ_DEPTH_INFO, depthInfo(layer->matShadowProj));
            out.vec4(C::SHADOW_PROJ_INFO, projInfo(layer->matShadowProj));
            out.mat4(C::MAT_LIGHT_VIEW_PROJ, layer->matShadowViewProj);
            out.vec4(C::SHADOW_NFLS_INFO, near, far, 0.0F,
                     1.0F - directional->getShadowSaturation());
            out.vec4(C::SHADOW_LPNN_INFO, 0.0F, packing, directional->getShadowNormalBias(),
                     levelValue);
            out.vec4(C::SHADOW_WHPB_INFO, size.x, size.y,
                     static_cast<float>(directional->getShadowPcf()), directional->getShadowBias());
        }
    } else if (const auto* spot = dynamic_cast<const scene::SpotLight*>(light)) {
        if (shadows->isEnabled() && spot->isShadowEnabled() && device != nullptr) {
            Mat4 view;
            Mat4 proj;
            spotMatrices(device, *spot, view, proj);
            Mat4 viewProj;
            Mat4::multiply(proj, view, viewProj);
            out.mat4(C::MAT_LIGHT_VIEW, view);
            out.mat4(C::MAT_LIGHT_VIEW_PROJ, viewProj);
            out.vec4(C::SHADOW_NFLS_INFO, 0.01F, spot->getRange(), 0.0F, 0.0F);
            out.vec4(C::SHADOW_WHPB_INFO, size.x, size.y, spot->getShadowPcf(),
                     spot->getShadowBias());
            out.vec4(C::SHADOW_LPNN_INFO, 2.0F, packing, spot->getShadowNormalBias(), 0.0F);
        }
    }
    // Written for every light that gets this far, also if no branch above wrote anything.
    out.color(C::SHADOW_COLOR, shadows->getShadowColor4f());
}

void writePunctualLightShadowConstants(const gfx::Device* device, const LayoutGraph& lg,
                                       const pipeline::PipelineSceneData& sceneData,
                                       const scene::DirectionalLight* mainLight,
                                       const scene::Light* light, BindingData& data) {
    const scene::Shadows* shadows = sceneData.getShadows();
    // Only null pointers stop this writer; whether shadows are enabled is not asked here.
    if (light == nullptr || shadows == nullptr) return;
    const Out out{data, lg};
    const Vec2& size = shadows->getShadowMapSize();
    const float packing = packingFlag(device);

    if (mainLight != nullptr) writePlanarPlane(out, *shadows);
    // The first component of SHADOW_LPNN_INFO tells the light's kind: 1 for sphere, 2 for spot, 3
    // for point; the directional branches of the other writers use 0. Sphere and point lights
    // write no matrices.
    switch (light->getType()) {
    case scene::LightType::SPHERE:
        out.vec4(C::SHADOW_WHPB_INFO, size.x, size.y, 1.0F, 0.0F);
        out.vec4(C::SHADOW_LPNN_INFO, 1.0F, packing, 0.0F, 0.0F);
        break;
    case scene::LightType::POINT:
        out.vec4(C::SHADOW_WHPB_INFO, size.x, size.y, 1.0F, 0.0F);
        out.vec4(C::SHADOW_LPNN_INFO, 3.0F, packing, 0.0F, 0.0F);
        break;
    case scene::LightType::SPOT: {
        const auto* spot = dynamic_cast<const scene::SpotLight*>(light);
        if (spot == nullptr || device == nullptr) break;
        Mat4 view;
        Mat4 proj;
        spotMatrices(device, *spot, view, proj);
        Mat4 viewProj;
        Mat4::multiply(proj, view, viewProj);
        // The inverse is needed only for its depth terms, which go out next to those of the
        // projection itself.
        const Mat4 projInv = proj.inverted();
        out.mat4(C::MAT_LIGHT_VIEW, view);
        out.mat4(C::MAT_LIGHT_VIEW_PROJ, viewProj);
        out.vec4(C::SHADOW_NFLS_INFO, 0.1F, spot->getRange(), 0.0F, 0.0F);
        out.vec4(C::SHADOW_WHPB_INFO, size.x, size.y, spot->getShadowPcf(), spot->getShadowBias());
        out.vec4(C::SHADOW_LPNN_INFO, 2.0F, packing, spot->getShadowNormalBias(), 0.0F);
        out.vec4(C::SHADOW_INV_PROJ_DEPTH_INFO, depthInfo(projInv));
        out.vec4(C::SHADOW_PROJ_DEPTH_INFO, depthInfo(proj));
        out.vec4(C::SHADOW_PROJ_INFO, projInfo(proj));
        break;
    }
    default: break;
    }
}

// Fills one record of at least 20 floats in groups of four: position and kind, colour and
// intensity, then values that depend on the kind. Places no branch sets keep what the record held:
// a sphere light leaves 12 to 19 alone, a spot light 15. The earlier contents therefore matter
// when a record is reused.
void fillForwardLightRecord(const scene::Light& light, bool hdr, const scene::Shadows* shadows,
                            ForwardLightRecord& record, float exposure) {
    float* f = record.values.data();
    const scene::LightType type = light.getType();
    // Type and class both have to agree below; a light whose type does not fit its class keeps a
    // zero intensity and gets no kind-specific values.
    const auto* sphere = dynamic_cast<const scene::SphereLight*>(&light);
    const auto* spot = dynamic_cast<const scene::SpotLight*>(&light);
    const auto* point = dynamic_cast<const scene::PointLight*>(&light);
    const auto* ranged = dynamic_cast<const scene::RangedDirectionalLight*>(&light);
    const bool known = type == scene::LightType::SPHERE || type == scene::LightType::SPOT ||
                       type == scene::LightType::POINT ||
                       type == scene::LightType::RANGED_DIRECTIONAL;

    Vec3 position;
    float intensity = 0.0F;
    if (type == scene::LightType::SPHERE && sphere != nullptr) {
        position = sphere->getPosition();
        // HDR luminance is scaled by the exposure: a luminance of 2 at an exposure of 0.0001 gives
        // 2, while the LDR value goes in unscaled.
        intensity =
            hdr ? sphere->getLuminanceHDR() * exposure * 10000.0F : sphere->getLuminanceLDR();
    } else if (type == scene::LightType::SPOT && spot != nullptr) {
        position = spot->getPosition();
        intensity = hdr ? spot->getLuminanceHDR() * exposure * 10000.0F : spot->getLuminanceLDR();
    } else if (type == scene::LightType::POINT && point != nullptr) {
        position = point->getPosition();
        intensity = hdr ? point->getLuminanceHDR() * exposure * 10000.0F : point->getLuminanceLDR();
    } else if (type == scene::LightType::RANGED_DIRECTIONAL && ranged != nullptr) {
        position = ranged->getPosition();
        intensity =
            hdr ? ranged->getIlluminanceHDR() * exposure * 10000.0F : ranged->getIlluminanceLDR();
    }
    f[0] = position.x;
    f[1] = position.y;
    f[2] = position.z;
    // A kind outside the four leaves this place as it was, while the colour and an intensity of 0
    // are still written.
    if (known) f[3] = static_cast<float>(type);
    const Vec3 c = lightColor(light);
    f[4] = c.x;
    f[5] = c.y;
    f[6] = c.z;
    f[7] = intensity;

    if (sphere != nullptr && type == scene::LightType::SPHERE) {
        f[8] = sphere->getSize();
        f[9] = sphere->getRange();
        f[10] = 0.0F;
        f[11] = 0.0F;
    } else if (point != nullptr && type == scene::LightType::POINT) {
        f[8] = 0.0F;
        f[9] = point->getRange();
        f[10] = 0.0F;
        f[11] = 0.0F;
    } else if (spot != nullptr && type == scene::LightType::SPOT) {
        f[8] = spot->getSize();
        f[9] = spot->getRange();
        f[10] = spot->getSpotAngle();
        // Shadows have to be enabled both in the scene and on the light, and be of the shadow-map
        // type; null settings give 0.
        const bool shadowMap = shadows != nullptr && shadows->isEnabled() &&
                               spot->isShadowEnabled() &&
                               shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP;
        f[11] = shadowMap ? 1.0F : 0.0F;
        const Vec3& dir = spot->getDirection();
        f[12] = dir.x;
        f[13] = dir.y;
        f[14] = dir.z;
        f[16] = 0.0F;
        f[17] = 0.0F;
        f[18] = 0.0F;
        f[19] = spot->getAngleAttenuationStrength();
    } else if (ranged != nullptr && type == scene::LightType::RANGED_DIRECTIONAL) {
        // This kind stores no size or range: places 8 to 10 hold its right axis instead, followed
        // by the direction.
        const Vec3& right = ranged->getRight();
        f[8] = right.x;
        f[9] = right.y;
        f[10] = right.z;
        f[11] = 0.0F;
        const Vec3& dir = ranged->getDirection();
        f[12] = dir.x;
        f[13] = dir.y;
        f[14] = dir.z;
        f[15] = 0.0F;
        const Vec3& scale = ranged->getScale();
        // Half the scale, the extent from the centre to each side: a scale of (4, 2, 6) gives (2,
        // 1, 3).
        f[16] = scale.x * 0.5F;
        f[17] = scale.y * 0.5F;
        f[18] = scale.z * 0.5F;
        f[19] = 0.0F;
    }
}

} // namespace ks::render
