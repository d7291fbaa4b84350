/*
 * Pins down the behaviour of the layout graph's containers: how vertices get their paths, parents
 * and payloads, which entry wins when a key repeats, and when a name index changes version. The
 * tests build small graphs through addStage and addPhase, passing a parent vertex or kNullVertex
 * for a root, then read the graph's public tables directly. Two further tests cover the hash of
 * stage keys and the memory resource that stored records end up on. Each test makes its own graph,
 * so they can run in any order.
 */
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"

#include <gtest/gtest.h>

#include <boost/container/pmr/monotonic_buffer_resource.hpp>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace ks::render {
namespace {

// Names are built on the default memory resource, whatever resource the graph under test uses.
ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }

TEST(LayoutGraph, PathsComeFromTheFirstParentChainAndTheFirstVertexKeepsAPath) {
    LayoutGraph g;
    const auto forward = g.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    const auto queue = g.addPhase(str("queue"), 0, {}, LayoutPhase{}, forward);
    // An empty name still adds its separator, which gives "/forward/", a path distinct from that
    // of the parent.
    const auto unnamed = g.addPhase(str(""), 0, {}, LayoutPhase{}, forward);
    // Same parent and name as queue but a different value, so the checks below can tell which of
    // the two vertices they reached.
    const auto twin = g.addPhase(str("queue"), 7, {}, LayoutPhase{}, forward);

    EXPECT_EQ(g.getPath(forward), "/forward");
    EXPECT_EQ(g.getPath(queue), "/forward/queue");
    EXPECT_EQ(g.getPath(unnamed), "/forward/");
    // Four vertices but three paths, because the twin spells a path that is already held. It stays
    // a full vertex with its own name, value, parent link and payload.
    EXPECT_EQ(g.pathToVertex.size(), 3U);
    EXPECT_EQ(g.pathToVertex.find("/forward"), forward);
    EXPECT_EQ(g.pathToVertex.find("/forward/queue"), queue); // the twin does not take it
    EXPECT_EQ(g.names[twin], "queue");
    EXPECT_EQ(g.vertexValues[twin], 7);

    // A root links nowhere; children mirror parents.
    EXPECT_TRUE(g.vertices[forward].second.empty());
    EXPECT_EQ(g.vertices[forward].first, (ksstd::pmr::vector<uint32_t>{queue, unnamed, twin}));
    EXPECT_EQ(g.vertices[twin].second, (ksstd::pmr::vector<uint32_t>{forward}));
    EXPECT_EQ(g.descriptorSets.size(), 4U);
    EXPECT_EQ(g.stages().size(), 1U);
    EXPECT_EQ(g.phases().size(), 3U);
    // The index counts within the vertex's own kind: queue, unnamed and twin are phases 0, 1 and
    // 2, and the stage is not counted among them.
    EXPECT_EQ(g.vertices[twin].index, 2U);
}

// Paths are texts: a name holding "/" reaches the same path as the vertices it spells, and the
// first vertex to produce a text keeps it.
TEST(LayoutGraph, PathLookupsMatchWholeTextsWhateverTheNamesHold) {
    LayoutGraph g;
    const auto a = g.addStage(str("a"), 0, {}, LayoutStage{}, kNullVertex);
    const auto b = g.addStage(str("b"), 0, {}, LayoutStage{}, a);
    const auto spelled = g.addStage(str("a/b"), 0, {}, LayoutStage{}, kNullVertex);
    // Its path is built from the text of its parent, "/a/b" + "/c/d", even though looking up
    // "/a/b" leads to b and not to that parent.
    const auto deeper = g.addStage(str("c/d"), 0, {}, LayoutStage{}, spelled);
    const auto empty = g.addStage(str(""), 0, {}, LayoutStage{}, kNullVertex);
    // The separator is added even when the name starts with slashes: "/a/b" + "/" + "//" gives
    // three in a row.
    const auto slashes = g.addStage(str("//"), 0, {}, LayoutStage{}, b);
    struct Case {
        const char* path;
        uint32_t vertex;
    };
    // The misses matter as much as the hits: "/a/b/c" and "/a/b//" are mere prefixes of stored
    // paths, "a" lacks the leading slash, "/b" skips a parent, and the empty text is not the path
    // of the vertex with the empty name, which is "/".
    const Case cases[] = {
        {"/a", a},
        {"/a/b", b},
        {"/a/b/c/d", deeper},
        {"/a/b/c", kNullVertex},
        {"/", empty},
        {"", kNullVertex},
        {"a", kNullVertex},
        {"/a/b///", slashes},
        {"/a/b//", kNullVertex},
        {"/b", kNullVertex},
    };
    for (const Case& c : cases) EXPECT_EQ(g.pathToVertex.find(c.path), c.vertex) << c.path;
    EXPECT_EQ(g.getPath(deeper), "/a/b/c/d");
    EXPECT_EQ(g.pathToVertex.size(), 5U); // the spelled "/a/b" is b's
    (void)spelled;
}

