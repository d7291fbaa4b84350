/*
 * Checks the records that describe an effect's passes, states, shaders and macros. Many fields are
 * optional, and the tests rely on absent being different from present with a default value.
 * Records are built by hand, converted to and from device states, copied and merged, with no
 * device involved. The later tests expand lists of macro candidates into full macro records, and
 * check that the separate count and the limited expansion agree with the full one.
 */
#include "kestrel/assets/EffectAsset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace gfx = ks::gfx;

namespace {

TEST(EffectRecords, DefaultsAreAbsentAndIdsUnset) {
    const ks::IPassInfoFull pass;
    EXPECT_EQ(pass.passID, 0xFFFFFFFFU);
    EXPECT_EQ(pass.subpassID, 0xFFFFFFFFU);
    EXPECT_EQ(pass.phaseID, 0xFFFFFFFFU);
    EXPECT_EQ(pass.passIndex, 0);
    // Compares just the state part of the pass with a fresh one, by reference and without copying.
    EXPECT_EQ(static_cast<const ks::IPassStates&>(pass), ks::IPassStates());
    // Each optional is tested for presence, not for its value, so a field holding zero or an empty
    // string would fail here too.
    EXPECT_FALSE(pass.priority || pass.phase || pass.pass || pass.rasterizerState ||
                 pass.propertyIndex || pass.switch_ || pass.properties || pass.stateOverrides ||
                 pass.embeddedMacros);
    EXPECT_TRUE(ks::IPropertyInfo().editor.empty());
}

TEST(EffectRecords, DefaultOverrideRecordsLeaveGfxStatesAlone) {
    gfx::RasterizerState rs;
    // Values other than the defaults are set first. An override record that wrote defaults for its
    // absent fields would then be noticed.
    rs.cullMode = gfx::CullMode::FRONT;
    rs.depthBiasSlop = 0.25F;
    const gfx::RasterizerState rsBefore = rs;
    ks::RasterizerStateInfo().assignToGFXRasterizerState(rs);
    EXPECT_EQ(rs.cullMode, rsBefore.cullMode);
    EXPECT_EQ(rs.depthBiasSlop, rsBefore.depthBiasSlop);

    gfx::DepthStencilState ds;
    ds.stencilRefBack = 7;
    ks::DepthStencilStateInfo().assignToGFXDepthStencilState(ds);
    EXPECT_EQ(ds.stencilRefBack, 7U);

    gfx::BlendState bs;
    // Three targets, with the last one changed, so that both a shortened list and a reset entry
    // would show.
    bs.targets.resize(3);
    bs.targets[2].blendDst = gfx::BlendFactor::ONE_MINUS_SRC_ALPHA;
    ks::BlendStateInfo().assignToGFXBlendState(bs); // targets absent: list kept
    ASSERT_EQ(bs.targets.size(), 3U);
    EXPECT_EQ(bs.targets[2].blendDst, gfx::BlendFactor::ONE_MINUS_SRC_ALPHA);

    ks::BlendStateInfo emptyTargets;
    // An empty list that is present is an instruction, unlike the absent one above: it replaces
    // the three targets with none.
    emptyTargets.targets.emplace();
    emptyTargets.assignToGFXBlendState(bs); // present and empty: no targets left
    EXPECT_TRUE(bs.targets.empty());
}

TEST(EffectRecords, GfxStatesRoundTripThroughTheirInfos) {
    gfx::BlendState source;
    source.isA2C = 1;
    source.blendColor = {0.1F, 0.2F, 0.3F, 0.4F};
    // Two targets here against one in the copy below, so assigning also has to resize the target
    // list.
    source.targets.resize(2);
    source.targets[1].blend = 1;
    source.targets[1].blendSrc = gfx::BlendFactor::SRC_ALPHA;
    source.targets[1].blendColorMask = gfx::ColorMask::R;
    ks::BlendStateInfo info;
    info.fromGFXBlendState(source);
    ASSERT_TRUE(info.targets.has_value());
    EXPECT_EQ(info.targets->size(), 2U);
    // Target 0 was left at its defaults, yet its fields are filled in: reading from a device state
    // makes fields present whether or not they differ from the default.
    EXPECT_TRUE((*info.targets)[0].blendEq.has_value()); // every field present

    gfx::BlendState copy; // one default target
    info.assignToGFXBlendState(copy);
    EXPECT_EQ(copy.isA2C, 1U);
    EXPECT_EQ(copy.blendColor, source.blendColor);
    ASSERT_EQ(copy.targets.size(), 2U);
    EXPECT_EQ(copy.targets[1].blend, 1U);
    EXPECT_EQ(copy.targets[1].blendSrc, gfx::BlendFactor::SRC_ALPHA);
    EXPECT_EQ(copy.targets[1].blendColorMask, gfx::ColorMask::R);

    gfx::RasterizerState rs;
    // Device states hold such flags as integers and the info record holds them as booleans. The
    // value must survive both conversions, 0 to false and back to 0.
    rs.isFrontFaceCCW = 0;
    rs.polygonMode = gfx::PolygonMode::LINE;
    rs.depthBiasSlop = 1.5F;
    rs.lineWidth = 3.0F;
    ks::RasterizerStateInfo rsInfo;
    rsInfo.fromGFXRasterizerState(rs);
    // An empty optional does not equal false, so this checks that the field is present as well as
    // its value.
    EXPECT_EQ(rsInfo.isFrontFaceCCW, false);
    gfx::RasterizerState rsCopy;
    rsInfo.assignToGFXRasterizerState(rsCopy);
    EXPECT_EQ(rsCopy.isFrontFaceCCW, 0U);
    EXPECT_EQ(rsCopy.polygonMode, gfx::PolygonMode::LINE);
    EXPECT_EQ(rsCopy.depthBiasSlop, 1.5F);
    EXPECT_EQ(rsCopy.lineWidth, 3.0F);

    gfx::DepthStencilState ds;
    ds.depthWrite = 0;
    ds.stencilFuncBack = gfx::ComparisonFunc::NEVER;
    ds.stencilWriteMaskFront = 0x0F;
    ks::DepthStencilStateInfo dsInfo;
    dsInfo.fromGFXDepthStencilState(ds);
    gfx::DepthStencilState dsCopy;
    dsInfo.assignToGFXDepthStencilState(dsCopy);
    EXPECT_EQ(dsCopy.depthWrite, 0U);
    EXPECT_EQ(dsCopy.stencilFuncBack, gfx::ComparisonFunc::NEVER);
    EXPECT_EQ(dsCopy.stencilWriteMaskFront, 0x0FU);
}

TEST(EffectRecords, ResourceBindingsAndShaderHashStartUnset) {
    // The same marker stands for "not set" in the hash and in the bindings. Zero would not do,
    // since it could be taken for a real binding.
    EXPECT_EQ(ks::IShaderInfo().hash, 0xFFFFFFFFU);
    EXPECT_EQ(ks::IBlockInfo().binding, 0xFFFFFFFFU);
    EXPECT_EQ(ks::ISamplerTextureInfo().binding, 0xFFFFFFFFU);
    EXPECT_EQ(ks::ITextureInfo().binding, 0xFFFFFFFFU);
    EXPECT_EQ(ks::ISamplerInfo().binding, 0xFFFFFFFFU);
    EXPECT_EQ(ks::IBufferInfo().binding, 0xFFFFFFFFU);
    EXPECT_EQ(ks::IImageInfo().binding, 0xFFFFFFFFU);
    EXPECT_EQ(ks::IInputAttachmentInfo().binding, 0xFFFFFFFFU);
}

// The two directions treat an empty target list differently. Assigning an info whose list is
// present and empty clears the device state's targets, whereas reading from a device state without
// targets leaves the info's two as they were. Other fields such as isA2C are still read.
TEST(EffectRecords, GfxBlendStateWithoutTargetsKeepsTheInfosTargets) {
    ks::BlendStateInfo info;
    info.targets = std::vector<ks::BlendTargetInfo>(2);
    gfx::BlendState none;
    none.targets.clear();
    none.isA2C = 1;
    info.fromGFXBlendState(none);
    EXPECT_EQ(info.isA2C, true);
    ASSERT_TRUE(info.targets.has_value());
    EXPECT_EQ(info.targets->size(), 2U);
}

TEST(EffectRecords, ShaderSourceByExactVersionName) {
    ks::IShaderInfo shader;
    struct Case {
        const char* version;
        const ks::IShaderSource* expected;
    };
    // The expected values are addresses inside the shader record: getSource() returns a pointer to
    // the member and not a copy, so the result is good no longer than the record. Names must match
    // exactly; anything else gives null, not a nearby version.
    const Case cases[] = {{"glsl1", &shader.glsl1},
                          {"glsl3", &shader.glsl3},
                          {"glsl4", &shader.glsl4},
                          {"GLSL4", nullptr},
                          {"", nullptr},
                          {"glsl2", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(shader.getSource(c.version), c.expected);
    }
}

TEST(EffectRecords, CopiesAreDeep) {
    ks::IShaderInfo shader;
    shader.name = "unlit";
    shader.hash = 1234;
    shader.glsl4.vert = "void main() {}";
    shader.defines.push_back({"USE_TEXTURE", "boolean", std::nullopt, std::nullopt, "0", {}, {}});
    shader.blocks.push_back({0,
                             "Constants",
                             {{"mainColor", gfx::Type::FLOAT4, 1}},
                             gfx::ShaderStageFlagBit::FRAGMENT,
                             {"USE_TEXTURE"}});
    shader.builtins.statistics["KS_EFFECT_MAX"] = 4;
    ks::IShaderInfo copy = shader;
    EXPECT_EQ(copy, shader);
    // Changes the copy at three depths: a string, a member inside a nested vector and a map entry.
    // Shared storage at one of these levels would alter the original.
    copy.glsl4.vert[0] = 'V';
    copy.blocks[0].members[0].name = "other";
    copy.builtins.statistics["KS_EFFECT_MAX"] = 5;
    EXPECT_EQ(shader.glsl4.vert, "void main() {}");
    EXPECT_EQ(shader.blocks[0].members[0].name, "mainColor");
    EXPECT_EQ(shader.builtins.statistics.at("KS_EFFECT_MAX"), 4);

    ks::IPassInfoFull pass;
    pass.properties.emplace();
    (*pass.properties)["mainTexture"].value = ks::IPropertyValue(std::string("white"));
    // The nested override record sits in an optional of its own and must be copied as well, not
    // shared between the passes.
    pass.stateOverrides.emplace();
    pass.stateOverrides->phase = "forward";
    ks::IPassInfoFull passCopy = pass;
    // std::get throws if the value holds another kind, so this also relies on the copy keeping the
    // string kind.
    std::get<std::string>(*(*passCopy.properties)["mainTexture"].value) = "black";
    passCopy.stateOverrides->phase = "deferred";
    EXPECT_EQ(std::get<std::string>(*pass.properties->at("mainTexture").value), "white");
    EXPECT_EQ(pass.stateOverrides->phase, "forward");
}

TEST(PassStates, OverridesTakeNineFieldsAndReplaceNestedRecordsWhole) {
    ks::IPassStates states;
    states.priority = 10;
    states.phase = "default";
    states.rasterizerState.emplace();
    states.rasterizerState->cullMode = gfx::CullMode::NONE;
    states.rasterizerState->lineWidth = 2.0F;
    // A snapshot for checking that a pass without present fields changes nothing at all.
    const ks::IPassStates before = states;

    states.overrides(ks::IPassInfoFull()); // nothing present: nothing changes
    EXPECT_EQ(states, before);

    ks::IPassInfoFull o;
    o.priority = 20;
    o.pass = "forward-pass";
    o.subpass = "sub";
    // This record sets cullMode and leaves lineWidth absent. As the nested record is replaced
    // whole, the earlier lineWidth of 2.0 is lost and not merged in.
    o.rasterizerState.emplace();
    o.rasterizerState->cullMode = gfx::CullMode::FRONT;
    o.program = "ignored";
    states.overrides(o);
    EXPECT_EQ(states.priority, 20);
    // The override has no phase, so the existing one stays.
    EXPECT_EQ(states.phase, "default");
    EXPECT_EQ(states.subpass, "sub");
    EXPECT_FALSE(states.pass.has_value()); // never taken over
    ASSERT_TRUE(states.rasterizerState.has_value());
    EXPECT_EQ(states.rasterizerState->cullMode, gfx::CullMode::FRONT);
    EXPECT_FALSE(states.rasterizerState->lineWidth.has_value());

    // The cross-type constructors carry the states but never `pass`; a plain copy of the
    // state part does take it.
    const ks::IPassStates constructed(o);
    EXPECT_FALSE(constructed.pass.has_value());
    EXPECT_EQ(constructed.priority, 20);
    EXPECT_EQ(constructed.subpass, "sub");
    ks::IPassStates withPass;
    // The same rule in the other direction, from states to a full pass: stage is carried over and
    // pass is left out.
    withPass.pass = "forward-pass";
    withPass.stage = 3;
    const ks::IPassInfoFull full(withPass);
    EXPECT_FALSE(full.pass.has_value());
    EXPECT_EQ(full.stage, 3);
    ks::IPassStates assigned;
    // This uses the ordinary assignment of the state part, which copies all of its fields.
    // Swapping it with the converting constructor would change whether pass is carried.
    assigned = o;
    EXPECT_EQ(assigned.pass, "forward-pass");
}

TEST(MacroRecord, InsertionNeverOverwritesAndCopiesKeepKinds) {
    ks::MacroRecord record{{"USE_INSTANCING", false}};
    // insert and emplace leave an existing key alone, as in the standard maps. To change a macro
    // that is already there, the code has to write through the index operator.
    record.insert({"USE_INSTANCING", true});
    record.emplace("USE_INSTANCING", true);
    EXPECT_EQ(record.at("USE_INSTANCING"), ks::MacroValue(false));
    record["USE_INSTANCING"] = true;
    EXPECT_EQ(record.at("USE_INSTANCING"), ks::MacroValue(true));

    record["NONE"] = ks::MacroValue();
    record["COUNT"] = 4;
    // The string is built explicitly, because under older variant rules a bare literal could
    // convert to bool instead.
    record["MODE"] = std::string("fast");
    const ks::MacroRecord copy = record;
    // Fixes the order of the kinds: index 0 is the empty value, 1 the integer and 2 the boolean.
    // Reordering them would break code that goes by index.
    EXPECT_EQ(copy.at("NONE").index(), 0U);
    EXPECT_EQ(copy.at("COUNT").index(), 1U);
    EXPECT_EQ(copy.at("USE_INSTANCING").index(), 2U);
    EXPECT_EQ(copy.at("MODE"), ks::MacroValue(std::string("fast")));
    record["MODE"] = std::string("slow");
    EXPECT_EQ(copy.at("MODE"), ks::MacroValue(std::string("fast")));
}

// Joins a record's values in the given order, since the map's own order is not fixed. A1 as "a1"
// and B as "b2" in the order A, B give "a1b2"; booleans become T or F, and an empty value adds
// nothing. A name missing from the record throws in at().
std::string describe(const ks::MacroRecord& record, const std::vector<std::string>& order) {
    std::string text;
    for (const std::string& name : order) {
        const ks::MacroValue& value = record.at(name);
        if (const auto* s = std::get_if<std::string>(&value)) text += *s;
        if (const auto* b = std::get_if<bool>(&value)) text += *b ? "T" : "F";
        if (const auto* i = std::get_if<int32_t>(&value)) text += std::to_string(*i);
    }
    return text;
}

TEST(MacroCombinations, EveryCandidateOfEachEntryInOrder) {
    ks::IPreCompileInfo set;
    set["A"] = std::vector<std::string>{"a1", "a2"};
    set["B"] = std::vector<std::string>{"b1", "b2"};
    std::vector<std::string> order; // the map's iteration order is the expansion order
    for (const auto& entry : set) order.push_back(entry.first);
    // The expected texts are built from the order the map really has. The entry visited last
    // changes fastest: if B comes first, the result is b1a1, b1a2, b2a1, b2a2.
    const std::string first = order[0] == "A" ? "a" : "b";
    const std::string second = order[0] == "A" ? "b" : "a";
    std::vector<std::string> got;
    for (const ks::MacroRecord& record : ks::generateMacroCombinations(set)) {
        got.push_back(describe(record, order));
    }
    EXPECT_THAT(got, testing::ElementsAre(first + "1" + second + "1", first + "1" + second + "2",
                                          first + "2" + second + "1", first + "2" + second + "2"));

    ks::IPreCompileInfo bools;
    bools["A"] = std::vector<bool>{true, false};
    const std::vector<ks::MacroRecord> records = ks::generateMacroCombinations(bools);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].at("A"), ks::MacroValue(true));
    EXPECT_EQ(records[1].at("A"), ks::MacroValue(false));

