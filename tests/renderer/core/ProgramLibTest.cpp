/*
 * Checks the classic program library from definition to compiled shader. define() stores a shader
 * description by name and builds a template that programs of equal hash share; layouts follow on
 * the first layout request, and getGFXShader() merges the pipeline's macros into the caller's,
 * forms a key and compiles or returns the cached shader. The fixture supplies a recording device,
 * whose counters show what was created, and a pipeline behind a bridge. Later tests cover log
 * output for refused calls, the phase-based interface to the same library, and effect
 * registration.
 */
#include "kestrel/renderer/core/ProgramLib.h"

#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/TestPipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::MacroRecord;

namespace {

class ProgramLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        // The API is chosen in a hook set before initialize(), and Metal makes the library take
        // the glsl4 sources rather than glsl1.
        device.configure = [](gfx::test::RecordingDevice& d) { d.setGfxAPI(gfx::API::METAL); };
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        classic = new kstest::TestPipeline();
        bridge = ks::createRenderPipelineBridge(classic);
    }
    void TearDown() override {
        // The library goes first because it holds shaders and layouts made by the device, and the
        // bridge goes before the pipeline it was built over.
        library.reset();
        bridge.reset();
        classic = nullptr;
        device.destroy();
    }

    // A program with two blocks, a sampler-texture and a storage buffer, and two defines.
    static ks::IShaderInfo shader(const std::string& name, uint32_t hash) {
        // Name and hash come from the caller, so tests can give two names one hash or one name two
        // hashes; all else is fixed, and so equal hashes mean equal sources unless a test edits
        // the result.
        ks::IShaderInfo s;
        s.name = name;
        s.hash = hash;
        s.glsl4 = {"void vert() {}", "void frag() {}", std::nullopt};
        s.glsl1 = {"old vert", "old frag", std::nullopt};
        // The order counts: it is the order of the macros in the source prefix and the shader
        // name, and each boolean takes a bit of the key, so both on gives 3.
        s.defines = {{"USE_TEXTURE", "boolean", {}, {}, {}, {}, {}},
                     {"USE_INSTANCING", "boolean", {}, {}, {}, {}, {}}};
        // Bindings run 4, then 2, so a library that renumbered or sorted them would be noticed.
        // The sizes follow from the members: 16 + 64 = 80 bytes for the first, 2 * 16 = 32 for the
        // second.
        s.blocks = {
            {4,
             "Constants",
             {{"tint", gfx::Type::FLOAT4, 1}, {"world", gfx::Type::MAT4, 1}},
             gfx::ShaderStageFlagBit::FRAGMENT,
             {}},
            {2, "More", {{"extra", gfx::Type::FLOAT4, 2}}, gfx::ShaderStageFlagBit::VERTEX, {}}};
        s.samplerTextures = {
            {9, "mainTexture", gfx::Type::SAMPLER2D, 1, gfx::ShaderStageFlagBit::FRAGMENT, {}}};
        s.buffers = {
            {11, "particles", gfx::MemoryAccessBit::READ_ONLY, gfx::ShaderStageFlagBit::COMPUTE}};
        s.attributes = {{"a_position", gfx::Format::RGB32F, false, 3, false, 0, {}},
                        {"a_matrix", gfx::Format::RGBA32F, false, 1, true, 1, {"USE_INSTANCING"}}};
        // KSMissing has no builtin layout entry: define() warns about it and leaves it out of the
        // device blocks.
        s.builtins.locals.blocks = {{"KSLocal", {}}, {"KSMissing", {}}};
        s.builtins.locals.samplerTextures = {{"ks_lightingMap", {}}};
        s.builtins.globals.blocks = {{"KSGlobal", {}}, {"KSCamera", {}}};
        s.builtins.statistics = {{"KS_EFFECT_LEVEL", 2}};
        return s;
    }

    gfx::test::RecordingDevice device;
    IntrusivePtr<ks::pipeline::RenderPipeline> classic;
    std::unique_ptr<ks::render::PipelineRuntime> bridge;
    // Made with the fixture and so already the current instance before SetUp(). As the last member
    // it is also the first destroyed, ahead of the device, should TearDown() not have released it.
    std::unique_ptr<ks::ProgramLib> library = std::make_unique<ks::ProgramLib>();
};

