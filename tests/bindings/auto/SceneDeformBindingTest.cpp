/*
 * Drives the script bindings by running small snippets and then checks the result from both sides:
 * native objects are read through their C++ accessors, while script results come back as JSON text
 * or captured log lines. Objects made in C++ reach the script through expose, and objects made by
 * the script come back through native. Names declared in one run call stay usable in later ones,
 * so most tests build state step by step and depend on the order of their snippets. Rejected calls
 * are recognised by the log lines they leave behind.
 */
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/MorphRendering.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"
#include "kestrel/scene/models/BakedSkinningModel.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

// The deformable models on "jsb" (morph, skinning and baked skinning), the pass's "blocks" and
// the render scene's "root" accessors, and the material instance's rebuild listener.

namespace scene_deform_binding_test {

// A baked model with one bare sub-model, so its per-frame upload runs without a mesh.
class BakedWithSubModel final : public ks::BakedSkinningModel {
public:
    BakedWithSubModel() { _subModels.emplace_back(new ks::scene::SubModel()); }
};

// The overrides do nothing; the test that uses this class cares about its identity and its
// reference count, not about rendering.
class CountedMorph final : public ks::MorphRenderingInstance {
public:
    void setWeights(uint32_t /*subMeshIndex*/, const std::vector<float>& /*weights*/) override {}
    void adaptPipelineState(uint32_t /*subMeshIndex*/, ks::gfx::DescriptorSet* /*set*/) override {}
    std::vector<ks::scene::IMacroPatch> requiredPatches(uint32_t /*subMeshIndex*/) override {
        return {};
    }
    void destroy() override {}
};

class SceneDeformBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    // GoogleTest runs the constructor before SetUp, so the list of binding groups is already
    // filled when the base fixtures set themselves up.
    SceneDeformBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_geometry,
                              register_all_gfx,     register_all_assets,
                              register_all_scene,   register_all_scene_manual};
    }
    // A material whose one pass has blocks of 16, 4 and 64 floats (bindings 0, 1, 2).
    void makeMaterial() {
        ks::IShaderInfo s;
        s.name = "deform-blocks";
        s.hash = 300;
        s.glsl4 = {"vert", "frag", std::nullopt};
        const auto fragment = ks::gfx::ShaderStageFlagBit::FRAGMENT;
        // Sizes in floats follow from the types: one MAT4 is 16, one FLOAT4 is 4, and an array of
        // 16 FLOAT4 is 64. The pass block test relies on exactly these lengths.
        s.blocks = {{0, "M", {{"world", ks::gfx::Type::MAT4, 1}}, fragment, {}},
                    {1, "V", {{"tint", ks::gfx::Type::FLOAT4, 1}}, fragment, {}},
                    {2, "L", {{"list", ks::gfx::Type::FLOAT4, 16}}, fragment, {}}};
        _effect = new ks::EffectAsset();
        _effect->setName("deform-blocks-fx");
        _effect->shaders = {s};
        _effect->techniques.resize(1);
        _effect->techniques[0].passes.resize(1);
        // The pass finds its shader by name, so this string has to equal the name given to the
        // shader info above.
        _effect->techniques[0].passes[0].program = "deform-blocks";
        // The effect goes into two places: the program library for its shader, and the asset
        // registry, from which TearDown takes it out again.
        programLib->registerEffect(_effect);
        ks::EffectAsset::registerAsset(_effect);
        _material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = _effect;
        capture([&] { _material->initialize(info); });
        // ASSERT macros need a function returning void, which is why the material is handed over
        // through a member and the global "pass" rather than as a return value.
        ASSERT_TRUE(_material->getPasses() && !_material->getPasses()->empty());
        expose("pass", (*_material->getPasses())[0].get());
    }
    // A uniform buffer of `floats` floats that only the script holds once exposed.
    ks::gfx::Buffer* scriptBuffer(uint32_t floats) {
        ks::gfx::BufferInfo info;
        info.usage = ks::gfx::BufferUsageBit::UNIFORM;
        info.memUsage = ks::gfx::MemoryUsageBit::DEVICE;
        // Sizes are in bytes: 4 floats give 16. The stride equals the size, so the buffer is a
        // single element.
        info.size = floats * 4;
        info.stride = info.size;
        return device->createBuffer(info);
    }
    // The effect is removed from the registry while _effect still points to it, and both
    // references are dropped before the base fixture tears down. The null check serves the tests
    // that never call makeMaterial.
    void TearDown() override {
        if (_effect) ks::EffectAsset::remove(_effect.get());
        _material = nullptr;
        _effect = nullptr;
        kstest::BindingSnippets<kstest::RenderCoreTest>::TearDown();
    }
    ks::IntrusivePtr<ks::EffectAsset> _effect;
    ks::IntrusivePtr<ks::Material> _material;
};