    ks::IPreCompileInfo numbers;
    numbers["N"] = std::vector<int32_t>{0, 3};
    EXPECT_EQ(ks::generateMacroCombinations(numbers)[1].at("N"), ks::MacroValue(3));
    // An empty set gives no records at all, not a single record without macros.
    EXPECT_TRUE(ks::generateMacroCombinations(ks::IPreCompileInfo()).empty());
}

TEST(MacroCombinations, AnEntryWithoutCandidatesStartsOver) {
    ks::IPreCompileInfo set;
    // A default-made value holds no candidates.
    set["E"] = ks::IPreCompileInfoValueType();
    set["C"] = std::vector<int32_t>{7, 8};
    const std::vector<ks::MacroRecord> records = ks::generateMacroCombinations(set);
    // Each entry extends the records made so far, and an entry without candidates leaves none.
    // What follows it starts afresh, so the result depends on which of the two the map visits
    // first, and both orders are covered.
    if (set.begin()->first == "E") {
        // The empty entry left no list, so C starts a new one.
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[0], (ks::MacroRecord{{"C", 7}}));
        EXPECT_EQ(records[1], (ks::MacroRecord{{"C", 8}}));
    } else {
        EXPECT_TRUE(records.empty()); // the empty entry came last and emptied the list
    }
}

