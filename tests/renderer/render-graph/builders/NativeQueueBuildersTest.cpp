/*
 * Checks what queue and scene builders write under a pass: one vertex for each add, its record,
 * the built-in constants of scenes and passes, culling flags, light references and compute views.
 * The fixture prepares a pass, a queue, a camera in a scene and a camera outside one. The tests
 * call the builders and read the records back, mostly from the vertex added last. Calls that must
 * be refused are checked by their log lines and by a graph that stays unchanged.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/assets/Material.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SpotLight.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/renderer/render-graph/builders/BuilderTestPipeline.h"

#include <boost/variant2/variant.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ks::render {
namespace {

// Starts each test with a 64 by 32 forward pass at vertex 0 and one default queue under it at
// vertex 1, so the first thing a test adds to the queue becomes vertex 2.
class QueueBuilders : public test::BuilderTestPipeline {
protected:
    void SetUp() override {
        // The base goes first, because it provides the pipeline and the device used below.
        test::BuilderTestPipeline::SetUp();
        scene = new scene::RenderScene();
        camera = makeCamera("eye", scene);
        loose = makeCamera("loose", nullptr);
        pass.reset(pipe->addRenderPass(64, 32, "forward"));
        queue.reset(pass->addQueue(0, "default", ""));
        // Casting to a reference throws on a wrong type, so a builder that is not the native one
        // stops the setup here and leaves no bad vertex id behind.
        queueVertex = dynamic_cast<NativeRenderQueueBuilder&>(*queue).nodeID;
    }
    void TearDown() override {
        queue.reset();
        pass.reset();
        pipe->beginSetup(); // the records let go of cameras and lights first
        // The cameras were built on the fixture's device, so they are destroyed before the base
        // takes its own things down.
        for (auto* c : {camera.get(), loose.get()}) c->destroy();
        test::BuilderTestPipeline::TearDown();
    }

    // Makes a perspective camera on a node of its own. With a null scene the camera is fully
    // initialized but never attached, which is the state the refusal cases need.
    IntrusivePtr<scene::Camera> makeCamera(const char* name, scene::RenderScene* in) {
        IntrusivePtr<scene::Camera> made(new scene::Camera(&device));
        // The fixture keeps a reference to the node, so it lives as long as the test that uses the
        // camera.
        nodes.emplace_back(new Node(name));
        scene::ICameraInfo info;
        info.name = name;
        info.node = nodes.back();
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        made->initialize(info);
        if (in) made->attachToScene(in);
        return made;
    }
    const SceneDraw& sceneAt(uint32_t v) { return graph().get<SceneDraw>(v); }
    // Relies on an add putting its vertex at the end. It must not be called on an empty graph,
    // where the unsigned subtraction would wrap around.
    uint32_t lastVertex() { return graph().numVertices() - 1; }

    std::vector<IntrusivePtr<Node>> nodes;
    IntrusivePtr<scene::RenderScene> scene;
    IntrusivePtr<scene::Camera> camera;
    IntrusivePtr<scene::Camera> loose; // in no scene
    std::unique_ptr<RenderPassBuilder> pass;
    std::unique_ptr<RenderQueueBuilder> queue;
    uint32_t queueVertex{kNullVertex};
};

TEST_F(QueueBuilders, EveryAddHangsOneNamedVertexUnderTheQueueInCallOrder) {
    IntrusivePtr<Material> material(new Material());
    queue->addSceneOfCamera(camera, LightInfo{}, 0);
    // Unlike the other adds here, addScene returns a builder that the caller owns. Deleting it
    // does not remove the vertex.
    std::unique_ptr<SceneBuilder> added(queue->addScene(camera, 0, nullptr, nullptr));
    queue->addFullscreenQuad(material, 2, 0x10);
    queue->addCameraQuad(camera, material, 1, 0x8);
    queue->clearRenderTarget("rt", gfx::Color{1.0F, 0.0F, 0.0F, 1.0F});
    queue->clearRenderTarget("rt2", gfx::Color{});
    queue->addCustomCommand("x");

    // Listed in call order, so entry i describes vertex queueVertex + 1 + i. The last entry is the
    // custom command, which is stored as a quad under the name FullscreenQuad.
    const std::pair<const char*, uint32_t> expected[] = {
        {"Camera", RenderGraph::Kinds::tagOf<SceneDraw>()},
        {"Scene", RenderGraph::Kinds::tagOf<SceneDraw>()},
        {"FullscreenQuad", RenderGraph::Kinds::tagOf<QuadDraw>()},
        {"CameraQuad", RenderGraph::Kinds::tagOf<QuadDraw>()},
        {"ClearRenderTarget", RenderGraph::Kinds::tagOf<ClearTarget>()},
        {"ClearRenderTarget", RenderGraph::Kinds::tagOf<ClearTarget>()},
        {"FullscreenQuad", RenderGraph::Kinds::tagOf<QuadDraw>()},
    };
    // With the queue at vertex 1 and seven adds, the new vertices are 2 to 8 and the total is 9.
    ASSERT_EQ(graph().numVertices(), queueVertex + 1 + std::size(expected));
    EXPECT_EQ(graph().objects.at(queueVertex).children.size(), std::size(expected));
    for (uint32_t i = 0; i != std::size(expected); ++i) {
        const uint32_t v = queueVertex + 1 + i;
        SCOPED_TRACE(v);
        EXPECT_EQ(nameOf(v), expected[i].first);
        EXPECT_EQ(graph().vertices.at(v).tag, expected[i].second);
        EXPECT_EQ(layoutNameOf(v), "");
        EXPECT_EQ(parentOf(v), queueVertex);
        // The link is kept on both sides, so the child's parent and the queue's ordered child list
        // have to agree.
        EXPECT_EQ(graph().objects.at(queueVertex).children.at(i), v);
    }
    // Work under a queue does not enter the list of passes. Vertex 0 is still its only entry.
    EXPECT_EQ(graph().sortedVertices, ksstd::pmr::vector<uint32_t>{0});

    // Records of one kind sit together in the order they were added, so index 0 is the fullscreen
    // quad, 1 the camera quad and 2 the custom command.
    const auto& quads = graph().kinds.list<QuadDraw>();
    ASSERT_EQ(quads.size(), 3U);
    EXPECT_EQ(quads[0].material.get(), material.get());
    EXPECT_EQ(quads[0].passID, 2U);
    EXPECT_EQ(quads[0].sceneFlags, 0x10U);
    EXPECT_EQ(quads[0].camera, nullptr);
    EXPECT_EQ(quads[1].camera.get(), camera.get());
    EXPECT_EQ(quads[1].passID, 1U);
    // The custom command shares the quad record but has no material and the pass id 0xFFFFFFFF.
    // Its text is kept in the vertex's data.
    EXPECT_EQ(quads[2].material, nullptr);
    EXPECT_EQ(quads[2].passID, 0xFFFFFFFFU);
    EXPECT_EQ(quads[2].sceneFlags, 0U);
    EXPECT_EQ(graph().data.at(lastVertex()).custom, "x");

    const auto& clears = graph().kinds.list<ClearTarget>();
    ASSERT_EQ(clears.size(), 2U);
    // Two clears in a row are not merged: each call makes its own record holding a single entry.
    for (const auto& [clear, name] : {std::pair{&clears[0], "rt"}, std::pair{&clears[1], "rt2"}}) {
        ASSERT_EQ(clear->clears.size(), 1U);
        EXPECT_EQ(clear->clears[0].slotName, name);
        EXPECT_EQ(clear->clears[0].clearFlags, 1U);
    }
    EXPECT_EQ(clears[0].clears[0].clearColor.x, 1.0F);
    EXPECT_EQ(clears[0].clears[0].clearColor.w, 1.0F);
}

// Built-in names are resolved once per layout version and reused: a layout changed between
// two adds of one setup (names declared, renumbered, dropped) is what the later adds write by,
// and what the earlier adds wrote stays under the ids of their time.
TEST_F(QueueBuilders, BuiltinConstantsFollowALayoutChangedMidSetup) {
    auto& values = library.layoutGraph.valueIndex;
    // Lists the ids in the order the container yields them, and the expected lists below depend on
    // that order.
    const auto idsOf = [&](uint32_t v) {
        std::vector<uint32_t> ids;
        for (const auto& [id, bytes] : graph().data.at(v).constants) ids.push_back(id);
        return ids;
    };
    // The constants are stored as raw bytes, so they are copied out into floats: 16 bytes give
    // four values. An id that was not written makes at() throw.
    const auto floatsAt = [&](uint32_t v, uint32_t id) {
        const auto& bytes = graph().data.at(v).constants.at(id);
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    };
    // The builders are deleted on return, but the vertices stay in the graph, so the ids handed
    // back can still be read later in the same setup.
    const auto addPassAndScene = [&] {
        std::unique_ptr<RenderPassBuilder> p(pipe->addRenderPass(64, 32, "forward"));
        std::unique_ptr<RenderQueueBuilder> q(p->addQueue(0, "default", ""));
        std::unique_ptr<SceneBuilder> s(q->addScene(camera.get(), 0x1, nullptr, nullptr));
        return std::pair{dynamic_cast<NativeRenderNode&>(*p).nodeID,
                         dynamic_cast<NativeRenderNode&>(*s).nodeID};
    };
    // The fixture's pass was added before any built-in name was declared.
    const uint32_t firstPass = dynamic_cast<NativeRenderNode&>(*pass).nodeID;

    // One name of each sort: ks_time is written by the pass and ks_cameraPos by the scene, so each
    // of the two vertices ends up with one id.
    values.emplace(str("ks_time"), 40U);
    values.emplace(str("ks_cameraPos"), 41U);
    const auto [pass1, scene1] = addPassAndScene();
    // Assigning through the index operator replaces the id 41 by 50. An emplace would leave the
    // existing entry as it was.
    values[str("ks_cameraPos")] = 50U;
    values.erase(str("ks_time"));
    values.emplace(str("ks_screenSize"), 51U);
    values.emplace(str("ks_nearFar"), 52U);
    const auto [pass2, scene2] = addPassAndScene();

    // A pass added before the names existed is not filled in afterwards.
    EXPECT_EQ(idsOf(firstPass), std::vector<uint32_t>{});
    EXPECT_EQ(idsOf(pass1), std::vector<uint32_t>{40});
    EXPECT_EQ(idsOf(scene1), std::vector<uint32_t>{41});
    EXPECT_EQ(idsOf(pass2), std::vector<uint32_t>{51});
    // The screen size is the pass size followed by its inverses. 64 and 32 are powers of two, so
    // 1/64 and 1/32 are exact floats and can be compared for equality.
    EXPECT_EQ(floatsAt(pass2, 51), (std::vector<float>{64.0F, 32.0F, 1.0F / 64, 1.0F / 32}));
    EXPECT_EQ(idsOf(scene2), (std::vector<uint32_t>{50, 52}));
    // Same camera, so the same value, now stored under 50. The earlier scene keeps its copy under
    // 41.
    EXPECT_EQ(floatsAt(scene2, 50), floatsAt(scene1, 41));
    EXPECT_EQ(floatsAt(scene2, 52), (std::vector<float>{camera->getNearClip(), camera->getFarClip(),
                                                        camera->getClipSpaceMinz(), 0.0F}));
}

// A scene on a layout that declares none of its built-ins keeps no data of its own (readers see
// the empty record), and the ambient's sky is still kept current as when they are written; one
// declared name brings the scene's data back.
TEST_F(QueueBuilders, AScenesDataIsMadeOnlyForTheBuiltinsItsLayoutDeclares) {
    pipeline::PipelineSceneData* sceneData = pipe->getPipelineSceneData();
    ASSERT_NE(sceneData, nullptr);
    scene::Ambient* ambient = sceneData->getAmbient();
    ASSERT_NE(ambient, nullptr);
    const bool hdr = sceneData->isHDR();
    // The value the scene add should store in w. In HDR the illumination is scaled by the camera's
    // exposure, in LDR it is taken as it is.
    const float sky =
        hdr ? ambient->getSkyIllumHDR() * camera->getExposure() : ambient->getSkyIllumLDR();
    // An impossible value is planted in w, so that finding the right one afterwards proves the add
    // wrote it.
    ambient->skyColorOf(hdr).w = -1.0F;

    std::unique_ptr<SceneBuilder> bare(queue->addScene(camera, 0x1, nullptr, nullptr));
    const uint32_t bareVertex = lastVertex();
    // Asks whether the vertex has data of its own without creating any. The read on the next line
    // likewise gives back an empty record and makes none.
    EXPECT_FALSE(graph().data.written(bareVertex));
    EXPECT_TRUE(graph().data.read(bareVertex).constants.empty());
    EXPECT_EQ(ambient->skyColorOf(hdr).w, sky);
    // Its own setters still write (the data is made then).
    library.layoutGraph.valueIndex.emplace(str("tint"), 2U);
    // The setter finds its id by name, so tint has to be in the layout before this call for
    // anything to be stored.
    bare->setFloat("tint", 0.5F);
    EXPECT_EQ(graph().data.read(bareVertex).constants.size(), 1U);

    library.layoutGraph.valueIndex.emplace(str("ks_nearFar"), 3U);
    // Planted again, since the first add has already restored the right value.
    ambient->skyColorOf(hdr).w = -1.0F;
    std::unique_ptr<SceneBuilder> named(queue->addScene(camera, 0x1, nullptr, nullptr));
    const auto& constants = graph().data.read(lastVertex()).constants;
    // Only ks_nearFar arrives, under id 3. The name tint is declared as well but is not a
    // built-in, so adding a scene does not write it.
    ASSERT_EQ(constants.size(), 1U);
    EXPECT_EQ(constants.begin()->first, 3U);
    EXPECT_EQ(ambient->skyColorOf(hdr).w, sky);
}

TEST_F(QueueBuilders, SceneCullingFollowsTheLightBinding) {
    IntrusivePtr<scene::DirectionalLight> sun(new scene::DirectionalLight());
    struct Case {
        const char* what;
        bool culledByLight;
        bool light;
        uint32_t culling;
    };
    // Culling by light takes precedence and gives 0x2, even if the light is null. Otherwise the
    // camera bit 0x1 is set, and a light adds 0x4, so a lit scene has 0x1 + 0x4 = 0x5.
    const Case cases[] = {
        {"culled by a missing light", true, false, 0x2},
        {"lit, camera culled", false, true, 0x5},
        {"culled by its light", true, true, 0x2},
        {"unlit", false, false, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene::Light* light = c.light ? sun.get() : nullptr;
        // Read anew in each round, because the scenes added in earlier rounds still hold their
        // references to the sun.
        const auto refs = sun->getRefCount();
        queue->addSceneOfCamera(camera, LightInfo{light, nullptr, 2, c.culledByLight}, 0x1);
        const auto& draw = sceneAt(lastVertex());
        EXPECT_EQ(draw.cullingFlags, c.culling);
        EXPECT_EQ(draw.scene.get(), scene.get());
        EXPECT_EQ(draw.camera.get(), camera.get());
        EXPECT_EQ(draw.flags, 0x1U);
        EXPECT_EQ(draw.light.light.get(), light);
        EXPECT_EQ(draw.light.level, 2U);
        EXPECT_EQ(draw.light.culledByLight, c.culledByLight);
        EXPECT_EQ(draw.shadingLight.get(), light);
        // The binding's copy and the shading light each hold the light.
        EXPECT_EQ(sun->getRefCount(), refs + (c.light ? 2 : 0));
    }

    IntrusivePtr<scene::RenderScene> other(new scene::RenderScene());
    // Here the light is passed for shading only. It sets the 0x4 bit and shadingLight, while the
    // light binding stays empty.
    std::unique_ptr<SceneBuilder> lit(queue->addScene(camera, 0, sun, other));
    EXPECT_EQ(sceneAt(lastVertex()).cullingFlags, 0x5U);
    EXPECT_EQ(sceneAt(lastVertex()).scene.get(), other.get()); // the given scene wins
    EXPECT_EQ(sceneAt(lastVertex()).shadingLight.get(), sun.get());
    EXPECT_EQ(sceneAt(lastVertex()).light.light, nullptr);
    std::unique_ptr<SceneBuilder> unlit(queue->addScene(loose, 0, nullptr, nullptr));
    EXPECT_EQ(sceneAt(lastVertex()).cullingFlags, 0x1U);
    EXPECT_EQ(sceneAt(lastVertex()).scene, nullptr); // a camera outside a scene is accepted here
}

TEST_F(QueueBuilders, LightFrustumSwapsTheBoundLightAndCullsByIt) {
    IntrusivePtr<scene::DirectionalLight> sun(new scene::DirectionalLight());
    IntrusivePtr<scene::SpotLight> spot(new scene::SpotLight());
    struct Case {
        const char* what;
        scene::Light* shading;
        const scene::Camera* newCamera;
        uint32_t before;
        uint32_t after;
    };
    // Only the camera bit is exchanged for the light bit 0x2, and 0x4 stays as it was: 0x5 becomes
    // 0x6, and 0x1 becomes 0x2.
    const Case cases[] = {
        {"lit scene keeps light-bounds culling", sun, nullptr, 0x5, 0x6},
        {"unlit scene", nullptr, loose, 0x1, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SceneBuilder> builder(queue->addScene(camera, 0, c.shading, nullptr));
        const uint32_t v = lastVertex();
        EXPECT_EQ(sceneAt(v).cullingFlags, c.before);
        // Binds the sun first, so that the second call has a light to release. It also shows that
        // binding twice does not change the flags any further.
        builder->useLightFrustum(sun, 1, nullptr);
        const auto spotRefs = spot->getRefCount();
        // Taken while the sun is bound. In the lit case the scene also holds it as the shading
        // light, and that reference must survive, so the count falls by exactly one.
        const auto sunRefs = sun->getRefCount();
        builder->useLightFrustum(spot, 3, c.newCamera);
        const auto& draw = sceneAt(v);
        EXPECT_EQ(draw.cullingFlags, c.after);
        EXPECT_EQ(draw.light.light.get(), spot.get());
        EXPECT_EQ(draw.light.level, 3U);
        EXPECT_TRUE(draw.light.culledByLight);
        EXPECT_EQ(spot->getRefCount(), spotRefs + 1);
        EXPECT_EQ(sun->getRefCount(), sunRefs - 1); // the bound sun is let go
        EXPECT_EQ(draw.shadingLight.get(), c.shading);
        // A null camera means keep the one the scene was added with. Another camera replaces it.
        EXPECT_EQ(draw.camera.get(), c.newCamera ? c.newCamera : camera.get());
    }
}

TEST_F(QueueBuilders, IndirectDrawsAddViewsOnlyToBuffersThePassDeclared) {
    constexpr SceneFilterFlags indirect = 0x4000;
    std::unique_ptr<SceneBuilder> before(queue->addScene(camera, indirect, nullptr, nullptr));
    // The indirect flag alone is not enough: the pass has declared no matching buffer, so nothing
    // is added.
    EXPECT_TRUE(graph().get<RasterPass>(0).computeViews.empty());

    pass->addStorageBuffer("KSDrawIndirectBuffer4294967295", 2, "indirect");
    std::unique_ptr<SceneBuilder> after(queue->addScene(camera, indirect, nullptr, nullptr));
    std::unique_ptr<SceneBuilder> plain(queue->addScene(camera, 0, nullptr, nullptr));

    // A reference to the pass's own map, so the checks at the end of the test see what the later
    // adds append.
    const auto& views = graph().get<RasterPass>(0).computeViews;
    ASSERT_EQ(views.size(), 1U); // no instance-buffer entry is made
    const auto& list = views.at(str("KSDrawIndirectBuffer4294967295"));
    // Entry 0 is the pass's own declaration and entry 1 comes from the scene named after. The
    // plain scene lacks the indirect flag and adds nothing.
    ASSERT_EQ(list.size(), 2U);
    // The map key carries the number at its end, while the view's name is given without it.
    EXPECT_EQ(list[1].name, "KSDrawIndirectBuffer");
    EXPECT_EQ(list[1].accessType, 0U);
    EXPECT_EQ(list[1].plane, 0U);
    EXPECT_EQ(list[1].shaderStageFlags, 0x11U);

    // From a subpass's queue the walk still reaches the pass.
    pass->addStorageBuffer("KSDrawInstanceBuffer4294967295", 2, "instances");
    std::unique_ptr<RenderSubpassBuilder> subpass(pass->addRenderSubpass("gbuffer"));
    std::unique_ptr<RenderQueueBuilder> inner(subpass->addQueue(0, "default", ""));
    std::unique_ptr<SceneBuilder> nested(inner->addScene(camera, indirect, nullptr, nullptr));
    // The declaration, the scene named after and the nested scene make 3. The instance buffer was
    // declared later, so only its declaration and the nested scene count there, which makes 2.
    EXPECT_EQ(views.at(str("KSDrawIndirectBuffer4294967295")).size(), 3U);
    EXPECT_EQ(views.at(str("KSDrawInstanceBuffer4294967295")).size(), 2U);
    EXPECT_EQ(views.at(str("KSDrawInstanceBuffer4294967295"))[1].name, "KSDrawInstanceBuffer");
}

TEST_F(QueueBuilders, CamerasWithoutASceneAndStaleQueuesAreRefusedWithALogLine) {
    struct Case {
        const char* what;
        std::function<bool()> call; // true when a builder came back
        const char* line;
    };
    const Case cases[] = {
        {"scene of a null camera",
         [&] {
             queue->addSceneOfCamera(nullptr, LightInfo{}, 0);
             return false;
         },
         "addSceneOfCamera: null camera refused"},
        {"scene of a loose camera",
         [&] {
             queue->addSceneOfCamera(loose, LightInfo{}, 0);
             return false;
         },
         "addSceneOfCamera: camera outside any scene refused"},
        {"quad of a null camera",
         [&] {
             queue->addCameraQuad(nullptr, nullptr, 0, 0);
             return false;
         },
         "addCameraQuad: null camera refused"},
        {"quad of a loose camera",
         [&] {
             queue->addCameraQuad(loose, nullptr, 0, 0);
             return false;
         },
         "addCameraQuad: camera outside any scene refused"},
        {"scene without a camera",
         [&] {
             // A scene given by the caller does not stand in for a missing camera: the call is
             // refused and returns null.
             return std::unique_ptr<SceneBuilder>(queue->addScene(nullptr, 0, nullptr, scene)) !=
                    nullptr;
         },
         "addScene: null camera refused"},
    };
    const auto vertices = graph().numVertices();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as true, so the check below holds only if the call really ran and returned false.
        bool made = true;
        const auto lines = kstest::markPositions(logOf([&] { made = c.call(); }));
        EXPECT_FALSE(made);
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[0], kstest::kPositionLine);
        EXPECT_NE(lines[1].find(c.line), std::string::npos) << lines[1];
        // A refusal has to come before any vertex is made, so the count stays the same through all
        // the cases.
        EXPECT_EQ(graph().numVertices(), vertices);
    }

    std::unique_ptr<SceneBuilder> sceneBuilder(queue->addScene(camera, 0, nullptr, nullptr));
    // From here on queue and sceneBuilder belong to a past setup. The fresh pass and queue take
    // vertices 0 and 1 again, the numbers the old queue builder worked with, so a write that got
    // through would land on the new queue.
    pipe->beginSetup();
    std::unique_ptr<RenderPassBuilder> fresh(pipe->addRenderPass(8, 8, "forward"));
    std::unique_ptr<RenderQueueBuilder> freshQueue(fresh->addQueue(0, "default", ""));
    ASSERT_EQ(graph().numVertices(), 2U);
    SceneBuilder* stale = nullptr;
    const auto lines = kstest::markPositions(logOf([&] {
        queue->addSceneOfCamera(camera, LightInfo{}, 0);
        stale = queue->addScene(camera, 0, nullptr, nullptr);
        queue->clearRenderTarget("rt", gfx::Color{});
        queue->setViewport(gfx::Viewport{0, 0, 1, 1, 0.0F, 1.0F});
        sceneBuilder->useLightFrustum(nullptr, 0, nullptr);
    }));
    EXPECT_EQ(stale, nullptr);
    // Five refused calls, each with a position line and a message, which puts the position lines
    // at the even indexes.
    ASSERT_EQ(lines.size(), 10U);
    for (size_t i = 0; i != lines.size(); i += 2) EXPECT_EQ(lines[i], kstest::kPositionLine);
    EXPECT_EQ(graph().numVertices(), 2U);
    // The stale setViewport asked for a width of 1. The fresh queue still has 0, so that write did
    // not reach it.
    EXPECT_EQ(graph().get<RenderQueue>(1).viewport.width, 0U);
}

TEST_F(QueueBuilders, ViewportAndLightFrustumCheckTheirVertexKindFirst) {
    // A new queue already has a maxDepth of 1, before any viewport is set on it.
    EXPECT_EQ(graph().get<RenderQueue>(queueVertex).viewport.maxDepth, 1.0F);
    queue->setViewport(gfx::Viewport{2, 3, 40, 20, 0.25F, 0.75F});
    const auto& viewport = graph().get<RenderQueue>(queueVertex).viewport;
    EXPECT_EQ(viewport.left, 2);
    EXPECT_EQ(viewport.top, 3);
    EXPECT_EQ(viewport.width, 40U);
    EXPECT_EQ(viewport.height, 20U);
    EXPECT_EQ(viewport.minDepth, 0.25F);
    EXPECT_EQ(viewport.maxDepth, 0.75F);

    // Built by hand on vertices of the wrong kind: a queue builder aimed at the pass, and a scene
    // builder aimed at the queue.
    NativeRenderQueueBuilder onPass(pipe.get(), &graph(), 0, &library.layoutGraph, forward);
    NativeSceneBuilder onQueue(pipe.get(), &graph(), queueVertex, &library.layoutGraph,
                               forwardDefault);
    IntrusivePtr<scene::DirectionalLight> sun(new scene::DirectionalLight());
    // A wrong kind is reported by the variant's exception and not by a log line, unlike the
    // refusals of null cameras and stale builders.
    EXPECT_THROW(onPass.setViewport(gfx::Viewport{}), boost::variant2::bad_variant_access);
    EXPECT_THROW(onQueue.useLightFrustum(sun, 0, nullptr), boost::variant2::bad_variant_access);
    // The only reference left is the local pointer, so the failed call did not keep a hold on the
    // light.
    EXPECT_EQ(sun->getRefCount(), 1);
    // The failed call left the pass's viewport alone: the width is still the 64 it got when the
    // fixture added the pass.
    EXPECT_EQ(graph().get<RasterPass>(0).viewport.width, 64U);
}

} // namespace
} // namespace ks::render
