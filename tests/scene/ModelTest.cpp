/*
 * Checks how a Model turns its switches, transform, bounds, lightmap and probes into shader macro
 * patches and uniform bytes, using a device whose buffers record their last upload. A typical test
 * makes a material from one of the fixture's effects, lets initSubModel create the sub-model and
 * the model's buffers, and then changes settings. updateTransform raises the local-data flag when
 * the node has changed, updateUBOs uploads and lowers it, and the test compares floats at fixed
 * byte offsets of that upload. Effects, shadow settings, light probes and reflection probes live
 * in registries or scene data outside the model, so tests put them in place before the update that
 * reads them.
 */
#include "kestrel/scene/Model.h"

#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SubModel.h"
#include "kestrel/scene/light-probes/LightProbe.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::Material;
using ks::scene::IMacroPatch;
using ks::scene::Model;
using ks::scene::SubModel;
using kstest::NodePtr;
using Patches = std::vector<IMacroPatch>;

namespace {

// The order looks at names alone and treats bytes as unsigned, so "B" comes before "a" and "a"
// before "\xff". Equality also compares the value together with its stored type: integer 1 differs
// from true and from the string "1".
TEST(MacroPatch, SortsByNameBytewiseAndComparesValuesOnlyForEquality) {
    struct Case {
        std::string a;
        std::string b;
        bool less;
    };
    // The pair "SAME", "SAME" keeps the order strict. Neither side is less than the other although
    // the values passed below are true and 1, so patches of equal name count as equivalent when
    // sorted.
    const Case cases[] = {
        {"A", "B", true}, {"B", "A", false},   {"AB", "A", false},      {"A", "AB", true},
        {"B", "a", true}, {"a", "\xff", true}, {"SAME", "SAME", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IMacroPatch::compare({c.a, true}, {c.b, 1}), c.less) << c.a << " < " << c.b;
    }
    EXPECT_EQ((IMacroPatch{"X", int32_t{1}}), (IMacroPatch{"X", int32_t{1}}));
    EXPECT_NE((IMacroPatch{"X", int32_t{1}}), (IMacroPatch{"X", true}));
    EXPECT_NE((IMacroPatch{"X", int32_t{1}}), (IMacroPatch{"X", std::string("1")}));
    EXPECT_NE((IMacroPatch{"X", int32_t{1}}), (IMacroPatch{"Y", int32_t{1}}));
}

// Counts how often the sub-model asks a pass to compile again.
class CountingPass final : public ks::scene::Pass {
public:
    using Pass::Pass;
    using Pass::tryCompile;
    bool tryCompile() override {
        ++compiles;
        return Pass::tryCompile();
    }
    int compiles{0};
};

gfx::Attribute attribute(const char* name, gfx::Format format, bool instanced = false) {
    gfx::Attribute a;
    a.name = name;
    a.format = format;
    a.isInstanced = instanced;
    return a;
}

// Programs "mp" (a position and an instanced world matrix in three rows) and "mq" (a wider
// position and a normal); effect "model-fx" draws with both, "plain-fx" with "mq" alone.
class ModelTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function only. Without this
        // check the lines below would go on to use fixture members that may not have been set up.
        if (HasFatalFailure()) return;
        instancedEffect = makeEffect("model-fx", {"mp", "mq"});
        plainEffect = makeEffect("plain-fx", {"mq"});
        subMesh = new ks::RenderingSubMesh({}, {}, gfx::PrimitiveMode::TRIANGLE_LIST);
    }
    void TearDown() override {
        // Takes back what makeEffect put into the asset registry, so that effects of the same
        // names from one test are not found by the next. The fixture's own references are dropped
        // before the base class takes down the rest.
        for (auto& e : effects) ks::EffectAsset::remove(e.get());
        effects.clear();
        subMesh = nullptr;
        kstest::RenderCoreTest::TearDown();
    }

    // Builds on the base fixture's program description and copies name, format and the instanced
    // flag of each attribute. Those three are what the attribute and instancing tests depend on;
    // other attribute fields keep their defaults.
    static ks::IShaderInfo shader(const std::string& name,
                                  const std::vector<gfx::Attribute>& attributes, uint32_t hash) {
        ks::IShaderInfo s = program(name, hash);
        for (const gfx::Attribute& a : attributes) {
            ks::IAttributeInfo info;
            info.name = a.name;
            info.format = a.format;
            info.isInstanced = a.isInstanced;
            s.attributes.push_back(info);
        }
        return s;
    }

    IntrusivePtr<ks::EffectAsset> makeEffect(const std::string& name,
                                             const std::vector<std::string>& programs,
                                             const std::string& phase = "default") {
        IntrusivePtr<ks::EffectAsset> fx(new ks::EffectAsset());
        fx->setName(name);
        // Both programs are declared in every effect, whatever the programs argument says; the
        // argument only decides which of them get a pass. The two positions differ in format on
        // purpose, RGB32F against RGBA32F, so a test can tell which pass an attribute was taken
        // from.
        fx->shaders = {shader("mp",
                              {attribute("a_position", gfx::Format::RGB32F),
                               attribute("a_matWorld0", gfx::Format::RGBA32F, true),
                               attribute("a_matWorld1", gfx::Format::RGBA32F, true),
                               attribute("a_matWorld2", gfx::Format::RGBA32F, true)},
                              301),
                       shader("mq",
                              {attribute("a_position", gfx::Format::RGBA32F),
                               attribute("a_normal", gfx::Format::RGB32F)},
                              302)};
        fx->techniques.resize(1);
        // Passes are added in the order of the argument. That order matters to the attribute test,
        // where the first pass to name an attribute decides its format.
        for (const std::string& p : programs) {
            fx->techniques[0].passes.emplace_back();
            fx->techniques[0].passes.back().program = p;
            fx->techniques[0].passes.back().phase = phase;
        }
        programLib->registerEffect(fx);
        ks::EffectAsset::registerAsset(fx);
        // This list is what TearDown walks, so an effect that is registered but not added here
        // would outlive its test in the asset registry.
        effects.push_back(fx);
        return fx;
    }

    IntrusivePtr<Material> material(ks::EffectAsset* fx) {
        IntrusivePtr<Material> m(new Material());
        ks::IMaterialInfo info;
        info.effectAsset = fx;
        // capture runs the callable and returns the log lines written meanwhile. The lines are
        // dropped here, since only the initialised material is of interest.
        capture([&] { m->initialize(info); });
        return m;
    }

    // Counting passes on program "mq" for sub-models made without a material.
    std::shared_ptr<SubModel::PassList> countingPasses(size_t count) {
        auto passes = std::make_shared<SubModel::PassList>();
        for (size_t i = 0; i < count; ++i) {
            IntrusivePtr<CountingPass> pass(new CountingPass(root.get()));
            ks::IPassInfoFull description;
            description.program = "mq";
            capture([&] { pass->initialize(description); });
            passes->push_back(pass);
        }
        return passes;
    }

    static int compiles(const SubModel::PassList& passes) {
        int total = 0;
        for (const auto& pass : passes) total += static_cast<CountingPass*>(pass.get())->compiles;
        return total;
    }

    // Gives access to lastUpdate, the bytes of the most recent upload. The result is null when the
    // buffer is not of the recording kind.
    static gfx::test::RecordingBuffer* recorded(gfx::Buffer* buffer) {
        return dynamic_cast<gfx::test::RecordingBuffer*>(buffer);
    }

    // Offsets are in bytes and counts in floats of 4 bytes. A range that runs past the end gives
    // an empty vector, so a comparison with expected values fails instead of reading outside the
    // upload. The copy through memcpy also avoids any demand on alignment.
    static std::vector<float> floatsAt(const std::vector<uint8_t>& bytes, size_t offset,
                                       size_t count) {
        std::vector<float> values(count);
        if (bytes.size() < offset + count * 4) return {};
        std::memcpy(values.data(), bytes.data() + offset, count * 4);
        return values;
    }

    IntrusivePtr<ks::EffectAsset> instancedEffect;
    IntrusivePtr<ks::EffectAsset> plainEffect;
    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
};

