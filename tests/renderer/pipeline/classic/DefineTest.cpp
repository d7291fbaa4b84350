/*
 * Holds the engine's built-in uniform blocks, samplers, set layouts and binding mapping to literal
 * expected values and to the text of the script reference. Two hand-written tables, one of blocks
 * and one of samplers, drive both the definition test and the reference test, and the latter also
 * depends on their row order. A small line parser turns the reference into rows of strings for
 * that comparison. The set layout and skinning tests use state in ks::pipeline that outlives a
 * single test, so they fill it before reading it. The last tests cover phase bits, rounding to
 * powers of two and a format query.
 */
#include "kestrel/render-runtime/ShaderBindings.h"

#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
namespace pipeline = ks::pipeline;

namespace {

// One expected block member. The type is the enum's plain number, and count is the array length, 1
// for a member that is not an array.
struct Member {
    const char* name;
    uint32_t type;
    uint32_t count;
};

// One expected block, reached through its getter. Types and stages are written as numbers rather
// than enumerators, so a renumbered enum fails the test just as a changed definition does.
struct BlockRow {
    const pipeline::BuiltinBlock& (*get)();
    uint32_t set, binding;
    const char* name;
    uint32_t descriptorType, stages, size;
    std::vector<Member> members;
};

// Every built-in block as the shaders declare it (KSSkinning apart: its size follows the
// joint capacity).
const std::vector<BlockRow>& blockRows() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The order of rows has to match the order of blocks in the script reference. Each size is the
    // sum of its members: KSCamera has 6 matrices of 64 bytes and 13 vectors of 16, so 384 + 208 =
    // 592. Arrays multiply: ks_matWorlds is 10 x 64 = 640.
    static const std::vector<BlockRow> rows = {
        {pipeline::UBOGlobal::get,
         0,
         0,
         "KSGlobal",
         1,
         0x3F,
         80,
         {{"ks_time", 16, 1},
          {"ks_screenSize", 16, 1},
          {"ks_nativeSize", 16, 1},
          {"ks_probeInfo", 16, 1},
          {"ks_debug_view_mode", 16, 1}}},
        {pipeline::UBOCamera::get,
         0,
         1,
         "KSCamera",
         2,
         0x3F,
         592,
         {{"ks_matView", 25, 1},
          {"ks_matViewInv", 25, 1},
          {"ks_matProj", 25, 1},
          {"ks_matProjInv", 25, 1},
          {"ks_matViewProj", 25, 1},
          {"ks_matViewProjInv", 25, 1},
          {"ks_cameraPos", 16, 1},
          {"ks_surfaceTransform", 16, 1},
          {"ks_screenScale", 16, 1},
          {"ks_exposure", 16, 1},
          {"ks_mainLitDir", 16, 1},
          {"ks_mainLitColor", 16, 1},
          {"ks_ambientSky", 16, 1},
          {"ks_ambientGround", 16, 1},
          {"ks_fogColor", 16, 1},
          {"ks_fogBase", 16, 1},
          {"ks_fogAdd", 16, 1},
          {"ks_nearFar", 16, 1},
          {"ks_viewPort", 16, 1}}},
        {pipeline::UBOShadow::get,
         0,
         2,
         "KSShadow",
         1,
         0x3F,
         256,
         {{"ks_matLightView", 25, 1},
          {"ks_matLightViewProj", 25, 1},
          {"ks_shadowInvProjDepthInfo", 16, 1},
          {"ks_shadowProjDepthInfo", 16, 1},
          {"ks_shadowProjInfo", 16, 1},
          {"ks_shadowNFLSInfo", 16, 1},
          {"ks_shadowWHPBInfo", 16, 1},
          {"ks_shadowLPNNInfo", 16, 1},
          {"ks_shadowColor", 16, 1},
          {"ks_planarNDInfo", 16, 1}}},
        {pipeline::UBOCSM::get,
         0,
         3,
         "KSCSM",
         1,
         0x10,
         656,
         {{"ks_csmViewDir0", 16, 4},
          {"ks_csmViewDir1", 16, 4},
          {"ks_csmViewDir2", 16, 4},
          {"ks_csmAtlas", 16, 4},
          {"ks_matCSMViewProj", 25, 4},
          {"ks_csmProjDepthInfo", 16, 4},
          {"ks_csmProjInfo", 16, 4},
          {"ks_csmSplitsInfo", 16, 1}}},
        {pipeline::UBOLocalBatched::get,
         2,
         0,
         "KSLocalBatched",
         1,
         0x01,
         640,
         {{"ks_matWorlds", 25, 10}}},
        {pipeline::UBOLocal::get,
         2,
         0,
         "KSLocal",
         1,
         0x31,
         224,
         {{"ks_matWorld", 25, 1},
          {"ks_matWorldIT", 25, 1},
          {"ks_lightingMapUVParam", 16, 1},
          {"ks_localShadowBias", 16, 1},
          {"ks_reflectionProbeData1", 16, 1},
          {"ks_reflectionProbeData2", 16, 1},
          {"ks_reflectionProbeBlendData1", 16, 1},
          {"ks_reflectionProbeBlendData1", 16, 1}}},
        {pipeline::UBOWorldBound::get,
         2,
         0,
         "KSWorldBound",
         1,
         0x31,
         32,
         {{"ks_worldBoundCenter", 16, 1}, {"ks_worldBoundHalfExtents", 16, 1}}},
        {pipeline::UBOForwardLight::get,
         2,
         1,
         "KSForwardLight",
         2,
         0x10,
         80,
         {{"ks_lightPos", 16, 1},
          {"ks_lightColor", 16, 1},
          {"ks_lightSizeRangeAngle", 16, 1},
          {"ks_lightDir", 16, 1},
          {"ks_lightBoundingSizeVS", 16, 1}}},
        {pipeline::UBOSkinningAnimation::get,
         2,
         2,
         "KSSkinningAnimation",
         1,
         0x01,
         16,
         {{"ks_jointAnimInfo", 16, 1}}},
        {pipeline::UBOSkinningTexture::get,
         2,
         3,
         "KSSkinningTexture",
         1,
         0x01,
         16,
         {{"ks_jointTextureInfo", 16, 1}}},
        {pipeline::UBOMorph::get,
         2,
         4,
         "KSMorph",
         1,
         0x01,
         256,
         {{"ks_displacementWeights", 16, 15}, {"ks_displacementTextureInfo", 16, 1}}},
        {pipeline::UBOUILocal::get, 2, 5, "KSUILocal", 2, 0x01, 16, {{"ks_local_data", 16, 1}}},
        {pipeline::UBOSH::get,
         2,
         6,
         "KSSH",
         1,
         0x10,
         112,
         {{"ks_sh_linear_const_r", 16, 1},
          {"ks_sh_linear_const_g", 16, 1},
          {"ks_sh_linear_const_b", 16, 1},
          {"ks_sh_quadratic_r", 16, 1},
          {"ks_sh_quadratic_g", 16, 1},
          {"ks_sh_quadratic_b", 16, 1},
          {"ks_sh_quadratic_a", 16, 1}}},
    };
    return rows;
}

