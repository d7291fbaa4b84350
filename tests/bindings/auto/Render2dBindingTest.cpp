/*
 * Runs JavaScript snippets against the registered classes and compares what the script sees with
 * what the C++ object behind it holds. Snippets leave their objects in script globals, from which
 * native<T>() fetches the C++ side; expose() goes the other way and puts a C++ object under a
 * global name. Typed arrays and shared blocks are written on one side and read on the other, so
 * many expected values are really statements about byte layout. Bad input is judged by two things
 * together: the lines logOf() returns and the stored state, which has to be the same as before.
 * The lifetime tests build their objects inside functions, so that no script variable holds them
 * when collectGarbage() runs.
 */
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/auto/jsb_2d_auto.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "kestrel/render-2d/UIModelProxy.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

// The 2D classes on "n2d" over a recording device and a render root: mesh buffers and their
// layout words, draw infos and their shared block, render entities, the model proxy and the
// batcher, what the natives keep of what scripts hand them, and a frame built from script.

namespace render2d_binding_test {

using ks::IntrusivePtr;

// A test class of active native nodes (a script-made jsb.Node is not active in the hierarchy
// until a scene holds it); models are the scene module's own.
kit::ClassSlot g_render2dTestNode;

bool finalizeBody(se::State& /*s*/) { return true; }
KIT_FINALIZER_ENTRY(finalizeEntry, finalizeBody, "render2dTestFinalize")
bool newNodeBody(se::State& s) {
    // The raw pointer goes straight to kit::attach and is kept nowhere else here, so the script
    // object is the node's one link to this code.
    auto* node = new ks::Node("script node");
    // Has to be set by hand because no parent or scene activates a node made this way, and the
    // batcher tests use such nodes as roots.
    node->setActiveInHierarchy(true);
    kit::attach(s, node);
    return true;
}
KIT_CONSTRUCTOR_ENTRY(newNodeEntry, newNodeBody, finalizeEntry, g_render2dTestNode,
                      "render2dTestNewNode")

bool registerTestClasses(se::Object* global) {
    // Null and zero stand for empty tables: the script class has no methods, properties or statics
    // of its own. Registration fills g_render2dTestNode under the type name of ks::Node, the same
    // slot the constructor entry uses.
    se::Class* node = se::Class::create("TestNode", global, nullptr, newNodeEntry);
    return kit::finishClass(node, nullptr, 0, nullptr, 0, nullptr, 0, finalizeEntry,
                            typeid(ks::Node).name(), &g_render2dTestNode);
}

// Puts the script engine on top of the render fixture, so the tests share its device, root and
// program library with the objects the scripts make.
class Render2dBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    // These are the registration callbacks for the harness. Leaving a module out would take away
    // classes the snippets name, such as jsb.Material or gfx.Sampler, and TestNode comes from the
    // last entry.
    Render2dBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_scene,
                              register_all_assets,  register_all_2d,  registerTestClasses};
    }
    // Drops the materials, then the effects they were built from, before the base tears down. Left
    // to the destructor, the two lists would go only after the base TearDown had run, since
    // GoogleTest destroys the fixture object last.
    void TearDown() override {
        materials.clear();
        effects.clear();
        kstest::BindingSnippets<kstest::RenderCoreTest>::TearDown();
    }

    // A native object as the global `name`, through the class registered for it.
    template <typename T>
    static void expose(const std::string& name, T* native) {
        // ASSERT_TRUE returns from this function only. When a conversion fails the test body
        // carries on without the global, and the snippets that name it fail next.
        se::Value value;
        ASSERT_TRUE(kit::toScript(native, &value)) << name;
        global()->setProperty(name.c_str(), value);
    }

    // A material of one pass of the fixture's program "p".
    ks::Material* material(const std::string& name) {
        // The effect is built and registered before the material is initialised from it. Its
        // single technique has a single pass, which names the program by the string "p"; the
        // fixture's program() supplies the matching shader.
        IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        effect->setName(name);
        effect->shaders = {program()};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(1);
        effect->techniques[0].passes[0].program = "p";
        programLib->registerEffect(effect);
        IntrusivePtr<ks::Material> result = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        capture([&] { result->initialize(info); });
        // These two lists hold the references that keep the returned raw pointer good after the
        // local smart pointers go out of scope. The pointer must not be used past TearDown.
        effects.push_back(effect);
        materials.push_back(result);
        return result.get();
    }

    // A refused argument is recognised by two lines: one names the binding function, the other is
    // the general conversion message. The name matters, since it shows which overload or setter
    // turned the value down.
    static void expectConversionLines(const std::vector<std::string>& lines,
                                      const std::string& function) {
        EXPECT_TRUE(hasLine(lines, "Function: " + function)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }

    // Holds the effects made by material() until TearDown, next to the materials that use them.
    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
    std::vector<IntrusivePtr<ks::Material>> materials;
};

