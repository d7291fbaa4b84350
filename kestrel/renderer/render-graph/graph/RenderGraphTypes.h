#pragma once

#include "kestrel/renderer/render-graph/graph/GraphAccess.h"
#include "kestrel/renderer/render-graph/graph/KindStore.h"
#include "kestrel/renderer/render-graph/graph/ViewTable.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ks::scene {
class Light;
class ReflectionProbe;
} // namespace ks::scene

namespace ks::render {

// A vertex id is its position; this one names no vertex.
constexpr uint32_t kNullVertex = 0xFFFFFFFFU;
// The pass id of the access graph's source vertex (the state before the frame).
constexpr uint32_t kSourcePassID = 0xFFFFFFFEU;

using PmrAllocator = ksstd::pmr::polymorphic_allocator<char>;

// Kind-tagged vertex record: two id lists (children/parents or out/in edges), a 1-based kind tag
// and the payload's index in that kind's vector.
#define KS_VERTEX_RECORD_FIELDS(A, V)       \
    A(first, ksstd::pmr::vector<uint32_t>)  \
    A(second, ksstd::pmr::vector<uint32_t>) \
    V(tag, uint32_t, {1})                   \
    V(index, uint32_t, {0})
struct VertexRecord {
    KS_RECORD(VertexRecord, KS_VERTEX_RECORD_FIELDS)
};
#undef KS_VERTEX_RECORD_FIELDS

// A vertex name as its graph keeps it: a view of the characters, which a zero always follows.
// Valid until the next add or rename on that graph.
class NameRef : public std::string_view {
public:
    constexpr NameRef() = default;
    constexpr NameRef(std::string_view text) : std::string_view(text) {}
    const char* c_str() const { return data(); }
};

// The names of a graph's vertices, packed one after another (each with its zero) in one
// character buffer on the graph's memory: an add copies the characters and one offset, where
// a string per vertex costs a record to build and destroy for every name.
class NameTable {
public:
    using allocator_type = PmrAllocator;

    explicit NameTable(const allocator_type& alloc = {}) : _alloc(alloc) {}
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;
    // Takes the characters over when both tables share a memory resource, else copies them.
    NameTable& operator=(NameTable&& rhs);
    ~NameTable() { release(); }

    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    allocator_type get_allocator() const { return _alloc; }
    // Bytes of the packed characters, zeros included.
    size_t charCount() const { return _used; }

    NameRef operator[](size_t v) const {
        const Span& span = _spans[v];
        return NameRef(std::string_view(_chars + span.offset, span.size));
    }
    // Out of range throws as a vector's at().
    NameRef at(size_t v) const {
        if (v >= _count) outOfRange();
        return (*this)[v];
    }
    NameRef back() const { return (*this)[size() - 1]; }

    // Every vertex adds two names: with room for both lists the copy is a few moves inline,
    // and only growth takes a call.
    [[gnu::always_inline]] void emplace_back(std::string_view name) {
        const size_t n = name.size();
        if (_count == _spanCapacity || _capacity - _used <= n) {
            appendGrown(name);
            return;
        }
        char* at = _chars + _used;
        // A draw's layout name is mostly empty: no call for it.
        if (n != 0) ksstd::pmr::copyNameBytes(at, name.data(), n);
        at[n] = '\0';
        _spans[_count++] = Span{static_cast<uint32_t>(_used), static_cast<uint32_t>(n)};
        _used += n + 1;
    }
    void push_back(std::string_view name) { emplace_back(name); }
    // Renames v; the old characters stay unused until the table is cleared.
    void assign(size_t v, std::string_view name);
    void reserve(size_t count, size_t chars);
    void clear() {
        _count = 0;
        _used = 0;
    }

    class const_iterator {
    public:
        const_iterator(const NameTable* table, size_t v) : _table(table), _v(v) {}
        NameRef operator*() const { return (*_table)[_v]; }
        const_iterator& operator++() {
            ++_v;
            return *this;
        }
        bool operator==(const const_iterator& rhs) const { return _v == rhs._v; }
        bool operator!=(const const_iterator& rhs) const { return _v != rhs._v; }

    private:
        const NameTable* _table;
        size_t _v;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Span {
        uint32_t offset;
        uint32_t size;
    };
    uint32_t copyIn(std::string_view name) {
        const size_t need = name.size() + 1;
        if (_capacity - _used < need) return copyInGrown(name);
        char* at = _chars + _used;
        ksstd::pmr::copyNameBytes(at, name.data(), name.size());
        at[name.size()] = '\0';
        const auto offset = static_cast<uint32_t>(_used);
        _used += need;
        return offset;
    }
    // Moves the characters to a larger buffer, then copies name (which may view the old one).
    uint32_t copyInGrown(std::string_view name);
    // An add that needs a larger span list or character buffer.
    void appendGrown(std::string_view name);
    void growSpans(size_t count);
    [[noreturn]] static void outOfRange();
    void release();

    allocator_type _alloc;
    Span* _spans{nullptr};
    size_t _count{0};
    size_t _spanCapacity{0};
    char* _chars{nullptr};
    size_t _used{0};
    size_t _capacity{0};
};

// A vertex's kind tag and payload index alone: the render graph keeps its tree in its object
// records, so its vertices need no edge lists of their own.
struct KindRecord {
    uint32_t tag{1};
    uint32_t index{0};
};

// A read-only run of vertex ids, valid until the next add to the list it views.
class IdSpan {
public:
    using value_type = uint32_t;
    using size_type = size_t;
    using const_iterator = const uint32_t*;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    constexpr IdSpan() = default;
    constexpr IdSpan(const uint32_t* ids, size_t count) : _ids(ids), _count(count) {}

    const uint32_t* data() const { return _ids; }
    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    const_iterator begin() const { return _ids; }
    const_iterator end() const { return _ids + _count; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    uint32_t operator[](size_t i) const { return _ids[i]; }
    // Out of range throws as a vector's at().
    uint32_t at(size_t i) const;
    uint32_t front() const { return _ids[0]; }
    uint32_t back() const { return _ids[_count - 1]; }

    // Equal to any list of the same ids in the same order.
    template <class Ids>
    requires requires(const Ids& ids) {
        ids.begin();
        ids.size();
    }
    friend bool operator==(const IdSpan& lhs, const Ids& rhs) {
        if (lhs.size() != rhs.size()) return false;
        auto it = rhs.begin();
        for (const uint32_t id : lhs) {
            if (id != *it++) return false;
        }
        return true;
    }

private:
    const uint32_t* _ids{nullptr};
    size_t _count{0};
};

// Ids in one buffer on a memory resource, handed out in runs. Grows by doubling; the old
// buffer goes back to the resource (on a frame arena that costs nothing).
class IdPool {
public:
    using allocator_type = PmrAllocator;

    explicit IdPool(const allocator_type& alloc = {}) : _alloc(alloc) {}
    IdPool(const IdPool&) = delete;
    IdPool& operator=(const IdPool&) = delete;
    // Takes the buffer over when both pools share a memory resource, else copies the ids.
    IdPool& operator=(IdPool&& rhs);
    ~IdPool() { release(); }

    allocator_type get_allocator() const { return _alloc; }
    uint32_t size() const { return _size; }
    uint32_t* data() { return _ids; }
    const uint32_t* data() const { return _ids; }
    void reserve(size_t count);
    // The offset of count new, unset ids at the end. Inline in a child's link, which takes a
    // first run for every parent.
    [[gnu::always_inline]] uint32_t take(uint32_t count) {
        if (_capacity - _size < count)
            reserve(std::max<size_t>(size_t{_capacity} * 2, _size + count));
        const uint32_t offset = _size;
        _size += count;
        return offset;
    }
    void clear() { _size = 0; }
    // Drops the buffer without handing it back: for a pool on a frame arena about to rewind.
    void forget() {
        _ids = nullptr;
        _size = 0;
        _capacity = 0;
    }

private:
    void release();

    allocator_type _alloc;
    uint32_t* _ids{nullptr};
    uint32_t _size{0};
    uint32_t _capacity{0};
};

// The render graph's ownership tree: each vertex's children and parents (the parent a vertex
// was added under first). A vertex costs one node; its children live in a run of one shared
// pool, and a run that outgrows its room moves to the pool's end with twice the room (the old
// run stays unused until the tree is cleared). The one parent most vertices have sits in the
// node; further parents move the list to a pool of their own. A vertex's links read as two id
// spans, valid until the next add or link.
class ObjectTree {
public:
    using allocator_type = PmrAllocator;
    struct Links {
        IdSpan children;
        IdSpan parents;
    };