// The sampler counterpart of BlockRow. It holds only pointers and numbers, which lets the table
// below be constexpr.
struct SamplerRow {
    const pipeline::BuiltinSampler& (*get)();
    uint32_t set, binding;
    const char* name;
    uint32_t descriptorType, stages, type;
};

// Row order again has to follow the script reference. Bindings continue after the blocks of the
// same set: 4 to 7 in set 0, and 7 to 18 in set 2, where the two joint textures share binding 7.
// The storage image at 14 is described by the same type as the samplers.
constexpr SamplerRow SAMPLER_ROWS[] = {
    {pipeline::SHADOWMAP::get, 0, 4, "ks_shadowMap", 0x10, 0x10, 28},
    {pipeline::ENVIRONMENT::get, 0, 5, "ks_environment", 0x10, 0x10, 31},
    {pipeline::SPOTSHADOWMAP::get, 0, 6, "ks_spotShadowMap", 0x10, 0x10, 28},
    {pipeline::DIFFUSEMAP::get, 0, 7, "ks_diffuseMap", 0x10, 0x10, 31},
    {pipeline::JOINTTEXTURE::get, 2, 7, "ks_jointTexture", 0x10, 0x01, 28},
    {pipeline::REALTIMEJOINTTEXTURE::get, 2, 7, "ks_realtimeJoint", 0x10, 0x01, 28},
    {pipeline::POSITIONMORPH::get, 2, 8, "ks_PositionDisplacements", 0x10, 0x01, 28},
    {pipeline::NORMALMORPH::get, 2, 9, "ks_NormalDisplacements", 0x10, 0x01, 28},
    {pipeline::TANGENTMORPH::get, 2, 10, "ks_TangentDisplacements", 0x10, 0x01, 28},
    {pipeline::LIGHTMAPTEXTURE::get, 2, 11, "ks_lightingMap", 0x10, 0x10, 28},
    {pipeline::SPRITETEXTURE::get, 2, 12, "ks_spriteTexture", 0x10, 0x10, 28},
    {pipeline::REFLECTIONTEXTURE::get, 2, 13, "ks_reflectionTexture", 0x10, 0x10, 28},
    {pipeline::REFLECTIONSTORAGE::get, 2, 14, "ks_reflectionStorage", 0x80, 0x20, 41},
    {pipeline::REFLECTIONPROBECUBEMAP::get, 2, 15, "ks_reflectionProbeCubemap", 0x10, 0x10, 31},
    {pipeline::REFLECTIONPROBEPLANARMAP::get, 2, 16, "ks_reflectionProbePlanarMap", 0x10, 0x10, 28},
    {pipeline::REFLECTIONPROBEDATAMAP::get, 2, 17, "ks_reflectionProbeDataMap", 0x10, 0x10, 28},
    {pipeline::REFLECTIONPROBEBLENDCUBEMAP::get, 2, 18, "ks_reflectionProbeBlendCubemap", 0x10,
     0x10, 31},
};