TEST_F(Render2dBindingTest, MeshBufferLayoutWordsAndAttributes) {
    // 4294967295 is the largest 32-bit unsigned value, so reading it back unchanged shows that
    // dirtyMark passes through as unsigned and does not turn into -1. The second case shows that
    // initialising the attributes alone gives the mesh no vertex array.
    expectCases({
        {"const l = new n2d.MeshBufferLayout(); const a = [l.byteOffset, l.vertexOffset, "
         "l.indexOffset, l.dirtyMark]; l.dirtyMark = 4294967295; l.indexOffset = 7; "
         "return a.concat([l.dirtyMark, l.indexOffset]);",
         "[0,0,0,0,4294967295,7]"},
        // The attribute list: formats summed, one default attribute for a bad element.
        {"const m = new n2d.UIMeshBuffer(); m.initialize([{name: 'a', format: 32}]); "
         "return m.vData;",
         "null"},
    });

    // The element 5 is not an object. The message gives its position, 1, but the call as a whole
    // still succeeds, so the list has two entries and the second is a default Attribute.
    std::vector<std::string> lines = logOf(
        "var mesh = new n2d.UIMeshBuffer(); mesh.initialize([{name: 'a_position', format: 32}, "
        "5]);");
    EXPECT_TRUE(hasLine(
        lines, std::string("vector ") + typeid(ks::gfx::Attribute).name() + " convert error at 1"))
        << joined(lines);
    EXPECT_FALSE(hasLine(lines, "Error processing arguments")) << joined(lines);
    auto* mesh = native<ks::UIMeshBuffer>("mesh");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->getAttributes().size(), 2U);
    EXPECT_EQ(mesh->getAttributes()[0].name, "a_position");
    EXPECT_EQ(mesh->getAttributes()[1].name, "");
    EXPECT_EQ(mesh->getAttributes()[1].format, ks::gfx::Format::UNKNOWN);
    // The 12 bytes all come from format 32; the default attribute, with its UNKNOWN format, adds
    // nothing to the vertex size.
    EXPECT_EQ(mesh->getVertexFormatBytes(), 12U);
    EXPECT_EQ(mesh->getLayout(), nullptr); // one argument: no words of its own

    // Three arguments fit no overload, so the call is turned down by its count and the list from
    // the call before is still there.
    lines = logOf("mesh.initialize([{name: 'a', format: 32}, 5], true, 1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 3")) << joined(lines);
    EXPECT_EQ(mesh->getAttributes().size(), 2U);

    // An object with a length is not an array and is refused. The two-argument overload logs the
    // failed conversion, and then the count message follows because no overload took the call.
    lines = logOf("mesh.initialize({length: 1}, true);");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionLines(lines, "js_ks_UIMeshBuffer_initialize__SWIG_0");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    EXPECT_EQ(mesh->getAttributes().size(), 2U);
    EXPECT_EQ(mesh->getLayout(), nullptr);

    // With true as second argument the mesh gets layout words of its own, which start at zero. The
    // one attribute has no name, which is no conversion error, and format 21 counts 8 bytes.
    lines = logOf("mesh.initialize([{format: 21}], true);");
    EXPECT_FALSE(hasLine(lines, "convert error")) << joined(lines);
    ASSERT_NE(mesh->getLayout(), nullptr);
    EXPECT_EQ(mesh->getLayout()->byteOffset + mesh->getLayout()->vertexOffset +
                  mesh->getLayout()->indexOffset + mesh->getLayout()->dirtyMark,
              0U);
    EXPECT_EQ(mesh->getVertexFormatBytes(), 8U);

    // undefined is taken as an empty list, unlike the array-like object above: the old attributes
    // go and the vertex size falls to 0.
    run("mesh.initialize(undefined);");
    EXPECT_TRUE(mesh->getAttributes().empty());
    EXPECT_EQ(mesh->getVertexFormatBytes(), 0U);
}

TEST_F(Render2dBindingTest, MeshBufferSharesItsWordsAndArraysWithTheScript) {
    // The four words are, by index, byteOffset, vertexOffset, indexOffset and dirtyMark. The
    // checks below write them through the Uint32Array and read them through the mesh's getters, or
    // the reverse.
    auto* mesh = native<ks::UIMeshBuffer>(
        "var words = new Uint32Array(4); var v = new Float32Array(64); "
        "var i = new Uint16Array(12); var mesh = new n2d.UIMeshBuffer(); "
        "mesh.initialize([{name: 'a_position', format: 32}]); "
        "mesh.syncSharedBufferToNative(words); mesh.vData = v; mesh.iData = i; mesh");
    ASSERT_NE(mesh, nullptr);
    // The getters must give back the very arrays that were set, not new views on the same memory.
    // The reset case writes 6 into the index offset and finds it zeroed through the script's own
    // array.
    expectCases({
        {"return [mesh.vData === v, mesh.iData === i, mesh.vData === mesh.vData];",
         "[true,true,true]"},
        {"words[2] = 6; mesh.reset(); return Array.from(words);", "[0,0,0,0]"},
    });
    // Lengths are counted in elements, not bytes: 64 floats and 12 16-bit indices.
    EXPECT_EQ(mesh->getVDataLength(), 64U);
    EXPECT_EQ(mesh->getIDataLength(), 12U);

    // The words are the script's: what the native writes the script reads, and back.
    run("words[0] = 48; words[2] = 3;");
    EXPECT_EQ(mesh->getByteOffset(), 48U);
    EXPECT_EQ(mesh->getIndexOffset(), 3U);
    ks::gfx::InputAssembler* ia = mesh->acquireInputAssembler(device);
    ASSERT_NE(ia, nullptr);
    // The growth check further down means something only if the vertex buffer starts below the 48
    // bytes that words[0] announces, hence the assertion on the starting size.
    const uint32_t sizeBefore = ia->getVertexBuffers()[0]->getSize();
    ASSERT_LT(sizeBefore, 48U);
    // dirtyMark 0: nothing is sent and the words stay.
    EXPECT_EQ(json("mesh.uploadBuffers(); return Array.from(words);"), "[48,0,3,0]");
    EXPECT_EQ(ia->getVertexBuffers()[0]->getSize(), sizeBefore);
    // With the dirty mark set the upload resizes the vertex buffer to byteOffset, 48 bytes, and
    // clears the mark. The byte offset and the index offset 3 are left as they were.
    EXPECT_EQ(json("words[3] = 1; mesh.uploadBuffers(); return Array.from(words);"), "[48,0,3,0]");
    EXPECT_EQ(ia->getVertexBuffers()[0]->getSize(), 48U);

    // A value that is no data keeps the address and says so; a short block is refused.
    std::vector<std::string> lines = logOf("mesh.vData = 5;");
    expectConversionLines(lines, "js_ks_UIMeshBuffer_vData_set");
    // A refused setter must not leave the mesh half changed: the array set earlier is still the
    // one returned.
    EXPECT_EQ(json("return mesh.vData === v;"), "true");
    ks::MeshBufferLayout* words = mesh->getLayout();
    // Three words are one short of the four the layout needs, so the mesh stays on the old block.
    // Writing words[1] and reading 9 back through the mesh proves that the old block is still the
    // live one.
    lines = logOf("mesh.syncSharedBufferToNative(new Uint32Array(3));");
    EXPECT_EQ(mesh->getLayout(), words);
    run("words[1] = 9;");
    EXPECT_EQ(mesh->getVertexOffset(), 9U);
    // Memory not aligned for its elements is never taken.
    lines = logOf("mesh.vData = new Uint8Array(16).subarray(1);");
    // The subarray begins one byte into its buffer, and 1 is not a multiple of the 4 bytes a float
    // occupies.
    expectConversionLines(lines, "js_ks_UIMeshBuffer_vData_set");

    // Destroying the mesh lets go of both arrays and of the words; the script's own variables
    // still hold theirs.
    run("mesh.destroy();");
    EXPECT_EQ(json("return [mesh.vData, mesh.iData];"), "[null,null]");
    EXPECT_EQ(mesh->getLayout(), nullptr);
}