// Two kinds of patch are covered. Shadow, light probe and lightmap patches are left out altogether
// when their switch is off, while the reflection probe type and the directional light patch are
// present either way. The latter carries the inverse of the switch: receiveDirLight true gives
// KS_DISABLE_DIRECTIONAL_LIGHT false.
TEST_F(ModelTest, PatchListFollowsTheModelSwitchesInOrder) {
    struct Case {
        const char* what;
        bool receiveShadow;
        bool useLightProbe;
        bool lightmap;
        int32_t probeType;
        bool receiveDirLight;
        Patches expected;
    };
    const Case cases[] = {
        {"plain, probe type 2",
         false,
         false,
         false,
         2,
         true,
         {{"KS_USE_REFLECTION_PROBE", int32_t{2}}, {"KS_DISABLE_DIRECTIONAL_LIGHT", false}}},
        {"every switch on",
         true,
         true,
         true,
         0,
         false,
         {{"KS_RECEIVE_SHADOW", true},
          {"KS_USE_LIGHT_PROBE", true},
          {"KS_USE_REFLECTION_PROBE", int32_t{0}},
          {"KS_USE_LIGHTMAP", int32_t{1}},
          {"KS_DISABLE_DIRECTIONAL_LIGHT", true}}},
    };
    for (const Case& c : cases) {
        IntrusivePtr<Model> model(new Model());
        model->setReceiveShadow(c.receiveShadow);
        model->setUseLightProbe(c.useLightProbe);
        model->setReflectionProbeType(c.probeType);
        model->setReceiveDirLight(c.receiveDirLight);
        // A texture must be given for the lightmap patch to appear. The model has no node here, so
        // no scene can alter the value and it stays at 1.
        if (c.lightmap) model->initLightingmap(new ks::Texture2D(), ks::Vec4(1, 1, 0, 0));
        EXPECT_EQ(model->getMacroPatches(0), c.expected) << c.what;
    }
}

