/*
 * Takes a program library through its steps on a recording device: init lays out the graph's sets
 * and phases, addEffect registers programs under phases, and lookups, layouts, shader variants and
 * compute states are then made from what was registered. The layout graph is filled before init
 * runs, since init lays out what it finds there, and effects are added afterwards. The engine's
 * description of the local set is global, so cases that replace it restore it through a guard
 * object. Logged lines count as results, because a refused pass or a failed lookup often shows
 * itself only by a line and an empty answer. The closing tests rewrite bindings in plain shader
 * text without a library.
 */
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using gfx::DescriptorType;
using gfx::ShaderStageFlagBit;
using gfx::Type;
using testing::ElementsAre;

// Answer of the id lookups when a name is unknown, and also the hash of a shader description that
// has none of its own yet.
constexpr uint32_t NONE = 0xFFFFFFFFU;
constexpr auto VF = ShaderStageFlagBit::VERTEX | ShaderStageFlagBit::FRAGMENT;

ksstd::pmr::string str(const std::string& s) { return ksstd::pmr::string(s.data(), s.size()); }

// The messages of the logged lines, without the file-and-line line before each error.
std::vector<std::string> messages(const std::function<void()>& action) {
    std::vector<std::string> out;
    for (const std::string& line : kstest::captureLogLines(action)) {
        // The position line holds a source line number that changes with unrelated edits, so it is
        // dropped.
        if (line.find("[ERROR] file ") != std::string::npos) continue;
        // Cuts the level off: "[ERROR]: phase not found" becomes "phase not found". Adding 3 skips
        // the characters "]: "; a line without them is kept whole.
        const auto colon = line.find("]: ");
        out.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
    }
    return out;
}

// Turns the outcome of a call into text: the exception's message, or "returned" if it came back
// normally. A call that fails to throw then shows up as a plain mismatch in the table of cases.
template <class F>
std::string failureOf(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "returned";
}

IBlockInfo block(uint32_t binding, const std::string& name, std::vector<gfx::Uniform> members,
                 ShaderStageFlagBit stages = VF) {
    return {binding, name, std::move(members), stages, {}};
}

// The local set description while a test runs: the engine's, or a small one of the test's.
class LocalDescription {
public:
    // Takes a copy of the global description, after which the case may change or clear it freely.
    LocalDescription() : _saved(pipeline::localLayoutInfos) {}
    // Restoring in the destructor also covers a case that an assertion ends early, so the next one
    // does not inherit a small description.
    ~LocalDescription() { pipeline::localLayoutInfos = _saved; }
    // A copy would write the saved description back a second time, possibly over a later change.
    LocalDescription(const LocalDescription&) = delete;
    LocalDescription& operator=(const LocalDescription&) = delete;

private:
    pipeline::DescriptorSetLayoutInfos _saved;
};

// The library is created by the cases and not by SetUp, because several of them have to alter the
// graph or the global local set before init runs.
class NativeProgramLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.configure = [](gfx::test::RecordingDevice& d) {
            // Gives room for 72 joints by the rule in the joint capacity case.
            d.capabilities().maxVertexUniformVectors = 256;
        };
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    }
    void TearDown() override {
        // The library holds layouts, shaders and states of the device, so it is released before
        // the device is destroyed.
        library.reset();
        device.destroy();
    }

    // A set of the graph laid out from an effect-style description.
    DescriptorSetTable sets(UpdateRate rate, uint32_t set, const IDescriptorInfo& info) {
        DescriptorSetTable table;
        auto& entry = table.try_emplace(rate).first->second;
        // Fills the description alone; the device's layout and descriptor set are made later by
        // init. Descriptor names are entered in the library's own graph, so the library has to
        // exist before this is called.
        buildDescriptorSetLayoutDesc(library->layoutGraph, rate, set, info, entry.layout,
                                     ksstd::pmr::new_delete_resource());
        return table;
    }

    // /default (pass set: PassUBO) with phase /default/default (phase set: PhaseUBO), and
    // /forward with subpass /forward/sub and phase /forward/sub/queue (no sets).
    void buildGraph() {
        LayoutGraph& g = library->layoutGraph;
        IDescriptorInfo pass;
        // One vector here and two in PhaseUBO give 16 and 32 bytes, which the block size check of
        // the registration case expects.
        pass.blocks = {block(0, "PassUBO", {{"a", Type::FLOAT4, 1}})};
        IDescriptorInfo phase;
        phase.blocks = {block(0, "PhaseUBO", {{"b", Type::FLOAT4, 2}})};
        passV = g.addStage(str("default"), 0, sets(UpdateRate::PER_PASS, 0, pass), LayoutStage{},
                           kNullVertex);
        phaseV = g.addPhase(str("default"), 0, sets(UpdateRate::PER_PHASE, 3, phase), LayoutPhase{},
                            passV);
        // This branch has no sets at any level. Cases use it to see empty layouts in place of
        // absent sets, and to try a path that needs a subpass.
        forwardV = g.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        subV = g.addStage(str("sub"), 0, {}, LayoutStage{}, forwardV);
        queueV = g.addPhase(str("queue"), 0, {}, LayoutPhase{}, subV);
    }

    void initLibrary() {
        library = std::make_unique<NativeProgramLibrary>();
        buildGraph();
        // Last, because init creates layouts for the sets and phases that are in the graph at this
        // moment.
        library->init(&device);
    }

    // Program "prog": batch block Mat {tint}, batch sampler texture albedo, local block KSLocal.
    static IShaderInfo shader(const std::string& name = "prog") {
        IShaderInfo s;
        s.name = name;
        // Ends up in the variant key, which is "1|77" with USE_A on, and in the hash of a
        // variant's shader.
        s.hash = 77;
        // The vertex source names no set or binding and the fragment source names set 0, binding
        // 5. Registration has to write set 1 into both, with bindings 0 and 1.
        s.glsl4 = {"layout(std140) uniform Mat { vec4 tint; };\nvoid main() {}",
                   "layout(set = 0, binding = 5) uniform sampler2D albedo;\nvoid main() {}",
                   std::nullopt};
        s.glsl3 = s.glsl4;
        s.defines.push_back({"USE_A", "boolean", {}, {}, {}, {}, {}});
        // Binding 7 differs on purpose from the 0 in the batch set below, so a case can see that
        // registration takes the placed value.
        s.blocks = {block(7, "Mat", {{"tint", Type::FLOAT4, 1}})};
        s.samplerTextures = {{8, "albedo", Type::SAMPLER2D, 1, ShaderStageFlagBit::FRAGMENT, {}}};
        // The stream is 2 here, while a variant's shader must carry 0.
        s.attributes = {{"a_position", gfx::Format::RGB32F, false, 2, false, 0, {}}};
        // The position matters: entry 0 is the local set and entry 1 the batch set. A shader
        // without the second entry is refused.
        s.descriptors.resize(2);
        s.descriptors[0].blocks = {block(
            0, "KSLocal", {{"ks_matWorld", Type::MAT4, 1}, {"ks_matWorldIT", Type::MAT4, 1}})};
        s.descriptors[1].rate = 1;
        s.descriptors[1].blocks = {block(0, "Mat", {{"tint", Type::FLOAT4, 1}})};
        s.descriptors[1].samplerTextures = {
            {1, "albedo", Type::SAMPLER2D, 1, ShaderStageFlagBit::FRAGMENT, {}}};
        return s;
    }

    // A pass or phase left unset leads to the one named "default", so passInfo("prog") registers
    // under /default/default, the vertex phaseV.
    static IPassInfoFull passInfo(const std::string& program,
                                  std::optional<std::string> pass = std::nullopt,
                                  std::optional<std::string> phase = std::nullopt,
                                  std::optional<std::string> subpass = std::nullopt) {
        IPassInfoFull p;
        p.program = program;
        p.pass = std::move(pass);
        p.phase = std::move(phase);
        p.subpass = std::move(subpass);
        return p;
    }

    IntrusivePtr<EffectAsset> effect(std::vector<IShaderInfo> shaders,
                                     std::vector<IPassInfoFull> passes) {
        IntrusivePtr<EffectAsset> e(new EffectAsset());
        e->setName("fx");
        e->shaders = std::move(shaders);
        // The passes go into a single technique and are handled in the order given, which the
        // expected log lines rely on.
        e->techniques.push_back({std::move(passes), std::nullopt});
        return e;
    }

    gfx::test::RecordingDevice device;
    std::unique_ptr<NativeProgramLibrary> library;
    // Vertex numbers handed out by buildGraph. They stay 0 in cases that build their own graph,
    // unless the case sets them.
    uint32_t passV{0}, phaseV{0}, forwardV{0}, subV{0}, queueV{0};
};

