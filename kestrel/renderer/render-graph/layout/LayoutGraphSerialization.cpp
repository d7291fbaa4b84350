/*
 * Rebuilds a layout graph from an archive by reading fields in one fixed order, with no tags or
 * names in the data to resynchronise on. The loader pulls values through a small checking reader,
 * which turns a failed read into an exception, and hands nested records to helpers that each
 * consume exactly their own fields. Vertices come first, then descriptor names, id tables and
 * layout variants. Adding, dropping or reordering a read in a helper shifts whatever follows it,
 * so the order here is the format.
 */
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/renderer/render-graph/layout/Archive.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ks::render {

namespace {

// Smallest encoded sizes of the repeated items, to bound counts by the bytes left.
constexpr size_t kNumber = 8;
// Strings and lists count here as their leading number alone, since they may be empty. A stage
// needs at least these 48 bytes and a phase 64 (label, program and index counts), so the smaller
// sum is used. A sum above the true minimum would reject good archives.
constexpr size_t kVertexBytes = 6 * kNumber;    // kind, parent, name, value, sets, payload count
constexpr size_t kSetBytes = 9 * kNumber;       // rate, four values, four counts
constexpr size_t kRangeBytes = 5 * kNumber;     // four values and a count
constexpr size_t kBlockBytes = 6 * kNumber;     // key, set, binding, name, members, count
constexpr size_t kBindingBytes = 4 * kNumber;   // binding, type, count, stages
constexpr size_t kTripleBytes = 3 * kNumber;    // descriptor entries and block members
constexpr size_t kPairBytes = 2 * kNumber;      // key/value pairs and named entries
constexpr size_t kSetLayoutBytes = 8 * kNumber; // rate, four values, three counts

// Range checks come before the cast because converting an out-of-range double to an integer is
// undefined. 2.9 gives 2, -3.0 and NaN give 0, and 4294967295 or more gives 0xFFFFFFFF, which as a
// parent means no parent.
uint32_t toU32(double d) {
    if (std::isnan(d) || d <= 0.0) return 0;
    if (d >= 4294967295.0) return 0xFFFFFFFFU;
    return static_cast<uint32_t>(d);
}

// Clamps like toU32 but keeps the sign: -2.7 truncates to -2, and NaN becomes 0.
int32_t toI32(double d) {
    if (std::isnan(d)) return 0;
    if (d <= -2147483648.0) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

class Reader {
public:
    Reader(InputArchive& ar, const PmrAllocator& alloc) : _ar(ar), _alloc(alloc) {}

    [[noreturn]] static void fail() { throw std::runtime_error("load graph failed"); }

    // A failed readNumber yields 0.0, which would pass for real data, so the flag is tested before
    // the value is used.
    double number() {
        const double d = _ar.readNumber();
        if (_ar.failed()) fail();
        return d;
    }
    uint32_t u32() { return toU32(number()); }
    int32_t i32() { return toI32(number()); }
    // The archive's view dies at the next readString, so the text is copied at once, into the
    // graph's allocator.
    ksstd::pmr::string string() {
        const auto view = _ar.readString();
        if (_ar.failed()) fail();
        return ksstd::pmr::string(view.data(), view.size(), _alloc);
    }
    // A count of items each at least itemBytes long: more than the bytes left can hold is damage.
    uint32_t count(size_t itemBytes) {
        // Dividing the bytes left avoids an overflow that n * itemBytes could hit. With 100 bytes
        // left and 24-byte items, 100 / 24 = 4, so 4 passes and 5 fails. Zero is accepted even at
        // the end of the archive.
        const uint32_t n = u32();
        if (n != 0 && n > _ar.remaining() / itemBytes) fail();
        return n;
    }
    // A count only used to reserve: bounded by what could follow, never trusted.
    uint32_t hint(size_t itemBytes) { return std::min<size_t>(u32(), _ar.remaining() / itemBytes); }

    const PmrAllocator& alloc() const { return _alloc; }

private:
    InputArchive& _ar;
    PmrAllocator _alloc;
};

void readRange(Reader& r, DescriptorRange& range) {
    range.typeOrder = static_cast<DescriptorTypeOrder>(r.i32());
    range.stageFlags = r.u32();
    range.firstBinding = r.u32();
    range.descriptorCount = r.u32();
    const auto n = r.count(kTripleBytes);
    range.descriptorList.resize(n);
    for (auto& d : range.descriptorList) {
        d.nameId = r.u32();
        d.uniformType = r.u32();
        d.arrayCount = r.u32();
    }
}

void readBindingIndex(Reader& r, BindingIndex& index) {
    const auto n = r.count(kPairBytes);
    // Emplacing keeps the first binding for a repeated id; the later pair is still consumed.
    index.reserve(n);
    for (uint32_t i = 0; i != n; ++i) {
        const auto id = r.u32();
        const auto binding = r.u32();
        index.emplace(id, binding);
    }
}

// Shared by the set tables and the variants, which both read the rate themselves before calling
// this. Ranges, uniform blocks and the binding index follow the four plain values in that order.
void readSetLayout(Reader& r, SetLayoutRecord& layout) {
    layout.marker = r.u32();
    layout.descriptorCount = r.u32();
    layout.uniformBufferCount = r.u32();
    layout.samplerTextureCount = r.u32();
    const auto rangeCount = r.count(kRangeBytes);
    layout.ranges.resize(rangeCount);
    for (auto& range : layout.ranges) readRange(r, range);

    const auto blockCount = r.count(kBlockBytes);
    for (uint32_t i = 0; i != blockCount; ++i) {
        gfx::UniformBlock block;
        const auto key = r.u32();
        block.set = r.u32();
        block.binding = r.u32();
        const auto name = r.string();
        block.name.assign(name.data(), name.size());
        const auto memberCount = r.count(kTripleBytes);
        block.members.resize(memberCount);
        for (auto& m : block.members) {
            const auto memberName = r.string();
            m.name.assign(memberName.data(), memberName.size());
            m.type = static_cast<gfx::Type>(r.u32());
            m.count = r.u32();
        }
        // The block's own count is stored after its members, unlike its other plain fields.
        block.count = r.u32();
        // The whole block has been read by now, so a repeated key drops the new block without
        // upsetting the reading position.
        layout.uniformBlockMap.emplace(key, std::move(block));
    }
    readBindingIndex(r, layout.bindingIndex);
}

// The API objects, setLayout and descriptorSet, are not in the archive and stay as constructed. An
// entry is a set layout followed by its binding list, whose count is the extra number that makes
// kSetBytes larger than kSetLayoutBytes.
void readSetTable(Reader& r, DescriptorSetTable& table) {
    const auto n = r.count(kSetBytes);
    for (uint32_t i = 0; i != n; ++i) {
        const auto rate = static_cast<UpdateRate>(r.i32());
        DescriptorSetEntry entry(r.alloc());
        readSetLayout(r, entry.layout);
        const auto bindingCount = r.count(kBindingBytes);
        auto& bindings = entry.layoutInfo.bindings;
        bindings.resize(bindingCount);
        for (auto& b : bindings) {
            b.binding = r.u32();
            b.descriptorType = static_cast<gfx::DescriptorType>(r.u32());
            b.count = r.u32();
            b.stageFlags = static_cast<gfx::ShaderStageFlagBit>(r.u32());
        }
        table.emplace(rate, std::move(entry)); // a repeated rate is read and dropped
    }
}

// Serves both LayoutNameIndex and a plain flat map. A name already in the table, from this archive
// or from before, keeps its id.
template <class Table>
void readNameTable(Reader& r, Table& table) {
    const auto n = r.count(kPairBytes);
    table.reserve(n);
    for (uint32_t i = 0; i != n; ++i) {
        auto name = r.string();
        const auto id = r.u32();
        table.emplace(std::move(name), id);
    }
}

// The two lists have their own counts and rates, so a rate may appear in one and not the other.
void readVariant(Reader& r, LayoutVariant& variant) {
    const auto setCount = r.count(kSetLayoutBytes);
    for (uint32_t i = 0; i != setCount; ++i) {
        const auto rate = static_cast<UpdateRate>(r.i32());
        SetLayoutRecord layout(r.alloc());
        readSetLayout(r, layout);
        variant.setLayouts.emplace(rate, std::move(layout));
    }
    const auto indexCount = r.count(kPairBytes);
    for (uint32_t i = 0; i != indexCount; ++i) {
        const auto rate = static_cast<UpdateRate>(r.i32());
        BindingIndex index(r.alloc());
        readBindingIndex(r, index);
        variant.bindingIndices.emplace(rate, std::move(index));
    }
}

} // namespace

void loadLayoutGraph(InputArchive& ar, LayoutGraph& g) {
    Reader r(ar, g.get_allocator());

    const auto vertexCount = r.count(kVertexBytes);
    // Must still be consumed, or the two hints below would be read one number early.
    r.number(); // unused
    const auto stageHint = r.hint(kVertexBytes);
    const auto phaseHint = r.hint(kVertexBytes);
    // The current sizes are added because loading appends to what the graph already holds.
    g.vertices.reserve(g.vertices.size() + vertexCount);
    g.names.reserve(g.names.size() + vertexCount);
    g.vertexValues.reserve(g.vertexValues.size() + vertexCount);
    g.descriptorSets.reserve(g.descriptorSets.size() + vertexCount);
    // The hints only size the lists; addStage and addPhase grow them if more vertices of a kind
    // arrive.
    g.stages().reserve(g.stages().size() + stageHint);
    g.phases().reserve(g.phases().size() + phaseHint);

    for (uint32_t i = 0; i != vertexCount; ++i) {
        const auto kind = r.u32();
        const auto parent = r.u32();
        auto name = r.string();
        const auto value = r.i32();
        DescriptorSetTable sets(r.alloc());
        readSetTable(r, sets);
        // Past this check the else branch below can only mean kind 1, a phase.
        if (kind > 1) Reader::fail();
        // Parents precede their children; a phase sits under a stage.
        const auto id = g.numVertices();
        if (parent != kNullVertex && parent >= id) Reader::fail();
        // The null test must come first, as parent is used as an index next; the line above has
        // already bounded other values. A stage may be a root, a phase may not.
        if (kind == 1 && (parent == kNullVertex ||
                          g.vertices[parent].tag != LayoutGraph::Kinds::tagOf<LayoutStage>())) {
            Reader::fail();
        }

        if (kind == 0) {
            LayoutStage stage(r.alloc());
            const auto n = r.count(kPairBytes);
            for (uint32_t k = 0; k != n; ++k) {
                const auto key = r.u32();
                const auto val = r.u32();
                stage.entries.emplace(key, val);
            }
            // Added only after its whole payload is read, so a failure midway leaves no partial
            // vertex. The add also raises numVertices, letting the next vertex name this one as
            // its parent.
            g.addStage(std::move(name), value, std::move(sets), std::move(stage), parent);
        } else {
            LayoutPhase phase(r.alloc());
            phase.label = r.string();
            const auto programCount = r.count(kNumber);
            phase.programs.resize(programCount);
            for (auto& program : phase.programs) readSetTable(r, program.descriptorSets);
            const auto indexCount = r.count(kPairBytes);
            for (uint32_t k = 0; k != indexCount; ++k) {
                auto programName = r.string();
                const auto programID = r.u32();
                phase.programIndex.emplace(std::move(programName), programID);
            }
            g.addPhase(std::move(name), value, std::move(sets), std::move(phase), parent);
        }
    }

    // An empty name still takes its 8-byte length, hence the bound of one number per name.
    const auto nameCount = r.count(kNumber);
    const auto firstName = g.descriptorNames.size();
    g.descriptorNames.resize(firstName + nameCount);
    for (uint32_t i = 0; i != nameCount; ++i) g.descriptorNames[firstName + i] = r.string();
    readNameTable(r, g.descriptorIds);
    readNameTable(r, g.valueIndex);
    readNameTable(r, g.layoutIndex);

    const auto groupCount = r.count(kPairBytes);
    g.layoutVariants.reserve(g.layoutVariants.size() + groupCount);
    for (uint32_t i = 0; i != groupCount; ++i) {
        auto groupName = r.string();
        LayoutVariantGroup group(r.alloc());
        const auto listCount = r.count(kPairBytes);
        for (uint32_t k = 0; k != listCount; ++k) {
            auto listName = r.string();
            ksstd::pmr::vector<LayoutVariant> list(r.alloc());
            // An empty variant is just its two list counts, which is the pair of numbers used as
            // the bound.
            list.resize(r.count(kPairBytes));
            for (auto& variant : list) readVariant(r, variant);
            group.emplace(std::move(listName), std::move(list));
        }
        // A group name already present keeps its old group; the one just read is dropped, not
        // merged.
        g.layoutVariants.emplace(std::move(groupName), std::move(group));
    }
}

} // namespace ks::render