// The 28-byte block starts with single bytes: the type at 0, the two flags at 1 and 2, the stride
// at 3. Two 16-bit values follow, bufferId at 4 and accId at 6, then five 32-bit words:
// vertexOffset, indexOffset, vbCount, ibCount and dataHash. That makes 8 + 5 * 4 = 28. Scripts
// write this memory directly, so moving a field changes the contract with them.
TEST_F(Render2dBindingTest, DrawInfoBlockAndPropertiesAgree) {
    // vbCount is word 4, that is byte 16, so w[4] = 5 reads back as 5 through the property and
    // setting 7 shows in the array. The type is one byte: 257 - 256 leaves 1. In the long case
    // accId 65535 appears as 255,255 and bufferId 3 as 3,0, low byte first; vbCount was not set
    // and gives the 0 between 4 and 6.
    expectCases({
        {"const d = new n2d.RenderDrawInfo(); const w = new Uint32Array("
         "d.getAttrSharedBufferForJS()); w[4] = 5; const seen = d.vbCount; d.vbCount = 7; "
         "return [seen, w[4], d.getAttrSharedBufferForJS() === d.getAttrSharedBufferForJS(), "
         "d.getAttrSharedBufferForJS().byteLength];",
         "[5,7,true,28]"},
        {"const d = new n2d.RenderDrawInfo(); d.drawInfoType = 257; const b = new Uint8Array("
         "d.getAttrSharedBufferForJS()); return [d.drawInfoType, b[0]];",
         "[1,1]"},
        {"const d = new n2d.RenderDrawInfo(); d.bufferId = 3; d.accId = 65535; d.stride = 9; "
         "d.vertexOffset = 2; d.indexOffset = 4; d.ibCount = 6; d.dataHash = 99; "
         "d.vertDirty = true; d.isMeshBuffer = 1; "
         "return Array.from(new Uint8Array(d.getAttrSharedBufferForJS()).slice(0, 8)).concat("
         "Array.from(new Uint32Array(d.getAttrSharedBufferForJS()).slice(2)));",
         "[0,1,1,9,3,0,255,255,2,4,0,6,99]"},
        {"const d = new n2d.RenderDrawInfo(); return [d.getLocalDes(), d.model, d.subNode, "
         "d.material, d.vbBuffer, d.getMeshBuffer(), d.resetMeshIA()];",
         "[null,null,null,null,null,null,null]"},
        {"const d = new n2d.RenderDrawInfo(); const m = new n2d.UIMeshBuffer(); "
         "d.setMeshBuffer(m); const same = d.getMeshBuffer() === m; d.setMeshBuffer(null); "
         "return [same, d.getMeshBuffer()];",
         "[true,null]"},
        // Nine zeros; the vector setters take plain objects; the getters give copies.
        {"const l = new n2d.Render2dLayout(); const z = [l.position.x, l.position.y, "
         "l.position.z, l.uv.x, l.uv.y, l.color.x, l.color.y, l.color.z, l.color.w]; "
         "l.uv = {x: 1, y: 2}; const c = l.uv; c.x = 7; "
         "l.color = {x: 1, y: 0.5, z: 0.25, w: 1}; return z.concat([l.uv.x, l.uv.y, "
         "l.color.y, l.color.z]);",
         "[0,0,0,0,0,0,0,0,0,1,2,0.5,0.25]"},
    });
    // The plain object is copied into the native array in the order x, y, z, so the z of 5 ends up
    // at index 2.
    auto* layout = native<ks::Render2dLayout>(
        "var l = new n2d.Render2dLayout(); l.position = {x: 3, y: 4, z: 5}; l");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->position[2], 5.0F);
    std::vector<std::string> lines = logOf("l.uv = 5;");
    expectConversionLines(lines, "js_ks_Render2dLayout_uv_set");
}