// The scene is reached through the model's node. A stationary main light changes the value of
// KS_USE_LIGHTMAP from 1 to 2, whereas a high-precision bake adds a second patch after it, so the
// two settings combine freely.
TEST_F(ModelTest, LightmapPatchesFollowTheBakingSettingsOfTheModelsScene) {
    struct Case {
        const char* what;
        bool onScene;
        bool stationary;
        bool highp;
        Patches lightmap; // what follows the reflection-probe patch
    };
    const IMacroPatch plain{"KS_USE_LIGHTMAP", int32_t{1}};
    const IMacroPatch stationary{"KS_USE_LIGHTMAP", int32_t{2}};
    const IMacroPatch highp{"KS_LIGHT_MAP_VERSION", int32_t{2}};
    // The first case has both bake settings on but leaves the node outside the scene. It must
    // still give the plain patch, which shows that the settings come from the node's scene and
    // nowhere else.
    const Case cases[] = {
        {"no scene", false, true, true, {plain}},
        {"scene baked plainly", true, false, false, {plain}},
        {"stationary main light", true, true, false, {stationary}},
        {"high-precision lightmap", true, false, true, {plain, highp}},
        {"both", true, true, true, {stationary, highp}},
    };
    for (const Case& c : cases) {
        IntrusivePtr<ks::Scene> scene(new ks::Scene("baked"));
        scene->getSceneGlobals()->setBakedWithStationaryMainLight(c.stationary);
        scene->getSceneGlobals()->setBakedWithHighpLightmap(c.highp);
        NodePtr node = kstest::makeNode("n");
        if (c.onScene) {
            scene->addChild(node.get());
            // The node learns its scene by being added as a child. Were that link missing, the
            // stationary and high-precision cases would fail for a reason unrelated to the model.
            ASSERT_EQ(node->getScene(), scene.get()) << c.what;
        }
        IntrusivePtr<Model> model(new Model());
        model->setNode(node.get());
        model->setTransform(node.get());
        model->initLightingmap(new ks::Texture2D(), ks::Vec4(1, 1, 0, 0));
        // The full list is put together around the lightmap part: the reflection probe patch with
        // the default type 0 stands before it and the directional light patch after it.
        Patches expected{{"KS_USE_REFLECTION_PROBE", int32_t{0}}};
        expected.insert(expected.end(), c.lightmap.begin(), c.lightmap.end());
        expected.push_back({"KS_DISABLE_DIRECTIONAL_LIGHT", false});
        EXPECT_EQ(model->getMacroPatches(0), expected) << c.what;
        if (c.onScene) scene->removeChild(node.get());
    }
}

// A model of type 3 does not run these steps natively but raises an event and takes what the
// listeners produce. The calledFromJS flag switches the forwarding off, so that a listener can
// call the native body without raising the same event again.
TEST_F(ModelTest, ScriptKindsForwardTheOverridableStepsToListeners) {
    IntrusivePtr<Model> model(new Model());
    model->setType(3);
    NodePtr node = kstest::makeNode("n");
    node->setPosition(1, 2, 3);
    model->setTransform(node.get());

    // No listeners: nothing is produced and nothing runs natively.
    EXPECT_TRUE(model->getMacroPatches(0).empty());
    model->updateTransform(1);
    // The node was moved just before, so the native body would have raised this flag. Its staying
    // false shows that the step was only forwarded.
    EXPECT_FALSE(model->isLocalDataUpdated());

    std::vector<std::string> heard;
    // The event carries the index passed to getMacroPatches and a pointer to the list being built.
    // The listener answers by filling that list in place, and the caller gets exactly what was
    // pushed.
    model->getEventTarget().getMacroPatches.addEventListener(
        [&](Model* target, ks::event::Event<Model::GetMacroPatches>& event) {
            heard.push_back("patches " + std::to_string(event.get<0>()));
            EXPECT_EQ(target, model.get());
            event.get<1>()->push_back({"FROM_SCRIPT", true});
        });
    model->getEventTarget().updateTransform.addEventListener(
        [&](Model*, ks::event::Event<Model::UpdateTransform>& event) {
            heard.push_back("transform " + std::to_string(event.get<0>()));
        });
    EXPECT_EQ(model->getMacroPatches(4), (Patches{{"FROM_SCRIPT", true}}));
    model->updateTransform(7);
    EXPECT_THAT(heard, testing::ElementsAre("patches 4", "transform 7"));

    // The script's own call of the native body: it runs here and leaves the flag as it was.
    model->setCalledFromJS(true);
    model->updateTransform(8);
    EXPECT_TRUE(model->isLocalDataUpdated());
    EXPECT_TRUE(model->isCalledFromJS());
    // Still two entries, so the native run did not reach the listener. Once the flag is lowered
    // below, the same call is forwarded again.
    EXPECT_EQ(heard.size(), 2U);
    model->setCalledFromJS(false);
    model->updateTransform(9);
    EXPECT_EQ(heard.back(), "transform 9");
}