// Checks each definition and also the descriptor and layout values derived from it.
TEST(BuiltinLayouts, BlocksAreWhatTheShadersDeclare) {
    for (const BlockRow& row : blockRows()) {
        SCOPED_TRACE(row.name);
        const pipeline::BuiltinBlock& block = row.get();
        EXPECT_EQ(block.set, row.set);
        EXPECT_EQ(block.binding, row.binding);
        EXPECT_EQ(block.name, row.name);
        EXPECT_EQ(gfx::toNumber(block.descriptorType), row.descriptorType);
        EXPECT_EQ(gfx::toNumber(block.stageFlags), row.stages);
        EXPECT_EQ(block.size(), row.size);
        // Fatal because the loop indexes the block's members by the row's length.
        ASSERT_EQ(block.members.size(), row.members.size());
        for (size_t i = 0; i < row.members.size(); ++i) {
            EXPECT_EQ(block.members[i].name, row.members[i].name);
            EXPECT_EQ(gfx::toNumber(block.members[i].type), row.members[i].type);
            EXPECT_EQ(block.members[i].count, row.members[i].count);
        }
        const gfx::DescriptorSetLayoutBinding descriptor = block.descriptor();
        EXPECT_EQ(descriptor.binding, row.binding);
        // This counts descriptors, not members, so it is 1 even for a block made of arrays such as
        // KSCSM.
        EXPECT_EQ(descriptor.count, 1U);
        EXPECT_TRUE(descriptor.immutableSamplers.empty());
        EXPECT_EQ(block.layout().count, 1U);
    }
    for (const SamplerRow& row : SAMPLER_ROWS) {
        SCOPED_TRACE(row.name);
        const pipeline::BuiltinSampler& sampler = row.get();
        EXPECT_EQ(sampler.set, row.set);
        EXPECT_EQ(sampler.binding, row.binding);
        EXPECT_EQ(sampler.name, row.name);
        EXPECT_EQ(gfx::toNumber(sampler.descriptorType), row.descriptorType);
        EXPECT_EQ(gfx::toNumber(sampler.stageFlags), row.stages);
        EXPECT_EQ(gfx::toNumber(sampler.type), row.type);
        EXPECT_EQ(sampler.layout().count, 1U);
        EXPECT_EQ(sampler.layout().flattened, 0U);
    }
    // The compile-time constant is checked apart from the run-time size() in the table; both have
    // to give 16 vectors of 16 bytes.
    EXPECT_EQ(pipeline::UBOMorph::SIZE, 256U);
    EXPECT_EQ(pipeline::REFLECTIONSTORAGE::get().storageLayout().memoryAccess,
              gfx::MemoryAccessBit::READ_WRITE);
}