// The model, the node to walk and the position source share one slot. Both the current
// drawInfoType and the kind that was stored have to match before a getter answers, so changing the
// type does not reinterpret a pointer as another class.
TEST_F(Render2dBindingTest, DrawInfoSlotAnswersOnlyForTheKindItHolds) {
    auto* info = native<ks::RenderDrawInfo>(
        "var d = new n2d.RenderDrawInfo(); var m = new jsb.Model(); var n = new TestNode(); "
        "var source = new Float32Array(36); d");
    ASSERT_NE(info, nullptr);
    // In the second case the type is still 1, so storing the node is ignored and the model stays.
    // After the switch to 3 the slot reads null until a node is stored, and from then on the model
    // is no longer there.
    expectCases({
        // The model is taken only at type 1, the node only at type 3.
        {"d.model = m; const before = d.model; d.drawInfoType = 1; d.model = m; "
         "return [before, d.model === m];",
         "[null,true]"},
        {"d.subNode = n; const kept = d.model === m; d.drawInfoType = 3; const none = "
         "d.subNode; d.subNode = n; return [kept, none, d.subNode === n, d.model];",
         "[true,null,true,null]"},
    });
    // A position source stored at type 0 is never read as a model or a node.
    run("d.drawInfoType = 0; d.setRender2dBufferToNative(source);");
    EXPECT_NE(info->getRender2dLayout(), nullptr);
    // The length is in bytes: 36 floats of 4 bytes make 144.
    EXPECT_EQ(info->getRender2dByteLength(), 144U);
    // Types 1 and 3 are the two under which a model or a node would be returned, so they are the
    // ones that could misread the stored floats.
    for (uint32_t type : {1U, 3U}) {
        SCOPED_TRACE(type);
        run("d.drawInfoType = " + std::to_string(type) + ";");
        EXPECT_EQ(info->getModel(), nullptr);
        EXPECT_EQ(info->getSubNode(), nullptr);
        EXPECT_EQ(info->getRender2dLayout(), nullptr);
        EXPECT_EQ(json("return [d.model, d.subNode];"), "[null,null]");
    }
    // A model stored at type 1 is not a position source once the type reads 0.
    run("d.drawInfoType = 1; d.model = m; d.drawInfoType = 0;");
    EXPECT_EQ(info->getRender2dLayout(), nullptr);

    // Three kinds of wrong value: a string where data is expected, an object that is no typed
    // array, and a native object of the wrong class.
    std::vector<std::string> lines = logOf("d.vbBuffer = 'x';");
    expectConversionLines(lines, "js_ks_RenderDrawInfo_vbBuffer_set");
    lines = logOf("d.setRender2dBufferToNative({});");
    expectConversionLines(lines, "js_ks_RenderDrawInfo_setRender2dBufferToNative");
    lines = logOf("d.setMeshBuffer(new n2d.RenderDrawInfo());");
    expectConversionLines(lines, "js_ks_RenderDrawInfo_setMeshBuffer");
}

TEST_F(Render2dBindingTest, DrawInfoOwnBuffersAreMadeOnce) {
    expose("dev", static_cast<ks::gfx::Device*>(device));
    // Counted beforehand because the fixture may already have made input assemblers on this
    // device; the check below looks at the difference, which must be exactly one.
    const uint32_t madeBefore = device->createdCount(ks::gfx::ObjectType::INPUT_ASSEMBLER);
    auto* info = native<ks::RenderDrawInfo>(
        "var d = new n2d.RenderDrawInfo(); var ia = d.requestIA(dev); d");
    ASSERT_NE(info, nullptr);
    // Once the assembler exists it is returned without a need for the device, which is why even
    // null gives the same object. A new draw info asked with null has nothing to return and
    // answers null.
    EXPECT_EQ(json("return [ia !== null, d.requestIA(dev) === ia, d.requestIA(null) === ia];"),
              "[true,true,true]");
    EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::INPUT_ASSEMBLER), madeBefore + 1);
    EXPECT_EQ(json("return new n2d.RenderDrawInfo().requestIA(null);"), "null");
    // Without a layout no local set is made.
    run("d.updateLocalDescriptorSet(new TestNode(), null);");
    EXPECT_EQ(info->getLocalDes(), nullptr);
}

// The entity's 12-byte block starts with the local opacity as a float. Bytes 4 to 7 are the colour
// with alpha last, byte 8 is the mask mode, byte 9 the colour-dirty flag and byte 11 the use-local
// flag. Byte 10 starts at 0, and the frame tests below set it to 1 before they update.
TEST_F(Render2dBindingTest, EntityBlockCountsAndDrawInfos) {
    // Setting index 3 in a list of three is past the end and is ignored, so the size stays 3;
    // removal takes the last entry. Adding null does append an entry, which is why index 0 can be
    // set afterwards. The one-byte fields wrap: 265 - 256 = 9 for the static count and 258 - 256 =
    // 2 for the stencil stage. The stored 9 is still cut to 4 when the draw infos are counted.
    expectCases({
        {"const e = new n2d.RenderEntity(0); const b = e.getEntitySharedBufferForJS(); "
         "return [new Float32Array(b, 0, 1)[0], Array.from(new Uint8Array(b, 4)), "
         "b === e.getEntitySharedBufferForJS(), b.byteLength];",
         "[1,[255,255,255,255,0,1,0,0],true,12]"},
        {"const e = new n2d.RenderEntity(0); new Uint8Array(e.getEntitySharedBufferForJS())[7] "
         "= 128; return [e.getColorAlpha() === Math.fround(128 / 255), e.getLocalOpacity(), "
         "e.getOpacity()];",
         "[true,1,1]"},
        {"const e = new n2d.RenderEntity(1); const d = [0, 1, 2].map(() => new "
         "n2d.RenderDrawInfo()); d.forEach((x) => e.addDynamicRenderDrawInfo(x)); "
         "e.setDynamicRenderDrawInfo(new n2d.RenderDrawInfo(), 3); const three = "
         "e.getRenderDrawInfosSize(); e.removeDynamicRenderDrawInfo(); return [three, "
         "e.getRenderDrawInfosSize(), e.getRenderDrawInfoAt(0) === d[0], "
         "e.getRenderDrawInfoAt(1) === d[1], e.getRenderDrawInfoAt(2), "
         "e.getStaticRenderDrawInfo(0), e.getStaticRenderDrawInfos().length];",
         "[3,2,true,true,null,null,0]"},
        {"const e = new n2d.RenderEntity(1); e.removeDynamicRenderDrawInfo(); const d = new "
         "n2d.RenderDrawInfo(); e.addDynamicRenderDrawInfo(null); "
         "e.setDynamicRenderDrawInfo(d, 0); const at = e.getRenderDrawInfoAt(0) === d; "
         "e.clearDynamicRenderDrawInfos(); return [at, e.getRenderDrawInfosSize()];",
         "[true,0]"},
        {"const e = new n2d.RenderEntity(0); e.staticDrawInfoSize = 3; const three = "
         "e.getRenderDrawInfosSize(); e.clearStaticRenderDrawInfos(); return [three, "
         "e.getRenderDrawInfosSize(), e.staticDrawInfoSize];",
         "[3,0,0]"},
        // More than four is stored as given, and read no further than the four.
        {"const e = new n2d.RenderEntity(0); e.staticDrawInfoSize = 265; const s = "
         "e.staticDrawInfoSize; e.stencilStage = 258; return [s, e.getRenderDrawInfosSize(), "
         "e.getRenderDrawInfoAt(4), e.getStaticRenderDrawInfo(4), e.stencilStage];",
         "[9,4,null,null,2]"},
        {"const e = new n2d.RenderEntity(0); const a = e.getStaticRenderDrawInfos(); const b = "
         "e.getStaticRenderDrawInfos(); return [a !== b, a.length, a.every((d, i) => d === "
         "b[i] && d === e.getStaticRenderDrawInfo(i) && d === e.getRenderDrawInfoAt(i)), "
         "a[0] !== a[1]];",
         "[true,4,true,true]"},
        {"const e = new n2d.RenderEntity(0); e.setUseLocal(true); e.setColorDirty(false); "
         "e.setOpacity(0.5); const b = new Uint8Array(e.getEntitySharedBufferForJS()); "
         "return [e.getUseLocal(), b[11], b[9], e.getOpacity()];",
         "[true,1,0,0.5]"},
    });
    // Mask kinds by maskMode: [isMask, isSubMask, isMaskInverted].
    const char* masks[] = {"[false,false,false]", "[true,false,false]", "[true,false,true]",
                           "[false,true,false]", "[false,true,true]"};
    // A fresh entity for each mode keeps one case from leaning on the last. The mode is written as
    // a raw byte at offset 8, so the getters must derive their answers from the shared block.
    // Modes 1 and 2 are masks, 3 and 4 sub-masks, and 2 and 4 are the inverted ones.
    for (int mode = 0; mode < 5; ++mode) {
        EXPECT_EQ(json("const e = new n2d.RenderEntity(0); new Uint8Array("
                       "e.getEntitySharedBufferForJS())[8] = " +
                       std::to_string(mode) +
                       "; return [e.getIsMask(), e.getIsSubMask(), e.getIsMaskInverted()];"),
                  masks[mode])
            << mode;
    }
    // The type byte: 0 static, 2 a listed leaf, any other value listed.
    const std::pair<int, ks::EntityStorage> kinds[] = {{0, ks::EntityStorage::FIXED_FOUR},
                                                       {1, ks::EntityStorage::LISTED},
                                                       {2, ks::EntityStorage::LISTED_LEAF},
                                                       {7, ks::EntityStorage::LISTED}};
    for (const auto& [type, storage] : kinds) {
        auto* entity =
            native<ks::RenderEntity>("new n2d.RenderEntity(" + std::to_string(type) + ")");
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getStorage(), storage) << type;
    }
    // The constructor takes exactly one argument. With none or with two it logs the expected count
    // and leaves no native entity behind the script value.
    for (const char* call : {"new n2d.RenderEntity()", "new n2d.RenderEntity(0, 1)"}) {
        std::vector<std::string> lines = logOf("var bad = " + std::string(call) + ";");
        EXPECT_TRUE(hasLine(lines, "was expecting 1")) << joined(lines);
        EXPECT_EQ(native<ks::RenderEntity>("bad"), nullptr);
    }
}