    explicit ObjectTree(const allocator_type& alloc = {})
        : _nodes(alloc), _childIds(alloc), _parentIds(alloc) {}
    ObjectTree(const ObjectTree&) = delete;
    ObjectTree& operator=(const ObjectTree&) = delete;
    ObjectTree& operator=(ObjectTree&& rhs) = default;

    size_t size() const { return _nodes.size(); }
    bool empty() const { return _nodes.empty(); }
    allocator_type get_allocator() const { return _nodes.get_allocator(); }
    // Ids held for children and for extra parents: room the next setup can take at once.
    size_t childIds() const { return _childIds.size(); }
    size_t parentIds() const { return _parentIds.size(); }
    void reserve(size_t count, size_t childIds, size_t parentIds) {
        _nodes.reserve(count);
        _childIds.reserve(childIds);
        _parentIds.reserve(parentIds);
    }
    // A vertex with no links. Every add makes one: inline in both add paths.
    [[gnu::always_inline]] void emplace_back() { _nodes.emplace_back(); }
    // Hangs child under parent; both must be vertices of the tree.
    void link(uint32_t parent, uint32_t child) {
        appendChildId(parent, child);
        Node& c = _nodes[child];
        if (c.parentCount == 0) {
            c.parent = parent;
            c.parentCount = 1;
        } else {
            addParent(c, parent);
        }
    }
    // The same for child just added with no links: its node takes the parent without a check.
    void linkNew(uint32_t parent, uint32_t child) {
        appendChildId(parent, child);
        Node& c = _nodes[child];
        c.parent = parent;
        c.parentCount = 1;
    }
    Links operator[](size_t v) const { return linksOf(_nodes[v]); }
    // Out of range throws as a vector's at().
    Links at(size_t v) const { return linksOf(_nodes.at(v)); }
    Links back() const { return linksOf(_nodes.back()); }
    void clear() {
        _nodes.clear();
        _childIds.clear();
        _parentIds.clear();
    }
    // Empties the tree without handing its memory back: for a tree on a frame arena about to
    // rewind.
    void forgetOnArena();

private:
    struct Node {
        uint32_t childOffset{0};
        uint32_t childCount{0};
        uint32_t childRoom{0};
        uint32_t parent{kNullVertex}; // the only parent while parentCount is 1
        uint32_t parentCount{0};
        uint32_t parentOffset{0}; // in the parents' pool once there are two or more
    };
    Links linksOf(const Node& n) const {
        const uint32_t* parents =
            n.parentCount > 1 ? _parentIds.data() + n.parentOffset : &n.parent;
        return {IdSpan(_childIds.data() + n.childOffset, n.childCount),
                IdSpan(parents, n.parentCount)};
    }
    void appendChildId(uint32_t parent, uint32_t child) {
        // A parent with children mostly has a few (a pass's queues).
        constexpr uint32_t FIRST_CHILDREN = 4;
        Node& p = _nodes[parent];
        if (p.childRoom == 0) {
            // A first child: a fresh run at the pool's end, nothing to move.
            p.childOffset = _childIds.take(FIRST_CHILDREN);
            p.childRoom = FIRST_CHILDREN;
        } else if (p.childCount == p.childRoom) {
            growChildren(p, FIRST_CHILDREN);
        }
        _childIds.data()[p.childOffset + p.childCount++] = child;
    }
    void growChildren(Node& n, uint32_t firstRoom);
    void addParent(Node& n, uint32_t parent);

    ksstd::pmr::vector<Node> _nodes;
    IdPool _childIds;
    IdPool _parentIds;
};

// Edges of the access and relation graphs: successors and predecessors.
#define KS_EDGE_RECORD_FIELDS(A, V)           \
    A(outEdges, ksstd::pmr::vector<uint32_t>) \
    A(inEdges, ksstd::pmr::vector<uint32_t>)
struct EdgeRecord {
    KS_RECORD(EdgeRecord, KS_EDGE_RECORD_FIELDS)
};
#undef KS_EDGE_RECORD_FIELDS

// Records the relation in both lists; the null parent means "no parent".
void addParentChildEdge(uint32_t parent, uint32_t child, ksstd::pmr::vector<VertexRecord>& records);
void addParentChildEdge(uint32_t parent, uint32_t child, ObjectTree& tree);

// ---------------------------------------------------------------------------------------------
// Render-graph payloads.

// Views take the resource of the map or list that holds them, as the other records do: made in
// place there, their slot names need no default resource (whose look-up takes a global lock).
// slotName1 is the stencil slot of a depth-stencil attachment; accessType 2 = write only;
// attachmentType 0 = render target, 1 = depth-stencil.
#define KS_ATTACHMENT_VIEW_FIELDS(A, V) \
    A(slotName, ksstd::pmr::string)     \
    A(slotName1, ksstd::pmr::string)    \
    V(accessType, uint32_t, {2})        \
    V(attachmentType, uint32_t, {0})    \
    V(loadOp, uint32_t, {0})            \
    V(storeOp, uint32_t, {0})           \
    V(clearFlags, uint32_t, {0})        \
    V(clearColor, gfx::Color)           \
    V(slotID, uint32_t, {0})            \
    V(shaderStageFlags, uint32_t, {0})
struct AttachmentView {
    KS_RECORD(AttachmentView, KS_ATTACHMENT_VIEW_FIELDS)
    // Every field but the two names.
    KS_RECORD_COPY_VALUES(AttachmentView, KS_ATTACHMENT_VIEW_FIELDS)
};
#undef KS_ATTACHMENT_VIEW_FIELDS

// plane 0 = the depth plane or the whole resource, 1 = the stencil plane.
#define KS_COMPUTE_VIEW_FIELDS(A, V) \
    A(name, ksstd::pmr::string)      \
    V(accessType, uint32_t, {0})     \
    V(clearFlags, uint32_t, {0})     \
    V(clearValueType, uint32_t, {0}) \
    V(clearValue, gfx::Color)        \
    V(plane, uint32_t, {0})          \
    V(shaderStageFlags, uint32_t, {0})
struct ComputeView {
    KS_RECORD(ComputeView, KS_COMPUTE_VIEW_FIELDS)
    // Every field but the name.
    KS_RECORD_COPY_VALUES(ComputeView, KS_COMPUTE_VIEW_FIELDS)
};
#undef KS_COMPUTE_VIEW_FIELDS

// A resource's views in one pass. Nearly every resource takes one, so the first is held in
// the list itself (no memory taken for it); a second moves them all into a block from the list's
// resource. The views stay contiguous and in the order they were added.
class ResourceViewList {
public:
    using allocator_type = PmrAllocator;
    using value_type = ComputeView;
    using size_type = size_t;
    using iterator = ComputeView*;
    using const_iterator = const ComputeView*;

    ResourceViewList() : ResourceViewList(allocator_type()) {}
    explicit ResourceViewList(const allocator_type& alloc) : _first(alloc) {}
    ResourceViewList(const ResourceViewList& rhs, const allocator_type& alloc) : _first(alloc) {
        append(rhs);
    }
    ResourceViewList(const ResourceViewList& rhs) : ResourceViewList(rhs, allocator_type()) {}
    ResourceViewList(ResourceViewList&& rhs) noexcept
        : _first(std::move(rhs._first)),
          _more(rhs._more),
          _size(rhs._size),
          _capacity(rhs._capacity) {
        rhs.forget();
    }
    ResourceViewList(ResourceViewList&& rhs, const allocator_type& alloc);
    ResourceViewList& operator=(const ResourceViewList& rhs);
    ResourceViewList& operator=(ResourceViewList&& rhs);
    ~ResourceViewList() {
        if (_more != nullptr) release();
    }

