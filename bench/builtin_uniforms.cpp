// The built-in camera constants and environment bindings of one scene (about 25 names) written
// into a vertex's data, against the same values stored under ids found in a sorted vector of
// (name, id) pairs with std::lower_bound. Then 10,000 setVec4 calls by name through a builder
// against a std::unordered_map<std::string, std::vector<uint8_t>> written the same way, once
// from 10,000 strings and once from one string the names are copied into in turn.

#include "bench/RatioReporter.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Skybox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using namespace ks;

// What a forward layout declares beside the built-ins: the lookups search among these too.
constexpr const char* CONSTANTS[] = {"ks_time",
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
                                     "albedo",
                                     "albedoScale",
                                     "tilingOffset",
                                     "emissive",
                                     "emissiveScale",
                                     "pbrParams",
                                     "alphaThreshold"};
// A name's position is its id, counted apart from the constants: "ks_shadowMap" is 2 and
// "ks_spotShadowMap" is 3. The baseline looks up those two by name, so they have to stay in the
// list.
constexpr const char* DESCRIPTORS[] = {"ks_environment",   "ks_diffuseMap", "ks_shadowMap",
                                       "ks_spotShadowMap", "albedoMap",     "normalMap",
                                       "pbrMap",           "emissiveMap",   "occlusionMap"};

// The one scene that both sides read: device, layout graph, camera, light and scene data, with the
// layout's names held a second time in sorted vectors for the baseline. The constructor fills both
// forms from the same arrays, so a name has the same id on either side.
struct World {
    World() {
        device.initialize(gfx::DeviceInfo());
        uint32_t id = 0;
        for (const char* name : CONSTANTS) {
            // The graph takes the id first and the vector's line then advances it, so both store
            // the same number: "ks_time" gets 0 and "ks_matView" gets 4. Swapping the two lines
            // would shift the graph's ids by one.
            lg.valueIndex.emplace(ksstd::pmr::string(name), id);
            sortedConstants.emplace_back(name, id++);
        }
        // Descriptors have their own numbering, so an id means nothing without knowing which of
        // the two tables it came from.
        id = 0;
        for (const char* name : DESCRIPTORS) {
            lg.descriptorIds.emplace(ksstd::pmr::string(name), id);
            sortedDescriptors.emplace_back(name, id++);
        }
        // idIn searches by halving and needs name order. Each id moves along with its name, so
        // sorting changes where an entry stands but not the id it yields.
        std::sort(sortedConstants.begin(), sortedConstants.end());
        std::sort(sortedDescriptors.begin(), sortedDescriptors.end());

        // The window comes before the camera because the camera's info points at it. The size of
        // 1280 by 720 is repeated as plain numbers in the baseline's viewport, so the two places
        // must change together.
        window = new scene::RenderWindow();
        scene::IRenderWindowInfo windowInfo;
        windowInfo.width = 1280;
        windowInfo.height = 720;
        window->initialize(&device, windowInfo);
        node = new Node("camera");
        camera = new scene::Camera(&device);
        scene::ICameraInfo info;
        info.name = "main";
        info.node = node.get();
        info.window = window.get();
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        // Done once here, outside the timed loops, which only read the camera afterwards.
        camera->update(true);
        light = new scene::DirectionalLight();
    }
    ~World() {
        // The camera and the window were set up with the device, so they are let go, camera first,
        // before the device is destroyed.
        camera->destroy();
        camera = nullptr;
        window = nullptr;
        device.destroy();
    }

    // Declared first and therefore destructed last, after the members that were given its address.
    gfx::EmptyDevice device;
    render::LayoutGraph lg;
    std::vector<std::pair<std::string, uint32_t>> sortedConstants;
    std::vector<std::pair<std::string, uint32_t>> sortedDescriptors;
    IntrusivePtr<pipeline::PipelineSceneData> sceneData{new pipeline::PipelineSceneData()};
    IntrusivePtr<scene::RenderWindow> window;
    IntrusivePtr<Node> node;
    IntrusivePtr<scene::Camera> camera;
    IntrusivePtr<scene::DirectionalLight> light;
};

