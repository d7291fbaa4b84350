#pragma once

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include <boost/container/pmr/set.hpp>

#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ks::render {

// How often a descriptor set changes; set number = 3 - rate in a phase's pipeline layout.
enum class UpdateRate : int32_t {
    PER_INSTANCE = 0,
    PER_BATCH = 1,
    PER_PHASE = 2,
    PER_PASS = 3,
};

// Descriptor kinds in binding order of a set.
enum class DescriptorTypeOrder : int32_t {
    UNIFORM_BUFFER = 0,
    DYNAMIC_UNIFORM_BUFFER = 1,
    SAMPLER_TEXTURE = 2,
    SAMPLER = 3,
    TEXTURE = 4,
    STORAGE_BUFFER = 5,
    DYNAMIC_STORAGE_BUFFER = 6,
    STORAGE_IMAGE = 7,
    INPUT_ATTACHMENT = 8,
};

// The hash-combine step of MurmurHash3 from seed 0, without finalisation: stage entries and
// uniform blocks are keyed by it.
struct LayoutKeyHash {
    size_t operator()(uint32_t key) const noexcept {
        uint32_t h = 0;
        hashCombine(h, key);
        return h;
    }
};

struct DescriptorEntry {
    uint32_t nameId{0};
    uint32_t uniformType{0}; // a gfx::Type; 0 for uniform blocks
    uint32_t arrayCount{0};
};

#define KS_DESCRIPTOR_RANGE_FIELDS(A, V)                                     \
    V(typeOrder, DescriptorTypeOrder, {DescriptorTypeOrder::UNIFORM_BUFFER}) \
    V(stageFlags, uint32_t, {0})                                             \
    V(firstBinding, uint32_t, {0})                                           \
    V(descriptorCount, uint32_t, {0})                                        \
    A(descriptorList, ksstd::pmr::vector<DescriptorEntry>)
struct DescriptorRange {
    KS_RECORD(DescriptorRange, KS_DESCRIPTOR_RANGE_FIELDS)
    DescriptorRange(DescriptorTypeOrder order, uint32_t stages, uint32_t count,
                    const allocator_type& alloc = {})
        : DescriptorRange(alloc) {
        typeOrder = order;
        stageFlags = stages;
        descriptorCount = count;
    }
};
#undef KS_DESCRIPTOR_RANGE_FIELDS

using UniformBlockMap = ksstd::pmr::unordered_map<uint32_t, gfx::UniformBlock, LayoutKeyHash>;
using BindingIndex = ksstd::pmr::flat_map<uint32_t, uint32_t>;

#define KS_SET_LAYOUT_RECORD_FIELDS(A, V)          \
    V(marker, uint32_t, {0xFFFFFFFFU})             \
    V(descriptorCount, uint32_t, {0})              \
    V(uniformBufferCount, uint32_t, {0})           \
    V(samplerTextureCount, uint32_t, {0})          \
    A(ranges, ksstd::pmr::vector<DescriptorRange>) \
    A(uniformBlockMap, UniformBlockMap)            \
    A(bindingIndex, BindingIndex)
struct SetLayoutRecord {
    KS_RECORD(SetLayoutRecord, KS_SET_LAYOUT_RECORD_FIELDS)
};
#undef KS_SET_LAYOUT_RECORD_FIELDS

// layoutInfo is a graphics-layer list: on the ordinary heap.
#define KS_DESCRIPTOR_SET_ENTRY_FIELDS(A, V)             \
    A(layout, SetLayoutRecord)                           \
    V(layoutInfo, gfx::DescriptorSetLayoutInfo)          \
    V(setLayout, IntrusivePtr<gfx::DescriptorSetLayout>) \
    V(descriptorSet, IntrusivePtr<gfx::DescriptorSet>)
struct DescriptorSetEntry {
    KS_RECORD(DescriptorSetEntry, KS_DESCRIPTOR_SET_ENTRY_FIELDS)
};
#undef KS_DESCRIPTOR_SET_ENTRY_FIELDS

using DescriptorSetTable = ksstd::pmr::map<UpdateRate, DescriptorSetEntry>;

#define KS_PROGRAM_LAYOUT_FIELDS(A, V)    \
    A(descriptorSets, DescriptorSetTable) \
    V(pipelineLayout, IntrusivePtr<gfx::PipelineLayout>)
struct ProgramLayout {
    KS_RECORD(ProgramLayout, KS_PROGRAM_LAYOUT_FIELDS)
};
#undef KS_PROGRAM_LAYOUT_FIELDS

#define KS_LAYOUT_STAGE_FIELDS(A, V) \
    A(entries, ksstd::pmr::unordered_map<uint32_t, uint32_t, LayoutKeyHash>)
struct LayoutStage {
    KS_RECORD(LayoutStage, KS_LAYOUT_STAGE_FIELDS)
};
#undef KS_LAYOUT_STAGE_FIELDS

#define KS_LAYOUT_PHASE_FIELDS(A, V)                               \
    A(label, ksstd::pmr::string)                                   \
    A(programs, ksstd::pmr::vector<ProgramLayout>)                 \
    A(programIndex, ksstd::pmr::map<ksstd::pmr::string, uint32_t>) \
    V(pipelineLayout, IntrusivePtr<gfx::PipelineLayout>)