    allocator_type get_allocator() const { return _first.name.get_allocator(); }
    size_t size() const noexcept { return _size; }
    bool empty() const noexcept { return _size == 0; }
    ComputeView* data() noexcept { return _more != nullptr ? _more : &_first; }
    const ComputeView* data() const noexcept { return _more != nullptr ? _more : &_first; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + _size; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + _size; }
    ComputeView& operator[](size_t i) noexcept { return data()[i]; }
    const ComputeView& operator[](size_t i) const noexcept { return data()[i]; }
    ComputeView& front() noexcept { return data()[0]; }
    const ComputeView& front() const noexcept { return data()[0]; }
    ComputeView& back() noexcept { return data()[_size - 1]; }
    const ComputeView& back() const noexcept { return data()[_size - 1]; }
    void reserve(size_t count) {
        if (count > 1 && count > _capacity) grow(count);
    }
    // A default view appended, on the list's resource.
    ComputeView& emplace_back() {
        if (_more == nullptr && _size == 0) {
            _size = 1;
            return _first;
        }
        return appendInBlock();
    }
    ComputeView& emplace_back(const ComputeView& view) {
        ComputeView& added = emplace_back();
        added.name = view.name;
        added.copyValues(view);
        return added;
    }
    ComputeView& emplace_back(ComputeView&& view) {
        ComputeView& added = emplace_back();
        added.name = std::move(view.name);
        added.copyValues(view);
        return added;
    }
    void push_back(const ComputeView& view) { emplace_back(view); }
    void push_back(ComputeView&& view) { emplace_back(std::move(view)); }
    // Empty, keeping the block of a list that had one.
    void clear() noexcept;

private:
    // A second view or later: in the block, made or grown first when full.
    ComputeView& appendInBlock();
    // The held view back to a default one (it is reused by the next add).
    void resetFirst() noexcept;
    void forget() noexcept;
    void append(const ResourceViewList& rhs);
    void grow(size_t count);
    void release() noexcept;

    ComputeView _first;          // the only view while _more is null
    ComputeView* _more{nullptr}; // every view once a second came
    uint32_t _size{0};
    uint32_t _capacity{0}; // of _more
};
// Walked by name order; an add appends and moves no other view.
using AttachmentViewMap = ViewTable<AttachmentView>;
using ComputeViewMap = ViewTable<ResourceViewList>;

struct ResolvePair {
    ksstd::pmr::string source;
    ksstd::pmr::string target;
    uint32_t resolveFlags{0};
    uint32_t mode{0};
    uint32_t mode1{0};
};

struct CopyPair {
    ksstd::pmr::string source;
    ksstd::pmr::string target;
    uint32_t mipLevels{0xFFFFFFFFU};
    uint32_t numSlices{0xFFFFFFFFU};
    uint32_t sourceMostDetailedMip{0};
    uint32_t sourceFirstSlice{0};
    uint32_t sourcePlaneSlice{0};
    uint32_t targetMostDetailedMip{0};
    uint32_t targetFirstSlice{0};
    uint32_t targetPlaneSlice{0};
};

struct UploadPair {
    ksstd::pmr::vector<uint8_t> source;
    ksstd::pmr::string target;
    uint32_t mipLevels{0xFFFFFFFFU};
    uint32_t numSlices{0xFFFFFFFFU};
    uint32_t targetMostDetailedMip{0};
    uint32_t targetFirstSlice{0};
    uint32_t targetPlaneSlice{0};
};

struct MovePair {
    ksstd::pmr::string source;
    ksstd::pmr::string target;
    uint32_t mipLevels{0xFFFFFFFFU};
    uint32_t numSlices{0xFFFFFFFFU};
    uint32_t targetMostDetailedMip{0};
    uint32_t targetFirstSlice{0};
    uint32_t targetPlaneSlice{0};
};

#define KS_SUBPASS_RECORD_FIELDS(A, V)    \
    A(attachmentViews, AttachmentViewMap) \
    A(computeViews, ComputeViewMap)       \
    A(resolvePairs, ksstd::pmr::vector<ResolvePair>)
struct SubpassRecord {
    KS_RECORD(SubpassRecord, KS_SUBPASS_RECORD_FIELDS)
};
#undef KS_SUBPASS_RECORD_FIELDS

#define KS_SUBPASS_GRAPH_FIELDS(A, V)                \
    A(vertices, ksstd::pmr::vector<VertexRecord>)    \
    A(names, ksstd::pmr::vector<ksstd::pmr::string>) \
    A(subpasses, ksstd::pmr::vector<SubpassRecord>)
struct SubpassGraph {
    KS_RECORD(SubpassGraph, KS_SUBPASS_GRAPH_FIELDS)
};
#undef KS_SUBPASS_GRAPH_FIELDS

#define KS_RASTER_PASS_FIELDS(A, V)                            \
    A(attachmentViews, AttachmentViewMap)                      \
    A(computeViews, ComputeViewMap)                            \
    A(values64, ksstd::pmr::map<ksstd::pmr::string, uint64_t>) \
    A(values32, ksstd::pmr::map<ksstd::pmr::string, uint32_t>) \
    A(subpassGraph, SubpassGraph)                              \
    V(width, uint32_t, {0})                                    \
    V(height, uint32_t, {0})                                   \
    V(count, uint32_t, {1})                                    \
    V(quality, uint32_t, {0})                                  \
    V(viewport, gfx::Viewport)                                 \
    A(versionName, ksstd::pmr::string)                         \
    V(version, uint64_t, {0})                                  \
    V(hashValue, uint64_t, {0})                                \
    V(showStatistics, bool, {false})
struct RasterPass { // tag 1
    KS_RECORD(RasterPass, KS_RASTER_PASS_FIELDS)
};
#undef KS_RASTER_PASS_FIELDS

#define KS_RASTER_SUBPASS_FIELDS(A, V)               \
    A(attachmentViews, AttachmentViewMap)            \
    A(computeViews, ComputeViewMap)                  \
    A(resolvePairs, ksstd::pmr::vector<ResolvePair>) \
    V(viewport, gfx::Viewport)                       \
    V(subpassID, uint32_t, {0xFFFFFFFFU})            \
    V(count, uint32_t, {1})                          \
    V(quality, uint32_t, {0})                        \
    V(showStatistics, bool, {false})
struct RasterSubpass { // tag 2
    KS_RECORD(RasterSubpass, KS_RASTER_SUBPASS_FIELDS)
};
#undef KS_RASTER_SUBPASS_FIELDS

#define KS_COMPUTE_SUBPASS_FIELDS(A, V)   \
    A(attachmentViews, AttachmentViewMap) \
    A(computeViews, ComputeViewMap)       \
    V(subpassID, uint32_t, {0xFFFFFFFFU})
struct ComputeSubpass { // tag 3
    KS_RECORD(ComputeSubpass, KS_COMPUTE_SUBPASS_FIELDS)
};
#undef KS_COMPUTE_SUBPASS_FIELDS

#define KS_COMPUTE_PASS_FIELDS(A, V) \
    A(computeViews, ComputeViewMap)  \
    A(values, ksstd::pmr::map<ksstd::pmr::string, uint32_t>)
struct ComputePass { // tag 4
    KS_RECORD(ComputePass, KS_COMPUTE_PASS_FIELDS)
};
#undef KS_COMPUTE_PASS_FIELDS

#define KS_RESOLVE_PASS_FIELDS(A, V) A(resolvePairs, ksstd::pmr::vector<ResolvePair>)
struct ResolvePass { // tag 5
    KS_RECORD(ResolvePass, KS_RESOLVE_PASS_FIELDS)
};
#undef KS_RESOLVE_PASS_FIELDS

#define KS_COPY_PASS_FIELDS(A, V)              \
    A(copyPairs, ksstd::pmr::vector<CopyPair>) \
    A(uploadPairs, ksstd::pmr::vector<UploadPair>)
struct CopyPass { // tag 6
    KS_RECORD(CopyPass, KS_COPY_PASS_FIELDS)
};
#undef KS_COPY_PASS_FIELDS

#define KS_MOVE_PASS_FIELDS(A, V) A(movePairs, ksstd::pmr::vector<MovePair>)
struct MovePass { // tag 7
    KS_RECORD(MovePass, KS_MOVE_PASS_FIELDS)
};
#undef KS_MOVE_PASS_FIELDS

// Tag 8: a pass kind that only holds compute views; nothing adds it yet.
#define KS_EXTRA_PASS_FIELDS(A, V) A(computeViews, ComputeViewMap)
struct ExtraPass {
    KS_RECORD(ExtraPass, KS_EXTRA_PASS_FIELDS)
};
#undef KS_EXTRA_PASS_FIELDS

struct RenderQueue { // tag 9
    uint32_t hint{0};
    uint32_t phaseID{0xFFFFFFFFU};
    uint32_t passLayoutID{0xFFFFFFFFU};
    gfx::Viewport viewport;
    uint32_t flags{0};
};

// The light a scene is lit or culled by. Destroying one needs the light's class complete.
struct LightInfo {
    IntrusivePtr<scene::Light> light;
    scene::ReflectionProbe* probe{nullptr}; // not owned
    uint32_t level{0};
    bool culledByLight{false};
};

struct SceneDraw { // tag 10
    SceneDraw();
    SceneDraw(const SceneDraw& rhs);
    SceneDraw(SceneDraw&& rhs) noexcept;
    SceneDraw& operator=(const SceneDraw& rhs);
    SceneDraw& operator=(SceneDraw&& rhs) noexcept;
    ~SceneDraw();