// Built on the first call and kept until the program exits. The benchmarks make that first call
// ahead of their loops, so building the scene is not part of a measured time.
World& world() {
    static World w;
    return w;
}

// Binary search by name, giving 0xFFFFFFFF for a name that is absent. In the sorted descriptors
// "ks_shadowMap" is found at position 4 and yields its id, 2.
uint32_t idIn(const std::vector<std::pair<std::string, uint32_t>>& sorted, std::string_view name) {
    // The comparison takes a string_view as the key, so a lookup builds no temporary std::string.
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [](const auto& entry, std::string_view key) {
                                         return std::string_view(entry.first) < key;
                                     });
    // lower_bound gives the first entry not less than the name, which may be another name:
    // "ks_shadow" would stop at "ks_shadowMap". Hence the equality test, made only after ruling
    // out the end, where there is no entry to read.
    return it != sorted.end() && it->first == name ? it->second : 0xFFFFFFFFU;
}

// The same values as the camera constants and environment bindings, stored by hand.
struct Baseline {
    // Both members are references, so a Baseline must not outlive the world or the data it was
    // made from. It is built as a temporary for each pass and holds no state of its own.
    World& w;
    render::BindingData& data;

    void bytes(std::string_view name, const void* p, size_t size) const {
        const uint32_t id = idIn(w.sortedConstants, name);
        // A name the layout lacks is skipped without a write, so dropping an entry from CONSTANTS
        // also drops that write from the baseline's work.
        if (id == 0xFFFFFFFFU) return;
        data.constants.assign(id, p, size);
    }
    void vec4(std::string_view name, float x, float y, float z, float wv) const {
        const float v[4] = {x, y, z, wv};
        bytes(name, v, sizeof(v));
    }
    // Takes the size of the whole matrix array, so all the elements are copied in one write.
    void mat4(std::string_view name, const Mat4& m) const { bytes(name, m.m, sizeof(m.m)); }