TEST_F(Render2dBindingTest, EntityNodeLinksBothWays) {
    // Two different nodes are used so that the node link and the render transform link can be told
    // apart.
    run("var first = new TestNode(); var second = new TestNode(); "
        "var e = new n2d.RenderEntity(0); e.node = first; e.renderTransform = second;");
    auto* first = native<ks::Node>("first");
    auto* second = native<ks::Node>("second");
    auto* entity = native<ks::RenderEntity>("e");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(first->getUserData(), entity);
    EXPECT_EQ(json("return [e.node === first, e.renderTransform === second];"), "[true,true]");
    // Moving the entity must clear the back pointer of the node it leaves; otherwise that node
    // would go on naming an entity that has moved on.
    run("e.node = second;");
    EXPECT_EQ(first->getUserData(), nullptr);
    EXPECT_EQ(second->getUserData(), entity);
    EXPECT_EQ(json("e.node = null; return e.node;"), "null");
    // second is still the render transform at this point, yet its user data is null: the back
    // pointer belongs to the node link alone.
    EXPECT_EQ(second->getUserData(), nullptr);
}

TEST_F(Render2dBindingTest, ModelProxyMakesOneSubModelPerListedDrawInfo) {
    expose("mat", material("proxy-fx"));
    // The script calls activeSubModels() once before initModel(). With no model yet the call has
    // to do nothing, and getModel() reads null.
    auto* proxy = native<ks::UIModelProxy>(
        "var p = new n2d.UIModelProxy(); var n = new TestNode(); var e = new "
        "n2d.RenderEntity(1); e.node = n; var d = new n2d.RenderDrawInfo(); d.material = mat; "
        "e.addDynamicRenderDrawInfo(d); var before = p.getModel(); p.activeSubModels(); p");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(json("return before;"), "null");
    // The second activeSubModels() must find the sub-model of the first call and add no other, so
    // the count below stays at one for the one listed draw info.
    run("p.initModel(n); p.activeSubModels(); p.activeSubModels();");
    EXPECT_EQ(json("const m = p.getModel(); return [m !== null, m === p.getModel()];"),
              "[true,true]");
    ks::scene::Model* model = proxy->getModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->getSubModels().size(), 1U);
    ks::RenderingSubMesh* subMesh = model->getSubModels()[0]->getSubMesh();
    ASSERT_NE(subMesh, nullptr);
    ASSERT_EQ(subMesh->getVertexBuffers().size(), 1U);
    // The buffers are made at full size up front, whatever the draw info holds: 65535 vertices of
    // 32 bytes are 2097120 bytes, and the 262140 index bytes are 4 * 65535.
    EXPECT_EQ(subMesh->getVertexBuffers()[0]->getSize(), 32U * 65535U);
    EXPECT_EQ(subMesh->getVertexBuffers()[0]->getStride(), 32U);
    ASSERT_NE(subMesh->getIndexBuffer(), nullptr);
    EXPECT_EQ(subMesh->getIndexBuffer()->getSize(), 262140U);
    EXPECT_EQ(subMesh->getPrimitiveMode(), ks::gfx::PrimitiveMode::TRIANGLE_LIST);

    // Fewer models than listed draw infos: nothing is attached.
    auto* info = native<ks::RenderDrawInfo>(
        "d.drawInfoType = 1; e.addDynamicRenderDrawInfo(new n2d.RenderDrawInfo()); "
        "p.updateModels(new jsb.Model()); p.attachDrawInfo(); d");
    EXPECT_EQ(info->getModel(), nullptr);
    // The three calls also have to be harmless one after another on a proxy that has already let
    // go of its model.
    run("p.clear(); p.clearModels(); p.destroy();");
    EXPECT_EQ(json("return p.getModel();"), "null");
}