    // The scene's render scene and camera (a scene::RenderScene and a scene::Camera).
    IntrusivePtr<RefCounted> scene;
    IntrusivePtr<RefCounted> camera;
    uint32_t flags{0};
    uint32_t cullingFlags{0};
    uint32_t shadingLightID{0xFFFFFFFFU};
    uint32_t reflectionProbeID{0xFFFFFFFFU};
    LightInfo light;
    IntrusivePtr<scene::Light> shadingLight;
};

struct QuadDraw { // tag 11
    IntrusivePtr<RefCounted> material;
    uint32_t passID{0};
    uint32_t sceneFlags{0};
    IntrusivePtr<RefCounted> camera;
};

struct ComputeDispatch { // tag 12
    IntrusivePtr<RefCounted> material;
    uint32_t passID{0};
    uint32_t threadGroupCountX{0};
    uint32_t threadGroupCountY{0};
    uint32_t threadGroupCountZ{0};
};

struct ClearEntry {
    ksstd::pmr::string slotName;
    uint32_t clearFlags{0};
    gfx::Color clearColor;
};

#define KS_CLEAR_TARGET_FIELDS(A, V) A(clears, ksstd::pmr::vector<ClearEntry>)
struct ClearTarget { // tag 13
    KS_RECORD(ClearTarget, KS_CLEAR_TARGET_FIELDS)
};
#undef KS_CLEAR_TARGET_FIELDS

// Tag 14: plain values; nothing adds it yet.
struct ExtraDraw {
    uint32_t value{0};
};

// An array of trivially copyable values with room for N inside it, past that on its memory
// resource. Its appends stay inline: a compare, a store and a copy, no library call. Copies and
// moves keep the rules of the pmr containers (a plain copy takes the default resource,
// assignments keep their own, a move between two resources copies the values).
template <class T, size_t N>
class InlineArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit InlineArray(ksstd::pmr::memory_resource* resource) noexcept : _resource(resource) {}
    InlineArray(const InlineArray& rhs, ksstd::pmr::memory_resource* resource)
        : _resource(resource) {
        append(rhs.data(), rhs._size);
    }
    InlineArray(const InlineArray& rhs) : InlineArray(rhs, ksstd::pmr::get_default_resource()) {}
    InlineArray(InlineArray&& rhs) noexcept : _resource(rhs._resource) { take(rhs); }
    InlineArray& operator=(const InlineArray& rhs) {
        if (this != &rhs) {
            _size = 0;
            append(rhs.data(), rhs._size);
        }
        return *this;
    }
    InlineArray& operator=(InlineArray&& rhs) {
        if (this == &rhs) return *this;
        if (*_resource == *rhs._resource) {
            release();
            take(rhs);
        } else {
            _size = 0;
            append(rhs.data(), rhs._size); // on this resource: the source keeps its block
            rhs._size = 0;
        }
        return *this;
    }
    ~InlineArray() { release(); }

    ksstd::pmr::memory_resource* resource() const noexcept { return _resource; }
    size_t size() const noexcept { return _size; }
    size_t capacity() const noexcept { return _capacity; }
    bool empty() const noexcept { return _size == 0; }
    T* data() noexcept { return _data; }
    const T* data() const noexcept { return _data; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + _size; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + _size; }
    T& back() noexcept { return data()[_size - 1]; }
    const T& back() const noexcept { return data()[_size - 1]; }
    void clear() noexcept { _size = 0; }
    // Room for count values; the ones held keep theirs.
    void reserve(size_t count) {
        if (count > _capacity) grow(count);
    }
    void push_back(const T& value) {
        if (_size == _capacity) grow(_capacity * 2);
        data()[_size++] = value;
    }
    // push_back for a caller that checked the room: no growth branch left for the compiler to
    // weigh against inlining.
    [[gnu::always_inline]] void appendInRoom(const T& value) noexcept { data()[_size++] = value; }
    T* insert(T* at, const T& value) {
        const size_t index = static_cast<size_t>(at - data());
        if (_size == _capacity) grow(_capacity * 2);
        T* values = data();
        std::memmove(values + index + 1, values + index, (_size - index) * sizeof(T));
        values[index] = value;
        ++_size;
        return values + index;
    }
    // The size set to count, within the capacity; the values past the old size are the
    // caller's to write.
    [[gnu::always_inline]] void setSizeInRoom(size_t count) noexcept {
        _size = static_cast<uint32_t>(count);
    }
    // New values past the old size are left as they are (the caller writes them).
    void resizeUninitialized(size_t count) {
        reserve(count);
        _size = static_cast<uint32_t>(count);
    }
    // New values past the old size are zero bytes.
    void resize(size_t count) {
        reserve(count);
        if (count > _size)
            std::memset(static_cast<void*>(data() + _size), 0, (count - _size) * sizeof(T));
        _size = static_cast<uint32_t>(count);
    }

private:
    T* inlineData() noexcept { return reinterpret_cast<T*>(_inline); }
    const T* inlineData() const noexcept { return reinterpret_cast<const T*>(_inline); }
    void append(const T* values, size_t count) {
        reserve(_size + count);
        if (count != 0) std::memcpy(static_cast<void*>(data() + _size), values, count * sizeof(T));
        _size += static_cast<uint32_t>(count);
    }
    // Takes rhs's values (its block when it has one), leaving it empty; this one holds none.
    bool onHeap() const noexcept { return _data != inlineData(); }
    void take(InlineArray& rhs) noexcept {
        if (rhs.onHeap()) {
            _data = std::exchange(rhs._data, rhs.inlineData());
            _capacity = std::exchange(rhs._capacity, static_cast<uint32_t>(N));
        } else if (rhs._size != 0) {
            std::memcpy(_inline, rhs._inline, rhs._size * sizeof(T));
        }
        _size = std::exchange(rhs._size, 0);
    }
    [[gnu::noinline]] void grow(size_t count) {
        if (count > UINT32_MAX) throw std::length_error("inline array too long");
        auto* grown = static_cast<T*>(_resource->allocate(count * sizeof(T), alignof(T)));
        if (_size != 0) std::memcpy(static_cast<void*>(grown), data(), _size * sizeof(T));
        release();
        _data = grown;
        _capacity = static_cast<uint32_t>(count);
    }
    void release() noexcept {
        if (onHeap()) _resource->deallocate(_data, _capacity * sizeof(T), alignof(T));
        _data = inlineData();
        _capacity = N;
    }

    ksstd::pmr::memory_resource* _resource;
    T* _data{inlineData()}; // the room inside until the values outgrow it
    uint32_t _size{0};
    uint32_t _capacity{N};
    alignas(T) unsigned char _inline[N * sizeof(T)];
};

// The constants of one vertex: every value's bytes in one byte array, found by id through
// entries sorted by id. Setters mostly come in id order, so a write mostly appends an entry and
// its bytes; a value rewritten with more bytes than it had moves to the end of the array (the
// old bytes stay unused until the table is cleared, at most a frame).
class ConstantTable {
public:
    using allocator_type = PmrAllocator;
    // What a reader sees of one constant: its id and its bytes.
    using value_type = std::pair<uint32_t, std::string_view>;

    struct Entry {
        uint32_t id{0};
        uint32_t offset{0};
        uint32_t size{0};
    };