TEST_F(SceneDeformBindingTest, TheBakedModelSitsBesideTheSkinnedOneAndCountsItsArguments) {
    // The two skinning classes are siblings, each directly below MorphModel, and each has its own
    // bindSkeleton, which MorphModel lacks. The last two entries show that surplus constructor
    // arguments do not stop construction.
    expectCases({
        {"const B = jsb.BakedSkinningModel, S = jsb.SkinningModel, M = jsb.MorphModel; "
         "return [Object.getPrototypeOf(B.prototype) === M.prototype, "
         "Object.getPrototypeOf(S.prototype) === M.prototype, "
         "Object.getPrototypeOf(M.prototype) === jsb.Model.prototype, "
         "B.prototype.bindSkeleton !== S.prototype.bindSkeleton, 'bindSkeleton' in M.prototype, "
         "new B(1, 2, 3) instanceof M, new S('x') instanceof jsb.Model];",
         "[true,true,true,true,false,true,true]"},
    });
    run("var baked = new jsb.BakedSkinningModel(), skinned = new jsb.SkinningModel(), "
        "morph = new jsb.MorphModel();");
    struct CountCase {
        const char* call;
        const char* line;
    };
    // Each count case is one argument short or one too many. The last two cases pass the right
    // number, so they get beyond the count check and fail on the class of the argument instead.
    const CountCase cases[] = {
        {"morph.setMorphRendering()", "wrong number of arguments: 0, was expecting 1"},
        {"skinned.bindSkeleton(null, null)", "wrong number of arguments: 2, was expecting 3"},
        {"baked.bindSkeleton(null, null, null, null)",
         "wrong number of arguments: 4, was expecting 3"},
        {"baked.updateInstancedJointTextureInfo(1)",
         "wrong number of arguments: 1, was expecting 0"},
        {"baked.syncAnimInfoForJS(null, null)", "wrong number of arguments: 2, was expecting 3"},
        {"baked.syncDataForJS(null, null, 0, 0, 0, 0, null)",
         "wrong number of arguments: 7, was expecting 8"},
        {"baked.setUploadedAnimForJS()", "wrong number of arguments: 0, was expecting 1"},
        // A pointer argument of an unrelated class is a conversion failure.
        {"baked.bindSkeleton(new jsb.Node(), null, null)", "js_ks_BakedSkinningModel_bindSkeleton"},
        {"morph.setMorphRendering(new jsb.Node())", "js_ks_MorphModel_setMorphRendering"},
    };
    for (const CountCase& c : cases) {
        // The script swallows whatever the call throws, so the verdict rests on the log alone.
        const auto lines = logOf(std::string("try { ") + c.call + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, c.line)) << c.call << "\n" << joined(lines);
    }
    // Null, absent and empty skeleton arguments bind nothing and fail nothing.
    EXPECT_TRUE(logOf("baked.bindSkeleton(null, null, null); skinned.bindSkeleton(undefined, "
                      "null, null); baked.updateInstancedJointTextureInfo();")
                    .empty());
}

TEST_F(SceneDeformBindingTest, AMorphInstanceIsHeldUntilReplacedOrCleared) {
    ks::IntrusivePtr<CountedMorph> instance = new CountedMorph();
    // Exposed as the base class, since CountedMorph exists just in this test and has no binding of
    // its own.
    expose("instance", static_cast<ks::MorphRenderingInstance*>(instance.get()));
    run("var morph = new jsb.MorphModel();");
    auto* morph = native<ks::MorphModel>("morph");
    ASSERT_NE(morph, nullptr);
    // Taken after expose, so anything the script side holds is already part of the baseline. The
    // one extra count after the set call is then the model's own, and clearing with null has to
    // give it back.
    const int32_t before = instance->getRefCount();
    run("morph.setMorphRendering(instance);");
    EXPECT_EQ(morph->getMorphRendering(), instance.get());
    EXPECT_EQ(instance->getRefCount(), before + 1);
    run("morph.setMorphRendering(null);");
    EXPECT_EQ(morph->getMorphRendering(), nullptr);
    EXPECT_EQ(instance->getRefCount(), before);
}