TEST_F(Render2dBindingTest, BatcherListsAndDefaults) {
    // Both lists contain a hole on purpose, one null and one undefined. Holes keep their place as
    // null entries, so the positions scripts use as buffer ids still match.
    auto* batcher = native<ks::Batcher2d>(
        "var b = new n2d.Batcher2d(); var m0 = new n2d.UIMeshBuffer(); var m1 = new "
        "n2d.UIMeshBuffer(); var n = new TestNode(); b.syncMeshBuffersToNative(0, [m0, null, "
        "m1]); b.syncMeshBuffersToNative(1, [m1]); b.syncRootNodesToNative([n, undefined]); b");
    ASSERT_NE(batcher, nullptr);
    auto* m0 = native<ks::UIMeshBuffer>("m0");
    auto* m1 = native<ks::UIMeshBuffer>("m1");
    // Built without arguments, the batcher takes the fixture's root.
    EXPECT_EQ(batcher->getRoot(), root.get());
    EXPECT_EQ(batcher->findMeshBuffer(0, 0), m0);
    EXPECT_EQ(batcher->findMeshBuffer(0, 1), nullptr);
    EXPECT_EQ(batcher->findMeshBuffer(0, 2), m1);
    ASSERT_EQ(batcher->getRootNodes().size(), 2U);
    EXPECT_EQ(batcher->getRootNodes()[0], native<ks::Node>("n"));
    EXPECT_EQ(batcher->getRootNodes()[1], nullptr);

    // A repeated accessor id replaces its own list only.
    run("b.syncMeshBuffersToNative(0, [m1]);");
    // The new list has one entry, so index 2, which held m1 before, now finds nothing, while
    // accessor 1 is unaffected.
    EXPECT_EQ(batcher->findMeshBuffer(0, 0), m1);
    EXPECT_EQ(batcher->findMeshBuffer(0, 2), nullptr);
    EXPECT_EQ(batcher->findMeshBuffer(1, 0), m1);

    // Lists that do not convert keep what was stored.
    std::vector<std::string> lines = logOf("b.syncRootNodesToNative({0: n, length: 1});");
    // The message is accepted with or without its line break.
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector\n") ||
                hasLine(lines, "[warn] failed to convert to ksstd::vector"))
        << joined(lines);
    expectConversionLines(lines, "js_ks_Batcher2d_syncRootNodesToNative");
    EXPECT_EQ(batcher->getRootNodes().size(), 2U);
    // One element of the wrong class, here a node among mesh buffers, refuses the whole list. m0
    // at index 0 would have converted, but the stored entry is still m1.
    lines = logOf("b.syncMeshBuffersToNative(0, [m0, n]);");
    expectConversionLines(lines, "js_ks_Batcher2d_syncMeshBuffersToNative");
    EXPECT_EQ(batcher->findMeshBuffer(0, 0), m1);

    for (const char* empty : {"null", "[]"}) {
        // A node is synced first so that the empty list seen afterwards is the work of the second
        // call.
        run("b.syncRootNodesToNative([n]); b.syncRootNodesToNative(" + std::string(empty) + ");");
        EXPECT_TRUE(batcher->getRootNodes().empty()) << empty;
    }

    // Two calls give separate arrays with separate elements, so changing the format and name of
    // a[0] reaches neither the other copy nor later calls. Calling initialize() a second time also
    // succeeds.
    expectCases({
        {"const a = b.getDefaultAttribute(); const c = b.getDefaultAttribute(); a[0].format = 1; "
         "a[0].name = 'x'; return [a !== c, a[0] !== c[0], c.map((x) => [x.name, x.format]), "
         "b.getDefaultAttribute()[0].name];",
         R"([true,true,[["a_position",32],["a_texCoord",21],["a_color",44]],"a_position"])"},
        {"return [b.initialize(), b.initialize()];", "[true,true]"},
    });
    // The list on the native side is untouched by the script's edit as well.
    EXPECT_EQ(ks::Batcher2d::getDefaultAttribute()[0].name, "a_position");

    // An explicit null root means the same as no argument, whereas two arguments are refused and
    // leave no native object.
    auto* boundByNull = native<ks::Batcher2d>("new n2d.Batcher2d(null)");
    ASSERT_NE(boundByNull, nullptr);
    EXPECT_EQ(boundByNull->getRoot(), root.get());
    lines = logOf("var twice = new n2d.Batcher2d(null, null);");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of Batcher2d")) << joined(lines);
    EXPECT_EQ(native<ks::Batcher2d>("twice"), nullptr);
}