TEST(LayoutGraph, APayloadReadThroughTheOtherKindIsABadVariantAccess) {
    LayoutGraph g;
    const auto stage = g.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    const auto phase = g.addPhase(str("queue"), 0, {}, LayoutPhase{}, stage);
    EXPECT_NO_THROW(g.stage(stage));
    EXPECT_NO_THROW(g.phase(phase));
    for (const auto& call : {std::function<void()>([&] { g.phase(stage); }),
                             std::function<void()>([&] { g.stage(phase); })}) {
        try {
            call();
            // ADD_FAILURE records the failure without throwing, so the loop still goes on to the
            // second accessor.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "bad_variant_access");
        }
    }
}

TEST(LayoutGraph, MapsKeepTheFirstKeyAndNamesSortByteWiseShorterFirst) {
    LayoutGraph g;
    g.descriptorIds.emplace(str("b"), 1U);
    g.descriptorIds.emplace(str("b"), 9U);
    g.descriptorIds.emplace(str("ab"), 2U);
    g.descriptorIds.emplace(str("a"), 3U);
    // Holds only if bytes compare as unsigned: as a signed char 0xC3 is negative and would sort
    // before "a".
    g.descriptorIds.emplace(str("\xC3\xA9"), 4U); // bytes above 0x7F sort after ASCII
    std::vector<std::string> order;
    for (const auto& [name, id] : g.descriptorIds) order.emplace_back(name.c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(g.descriptorIds.at(str("b")), 1U);

    LayoutStage stage;
    // The hash map of a stage follows the same rule as the sorted name index: a second emplace on
    // a held key leaves the first value.
    stage.entries.emplace(5U, 1U);
    stage.entries.emplace(5U, 2U);
    EXPECT_EQ(stage.entries.at(5U), 1U);
    EXPECT_FLOAT_EQ(stage.entries.max_load_factor(), 1.0F);
}

// Writers keep ids resolved against a name index for as long as its version stands: every
// change must move it (to a value no index held before), and reads must leave it.
TEST(LayoutGraph, EveryChangeOfANameIndexMovesItsVersionAndReadsDoNot) {
    LayoutGraph g;
    auto& index = g.valueIndex;
    index.emplace(str("b"), 1U);
    // The version of another index is in the list too, so the check below also catches two indexes
    // sharing a version.
    std::vector<uint64_t> seen{g.descriptorIds.version(), index.version()};
    struct Step {
        const char* what;
        std::function<void()> act;
        bool changes;
    };
    // The steps run in order on one index and build on each other: the erasures need the "f" and
    // "e" added earlier, and the reads start from the index that clear left empty.
    const Step steps[] = {
        {"emplace", [&] { index.emplace(str("c"), 2U); }, true},
        {"emplace of a key held", [&] { index.emplace(str("c"), 9U); }, true},
        {"emplace_hint", [&] { index.emplace_hint(index.end(), str("d"), 3U); }, true},
        {"try_emplace", [&] { index.try_emplace(str("e"), 4U); }, true},
        {"insert",
         [&] {
             index.insert(std::pair{str("f"), 5U});
         },
         true},
        {"subscript", [&] { index[str("b")] = 7U; }, true},
        {"erase by key", [&] { index.erase(str("f")); }, true},
        {"erase at", [&] { index.erase(index.find(str("e"))); }, true},
        {"assigned a copy of itself", [&] { index = LayoutNameIndex(index); }, true},
        {"clear", [&] { index.clear(); }, true},
        {"reads",
         [&] {
             // The lookups need a key to find, so this step makes one change first and takes the
             // version to compare after it.
             index.emplace(str("a"), 0U);
             const uint64_t before = index.version();
             EXPECT_NE(index.find(str("a")), index.end());
             EXPECT_EQ(index.lower_bound(str("a"))->second, 0U);
             EXPECT_TRUE(index.contains(str("a")));
             EXPECT_EQ(index.count(str("z")), 0U);
             EXPECT_EQ(index.at(str("a")), 0U);
             EXPECT_EQ(index.size(), 1U);
             // Reserving room leaves the entries as they are, so it belongs with the reads.
             index.reserve(8);
             EXPECT_EQ(index.version(), before);
             // Hands the version to the loop, which compares it with seen.back() for a step marked
             // as not changing.
             seen.push_back(before);
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t before = index.version();
        step.act();
        if (!step.changes) {
            EXPECT_EQ(index.version(), seen.back());
            continue;
        }
        EXPECT_NE(index.version(), before);
        // Being different from the last version is not enough. Going back to an older one would
        // make ids resolved under that version look current again.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), index.version()), 0);
        seen.push_back(index.version());
    }
    // A copy is another index: its own version, and the original keeps its own.
    const uint64_t original = index.version();
    const LayoutNameIndex copy(index);
    EXPECT_NE(copy.version(), original);
    EXPECT_EQ(index.version(), original);
    EXPECT_EQ(copy.size(), index.size());
}

TEST(LayoutGraph, StageKeysHashWithTheMurmurStepFromSeedZero) {
    // k = 1 * 0xCC9E2D51 -> rotl 15 -> * 0x1B873593; h = rotl(k, 13) * 5 + 0xE6546B64.
    struct Case {
        uint32_t key;
        uint32_t hash;
    };
    // Works in 64 bits and masks after each step, so it follows 32-bit wraparound without sharing
    // code with the hash under test. The shift pairs 15 and 17, and 13 and 19, each add up to 32
    // and so form rotations.
    const auto reference = [](uint32_t key) {
        uint64_t k = (static_cast<uint64_t>(key) * 0xCC9E2D51ULL) & 0xFFFFFFFFULL;
        k = ((k << 15) | (k >> 17)) & 0xFFFFFFFFULL;
        k = (k * 0x1B873593ULL) & 0xFFFFFFFFULL;
        uint64_t h = ((k << 13) | (k >> 19)) & 0xFFFFFFFFULL;
        return static_cast<uint32_t>((h * 5 + 0xE6546B64ULL) & 0xFFFFFFFFULL);
    };
    // Key 0 leaves k and h at 0, so the result is the added constant alone. Writing it as a
    // literal checks one value without the lambda.
    const Case cases[] = {
        {0, 0xE6546B64U}, {1, reference(1)}, {0xFFFFFFFFU, reference(0xFFFFFFFFU)}};
    for (const auto& c : cases) EXPECT_EQ(LayoutKeyHash{}(c.key), c.hash) << c.key;
}

TEST(LayoutGraph, RecordsTakeTheGraphsResourceAndRangesStartAtBindingZero) {
    // Declared before the graph so that it is destroyed after it; the graph's tables hold memory
    // from this pool to the end.
    boost::container::pmr::monotonic_buffer_resource pool;
    LayoutGraph g(&pool);
    DescriptorSetTable sets(&pool);
    DescriptorSetEntry entry(&pool);
    // The arguments are type order, stage bits and descriptor count. The first binding is not
    // passed, which is why it is expected to be 0 below.
    entry.layout.ranges.emplace_back(DescriptorTypeOrder::SAMPLER_TEXTURE, 0x10U, 2U);
    sets.emplace(UpdateRate::PER_PASS, std::move(entry));
    LayoutPhase phase;
    // The label starts on another resource than the graph. Its buffer cannot be handed over to the
    // pool, so storing the phase has to carry the text across, and both resource and text are
    // checked below.
    phase.label = "made on the default resource";
    const auto stage = g.addStage(str("forward"), 0, std::move(sets), LayoutStage{}, kNullVertex);
    const auto p = g.addPhase(str("queue"), 0, {}, std::move(phase), stage);

    const auto& range = g.descriptorSets[stage].at(UpdateRate::PER_PASS).layout.ranges.at(0);
    EXPECT_EQ(range.firstBinding, 0U);
    EXPECT_EQ(range.descriptorCount, 2U);
    EXPECT_TRUE(range.descriptorList.empty());
    // Checks a list nested several levels down, since each container on the way has to pass the
    // resource on to its elements.
    EXPECT_EQ(range.descriptorList.get_allocator().resource(), &pool);
    EXPECT_EQ(g.phase(p).label.get_allocator().resource(), &pool);
    EXPECT_EQ(g.phase(p).label, "made on the default resource");
    EXPECT_EQ(g.pathToVertex.get_allocator().resource(), &pool);

    SetLayoutRecord fresh;
    EXPECT_EQ(fresh.marker, 0xFFFFFFFFU);
    EXPECT_EQ(fresh.descriptorCount, 0U);
}

} // namespace
} // namespace ks::render