// The script reference's section on the built-in blocks, as rows of cells: the reference is
// written from the definitions' source text, so this holds it to what they give at run time.
struct ReferenceBlock {
    // The header keeps the whole "Set ..." line unparsed; the test takes it apart, so that a
    // mismatch can print the line as written.
    std::string name, header;
    std::vector<std::vector<std::string>> rows; // member, type, count, offset
};

struct ReferenceSection {
    std::vector<ReferenceBlock> blocks;
    std::vector<std::vector<std::string>> samplers; // name, set, binding, type, stages
};

// Splits one table line at its bars, trims blanks and strips a surrounding pair of backticks. "|
// `ks_time` | vec4 | 1 | 0 |" gives ks_time, vec4, 1 and 0. The closing bar adds no cell because
// nothing follows it, but trailing blanks would add an empty one, so callers ask for a minimum
// number of cells. A bar inside a cell would split it.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    // Drops the leading bar, which would otherwise give an empty first cell. The line must not be
    // empty, and the caller passes only lines that begin with a bar.
    std::stringstream stream(line.substr(1));
    std::string cell;
    while (std::getline(stream, cell, '|')) {
        const size_t first = cell.find_first_not_of(' ');
        const size_t last = cell.find_last_not_of(' ');
        // A cell of blanks only has no first character to find, so it becomes an empty string
        // instead of going through the subtraction.
        cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
        // A lone backtick is both front and back of its cell; the length check keeps it from being
        // taken for a pair.
        if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
            cell = cell.substr(1, cell.size() - 2);
        }
        cells.push_back(cell);
    }
    return cells;
}

// Reads the file line by line and keeps only what lies under one heading. A table line counts only
// if its first cell opens with a backtick, which passes over column titles without one and
// separator lines. A file that can't be opened yields no lines and so an empty section, which the
// test's count check then reports.
ReferenceSection readReferenceSection() {
    ReferenceSection section;
    std::ifstream file(KS_SCRIPT_API_REFERENCE);
    std::string line;
    bool inside = false;
    bool samplers = false;
    while (std::getline(file, line)) {
        // Matches second-level headings only, since a "### " line has a third hash where this
        // prefix has a blank. The first such heading after the wanted one ends the reading.
        if (line.rfind("## ", 0) == 0) {
            if (inside) break;
            inside = line == "## Uniform blocks a shader can read";
            continue;
        }
        if (!inside) continue;
        if (line == "### Samplers and storage images") {
            // Never set back, so every later table row in the section goes to the samplers. The
            // sampler table therefore has to come after all the blocks.
            samplers = true;
        } else if (line.rfind("### `", 0) == 0) {
            // Cuts the 5 characters before the name and the closing backtick. "### `KSGlobal`" is
            // 14 long, so 14 - 6 = 8 characters are kept from position 5.
            section.blocks.push_back({line.substr(5, line.size() - 6), "", {}});
        } else if (line.rfind("Set ", 0) == 0 && !section.blocks.empty()) {
            // The check on `blocks` guards back(), as such a line could come before any block
            // heading.
            section.blocks.back().header = line;
        } else if (line.rfind("| `", 0) == 0) {
            (samplers ? section.samplers : section.blocks.back().rows).push_back(cellsOf(line));
        }
    }
    return section;
}

// Turns text such as "VERTEX | FRAGMENT" into the combined stage bits. Words are split at white
// space, so the bars need blanks around them; without these the whole text would be one unknown
// word. Empty text gives 0.
uint32_t stagesOf(const std::string& text) {
    struct Stage {
        const char* name;
        gfx::ShaderStageFlagBit bit;
    };
    constexpr Stage STAGES[] = {{"VERTEX", gfx::ShaderStageFlagBit::VERTEX},
                                {"FRAGMENT", gfx::ShaderStageFlagBit::FRAGMENT},
                                {"COMPUTE", gfx::ShaderStageFlagBit::COMPUTE},
                                {"ALL", gfx::ShaderStageFlagBit::ALL}};
    uint32_t bits = 0;
    std::stringstream stream(text);
    std::string word;
    while (stream >> word) {
        if (word == "|") continue;
        bool known = false;
        for (const Stage& stage : STAGES) {
            if (word == stage.name) {
                bits |= gfx::toNumber(stage.bit);
                known = true;
            }
        }
        // The non-fatal form is needed here, because a fatal assertion returns without a value and
        // can't be used in a function that returns one. An unknown word adds no bits and the scan
        // goes on.
        EXPECT_TRUE(known) << word;
    }
    return bits;
}