    // Writes six matrices and thirteen vectors, then two samplers. Values are read from the scene
    // again on every pass, and each write does its own search by name, so reading, searching and
    // storing are all measured.
    void run() const {
        const scene::Camera& c = *w.camera;
        const pipeline::PipelineSceneData& sd = *w.sceneData;
        const float s = sd.getShadingScale();
        const float e = c.getExposure();
        mat4("ks_matView", c.getMatView());
        // The inverse view is read straight from the world matrix of the camera's node, so no
        // matrix is inverted here.
        mat4("ks_matViewInv", c.getNode()->getWorldMatrix());
        mat4("ks_matProj", c.getMatProj());
        mat4("ks_matProjInv", c.getMatProjInv());
        mat4("ks_matViewProj", c.getMatViewProj());
        mat4("ks_matViewProjInv", c.getMatViewProjInv());
        const Vec3& p = c.getPosition();
        vec4("ks_cameraPos", p.x, p.y, p.z, 3.0F);
        // The angle is scaled in double and then narrowed to float, so 90 becomes about 1.5708
        // before cos and sin are taken for the last two components.
        const auto a =
            static_cast<float>(sd.getSkybox()->getRotationAngle() * 0.017453292519943295);
        vec4("ks_surfaceTransform", static_cast<float>(c.getSurfaceTransform()),
             static_cast<float>(c.getCameraUsage()), std::cos(a), std::sin(a));
        // Scale and reciprocal side by side: a shading scale of 2 gives 2, 2, 0.5, 0.5. Neither
        // this scale nor the exposure on the next line may be zero, as both are divided by.
        vec4("ks_screenScale", s, s, 1.0F / s, 1.0F / s);
        vec4("ks_exposure", e, 1.0F / e, 1.0F, 38400.0F);
        const Vec3& d = w.light->getDirection();
        vec4("ks_mainLitDir", d.x, d.y, d.z, 0.0F);
        const Vec3& col = w.light->getColor();
        // The fourth component is the light's illuminance already multiplied by the exposure; the
        // sky's illuminance below is treated the same way.
        vec4("ks_mainLitColor", col.x, col.y, col.z, w.light->getIlluminanceHDR() * e);
        const Vec4& sky = sd.getAmbient()->getSkyColorHDR();
        vec4("ks_ambientSky", sky.x, sky.y, sky.z, sd.getAmbient()->getSkyIllumHDR() * e);
        const Vec4& g = sd.getAmbient()->getGroundAlbedoHDR();
        vec4("ks_ambientGround", g.x, g.y, g.z, 1.0F);
        const scene::Fog& f = *sd.getFog();
        const Vec4& fc = f.getColorArray();
        vec4("ks_fogColor", fc.x, fc.y, fc.z, fc.z);
        vec4("ks_fogBase", f.getFogStart(), f.getFogEnd(), f.getFogDensity(), 0.0F);
        vec4("ks_fogAdd", f.getFogTop(), f.getFogRange(), f.getFogAtten(), 0.0F);
        vec4("ks_nearFar", c.getNearClip(), c.getFarClip(), c.getClipSpaceMinz(), 0.0F);
        const Rect& vp = c.getViewport();
        // Width and height are multiplied by the scaled window size, so a width of 1 at a shading
        // scale of 1 is stored as 1280. The origin is stored as it is.
        vec4("ks_viewPort", vp.x, vp.y, vp.width * (s * 1280.0F), vp.height * (s * 720.0F));
        const gfx::SamplerInfo shadowInfo{gfx::Filter(1),
                                          gfx::Filter(1),
                                          gfx::Filter(0),
                                          gfx::Address(2),
                                          gfx::Address(2),
                                          gfx::Address(2),
                                          0,
                                          gfx::ComparisonFunc(7)};
        // The sampler is requested from the device on every pass, so that request is part of the
        // baseline's time. One sampler serves both shadow maps.
        gfx::Sampler* sampler = w.device.getSampler(shadowInfo);
        // The id is used as the index directly, without the check for an absent name that bytes
        // makes.
        data.samplers[idIn(w.sortedDescriptors, "ks_shadowMap")] = sampler;
        data.samplers[idIn(w.sortedDescriptors, "ks_spotShadowMap")] = sampler;
    }
};

template <bool OURS>
void BM_CameraConstants(benchmark::State& state) {
    World& w = world();
    // Lives across all passes, so from the second pass on the writes go to ids that were already
    // written. The timing is mostly that of refreshing values, not of filling an empty table.
    render::BindingData data;
    for (auto _ : state) {
        if constexpr (OURS) {
            // Two calls cover what Baseline::run does in one: first the constants, then the
            // textures and samplers.
            render::writeCameraConstants(w.camera.get(), w.lg, *w.sceneData, w.light.get(), data);
            render::bindEnvironmentTextures(&w.device, w.lg, *w.sceneData, data);
        } else {
            Baseline{w, data}.run();
        }
        benchmark::DoNotOptimize(data.constants.size());
    }
}
BENCHMARK_TEMPLATE(BM_CameraConstants, false)->Name("camera_constants/baseline");
BENCHMARK_TEMPLATE(BM_CameraConstants, true)->Name("camera_constants/ours");

// Setter calls in one pass of the loop. The reported time is for the whole batch, not for one
// call.
constexpr int kSetterCalls = 10000;

// Goes round the 48 constant names: call 48 is "ks_time" again, and since 10,000 = 208 * 48 + 16,
// the first 16 names come up 209 times and the others 208. Each entry is a string object of its
// own, so equal names sit at different addresses.
std::vector<std::string> setterNames() {
    std::vector<std::string> names;
    for (int i = 0; i != kSetterCalls; ++i) {
        names.emplace_back(CONSTANTS[static_cast<size_t>(i) % std::size(CONSTANTS)]);
    }
    return names;
}