TEST_F(ProgramLibTest, OneTemplateInfoPerShaderHash) {
    EXPECT_EQ(ks::ProgramLib::getInstance(), library.get());
    ks::IProgramInfo* first = library->define(shader("a", 100));
    EXPECT_EQ(library->define(shader("a", 100)), first);
    ks::ITemplateInfo* info = library->getTemplateInfo("a");
    ASSERT_NE(info, nullptr);
    ks::IProgramInfo* twin = library->define(shader("b", 100));
    EXPECT_NE(twin, first);
    EXPECT_EQ(library->getTemplateInfo("b"), info); // same hash: shared

    library->define(shader("a", 200)); // a new hash replaces the template
    EXPECT_EQ(library->getTemplate("a")->hash, 200U);
    EXPECT_NE(library->getTemplateInfo("a"), info);
    EXPECT_EQ(library->getTemplateInfo("b"), info); // the old info stays
    EXPECT_TRUE(library->hasProgram("a"));
    EXPECT_FALSE(library->hasProgram("c"));
    EXPECT_EQ(first->constantMacros, "#define KS_EFFECT_LEVEL 2\n");
}

// Programs of one hash share layouts and compiled shaders: another program's different sources
// under a hash are a collision, logged once per hash; the same sources under another name are
// not.
TEST_F(ProgramLibTest, AHashCollisionOfDifferentSourcesIsLoggedOnce) {
    const std::string line = "programs 'a' and 'b' have the hash 100 but different sources";
    library->define(shader("a", 100));
    testing::internal::CaptureStdout();
    library->define(shader("same", 100)); // the same sources
    // The first capture is ended before the next begins, since GoogleTest allows one stdout
    // capturer at a time.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("different sources"), std::string::npos);
    ks::IShaderInfo other = shader("b", 100);
    // A comment is enough, as the source texts are compared and not their meaning.
    other.glsl4.frag += "\n// another shader";
    testing::internal::CaptureStdout();
    library->define(other);
    library->define(other);
    other.name = "c";
    library->define(other);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find(line), std::string::npos) << output;
    // First and last occurrence at one position means a single line. The check above has already
    // shown that there is one, so two npos values cannot pass here.
    EXPECT_EQ(output.find("different sources"), output.rfind("different sources"))
        << "once per hash: " << output;
}

// A library made later serves while it lives; when it goes the one before it serves again, in
// whatever order the newer ones go.
TEST_F(ProgramLibTest, ALibraryThatGoesHandsTheInstanceBack) {
    auto second = std::make_unique<ks::ProgramLib>();
    auto third = std::make_unique<ks::ProgramLib>();
    EXPECT_EQ(ks::ProgramLib::getInstance(), third.get());
    second.reset(); // not the instance: nothing changes
    EXPECT_EQ(ks::ProgramLib::getInstance(), third.get());
    // The second library is gone by now, so the instance must skip it and go back to the
    // fixture's.
    third.reset();
    EXPECT_EQ(ks::ProgramLib::getInstance(), library.get());
    library.reset();
    EXPECT_EQ(ks::ProgramLib::getInstance(), nullptr);
}

TEST_F(ProgramLibTest, MaterialSetKeepsTheEffectsBindings) {
    testing::internal::CaptureStdout();
    library->define(shader("a", 100));
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: builtin UBO 'KSMissing' not available !"));
    const ks::ITemplateInfo& info = *library->getTemplateInfo("a");
    // This equals the number of the effect's blocks, not the sampler's own binding of 9.
    EXPECT_EQ(info.firstSamplerBinding, 2);
    EXPECT_EQ(info.blockByteSizes, (std::vector<int32_t>{80, 32}));
    struct Binding {
        uint32_t binding;
        gfx::DescriptorType type;
    };
    // Blocks come first, then sampler textures, then buffers, each with the binding the effect
    // gave it.
    const Binding expected[] = {{4, gfx::DescriptorType::UNIFORM_BUFFER},
                                {2, gfx::DescriptorType::UNIFORM_BUFFER},
                                {9, gfx::DescriptorType::SAMPLER_TEXTURE},
                                {11, gfx::DescriptorType::STORAGE_BUFFER}};
    ASSERT_EQ(info.materialBindings.size(), 4U);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info.materialBindings[i].binding, expected[i].binding);
        EXPECT_EQ(info.materialBindings[i].descriptorType, expected[i].type);
    }
    // The local builtins go first; the effect's own resources are in set 1.
    const gfx::ShaderInfo& device = info.shaderTemplate;
    // KSLocal plus the effect's two blocks; KSMissing adds none and the globals are not there
    // until the first shader is made.
    ASSERT_EQ(device.blocks.size(), 3U);
    EXPECT_EQ(device.blocks[0].name, "KSLocal");
    EXPECT_EQ(device.blocks[0].set, 2U);
    EXPECT_EQ(device.blocks[1].set, 1U);
    EXPECT_EQ(device.blocks[1].binding, 4U);
    ASSERT_EQ(device.samplerTextures.size(), 2U);
    EXPECT_EQ(device.samplerTextures[0].name, "ks_lightingMap");
    EXPECT_EQ(device.buffers[0].set, 1U);
    EXPECT_EQ(device.hash, 0xFFFFFFFFU);
    EXPECT_EQ(info.attributeRecords[0].stream, 0U);
    EXPECT_TRUE(info.uniformHandles.count("world"));
}