// Names the types as the reference spells them. The default text appears in no expected header, so
// a block of some other type fails the comparison instead of passing unnoticed.
const char* descriptorName(gfx::DescriptorType type) {
    switch (type) {
    case gfx::DescriptorType::UNIFORM_BUFFER: return "UNIFORM_BUFFER";
    case gfx::DescriptorType::DYNAMIC_UNIFORM_BUFFER: return "DYNAMIC_UNIFORM_BUFFER";
    default: return "another descriptor type";
    }
}

// Gives the shader-side spelling used in the reference's type column, with a default that is meant
// to match nothing there.
const char* typeName(gfx::Type type) {
    switch (type) {
    case gfx::Type::FLOAT4: return "vec4";
    case gfx::Type::MAT4: return "mat4";
    case gfx::Type::SAMPLER2D: return "sampler2D";
    case gfx::Type::SAMPLER_CUBE: return "samplerCube";
    case gfx::Type::IMAGE2D: return "image2D";
    default: return "another type";
    }
}

// Compares text with definitions by position, so a block or sampler that is moved in only one
// place fails even if its values are right.
TEST(BuiltinLayouts, TheScriptReferenceListsTheBlocksAsDefined) {
    const ReferenceSection section = readReferenceSection();
    std::vector<const pipeline::BuiltinBlock*> blocks;
    for (const BlockRow& row : blockRows()) blocks.push_back(&row.get());
    // KSSkinning has no row in the table, so it is added here, and the reference has to list it
    // last among the blocks.
    blocks.push_back(&pipeline::UBOSkinning::get());
    // Fatal because both lists are indexed together below. The message names the file, which helps
    // when the path is wrong and nothing was read.
    ASSERT_EQ(section.blocks.size(), blocks.size()) << KS_SCRIPT_API_REFERENCE;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const pipeline::BuiltinBlock& block = *blocks[b];
        const ReferenceBlock& listed = section.blocks[b];
        SCOPED_TRACE(block.name);
        EXPECT_EQ(listed.name, block.name);
        // "Set 0, binding 1, `DYNAMIC_UNIFORM_BUFFER`, stages `ALL`, 592 bytes (...)."
        const std::string header = "Set " + std::to_string(block.set) + ", binding " +
                                   std::to_string(block.binding) + ", `" +
                                   descriptorName(block.descriptorType) + "`, stages `";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It is fatal because the stage text is then cut out right behind the prefix.
        ASSERT_EQ(listed.header.rfind(header, 0), 0U) << listed.header;
        const size_t stagesEnd = listed.header.find('`', header.size());
        ASSERT_NE(stagesEnd, std::string::npos) << listed.header;
        EXPECT_EQ(stagesOf(listed.header.substr(header.size(), stagesEnd - header.size())),
                  gfx::toNumber(block.stageFlags));
        const bool skinning = block.name == "KSSkinning"; // its count follows the capacity
        if (!skinning) {
            // The comma and blank in front keep a shorter number from matching the tail of a
            // longer one: 80 is not found in ", 180 bytes (".
            EXPECT_NE(listed.header.find(", " + std::to_string(block.size()) + " bytes ("),
                      std::string::npos)
                << listed.header;
        }
        ASSERT_EQ(listed.rows.size(), block.members.size());
        // A running sum of the preceding members, with no padding added. In KSCamera six matrices
        // of 64 bytes come first, so ks_cameraPos is expected at 384. In KSCSM four arrays of 4 x
        // 16 bytes put ks_matCSMViewProj at 256, and its 4 x 64 bytes put the next member at 512.
        uint32_t offset = 0;
        for (size_t m = 0; m < block.members.size(); ++m) {
            const gfx::Uniform& member = block.members[m];
            const std::vector<std::string>& row = listed.rows[m];
            // The cells up to index 3 are read below; further ones are ignored.
            ASSERT_GE(row.size(), 4U);
            EXPECT_EQ(row[0], member.name);
            EXPECT_EQ(row[1], typeName(member.type)) << member.name;
            if (!skinning) {
                EXPECT_EQ(row[2], std::to_string(member.count)) << member.name;
            }
            EXPECT_EQ(row[3], std::to_string(offset)) << member.name;
            offset += gfx::getTypeSize(member.type) * member.count;
        }
    }
    ASSERT_EQ(section.samplers.size(), std::size(SAMPLER_ROWS));
    for (size_t i = 0; i < std::size(SAMPLER_ROWS); ++i) {
        const pipeline::BuiltinSampler& sampler = SAMPLER_ROWS[i].get();
        const std::vector<std::string>& row = section.samplers[i];
        SCOPED_TRACE(sampler.name);
        // One cell more than for a block member, as the stages are read from index 4.
        ASSERT_GE(row.size(), 5U);
        EXPECT_EQ(row[0], sampler.name);
        EXPECT_EQ(row[1], std::to_string(sampler.set));
        EXPECT_EQ(row[2], std::to_string(sampler.binding));
        EXPECT_EQ(row[3], typeName(sampler.type));
        EXPECT_EQ(stagesOf(row[4]), gfx::toNumber(sampler.stageFlags));
    }
}