// Index 3 on an empty list gives a size of 4 with entries 0 to 2 null. Code that walks the
// sub-models therefore has to expect null entries, which the calls at the end of this test go
// through one by one.
TEST_F(ModelTest, InitSubModelGrowsTheListAndReusesAnEntry) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<Model> model(new Model());
    model->setUseLightProbe(true);
    capture([&] { model->initSubModel(3, subMesh.get(), mat.get()); });

    ASSERT_EQ(model->getSubModels().size(), 4U);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(model->getSubModels()[i], nullptr) << i;
    SubModel* first = model->getSubModels()[3].get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getOwner(), model.get());
    EXPECT_TRUE(model->isInited());
    EXPECT_TRUE(model->isEnabled());
    EXPECT_TRUE(model->isReceiveShadow());

    struct Expected {
        const char* what;
        gfx::Buffer* buffer;
        uint32_t size;
        gfx::BufferFlagBit flags;
    };
    // The local block is 224 bytes: two matrices of 64, then six vectors of 16. The SH block is
    // 112 bytes, or 28 floats, which matches the length of the model's SH data. The local and
    // world bound buffers carry the staging flag and the SH buffer does not.
    const Expected buffers[] = {
        {"local", model->getLocalBuffer(), 224, gfx::BufferFlagBit::ENABLE_STAGING_WRITE},
        {"SH", model->getLocalSHBuffer(), 112, gfx::BufferFlagBit::NONE},
        {"world bound", model->getWorldBoundBuffer(), 32, gfx::BufferFlagBit::ENABLE_STAGING_WRITE},
    };
    for (const Expected& e : buffers) {
        ASSERT_NE(e.buffer, nullptr) << e.what;
        EXPECT_EQ(e.buffer->getSize(), e.size) << e.what;
        EXPECT_EQ(e.buffer->getStride(), e.size) << e.what;
        EXPECT_EQ(static_cast<uint32_t>(e.buffer->getUsage()), 0x12U) << e.what;
        EXPECT_EQ(static_cast<uint32_t>(e.buffer->getMemUsage()), 1U) << e.what;
        EXPECT_EQ(e.buffer->getFlags(), e.flags) << e.what;
    }
    EXPECT_EQ(model->getLocalSHData().length(), 28U);
    ASSERT_NE(first->getDescriptorSet(), nullptr);
    // The sub-model's descriptor set must point at the model's own buffers, local data at binding
    // 0 and SH data at binding 6. Otherwise the uploads made by updateUBOs would not reach the
    // draw.
    EXPECT_EQ(first->getDescriptorSet()->getBuffer(0), model->getLocalBuffer());
    EXPECT_EQ(first->getDescriptorSet()->getBuffer(6), model->getLocalSHBuffer());

    // A second call re-initialises the same object.
    const uint32_t id = first->getId();
    capture([&] { model->initSubModel(3, subMesh.get(), mat.get()); });
    EXPECT_EQ(model->getSubModels()[3].get(), first);
    EXPECT_EQ(first->getId(), id);
    EXPECT_NE(first->getDescriptorSet(), nullptr);

    // The empty entries are skipped by every walk over the list.
    model->setReceiveShadow(false);
    model->onGlobalPipelineStateChanged();
    model->onGeometryChanged();
    model->invalidateLocalData();
    model->updateUBOs(1);
    model->updateLightingmap(nullptr, ks::Vec4());
    model->clearSHUBOs();
    model->destroy();
    EXPECT_TRUE(model->getSubModels().empty());
}

// The list grows to the index a script names: an index no mesh could fill is refused before it
// sizes anything, and the model stays as it was.
TEST_F(ModelTest, InitSubModelRefusesAnIndexPastWhatAModelCanHave) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    // 65536 is the first index beyond the limit, and the larger values would otherwise ask for
    // huge lists. The index is signed, so -1 has to be refused as well before it can turn into an
    // enormous unsigned size.
    for (const int32_t index : {65536, 100000000, 1000000000, 2147483647, -1}) {
        SCOPED_TRACE(index);
        IntrusivePtr<Model> model(new Model());
        const std::vector<std::string> lines =
            capture([&] { model->initSubModel(index, subMesh.get(), mat.get()); });
        EXPECT_THAT(lines, testing::Contains("[ERROR]: Model::initSubModel: sub-model index " +
                                             std::to_string(index) +
                                             " refused, a model has at most 65536"));
        // The refusal comes before any side effect: no list entries, no initialised state and no
        // local buffer. The caller learns of it from the log line alone.
        EXPECT_TRUE(model->getSubModels().empty());
        EXPECT_FALSE(model->isInited());
        EXPECT_EQ(model->getLocalBuffer(), nullptr);
    }
    // The last index a model can have is taken.
    IntrusivePtr<Model> model(new Model());
    // Index 65535 makes the list exactly 65536 entries long, with all but the last one null.
    // destroy then has to pass over those empty entries.
    capture([&] { model->initSubModel(65535, subMesh.get(), mat.get()); });
    ASSERT_EQ(model->getSubModels().size(), 65536U);
    EXPECT_NE(model->getSubModels()[65535], nullptr);
    model->destroy();
}

// Pass "mp" supplies the position and three matrix rows. Pass "mq" then adds only a_normal,
// because a_position is already in the list, which gives five names out of six declared
// attributes.
TEST_F(ModelTest, AttributesAreCollectedFirstOccurrenceWinsOverEveryPass) {
    IntrusivePtr<Material> mat = material(instancedEffect.get());
    IntrusivePtr<Model> model(new Model());
    model->setType(3); // forwarded, so the listener sees the whole collected list
    std::vector<gfx::Attribute> seen;
    // The listener must be in place before initSubModel, since the event is raised during that
    // call.
    model->getEventTarget().updateInstancedAttributes.addEventListener(
        [&](Model*, ks::event::Event<Model::UpdateInstancedAttributes>& event) {
            seen = event.get<0>();
        });
    capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
    std::vector<std::string> names;
    for (const gfx::Attribute& a : seen) names.push_back(a.name);
    EXPECT_THAT(names, testing::ElementsAre("a_position", "a_matWorld0", "a_matWorld1",
                                            "a_matWorld2", "a_normal"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].format, gfx::Format::RGB32F); // from the first pass, not the second
}

