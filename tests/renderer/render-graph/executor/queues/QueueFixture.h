/*
 * Builds the surroundings of a render-queue test and offers helpers to fill and query them.
 * SetUp() makes the phases, scene, camera and pipeline; a test then places models, adds queues and
 * scene draws to the graph, and calls build() to cull them. The vertex id from addScene() leads
 * through queueOf() to the culled queue, and drawnTags() reads back from the recorded commands
 * what was drawn. build() must follow the last addition it is meant to see, and TearDown()
 * releases things in a fixed order because they refer to one another.
 */
#pragma once

// A render scene seen by one camera at the origin looking down -z through a 20 x 20 x 100 box,
// models whose sub-models carry passes of chosen layout phases (each model's mesh draws its own
// index count, so a draw tells its model), a layout graph with the phases, a render graph to
// hang queues and scenes on, and a native pipeline for the culling to read.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/executor/FrameCulling.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/RenderScene.h"
#include "tests/renderer/pipeline/classic/DrawFixtures.h"
#include "tests/support/CountingMemoryResource.h"

#include <memory>
#include <string>
#include <vector>

namespace kstest {

// A pass whose layout phase and batching scheme a test sets.
class PhasedPass final : public ks::scene::Pass {
public:
    using Pass::Pass;
    // Writes the inherited field directly, so a pass can sit in any phase without an effect that
    // names it.
    void setPhase(uint32_t id) { _phaseID = id; }
    void setScheme(uint32_t scheme) { _batchingScheme = scheme; }
    void dropBlendTargets() { _blendState.targets.clear(); }
};

// A derived fixture calls this SetUp() first and this TearDown() last, and drops its own passes in
// between, since they read program descriptions that the base frees.
class QueueTest : public DrawTest {
protected:
    static constexpr uint32_t kNone = 0xFFFFFFFFU;

    void SetUp() override {
        DrawTest::SetUp();
        // A fatal assertion in the base's SetUp() only returns from that function, so the failure
        // has to be checked before going on.
        if (HasFatalFailure()) return;
        auto& lg = layoutGraph;
        // Each phase hangs under its own parentless stage. The phase ids are kept because passes
        // and queues name their phase by id.
        const auto defaultPass = lg.addStage(ksstd::pmr::string("default"), 0, {},
                                             ks::render::LayoutStage{}, ks::render::kNullVertex);
        defaultPhase = lg.addPhase(ksstd::pmr::string("default"), 0, {}, ks::render::LayoutPhase{},
                                   defaultPass);
        const auto forward = lg.addStage(ksstd::pmr::string("forward"), 1, {},
                                         ks::render::LayoutStage{}, ks::render::kNullVertex);
        otherPhase =
            lg.addPhase(ksstd::pmr::string("probe"), 0, {}, ks::render::LayoutPhase{}, forward);

        renderScene = new ks::scene::RenderScene();
        renderScene->activate();
        // makeCamera() attaches the camera to renderScene, so the scene must exist by now.
        camera = makeCamera();
        pipe = std::make_unique<ks::render::NativePipeline>(&memory);
    }
    void TearDown() override {
        pipe.reset();
        materials.clear();
        // material() entered these in a static registry that outlives the test. Names restart at
        // "fx0" in each test, so an effect left behind would share its name with a later one.
        for (auto& effect : effects) ks::EffectAsset::remove(effect.get());
        effects.clear();
        // The graph's scene draws hold the scene, and through it the models' passes, which read
        // their programs' descriptions as they go: released before the base frees the library.
        graph = ks::render::RenderGraph();
        // The cameras are attached to the scene, so they are destroyed while renderScene still
        // holds it.
        for (auto& c : cameras) c->destroy();
        cameras.clear();
        renderScene = nullptr;
        DrawTest::TearDown();
    }

    ks::scene::Camera* makeCamera() {
        // The list keeps the reference and the caller gets a borrowed pointer, valid until
        // TearDown(). Further calls add cameras and leave the `camera` field alone.
        auto& made = cameras.emplace_back(new ks::scene::Camera(device));
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = new ks::Node("eye");
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        made->initialize(info);
        made->attachToScene(renderScene);
        ks::geometry::Frustum frustum;
        ks::geometry::Frustum::createOrthographic(&frustum, 20.0F, 20.0F, 0.0F, 100.0F, ks::Mat4());
        made->setFrustum(frustum);
        made->setForward(ks::Vec3(0.0F, 0.0F, -1.0F));
        made->setPosition(ks::Vec3(0.0F, 0.0F, 0.0F));
        made->setVisibility(0xFFFFFFFFU);
        return made.get();
    }

    ks::IntrusivePtr<ks::scene::Pass> phasedPass(uint32_t phase, bool blend = false,
                                                 int32_t priority = 0) {
        ks::IntrusivePtr<PhasedPass> pass(new PhasedPass(root.get()));
        ks::IPassInfoFull description;
        description.program = "p";
        description.priority = priority;
        if (blend) {
            ks::BlendTargetInfo target;
            target.blend = true;
            ks::BlendStateInfo state;
            state.targets = std::vector<ks::BlendTargetInfo>{target};
            description.blendState = state;
        }
        // Running inside capture() keeps log lines of the set-up out of the way; the returned
        // lines are dropped.
        capture([&] { pass->initialize(description); });
        pass->setPhase(phase);
        return pass;
    }