TEST(BuiltinLayouts, SetDescriptionsAfterFilling) {
    pipeline::GlobalDSManager::setDescriptorSetLayout();
    // A copy, not a reference, so that it still shows the first run's result after the second. If
    // filling appended instead of replacing, the counts below would grow.
    const pipeline::DescriptorSetLayoutInfos local = pipeline::localLayoutInfos;
    pipeline::GlobalDSManager::setDescriptorSetLayout(); // a second run changes nothing
    const pipeline::DescriptorSetLayoutInfos& global = pipeline::globalLayoutInfos;
    // The four global blocks take bindings 0 to 3 and the four samplers 4 to 7, which makes 8
    // bindings with none shared.
    EXPECT_EQ(global.blocks.size(), 4U);
    EXPECT_EQ(global.samplers.size(), 4U);
    ASSERT_EQ(global.bindings.size(), 8U);
    EXPECT_EQ(pipeline::localLayoutInfos.blocks.size(), 10U);
    EXPECT_EQ(pipeline::localLayoutInfos.samplers.size(), 12U);
    EXPECT_EQ(pipeline::localLayoutInfos.storeImages.size(), 1U);
    // The 10 blocks, 12 samplers and 1 storage image are 23 entries on 19 bindings. Three blocks
    // share binding 0, two samplers share binding 7, and KSSkinning falls on a binding that
    // another block also uses. Fatal because the loop indexes up to 18.
    ASSERT_EQ(pipeline::localLayoutInfos.bindings.size(), 19U);
    for (uint32_t i = 0; i < 19; ++i) {
        // Position and binding number have to agree, which is what lets other code index this list
        // by binding.
        EXPECT_EQ(pipeline::localLayoutInfos.bindings[i].binding, i);
        EXPECT_EQ(pipeline::localLayoutInfos.bindings[i].descriptorType,
                  local.bindings[i].descriptorType);
    }
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(global.bindings[i].binding, i);
    EXPECT_EQ(global.bindings[1].descriptorType, gfx::DescriptorType::DYNAMIC_UNIFORM_BUFFER);
    // Shared bindings keep the later entry's description.
    EXPECT_EQ(pipeline::localLayoutInfos.bindings[0].stageFlags,
              pipeline::UBOWorldBound::get().stageFlags);
    EXPECT_EQ(pipeline::localLayoutInfos.bindings[14].descriptorType,
              gfx::DescriptorType::STORAGE_IMAGE);
    EXPECT_EQ(pipeline::localLayoutInfos.blocks.at("KSLocal").members.size(), 8U);
}

TEST(BuiltinLayouts, SkinningFollowsTheJointCapacity) {
    pipeline::UBOSkinning::initLayout(256);
    // Each joint takes 3 array entries: 256 x 3 = 768. At 16 bytes an entry that is 12288 bytes,
    // and count() is a quarter of it, 3072.
    EXPECT_EQ(pipeline::UBOSkinning::get().members[0].count, 768U);
    EXPECT_EQ(pipeline::UBOSkinning::size(), 12288U);
    EXPECT_EQ(pipeline::UBOSkinning::count(), 3072U);
    // The resize works on the local layout infos, so these are filled first; at() below would
    // throw if KSSkinning were not in the map.
    pipeline::GlobalDSManager::setDescriptorSetLayout();
    pipeline::resizeLocalSkinningLayout(72);
    // 72 joints x 3 entries = 216, replacing the count that came from the capacity of 256. The
    // binding itself has to stay where it was.
    EXPECT_EQ(pipeline::localLayoutInfos.blocks.at("KSSkinning").members[0].count, 216U);
    EXPECT_EQ(pipeline::localLayoutInfos.bindings[3].binding, 3U);
    // A static that can be assigned at run time. Its value, like the resized layout, remains for
    // later tests in the same process.
    pipeline::SkinningJointCapacity::jointUniformCapacity = 72;
    EXPECT_EQ(pipeline::SkinningJointCapacity::jointUniformCapacity, 72U);
}