TEST_F(SceneDeformBindingTest, ModelBoundsAndBakedDataConvertOrLeaveTheModelAlone) {
    run("var baked = new jsb.BakedSkinningModel();");
    auto* baked = native<ks::BakedSkinningModel>("baked");
    ASSERT_NE(baked, nullptr);

    // Without a model box there is nothing to write into.
    EXPECT_TRUE(logOf("baked.updateModelBounds(new ns.AABB(1, 2, 3, 4, 5, 6));").empty());
    // Updating the bounds fills an existing box but does not create one.
    EXPECT_EQ(baked->getModelBounds(), nullptr);
    // The corners (0,0,0) and (2,2,2) give a box centred on (1,1,1), the value expected below
    // while null and undefined are passed.
    baked->createBoundingShape(ks::Vec3(0, 0, 0), ks::Vec3(2, 2, 2));
    ks::geometry::AABB* box = baked->getModelBounds();
    ASSERT_NE(box, nullptr);
    // Cleared as a marker: a null or undefined argument must leave it at 0, while a real box sets
    // it to 1 along with centre and half extents.
    box->valid = 0;
    run("baked.updateModelBounds(null); baked.updateModelBounds(undefined);");
    EXPECT_EQ(box->valid, 0);
    EXPECT_EQ(box->center, ks::Vec3(1, 1, 1));
    run("baked.updateModelBounds(new ns.AABB(1, 2, 3, 4, 5, 6));");
    EXPECT_EQ(box->valid, 1);
    EXPECT_EQ(box->center, ks::Vec3(1, 2, 3));
    EXPECT_EQ(box->halfExtents, ks::Vec3(4, 5, 6));

    // Frame bounds: absent entries, boxes, and an element that is no box (the default box).
    const std::string element = typeid(std::optional<ks::geometry::AABB>).name();
    // The 5 at index 2 is logged but does not fail the call: the list keeps its three entries, and
    // that one becomes the default box with centre 0 and half extents 1.
    auto lines = logOf(
        "baked.syncDataForJS([undefined, new ns.AABB(1, 2, 3, 4, 5, 6), 5], "
        "new ns.AABB(0, 1, 0, 2, 2, 2), 64, 3, 40.5, 0.25, null, "
        "new Float32Array(4));");
    EXPECT_TRUE(hasLine(lines, "vector " + element + " convert error at 2")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "Error processing arguments")) << joined(lines);
    const auto& frames = baked->getFrameBounds();
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_FALSE(frames[0].has_value());
    ASSERT_TRUE(frames[1] && frames[2]);
    EXPECT_EQ(frames[1]->center, ks::Vec3(1, 2, 3));
    EXPECT_EQ(frames[1]->halfExtents, ks::Vec3(4, 5, 6));
    EXPECT_EQ(frames[2]->center, ks::Vec3(0, 0, 0));
    EXPECT_EQ(frames[2]->halfExtents, ks::Vec3(1, 1, 1));
    // Read through the pointer taken earlier, so this also shows that the model box was rewritten
    // in place.
    EXPECT_EQ(box->center, ks::Vec3(0, 1, 0));
    std::vector<float> info(4);
    // The four numbers passed to the call, 64, 3, 40.5 and 0.25, are stored in that order as 16
    // bytes of float.
    std::memcpy(info.data(), baked->getJointTextureInfo().data(), 16);
    EXPECT_EQ(info, (std::vector<float>{64, 3, 40.5F, 0.25F}));
    // The call passed null and a Float32Array but no texture object, and the getter still has to
    // return a texture.
    EXPECT_NE(baked->getJointTexture(), nullptr);

    // A failed argument reports the method and leaves the model as it was.
    struct BadCase {
        const char* args;
        const char* extra; // a further line, or ""
    };
    const BadCase bad[] = {
        {"{}, null, 0, 0, 0, 0, null, null", "failed to convert to ksstd::vector"},
        {"[], 5, 0, 0, 0, 0, null, null", ""},
        {"[], null, 0, 0, 0, 0, new jsb.Node(), null", ""},
        {"[], null, 0, 0, 0, 0, null, [1, 2]", ""},
        // Elements the model would misread: another element type is refused.
        {"[], null, 0, 0, 0, 0, null, new Uint8Array(4)", ""},
    };
    // Most of these calls pass an empty list and a null box, which on success would clear the
    // frame bounds and drop the model box. Finding three frames and the centre (0,1,0) afterwards
    // proves that no argument was applied before all had converted.
    for (const BadCase& c : bad) {
        lines = logOf(std::string("try { baked.syncDataForJS(") + c.args + "); } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "js_ks_BakedSkinningModel_syncDataForJS")) << c.args;
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << c.args;
        if (*c.extra) {
            EXPECT_TRUE(hasLine(lines, c.extra)) << c.args << "\n" << joined(lines);
        }
        EXPECT_EQ(baked->getFrameBounds().size(), 3U) << c.args;
        EXPECT_EQ(box->center, ks::Vec3(0, 1, 0)) << c.args;
    }

    // Absent lists and boxes: no frame bounds, and the model box is dropped.
    EXPECT_TRUE(
        logOf("baked.syncDataForJS(undefined, null, 0, 0, 0, 0, null, undefined);").empty());
    EXPECT_TRUE(baked->getFrameBounds().empty());
    // The box pointer taken earlier is not read from here on, because the model has let go of what
    // it pointed to.
    EXPECT_EQ(baked->getModelBounds(), nullptr);
}