    // A material on program "p" with `count` passes.
    ks::Material* material(size_t count) {
        ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        // Counts up with the effects already held, fx0 then fx1, so two materials in one test get
        // different effect names.
        effect->setName("fx" + std::to_string(effects.size()));
        effect->shaders = {program("p", 500)};
        effect->techniques.resize(1);
        for (size_t i = 0; i != count; ++i) {
            auto& pass = effect->techniques[0].passes.emplace_back();
            pass.program = "p";
        }
        programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        effects.push_back(effect);
        ks::IntrusivePtr<ks::Material> result = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        capture([&] { result->initialize(info); });
        materials.push_back(result);
        return result.get();
    }

    // One sub-model per pass list; the model's mesh draws `tag` indices.
    ks::scene::Model* place(
        const std::vector<std::vector<ks::IntrusivePtr<ks::scene::Pass>>>& parts, float z,
        uint32_t tag, uint32_t priority = 0) {
        std::vector<ks::scene::SubModel*> subs;
        // Each part gets its own mesh with the same index count, so a model with two drawn passes
        // shows its tag twice in drawnTags().
        for (const auto& passes : parts) subs.push_back(makeSubModel(passes, makeMesh(tag)));
        auto* model = makeModel(subs, priority);
        ks::IntrusivePtr<ks::Node> node = new ks::Node("model");
        node->setPosition(0.0F, 0.0F, z);
        nodes.push_back(node);
        model->setNode(node);
        model->setTransform(node);
        // The local box runs from -1 to 1, so a model at z = -10 covers -11 to -9.
        // updateWorldBound() comes after both the transform and the shape, which it combines.
        model->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
        model->updateWorldBound();
        model->setEnabled(true);
        renderScene->addModel(model);
        return model;
    }

    uint32_t addQueue(uint32_t phase, uint32_t parent = ks::render::kNullVertex) {
        // Queues added without a parent are siblings under one raster pass, made on the first such
        // call and kept in passVertex. If each call names a parent, passVertex stays null.
        if (parent == ks::render::kNullVertex) {
            if (passVertex == ks::render::kNullVertex) {
                passVertex = ks::render::addPassVertex("pass", "forward", ks::render::RasterPass{},
                                                       ks::render::kNullVertex, graph);
            }
            parent = passVertex;
        }
        ks::render::RenderQueue queue;
        queue.phaseID = phase;
        return ks::render::addPassVertex("queue", "", queue, parent, graph);
    }

    uint32_t addScene(uint32_t queue, uint32_t flags, ks::scene::Camera* eye,
                      ks::scene::RenderScene* scene, uint32_t cullingFlags = 0,
                      ks::scene::Light* shadingLight = nullptr) {
        // Nothing is checked here: a null scene or camera is stored as given, which lets tests
        // make draws that the culling cannot take.
        ks::render::SceneDraw draw;
        draw.scene = scene;
        draw.camera = eye;
        draw.flags = flags;
        draw.cullingFlags = cullingFlags;
        draw.shadingLight = shadingLight;
        return ks::render::addPassVertex("scene", "", draw, queue, graph);
    }

    void build() {
        // Cleared first, so a test may change the graph and build again without old queues
        // remaining.
        culling().clear();
        culling().buildQueues(graph, layoutGraph, *pipe);
    }
    ks::render::FrameCulling& culling() { return pipe->context().frameCulling; }
    const ks::render::DrawQueue& queueOf(uint32_t sceneVertex) {
        // at() throws for a vertex without a query instead of yielding some other queue. The
        // reference does not survive the next build().
        return culling().drawQueues.at(culling().sceneQueries.at(sceneVertex).drawQueueIndex);
    }

    // The index counts of the recorded draws, in order: which models were drawn.
    std::vector<uint32_t> drawnTags() {
        std::vector<uint32_t> tags;
        for (const auto& c : recorded()) {
            const auto at = c.find(" indices=");
            // In "draw vertices=0 firstVertex=0 indices=6 firstIndex=0" the match is 9 characters
            // long, and stoul() reads 6 and stops at the space. Other commands fail the prefix
            // test.
            if (c.rfind("draw ", 0) == 0 && at != std::string::npos) {
                tags.push_back(static_cast<uint32_t>(std::stoul(c.substr(at + 9))));
            }
        }
        return tags;
    }

    // Declared before the graph and the pipeline, so it is destroyed after them and can take back
    // their blocks.
    CountingMemoryResource memory;
    ks::render::LayoutGraph layoutGraph;
    ks::render::RenderGraph graph;
    std::unique_ptr<ks::render::NativePipeline> pipe;
    ks::IntrusivePtr<ks::scene::RenderScene> renderScene;
    ks::scene::Camera* camera{nullptr};
    std::vector<ks::IntrusivePtr<ks::scene::Camera>> cameras;
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    std::vector<ks::IntrusivePtr<ks::EffectAsset>> effects;
    std::vector<ks::IntrusivePtr<ks::Material>> materials;
    uint32_t defaultPhase{kNone};
    uint32_t otherPhase{kNone};
    uint32_t passVertex{ks::render::kNullVertex};
};

} // namespace kstest