    explicit ConstantTable(const allocator_type& alloc = {})
        : _entries(alloc.resource()), _bytes(alloc.resource()) {}
    ConstantTable(const ConstantTable& rhs, const allocator_type& alloc)
        : _entries(rhs._entries, alloc.resource()), _bytes(rhs._bytes, alloc.resource()) {}
    // Onto another resource through the move assignment, which takes the source's blocks only
    // when both resources are the same and copies the values otherwise (Boost 1.74's small
    // vector, moved that way, took the blocks anyway and freed them through the wrong resource).
    ConstantTable(ConstantTable&& rhs, const allocator_type& alloc)
        : _entries(alloc.resource()), _bytes(alloc.resource()) {
        *this = std::move(rhs);
    }
    ConstantTable(const ConstantTable&) = default;
    ConstantTable(ConstantTable&&) noexcept = default;
    ConstantTable& operator=(const ConstantTable&) = default;
    ConstantTable& operator=(ConstantTable&&) = default;

    class const_iterator {
    public:
        using value_type = ConstantTable::value_type;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        struct Arrow {
            value_type value;
            const value_type* operator->() const { return &value; }
        };

        const_iterator() = default;
        const_iterator(const ConstantTable* table, const Entry* entry)
            : _table(table), _entry(entry) {}
        value_type operator*() const { return {_entry->id, _table->bytesOf(*_entry)}; }
        Arrow operator->() const { return {**this}; }
        const_iterator& operator++() {
            ++_entry;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++_entry;
            return before;
        }
        bool operator==(const const_iterator& rhs) const { return _entry == rhs._entry; }
        bool operator!=(const const_iterator& rhs) const { return _entry != rhs._entry; }

    private:
        const ConstantTable* _table{nullptr};
        const Entry* _entry{nullptr};
    };
    using iterator = const_iterator;

    const_iterator begin() const { return {this, _entries.data()}; }
    const_iterator end() const { return {this, _entries.data() + _entries.size()}; }
    const_iterator find(uint32_t id) const {
        const Entry* entry = findEntry(id);
        return entry != nullptr ? const_iterator(this, entry) : end();
    }
    size_t count(uint32_t id) const { return findEntry(id) != nullptr ? 1 : 0; }
    // The id's bytes; an id without any throws the out-of-range failure of a sorted map's at().
    std::string_view at(uint32_t id) const;

    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear() {
        _entries.clear();
        _bytes.clear();
    }
    allocator_type get_allocator() const { return allocator_type(_bytes.resource()); }

    // Replaces the id's bytes (their number included) with size bytes from bytes.
    [[gnu::always_inline]] void assign(uint32_t id, const void* bytes, size_t size) {
        // Setters mostly write a new id above the last into room the table has: one entry and
        // its bytes appended, without the search and the growth checks.
        const size_t offset = _bytes.size();
        const size_t count = _entries.size();
        // The last entry read in place: a call to back() here was left out of line.
        if ((count == 0 || _entries.data()[count - 1].id < id) && count != _entries.capacity() &&
            size != 0 && _bytes.capacity() - offset >= size) {
            _entries.appendInRoom({id, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)});
            std::memcpy(_bytes.data() + offset, bytes, size);
            _bytes.setSizeInRoom(offset + size);
            return;
        }
        assignElsewhere(id, bytes, size);
    }
    // Sizes the id's bytes: those below the size keep their values, new ones are zero. The
    // bytes, valid until the next write into this table; empty when the size cannot be held.
    std::span<char> resize(uint32_t id, size_t size);
    // The id's bytes as they are, an empty value made for an id that has none.
    std::span<char> bytes(uint32_t id);

private:
    std::string_view bytesOf(const Entry& entry) const {
        return {_bytes.data() + entry.offset, entry.size};
    }
    const Entry* findEntry(uint32_t id) const;
    // assign for an id already there, below the last, or past the room the table has.
    void assignElsewhere(uint32_t id, const void* bytes, size_t size);
    Entry& entryFor(uint32_t id);
    // Gives the entry room for size bytes, keeping (or not) the ones it has; false when the
    // array cannot grow that far.
    bool place(Entry& entry, size_t size, bool keep);

    // Room inside the table for what a pass or a queue writes (a few vectors, a matrix): most
    // vertices' constants then take no memory of their own.
    static constexpr size_t INLINE_ENTRIES = 8;
    static constexpr size_t INLINE_BYTES = 128;
    using EntryList = InlineArray<Entry, INLINE_ENTRIES>;
    using ByteList = InlineArray<char, INLINE_BYTES>;
    EntryList _entries; // sorted by id
    ByteList _bytes;
};

// The constants, buffers, textures and samplers a vertex's setters store.
// Constants are sorted by id: found by id only, and empty ones (most vertices) cost nothing to
// make, where a hashed map sizes its bucket table on construction. custom names the vertex's
// custom behaviour; empty = none.
#define KS_BINDING_DATA_FIELDS(A, V)                                        \
    A(constants, ConstantTable)                                             \
    A(buffers, ksstd::pmr::flat_map<uint32_t, IntrusivePtr<gfx::Buffer>>)   \
    A(textures, ksstd::pmr::flat_map<uint32_t, IntrusivePtr<gfx::Texture>>) \
    A(samplers, ksstd::pmr::flat_map<uint32_t, gfx::Sampler*>)              \
    A(custom, ksstd::pmr::string)
// The constants, buffers, textures and samplers a vertex's setters store. Out of line: the
// buffer and texture types are only declared here.
struct BindingData {
    KS_RECORD_DECLARE(BindingData, KS_BINDING_DATA_FIELDS, COPY)
};

// The binding data of each vertex, made on the vertex's first write: most vertices of a frame
// get none, so an add only appends a null slot, and a vertex without a record reads as an
// empty one. A record stays where it was made until the table is cleared, so a writer may keep
// a pointer to one while other vertices get theirs. Non-const [] and at() are writes.
class VertexBindings {
public:
    using allocator_type = PmrAllocator;

    explicit VertexBindings(const allocator_type& alloc = {}) : _alloc(alloc) {}
    VertexBindings(const VertexBindings&) = delete;
    VertexBindings& operator=(const VertexBindings&) = delete;
    // Records are taken over when both tables share a memory resource, otherwise moved into
    // this table's own.
    VertexBindings& operator=(VertexBindings&& rhs);
    ~VertexBindings() {
        clear();
        releaseSlots();
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    allocator_type get_allocator() const { return _alloc; }
    void reserve(size_t count) {
        if (count > _capacity) growSlots(count);
    }
    // Storage for that many records in one block, taken when the table has none: the records
    // made next are placed there in turn instead of asking the resource for each (a setup
    // writes about as many as the last one did); past it each takes its own.
    void reserveRecords(size_t count);
    // Records made since the table was last cleared.
    size_t recordCount() const { return _made; }
    // A slot for a new vertex, with no record.
    // Every vertex adds one: inline, with growth out of line.
    void emplace_back() {
        if (_size == _capacity) growSlots(_capacity * 2 > 16 ? _capacity * 2 : 16);
        _slots[_size++] = nullptr;
    }
    void clear();
    // Releases the buffers and textures the records hold, then drops the records without
    // destroying them: for a table on a frame arena about to rewind, where all the rest of a
    // record is memory of the arena.
    void forgetOnArena();

    // The vertex's record, or the shared empty one; out of range throws as a vector's at().
    const BindingData& read(uint32_t v) const {
        const BindingData* record = slot(v);
        return record != nullptr ? *record : emptyRecord();
    }
    // The vertex's record, made on this table's resource at the first write.
    BindingData& write(uint32_t v) {
        BindingData*& record = slot(v);
        return record != nullptr ? *record : make(record);
    }
    bool written(uint32_t v) const { return slot(v) != nullptr; }

    const BindingData& operator[](uint32_t v) const { return read(v); }
    const BindingData& at(uint32_t v) const { return read(v); }
    BindingData& operator[](uint32_t v) { return write(v); }
    BindingData& at(uint32_t v) { return write(v); }

    // Every vertex's data in vertex order, empty ones included.
    class const_iterator {
    public:
        const_iterator(const VertexBindings* table, uint32_t v) : _table(table), _v(v) {}
        const BindingData& operator*() const { return _table->read(_v); }
        const_iterator& operator++() {
            ++_v;
            return *this;
        }
        bool operator==(const const_iterator& rhs) const { return _v == rhs._v; }
        bool operator!=(const const_iterator& rhs) const { return _v != rhs._v; }

    private:
        const VertexBindings* _table;
        uint32_t _v;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, static_cast<uint32_t>(size())}; }