// ---------------------------------------------------------------------------------------------
// init

TEST_F(NativeProgramLibraryTest, JointCapacityFollowsTheVertexUniformsAndNeverWraps) {
    // The rows follow (vectors - 38) / 3, rounded down and limited to 256: 41 gives 1, 256 gives
    // 218 / 3 = 72, and 806 gives exactly 256. Below 38 the answer is 0.
    struct Case {
        uint32_t vectors;
        uint32_t capacity;
    };
    // Fewer than 38 vectors used to wrap to the largest capacity; no joint fits then.
    for (const Case c : {Case{0, 0}, Case{37, 0}, Case{38, 0}, Case{41, 1}, Case{256, 72},
                         Case{806, 256}, Case{4096, 256}}) {
        SCOPED_TRACE(c.vectors);
        device.capabilities().maxVertexUniformVectors = c.vectors;
        // A new library for each row, though the capacity itself is static: init writes it again,
        // and the value of the last row stays behind after the case.
        NativeProgramLibrary lib;
        lib.init(&device);
        EXPECT_EQ(pipeline::SkinningJointCapacity::jointUniformCapacity, c.capacity);
        // Twelve floats for a joint, so 72 joints need 864.
        EXPECT_EQ(pipeline::UBOSkinning::count(), c.capacity * 12);
        EXPECT_NE(lib.layoutGraph.deviceMacros.find("#define KS_JOINT_UNIFORM_CAPACITY " +
                                                    std::to_string(c.capacity) + "\n"),
                  std::string::npos);
    }
}

TEST_F(NativeProgramLibraryTest, InitLaysOutEverySetAndEveryPhaseAndWarnsOnASecondRun) {
    library = std::make_unique<NativeProgramLibrary>();
    buildGraph();
    // Present before init, like text that came with a loaded graph. Init has to append the
    // device's block and must not replace these lines.
    library->layoutGraph.deviceMacros = "#define LOADED 1\n";
    library->init(&device);
    LayoutGraph& g = library->layoutGraph;

    auto& passSet = g.descriptorSets[passV].at(UpdateRate::PER_PASS);
    auto& phaseSet = g.descriptorSets[phaseV].at(UpdateRate::PER_PHASE);
    ASSERT_TRUE(passSet.setLayout && passSet.descriptorSet && phaseSet.setLayout);
    EXPECT_EQ(passSet.layoutInfo.bindings.size(), 1U);
    // Pass, phase, batch, instance; absent sets take the empty layout.
    auto* empty = library->emptySetLayout.get();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(g.phase(phaseV).pipelineLayout->getSetLayouts(),
              (std::vector<gfx::DescriptorSetLayout*>{passSet.setLayout.get(),
                                                      phaseSet.setLayout.get(), empty, empty}));
    // Neither the queue phase nor the stage above it has a set, so the four places take the empty
    // layout. The places stay occupied so that the set numbers keep their meaning.
    EXPECT_EQ(g.phase(queueV).pipelineLayout->getSetLayouts(),
              (std::vector<gfx::DescriptorSetLayout*>{empty, empty, empty, empty}));
    EXPECT_TRUE(library->emptyPipelineLayout->getSetLayouts().empty());
    // The loaded text keeps its lines; the device's block follows.
    EXPECT_EQ(
        g.deviceMacros.rfind("#define LOADED 1\n\n#define KS_DEVICE_SUPPORT_FLOAT_TEXTURE", 0), 0U);
    EXPECT_EQ(library->builtinLocalSetLayout->getBindings().size(),
              pipeline::localLayoutInfos.bindings.size());

    // Two lines, one for the pass set and one for the phase set, the two sets the graph holds.
    std::vector<std::string> second = messages([&] { library->init(&device); });
    EXPECT_THAT(second, ElementsAre("descriptor set layout already initialized. It will be "
                                    "overwritten",
                                    "descriptor set layout already initialized. It will be "
                                    "overwritten"));
    EXPECT_EQ(passSet.layoutInfo.bindings.size(), 1U); // laid out afresh, not appended
}

TEST_F(NativeProgramLibraryTest, AnEmptyGraphStillGetsTheEmptyAndLocalLayouts) {
    library = std::make_unique<NativeProgramLibrary>();
    library->init(&device);
    EXPECT_NE(library->emptySetLayout, nullptr);
    EXPECT_NE(library->emptyPipelineLayout, nullptr);
    ASSERT_NE(library->builtinLocalSetLayout, nullptr);
    // 12345 is no vertex and "nothing" is no program, yet the answer is the built-in layout: the
    // local set is the same for any phase and program.
    EXPECT_EQ(library->getLocalDescriptorSetLayout(&device, 12345, "nothing"),
              library->builtinLocalSetLayout.get());
    EXPECT_FALSE(library->builtinLocalLayoutData.ranges.empty());
}

// The loader refuses a phase without a stage parent; a graph built in code can still hold one.
TEST_F(NativeProgramLibraryTest, APhaseWithoutAParentReadsAsHavingNoPassSet) {
    library = std::make_unique<NativeProgramLibrary>();
    LayoutGraph& g = library->layoutGraph;
    // One program is entered by hand, with index 0 pointing at the entry just added, so that the
    // lookup below finds the name in the phase.
    LayoutPhase orphan;
    orphan.programs.emplace_back();
    orphan.programIndex.emplace(str("prog"), 0U);
    const uint32_t v = g.addPhase(str("orphan"), 0, {}, std::move(orphan), kNullVertex);
    library->init(&device);
    auto* empty = library->emptySetLayout.get();
    // The same result as for a phase whose parent has no sets: a null parent must not be followed.
    EXPECT_EQ(g.phase(v).pipelineLayout->getSetLayouts(),
              (std::vector<gfx::DescriptorSetLayout*>{empty, empty, empty, empty}));
    // The hand-made entry brings no sets, and with no parent set either the empty pipeline layout
    // is the answer.
    EXPECT_EQ(library->getPipelineLayout(&device, v, "prog"), library->emptyPipelineLayout.get());
}