// A batcher bound to a root the script made and dropped: once the root is collected the batcher
// reads it as null (before, it kept the freed root's address), the engine's root is the
// process-wide one again, and the batcher still builds and drops its frames.
TEST_F(Render2dBindingTest, ABatcherOutlivesARootTheScriptMadeForIt) {
    expose("device", static_cast<ks::gfx::Device*>(device));
    // The root is created inside a function and passed straight on, so no script variable refers
    // to it once the function returns; the batcher alone is kept, as lone.
    auto* batcher = native<ks::Batcher2d>(
        "globalThis.lone = (function () { return new n2d.Batcher2d(new jsb.Root(device)); })(); "
        "lone");
    ASSERT_NE(batcher, nullptr);
    // Read before the collection, the binding must show the script's root and not the fixture's,
    // or the null found later would prove nothing.
    ASSERT_NE(batcher->getRoot(), nullptr);
    EXPECT_NE(batcher->getRoot(), root.get());
    collectGarbage();
    EXPECT_EQ(batcher->getRoot(), nullptr);
    EXPECT_EQ(ks::Root::getInstance(), root.get());
    EXPECT_EQ(ks::render::RenderRoot::current(), root.get());
    // A whole frame runs with no root behind the batcher: sync, update, upload and reset must each
    // cope with the null.
    EXPECT_EQ(json("lone.syncRootNodesToNative([new TestNode()]); lone.update(); "
                   "lone.uploadBuffers(); lone.reset(); return lone.initialize();"),
              "true");
    EXPECT_EQ(batcher->getRoot(), nullptr);
}

// Everything a frame reads goes from script to native and loses its script references: the
// natives keep it alive, and a frame after a full collection reads and writes live memory.
TEST_F(Render2dBindingTest, WhatNativesPointAtOutlivesItsScriptReferences) {
    expose("mat", material("kept-fx"));
    IntrusivePtr<ks::Scene> scene = new ks::Scene("kept");
    // The counts belong together: four vertices of stride 9 are 36 floats, which is 144 bytes in
    // words[0]. The function wrapper drops the script's names for everything but the batcher when
    // it returns.
    auto* batcher = native<ks::Batcher2d>(R"(
        var b = new n2d.Batcher2d();
        (function () {
            const mesh = new n2d.UIMeshBuffer();
            mesh.initialize(b.getDefaultAttribute());
            const words = new Uint32Array(4);
            words[0] = 144;
            mesh.syncSharedBufferToNative(words);
            mesh.vData = new Float32Array(36);
            mesh.iData = new Uint16Array(6);
            const node = new TestNode();
            const entity = new n2d.RenderEntity(1);
            entity.node = node;
            new Uint8Array(entity.getEntitySharedBufferForJS())[10] = 1;
            const d = new n2d.RenderDrawInfo();
            d.stride = 9; d.vbCount = 4; d.ibCount = 6; d.dataHash = 1; d.vertDirty = true;
            d.material = mat;
            d.setMeshBuffer(mesh);
            d.vbBuffer = mesh.vData;
            d.ibBuffer = new Uint16Array([0, 1, 2, 1, 3, 2]);
            d.iDataBuffer = mesh.iData;
            d.setRender2dBufferToNative(new Float32Array(36).fill(2));
            entity.addDynamicRenderDrawInfo(d);
            b.syncMeshBuffersToNative(0, [mesh]);
            b.syncRootNodesToNative([node]);
        })();
        b)");
    ASSERT_NE(batcher, nullptr);
    ASSERT_EQ(batcher->getRootNodes().size(), 1U);
    ks::Node* node = batcher->getRootNodes()[0];
    // The batcher's list gives the node as a plain pointer. It joins the scene before the
    // collections, since the update finds where to put its batches through the scene.
    node->setParent(scene.get());
    // Two rounds, because objects released by the finalizers of the first can themselves become
    // collectable for the second.
    collectGarbage();
    collectGarbage();
    ks::UIMeshBuffer* mesh = batcher->findMeshBuffer(0, 0);
    ASSERT_NE(mesh, nullptr);
    batcher->update();
    ASSERT_EQ(batcher->getBatches().size(), 1U);
    // Six indices were appended to an empty buffer. Entry 3 of the list 0, 1, 2, 1, 3, 2 is 1, and
    // with a vertex offset of 0 it is stored unchanged.
    EXPECT_EQ(mesh->getIndexOffset(), 6U);
    EXPECT_EQ(mesh->getIData()[3], 1U);
    // The vertex array started as zeros and the position source is filled with 2. The node sits at
    // the origin, so a 2 here means the source was read and written after the collections.
    EXPECT_EQ(mesh->getVData()[0], 2.0F);
    batcher->uploadBuffers();
    batcher->reset();
    EXPECT_EQ(mesh->getIndexOffset(), 0U);
    // The next sync lets go of what the last one kept.
    run("b.syncRootNodesToNative(null); b.syncMeshBuffersToNative(0, []);");
    // The node pointer is used one last time before the scene link is cut, and not again after the
    // collection that follows.
    node->setParent(nullptr);
    collectGarbage();
    EXPECT_TRUE(batcher->getRootNodes().empty());
}