    static const BindingData& emptyRecord();

private:
    // Out of range throws as a vector's at().
    BindingData*& slot(uint32_t v) const {
        if (v >= _size) outOfRange();
        return _slots[v];
    }
    BindingData& make(BindingData*& slot);
    bool inBlock(const BindingData* record) const;
    void dropBlock();
    void growSlots(size_t capacity);
    void releaseSlots();
    [[noreturn]] static void outOfRange();

    allocator_type _alloc;
    BindingData** _slots{nullptr}; // one per vertex, null until its first write
    size_t _size{0};
    size_t _capacity{0};
    BindingData* _block{nullptr}; // raw storage for _blockSize records
    size_t _blockSize{0};
    size_t _blockUsed{0};
    size_t _made{0};
};

// sortedVertices holds the top-level passes, in the order added.
#define KS_RENDER_GRAPH_FIELDS(A, V)                                                          \
    A(objects, ObjectTree)                                                                    \
    A(vertices, ksstd::pmr::vector<KindRecord>)                                               \
    A(names, NameTable)                                                                       \
    A(layoutNames, NameTable)                                                                 \
    A(data, VertexBindings)                                                                   \
    A(valid, ksstd::pmr::vector<uint8_t>)                                                     \
    A(kinds, Kinds)                                                                           \
    A(index, ksstd::pmr::unordered_map<ksstd::pmr::string, uint32_t, ksstd::pmr::StringHash>) \
    A(sortedVertices, ksstd::pmr::vector<uint32_t>)
class RenderGraph {
public:
    using Kinds = KindStore<RasterPass, RasterSubpass, ComputeSubpass, ComputePass, ResolvePass,
                            CopyPass, MovePass, ExtraPass, RenderQueue, SceneDraw, QuadDraw,
                            ComputeDispatch, ClearTarget, ExtraDraw>;

    KS_RECORD_DECLARE(RenderGraph, KS_RENDER_GRAPH_FIELDS, FIXED)
    // Member by member: storage is taken over when both sides share a memory resource,
    // otherwise the elements are moved into the destination's own resource.
    RenderGraph& operator=(RenderGraph&& rhs);

    uint32_t numVertices() const { return static_cast<uint32_t>(vertices.size()); }
    // The vertex of that name, or the null vertex.
    uint32_t findVertex(std::string_view name) const;

    // What a setup added: the next setup takes that much room at once instead of growing every
    // list from empty (a frame's graph is mostly the last one's again).
    struct Room {
        uint32_t vertices{0};
        uint32_t passes{0};
        std::array<uint32_t, Kinds::kKindCount> kinds{};
        size_t nameChars{0};
        size_t layoutNameChars{0};
        size_t childIds{0};
        size_t parentIds{0};
        size_t bindings{0};
    };
    Room room() const;
    void reserve(const Room& room);

    // Appends a vertex of the payload's kind under the parent (or the null vertex).
    template <class K>
    uint32_t addVertex(std::string_view name, std::string_view layoutName, K&& payload,
                       uint32_t parent = kNullVertex);

    template <class K>
    K& get(uint32_t v) {
        return kinds.get<K>(vertices.at(v));
    }

    // The per-vertex lists of a new vertex, hung under parent (or the null vertex); the caller
    // appends its kind record. A parent out of range throws before anything is added.
    uint32_t appendVertex(std::string_view name, std::string_view layoutName, uint32_t tag,
                          uint32_t payloadIndex, uint32_t parent) {
        return parent == kNullVertex
                   ? appendTopVertex(name, layoutName, tag, payloadIndex)
                   : appendChildVertex(name, layoutName, tag, payloadIndex, parent);
    }

private:
    // Apart, so the top-level adds keep their short path and the children's link is inline.
    uint32_t appendTopVertex(std::string_view name, std::string_view layoutName, uint32_t tag,
                             uint32_t payloadIndex);
    // The lists both add paths append to, in either's own frame.
    [[gnu::always_inline]] uint32_t appendLists(std::string_view name, std::string_view layoutName,
                                                uint32_t tag, uint32_t payloadIndex);
    uint32_t appendChildVertex(std::string_view name, std::string_view layoutName, uint32_t tag,
                               uint32_t payloadIndex, uint32_t parent);
};

class FrameArena;

// Starts a setup: drops the graph's records, rewinds the arena they lived on and takes room
// for as many records as the graph held.
void restartRenderGraph(RenderGraph& graph, FrameArena& arena);

// Hangs child under parent in the render graph's object tree; the null parent adds nothing.
void addObjectTreeEdge(uint32_t parent, uint32_t child, RenderGraph& graph);

// Appends a vertex of the record's kind under parent (or the null vertex). The record is
// copied or moved onto the graph's memory resource; the name index is not touched.
template <class K>
uint32_t addPassVertex(std::string_view name, std::string_view layoutName, K&& record,
                       uint32_t parent, RenderGraph& graph) {
    using Kind = std::decay_t<K>;
    const auto tag = RenderGraph::Kinds::tagOf<Kind>();
    // Object tree and per-vertex lists first, then the record, as the walkers expect.
    const auto payloadIndex = static_cast<uint32_t>(graph.kinds.list<Kind>().size());
    const auto v = graph.appendVertex(name, layoutName, tag, payloadIndex, parent);
    graph.kinds.list<Kind>().emplace_back(std::forward<K>(record));
    return v;
}

// A top-level pass: added, then appended to the pass list.
template <class K>
uint32_t addPassVertexInOrder(std::string_view name, std::string_view layoutName, K&& record,
                              uint32_t parent, RenderGraph& graph) {
    const auto v = addPassVertex(name, layoutName, std::forward<K>(record), parent, graph);
    graph.sortedVertices.emplace_back(v);
    return v;
}

// A vertex added with its record made in place, and that record.
template <class K>
struct AddedVertex {
    uint32_t vertex;
    K& record; // valid until the next add of its kind
};

// As addPassVertex, with the record made in place on the graph's memory resource, default
// valued, for the caller to fill: a record made first and moved in costs a move of every list it
// holds and the destruction of the emptied one. Inline in the adders, which fill the record
// at once: a frame of its own cost each add an entry, an exit and its arguments moved twice.
template <class K>
[[gnu::always_inline]] inline AddedVertex<K> emplacePassVertex(std::string_view name,
                                                               std::string_view layoutName,
                                                               uint32_t parent,
                                                               RenderGraph& graph) {
    auto& list = graph.kinds.list<K>();
    const auto payloadIndex = static_cast<uint32_t>(list.size());
    const auto v =
        graph.appendVertex(name, layoutName, RenderGraph::Kinds::tagOf<K>(), payloadIndex, parent);
    K& record = list.emplace_back();
    return {v, record};
}

// A top-level pass made in place, then appended to the pass list.
template <class K>
AddedVertex<K> emplacePassVertexInOrder(std::string_view name, std::string_view layoutName,
                                        uint32_t parent, RenderGraph& graph) {
    const auto added = emplacePassVertex<K>(name, layoutName, parent, graph);
    graph.sortedVertices.emplace_back(added.vertex);
    return added;
}

// Appends an empty subpass named name to a pass's subpass table; returns its index.
uint32_t addSubpassTableEntry(std::string_view name, SubpassGraph& table);

template <class K>
uint32_t RenderGraph::addVertex(std::string_view name, std::string_view layoutName, K&& payload,
                                uint32_t parent) {
    return addPassVertex(name, layoutName, std::forward<K>(payload), parent, *this);
}

// ---------------------------------------------------------------------------------------------
// Resource graph.

struct ResourceDesc {
    uint32_t dimension{0}; // 0 = buffer, 2 = 2D texture
    uint32_t alignment{0};
    uint32_t width{0};
    uint32_t height{0};
    uint16_t depthOrArraySize{0};
    uint16_t mipLevels{0};
    gfx::Format format{gfx::Format::UNKNOWN};
    uint32_t sampleCount{0};
    uint32_t textureFlags{0};
    uint32_t flags{0};
    uint32_t viewType{0};
};

struct ManagedResource { // tag 1
    uint32_t unused{0};
};
struct OwnedBuffer { // tag 2
    IntrusivePtr<gfx::Buffer> buffer;
    uint64_t fenceValue{0};
};
struct OwnedTexture { // tag 3
    IntrusivePtr<gfx::Texture> texture;
    uint64_t fenceValue{0};
};
struct SuppliedBuffer { // tag 4
    IntrusivePtr<gfx::Buffer> buffer;
    uint64_t fenceValue{0};
};
struct SuppliedTexture { // tag 5
    IntrusivePtr<gfx::Texture> texture;
    uint64_t fenceValue{0};
};
struct FramebufferTarget { // tag 6
    IntrusivePtr<gfx::Framebuffer> framebuffer;
};
struct WindowTarget { // tag 7
    gfx::Swapchain* swapchain{nullptr};
    IntrusivePtr<RefCounted> renderWindow; // held: its framebuffer is drawn into at the frame
    uint64_t value{0};
    int32_t generation{-1};
    bool depthStencil{false};
    gfx::Texture* texture{nullptr};
};
struct FormatView { // tag 8
    uint32_t format{0};
};
struct PlaneView { // tag 9
    IntrusivePtr<gfx::Texture> textureView;
    uint32_t format{0};
    uint16_t firstMip{0};
    uint16_t mipCount{0};
    uint16_t firstSlice{0};
    uint16_t sliceCount{0};
    uint16_t firstPlane{0};
    uint16_t planeCount{0};
};

// The render pass and framebuffer built for one raster pass (both held by reference) and the
// clear values its begin passes.
struct RenderPassCacheEntry {
    IntrusivePtr<gfx::RenderPass> renderPass;
    IntrusivePtr<gfx::Framebuffer> framebuffer;
    ksstd::pmr::vector<gfx::Color> clearColors;
    float clearDepth{0.0F};
    uint8_t clearStencil{0};
};

// Key functions of the render-pass cache: the views (slot ids aside), material textures, subpass
// table, size and samples of a pass. Viewport, version, statistics and the pass's other values
// are not part of the key; -0.0 and 0.0 are the same clear value.
struct RasterPassCacheHash {
    size_t operator()(const RasterPass& pass) const noexcept;
};
struct RasterPassCacheEqual {
    bool operator()(const RasterPass& lhs, const RasterPass& rhs) const noexcept;
};

// Render-pass descriptions handed back when a frame's analysis ends, emptied but keeping their
// lists' storage, so the next frame's descriptions take no memory from the heap.
class RenderPassInfoSpares {
public:
    // An empty description, with recycled lists when there are any.
    gfx::RenderPassInfo take();
    // An empty subpass description, likewise.
    gfx::SubpassInfo takeSubpass();
    void give(gfx::RenderPassInfo&& info);

private:
    std::vector<gfx::RenderPassInfo> _infos;
    std::vector<gfx::SubpassInfo> _subpasses;
};

// Name -> the first vertex of that name, as a flat open-addressing table on the graph's memory:
// a slot holds a hash fragment and a vertex, and the key is that vertex's own name, so an add
// copies no name and makes no node. find() reads like a map's (a slot whose second is the
// vertex, end() when absent).
class VertexNameIndex {
public:
    using allocator_type = PmrAllocator;
    using Names = ksstd::pmr::vector<ksstd::pmr::string>;
    struct Slot {
        uint32_t hash{0};
        uint32_t second{kNullVertex}; // the vertex; null = free
    };