struct LayoutPhase {
    KS_RECORD(LayoutPhase, KS_LAYOUT_PHASE_FIELDS)
};
#undef KS_LAYOUT_PHASE_FIELDS

#define KS_LAYOUT_VARIANT_FIELDS(A, V)                          \
    A(setLayouts, ksstd::pmr::map<UpdateRate, SetLayoutRecord>) \
    A(bindingIndices, ksstd::pmr::map<UpdateRate, BindingIndex>)
struct LayoutVariant {
    KS_RECORD(LayoutVariant, KS_LAYOUT_VARIANT_FIELDS)
};
#undef KS_LAYOUT_VARIANT_FIELDS

using LayoutVariantGroup = ksstd::pmr::map<ksstd::pmr::string, ksstd::pmr::vector<LayoutVariant>>;

// A name-to-id table of the layout graph with a version that every change moves. Writers keep
// what they resolved against it (built-in names, the slots they write) and check the version
// with one comparison before they use it again. Versions come from one process-wide counter, so
// no two tables, nor one table before and after a change, ever share one. Elements are only
// readable through iterators; operator[] hands out a mutable id and counts as a change.
class LayoutNameIndex {
public:
    using Map = ksstd::pmr::flat_map<ksstd::pmr::string, uint32_t>;
    using allocator_type = Map::allocator_type;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using iterator = Map::const_iterator;
    using const_iterator = Map::const_iterator;

    explicit LayoutNameIndex(const allocator_type& alloc = {}) : _map(alloc) {}
    LayoutNameIndex(const LayoutNameIndex& rhs) : _map(rhs._map) {}
    LayoutNameIndex(LayoutNameIndex&& rhs) noexcept : _map(std::move(rhs._map)) { rhs.changed(); }
    LayoutNameIndex& operator=(const LayoutNameIndex& rhs) {
        _map = rhs._map;
        changed();
        return *this;
    }
    LayoutNameIndex& operator=(LayoutNameIndex&& rhs) {
        _map = std::move(rhs._map);
        changed();
        rhs.changed();
        return *this;
    }

    uint64_t version() const noexcept { return _version; }
    const Map& map() const noexcept { return _map; }
    allocator_type get_allocator() const { return _map.get_allocator(); }

    const_iterator begin() const noexcept { return _map.begin(); }
    const_iterator end() const noexcept { return _map.end(); }
    const_iterator cbegin() const noexcept { return _map.cbegin(); }
    const_iterator cend() const noexcept { return _map.cend(); }
    size_type size() const noexcept { return _map.size(); }
    bool empty() const noexcept { return _map.empty(); }
    template <class K>
    const_iterator find(const K& key) const {
        return _map.find(key);
    }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return _map.lower_bound(key);
    }
    template <class K>
    bool contains(const K& key) const {
        return _map.find(key) != _map.end();
    }
    template <class K>
    size_type count(const K& key) const {
        return _map.count(key);
    }
    const mapped_type& at(const key_type& key) const { return _map.at(key); }

    template <class... Args>
    std::pair<const_iterator, bool> emplace(Args&&... args) {
        changed();
        return _map.emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    const_iterator emplace_hint(const_iterator hint, Args&&... args) {
        changed();
        return _map.emplace_hint(hint, std::forward<Args>(args)...);
    }
    template <class K, class... Args>
    std::pair<const_iterator, bool> try_emplace(K&& key, Args&&... args) {
        changed();
        return _map.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    }
    template <class V>
    std::pair<const_iterator, bool> insert(V&& value) {
        changed();
        return _map.insert(std::forward<V>(value));
    }
    mapped_type& operator[](const key_type& key) {
        changed();
        return _map[key];
    }
    size_type erase(const key_type& key) {
        changed();
        return _map.erase(key);
    }
    const_iterator erase(const_iterator at) {
        changed();
        return _map.erase(at);
    }
    void clear() noexcept {
        changed();
        _map.clear();
    }
    void reserve(size_type count) { _map.reserve(count); }

    // The process-wide counter the versions come from (the path index takes its own from it).
    static uint64_t nextLayoutVersion() noexcept;

private:
    void changed() noexcept { _version = nextLayoutVersion(); }

    Map _map;
    uint64_t _version{nextLayoutVersion()};
};

// Vertex paths to vertices, kept as a tree of the paths' "/"-separated parts: a vertex adds the
// parts of its own name under its parent's node, so a deep chain costs memory in proportion to
// its names, where a map of whole paths would hold text quadratic in the depth. Equal path texts
// reach the same node however names split them ("a/b" at the root and "b" under "a" alike).
class LayoutPathIndex {
public:
    using allocator_type = PmrAllocator;

    explicit LayoutPathIndex(const allocator_type& alloc = {});
    LayoutPathIndex(const LayoutPathIndex&) = delete;
    LayoutPathIndex& operator=(const LayoutPathIndex&) = delete;