TEST_F(ProgramLibTest, LayoutsOnFirstRequestPipelineLayoutOnFirstShader) {
    library->define(shader("a", 100));
    ks::ITemplateInfo& info = *library->getTemplateInfo("a");
    gfx::DescriptorSetLayout* material = library->getDescriptorSetLayout(&device, "a");
    ASSERT_NE(material, nullptr);
    EXPECT_NE(library->getDescriptorSetLayout(&device, "a", true), material);
    ASSERT_EQ(info.setLayoutList.size(), 3U);
    // Slot 0, the set of the globals, stays empty: layout requests fill in just the material and
    // local sets.
    EXPECT_EQ(info.setLayoutList[0], nullptr);
    EXPECT_EQ(info.programPipelineLayout, nullptr);
    const uint32_t layouts = device.createdCount(gfx::ObjectType::DESCRIPTOR_SET_LAYOUT);

    MacroRecord defines;
    ASSERT_NE(library->getGFXShader(&device, "a", defines, bridge.get()), nullptr);
    EXPECT_NE(info.programPipelineLayout, nullptr);
    const size_t blocks = info.shaderTemplate.blocks.size();
    // KSLocal was first after define(); the first shader puts the globals ahead of it. Doing that
    // again for the second variant would duplicate them, hence the count just taken.
    EXPECT_EQ(info.shaderTemplate.blocks[0].name, "KSGlobal");
    MacroRecord other{{"USE_TEXTURE", true}};
    library->getGFXShader(&device, "a", other, bridge.get());
    EXPECT_EQ(info.shaderTemplate.blocks.size(), blocks); // globals prepended once
    EXPECT_EQ(device.createdCount(gfx::ObjectType::DESCRIPTOR_SET_LAYOUT), layouts);
    EXPECT_EQ(device.createdCount(gfx::ObjectType::PIPELINE_LAYOUT), 1U);
}

TEST_F(ProgramLibTest, PipelineMacrosWinAndTheSourceIsPrefixed) {
    library->define(shader("a", 100));
    bridge->setMacroBool("USE_INSTANCING", true);
    classic->getConstantMacros() = "#define KS_PIPELINE 1\n";
    // The caller's false loses to the pipeline's true, and the merged record is what the key, the
    // prefix and the name are built from.
    MacroRecord defines{{"USE_INSTANCING", false}, {"USE_TEXTURE", true}};
    gfx::Shader* compiled = library->getGFXShader(&device, "a", defines, bridge.get());
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(defines.at("USE_INSTANCING"), ks::MacroValue(true)); // left in the caller's record
    // USE_TEXTURE gives 1 and USE_INSTANCING gives 2, so the key starts with 3, followed by the
    // shader's hash.
    EXPECT_EQ(library->getKey("a", defines), "3|100");
    EXPECT_TRUE(library->hasCachedShader("3|100"));

    // Pipeline constants, then the effect's constants, then a blank line and the macros of this
    // variant in define order.
    const std::string prefix =
        "#define KS_PIPELINE 1\n#define KS_EFFECT_LEVEL 2\n\n#define USE_TEXTURE 1\n"
        "#define USE_INSTANCING 1\n";
    ASSERT_EQ(compiled->getStages().size(), 2U);
    EXPECT_EQ(compiled->getStages()[0].source, prefix + "void vert() {}"); // Metal: glsl4
    EXPECT_EQ(compiled->getStages()[1].source, prefix + "void frag() {}");
    EXPECT_EQ(compiled->getName(), "a|USE_TEXTURE1|USE_INSTANCING1");
    EXPECT_EQ(compiled->getHash(), 100U);
    // a_matrix needs USE_INSTANCING, so the second attribute is there through the pipeline's
    // value.
    EXPECT_EQ(compiled->getAttributes().size(), 2U);

    // A hit touches nothing: the shared description keeps whatever it holds now.
    ks::ITemplateInfo& tmplInfo = *library->getTemplateInfo("a");
    // The name is a marker: compiling writes the shader name into this shared description, so a
    // request that compiled again would overwrite it.
    tmplInfo.shaderTemplate.name = "untouched";
    const uint32_t shaders = device.createdCount(gfx::ObjectType::SHADER);
    EXPECT_EQ(library->getGFXShader(&device, "a", defines, bridge.get()), compiled);
    EXPECT_EQ(tmplInfo.shaderTemplate.name, "untouched");
    EXPECT_EQ(device.createdCount(gfx::ObjectType::SHADER), shaders);
}