// Each of these setters pushes a fresh patch list into the existing sub-models, so no later update
// call is needed before the lists are read.
TEST_F(ModelTest, SettingsThatPatchReachEverySubModelAtOnce) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<Model> model(new Model());
    capture([&] {
        model->initSubModel(0, subMesh.get(), mat.get());
        model->initSubModel(1, subMesh.get(), mat.get());
    });
    const IMacroPatch shadow{"KS_RECEIVE_SHADOW", true};
    for (const auto& sub : model->getSubModels()) {
        EXPECT_THAT(sub->getPatches(), testing::Contains(shadow));
    }
    capture([&] { model->setReceiveShadow(false); });
    for (const auto& sub : model->getSubModels()) {
        EXPECT_THAT(sub->getPatches(), testing::Not(testing::Contains(shadow)));
    }
    capture([&] {
        model->setUseLightProbe(true);
        model->setReceiveDirLight(false);
    });
    // The sub-model holds its patches sorted by name, unlike getMacroPatches, which puts the
    // directional light patch last. KS_RECEIVE_SHADOW is missing because the switch was turned off
    // above.
    const Patches expected{{"KS_DISABLE_DIRECTIONAL_LIGHT", true},
                           {"KS_USE_LIGHT_PROBE", true},
                           {"KS_USE_REFLECTION_PROBE", int32_t{0}}};
    for (const auto& sub : model->getSubModels()) EXPECT_EQ(sub->getPatches(), expected);

    // castShadow is not a patch: the sub-models keep their list as it was.
    model->getSubModels()[0]->onMacroPatchesStateChanged({{"STALE", true}});
    model->setCastShadow(true);
    EXPECT_EQ(model->getSubModels()[0]->getPatches(), (Patches{{"STALE", true}}));
}

// Bounds need both corners; with one missing, neither model nor world bounds are created. World
// bounds start as a copy of the model bounds in value and are then moved by updateTransform, but
// only when the node reports a change.
TEST_F(ModelTest, TransformAndBoundsFollowOnlyAChangedNode) {
    IntrusivePtr<Model> model(new Model());
    model->createBoundingShape(ks::Vec3(-1, -1, -1), std::nullopt);
    EXPECT_EQ(model->getModelBounds(), nullptr);
    EXPECT_EQ(model->getWorldBounds(), nullptr);
    model->createBoundingShape(ks::Vec3(-1, -2, -3), ks::Vec3(1, 2, 3));
    ASSERT_NE(model->getModelBounds(), nullptr);
    ASSERT_NE(model->getWorldBounds(), nullptr);
    // Half of the distance from -3 to 3 along z.
    EXPECT_EQ(model->getWorldBounds()->halfExtents.z, 3.0F);

    NodePtr node = kstest::makeNode("t");
    model->setTransform(node.get());
    node->setPosition(10, 0, 0);
    // Cleared first, so that the true value found after updateTransform can only come from that
    // call. The box is centred on the origin, so moving the node to x = 10 puts the world centre
    // at 10.
    model->setWorldBoundsChanged(false);
    model->updateTransform(1);
    EXPECT_TRUE(model->isLocalDataUpdated());
    EXPECT_TRUE(model->isWorldBoundsChanged());
    EXPECT_FLOAT_EQ(model->getWorldBounds()->center.x, 10.0F);

    // A still node in a new frame: nothing is touched.
    ks::Node::resetChangedFlags();
    model->setLocalDataUpdated(false);
    model->setWorldBoundsChanged(false);
    // A deliberately wrong centre. If updateTransform recomputed the bounds for the still node, it
    // would overwrite 99 with 10.
    model->getWorldBounds()->center.x = 99.0F;
    model->updateTransform(2);
    EXPECT_FALSE(model->isLocalDataUpdated());
    EXPECT_FALSE(model->isWorldBoundsChanged());
    EXPECT_EQ(model->getWorldBounds()->center.x, 99.0F);
}

// destroy releases the sub-models, buffers, bounds, transform and node, but the lightmap and the
// SH values stay with the model. The local-data flag ends up raised and dynamic batching is
// switched off, even though it was turned on just before.
TEST_F(ModelTest, DestroyKeepsTheLightmapAndTheSHData) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<Model> model(new Model());
    model->setUseLightProbe(true);
    // The test keeps its own reference, so the pointer compared at the end still names a live
    // texture whatever destroy does.
    IntrusivePtr<ks::Texture2D> lightmap(new ks::Texture2D());
    model->initLightingmap(lightmap.get(), ks::Vec4(1, 1, 0, 0));
    capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
    model->createBoundingShape(ks::Vec3(0, 0, 0), ks::Vec3(1, 1, 1));
    NodePtr node = kstest::makeNode("t");
    model->setTransform(node.get());
    model->setNode(node.get());
    model->setDynamicBatching(true);

    model->destroy();
    EXPECT_TRUE(model->getSubModels().empty());
    EXPECT_EQ(model->getLocalBuffer(), nullptr);
    EXPECT_EQ(model->getLocalSHBuffer(), nullptr);
    EXPECT_EQ(model->getWorldBoundBuffer(), nullptr);
    EXPECT_EQ(model->getWorldBounds(), nullptr);
    EXPECT_EQ(model->getModelBounds(), nullptr);
    EXPECT_EQ(model->getTransform(), nullptr);
    EXPECT_EQ(model->getNode(), nullptr);
    EXPECT_FALSE(model->isInited());
    EXPECT_TRUE(model->isLocalDataUpdated());
    EXPECT_FALSE(model->isDynamicBatching());
    EXPECT_EQ(model->getLightmap(), lightmap.get());
    EXPECT_EQ(model->getLocalSHData().length(), 28U);
}