TEST_F(NativeProgramLibraryTest,
       BuiltinLocalLayoutNamesEachBindingByItsFirstNameAndKeepsDuplicates) {
    // Declared before the global is changed, so that the engine's description comes back when the
    // case ends.
    LocalDescription keep;
    auto& local = pipeline::localLayoutInfos;
    local = {};
    local.bindings = {{0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}},
                      {1, DescriptorType::SAMPLER_TEXTURE, 2, ShaderStageFlagBit::FRAGMENT, {}},
                      {2, DescriptorType::STORAGE_IMAGE, 1, ShaderStageFlagBit::COMPUTE, {}}};
    // The fields run set, binding, name, members, count, flattened index. The binding ties an
    // entry to the line of the bindings list above that has the same number.
    local.blocks["Loc"] = {0, 0, "Loc", {{"m", Type::MAT4, 1}}, 1, 0};
    local.samplers["tex"] = {0, 1, "tex", Type::SAMPLER2D, 2, 0};
    local.storeImages["tex"] = {0, 2, "tex", Type::IMAGE2D, 1, {}, 0}; // the same name again

    LayoutGraph g;
    SetLayoutRecord data;
    std::vector<std::string> logged = messages([&] {
        // Static, so it needs neither an initialised library nor the device; names are entered in
        // the graph given here.
        NativeProgramLibrary::buildBuiltinLocalLayoutData(g, data,
                                                          ksstd::pmr::new_delete_resource());
    });
    EXPECT_THAT(logged, ElementsAre("Duplicate descriptor name: tex"));
    ASSERT_EQ(data.ranges.size(), 3U);
    const uint32_t loc = g.descriptorIds.at(str("Loc"));
    const uint32_t tex = g.descriptorIds.at(str("tex"));
    EXPECT_EQ(data.ranges[1].typeOrder, DescriptorTypeOrder::SAMPLER_TEXTURE);
    EXPECT_EQ(data.ranges[1].firstBinding, 1U);
    // The count of 2 comes from binding 1, and each of the three bindings becomes a range of its
    // own.
    EXPECT_EQ(data.ranges[1].descriptorCount, 2U);
    // The second "tex" still gets its range, with the same name id and its own type. Only the
    // index from name to binding stays at the first, 1 and not 2.
    EXPECT_EQ(data.ranges[2].descriptorList[0].nameId, tex);
    EXPECT_EQ(data.ranges[2].descriptorList[0].uniformType, gfx::toNumber(Type::IMAGE2D));
    EXPECT_EQ(data.bindingIndex.at(tex), 1U); // the first binding stays
    EXPECT_EQ(data.bindingIndex.at(loc), 0U);
    EXPECT_EQ(data.uniformBlockMap.count(loc), 1U);
    // This builder leaves the totals at zero; code that reads them must not take them for the sums
    // of the ranges.
    EXPECT_EQ(data.uniformBufferCount + data.samplerTextureCount + data.descriptorCount, 0U);
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST_F(NativeProgramLibraryTest, LookupsGiveEmptyResultsOrTheirPinnedFailures) {
    // Registered here is one program, prog, under the default phase. The rest of the case asks for
    // phases, programs and names that are not there.
    initLibrary();
    library->addEffect(effect({shader()}, {passInfo("prog")}).get());

    std::string key = "x";
    // The key starts as "x", so the empty string below must have come from the call.
    EXPECT_THAT(messages([&] { key = library->getKey(99, "prog", {}); }),
                ElementsAre("phase not found"));
    EXPECT_EQ(key, "");
    EXPECT_THAT(messages([&] { key = library->getKey(phaseV, "other", {}); }),
                ElementsAre("program not found"));
    EXPECT_EQ(key, "");
    // The part before the bar reflects the macros and the part after it is the shader's hash.
    EXPECT_EQ(library->getKey(phaseV, "prog", {{"USE_A", true}}), "1|77");

    uint32_t id = 0;
    EXPECT_THAT(messages([&] { id = library->getProgramID(phaseV, "other"); }),
                ElementsAre("program not found"));
    EXPECT_EQ(id, NONE);
    EXPECT_EQ(library->getProgramID(phaseV, "prog"), 0U);
    EXPECT_THAT(messages([&] { id = library->getDescriptorNameID("nope"); }),
                ElementsAre("descriptor name not found"));
    EXPECT_EQ(id, NONE);
    const uint32_t mat = library->getDescriptorNameID("Mat");
    EXPECT_EQ(library->getDescriptorName(mat), "Mat");

    struct Throwing {
        const char* what;
        std::function<void()> call;
        std::string text;
    };
    NativeProgramLibrary& lib = *library;
    // These failures are exceptions. An unknown phase fails in the map, an unknown program with
    // the library's own message, and a stage used as a phase fails when its variant is read. A
    // caller has to be ready for the last kind even with a valid vertex number.
    const std::vector<Throwing> cases{
        {"info, unknown phase", [&] { lib.getProgramInfo(99, "prog"); },
         "flat_map::at key not found"},
        {"info, unknown program", [&] { lib.getProgramInfo(phaseV, "x"); }, "program not found"},
        {"shader info", [&] { lib.getShaderInfo(phaseV, "x"); }, "program not found"},
        {"block sizes", [&] { lib.getBlockSizes(99, "prog"); }, "flat_map::at key not found"},
        {"handle map", [&] { lib.getHandleMap(phaseV, "x"); }, "program not found"},
        {"program id of a stage", [&] { lib.getProgramID(passV, "prog"); }, "bad_variant_access"},
        {"material layout of a stage",
         [&] { lib.getMaterialDescriptorSetLayout(&device, passV, "prog"); }, "bad_variant_access"},
        {"pipeline layout of a stage", [&] { lib.getPipelineLayout(&device, subV, "prog"); },
         "bad_variant_access"},
    };
    for (const Throwing& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf(c.call), c.text);
    }
    // The exception's text differs between standard libraries, so its type is checked instead. The
    // index equal to the size is the first one past the end.
    try {
        lib.getDescriptorName(static_cast<uint32_t>(lib.layoutGraph.descriptorNames.size()));
        ADD_FAILURE() << "a name past the end";
    } catch (const std::out_of_range&) {}
}

// Follows the layouts of one program in two phases: one with pass and phase sets, one with
// neither.
TEST_F(NativeProgramLibraryTest, ProgramLayoutsOrderPassBatchInstancePhaseAndAreMadeOnce) {
    initLibrary();
    library->addEffect(
        effect({shader()}, {passInfo("prog"), passInfo("prog", "forward", "queue", "sub")}).get());
    LayoutGraph& g = library->layoutGraph;
    const auto& program = g.phase(phaseV).programs.at(0);

    gfx::PipelineLayout* layout = library->getPipelineLayout(&device, phaseV, "prog");
    gfx::DescriptorSetLayout* batch =
        library->getMaterialDescriptorSetLayout(&device, phaseV, "prog");
    ASSERT_NE(layout, nullptr);
    // The order differs from that of a phase's own layout: here it is pass, batch, instance,
    // phase, while init builds pass, phase, batch, instance. Code that binds sets must know which
    // of the two it is working with.
    EXPECT_EQ(layout->getSetLayouts(),
              (std::vector<gfx::DescriptorSetLayout*>{
                  g.descriptorSets[passV].at(UpdateRate::PER_PASS).setLayout.get(), batch,
                  program.descriptorSets.at(UpdateRate::PER_INSTANCE).setLayout.get(),
                  g.descriptorSets[phaseV].at(UpdateRate::PER_PHASE).setLayout.get()}));
    // The uniform block Mat and the sampler texture albedo.
    EXPECT_EQ(batch->getBindings().size(), 2U);
    // Counted after the first request, so an unchanged number shows that the second was answered
    // from the stored layout.
    const uint32_t made = device.createdCount(gfx::ObjectType::PIPELINE_LAYOUT);
    EXPECT_EQ(library->getPipelineLayout(&device, phaseV, "prog"), layout);
    EXPECT_EQ(device.createdCount(gfx::ObjectType::PIPELINE_LAYOUT), made);

    // Without pass and phase sets the later sets shift down.
    gfx::PipelineLayout* bare = library->getPipelineLayout(&device, queueV, "prog");
    // Batch and instance remain, and batch moves from place 1 to place 0. Nothing fills the gap
    // here, unlike in the layouts init makes for phases.
    EXPECT_EQ(bare->getSetLayouts().size(), 2U);
    EXPECT_EQ(bare->getSetLayouts()[0],
              library->getMaterialDescriptorSetLayout(&device, queueV, "prog"));

    // Unregistered programs get the empty layouts; the local layout is the built-in one.
    EXPECT_EQ(library->getPipelineLayout(&device, phaseV, "other"),
              library->emptyPipelineLayout.get());
    EXPECT_EQ(library->getMaterialDescriptorSetLayout(&device, phaseV, "other"),
              library->emptySetLayout.get());
    EXPECT_EQ(library->getLocalDescriptorSetLayout(&device, phaseV, "prog"),
              library->builtinLocalSetLayout.get());
}

