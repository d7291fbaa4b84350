#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_gi_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_pipeline_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Scene.h"
#include "tests/renderer/pipeline/classic/DrawFixtures.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/DeferredEffects.h"

#include <algorithm>
#include <string>
#include <vector>

// The scene data, the deferred pipeline, render elements and instancing from scripts, and a
// deferred frame a script sets up: where the native keeps plain pointers, what keeps the script
// objects behind them alive.

namespace pipeline_scene_binding_test {

class PipelineSceneBindingTest : public kstest::BindingSnippets<kstest::DrawTest> {
protected:
    PipelineSceneBindingTest() {
        _registerCallbacks = {register_all_kestrel,  register_all_gfx, register_all_assets,
                              register_all_geometry, register_all_gi,  register_all_scene,
                              register_all_pipeline};
    }

    template <typename T>
    static void setGlobal(const char* name, T* native) {
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(native, &value));
        global()->setProperty(name, value);
    }
    // Whether a script object is still bound to the native address (it has not been collected).
    static bool mapped(const void* native) {
        se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
        return map != nullptr && map->count(const_cast<void*>(native)) != 0;
    }
};

TEST_F(PipelineSceneBindingTest, SceneDataStartsFromItsDefaultsAndTakesItsFlags) {
    run("var sd = new nr.PipelineSceneData(1, 2, 3);");
    expectCases({
        {"return [sd.isHDR, sd.csmSupported, sd.shadingScale];", "[true,true,1]"},
        {"sd.setCSMSupported(false); sd.csmSupported = true; return sd.csmSupported;", "false"},
        {"sd.isHDR = 0; sd.shadingScale = 0.5; return [sd.isHDR, sd.shadingScale];", "[false,0.5]"},
        {"return [sd.getOcclusionQueryInputAssembler(), sd.getOcclusionQueryPass(),"
         " sd.getOcclusionQueryShader(), sd.getDebugRendererPass(), sd.getDebugRendererShader(),"
         " sd.standardSkinModel, sd.skinMaterialModel];",
         "[null,null,null,null,null,null,null]"},
        {"const a = sd.getGeometryRendererMaterials(); return [a.length, a === "
         "sd.getGeometryRendererMaterials(), sd.getGeometryRendererPasses().length,"
         " sd.getGeometryRendererShaders().length, sd.validPunctualLights.length];",
         "[0,false,0,0,0]"},
    });
    const auto lines = logOf("sd.activate();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
}

// Each settings object is the scene data's own, of its scene class; its view holds the scene
// data, and letting the view go leaves the object to the scene data.
TEST_F(PipelineSceneBindingTest, SettingsObjectsAreViewsThatHoldTheSceneData) {
    run("var sd = new nr.PipelineSceneData();");
    expectCases({
        {"return [sd.fog === sd.fog, sd.fog instanceof jsb.Fog, sd.ambient instanceof jsb.Ambient,"
         " sd.skybox instanceof jsb.Skybox, sd.shadows instanceof jsb.Shadows,"
         " sd.skin instanceof jsb.Skin, sd.postSettings instanceof jsb.PostSettings,"
         " sd.lightProbes instanceof jsb.LightProbes, sd.getOctree() instanceof jsb.Octree,"
         " sd.getOctree() === sd.getOctree()];",
         "[true,true,true,true,true,true,true,true,true,true]"},
    });
    auto* data = native<ks::pipeline::PipelineSceneData>("sd");
    ASSERT_NE(data, nullptr);
    run("sd.fog.fogDensity = 0.25;");
    collectGarbage();
    EXPECT_EQ(json("return sd.fog.fogDensity;"), "0.25");

    // The scene data's last script reference goes; its fog's view still reads and writes it.
    run("var fog = sd.fog; var octree = sd.getOctree(); sd = null;");
    collectGarbage();
    EXPECT_TRUE(mapped(data));
    EXPECT_EQ(json("fog.fogDensity = 0.5; return [fog.fogDensity, octree.isEnabled()];"),
              "[0.5,false]");
    run("fog = null; octree = null;");
    collectGarbage();
    EXPECT_FALSE(mapped(data));
}

// Lights put into the list are held by the scene data, models of render objects kept by its
// script object, until the matching clear or replacement, even when the script lets go of them
// and of the scene data.
TEST_F(PipelineSceneBindingTest, ListsKeepWhatAScriptPutsIntoThem) {
    run("var sd = new nr.PipelineSceneData();"
        "var light = new jsb.SphereLight(); var model = new jsb.Model();"
        "sd.addValidPunctualLight(undefined); sd.addValidPunctualLight(light);"
        "sd.addRenderObject({depth: 2, model: model});");
    auto* data = native<ks::pipeline::PipelineSceneData>("sd");
    auto* light = native<ks::scene::Light>("light");
    auto* model = native<ks::scene::Model>("model");
    ASSERT_TRUE(data && light && model);
    EXPECT_EQ(json("const l = sd.validPunctualLights;"
                   "return [l.length, l[0], l[1] === light, l[1] instanceof jsb.SphereLight];"),
              "[2,null,true,true]");
    run("light = null; model = null; sd = null;");
    collectGarbage();
    EXPECT_TRUE(mapped(data));
    EXPECT_EQ(light->getRefCount(), 1); // the list's
    EXPECT_EQ(data->getValidPunctualLights()[1], light);
    EXPECT_TRUE(mapped(model));
    ASSERT_EQ(data->getRenderObjects().size(), 1U);
    EXPECT_EQ(data->getRenderObjects()[0].model, model);
    EXPECT_EQ(data->getRenderObjects()[0].depth, 2.0F);

    // A bad list leaves the old one; a good one replaces it and what it kept.
    setGlobal("sd", data);
    auto lines = logOf("sd.validPunctualLights = 5;");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_EQ(data->getValidPunctualLights().size(), 2U);
    run("var spot = new jsb.SpotLight(); sd.validPunctualLights = [spot, null]; spot = null;");
    collectGarbage();
    EXPECT_FALSE(mapped(light));
    EXPECT_EQ(json("const l = sd.validPunctualLights;"
                   "return [l.length, l[0] instanceof jsb.SpotLight, l[1]];"),
              "[2,true,null]");

    run("sd.clearRenderObjects(); sd.clearValidPunctualLights(); sd = null;");
    collectGarbage();
    EXPECT_FALSE(mapped(model));
    EXPECT_FALSE(mapped(data)); // and the scene data went with its last reference
}

// A light's shadow map: the map counts the framebuffer, a null one clears the entry's value and
// keeps the entry (and its light); destroy drops both.
TEST_F(PipelineSceneBindingTest, ShadowFramebufferEntriesCountTheirMapAndKeepTheirLight) {
    ks::gfx::FramebufferInfo info;
    info.renderPass = renderPass.get();
    ks::IntrusivePtr<ks::gfx::Framebuffer> framebuffer = device->createFramebuffer(info);
    const int32_t before = framebuffer->getRefCount();
    setGlobal("fb", framebuffer.get());
    run("var sd = new nr.PipelineSceneData(); var light = new jsb.DirectionalLight();"
        "sd.setShadowFramebuffer(light, fb);");
    auto* data = native<ks::pipeline::PipelineSceneData>("sd");
    auto* light = native<ks::scene::Light>("light");
    ASSERT_TRUE(data && light);
    ASSERT_EQ(data->getShadowFramebufferMap().size(), 1U);
    EXPECT_EQ(data->getShadowFramebufferMap().at(light).get(), framebuffer.get());
    run("sd.setShadowFramebuffer(light, null); light = null;");
    collectGarbage();
    ASSERT_EQ(data->getShadowFramebufferMap().size(), 1U);
    EXPECT_EQ(data->getShadowFramebufferMap().begin()->second, nullptr);
    EXPECT_TRUE(mapped(light));
    run("fb = null;");
    collectGarbage();
    EXPECT_EQ(framebuffer->getRefCount(), before);
    const auto lines = logOf("sd.setShadowFramebuffer(null);");
    EXPECT_TRUE(hasLine(lines, "was expecting 2")) << joined(lines);
    run("sd.destroy();");
    collectGarbage();
    EXPECT_TRUE(data->getShadowFramebufferMap().empty());
    EXPECT_FALSE(mapped(light));
}

TEST_F(PipelineSceneBindingTest, SkinModelsTakeACountedReferenceEvenOnTheSameModel) {
    run("var sd = new nr.PipelineSceneData(); var m = new jsb.Model();"
        "sd.standardSkinModel = m; sd.standardSkinModel = sd.standardSkinModel;"
        "sd.skinMaterialModel = m;");
    auto* model = native<ks::scene::Model>("m");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(json("return [sd.standardSkinModel === m, sd.skinMaterialModel === m];"),
              "[true,true]");
    const int32_t held = model->getRefCount();
    run("sd.standardSkinModel = undefined;");
    EXPECT_EQ(model->getRefCount(), held - 1);
    EXPECT_EQ(json("return sd.standardSkinModel;"), "null");
}

TEST_F(PipelineSceneBindingTest, ANewDeferredPipelineHasEmptyListsAndTheDeferredFlows) {
    run("var dp = new nr.DeferredPipeline();");
    expectCases({
        {"return [dp.getLightsUBO(), dp.getValidLights(), dp.getLightBuffers(),"
         " dp.getLightIndexOffsets(), dp.getLightIndices(), dp instanceof nr.RenderPipeline];",
         "[null,[],[],[],[],true]"},
        {"return [dp.initialize({tag: 0, flows: []}), dp._flows.map(f => f._name),"
         " dp._flows[0] instanceof nr.ShadowFlow, dp._flows[1] instanceof nr.MainFlow,"
         " dp._flows[1]._stages.map(s => s._name), dp._flows[1]._stages[2] instanceof"
         " nr.BloomStage];",
         R"([true,["ShadowFlow","MainFlow"],true,true,)"
         R"(["GbufferStage","LightingStage","BloomStage","PostProcessStage"],true])"},
    });
    const auto lines = logOf("dp.destroy(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
    EXPECT_EQ(json("return dp._flows.length;"), "2");
}

// A render element's object is a view of its own field that holds the element.
TEST_F(PipelineSceneBindingTest, ARenderElementsObjectIsAViewThatHoldsIt) {
    run("var e = new nr.RenderElem();");
    expectCases({
        {"const r = e.renderObject; return [e.modelIndex, e.passIndex, e.set, r.depth, r.model,"
         " r === e.renderObject];",
         "[0,0,null,0,null,true]"},
        {"e.renderObject.depth = 3; e.modelIndex = 7; e.passIndex = -1;"
         "return [e.renderObject.depth, e.modelIndex, e.passIndex];",
         "[3,7,4294967295]"},
        {"e.renderObject = {depth: 4}; return e.renderObject.depth;", "4"},
    });
    auto* elem = native<ks::pipeline::RenderElem>("e");
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->renderObject.depth, 4.0F);
    EXPECT_EQ(elem->modelIndex, 7);
    const auto lines = logOf("e.renderObject = 5;");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_RenderElem_renderObject_set")) << joined(lines);
    // The element's last reference goes; the view keeps it.
    run("var r = e.renderObject; e = null;");
    collectGarbage();
    EXPECT_TRUE(mapped(elem));
    EXPECT_EQ(json("r.depth = 6; return r.depth;"), "6");
}

// What the records name is never a collected object: an instanced item holds its textures
// itself (the script object may go and the texture reads back), and a render element's model
// is kept through the element's script object.
TEST_F(PipelineSceneBindingTest, RecordsKeepTheObjectsTheirPlainPointersName) {
    ks::gfx::TextureInfo textureInfo;
    textureInfo.usage = ks::gfx::TextureUsageBit::SAMPLED;
    textureInfo.format = ks::gfx::Format::RGBA8;
    textureInfo.width = 4;
    textureInfo.height = 4;
    ks::IntrusivePtr<ks::gfx::Texture> texture = device->createTexture(textureInfo);
    const char* const fields[] = {"lightingMap", "reflectionProbeCubemap",
                                  "reflectionProbePlanarMap", "reflectionProbeBlendCubemap"};
    for (const char* field : fields) {
        setGlobal("tex", texture.get());
        run(std::string("var item = new nr.InstancedItem(); item.") + field +
            " = tex; tex = null;");
        collectGarbage();
        EXPECT_EQ(texture->getRefCount(), 2) << field; // this test's and the item's
        EXPECT_EQ(json(std::string("return item.") + field + " instanceof gfx.Texture;"), "true")
            << field;
        run(std::string("item.") + field + " = null;");
        collectGarbage();
        EXPECT_EQ(texture->getRefCount(), 1) << field;
    }

    // A model written into a render element, whole or through its view, lasts as long as the
    // element; the view lasts as long as the element too.
    run("var e = new nr.RenderElem(); var m1 = new jsb.Model(); var m2 = new jsb.Model();"
        "e.renderObject = {depth: 1, model: m1};");
    auto* first = native<ks::scene::Model>("m1");
    auto* second = native<ks::scene::Model>("m2");
    run("m1 = null;");
    collectGarbage();
    EXPECT_TRUE(mapped(first));
    run("e.renderObject.model = m2; m2 = null;");
    collectGarbage();
    EXPECT_TRUE(mapped(second));
    EXPECT_EQ(json("return [e.renderObject.model instanceof jsb.Model, e.renderObject.depth];"),
              "[true,1]");
    auto* elem = native<ks::pipeline::RenderElem>("e");
    EXPECT_EQ(elem->renderObject.model, second);
    run("e = null;");
    collectGarbage();
    EXPECT_FALSE(mapped(elem));
    EXPECT_FALSE(mapped(second));
}

TEST_F(PipelineSceneBindingTest, AnInstancedItemsDataIsTheObjectItsAddressCameFrom) {
    run("var item = new nr.InstancedItem();");
    expectCases({
        {"return [item.capacity, item.stride, item.reflectionProbeType, item.vb, item.ia,"
         " item.data, item.shader, item.descriptorSet, item.lightingMap,"
         " item.reflectionProbeCubemap, item.reflectionProbePlanarMap,"
         " item.reflectionProbeBlendCubemap, item.drawInfo.instanceCount,"
         " item.drawInfo.indexCount];",
         "[0,0,0,null,null,null,null,null,null,null,null,null,0,0]"},
        {"item.drawInfo.instanceCount = 5; return item.drawInfo.instanceCount;", "5"},
    });
    auto* item = native<ks::pipeline::InstancedItem>("item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->drawInfo.instanceCount, 5U);

    struct DataCase {
        const char* assign; // sets `source` and assigns it to item.data
        const char* base;   // the address the item must hold, as raw bytes of this value
        size_t offset;
    };
    const DataCase cases[] = {
        {"var source = new Float32Array(16); item.data = source;", "source", 0},
        {"var whole = new ArrayBuffer(64); var source = new Uint8Array(whole, 16, 8);"
         " item.data = source;",
         "whole", 16},
        {"var source = new ArrayBuffer(32); item.data = source;", "source", 0},
    };
    for (const DataCase& c : cases) {
        run(c.assign);
        kit::Bytes base;
        ASSERT_TRUE(kit::toBytes(run(c.base), &base)) << c.assign;
        EXPECT_EQ(item->data, base.data + c.offset) << c.assign;
        EXPECT_EQ(json("return item.data === source;"), "true") << c.assign;
    }
    // The item keeps the object its address points into.
    uint8_t* held = item->data;
    run("source = null; whole = null;");
    collectGarbage();
    EXPECT_EQ(item->data, held);
    EXPECT_EQ(json("return item.data instanceof ArrayBuffer;"), "true");

    // A plain object fails and keeps the address; an address moved natively reads null.
    const auto lines = logOf("item.data = {};");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_InstancedItem_data_set")) << joined(lines);
    EXPECT_EQ(item->data, held);
    item->data += 4;
    EXPECT_EQ(json("return item.data;"), "null");
    item->data = nullptr;
    EXPECT_EQ(json("return item.data;"), "null");
}

TEST_F(PipelineSceneBindingTest, AnInstancedBufferMergesScriptSubModelsIntoItems) {
    ks::IntrusivePtr<ks::scene::Pass> pass = makePass("instanced");
    ks::RenderingSubMesh* mesh = makeMesh();
    ks::scene::SubModel* subModel = makeSubModel({pass}, mesh);
    giveInstanceData(subModel, 1.0F);
    setGlobal("pass", pass.get());
    setGlobal("sub", subModel);

    auto lines = logOf("new nr.InstancedBuffer();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    run("var ib = new nr.InstancedBuffer(pass);");
    lines = logOf("ib.merge(sub);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    expectCases({
        {"return [ib.getInstances(), ib.hasPendingModels(), ib.getPass() === pass,"
         " ib.dynamicOffsets()];",
         "[[],false,true,[]]"},
        {"for (let i = 0; i < 33; ++i) ib.merge(sub, 0); const items = ib.getInstances();"
         "return [items.length, items[0].capacity, items[0].stride,"
         " items[0].drawInfo.instanceCount, ib.hasPendingModels()];",
         "[1,64,16,33,true]"},
        // Copies: a changed copy leaves the buffer; the copy's bytes were never a script's.
        {"const copy = ib.getInstances()[0]; copy.capacity = 1; copy.drawInfo.instanceCount = 0;"
         "const again = ib.getInstances()[0];"
         "return [again.capacity, again.drawInfo.instanceCount, copy === again, copy.data];",
         "[64,33,false,null]"},
        {"for (let i = 33; i < 1025; ++i) ib.merge(sub, 0, null); const items = ib.getInstances();"
         "return [items.length, items[0].drawInfo.instanceCount, items[1].drawInfo.instanceCount,"
         " items[0].vb instanceof gfx.Buffer, items[0].ia instanceof gfx.InputAssembler];",
         "[2,1024,1,true,true]"},
        {"ib.clear(); return [ib.hasPendingModels(),"
         " ib.getInstances().map(i => i.drawInfo.instanceCount)];",
         "[false,[0,0]]"},
        {"ib.setDynamicOffset(3, 256); return ib.dynamicOffsets();", "[0,0,0,256]"},
        {"ib.setPass(null); return ib.getPass();", "null"},
        {"ib.destroy(); return ib.getInstances();", "[]"},
    });
}

// Pipeline members that take cameras, models and lights take the scene module's classes.
TEST_F(PipelineSceneBindingTest, PipelineMembersTakeTheSceneModulesObjects) {
    setGlobal("root", root.get());
    run("var dp = new nr.DeferredPipeline(); dp.initialize({tag: 0, flows: []});"
        "var sd = dp.pipelineSceneData; var cam = new jsb.Camera(null);"
        "var sun = new jsb.DirectionalLight(); var spot = new jsb.SpotLight();");
    expectCases({
        {"sd.addRenderObject({depth: 1, model: new jsb.Model()}); sd.addValidPunctualLight(spot);"
         "return [sd.validPunctualLights[0] === spot, sd instanceof nr.PipelineSceneData];",
         "[true,true]"},
        // A directional light with a node: a split of one point reaches as far as the light's
        // occlusion range.
        {"const st = new nr.ShadowTransformInfo(0); sun.shadowInvisibleOcclusionRange = 7;"
         "st.createMatrix(new ns.Frustum(), sun, 1024, false); const before ="
         " st.getShadowCameraFar(); sun.node = new jsb.Node('sun');"
         "st.createMatrix(new ns.Frustum(), sun, 1024, false);"
         "return [before, st.getShadowCameraFar()];",
         "[0,7]"},
        {"const m = new nr.GlobalDSManager(); m.activate(root.device);"
         "const a = m.getOrCreateDescriptorSet(spot);"
         "return [a === m.getOrCreateDescriptorSet(spot), a instanceof gfx.DescriptorSet];",
         "[true,true]"},
        {"const r = nr.RenderPipeline.getRenderArea(cam); return [r.width, r.height];", "[0,0]"},
    });
    const auto lines = logOf(
        "new nr.ShadowTransformInfo(0).createMatrix(new ns.Frustum(), spot,"
        " 10, false);");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_ShadowTransformInfo_createMatrix")) << joined(lines);
}

// A script builds a deferred pipeline at half shading scale and hands it to the root; the root's
// frame of a 64 x 64 window records the G-buffer pass with the lighting as its next subpass at
// 32 x 32, then the post-process pass, scaled up into the window; the root's debug view then
// writes the pipeline's macro.
TEST_F(PipelineSceneBindingTest, AScriptBuiltDeferredPipelineRendersTheRootsFrame) {
    kstest::DeferredEffects effects = kstest::registerDeferredEffects(*programLib);
    capture([&] { root->resize(64, 64, ks::ISystemWindow::MAIN_WINDOW_ID); });
    setGlobal("root", root.get());
    run("var dp = new nr.DeferredPipeline(); dp.initialize({tag: 0, flows: []});"
        "dp.pipelineSceneData.shadingScale = 0.5;");
    EXPECT_EQ(json("return root.setRenderPipeline(dp);"), "true");
    EXPECT_EQ(json("return dp.getMacros().KS_PIPELINE_TYPE;"), "1");

    ks::IntrusivePtr<ks::Scene> world = new ks::Scene("world");
    capture([&] { world->activate(); });
    ks::IntrusivePtr<ks::Node> eye = new ks::Node("eye");
    world->addChild(eye);
    ks::IntrusivePtr<ks::scene::Camera> camera = root->createCamera();
    ks::scene::ICameraInfo info;
    info.name = "eye";
    info.node = eye;
    info.window = root->getMainWindow();
    camera->initialize(info);
    camera->attachToScene(world->getRenderScene());
    camera->setClearFlag(7);
    camera->setVisibility(0xFFFFFFFFU);
    camera->setEnabled(true);

    // One opaque model in front of the camera, drawn into the G-buffer.
    ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
    effect->setName("scripted-deferred-fx");
    effect->shaders = {program("p", 500)};
    effect->techniques.resize(1);
    effect->techniques[0].passes.emplace_back().program = "p";
    ks::EffectAsset::registerAsset(effect);
    ks::IntrusivePtr<ks::Material> material = new ks::Material();
    ks::IMaterialInfo materialInfo;
    materialInfo.effectAsset = effect;
    capture([&] { material->initialize(materialInfo); });
    ks::IntrusivePtr<ks::RenderingSubMesh> mesh =
        new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
    ks::IntrusivePtr<ks::scene::Model> box = new ks::scene::Model();
    ks::IntrusivePtr<ks::Node> boxNode = new ks::Node("box");
    boxNode->setPosition(0.0F, 0.0F, -10.0F);
    box->setNode(boxNode);
    box->setTransform(boxNode);
    box->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
    box->updateWorldBound();
    capture([&] { box->initSubModel(0, mesh.get(), material.get()); });
    box->setEnabled(true);
    world->getRenderScene()->addModel(box);

    auto& commands =
        static_cast<ks::gfx::test::RecordingCommandBuffer&>(*device->getCommandBuffer());
    commands.commands.clear();
    const auto frameLog = capture([&] { run("root.frameMove(0.016, 1);"); });
    std::vector<std::string> recorded;
    for (const std::string& command : commands.commands) {
        if (command.rfind("beginRenderPass", 0) == 0) {
            recorded.push_back(command.substr(0, command.find(" depth=")));
        } else if (command == "nextSubpass" || command.rfind("setViewport", 0) == 0 ||
                   command.rfind("blitTexture", 0) == 0) {
            recorded.push_back(command);
        } else if (command.rfind("draw ", 0) == 0) {
            recorded.emplace_back("draw");
        }
    }
    EXPECT_EQ(recorded, (std::vector<std::string>{
                            // the G-buffer, then the lighting as its next subpass
                            "beginRenderPass area=0,0,32x32", "setViewport 0,0,32x32", "draw",
                            "nextSubpass", "draw",
                            // post-process at the scaled size, then scaled up into the window
                            "beginRenderPass area=0,0,32x32", "setViewport 0,0,32x32", "draw",
                            "blitTexture 1 filter=1"}))
        << ::testing::PrintToString(commands.commands) << joined(frameLog);

    capture([&] { run("root.debugView.singleMode = 5; root.frameMove(0.016, 2);"); });
    EXPECT_EQ(json("return dp.getMacros().KS_USE_DEBUG_VIEW;"), "1");
    run("root.debugView.singleMode = 0;");

    world->getRenderScene()->removeModel(box);
    camera->detachFromScene();
    camera->destroy();
    capture([&] { root->setRenderPipeline(new kstest::TestPipeline()); });
    box = nullptr;
    material = nullptr;
    ks::EffectAsset::remove(effect.get());
    world = nullptr;
    kstest::removeDeferredEffects(effects);
}

} // namespace pipeline_scene_binding_test