TEST_F(ProgramLibTest, DestroyByDefinesMatchesKeyText) {
    library->define(shader("a", 100));
    const std::vector<std::string> keys{"x|USE_INSTANCING1|a", "USE_INSTANCING0|b",
                                        "USE_INSTANCING1|MODE2", "plain"};
    // The key is copied because the call takes a pointer to a mutable string; defines is fresh
    // each time because the call can write pipeline macros into it.
    for (std::string key : keys) {
        MacroRecord defines;
        library->getGFXShader(&device, "a", defines, bridge.get(), &key);
    }
    ASSERT_EQ(library->getCachedShaderCount(), 4U);
    // No defines means nothing to match, and this removes nothing rather than everything.
    library->destroyShaderByDefines({});
    EXPECT_EQ(library->getCachedShaderCount(), 4U);
    // The text "USE_INSTANCING1" occurs in the first and third keys, wherever it stands in them,
    // so 4 shaders become 2.
    library->destroyShaderByDefines({{"USE_INSTANCING", true}});
    EXPECT_EQ(library->getCachedShaderCount(), 2U);
    EXPECT_TRUE(library->hasCachedShader("USE_INSTANCING0|b"));
    EXPECT_TRUE(library->hasCachedShader("plain"));
    // This looks for "USE_INSTANCING0" and "MODE2"; the remaining key has the first text only and
    // survives.
    library->destroyShaderByDefines({{"USE_INSTANCING", false}, {"MODE", 2}});
    EXPECT_TRUE(library->hasCachedShader("USE_INSTANCING0|b")); // both texts must occur
}

TEST_F(ProgramLibTest, UnknownProgramsAndMissingPipelinesAreRefused) {
    library->define(shader("a", 100));
    MacroRecord defines{{"USE_TEXTURE", true}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(library->getGFXShader(&device, "nope", defines, bridge.get()), nullptr);
    EXPECT_EQ(library->getGFXShader(&device, "a", defines, nullptr), nullptr);
    EXPECT_EQ(library->getKey("nope", defines), "");
    EXPECT_EQ(library->getDescriptorSetLayout(&device, "nope"), nullptr);
    EXPECT_EQ(library->getTemplateInfo("nope"), nullptr);
    // Five refused calls give four lines, in call order: getTemplateInfo() returns null without
    // logging.
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: ProgramLib: program 'nope' is not registered",
                                     "[WARN]: ProgramLib: no pipeline for a shader of program 'a'",
                                     "[WARN]: ProgramLib: program 'nope' is not registered",
                                     "[WARN]: ProgramLib: program 'nope' is not registered"));
    EXPECT_EQ(library->getCachedShaderCount(), 0U);
    EXPECT_FALSE(library->hasProgram("nope"));
}