    VertexNameIndex(const Names& names, const allocator_type& alloc)
        : _names(&names), _slots(alloc) {}
    VertexNameIndex(const VertexNameIndex&) = delete;
    VertexNameIndex& operator=(const VertexNameIndex&) = delete;

    const Slot* find(std::string_view name) const;
    const Slot* end() const { return nullptr; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    // Indexes v under its name (the caller's copy of names[v]) unless that name has a vertex
    // already; true when added.
    bool insert(uint32_t v, std::string_view name);
    // Room for count names without a rehash.
    void reserve(size_t count);
    void clear();

private:
    static uint32_t hashOf(std::string_view name);
    void rehash(size_t slotCount);

    const Names* _names;
    ksstd::pmr::vector<Slot> _slots; // a power of two long, or empty
    size_t _size{0};
};

class ResourceGraph {
public:
    using allocator_type = PmrAllocator;
    using Kinds =
        KindStore<ManagedResource, OwnedBuffer, OwnedTexture, SuppliedBuffer, SuppliedTexture,
                  FramebufferTarget, WindowTarget, FormatView, PlaneView>;

    explicit ResourceGraph(const allocator_type& alloc = {});
    ~ResourceGraph();
    ResourceGraph(const ResourceGraph&) = delete;
    ResourceGraph& operator=(const ResourceGraph&) = delete;

    uint32_t numVertices() const { return static_cast<uint32_t>(vertices.size()); }
    uint32_t findVertex(std::string_view name) const;

    // The vertex and per-kind counts: room a rebuilt graph can take at once.
    struct Room {
        uint32_t vertices{0};
        std::array<uint32_t, Kinds::kKindCount> kinds{};
    };
    Room room() const { return {numVertices(), kinds.sizes()}; }
    // Room for that many vertices in every per-vertex list, the name index and each kind.
    void reserve(const Room& room);

    template <class K>
    uint32_t addVertex(std::string_view name, const ResourceDesc& desc, uint32_t residency,
                       K&& payload, uint32_t parent = kNullVertex);

    template <class K>
    K& get(uint32_t v) {
        return kinds.get<K>(vertices.at(v));
    }

    ksstd::pmr::vector<VertexRecord> vertices;    // first = children, second = parents
    ksstd::pmr::vector<ksstd::pmr::string> names; // the keys of lookups all through a frame
    ksstd::pmr::vector<ResourceDesc> descs;
    ksstd::pmr::vector<uint32_t> traits;
    ksstd::pmr::vector<uint32_t> states;
    ksstd::pmr::vector<gfx::SamplerInfo> samplerInfo;
    Kinds kinds;
    VertexNameIndex valueIndex;
    ksstd::pmr::unordered_map<RasterPass, RenderPassCacheEntry, RasterPassCacheHash,
                              RasterPassCacheEqual>
        renderPasses;
    // Kept from frame to frame for the dispatchers' render-pass descriptions.
    RenderPassInfoSpares renderPassInfoSpares;
    uint64_t nextFenceValue{0}; // the frame counter: advanced once per executed frame
    uint64_t version{0};

    // Creates (or re-creates) the graphics object of an owned resource, or of the resource a view
    // stands on, and stamps it with the frame counter.
    void materialize(gfx::Device* device, uint32_t v);
    // Releases the owned objects whose stamp is not after completedStamp, with their cached passes.
    void releaseIdle(uint64_t completedStamp);
    // Records new swapchain generations; any change empties the render-pass cache.
    void checkSwapchains();
    // Drops the cached render passes whose framebuffer uses the texture.
    void dropRenderPassesUsing(const gfx::Texture* texture);
    gfx::Buffer* bufferOf(uint32_t v);
    gfx::Texture* textureOf(uint32_t v);
    bool isTextureResource(uint32_t v) const;

