// A one-camera frame of 1000 opaque sub-models on the Empty device: the deferred pipeline
// (G-buffer pass, lighting subpass, the lit scene presented to the window) against the forward
// pipeline's frame of the same scene (ratio deferred / forward).

#include "bench/ScriptEngineMain.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/MainFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/render/DeferredEffects.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using ks::IntrusivePtr;

// The benchmark names at the end carry the 1000 as plain text, so change them together with this
// count.
constexpr int MODELS = 1000;

// Presents the lit scene to the camera's window, as the post-process stage does in a full frame.
class PresentLitScene final : public ks::pipeline::RenderStage {
public:
    PresentLitScene() { setPriority(1000); }
    void render(ks::scene::Camera* camera) override {
        ks::framegraph::FrameGraph& graph = getPipeline()->getFrameGraph();
        // With no valid colour handle on the blackboard under this name there is nothing to
        // present, and the stage adds nothing to the graph.
        if (!graph.getBlackboard(ks::pipeline::RenderPipeline::fgStrHandleOutColorTexture)
                 .isValid()) {
            return;
        }
        // The target is colour texture 0 of the framebuffer of the camera's own window, so the
        // camera must have been initialized with a window, as World does.
        graph.presentByName(ks::pipeline::RenderPipeline::fgStrHandleOutColorTexture,
                            camera->getWindow()->getFramebuffer()->getColorTextures()[0], false);
    }
};

// World calls this twice, once to define the program in the library and once to fill the effect's
// shader list. Building both from one function keeps name, hash and sources equal. The third
// source, compute, is left out.
ks::IShaderInfo opaqueProgram() {
    ks::IShaderInfo s;
    s.name = "bench-opaque";
    s.hash = 700;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

// The Empty device, the root on a 1280 x 720 window, the deferred effects, and 1000 unit models
// of one opaque sub-model each in front of a camera at the origin looking down -z.
struct World {
    // Declared first, so it is deleted last: members go in reverse order after the destructor body
    // has run. The device object therefore outlives the nodes and the eye, which the body does not
    // release itself.
    std::unique_ptr<ks::gfx::EmptyDevice> device;
    std::unique_ptr<ks::RenderCore> renderCore;
    std::unique_ptr<ks::BuiltinResMgr> builtins;
    std::unique_ptr<ks::ProgramLib> programLib;
    std::unique_ptr<ks::Root> root;
    kstest::DeferredEffects effects;
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::Material> material;
    IntrusivePtr<ks::RenderingSubMesh> mesh;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::Node> eye;
    IntrusivePtr<ks::scene::Camera> camera;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Model>> models;

    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device = std::make_unique<ks::gfx::EmptyDevice>();
        device->initialize(ks::gfx::DeviceInfo());
        renderCore = std::make_unique<ks::RenderCore>(device.get());
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        programLib->define(opaqueProgram());
        // The window has to exist before the root is set up, because the camera below takes its
        // window from root->getMainWindow().
        kstest::mainSystemWindow(1280.0F, 720.0F);
        root = std::make_unique<ks::Root>(device.get());
        root->_initialize();
        // Gives the root a current pipeline while the material and the models are made. BM_Frame
        // swaps in the measured one later through use().
        root->setRenderPipeline(new kstest::TestPipeline());
        effects = kstest::registerDeferredEffects(*programLib);

        effect = new ks::EffectAsset();
        effect->setName("bench-opaque");
        effect->shaders = {opaqueProgram()};
        effect->techniques.resize(1);
        // One technique with one pass gives each model a single pass to draw. The pass finds its
        // shader by this string, so it must equal the name set in opaqueProgram().
        effect->techniques[0].passes.emplace_back().program = "bench-opaque";
        programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        mesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);

        scene = new ks::scene::RenderScene();
        eye = new ks::Node("eye");
        camera = new ks::scene::Camera(device.get());
        ks::scene::ICameraInfo cameraInfo;
        cameraInfo.node = eye;
        cameraInfo.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        cameraInfo.window = root->getMainWindow();
        camera->initialize(cameraInfo);
        camera->attachToScene(scene);
        // A 40 x 40 x 100 box down -z from the origin holds every model.
        ks::geometry::Frustum frustum;
        // The models' centres lie within x and y of -10 to 10 and z of -60 to -40. With half a
        // unit of extent they reach 10.5 sideways and z -39.5 to -60.5, while the box spans -20 to
        // 20 sideways and z 0 to -100. No model is culled, so both pipelines handle all 1000. If
        // the placement range grows, this box must grow too.
        ks::geometry::Frustum::createOrthographic(&frustum, 40.0F, 40.0F, 0.0F, 100.0F, ks::Mat4());
        camera->setFrustum(frustum);

        // The fixed seed repeats the same number sequence in each run. C++ leaves the evaluation
        // order of the three place(random) arguments below open, so another compiler may swap
        // coordinates between axes; both pipelines still see one and the same scene.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> place(-10.0F, 10.0F);
        for (int i = 0; i < MODELS; ++i) {
            IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
            IntrusivePtr<ks::Node> node = new ks::Node("model");
            node->setPosition(place(random), place(random), place(random) - 50.0F);
            model->setNode(node);
            model->setTransform(node);
            model->createBoundingShape(ks::Vec3(-0.5F, -0.5F, -0.5F), ks::Vec3(0.5F, 0.5F, 0.5F));
            // Needs the node's position, the transform and the bounding shape set above, since the
            // world bound is worked out from them. Culling against the frustum relies on it.
            model->updateWorldBound();
            // All models share one mesh and one material, so the frame's cost comes from the
            // number of sub-models and not from the variety of their resources.
            model->initSubModel(0, mesh.get(), material);
            model->setEnabled(true);
            scene->addModel(model);
            nodes.push_back(node);
            models.push_back(model);
        }
    }
    // Takes the world down from its users to what they use: camera, models and scene first, then
    // material and effects, then root, program library and builtins, and the render core and
    // device at the end. Keep this order when adding a member.
    ~World() {
        camera->destroy();
        camera = nullptr;
        models.clear();
        scene = nullptr;
        material = nullptr;
        // Undoes registerAsset() from the constructor. It takes the raw pointer, so it has to run
        // while the reference dropped on the next line is still held.
        ks::EffectAsset::remove(effect.get());
        effect = nullptr;
        kstest::removeDeferredEffects(effects);
        root.reset();
        programLib.reset();
        builtins.reset();
        // Runs after the scene objects and the root are released, but while the render core and
        // the device still exist.
        ks::KSObject::deferredDestroy();
        renderCore.reset();
        device->destroy();
    }

    // Makes the pipeline current (the scene culls without an octree).
    void use(ks::pipeline::RenderPipeline* pipeline) {
        root->setRenderPipeline(pipeline);
        // Comes after the switch, so the scene is activated anew with the chosen pipeline already
        // current.
        scene->activate();
    }
};