TEST_F(ModelTest, LocalUniformsHoldTheWorldMatrixItsInverseTransposeAndTheVectors) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    struct Case {
        const char* what;
        ks::Vec3 scale;
        std::vector<float> inverseTranspose;
    };
    // A scale of 2 gives 1/2 on the diagonal of the inverse transpose. A scale with a zero has no
    // inverse, and the identity is written in its place. The position (1, 2, 3) leaves no trace in
    // either result, so only the 3x3 part takes part.
    const Case cases[] = {
        {"scaled", {2, 2, 2}, {0.5F, 0, 0, 0, 0, 0.5F, 0, 0, 0, 0, 0.5F, 0, 0, 0, 0, 1}},
        {"singular", {0, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntrusivePtr<Model> model(new Model());
        capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
        NodePtr node = kstest::makeNode("t");
        node->setPosition(1, 2, 3);
        node->setScale(c.scale.x, c.scale.y, c.scale.z);
        model->setTransform(node.get());
        model->initLightingmap(nullptr, ks::Vec4(0.5F, 0.25F, 0.1F, 0.2F));
        model->setShadowBias(0.01F);
        model->setShadowNormalBias(0.02F);
        model->setReflectionProbeId(3);
        // The transform has to be updated before the uniforms. updateTransform brings the world
        // matrix up to date and raises the local-data flag, and updateUBOs uploads and lowers it,
        // as the checks below show.
        model->updateTransform(1);
        model->updateUBOs(1);
        EXPECT_EQ(model->getUpdateStamp(), 1U);
        EXPECT_FALSE(model->isLocalDataUpdated());
        const std::vector<uint8_t>& bytes = recorded(model->getLocalBuffer())->lastUpdate;
        ASSERT_EQ(bytes.size(), 224U);
        // Matrices are stored column by column, so the translation 1, 2, 3 lands in floats 12 to
        // 14.
        EXPECT_EQ(floatsAt(bytes, 0, 16), (std::vector<float>{c.scale.x, 0, 0, 0, 0, c.scale.y, 0,
                                                              0, 0, 0, c.scale.z, 0, 1, 2, 3, 1}));
        EXPECT_EQ(floatsAt(bytes, 64, 16), c.inverseTranspose);
        EXPECT_EQ(floatsAt(bytes, 128, 4), (std::vector<float>{0.5F, 0.25F, 0.1F, 0.2F}));
        // One vector packs the shadow bias, the normal bias and the reflection probe id as a
        // float. The fourth slot holds -1 although this test sets nothing for it.
        EXPECT_EQ(floatsAt(bytes, 144, 4), (std::vector<float>{0.01F, 0.02F, 3.0F, -1.0F}));
    }
}

// The writer must check the buffer's size field by field: what fits is written whole, and a vector
// that would cross the end is left out entirely instead of being cut.
TEST_F(ModelTest, ALocalBufferTooSmallForTheWholeBlockTakesTheFieldsThatFit) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<Model> model(new Model());
    capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
    NodePtr node = kstest::makeNode("t");
    node->setPosition(1, 2, 3);
    model->setTransform(node.get());
    model->initLightingmap(nullptr, ks::Vec4(0.5F, 0.25F, 0.1F, 0.2F));
    model->setShadowBias(0.01F);
    // Room for the matrices and the lightmap vector, not the shadow bias after them.
    gfx::BufferInfo info;
    info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::DEVICE;
    // The two matrices take 128 bytes and the lightmap vector 16, so 144 bytes are used. The
    // remaining 4 bytes could hold one float, but not the 16 bytes of the shadow vector that comes
    // next.
    info.size = info.stride = 148;
    info.flags = gfx::BufferFlagBit::ENABLE_STAGING_WRITE;
    IntrusivePtr<gfx::Buffer> small = device->createBuffer(info);
    // 37 floats of 4 bytes fill the 148 bytes. Whatever updateUBOs does not write keeps the value
    // -5 and so can be recognised in the upload.
    const std::vector<float> marker(37, -5.0F);
    small->write(reinterpret_cast<const uint8_t*>(marker.data()), 0, 148);
    // Replaces the buffer that initSubModel created, which has the full 224 bytes.
    model->setLocalBuffer(small.get());
    model->updateTransform(1);
    model->updateUBOs(1);
    const std::vector<uint8_t>& bytes = recorded(small.get())->lastUpdate;
    ASSERT_EQ(bytes.size(), 148U);
    EXPECT_EQ(floatsAt(bytes, 0, 16),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
    EXPECT_EQ(floatsAt(bytes, 64, 16),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(floatsAt(bytes, 128, 4), (std::vector<float>{0.5F, 0.25F, 0.1F, 0.2F}));
    // The last float still holds the marker. A partly written shadow vector would have put the
    // bias 0.01 here.
    EXPECT_EQ(floatsAt(bytes, 144, 1), std::vector<float>{-5.0F});
}

// When the sub-model has instanced matrix rows, the world matrix travels in the instance
// attributes and the local buffer is not uploaded. Enabled shadows of type 0 are the exception and
// need the local bytes as well.
TEST_F(ModelTest, InstancedModelsWriteLocalBytesOnlyForPlanarShadows) {
    IntrusivePtr<Material> mat = material(instancedEffect.get());
    for (const bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar shadows" : "no shadows");
        // The shadow settings belong to the pipeline's scene data, not to the model, so they are
        // set anew in each round before the model is built and updated.
        root->getPipeline()->getPipelineSceneData()->getShadows()->setEnabled(planar);
        root->getPipeline()->getPipelineSceneData()->getShadows()->setType(0);
        IntrusivePtr<Model> model(new Model());
        capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
        SubModel* sub = model->getSubModels()[0].get();
        // Index 0 means that the matrix rows were found at the start of the instanced attributes.
        // Effect "plain-fx" has no such rows, which is why this test needs the other one.
        EXPECT_EQ(sub->getInstancedWorldMatrixIndex(), 0);
        NodePtr node = kstest::makeNode("t");
        node->setPosition(4, 5, 6);
        model->setTransform(node.get());
        model->updateTransform(1);
        model->updateUBOs(1);
        EXPECT_EQ(recorded(model->getLocalBuffer())->lastUpdate.empty(), !planar);
        // The instance rows always take the matrix: columns of the 3x3 part, then translation.
        const auto& views = sub->getInstancedAttributeBlock().views;
        ASSERT_EQ(views.size(), 3U);
        std::vector<float> rows;
        for (const auto& view : views) {
            const auto& floats = std::get<ks::Float32Array>(view);
            const auto* data = reinterpret_cast<const float*>(floats.data());
            rows.insert(rows.end(), data, data + floats.length());
        }
        // Each of the three rows carries one component of the position (4, 5, 6) in its fourth
        // float, and the constant row 0, 0, 0, 1 of the matrix is not stored.
        EXPECT_EQ(rows, (std::vector<float>{1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6}));
    }
}

// A null lightmap or cubemap must not leave a binding empty, so a built-in texture is bound
// instead: binding 11 for the lightmap and 15 for the probe cube. The sub-model sits at index 1,
// which makes the update pass a null entry first.
TEST_F(ModelTest, LightmapFallsBackToTheEmptyTextureWithTheNoMipSampler) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<Model> model(new Model());
    capture([&] { model->initSubModel(1, subMesh.get(), mat.get()); });
    // Lowered by hand, so the check after updateLightingmap shows that a new lightmap vector marks
    // the local data for upload.
    model->setLocalDataUpdated(false);
    model->updateLightingmap(nullptr, ks::Vec4(1, 1, 0, 0));
    EXPECT_TRUE(model->isLocalDataUpdated());
    gfx::DescriptorSet* set = model->getSubModels()[1]->getDescriptorSet();
    auto* empty = dynamic_cast<ks::TextureBase*>(builtins->getAsset("empty-texture"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(set->getTexture(11), empty->getGFXTexture());
    gfx::SamplerInfo noMip;
    noMip.addressU = noMip.addressV = noMip.addressW = gfx::Address::CLAMP;
    // The pointers can be compared because the device hands out the same sampler for the same
    // description.
    EXPECT_EQ(set->getSampler(11), device->getSampler(noMip));

    model->updateReflectionProbeCubemap(nullptr);
    auto* cube = dynamic_cast<ks::TextureBase*>(builtins->getAsset("default-cube-texture"));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(set->getTexture(15), cube->getGFXTexture());
}

// Floats 0 to 7 of the block at byte 160 describe the model's probe and floats 8 to 15 the probe
// it blends with. A cube probe writes position and bounding size, a planar one the up direction of
// its node. Vectors without a source are not touched, which the marker value -5 makes visible.
TEST_F(ModelTest, ReflectionProbeVectorsFollowTheProbeKindAndTheBlendProbe) {
    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<ks::TextureCube> cube(new ks::TextureCube());
    ks::ITexture2DCreateInfo create;
    create.width = 128;
    create.height = 128;
    // A 128 texel side halves down to 1 in eight levels: 128, 64, 32, 16, 8, 4, 2, 1. With isRGBE
    // set, the fourth size float becomes 1000 + 8 = 1008. A probe without a cube map gives 1001.
    create.mipmapLevel = 8;
    cube->reset(create);
    cube->isRGBE = true;

    ks::scene::ReflectionProbe rgbeCube(21);
    rgbeCube.setCubeMap(cube.get());
    rgbeCube.setBoudingSize(ks::Vec3(1, 2, 3));
    NodePtr rgbeNode = kstest::makeNode("rgbe");
    rgbeNode->setPosition(4, 5, 6);
    rgbeCube.setNode(rgbeNode.get());
    ks::scene::ReflectionProbe bare(22); // no cube map, no node
    bare.setBoudingSize(ks::Vec3(7, 8, 9));
    ks::scene::ReflectionProbe planar(23);
    planar.setProbeType(ks::scene::ReflectionProbe::PROBE_TYPE_PLANAR);
    NodePtr planarNode = kstest::makeNode("planar");
    ks::Quaternion quarterTurn;
    ks::Quaternion::fromEuler(0, 0, 90, quarterTurn); // y up turns to -x
    planarNode->setRotation(quarterTurn.x, quarterTurn.y, quarterTurn.z, quarterTurn.w);
    planar.setNode(planarNode.get());
    // The manager is a shared instance that finds probes by id, while the probes are local
    // variables of this test. They are therefore unregistered again before they go out of scope.
    auto* probes = ks::scene::ReflectionProbeManager::getInstance();
    for (auto* p : {&rgbeCube, &bare, &planar}) probes->registerProbe(p);

    const std::vector<float> marker(4, -5.0F);
    struct Case {
        const char* what;
        int32_t probeId;
        int32_t type;
        int32_t blendId;
        std::vector<float> expected; // bytes 160-223
    };
    // Types 3 and 4 part ways when the blend probe is missing. Type 4 still writes a zero position
    // with the blend weight 0.25 and leaves only the size vector alone, whereas type 3 writes
    // neither. If the model's own probe is missing, nothing is written, even with a valid blend
    // probe.
    const Case cases[] = {
        {"RGBE cube of 8 levels",
         21,
         0,
         -1,
         {4, 5, 6, 0, 1, 2, 3, 1008, -5, -5, -5, -5, -5, -5, -5, -5}},
        {"no cube map", 22, 0, -1, {0, 0, 0, 0, 7, 8, 9, 1001, -5, -5, -5, -5, -5, -5, -5, -5}},
        {"planar", 23, 0, -1, {-1, 0, 0, 1, 1, 0, 0, 1, -5, -5, -5, -5, -5, -5, -5, -5}},
        {"blend with a probe",
         22,
         3,
         21,
         {0, 0, 0, 0, 7, 8, 9, 1001, 4, 5, 6, 0.25F, 1, 2, 3, 1008}},
        {"type 4, blend probe missing",
         22,
         4,
         99,
         {0, 0, 0, 0, 7, 8, 9, 1001, 0, 0, 0, 0.25F, -5, -5, -5, -5}},
        {"type 3, blend probe missing",
         22,
         3,
         99,
         {0, 0, 0, 0, 7, 8, 9, 1001, -5, -5, -5, -5, -5, -5, -5, -5}},
        {"no probe", 98, 4, 21, {-5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntrusivePtr<Model> model(new Model());
        capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
        NodePtr node = kstest::makeNode("t");
        model->setTransform(node.get());
        // Four writes of 16 bytes fill bytes 160 to 223 with the marker before the update, so each
        // round starts from a known state.
        for (uint32_t offset = 160; offset < 224; offset += 16) {
            model->getLocalBuffer()->write(reinterpret_cast<const uint8_t*>(marker.data()), offset,
                                           16);
        }
        model->setReflectionProbeType(c.type);
        model->setReflectionProbeId(c.probeId);
        model->setReflectionProbeBlendId(c.blendId);
        model->setReflectionProbeBlendWeight(0.25F);
        // updateTransform is not called in this test, so the local data is marked for upload
        // explicitly.
        model->invalidateLocalData();
        model->updateUBOs(1);
        const std::vector<float> written =
            floatsAt(recorded(model->getLocalBuffer())->lastUpdate, 160, 16);
        ASSERT_EQ(written.size(), 16U);
        // A tolerance is needed because the quarter turn of the planar node goes through sines and
        // cosines and does not give exactly -1 and 0.
        for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(written[i], c.expected[i], 1e-5) << i;
    }
    for (auto* p : {&rgbeCube, &bare, &planar}) probes->unRegisterProbe(p);
}

} // namespace

// Four probes whose only lighting is a constant term of 1: wherever the model stands inside
// their cell, the blend is that term, which the shader layout puts at floats 3, 7 and 11.
TEST_F(ModelTest, LightProbeLightingFollowsTheBoundsCentreAndClears) {
    // The lookup point is the centre of the world bounds, here (0.2, 0.2, 0.2), which lies in the
    // cell with weights 0.4, 0.2, 0.2 and 0.2. The weights add up to 1, so equal probes give the
    // same light at any point inside, and the expected value does not depend on the position
    // chosen.
    IntrusivePtr<ks::gi::LightProbesData> data(new ks::gi::LightProbesData());
    data->updateProbes({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // Cells are built from the probe positions, so this has to follow updateProbes.
    data->updateTetrahedrons();
    for (ks::gi::Vertex& probe : data->getProbes()) {
        // Nine coefficients are assigned to each probe and all but the first are zero, so the
        // light has no direction and only the constant terms of the three colour channels remain.
        probe.coefficients.assign(9, ks::Vec3(0, 0, 0));
        probe.coefficients[0] = ks::Vec3(1, 1, 1);
    }
    ks::gi::LightProbes* probes = root->getPipeline()->getPipelineSceneData()->getLightProbes();
    ASSERT_NE(probes, nullptr);
    probes->setData(data.get());

    IntrusivePtr<Material> mat = material(plainEffect.get());
    IntrusivePtr<Model> model(new Model());
    model->setUseLightProbe(true);
    capture([&] { model->initSubModel(0, subMesh.get(), mat.get()); });
    model->setWorldBounds(new ks::geometry::AABB(0.2F, 0.2F, 0.2F, 0.1F, 0.1F, 0.1F));
    ASSERT_TRUE(model->isLightProbeAvailable());

    gfx::test::RecordingBuffer* sh = recorded(model->getLocalSHBuffer());
    ASSERT_NE(sh, nullptr);
    model->updateUBOs(1);
    ASSERT_EQ(sh->lastUpdate.size(), 112U);
    EXPECT_GE(model->getTetrahedronIndex(), 0);
    for (size_t at : {3U, 7U, 11U}) {
        EXPECT_NEAR(floatsAt(sh->lastUpdate, at * 4, 1)[0], 0.0897936F, 1e-6F) << at;
    }

    // The same centre looks nothing up again; a moved one does.
    sh->lastUpdate.clear();
    model->updateUBOs(2);
    EXPECT_TRUE(sh->lastUpdate.empty());
    // The new centre is still inside the same cell, as 0.25 + 0.2 + 0.2 is below 1. The upload is
    // thus caused by the movement itself and not by a change of cell.
    model->getWorldBounds()->center = ks::Vec3(0.25F, 0.2F, 0.2F);
    model->updateUBOs(3);
    EXPECT_EQ(sh->lastUpdate.size(), 112U);

    model->clearSHUBOs();
    // Clearing uploads zeros for all 28 floats at once, without waiting for the next updateUBOs.
    EXPECT_EQ(floatsAt(sh->lastUpdate, 0, 28), std::vector<float>(28, 0.0F));

    // Without the switch the probes are not consulted.
    model->setUseLightProbe(false);
    EXPECT_FALSE(model->isLightProbeAvailable());
}