    // The per-vertex lists of a new vertex; the caller appends its kind record.
    uint32_t appendVertex(std::string_view name, const ResourceDesc& desc, uint32_t residency,
                          const gfx::SamplerInfo& sampler, uint32_t tag, uint32_t payloadIndex);
};

// The sampler a resource gets when its add names none: linear, linear, no mip filter, wrap
// on all axes, no anisotropy, always.
constexpr gfx::SamplerInfo kDefaultResourceSampler{};

// Appends a resource vertex of the record's kind under parent (or the null vertex) and returns
// its id. A name already in the index keeps its first vertex there; the new vertex is then
// reachable by its id only. A null sampler stores the default one.
template <class K>
uint32_t addResourceVertex(std::string_view name, const ResourceDesc& desc, uint32_t traits,
                           const gfx::SamplerInfo* sampler, K&& record, uint32_t parent,
                           ResourceGraph& graph) {
    using Kind = std::decay_t<K>;
    auto& list = graph.kinds.list<Kind>();
    const auto v =
        graph.appendVertex(name, desc, traits, sampler ? *sampler : kDefaultResourceSampler,
                           ResourceGraph::Kinds::tagOf<Kind>(), static_cast<uint32_t>(list.size()));
    list.emplace_back(std::forward<K>(record));
    addParentChildEdge(parent, v, graph.vertices);
    return v;
}

// The "depth" and "stencil" plane views of a depth-stencil resource, added right after it
// with its description, traits and sampler. Returns the id of the depth view; the stencil view
// follows it.
uint32_t addDepthStencilPlaneViews(uint32_t parent, ResourceGraph& graph);

template <class K>
uint32_t ResourceGraph::addVertex(std::string_view name, const ResourceDesc& desc,
                                  uint32_t residency, K&& payload, uint32_t parent) {
    return addResourceVertex(name, desc, residency, nullptr, std::forward<K>(payload), parent,
                             *this);
}

// True for the view kinds (format and plane views).
bool isResourceViewVertex(const ResourceGraph& graph, uint32_t v);

// A plane view's accumulated range over its root resource.
struct PlaneViewRange {
    uint32_t format{0};
    uint16_t firstMip{0};
    uint16_t mipCount{0};
    uint16_t firstSlice{0};
    uint16_t sliceCount{0};
    uint16_t firstPlane{0};
    uint16_t planeCount{0};
    gfx::Texture* texture{nullptr}; // the view's current texture
    uint32_t root{kNullVertex};
};
PlaneViewRange planeViewRange(ResourceGraph& graph, uint32_t v);
// Makes v's view texture over the root's texture, replacing the one it held.
void createPlaneViewTexture(gfx::Device* device, ResourceGraph& graph, uint32_t v,
                            const PlaneViewRange& range);

gfx::Texture* swapchainColorTexture(const gfx::Swapchain* swapchain);
gfx::Texture* swapchainDepthStencilTexture(const gfx::Swapchain* swapchain);
gfx::Texture* windowColorTexture(const gfx::Framebuffer* framebuffer);

// ---------------------------------------------------------------------------------------------
// Per-frame graphs of the dispatcher.

struct ResourceUse {
    uint32_t access{0};
    gfx::ResourceRange range;
};

struct PassUse {
    uint32_t vertex{0};
    uint32_t access{0};
    gfx::ResourceRange range;
};

struct AccessPair {
    uint32_t prevAccess{0};
    uint32_t nextAccess{0};
};

struct AttachmentInfo {
    ksstd::pmr::string parentName;
    uint32_t attachmentIndex{0};
    uint32_t isResolveView{0};
};

// On the access graph's memory resource, as the rest of a frame's analysis; the gfx
// description's lists come from the resource graph's spares when it keeps them.
#define KS_RENDER_PASS_BUILD_INFO_FIELDS(A, V)                        \
    A(colorAccessIDs, ksstd::pmr::vector<AccessPair>)                 \
    V(dsAccess, AccessPair)                                           \
    V(dsResolveAccess, AccessPair)                                    \
    V(rpInfo, gfx::RenderPassInfo)                                    \
    A(orderedViews, ksstd::pmr::vector<ksstd::pmr::string>)           \
    A(viewIndex, ksstd::pmr::map<ksstd::pmr::string, AttachmentInfo>) \
    V(resolveCount, uint32_t, {0})                                    \
    V(uniqueRasterViewCount, uint32_t, {0})
struct RenderPassBuildInfo {
    KS_RECORD(RenderPassBuildInfo, KS_RENDER_PASS_BUILD_INFO_FIELDS)
};
#undef KS_RENDER_PASS_BUILD_INFO_FIELDS

// One barrier of a pass: type 0 full, 1 split begin, 2 split end. The gfx barrier is the
// device's cached texture or buffer barrier.
struct BarrierRecord {
    uint32_t resourceID{0xFFFFFFFFU};
    uint32_t type{0};
    gfx::GFXObject* barrier{nullptr};
    uint32_t beginVertex{0xFFFFFFFFU};
    uint32_t endVertex{0xFFFFFFFFU};
    ResourceUse beginStatus;
    ResourceUse endStatus;
};

using BarrierList = ksstd::pmr::vector<BarrierRecord>;

// On the access graph's memory resource, as the rest of a frame's analysis.
#define KS_BARRIER_PAIR_FIELDS(A, V) \
    A(frontBarriers, BarrierList)    \
    A(rearBarriers, BarrierList)
struct BarrierPair {
    KS_RECORD(BarrierPair, KS_BARRIER_PAIR_FIELDS)
};
#undef KS_BARRIER_PAIR_FIELDS

// Which cells (plane, slice, mip) of a move target earlier moves of the frame took.
struct MoveTargetClaim {
    struct Slice {
        bool full{false};
        std::vector<uint32_t> mips; // 0xFFFFFFFF = unclaimed
    };
    struct Plane {
        bool full{false};
        std::vector<Slice> slices;
    };
    bool full{false};
    std::vector<Plane> planes;
};

struct LeafStatus {
    uint8_t isExternal{0};
    uint8_t needCulling{0};
};

// renderPassInfoSpares is where the render-pass descriptions come from and go back to; none:
// made and freed.
#define KS_RESOURCE_ACCESS_GRAPH_FIELDS(A, V)                                                    \
    A(edges, ksstd::pmr::vector<EdgeRecord>)                                                     \
    A(passID, ksstd::pmr::vector<uint32_t>)                                                      \
    A(resourceAccess, ksstd::pmr::vector<ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>>) \
    A(rpInfo, ksstd::pmr::vector<RenderPassBuildInfo>)                                           \
    A(barrier, ksstd::pmr::vector<BarrierPair>)                                                  \
    A(passIndex, ksstd::pmr::unordered_map<uint32_t, uint32_t>)                                  \
    A(resourceNames, ksstd::pmr::vector<ksstd::pmr::string>)                                     \
    A(resourceIndex,                                                                             \
      ksstd::pmr::unordered_map<ksstd::pmr::string, uint32_t, ksstd::pmr::StringHash>)           \
    V(presentPassID, uint32_t, {kNullVertex})                                                    \
    A(leafPasses, ksstd::pmr::flat_map<uint32_t, LeafStatus>)                                    \
    A(topologicalOrder, ksstd::pmr::vector<uint32_t>)                                            \
    A(resourceAccessHistory, ksstd::pmr::map<ksstd::pmr::string, ksstd::pmr::vector<PassUse>>)   \
    A(movedResources,                                                                            \
      ksstd::pmr::flat_map<ksstd::pmr::string,                                                   \
                           ksstd::pmr::flat_map<ksstd::pmr::string, ksstd::pmr::string>>)        \
    A(movedRangeOverrides, ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>)                \
    A(movedTargets, ksstd::pmr::flat_map<ksstd::pmr::string, MoveTargetClaim>)                   \
    V(renderPassInfoSpares, RenderPassInfoSpares*, {nullptr})
class ResourceAccessGraph {
public:
    KS_RECORD_DECLARE(ResourceAccessGraph, KS_RESOURCE_ACCESS_GRAPH_FIELDS, FIXED)

    uint32_t numVertices() const { return static_cast<uint32_t>(edges.size()); }
    // Room for count vertices in every per-vertex container.
    void reserve(uint32_t count);
};

// descID maps a relation vertex to its access vertex.
#define KS_RELATION_GRAPH_FIELDS(A, V)       \
    A(edges, ksstd::pmr::vector<EdgeRecord>) \
    A(descID, ksstd::pmr::vector<uint32_t>)  \
    A(vertexMap, ksstd::pmr::unordered_map<uint32_t, uint32_t>)
class RelationGraph {
public:
    KS_RECORD(RelationGraph, KS_RELATION_GRAPH_FIELDS)

    uint32_t numVertices() const { return static_cast<uint32_t>(edges.size()); }
};
#undef KS_RELATION_GRAPH_FIELDS

class LayoutGraph;

// What the pass visitors read and fill.
struct Graphs {
    RenderGraph& renderGraph;
    const LayoutGraph& layoutGraph;
    ResourceGraph& resourceGraph;
    ResourceAccessGraph& resourceAccessGraph;
    RelationGraph& relationGraph;
};

uint32_t addAccessVertex(uint32_t passID, ResourceAccessGraph& graph);
uint32_t addRelationVertex(uint32_t accessID, RelationGraph& graph);

// Appends v to u's successors and u to v's predecessors; duplicates are kept.
std::pair<std::pair<uint32_t, uint32_t>, bool> addEdge(uint32_t u, uint32_t v,
                                                       ResourceAccessGraph& graph);
std::pair<std::pair<uint32_t, uint32_t>, bool> addEdge(uint32_t u, uint32_t v,
                                                       RelationGraph& graph);

} // namespace ks::render