// Through the one program-library interface the classic library answers by name whatever the
// phase, as its own calls do, and silently where a pass asks about a program it lacks.
TEST_F(ProgramLibTest, TheInterfaceAnswersByNameForAnyPhase) {
    library->define(shader("a", 100));
    ks::render::ProgramLibrary& one = *library;
    EXPECT_EQ(ks::render::getActiveProgramLibrary(), &one); // no rendering module
    // The phase is ignored here, so values as far apart as 0 and 0xFFFFFFFF must give the answers
    // of the calls by name.
    for (const uint32_t phase : {0U, 7U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(phase);
        const MacroRecord defines{{"USE_TEXTURE", true}};
        EXPECT_EQ(one.getKey(phase, "a", defines), library->getKey("a", defines));
        EXPECT_EQ(one.findProgramInfo(phase, "a"), library->getTemplate("a"));
        EXPECT_EQ(&one.getProgramInfo(phase, "a"), library->getTemplate("a"));
        EXPECT_EQ(one.getMaterialDescriptorSetLayout(&device, phase, "a"),
                  library->getDescriptorSetLayout(&device, "a"));
        EXPECT_EQ(one.getLocalDescriptorSetLayout(&device, phase, "a"),
                  library->getDescriptorSetLayout(&device, "a", true));
        // Both material blocks, by binding and size, and a root block even for an empty last.
        const ks::render::MaterialBlocks blocks = one.getMaterialBlocks(phase, "a");
        ASSERT_EQ(blocks.blocks.size(), 2U);
        EXPECT_EQ(blocks.blocks[0].binding, 4U);
        EXPECT_EQ(blocks.blocks[0].size, 80);
        EXPECT_EQ(blocks.blocks[1].binding, 2U);
        EXPECT_EQ(blocks.blocks[1].size, 32);
        EXPECT_FALSE(blocks.rootNeedsLastBlock);
        EXPECT_EQ(one.getMaterialTextures(*library->getTemplate("a")),
                  &library->getTemplate("a")->samplerTextures);
        MacroRecord variant;
        gfx::Shader* compiled = nullptr;
        EXPECT_TRUE(one.getShaderVariant(&device, bridge.get(), phase, "a", variant, compiled));
        MacroRecord same;
        EXPECT_EQ(compiled, library->getGFXShader(&device, "a", same, bridge.get()));
        // Asked after the shader variant, because on the first round the pipeline layout does not
        // exist until a shader has been made.
        EXPECT_EQ(one.getPipelineLayout(&device, phase, "a"),
                  library->getTemplateInfo("a")->programPipelineLayout.get());
    }
    EXPECT_FALSE(one.keysPerPhase());

    const auto silent = kstest::captureLogLines([&] {
        EXPECT_EQ(one.getKey(3, "nope", {}), "");
        EXPECT_EQ(one.findProgramInfo(3, "nope"), nullptr);
        EXPECT_TRUE(one.getMaterialBlocks(3, "nope").blocks.empty());
        EXPECT_EQ(one.getPipelineLayout(&device, 3, "nope"), nullptr);
    });
    EXPECT_TRUE(silent.empty()) << testing::PrintToString(silent);
    // This call returns a reference and has no null to give back, so an unknown program throws
    // where findProgramInfo() returns null.
    EXPECT_THROW(one.getProgramInfo(3, "nope"), std::invalid_argument);

    // Layout ids: given ids name the pass; a named pass other than the default is pass 0.
    struct Case {
        const char* pass;
        uint32_t phaseID;
        uint32_t passID;
        uint32_t expectedPassID;
    };
    const std::string named = "forward";
    const std::string byDefault = "default";
    // The request's passID counts only when it has a phase: with phase 2 the result is 5. With
    // phaseID 0xFFFFFFFF the 5 is ignored, "forward" gives 0, and no name or "default" keeps the
    // caller's 9.
    for (const Case& c : {Case{nullptr, 0xFFFFFFFFU, 5, 9}, Case{"forward", 0xFFFFFFFFU, 5, 0},
                          Case{"default", 0xFFFFFFFFU, 5, 9}, Case{"forward", 2, 5, 5}}) {
        SCOPED_TRACE(std::string(c.pass ? c.pass : "unnamed") + " " + std::to_string(c.phaseID));
        ks::render::PassLayoutRequest request;
        request.pass = c.pass == nullptr ? nullptr : (c.pass == named ? &named : &byDefault);
        request.passID = c.passID;
        request.phaseID = c.phaseID;
        ks::render::PassLayoutIDs ids{9, 8, 7};
        EXPECT_EQ(one.locatePass(request, ids), ks::render::PassLayoutResult::FOUND);
        EXPECT_EQ(ids.passID, c.expectedPassID);
        EXPECT_EQ(ids.subpassID, 8U); // the rest keep their values
        EXPECT_EQ(ids.phaseID, 7U);
    }
}

TEST_F(ProgramLibTest, RegisteringAnEffectDefinesItsShaders) {
    IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
    effect->setName("fx");
    effect->shaders = {shader("fx-a", 1), shader("fx-b", 2)};
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(2);
    effect->techniques[0].passes[0].properties.emplace();
    // This pass has no properties of its own, just the index of pass 0; registration is expected
    // to fill them in from there.
    effect->techniques[0].passes[1].propertyIndex = 0;
    library->registerEffect(effect);
    EXPECT_EQ(library->getTemplate("fx-a")->effectName, "fx");
    EXPECT_EQ(library->getTemplate("fx-b")->effectName, "fx");
    EXPECT_TRUE(effect->techniques[0].passes[1].properties.has_value());
}

} // namespace