TEST(MacroCombinations, ALimitKeepsTheFirstRecordsAndTheCountNeedsNone) {
    // Two, three and two candidates give 12 records, which is why 12 is among the limits below.
    ks::IPreCompileInfo three;
    three["A"] = std::vector<bool>{true, false};
    three["B"] = std::vector<int32_t>{0, 1, 2};
    three["C"] = std::vector<std::string>{"x", "y"};
    ks::IPreCompileInfo emptyFirst;
    emptyFirst["E"] = ks::IPreCompileInfoValueType();
    emptyFirst["F"] = std::vector<int32_t>{7, 8};
    ks::IPreCompileInfo emptyLast = three;
    emptyLast["Z"] = ks::IPreCompileInfoValueType();
    // The sets with an empty entry give a result that depends on the map's order. The checks
    // therefore compare with the full expansion and not with fixed numbers.
    const ks::IPreCompileInfo sets[] = {three, emptyFirst, emptyLast, ks::IPreCompileInfo()};
    for (size_t s = 0; s < std::size(sets); ++s) {
        const std::vector<ks::MacroRecord> all = ks::generateMacroCombinations(sets[s]);
        EXPECT_EQ(ks::countMacroCombinations(sets[s]), all.size()) << "set " << s;
        // The limits cover none, one, a cut in the middle, exactly the 12 records of the first
        // set, and more than there are. Zero really means no records and not "unlimited".
        for (size_t limit : {size_t{0}, size_t{1}, size_t{5}, size_t{12}, size_t{100}}) {
            SCOPED_TRACE("set " + std::to_string(s) + ", limit " + std::to_string(limit));
            const std::vector<ks::MacroRecord> first =
                ks::generateMacroCombinations(sets[s], limit);
            const size_t expected = std::min(limit, all.size());
            ASSERT_EQ(first.size(), expected);
            // The limited list has to be a prefix of the full one, in the same order. Precompiling
            // up to a bound depends on this to know which variants come first.
            EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
        }
    }

    // Twenty booleans: a million records counted, the first few made.
    ks::IPreCompileInfo twenty;
    for (int i = 0; i < 20; ++i) twenty["B" + std::to_string(i)] = std::vector<bool>{true, false};
    // Two candidates for each of twenty entries multiply to 2 to the power of 20, or 1048576. The
    // full list is not built in this part of the test.
    EXPECT_EQ(ks::countMacroCombinations(twenty), size_t{1} << 20);
    EXPECT_EQ(ks::generateMacroCombinations(twenty, 3).size(), 3U);
}

} // namespace