// The model shares the script's arrays and holds the buffer: a script that lets go of both and
// collects still gets its frame uploaded, into a live buffer (run under ASan).
TEST_F(SceneDeformBindingTest, AnimInfoIsSharedWithTheScriptAndTheBufferIsHeld) {
    ks::IntrusivePtr<BakedWithSubModel> model = new BakedWithSubModel();
    expose("baked", static_cast<ks::BakedSkinningModel*>(model.get()));
    ks::gfx::Buffer* buffer = scriptBuffer(4);
    expose("buffer", buffer);
    // Setting the global to null drops the script's hold on the buffer, so after the collection
    // the remaining reference has to be the model's. Without it, the raw pointer used below would
    // dangle.
    run("var info = new Float32Array(4), dirty = new Uint8Array(1); "
        "baked.syncAnimInfoForJS(buffer, info, dirty); buffer = null;");
    collectGarbage();
    ASSERT_GE(buffer->getRefCount(), 1);
    // The test device hands out recording buffers, whose lastUpdate keeps the bytes of the latest
    // upload. Clearing it lets the next check tell a new upload from an old one.
    auto* recorded = static_cast<ks::gfx::test::RecordingBuffer*>(buffer);

    // Nothing is dirty yet: no upload.
    model->updateUBOs(1);
    EXPECT_TRUE(recorded->lastUpdate.empty());
    // There is no second sync call: the model sees these writes because it reads the same memory
    // as the script's arrays.
    run("info[0] = 3; info[1] = 0.5; dirty[0] = 1;");
    model->updateUBOs(2);
    ASSERT_EQ(recorded->lastUpdate.size(), 16U);
    float uploaded[4] = {};
    std::memcpy(uploaded, recorded->lastUpdate.data(), 16);
    EXPECT_EQ(uploaded[0], 3.0F);
    EXPECT_EQ(uploaded[1], 0.5F);
    // The upload resets the flag in the shared array, so the script sees 0 and the next update
    // sends nothing.
    EXPECT_EQ(json("return dirty[0];"), "0");
    recorded->lastUpdate.clear();
    model->updateUBOs(3);
    EXPECT_TRUE(recorded->lastUpdate.empty());

    // The arrays stay with the model after the script drops its names for them. (The model
    // lets the buffer go when it is given another: the test keeps it to look at.)
    const ks::IntrusivePtr<ks::gfx::Buffer> kept = buffer;
    run("info = null; dirty = null;");
    collectGarbage();
    // Both arrays are local to the function, so after the collection just the model keeps them
    // alive. The dirty flag is 1, yet with a null buffer the next update has nowhere to upload to
    // and the old buffer stays untouched.
    run("(function () { const d = new Uint8Array(1); d[0] = 1; "
        "baked.syncAnimInfoForJS(null, new Float32Array(2), d); })();");
    collectGarbage();
    model->updateUBOs(4);
    EXPECT_TRUE(recorded->lastUpdate.empty());

    // Anything but a typed array of the right kind, null or undefined fails and keeps the model.
    for (const char* args : {"null, [1], null", "null, new Float32Array(1), 7",
                             "null, new Uint8Array(4), null", "new jsb.Node(), null, null"}) {
        const auto lines =
            logOf(std::string("try { baked.syncAnimInfoForJS(") + args + "); } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "js_ks_BakedSkinningModel_syncAnimInfoForJS")) << args << "\n"
                                                                                  << joined(lines);
    }
    EXPECT_TRUE(logOf("baked.syncAnimInfoForJS(undefined, null, undefined); "
                      "baked.setUploadedAnimForJS(1); baked.setUploadedAnimForJS(undefined);")
                    .empty());
    // The last accepted sync call passed no buffer and no arrays; an update in that state still
    // has to run to its end.
    model->updateUBOs(5);
    model->destroy();
}

TEST_F(SceneDeformBindingTest, PassBlocksAreCachedViewsOverOneBuffer) {
    makeMaterial();
    // Lengths count floats but offsets count bytes. The blocks take 64, 16 and 256 bytes, and each
    // starts on a 256-byte boundary, hence 0, 256 and 512. The second case clears the cached
    // _blocks: the next read builds a new array of views, but over the same underlying buffer.
    expectCases({
        {"const b = pass.blocks; return [b.length, b.map(v => v instanceof Float32Array), "
         "b.map(v => v.length), b.map(v => v.byteOffset), b[0].buffer === b[1].buffer, "
         "b[1].buffer === b[2].buffer, pass.blocks === b];",
         "[3,[true,true,true],[16,4,64],[0,256,512],true,true,true]"},
        {"const a = pass.blocks; pass._blocks = null; const b = pass.blocks; "
         "return [a !== b, b.length, pass.blocks === b, b[2].buffer === a[2].buffer];",
         "[true,3,true,true]"},
        // No setter: an assignment does not replace the views.
        {"const a = pass.blocks; pass.blocks = []; return pass.blocks === a;", "true"},
        {"return new jsb.Pass(null).blocks;", "[]"},
    });
    // Writes through a view reach the pass's uniform memory.
    run("pass.blocks[1].set([1, 0.5, 0.25, 1]); pass.blocks[2][63] = 9;");
    const auto& blocks = (*_material->getPasses())[0]->getBlocks();
    ASSERT_EQ(blocks.size(), 3U);
    ASSERT_NE(blocks[1].data, nullptr);
    EXPECT_EQ(std::vector<float>(blocks[1].data, blocks[1].data + 4),
              (std::vector<float>{1, 0.5F, 0.25F, 1}));
    // Index 63 is the last float of the third block, so this also checks the far end of its view.
    EXPECT_EQ(blocks[2].data[63], 9.0F);
    // The getter is pulled out of its property descriptor so that it can be called with a foreign
    // object as this, which plain property access would not allow.
    const auto lines = logOf(
        "try { Object.getOwnPropertyDescriptor(jsb.Pass.prototype, "
        "'blocks').get.call(new jsb.Node()); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_scene_Pass_blocks_getter")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Invalid Native Object")) << joined(lines);
}

TEST_F(SceneDeformBindingTest, EveryRenderSceneAnswersWithTheOneRoot) {
    expose("theRoot", root.get());
    // Two separate scenes must yield the identical script object, and it must be the same one that
    // exposing the fixture's root produced. The property has no setter.
    expectCases({
        {"const a = new jsb.RenderScene(), b = new jsb.RenderScene(); "
         "return [a.root === b.root, a.root === theRoot, a.root instanceof jsb.Root];",
         "[true,true,true]"},
        {"return Object.getOwnPropertyDescriptor(jsb.RenderScene.prototype, 'root').set;",
         "undefined"},
    });
}

TEST_F(SceneDeformBindingTest, AMaterialInstanceCallsItsRebuildMethodOncePerChange) {
    makeMaterial();
    ks::IMaterialInstanceInfo info;
    info.parent = _material.get();
    ks::IntrusivePtr<ks::MaterialInstance> instance = new ks::MaterialInstance(info);
    expose("mi", instance.get());
    // Registering twice must not double the calls: a second listener would add another entry for
    // every change.
    run("var calls = []; mi._onRebuildPSO = function () { calls.push(this === mi); }; "
        "mi._registerListeners(); mi._registerListeners();");
    instance->onPassStateChange(false);
    instance->onPassStateChange(true);
    // The single true is the recorded comparison this === mi, not the argument. Passing false
    // notifies the listener and passing true keeps it quiet, so two changes leave one entry.
    EXPECT_EQ(json("return calls;"), "[true]");
    instance->onPassStateChange(false);
    EXPECT_EQ(json("return calls.length;"), "2");

    // Without the method: one line per change.
    run("delete mi._onRebuildPSO;");
    kstest::CapturedLog log;
    instance->onPassStateChange(false);
    EXPECT_EQ(countLines(kstest::logLines(log.stop()), "_onRebuildPSO"), 1U);

    const auto lines = logOf(
        "try { jsb.MaterialInstance.prototype._registerListeners.call("
        "new jsb.Node()); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_assets_MaterialInstance_registerListeners")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Invalid Native Object")) << joined(lines);
}

} // namespace scene_deform_binding_test