// A draw info and an entity hold what they are given by plain pointer, and the batcher reads it
// every frame: each keeps the script object of what it was last given.
TEST_F(Render2dBindingTest, DrawInfosAndEntitiesKeepWhatTheyPointAt) {
    expose("dev", static_cast<ks::gfx::Device*>(device));
    // The objects live in function locals and are observed through WeakRefs, which do not hold
    // them. The hash is copied out as a plain number, so the material can be compared later
    // without a reference to it.
    run(R"(
        var d = new n2d.RenderDrawInfo();
        var e = new n2d.RenderEntity(1);
        var hash = 0;
        var refs = (function () {
            const sampler = new gfx.Sampler({minFilter: 1});
            const material = new jsb.Material();
            const transform = new TestNode();
            const node = new TestNode();
            d.sampler = sampler; d.material = material;
            e.renderTransform = transform; e.node = node;
            hash = material.hash;
            return [sampler, material, transform, node].map((o) => new WeakRef(o));
        })();
        var alive = () => refs.map((r) => r.deref() !== undefined);)");
    // The target of a new WeakRef is held until the running job ends, so the collection has to
    // come after the script that made the references, not inside it.
    collectGarbage();
    // The draw info holds its material itself, whatever became of the script object, and
    // draws with the device's sampler of the record set, so a script's own sampler may go; the
    // entity names its nodes by weak link (a node holds its entity), so nodes nothing else
    // holds go and read null.
    EXPECT_EQ(json("return [d.material instanceof jsb.Material, d.material.hash === hash, "
                   "refs[0].deref() === undefined, "
                   "d.sampler === dev.getSampler({minFilter: 1}), "
                   "e.renderTransform, e.node, refs[3].deref() === undefined];"),
              "[true,true,true,true,null,null,true]");
    // The global kept is now a strong script reference, so the same weak links survive a
    // collection and lead back to the same object.
    run("var kept = new TestNode(); e.node = kept; e.renderTransform = kept;");
    collectGarbage();
    EXPECT_EQ(json("return [e.node === kept, e.renderTransform === kept];"), "[true,true]");
    // While the script still holds its own sampler, the getter returns that very object and not
    // the device's.
    run("var own = new gfx.Sampler({minFilter: 2}); d.sampler = own;");
    EXPECT_EQ(json("return d.sampler === own;"), "true");
    run("d.sampler = null; e.renderTransform = null; e.node = null; kept = null;");
    collectGarbage();
    // Null and undefined count alike as gone here; what matters is that none of the three leads to
    // an object any more.
    EXPECT_EQ(json("return [d.sampler, e.node, e.renderTransform]"
                   ".map((o) => o !== undefined && o !== null);"),
              "[false,false,false]");

    // A model or a node to walk in the draw info's slot is held while it is there.
    run(R"(
        var walk = new n2d.RenderDrawInfo();
        walk.drawInfoType = 3;
        (() => { walk.subNode = new jsb.Node('walked'); })();
        var show = new n2d.RenderDrawInfo();
        show.drawInfoType = 1;
        (() => { const m = new jsb.Model(); m.initialize(); show.model = m; })();)");
    collectGarbage();
    // Both objects were made inside arrow functions and have no script name left, so reading the
    // node's name and the model's class shows that the slot kept them.
    EXPECT_EQ(json("return [walk.subNode.name, show.model instanceof jsb.Model];"),
              "[\"walked\",true]");

    // A model proxy names the node it is attached to by weak link too: once the node has gone
    // the proxy finds no entity and does nothing.
    run("var proxy = new n2d.UIModelProxy();"
        "var node = (() => { const n = new TestNode(); proxy.attachNode(n);"
        "    return new WeakRef(n); })();");
    collectGarbage();
    // Both calls run against the lost node without raising an error, and the undefined confirms
    // that the proxy did not keep it alive.
    EXPECT_EQ(json("proxy.activeSubModels(); proxy.uploadData(); return node.deref();"),
              "undefined");
}

// A game's 2D frame from script: mesh buffer over the default attributes with shared layout
// words, a static entity on a node of an active scene, a batcher of its own.
TEST_F(Render2dBindingTest, ScriptBuildsA2dFrame) {
    // The scene and the node are held by smart pointers in the test, so their lifetime does not
    // depend on the script. The offset of 10 on x makes the move from local to world positions
    // visible in the vertex data.
    IntrusivePtr<ks::Scene> scene = new ks::Scene("frame");
    ks::IntrusivePtr<ks::Node> node = new ks::Node("quad");
    node->setParent(scene.get());
    node->setActiveInHierarchy(true);
    node->setPosition(10.0F, 0.0F, 0.0F);
    expose("node", node.get());
    expose("mat", material("frame-fx"));
    run(R"(
        var batcher = new n2d.Batcher2d();
        var words = new Uint32Array(4);
        words[0] = 144;
        var vData = new Float32Array(36);
        var iData = new Uint16Array(12);
        var mesh = new n2d.UIMeshBuffer();
        mesh.initialize(batcher.getDefaultAttribute());
        mesh.syncSharedBufferToNative(words);
        mesh.vData = vData;
        mesh.iData = iData;
        var local = new Float32Array(36);
        for (let v = 0; v < 4; ++v) { local[v * 9] = v; local[v * 9 + 1] = v % 2; }
        var entity = new n2d.RenderEntity(0);
        entity.node = node;
        new Uint8Array(entity.getEntitySharedBufferForJS())[10] = 1;
        entity.staticDrawInfoSize = 1;
        var draw = entity.getStaticRenderDrawInfo(0);
        draw.drawInfoType = 0;
        draw.stride = 9;
        draw.vbCount = 4;
        draw.ibCount = 6;
        draw.dataHash = 1;
        draw.vertDirty = true;
        draw.material = mat;
        draw.setMeshBuffer(mesh);
        draw.vbBuffer = vData;
        draw.ibBuffer = new Uint16Array([0, 1, 2, 1, 3, 2]);
        draw.iDataBuffer = iData;
        draw.setRender2dBufferToNative(local);
        batcher.syncMeshBuffersToNative(0, [mesh]);
        batcher.syncRootNodesToNative([node]);
        batcher.update();
    )");
    // Vertex v has local x = v, so its world x is v + 10: vertex 0 gives 10 at vData[0], and
    // vertex 1 gives 11 at vData[9], one stride of 9 floats later. The index offset has moved on
    // to 6 and the dirty mark is set. local[0] is still 0, so the source itself was not
    // transformed.
    EXPECT_EQ(json("return [words[2], words[3], Array.from(iData.slice(0, 6)), vData[0], "
                   "vData[9], vData[0] === local[0] + 10];"),
              "[6,1,[0,1,2,1,3,2],10,11,true]");
    // The upload clears the dirty mark and also takes the index offset back to 0, which the mesh's
    // own uploadBuffers() does not do. The byte offset of 144 stays.
    EXPECT_EQ(json("batcher.uploadBuffers(); return [words[0], words[2], words[3]];"), "[144,0,0]");
    ASSERT_NE(scene->getRenderScene(), nullptr);
    // The batch is reached through the render scene that owns the root node, not through the
    // batcher: one draw of six indices from the start of the buffer.
    const auto& batches = scene->getRenderScene()->getBatches();
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0]->getIndexCount(), 6U);
    EXPECT_EQ(batches[0]->getFirstIndex(), 0U);
    // The frame and the root list are dropped while the scene and node still exist, since both
    // smart pointers let go at the end of this test.
    run("batcher.reset(); batcher.syncRootNodesToNative(null);");
}

} // namespace render2d_binding_test