TEST_F(NativeProgramLibraryTest, APassSetWithoutItsLayoutIsReportedAndLeftOut) {
    initLibrary();
    library->addEffect(effect({shader()}, {passInfo("prog")}).get());
    // Removed after registration and before the first request, because the pipeline layout is
    // built on that request and then kept.
    library->layoutGraph.descriptorSets[passV].at(UpdateRate::PER_PASS).setLayout = nullptr;
    gfx::PipelineLayout* layout = nullptr;
    EXPECT_THAT(messages([&] { layout = library->getPipelineLayout(&device, phaseV, "prog"); }),
                ElementsAre("descriptor set layout not initialized"));
    // Batch, instance and phase are left of the usual four.
    EXPECT_EQ(layout->getSetLayouts().size(), 3U);
}

// ---------------------------------------------------------------------------------------------
// Variants

// The hash a variant's shader carries: the prefix folded byte by byte, then onto the program's.
uint32_t mixStep(uint32_t acc, uint32_t v) {
    // One 32-bit mixing round in the style of MurmurHash3. The arithmetic is unsigned and wraps,
    // which the result depends on.
    uint32_t k = std::rotl(v * 0xCC9E2D51U, 15) * 0x1B873593U;
    return std::rotl(acc ^ k, 13) * 5U + 0xE6546B64U;
}

TEST_F(NativeProgramLibraryTest, VariantsMergeThePipelineMacrosAndAreMadeOncePerKey) {
    initLibrary();
    IShaderInfo s = shader();
    // A numeric define with the range 0 to 4, so that a variant can depend on the number the
    // pipeline supplies.
    s.defines.push_back({"KS_USE_FOG", "number", std::vector<int32_t>{0, 4}, {}, {}, {}, {}});
    library->addEffect(effect({s}, {passInfo("prog")}).get());
    NativePipeline pipeline(ksstd::pmr::new_delete_resource());
    library->setPipeline(&pipeline);
    // Set on the pipeline and not in a request, so it reaches a variant only when the library
    // merges the pipeline's macros.
    pipeline.setMacroInt("KS_USE_FOG", 1);

    // A failed call still leaves the pipeline's macros in the caller's record.
    MacroRecord failed;
    ProgramProxy* none = nullptr;
    EXPECT_THAT(messages([&] { none = library->getProgramVariant(&device, 99, "prog", failed); }),
                ElementsAre("phase not found"));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(failed.at("KS_USE_FOG"), MacroValue(1));
    EXPECT_THAT(messages([&] { library->getProgramVariant(&device, phaseV, "x", failed); }),
                ElementsAre("program not found"));

    // Asks for 3 while the pipeline says 1. The record is passed by reference and comes back with
    // the merged value, so a caller must not expect its own value to survive.
    MacroRecord defines{{"USE_A", true}, {"KS_USE_FOG", 3}};
    ProgramProxy* proxy = library->getProgramVariant(&device, phaseV, "prog", defines);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(defines.at("KS_USE_FOG"), MacroValue(1)); // the pipeline's value wins
    const uint32_t shaders = device.createdCount(gfx::ObjectType::SHADER);
    // Leaves KS_USE_FOG out, yet the merge adds the pipeline's 1 and the key comes out the same,
    // so the stored variant is returned and no shader is made.
    MacroRecord same{{"USE_A", true}};
    EXPECT_EQ(library->getProgramVariant(&device, phaseV, "prog", same), proxy);
    EXPECT_EQ(device.createdCount(gfx::ObjectType::SHADER), shaders);
    // A given key wins over the macros.
    MacroRecord other;
    // Built from the merged record. The empty record passed with it below would lead to another
    // variant if the key were worked out from the macros.
    const std::string key = library->getKey(phaseV, "prog", defines);
    EXPECT_EQ(library->getProgramVariant(&device, phaseV, "prog", other, &key), proxy);

    gfx::Shader* shader = proxy->getShader();
    EXPECT_EQ(proxy->getName(), shader->getName());
    // The text in front of the source is the device's macros, then the program's constant macros,
    // then the variant's own defines in the order the shader lists them. A true bool is written as
    // 1.
    const std::string prefix = library->layoutGraph.deviceMacros +
                               library->getProgramInfo(phaseV, "prog").constantMacros +
                               "\n#define USE_A 1\n#define KS_USE_FOG 1\n";
    ASSERT_EQ(shader->getStages().size(), 2U);
    EXPECT_EQ(shader->getStages()[0].stage, ShaderStageFlagBit::VERTEX);
    EXPECT_EQ(shader->getStages()[0].source.substr(0, prefix.size()), prefix);
    EXPECT_EQ(shader->getStages()[1].stage, ShaderStageFlagBit::FRAGMENT);
    uint32_t h = 0;
    // The cast through int8_t sign-extends the byte on platforms where char is unsigned too, so
    // the hash does not depend on the platform.
    for (const char c : prefix) h = mixStep(h, static_cast<uint32_t>(static_cast<int8_t>(c)));
    // The prefix is folded from 0 first and the result is mixed onto the program's 77, so variants
    // with different macros get different inputs to the hash.
    EXPECT_EQ(shader->getHash(), mixStep(77, h));
    ASSERT_EQ(shader->getAttributes().size(), 1U);
    EXPECT_EQ(shader->getAttributes()[0].stream, 0U); // the effect said 2
}