TEST(BuiltinLayouts, BindingMappingHandedToTheDevice) {
    const gfx::BindingMappingInfo& m = pipeline::pipelineBindingMapping;
    using V = std::vector<uint32_t>;
    // The slots add up to the set layouts tested above: slot 0 has 4 blocks + 4 sampler textures =
    // 8, and slot 2 has 7 + 7 + 5 images = 19. These are the binding counts of the global and the
    // local set.
    EXPECT_EQ(m.maxBlockCounts, (V{4, 0, 7, 0}));
    EXPECT_EQ(m.maxSamplerTextureCounts, (V{4, 0, 7, 0}));
    EXPECT_EQ(m.maxSamplerCounts, (V{0, 0, 0, 0}));
    EXPECT_EQ(m.maxTextureCounts, (V{0, 0, 0, 0}));
    EXPECT_EQ(m.maxBufferCounts, (V{0, 0, 0, 0}));
    EXPECT_EQ(m.maxImageCounts, (V{0, 0, 5, 0}));
    EXPECT_EQ(m.maxSubpassInputCounts, (V{0, 0, 0, 0}));
    EXPECT_EQ(m.setIndices, (V{0, 2, 1, 3}));
}

TEST(BuiltinLayouts, PhaseBitsWrapAfterThirtyTwoNames) {
    // Names unique to this test: the registry is process-wide.
    const uint32_t first = ks::pipeline::getPhaseBit("phase-test-0");
    // Asking again for a known name returns its bit and uses up no new one, otherwise the sequence
    // below would be off by one.
    EXPECT_EQ(ks::pipeline::getPhaseBit("phase-test-0"), first);
    uint32_t previous = first;
    for (int i = 1; i < 32; ++i) {
        const uint32_t bit = ks::pipeline::getPhaseBit("phase-test-" + std::to_string(i));
        // The first bit depends on how many names were registered earlier in the process, so only
        // the step is checked. Shifting 0x80000000 left in 32 bits would give 0, so after the top
        // bit the sequence is expected to restart at 1.
        EXPECT_EQ(bit, previous == 0x80000000U ? 1U : previous << 1);
        previous = bit;
    }
    EXPECT_EQ(ks::pipeline::getPhaseBit("phase-test-32"), first); // 32 names later: same bit
}

TEST(BuiltinLayouts, PowersOfTwoAndR32FloatSupport) {
    struct Case {
        uint32_t value, expected;
    };
    // Powers of two map to themselves, others round up (5 to 8, 65 to 128), and 0 stays 0. The top
    // bit is the largest input that has a result in 32 bits.
    constexpr Case CASES[] = {{0, 0},   {1, 1},    {5, 8},
                              {64, 64}, {65, 128}, {0x80000000U, 0x80000000U}};
    for (const Case& c : CASES) EXPECT_EQ(pipeline::nextPow2(c.value), c.expected) << c.value;

    gfx::test::RecordingDevice device;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    device.setFormatFeatures(gfx::Format::R32F, gfx::FormatFeatureBit::RENDER_TARGET |
                                                    gfx::FormatFeatureBit::SAMPLED_TEXTURE);
    EXPECT_TRUE(pipeline::supportsR32FloatTexture(&device));
    // Sets the same format again without the render target bit, to show that sampling alone is not
    // enough for support.
    device.setFormatFeatures(gfx::Format::R32F, gfx::FormatFeatureBit::SAMPLED_TEXTURE);
    EXPECT_FALSE(pipeline::supportsR32FloatTexture(&device));
    // A null device has to be answered with false rather than dereferenced.
    EXPECT_FALSE(pipeline::supportsR32FloatTexture(nullptr));
    device.destroy();
}

} // namespace
