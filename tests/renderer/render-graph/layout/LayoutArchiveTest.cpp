/*
 * Checks how a layout graph is loaded from its binary archive, by building archives as byte
 * strings and comparing the graph, the error or the memory use that results. An archive is purely
 * positional: four header numbers, then one record per vertex, then five tables, with each number
 * stored as an eight-byte little-endian double. Because nothing marks where a field starts, the
 * writer calls in each test must follow the loader's reading order exactly. Most tests pass their
 * bytes through load(), which turns the loader's exception into text. Tests that need a special
 * stream or memory resource build the input archive themselves.
 */
#include "kestrel/renderer/render-graph/layout/Archive.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

namespace ks::render {
namespace {

using test::ArchiveWriter;
using test::writeLayoutGraph;

// The largest uint32_t, which a double holds exactly. As a parent number it marks a root vertex.
constexpr double kNull = 4294967295.0;

// Loads the bytes into a fresh graph; the error text, or "" on success.
std::string load(const std::string& bytes, LayoutGraph& g) {
    std::istringstream is(bytes);
    BinaryInputArchive ar(is, ksstd::pmr::get_default_resource());
    try {
        // Only std::runtime_error becomes text. A std::bad_alloc or std::length_error passes
        // through and fails the test, so a damaged count that leads to a huge allocation cannot
        // pass for a normal load error. The graph keeps whatever was loaded before the throw.
        loadLayoutGraph(ar, g);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// An empty descriptor-set table, stage payload and the five empty tables.
ArchiveWriter& emptyTables(ArchiveWriter& w) {
    // Each zero is the count of one table after the last vertex, 40 bytes in all. Descriptor names
    // come first and descriptor ids second.
    return w.number(0).number(0).number(0).number(0).number(0);
}

// Appends kind 0, parent, name, value, set count and entry count: six numbers, so 48 bytes plus
// the name. The writer is taken by value, so a caller can extend a temporary header or move its
// own writer in and assign the result back.
ArchiveWriter stageVertex(ArchiveWriter w, double parent, std::string_view name) {
    return std::move(w.number(0).number(parent).string(name).number(0).number(0).number(0));
}

TEST(LayoutArchive, TheWorkedExampleIsReadAndWrittenBackByteForByte) {
    // One root stage "forward", nothing else: 127 bytes.
    const unsigned char golden[] = {
        0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0,   0,   0,    0,    0,    0,    0,    0,    // 1, 0
        0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0,   0,   0,    0,    0,    0,    0,    0,    // 1, 0
        0, 0, 0, 0, 0, 0, 0,    0,    0,   0,   0xE0, 0xFF, 0xFF, 0xFF, 0xEF, 0x41, // kind 0, root
        0, 0, 0, 0, 0, 0, 0x1C, 0x40, 'f', 'o', 'r',  'w',  'a',  'r',  'd',        // "forward"
        0, 0, 0, 0, 0, 0, 0,    0,    0,   0,   0,    0,    0,    0,    0,    0,
        0, 0, 0, 0, 0, 0, 0,    0, // value, sets, entries
        0, 0, 0, 0, 0, 0, 0,    0,    0,   0,   0,    0,    0,    0,    0,    0,
        0, 0, 0, 0, 0, 0, 0,    0, // tables
        0, 0, 0, 0, 0, 0, 0,    0,    0,   0,   0,    0,    0,    0,    0,    0};
    // The size is passed explicitly because the data starts with a zero byte; as a C string it
    // would be empty.
    const std::string bytes(reinterpret_cast<const char*>(golden), sizeof(golden));
    ASSERT_EQ(bytes.size(), 127U);

    LayoutGraph g;
    ASSERT_EQ(load(bytes, g), "");
    ASSERT_EQ(g.numVertices(), 1U);
    EXPECT_EQ(g.names[0], "forward");
    // Kind 0 in the archive becomes tag 1 in memory, so the two numberings must not be mixed up.
    EXPECT_EQ(g.vertices[0].tag, 1U);
    EXPECT_EQ(g.pathToVertex.find("/forward"), 0U);
    EXPECT_TRUE(g.descriptorNames.empty());
    EXPECT_TRUE(g.deviceMacros.empty());
    EXPECT_EQ(writeLayoutGraph(g), bytes);
}

// A graph with every table filled, built by code.
void fillRichGraph(LayoutGraph& g) {
    // This one entry is reused for the stage, for a program of the phase and, through its layout,
    // for a variant, so the same nested data is loaded from three places. The counts agree with
    // each other: 1 uniform buffer + 2 textures = 3 descriptors.
    DescriptorSetEntry entry;
    entry.layout.marker = 3;
    entry.layout.descriptorCount = 3;
    entry.layout.uniformBufferCount = 1;
    entry.layout.samplerTextureCount = 2;
    DescriptorRange blocks(DescriptorTypeOrder::UNIFORM_BUFFER, 0x11, 1);
    blocks.descriptorList.push_back({0, 0, 1});
    DescriptorRange textures(DescriptorTypeOrder::SAMPLER_TEXTURE, 0x10, 2);
    textures.firstBinding = 1;
    textures.descriptorList.push_back({1, 28, 2});
    entry.layout.ranges.push_back(blocks);
    entry.layout.ranges.push_back(textures);
    gfx::UniformBlock block;
    block.set = 0;
    block.binding = 0;
    block.name = "CCGlobal";
    block.members.push_back({"ks_time", gfx::Type::FLOAT4, 1});
    block.members.push_back({"ks_screen", gfx::Type::FLOAT4, 0});
    block.count = 1;
    entry.layout.uniformBlockMap.emplace(0U, block);
    entry.layout.bindingIndex.emplace(0U, 0U);
    entry.layout.bindingIndex.emplace(1U, 1U);
    entry.layoutInfo.bindings.push_back(
        {0, gfx::DescriptorType::UNIFORM_BUFFER, 1, gfx::ShaderStageFlagBit::ALL, {}});
    DescriptorSetTable sets;
    sets.emplace(UpdateRate::PER_PASS, entry);

    LayoutStage stage;
    stage.entries.emplace(7U, 70U);
    stage.entries.emplace(2U, 20U);
    // The returned vertex id is needed twice below, as the parent of the phase and as the value in
    // layoutIndex.
    const auto s = g.addStage(ksstd::pmr::string("default"), -5, sets, stage, kNullVertex);

    LayoutPhase phase;
    phase.label = "queue";
    phase.programs.emplace_back();
    phase.programs.back().descriptorSets.emplace(UpdateRate::PER_BATCH, entry);
    // The second program stays without descriptor sets, so an empty set table inside a program is
    // covered too.
    phase.programs.emplace_back();
    phase.programIndex.emplace("standard", 0U);
    phase.programIndex.emplace("unlit", 1U);
    // Stage and phase share the name "default" on purpose of the path lookup: only the full path
    // "/default/default" tells the phase from its parent.
    g.addPhase(ksstd::pmr::string("default"), 1, {}, phase, s);

    g.descriptorNames.emplace_back("CCGlobal");
    g.descriptorNames.emplace_back("mainTexture");
    g.descriptorIds.emplace("CCGlobal", 0U);
    g.descriptorIds.emplace("mainTexture", 1U);
    g.valueIndex.emplace("ks_time", 0U);
    g.layoutIndex.emplace("default", s);
    LayoutVariant variant;
    variant.setLayouts.emplace(UpdateRate::PER_PHASE, entry.layout);
    variant.bindingIndices.emplace(UpdateRate::PER_PHASE, entry.layout.bindingIndex);
    LayoutVariantGroup group;
    group["list"].push_back(variant);
    // operator[] alone inserts the key with an empty list, so the group has two keys, one of which
    // has no variants.
    group["empty"];
    g.layoutVariants.emplace("group", group);
}

TEST(LayoutArchive, EveryTableSurvivesAWriteAndALoad) {
    LayoutGraph source;
    fillRichGraph(source);
    const auto bytes = writeLayoutGraph(source);

    LayoutGraph g;
    ASSERT_EQ(load(bytes, g), "");
    // Equal bytes prove only that what the writer emits survives. A field the writer left out
    // would go unnoticed, which is why single fields are checked below as well.
    EXPECT_EQ(writeLayoutGraph(g), bytes);

    ASSERT_EQ(g.numVertices(), 2U);
    EXPECT_EQ(g.getPath(1), "/default/default");
    EXPECT_EQ(g.vertexValues[0], -5);
    EXPECT_EQ(g.stage(0).entries.at(7U), 70U);
    const auto& layout = g.descriptorSets[0].at(UpdateRate::PER_PASS).layout;
    EXPECT_EQ(layout.marker, 3U);
    ASSERT_EQ(layout.ranges.size(), 2U);
    EXPECT_EQ(layout.ranges[1].typeOrder, DescriptorTypeOrder::SAMPLER_TEXTURE);
    EXPECT_EQ(layout.ranges[1].descriptorList.at(0).arrayCount, 2U);
    const auto& block = layout.uniformBlockMap.at(0U);
    EXPECT_EQ(block.name, "CCGlobal");
    EXPECT_EQ(block.members.at(1).name, "ks_screen");
    EXPECT_EQ(block.flattened, 0U);
    EXPECT_EQ(g.descriptorSets[0].at(UpdateRate::PER_PASS).layoutInfo.bindings.at(0).stageFlags,
              gfx::ShaderStageFlagBit::ALL);
    EXPECT_EQ(g.phase(1).label, "queue");
    EXPECT_EQ(g.phase(1).programs.size(), 2U);
    EXPECT_EQ(g.phase(1).programIndex.at(ksstd::pmr::string("unlit")), 1U);
    EXPECT_FALSE(g.phase(1).pipelineLayout);
    EXPECT_EQ(g.descriptorNames.at(1), "mainTexture");
    EXPECT_EQ(g.layoutVariants.begin()->second.size(), 2U);
}

// Converting a double outside the target's range with a plain cast is undefined behaviour in C++,
// so the limits have to be applied first. For example, -2.5 gives 0 unsigned and -2 signed, 5e12
// gives the maximum of both types, and NaN gives 0.
TEST(LayoutArchive, NumbersConvertByTruncationWithSaturation) {
    struct Case {
        double in;
        uint32_t u32;
        int32_t i32;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {3.9, 3, 3},
        {-1.0, 0, -1},
        {-2.5, 0, -2},
        {nan, 0, 0},
        {4294967295.0, 0xFFFFFFFFU, INT32_MAX},
        {5e12, 0xFFFFFFFFU, INT32_MAX},
        {-3e9, 0, INT32_MIN},
        {-2147483648.0, 0, INT32_MIN},
        {2147483647.5, 2147483647U, INT32_MAX},
    };
    for (const auto& c : cases) {
        // The number is read as a stage entry's value (U32) and as a vertex value (I32).
        ArchiveWriter w;
        w.number(1).number(0).number(1).number(0);
        w.number(0).number(kNull).string("s").number(c.in).number(0);
        // One stage entry with key 1 and the tested number as its value, read back below through
        // entries.at(1U).
        w.number(1).number(1).number(c.in);
        emptyTables(w);
        LayoutGraph g;
        ASSERT_EQ(load(w.bytes, g), "") << c.in;
        EXPECT_EQ(g.stage(0).entries.at(1U), c.u32) << c.in;
        EXPECT_EQ(g.vertexValues[0], c.i32) << c.in;
    }
}

TEST(LayoutArchive, PrimitiveReadsFollowTheEncoding) {
    ArchiveWriter w;
    // A string is its length followed by that many bytes, and the length is truncated: 2.9 reads
    // "xy". A bool is a single byte, and 2 counts as true. The zero byte needs an explicit
    // string_view length, since "\0" as a C string is empty.
    w.number(5.0).raw("abcde").number(2.9).raw("xy").number(0).number(3.0).raw("\x02").raw(
        std::string_view("\0", 1));
    std::istringstream is(w.bytes);
    BinaryInputArchive ar(is, ksstd::pmr::get_default_resource());
    EXPECT_EQ(ar.readString(), "abcde");
    EXPECT_EQ(ar.readString(), "xy");
    EXPECT_EQ(ar.readString(), "");
    EXPECT_EQ(ar.readNumber(), 3.0);
    EXPECT_TRUE(ar.readBool());
    EXPECT_FALSE(ar.readBool());
    EXPECT_FALSE(ar.failed());
    EXPECT_EQ(ar.scratch(), ksstd::pmr::get_default_resource());
    // The second bool used up the last byte, so this read finds nothing. It must record the
    // failure without throwing; callers have to ask failed().
    ar.readNumber();
    EXPECT_TRUE(ar.failed());
}

// A repeated key must still be read to its last number although its value is dropped. If the
// loader skipped it early, every later number would be taken from the wrong position, and the
// checks on the stage entries and descriptor ids, which come after the duplicate sets, would fail.
TEST(LayoutArchive, DuplicateKeysAreConsumedAndTheFirstWins) {
    ArchiveWriter w;
    w.number(1).number(0).number(1).number(0);
    w.number(0).number(kNull).string("forward").number(0);
    // Two sets of rate 3: the first has marker 1, the second marker 2.
    w.number(2);
    for (const double marker : {1.0, 2.0}) {
        w.number(3).number(marker).number(0).number(0).number(0).number(0);
        w.number(2); // two blocks with key 4
        for (const char* name : {"first", "second"})
            w.number(4).number(0).number(0).string(name).number(0).number(1);
        // Key 9 maps to 1 and then to 2; the load must keep 1.
        w.number(2).number(9).number(1).number(9).number(2); // binding index 9 twice
        w.number(0);
    }
    w.number(2).number(5).number(50).number(5).number(51); // stage key 5 twice
    w.number(0);                                           // descriptor names
    w.number(2).string("a").number(1).string("a").number(2);
    w.number(0).number(0).number(0);

    LayoutGraph g;
    ASSERT_EQ(load(w.bytes, g), "");
    const auto& layout = g.descriptorSets[0].at(UpdateRate::PER_PASS).layout;
    EXPECT_EQ(g.descriptorSets[0].size(), 1U);
    EXPECT_EQ(layout.marker, 1U);
    EXPECT_EQ(layout.uniformBlockMap.at(4U).name, "first");
    EXPECT_EQ(layout.bindingIndex.at(9U), 1U);
    EXPECT_EQ(g.stage(0).entries.at(5U), 50U);
    EXPECT_EQ(g.descriptorIds.size(), 1U);
    EXPECT_EQ(g.descriptorIds.at(ksstd::pmr::string("a")), 1U);
}

TEST(LayoutArchive, HeaderCountsAreOnlyHints) {
    ArchiveWriter w;
    // The first number is the real vertex count, 3. The other three (123, 0, 0) do not match the
    // records that follow, yet two stages and one phase must load.
    w.number(3).number(123).number(0).number(0);
    w = stageVertex(std::move(w), kNull, "a");
    w = stageVertex(std::move(w), 0, "b");
    // A phase record has the same start as a stage, with kind 1, but after the set count come a
    // label and two more counts instead of the entry count.
    w.number(1).number(1).string("c").number(0).number(0).string("").number(0).number(0);
    emptyTables(w);
    LayoutGraph g;
    ASSERT_EQ(load(w.bytes, g), "");
    EXPECT_EQ(g.stages().size(), 2U);
    EXPECT_EQ(g.phases().size(), 1U);
    EXPECT_EQ(g.pathToVertex.find("/a/b/c"), 2U);
}

TEST(LayoutArchive, DamagedArchivesStopWithLoadGraphFailedAndKeepEarlierVertices) {
    const auto header = [](double count) {
        ArchiveWriter w;
        w.number(count).number(0).number(count).number(0);
        return w;
    };
    struct Case {
        const char* what;
        std::string bytes;
        // Vertices completed before the error remain in the graph; the one being read when it
        // occurs does not.
        uint32_t verticesKept;
    };
    std::vector<Case> cases;
    {
        auto w = stageVertex(header(2), kNull, "kept");
        w.number(2).number(kNull).string("bad kind").number(0).number(0);
        emptyTables(w);
        cases.push_back({"unknown kind", w.bytes, 1});
    }
    {
        auto w = stageVertex(header(1), 5, "orphan");
        emptyTables(w);
        cases.push_back({"parent names no earlier vertex", w.bytes, 0});
    }
    {
        // This record is vertex 0 and names 0 as its parent. A parent must have a smaller index
        // than its child, which also rules out cycles.
        auto w = stageVertex(header(1), 0, "self");
        emptyTables(w);
        cases.push_back({"parent is the vertex itself", w.bytes, 0});
    }
    {
        auto w = header(1);
        w.number(1).number(kNull).string("phase").number(0).number(0).string("").number(0).number(
            0);
        emptyTables(w);
        cases.push_back({"phase without a stage", w.bytes, 0});
    }
    {
        auto w = stageVertex(header(2), kNull, "stage");
        w.number(1).number(0).string("phase").number(0).number(0).string("").number(0).number(0);
        w.number(1)
            .number(1)
            .string("under a phase")
            .number(0)
            .number(0)
            .string("")
            .number(0)
            .number(0);
        emptyTables(w);
        // substr(32) removes the four-number header written for two vertices, and a header for
        // three takes its place. The stage and the first phase load; the third record is refused
        // because its parent, vertex 1, is a phase.
        cases.push_back({"phase under a phase", header(3).bytes + w.bytes.substr(32), 2});
    }
    // Only five bytes follow the length, so even 9.0 cannot be met.
    for (const double length : {-1.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), 1e300, 9.0}) {
        auto w = header(1);
        w.number(0).number(kNull).number(length).raw("short");
        cases.push_back({"string length beyond the bytes", w.bytes, 0});
    }
    {
        auto w = header(1e9);
        cases.push_back({"vertex count beyond the bytes", w.bytes, 0});
    }
    {
        // Two vertices' worth of bytes (each at least six Numbers) under a count of three.
        auto w = stageVertex(stageVertex(header(3), kNull, ""), kNull, "");
        // After the header there are 2 * 48 + 16 = 112 bytes, but three vertices need at least
        // 144. The count is refused before any record is read, so not even the two complete stages
        // are kept.
        w.number(0).number(0);
        cases.push_back({"vertex count beyond what the bytes can hold", w.bytes, 0});
    }
    {
        auto w = header(1);
        w.number(0).number(kNull).string("x").number(0).number(4294967295.0);
        cases.push_back({"set count beyond the bytes", w.bytes, 0});
    }
    {
        auto w = stageVertex(header(1), kNull, "x");
        // The vertices are already complete when this table count fails, so the stage stays in the
        // graph.
        w.number(4e9);
        cases.push_back({"name count beyond the bytes", w.bytes, 1});
    }
    for (const auto& c : cases) {
        LayoutGraph g;
        EXPECT_EQ(load(c.bytes, g), "load graph failed") << c.what;
        EXPECT_EQ(g.numVertices(), c.verticesKept) << c.what;
        // The per-vertex arrays must stay equally long after a failure, or a vertex id would index
        // past the end of one of them.
        EXPECT_EQ(g.names.size(), g.numVertices()) << c.what;
        EXPECT_EQ(g.descriptorSets.size(), g.numVertices()) << c.what;
    }
}

TEST(LayoutArchive, EveryTruncationOfAValidArchiveFailsCleanly) {
    LayoutGraph source;
    fillRichGraph(source);
    const auto bytes = writeLayoutGraph(source);
    // Starts with the empty archive and stops one byte short of the full one. A cut exactly
    // between two records fails too, because the table counts at the end must be present.
    for (size_t n = 0; n < bytes.size(); ++n) {
        LayoutGraph g;
        EXPECT_EQ(load(bytes.substr(0, n), g), "load graph failed") << n;
    }
}

// Counts the bytes a graph takes from its resource and refuses past a cap, so that a load whose
// memory grows faster than its archive fails here instead of taking the machine's.
class CappedResource : public ksstd::pmr::memory_resource {
public:
    explicit CappedResource(size_t cap) : _cap(cap) {}
    size_t peak() const { return _peak; }

private:
    void* do_allocate(size_t bytes, size_t alignment) override {
        // Subtracting avoids the overflow that _used + bytes could have, and cannot wrap because
        // _used never exceeds _cap. With a cap of 100 and 70 in use, 30 bytes pass and 31 throw.
        // The counters change only after operator new succeeds.
        if (bytes > _cap - _used) throw std::bad_alloc();
        void* p = ::operator new(bytes, std::align_val_t(alignment));
        _used += bytes;
        _peak = std::max(_peak, _used);
        return p;
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override {
        ::operator delete(p, std::align_val_t(alignment));
        _used -= bytes;
    }
    bool do_is_equal(const ksstd::pmr::memory_resource& other) const noexcept override {
        // Each instance keeps its own count, so memory must go back to the very object it came
        // from.
        return &other == this;
    }

    size_t _cap;
    size_t _used{0};
    size_t _peak{0};
};

// A chain of stages, each the child of the one before: every path is one name longer than its
// parent's, so keeping each whole path took memory quadratic in the depth (hundreds of MB for a
// 1 MB archive). The index holds the names once, in proportion to the archive.
TEST(LayoutArchive, ADeepChainLoadsInMemoryProportionalToTheArchive) {
    constexpr uint32_t kDepth = 60000;
    ArchiveWriter w;
    w.number(kDepth).number(0).number(kDepth).number(0);
    w = stageVertex(std::move(w), kNull, "n");
    // Moving the writer in and out hands its buffer on; copying the growing archive for every
    // vertex would take quadratic time.
    for (uint32_t i = 1; i != kDepth; ++i) w = stageVertex(std::move(w), i - 1, "n");
    emptyTables(w);

    // Declared before the graph so that it is destroyed after it, as the graph returns its memory
    // here. Whole paths would need about 2 + 4 + ... + 120000 bytes, or 3.6 GB, far over this 256
    // MiB cap.
    CappedResource resource(size_t(256) << 20);
    LayoutGraph g(&resource);
    {
        std::istringstream is(w.bytes);
        BinaryInputArchive ar(is, &resource);
        ASSERT_NO_THROW(loadLayoutGraph(ar, g));
    }
    ASSERT_EQ(g.numVertices(), kDepth);
    std::string deepest;
    for (uint32_t i = 0; i != kDepth; ++i) deepest += "/n";
    EXPECT_EQ(g.pathToVertex.find(deepest), kDepth - 1);
    // Vertex i lies at depth i + 1 and each level adds the two characters "/n", so the first 2000
    // characters name vertex 999.
    EXPECT_EQ(g.pathToVertex.find(deepest.substr(0, 2 * 1000)), 999U);
    EXPECT_EQ(g.pathToVertex.find(deepest + "/n"), kNullVertex);
    EXPECT_EQ(g.pathToVertex.size(), size_t(kDepth));
    // Linear: a few hundred bytes of graph per 48-byte vertex record, far below the cap.
    EXPECT_LT(resource.peak(), 40 * w.bytes.size()) << resource.peak();
}

TEST(LayoutArchive, AnUnmeasurableStreamStillStopsAtItsEnd) {
    // A stream that cannot seek: counts cannot be bounded, reads still are.
    class Unseekable : public std::streambuf {
    public:
        explicit Unseekable(std::string bytes) : _bytes(std::move(bytes)) {
            // The read pointers refer to the member string, so they are set only after the bytes
            // have been moved into it. The base class's underflow() reports end of file once they
            // are used up.
            setg(_bytes.data(), _bytes.data(), _bytes.data() + _bytes.size());
        }

    protected:
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
            return pos_type(off_type(-1));
        }

    private:
        std::string _bytes;
    };
    ArchiveWriter w;
    // A root stage whose name claims 1e15 bytes while three follow. With no known remaining size
    // the length cannot be refused up front, so the read itself must hit the end and lead to a
    // std::runtime_error; std::bad_alloc would not satisfy the check below.
    w.number(1).number(0).number(0).number(0).number(0).number(kNull).number(1e15).raw("abc");
    Unseekable buf(w.bytes);
    std::istream is(&buf);
    BinaryInputArchive ar(is, ksstd::pmr::get_default_resource());
    EXPECT_EQ(ar.remaining(), std::numeric_limits<size_t>::max());
    LayoutGraph g;
    EXPECT_THROW(loadLayoutGraph(ar, g), std::runtime_error);
    EXPECT_EQ(g.numVertices(), 0U);
}

} // namespace
} // namespace ks::render