// BM_Frame dereferences this without a test, so it must point to a World before a benchmark body
// runs. main hands it to the run helper.
World* gWorld = nullptr;

// Builds from the inside out: initialized stages go into a flow, the initialized flow into the
// pipeline's info, and the pipeline is initialized last.
IntrusivePtr<ks::pipeline::RenderPipeline> deferredPipeline() {
    IntrusivePtr<ks::pipeline::RenderStage> gbuffer(new ks::pipeline::GbufferStage());
    gbuffer->initialize(ks::pipeline::GbufferStage::getInitializeInfo());
    IntrusivePtr<ks::pipeline::RenderStage> lighting(new ks::pipeline::LightingStage());
    lighting->initialize(ks::pipeline::LightingStage::getInitializeInfo());
    ks::pipeline::RenderFlowInfo flowInfo = ks::pipeline::MainFlow::getInitializeInfo();
    // Keeps the other defaults of MainFlow's info and replaces only its stage list, so the frame
    // is made of exactly these three stages.
    flowInfo.stages = {gbuffer, lighting,
                       IntrusivePtr<ks::pipeline::RenderStage>(new PresentLitScene())};
    IntrusivePtr<ks::pipeline::RenderFlow> flow(new ks::pipeline::MainFlow());
    flow->initialize(flowInfo);
    ks::pipeline::RenderPipelineInfo info;
    info.flows = {flow};
    IntrusivePtr<ks::pipeline::RenderPipeline> pipeline(new ks::pipeline::DeferredPipeline());
    pipeline->initialize(info);
    return pipeline;
}

// baseline = the forward pipeline's frame, ours = the deferred pipeline's.
void BM_Frame(benchmark::State& state, bool deferred) {
    World& world = *gWorld;
    IntrusivePtr<ks::pipeline::RenderPipeline> pipeline;
    if (deferred) {
        pipeline = deferredPipeline();
    } else {
        pipeline = new ks::pipeline::ForwardPipeline();
        pipeline->initialize({});
    }
    // Pipeline construction and the switch happen before the loop and are not timed. The local
    // pointer keeps the pipeline alive until the function returns.
    world.use(pipeline);
    const std::vector<ks::scene::Camera*> cameras{world.camera.get()};
    for (auto _ : state) pipeline->render(cameras);
    // Moves the root off the measured pipeline before the local reference to it ends, so the next
    // run and ~World start from a plain test pipeline.
    world.use(new kstest::TestPipeline());
}
BENCHMARK_CAPTURE(BM_Frame, baseline, false)->Name("frame_1000_submodels/baseline");
BENCHMARK_CAPTURE(BM_Frame, ours, true)->Name("frame_1000_submodels/ours");

} // namespace

int main(int argc, char** argv) {
    return ks::bench::runWithScriptEngineAndWorld(argc, argv, gWorld);
}