TEST_F(NativeProgramLibraryTest, ComputeProgramsGetOneStageAndOnePipelineState) {
    initLibrary();
    IShaderInfo s = shader("cs");
    // A program with this hash must keep it in its variants, where the program with hash 77 has
    // the macros mixed in.
    s.hash = NONE;
    // A compute source decides the kind of program: the vertex and fragment sources are still
    // there, but the shader gets the compute stage alone.
    s.glsl4.compute = "void main() {}";
    library->addEffect(effect({s}, {passInfo("cs")}).get());

    MacroRecord a{{"USE_A", true}};
    MacroRecord b;
    ProgramProxy* first = library->getProgramVariant(&device, phaseV, "cs", a);
    // Lacks USE_A, so its key differs from the first and a second variant is made.
    ProgramProxy* second = library->getProgramVariant(&device, phaseV, "cs", b);
    ASSERT_NE(first, second);
    for (ProgramProxy* p : {first, second}) {
        ASSERT_EQ(p->getShader()->getStages().size(), 1U);
        EXPECT_EQ(p->getShader()->getStages()[0].stage, ShaderStageFlagBit::COMPUTE);
        EXPECT_EQ(p->getShader()->getHash(), NONE); // whatever the macros
    }

    MacroRecord c{{"USE_A", true}};
    // Has the same macros as a, which is why the state must use the shader of the first variant.
    gfx::PipelineState* state = library->getComputePipelineState(&device, phaseV, "cs", c);
    ASSERT_NE(state, nullptr);
    // Asked a second time, the library returns the stored state, and the count below stays at 1.
    EXPECT_EQ(library->getComputePipelineState(&device, phaseV, "cs", c), state);
    EXPECT_EQ(device.createdCount(gfx::ObjectType::PIPELINE_STATE), 1U);
    EXPECT_EQ(state->getShader(), first->getShader());
    EXPECT_EQ(state->getPipelineLayout(), library->getPipelineLayout(&device, phaseV, "cs"));
    EXPECT_EQ(state->getBindPoint(), gfx::PipelineBindPoint::COMPUTE);
    // The fields from here to the blend state have no meaning for a compute dispatch; they are
    // pinned so that the state is described the same way each time.
    EXPECT_EQ(state->getPrimitive(), gfx::PrimitiveMode::TRIANGLE_LIST);
    EXPECT_EQ(state->getRenderPass(), nullptr);
    EXPECT_EQ(state->getSubpass(), 0U);
    EXPECT_EQ(state->getBlendState().targets.size(), 1U);
    MacroRecord d;
    // An unknown phase gives a null state and no exception.
    EXPECT_EQ(library->getComputePipelineState(&device, 99, "cs", d), nullptr);
}

// Variants compile on demand: precompiling an effect, however many combinations it lists,
// leaves the phase's programs registered and its variants empty.
TEST_F(NativeProgramLibraryTest, PrecompilingAnEffectCompilesNothing) {
    initLibrary();
    IntrusivePtr<EffectAsset> fx = effect({shader()}, {passInfo("prog")});
    // One combination entry that lists both values of USE_A, which would make two variants if it
    // were compiled.
    fx->combinations.resize(1);
    fx->combinations[0]["USE_A"] = std::vector<bool>{true, false};
    library->addEffect(fx.get());
    // Counted after registration, so the comparison covers precompileEffect alone.
    const uint32_t shaders = device.createdCount(gfx::ObjectType::SHADER);
    EXPECT_TRUE(messages([&] { library->precompileEffect(&device, fx.get()); }).empty());
    EXPECT_EQ(device.createdCount(gfx::ObjectType::SHADER), shaders);
    ASSERT_EQ(library->phasePrograms.count(phaseV), 1U);
    // The group keeps registered programs and compiled variants apart: the first must be filled
    // and the second empty at this point.
    const ProgramGroup& group = library->phasePrograms.at(phaseV);
    EXPECT_EQ(group.programs.count(std::string("prog")), 1U);
    EXPECT_TRUE(group.variants.empty());
}

// ---------------------------------------------------------------------------------------------
// Effect registration

TEST_F(NativeProgramLibraryTest, RegistrationBuildsTheShaderDescriptionOfTheProgram) {
    initLibrary();
    std::vector<std::string> logged =
        messages([&] { library->addEffect(effect({shader()}, {passInfo("prog")}).get()); });
    EXPECT_TRUE(logged.empty()) << testing::PrintToString(logged);
    const gfx::ShaderInfo& info = library->getShaderInfo(phaseV, "prog");

    // Pass set 0, phase set 3, batch set 1, the engine's local block at set 2.
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> blocks;
    // Name, set and binding are collected together because their order counts too: the block sizes
    // below use the same order.
    for (const auto& b : info.blocks) blocks.emplace_back(b.name, b.set, b.binding);
    // Read from the engine's description, since the binding 0 written in the shader's local set is
    // not the one that applies.
    const uint32_t localBinding = pipeline::localLayoutInfos.blocks.at("KSLocal").binding;
    EXPECT_THAT(
        blocks,
        ElementsAre(std::make_tuple("PassUBO", 0U, 0U), std::make_tuple("PhaseUBO", 3U, 0U),
                    std::make_tuple("Mat", 1U, 0U), std::make_tuple("KSLocal", 2U, localBinding)));
    // In the order of the blocks above: one vector is 16 bytes, two are 32, Mat is 16, and the two
    // 64-byte matrices of KSLocal make 128.
    EXPECT_EQ(library->getBlockSizes(phaseV, "prog"), (std::vector<int32_t>{16, 32, 16, 128}));
    ASSERT_EQ(info.samplerTextures.size(), 1U);
    EXPECT_EQ(info.samplerTextures[0].set, 1U);
    EXPECT_EQ(info.samplerTextures[0].binding, 1U);
    ASSERT_EQ(info.stages.size(), 2U);
    EXPECT_EQ(info.stages[0].stage, ShaderStageFlagBit::VERTEX);
    EXPECT_EQ(info.stages[1].stage, ShaderStageFlagBit::FRAGMENT);
    // A registered description is still a template; the hash is worked out when a variant is made.
    EXPECT_EQ(info.hash, NONE);

    // The template: its batch block takes the placed binding; glsl4 sources carry the places.
    const IProgramInfo& tmpl = library->getProgramInfo(phaseV, "prog");
    EXPECT_EQ(tmpl.effectName, "fx");
    // The effect said 7 and the batch set places the block at 0.
    EXPECT_EQ(tmpl.blocks[0].binding, 0U);
    EXPECT_EQ(tmpl.glsl4.vert.rfind("layout(set = 1, binding = 0) uniform Mat {", 0), 0U);
    EXPECT_EQ(tmpl.glsl4.frag.rfind("layout(set = 1, binding = 1) uniform sampler2D albedo;", 0),
              0U);
    // Sources of the other shader version are left untouched on this device.
    EXPECT_EQ(tmpl.glsl3, shader().glsl3);
    // Handles go by the name of the block member, tint, and not by the block's name Mat; a texture
    // goes by its own name.
    EXPECT_EQ(library->getHandleMap(phaseV, "prog").count("tint"), 1U);
    EXPECT_EQ(library->getHandleMap(phaseV, "prog").count("albedo"), 1U);
}

TEST_F(NativeProgramLibraryTest, SourcesStayAsTheyAreForOtherShaderVersions) {
    // Set before init and registration, so the library sees this device as one that does not use
    // the glsl4 sources.
    device.setGfxAPI(static_cast<gfx::API>(2)); // a "glsl3" device
    initLibrary();
    library->addEffect(effect({shader()}, {passInfo("prog")}).get());
    // Compared with a fresh copy of the description: the old binding 5 is still in the fragment
    // source.
    EXPECT_EQ(library->getProgramInfo(phaseV, "prog").glsl4, shader().glsl4);
}