// A queue vertex of its own and the builder that sets its constants.
struct SetterRig {
    // The order of these members matters, as they are initialized from top to bottom: the vertex
    // is added to the graph of pipe, and the builder is then given pipe, that graph and the
    // vertex. The builder receives addresses inside this same rig, so a rig is used where it was
    // built and not copied.
    render::NativePipeline pipe{ksstd::pmr::new_delete_resource()};
    uint32_t v = render::addPassVertex("queue", "", render::RenderQueue{}, render::kNullVertex,
                                       pipe.renderGraph());
    render::NativeRenderQueueBuilder builder{&pipe, &pipe.renderGraph(), v, &world().lg,
                                             render::kNullVertex};
    // Reads the vertex's stored constants through the graph, which gives the loops a result that
    // depends on the setter calls.
    size_t constantCount() const { return pipe.renderGraph().data[v].constants.size(); }
};

void BM_SetVec4Ours(benchmark::State& state) {
    SetterRig rig;
    // The calls go through the Setter base, not through the concrete builder type.
    render::Setter& setter = rig.builder;
    const std::vector<std::string> names = setterNames();
    float x = 0.0F;
    for (auto _ : state) {
        for (const std::string& name : names) setter.setVec4(name, Vec4(x, 1.0F, 2.0F, 3.0F));
        // Each pass stores a different first component, so the bytes written are not those already
        // there. The baseline does the same.
        x += 1.0F;
        benchmark::DoNotOptimize(rig.constantCount());
    }
}
BENCHMARK(BM_SetVec4Ours)->Name("setvec4_10k/ours");

// The baseline's write of one setVec4: the value's bytes into the name's slot.
using BaselineValues = std::unordered_map<std::string, std::vector<uint8_t>>;
void writeBaselineVec4(BaselineValues& values, const std::string& name, float x) {
    const float v[4] = {x, 1.0F, 2.0F, 3.0F};
    // The first use of a name inserts an empty vector, which resize then grows to 16 bytes. Later
    // writes find the slot at its size, so they cost a hash lookup and a copy but no allocation.
    auto& slot = values[name];
    slot.resize(sizeof(v));
    std::memcpy(slot.data(), v, sizeof(v));
}

void BM_SetVec4Baseline(benchmark::State& state) {
    // Kept across passes like the rig's vertex, so it stops growing at 48 entries during the first
    // pass.
    BaselineValues values;
    const std::vector<std::string> names = setterNames();
    float x = 0.0F;
    for (auto _ : state) {
        for (const std::string& name : names) writeBaselineVec4(values, name, x);
        x += 1.0F;
        benchmark::DoNotOptimize(values.size());
    }
}
BENCHMARK(BM_SetVec4Baseline)->Name("setvec4_10k/baseline");

// The same calls with each name first copied into one string, as a script binding hands a
// setter its argument: every call sees the same address with other characters.
template <bool OURS>
void BM_SetVec4ReusedString(benchmark::State& state) {
    const std::vector<std::string> names = setterNames();
    std::string arg;
    float x = 0.0F;
    if constexpr (OURS) {
        SetterRig rig;
        render::Setter& setter = rig.builder;
        for (auto _ : state) {
            for (const std::string& name : names) {
                // The copy is inside the timed loop on both sides, so it adds the same work to
                // each. Once the string has held the longest name, assign reuses its buffer.
                arg.assign(name);
                setter.setVec4(arg, Vec4(x, 1.0F, 2.0F, 3.0F));
            }
            x += 1.0F;
            benchmark::DoNotOptimize(rig.constantCount());
        }
    } else {
        BaselineValues values;
        for (auto _ : state) {
            for (const std::string& name : names) {
                arg.assign(name);
                writeBaselineVec4(values, arg, x);
            }
            x += 1.0F;
            benchmark::DoNotOptimize(values.size());
        }
    }
}
BENCHMARK_TEMPLATE(BM_SetVec4ReusedString, true)->Name("setvec4_10k_reused_string/ours");
BENCHMARK_TEMPLATE(BM_SetVec4ReusedString, false)->Name("setvec4_10k_reused_string/baseline");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