    // Enters the path of `vertex`: its parent's path (none for a root) followed by "/" + name.
    // A path held before keeps its first vertex.
    void enter(uint32_t vertex, uint32_t parent, std::string_view name);
    // The vertex that first produced `path`, or 0xFFFFFFFF.
    uint32_t find(std::string_view path) const;
    // The same walk one part at a time: the node of `part` under `node` (0 is the empty path
    // before the first "/"), or 0xFFFFFFFF; and the vertex a node's path names (0xFFFFFFFF for
    // none).
    uint32_t childNode(uint32_t node, std::string_view part) const { return child(node, part); }
    uint32_t vertexOf(uint32_t node) const { return _nodes[node].vertex; }
    // Paths held by a vertex.
    size_t size() const { return _held; }
    allocator_type get_allocator() const { return _nodes.get_allocator(); }
    // Moved by every enter; from the layout versions' counter, so no two indexes share one.
    uint64_t version() const noexcept { return _version; }

private:
    struct Node {
        uint32_t parent;
        uint32_t vertex; // 0xFFFFFFFF until a vertex's path ends here
        size_t offset;   // the part's text in _text
        size_t length;
    };
    struct Part {
        uint32_t parent;
        std::string_view text;
    };
    // Orders node ids by (parent node, part text); looks up parts not stored yet.
    struct PartLess {
        using is_transparent = void;
        const LayoutPathIndex* index;
        Part part(uint32_t node) const;
        Part part(const Part& p) const { return p; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            const Part x = part(a);
            const Part y = part(b);
            return x.parent != y.parent ? x.parent < y.parent : x.text < y.text;
        }
    };
    uint32_t child(uint32_t node, std::string_view text) const;

    ksstd::pmr::vector<Node> _nodes; // node 0: the empty path before the first "/"
    ksstd::pmr::string _text;
    boost::container::pmr::set<uint32_t, PartLess> _children;
    ksstd::pmr::vector<uint32_t> _vertexNodes; // each entered vertex's node
    size_t _held{0};
    uint64_t _version{LayoutNameIndex::nextLayoutVersion()};
};

// Vertex records: first = children, second = parents. The kinds: stages, then phases.
// deviceMacros is written by the program library, on the ordinary heap.
#define KS_LAYOUT_GRAPH_FIELDS(A, V)                                                \
    A(vertices, ksstd::pmr::vector<VertexRecord>)                                   \
    A(names, ksstd::pmr::vector<ksstd::pmr::string>)                                \
    A(vertexValues, ksstd::pmr::vector<int32_t>)                                    \
    A(descriptorSets, ksstd::pmr::vector<DescriptorSetTable>)                       \
    A(kinds, Kinds)                                                                 \
    A(descriptorNames, ksstd::pmr::vector<ksstd::pmr::string>)                      \
    A(descriptorIds, LayoutNameIndex)                                               \
    A(valueIndex, LayoutNameIndex)                                                  \
    A(layoutIndex, ksstd::pmr::flat_map<ksstd::pmr::string, uint32_t>)              \
    A(layoutVariants, ksstd::pmr::flat_map<ksstd::pmr::string, LayoutVariantGroup>) \
    V(deviceMacros, std::string)                                                    \
    A(pathToVertex, LayoutPathIndex)
// The render stages and phases with the descriptor sets their shaders see; a tree of
// kind-tagged vertices (tag 1 = stage, 2 = phase).
class LayoutGraph {
public:
    using Kinds = KindStore<LayoutStage, LayoutPhase>;

    KS_RECORD_DECLARE(LayoutGraph, KS_LAYOUT_GRAPH_FIELDS, FIXED)

    allocator_type get_allocator() const { return names.get_allocator(); }
    uint32_t numVertices() const { return static_cast<uint32_t>(vertices.size()); }

    uint32_t addStage(ksstd::pmr::string name, int32_t value, DescriptorSetTable sets,
                      LayoutStage stage, uint32_t parent);
    uint32_t addPhase(ksstd::pmr::string name, int32_t value, DescriptorSetTable sets,
                      LayoutPhase phase, uint32_t parent);
    // Links child under parent (unless null) and records the child's path; a path seen before
    // keeps its first vertex.
    void addEdge(uint32_t parent, uint32_t child);
    ksstd::pmr::string getPath(uint32_t v) const;

    LayoutStage& stage(uint32_t v) { return kinds.get<LayoutStage>(vertices.at(v)); }
    LayoutPhase& phase(uint32_t v) { return kinds.get<LayoutPhase>(vertices.at(v)); }

    ksstd::pmr::vector<LayoutStage>& stages() { return kinds.list<LayoutStage>(); }
    ksstd::pmr::vector<LayoutPhase>& phases() { return kinds.list<LayoutPhase>(); }
    const ksstd::pmr::vector<LayoutStage>& stages() const { return kinds.list<LayoutStage>(); }
    const ksstd::pmr::vector<LayoutPhase>& phases() const { return kinds.list<LayoutPhase>(); }

private:
    uint32_t appendVertex(ksstd::pmr::string&& name, int32_t value, DescriptorSetTable&& sets,
                          uint32_t tag, uint32_t index);
};

} // namespace ks::render