// The library's and the effect registration's error lines name the files where they are.
TEST_F(NativeProgramLibraryTest, ErrorLinesNameTheirUnitWhereItIs) {
    initLibrary();
    struct Case {
        const char* unit;
        std::function<void()> fail;
        const char* message; // the error line the failure writes after its position
    };
    // One failure from each of the two units, so a position line that names the wrong one is
    // noticed.
    const Case cases[] = {
        {"kestrel/renderer/render-graph/NativeProgramLibrary",
         [&] { library->getKey(99, "prog", {}); }, "phase not found"},
        {"kestrel/renderer/render-graph/NativeEffectRegistration",
         [&] { library->addEffect(effect({shader()}, {passInfo("prog", "nowhere")}).get()); },
         "Invalid render pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Uses the raw capture, because the messages helper drops the very position lines this
        // case is about.
        const std::vector<std::string> lines = kstest::captureLogLines(c.fail);
        // At least two: the refused pass writes a second error afterwards, "program not found".
        ASSERT_GE(lines.size(), 2U);
        EXPECT_THAT(lines[0], testing::MatchesRegex(std::string(R"(\[ERROR\]: \[ERROR\] file )") +
                                                    c.unit + R"(: line [0-9]+ )"));
        EXPECT_EQ(lines[1], std::string("[ERROR]: ") + c.message);
    }
}

// Nine passes in one effect, of which seven are refused in different ways. A refusal must neither
// stop the passes after it nor leave a trace in the graph.
TEST_F(NativeProgramLibraryTest, APassThatCannotBePlacedIsSkippedAndTheNextRegisters) {
    initLibrary();
    IShaderInfo single = shader("single");
    single.descriptors.resize(1); // its batch entry is missing
    IShaderInfo empty = shader("empty");
    empty.descriptors.clear();
    // Taken before registration to show below that the accepted program did add its names.
    const size_t names = library->layoutGraph.descriptorNames.size();

    std::vector<std::string> logged = messages([&] {
        library->addEffect(
            effect({shader(), single, empty},
                   {passInfo("prog", "nowhere"), passInfo("prog", "forward", "queue", "nosub"),
                    passInfo("prog", "default", "nophase"),
                    passInfo("prog", "forward", "sub"), // a stage, not a phase
                    passInfo("missing"), passInfo("single"), passInfo("empty"),
                    passInfo("prog", "forward", "queue", "sub"),
                    passInfo("prog", "forward", "queue", "sub")})
                .get());
    });
    // Thirteen lines for seven refused passes. Six of them write their reason and then "program
    // not found", 12 lines; the pass naming a missing program writes the latter alone. The two
    // good passes at the end write nothing.
    EXPECT_THAT(logged,
                ElementsAre("Invalid render pass", "program not found", "Invalid render subpass",
                            "program not found", "Invalid render phase", "program not found",
                            "Invalid render phase", "program not found", "program not found",
                            "No descriptors in shaderInfo", "program not found",
                            "No descriptors in shaderInfo", "program not found"));
    // Refused shaders changed nothing; the last passes registered once.
    EXPECT_EQ(library->phasePrograms.count(phaseV), 0U);
    EXPECT_TRUE(library->layoutGraph.phase(phaseV).programIndex.empty());
    ASSERT_EQ(library->phasePrograms.size(), 1U);
    // The last two passes are identical, and the second must not add another entry to the library
    // or to the phase.
    EXPECT_EQ(library->phasePrograms.at(queueV).programs.size(), 1U);
    EXPECT_EQ(library->layoutGraph.phase(queueV).programs.size(), 1U);
    EXPECT_GT(library->layoutGraph.descriptorNames.size(), names);

    // A second effect with the same program in the same phase leaves the first in force.
    IShaderInfo again = shader();
    // A different hash makes it visible which of the two registrations is in force.
    again.hash = 5;
    library->addEffect(effect({again}, {passInfo("prog", "forward", "queue", "sub")}).get());
    EXPECT_EQ(library->getProgramInfo(queueV, "prog").hash, 77U);
}

// A flattened index numbers the resources of one kind through all sets. The counts are chosen to
// differ from set to set, so that a wrong base gives a wrong number.
TEST_F(NativeProgramLibraryTest, FlattenedIndicesRunPassPhaseInstanceBatch) {
    LocalDescription keep;
    auto& local = pipeline::localLayoutInfos;
    local = {};
    // Three uniform buffers (counts 1, 1, 1) and five other descriptors (2 + 3).
    const auto bind = [](uint32_t n, DescriptorType t, uint32_t count) {
        return gfx::DescriptorSetLayoutBinding{n, t, count, VF, {}};
    };
    local.bindings = {bind(0, DescriptorType::UNIFORM_BUFFER, 1),
                      bind(1, DescriptorType::DYNAMIC_UNIFORM_BUFFER, 1),
                      bind(2, DescriptorType::UNIFORM_BUFFER, 1),
                      bind(3, DescriptorType::SAMPLER_TEXTURE, 2),
                      bind(4, DescriptorType::SAMPLER_TEXTURE, 3)};
    local.blocks["L0"] = {0, 0, "L0", {{"x", Type::FLOAT4, 1}}, 1, 0};
    local.blocks["L1"] = {0, 1, "L1", {{"x", Type::FLOAT4, 1}}, 1, 0};
    local.blocks["L2"] = {0, 2, "L2", {{"x", Type::FLOAT4, 1}}, 1, 0};
    local.samplers["t3"] = {0, 3, "t3", Type::SAMPLER2D, 2, 0};
    local.samplers["t4"] = {0, 4, "t4", Type::SAMPLER2D, 3, 0};

    // Built by hand and not with initLibrary, because the pass and phase sets here need both
    // buffers and textures.
    library = std::make_unique<NativeProgramLibrary>();
    LayoutGraph& g = library->layoutGraph;
    IDescriptorInfo pass; // 2 uniform buffers, 4 sampler textures
    pass.blocks = {block(0, "P0", {{"a", Type::FLOAT, 1}}),
                   block(1, "P1", {{"a", Type::FLOAT, 1}})};
    pass.samplerTextures = {{2, "ps", Type::SAMPLER2D, 4, VF, {}}};
    IDescriptorInfo phase; // 1 and 1
    phase.blocks = {block(0, "H0", {{"a", Type::FLOAT, 1}})};
    phase.samplerTextures = {{1, "hs", Type::SAMPLER2D, 1, VF, {}}};
    passV = g.addStage(str("default"), 0, sets(UpdateRate::PER_PASS, 0, pass), LayoutStage{},
                       kNullVertex);
    phaseV =
        g.addPhase(str("default"), 0, sets(UpdateRate::PER_PHASE, 3, phase), LayoutPhase{}, passV);
    library->init(&device);

    IShaderInfo s = shader();
    // Both local resources say binding 0 here; the engine's 2 for L2 and 4 for t4 are the ones
    // that count.
    s.descriptors[0].blocks = {block(0, "L2", {{"x", Type::FLOAT4, 1}})};
    s.descriptors[0].samplerTextures = {{0, "t4", Type::SAMPLER2D, 3, VF, {}}};
    s.descriptors[1].blocks = {block(0, "Mat", {{"tint", Type::FLOAT4, 1}}),
                               block(1, "Mat2", {{"k", Type::FLOAT4, 1}})};
    s.descriptors[1].samplerTextures = {{2, "albedo", Type::SAMPLER2D, 1, VF, {}},
                                        {3, "normal", Type::SAMPLER2D, 1, VF, {}}};
    EXPECT_TRUE(
        messages([&] { library->addEffect(effect({s}, {passInfo("prog")}).get()); }).empty());

    const gfx::ShaderInfo& info = library->getShaderInfo(phaseV, "prog");
    std::map<std::string, uint32_t> flattened;
    for (const auto& b : info.blocks) flattened[b.name] = b.flattened;
    for (const auto& t : info.samplerTextures) flattened[t.name] = t.flattened;
    // Buffers: pass takes 0 and 1, phase 2, so the instance set starts at 3 and L2 at binding 2
    // gets 5; its three buffers put batch at 6. Textures: pass takes 4 places and phase 1, so
    // instance starts at 5. t4 has binding 4, less the 3 buffers before it, plus 5, which is 6.
    // Instance has 5 textures, so batch starts at 10, and its 2 buffers are subtracted from the
    // bindings.
    EXPECT_EQ(flattened, (std::map<std::string, uint32_t>{{"P0", 0},
                                                          {"P1", 1},
                                                          {"H0", 2},
                                                          {"L2", 2 + 3},
                                                          {"Mat", 6},
                                                          {"Mat2", 7},
                                                          {"ps", 0},
                                                          {"hs", 4},
                                                          {"t4", 4 - 3 + 5},
                                                          {"albedo", 2 - 2 + 10},
                                                          {"normal", 3 - 2 + 10}}));
}

// A local resource is accepted when the engine's description knows its name and the binding given
// there is of a fitting type. Others are left out, while the program itself still registers.
TEST_F(NativeProgramLibraryTest, LocalResourcesTheEngineLacksAreLeftOutWithALine) {
    LocalDescription keep;
    auto& local = pipeline::localLayoutInfos;
    local = {};
    local.bindings = {{0, DescriptorType::SAMPLER_TEXTURE, 1, VF, {}},
                      {1, DescriptorType::UNIFORM_BUFFER, 1, VF, {}},
                      {2, DescriptorType::UNIFORM_BUFFER, 1, VF, {}},
                      {2, DescriptorType::SAMPLER_TEXTURE, 1, VF, {}}}; // the last match wins
    // The description sends this block to binding 0, which is a sampler texture, so the name alone
    // is not enough.
    local.blocks["OnTexture"] = {0, 0, "OnTexture", {}, 1, 0};
    local.blocks["Good"] = {0, 1, "Good", {}, 1, 0};
    local.samplers["onBuffer"] = {0, 1, "onBuffer", Type::SAMPLER2D, 1, 0};
    local.samplers["shadowed"] = {0, 2, "shadowed", Type::SAMPLER2D, 1, 0};
    initLibrary();

    IShaderInfo s = shader();
    s.descriptors[0].blocks = {block(0, "OnTexture", {}), block(0, "Good", {}),
                               block(0, "NotTheEngines", {})};
    s.descriptors[0].samplerTextures = {{0, "onBuffer", Type::SAMPLER2D, 1, VF, {}},
                                        {0, "unknown", Type::SAMPLER2D, 1, VF, {}},
                                        {0, "shadowed", Type::SAMPLER2D, 1, VF, {}}};
    // Listed among the shader's blocks but in none of its descriptor sets. It is reported, and its
    // binding 9 stays as the effect gave it because there is no placed value to take.
    s.blocks.push_back(block(9, "Loose", {}));
    std::vector<std::string> logged =
        messages([&] { library->addEffect(effect({s}, {passInfo("prog")}).get()); });
    EXPECT_THAT(logged,
                ElementsAre("Duplicate descriptor name: shadowed", "builtin UBO not available !",
                            "builtin sampler not available !", "builtin sampler not available !",
                            "block not found in shaderInfo"));
    const gfx::ShaderInfo& info = library->getShaderInfo(phaseV, "prog");
    // Set 2 is the local set, so filtering by it picks out the local resources that were accepted.
    std::vector<std::string> local2;
    for (const auto& b : info.blocks) {
        if (b.set == 2) local2.push_back(b.name);
    }
    for (const auto& t : info.samplerTextures) {
        if (t.set == 2) local2.push_back(t.name);
    }
    // Good sits on a uniform buffer. The name "shadowed" points at binding 2, which is listed
    // twice, and is accepted because the later entry is a sampler texture.
    EXPECT_THAT(local2, ElementsAre("Good", "shadowed"));
    EXPECT_EQ(library->getProgramInfo(phaseV, "prog").blocks.back().binding, 9U); // kept
}

// Builds the pass set range by range, the way a loaded graph would hold it, with bad entries mixed
// in. Registration must log those and place the rest.
TEST_F(NativeProgramLibraryTest, LoadedSetsOfEveryKindArePlacedAndBadEntriesSkipped) {
    library = std::make_unique<NativeProgramLibrary>();
    LayoutGraph& g = library->layoutGraph;
    const auto name = [&](const char* n) { return findOrAddDescriptorName(g, n); };
    DescriptorSetTable passSets;
    SetLayoutRecord& layout = passSets.try_emplace(UpdateRate::PER_PASS).first->second.layout;
    const auto range = [&](DescriptorTypeOrder order, uint32_t first, uint32_t count,
                           std::vector<DescriptorEntry> entries) {
        // An entry holds a name id, a uniform type and a count. The bindings of a range run on
        // from first, so the ranges below start where the one before them ended.
        DescriptorRange r(order, gfx::toNumber(VF), count);
        r.firstBinding = first;
        for (const auto& e : entries) r.descriptorList.push_back(e);
        layout.ranges.push_back(std::move(r));
    };
    const uint32_t ubo = name("Ubo");
    // The block is entered for Ubo and not for NoBlock, so the second entry of the uniform buffer
    // range has nothing to describe it.
    layout.uniformBlockMap.emplace(ubo,
                                   gfx::UniformBlock{0, 0, "Ubo", {{"v", Type::FLOAT4, 1}}, 1, 0});
    range(DescriptorTypeOrder::UNIFORM_BUFFER, 0, 2, {{ubo, 0, 1}, {name("NoBlock"), 0, 1}});
    range(DescriptorTypeOrder::DYNAMIC_UNIFORM_BUFFER, 2, 1, {{name("Dyn"), 0, 1}});
    range(DescriptorTypeOrder::SAMPLER_TEXTURE, 3, 1,
          {{name("tex"), gfx::toNumber(Type::SAMPLER2D), 1}});
    range(DescriptorTypeOrder::SAMPLER, 4, 1, {{name("smp"), 0, 2}});
    range(DescriptorTypeOrder::TEXTURE, 5, 1, {{name("img"), gfx::toNumber(Type::TEXTURE2D), 1}});
    // 9999 is past the end of the name list; the count of 4 for sbo is replaced by 1 in the shader
    // description.
    range(DescriptorTypeOrder::STORAGE_BUFFER, 6, 2, {{name("sbo"), 0, 4}, {9999, 0, 1}});
    range(DescriptorTypeOrder::DYNAMIC_STORAGE_BUFFER, 8, 1, {{name("dsb"), 0, 1}});
    range(DescriptorTypeOrder::STORAGE_IMAGE, 9, 1,
          {{name("simg"), gfx::toNumber(Type::IMAGE2D), 1}});
    range(DescriptorTypeOrder::INPUT_ATTACHMENT, 10, 1, {{name("sub"), 0, 1}});
    // No order this code knows: the range is reported and skipped, and the one after it is still
    // read.
    range(static_cast<DescriptorTypeOrder>(12), 11, 1, {{name("odd"), 0, 1}});
    // An archive id past the name list used to throw out of the registration.
    range(DescriptorTypeOrder::SAMPLER_TEXTURE, 12, 2, {{4242, 0, 1}, {name("after"), 0, 1}});
    passV = g.addStage(str("default"), 0, std::move(passSets), LayoutStage{}, kNullVertex);
    phaseV = g.addPhase(str("default"), 0, {}, LayoutPhase{}, passV);
    library->init(&device);

    std::vector<std::string> logged;
    EXPECT_NO_THROW(logged = messages(
                        [&] { library->addEffect(effect({shader()}, {passInfo("prog")}).get()); }));
    EXPECT_THAT(logged, ElementsAre("Failed to find uniform block in layout",
                                    "Uniform buffer binding mismatch for set",
                                    testing::StartsWith("Descriptor id 9999 names no descriptor"),
                                    "Unknown descriptor type",
                                    testing::StartsWith("Descriptor id 4242 names no descriptor")));
    const gfx::ShaderInfo& info = library->getShaderInfo(phaseV, "prog");
    ASSERT_FALSE(info.blocks.empty());
    EXPECT_EQ(info.blocks[0].name, "Ubo");
    ASSERT_EQ(info.buffers.size(), 1U);
    EXPECT_EQ(info.buffers[0].count, 1U); // whatever the layout says
    EXPECT_EQ(info.buffers[0].memoryAccess, gfx::MemoryAccessBit::READ_WRITE);
    // A sampler keeps the count of its entry, 2, unlike the storage buffer above.
    EXPECT_EQ(info.samplers.at(0).count, 2U);
    EXPECT_EQ(info.textures.at(0).binding, 5U);
    EXPECT_EQ(info.images.at(0).name, "simg");
    EXPECT_EQ(info.subpassInputs.at(0).flattened, 0U);
    std::vector<std::pair<std::string, uint32_t>> textures;
    for (const auto& t : info.samplerTextures) {
        if (t.set == 0) textures.emplace_back(t.name, t.binding);
    }
    // The nameless entry 4242 still uses up binding 12, so "after" lands on 13. Closing the gap
    // would disagree with the layout that was made for the set.
    EXPECT_THAT(textures, ElementsAre(std::make_pair("tex", 3U), std::make_pair("after", 13U)));
}

TEST_F(NativeProgramLibraryTest, AProgramIndexEntryFromTheArchiveKeepsItsValue) {
    library = std::make_unique<NativeProgramLibrary>();
    buildGraph();
    LayoutPhase& phase = library->layoutGraph.phase(phaseV);
    // An entry as a loaded graph would have it: the name already leads to index 0, though the
    // program there is empty.
    phase.programs.emplace_back();
    phase.programIndex.emplace(str("prog"), 0U);
    library->init(&device);
    library->addEffect(effect({shader()}, {passInfo("prog")}).get());
    EXPECT_EQ(library->getProgramID(phaseV, "prog"), 0U);
    // Registration appends its own entry at index 1, but the name keeps leading to 0.
    EXPECT_EQ(phase.programs.size(), 2U);
    // The loaded entry has no batch set: the material layout falls back to the empty one.
    EXPECT_EQ(library->getMaterialDescriptorSetLayout(&device, phaseV, "prog"),
              library->emptySetLayout.get());
}

// ---------------------------------------------------------------------------------------------
// Source binding patching

gfx::ShaderInfo placed() {
    // The entries start with set and binding, so Constants belongs at set 1, binding 0 and
    // albedoMap at set 1, binding 3. The patching cases below look their numbers up here.
    gfx::ShaderInfo info;
    info.blocks = {{1, 0, "Constants", {}, 1, 0}};
    info.samplerTextures = {{1, 3, "albedoMap", Type::SAMPLER2D, 1, 0},
                            {0, 7, "shadowMap", Type::SAMPLER2D, 1, 0}};
    info.subpassInputs = {{0, 4, "gbufferA", 1, 0}};
    info.buffers = {{1, 2, "Particles", 1, gfx::MemoryAccessBit::READ_WRITE, 0}};
    info.images = {{2, 6, "Constants", Type::IMAGE2D, 1, {}, 0}}; // blocks come first
    return info;
}

// Compares whole texts, since whitespace, precision words and block members must come through
// unchanged.
TEST(PatchShaderBindings, RewritesDeclarationsByteForByte) {
    struct Case {
        const char* what;
        std::string source;
        std::string expected;
    };
    // The new layout takes the place of the statement's old one and drops std140 or std430, but
    // keeps an input attachment index. A statement without a layout gets one right after the
    // semicolon before it. The keyword is recognised after a space, not after a line break, so
    // that row stays as it is. A name that cannot be matched, be it foreign or preceded by a tab,
    // gets set 0, binding 0.
    const std::vector<Case> cases{
        {"block with a qualifier", "layout(std140) uniform Constants {",
         "layout(set = 1, binding = 0) uniform Constants {"},
        {"old set and binding", "layout(set = 0, binding = 5) uniform sampler2D albedoMap;",
         "layout(set = 1, binding = 3) uniform sampler2D albedoMap;"},
        {"no qualifier", "; uniform highp sampler2D shadowMap;",
         ";layout(set = 0, binding = 7) uniform highp sampler2D shadowMap;"},
        {"input attachment",
         "layout(input_attachment_index = 0, set = 0, binding = 1) uniform subpassInput gbufferA;",
         "layout(set = 0, binding = 4, input_attachment_index = 0) uniform subpassInput "
         "gbufferA;"},
        {"storage buffer", "layout(std430) readonly buffer Particles {",
         "layout(set = 1, binding = 2) readonly buffer Particles {"},
        {"keyword at a line start", "\nuniform sampler2D albedoMap;",
         "\nuniform sampler2D albedoMap;"},
        {"foreign name", "x; uniform vec4 other;",
         "x;layout(set = 0, binding = 0) uniform vec4 other;"},
        {"an earlier statement's layout",
         "layout(location = 0) in vec4 p; uniform sampler2D albedoMap;",
         "layout(location = 0) in vec4 p;layout(set = 1, binding = 3) uniform sampler2D "
         "albedoMap;"},
        {"tab before the name", "; uniform sampler2D\talbedoMap;",
         ";layout(set = 0, binding = 0) uniform sampler2D\talbedoMap;"},
        {"members untouched, search resumes after the statement",
         "layout(std140) uniform Constants { vec4 a; }; uniform sampler2D albedoMap;",
         "layout(set = 1, binding = 0) uniform Constants { vec4 a; };layout(set = 1, binding = "
         "3) uniform sampler2D albedoMap;"},
        {"whitespace before the end", "; uniform sampler2D albedoMap  \n;",
         ";layout(set = 1, binding = 3) uniform sampler2D albedoMap  \n;"},
        {"both keywords", "; uniform sampler2D shadowMap; buffer Particles { int x; };",
         ";layout(set = 0, binding = 7) uniform sampler2D shadowMap;layout(set = 1, binding = 2) "
         "buffer Particles { int x; };"},
    };
    const gfx::ShaderInfo info = placed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text is patched in place, so each row works on a copy and its source stays available
        // for comparison.
        std::string text = c.source;
        patchShaderBindings(info, text, ksstd::pmr::new_delete_resource());
        EXPECT_EQ(text, c.expected);
    }
}

TEST(PatchShaderBindings, MalformedStatementsStayAndTheRestIsPatched) {
    const gfx::ShaderInfo info = placed();
    // The second statement has no semicolon. The first must be patched all the same, and the open
    // one left as it stands.
    std::string open = "; uniform sampler2D shadowMap; uniform sampler2D albedoMap";
    // Here the bracket of the layout is not closed. The search has to go on after that block and
    // still patch shadowMap to set 0, binding 7.
    std::string unclosed =
        "layout(std140 uniform Constants { vec4 a; }; uniform sampler2D shadowMap;";
    std::vector<std::string> logged = messages([&] {
        patchShaderBindings(info, open, ksstd::pmr::new_delete_resource());
        patchShaderBindings(info, unclosed, ksstd::pmr::new_delete_resource());
    });
    EXPECT_EQ(open,
              ";layout(set = 0, binding = 7) uniform sampler2D shadowMap; uniform sampler2D "
              "albedoMap");
    EXPECT_EQ(unclosed,
              "layout(std140 uniform Constants { vec4 a; };layout(set = 0, binding = 7) "
              "uniform sampler2D shadowMap;");
    // One line for each text, in the order of the two calls; the wording is the same for a missing
    // semicolon and for an unclosed bracket.
    EXPECT_THAT(logged, ElementsAre(testing::HasSubstr("unterminated 'uniform' declaration"),
                                    testing::HasSubstr("unterminated 'uniform' declaration")));
}

} // namespace
} // namespace ks::render
