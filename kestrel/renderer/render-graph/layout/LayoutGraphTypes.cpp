#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"

#include "kestrel/foundation/Hash.h"

#include <array>
#include <atomic>
#include <cstring>

namespace ks::render {

uint64_t LayoutNameIndex::nextLayoutVersion() noexcept {
    // Graphs may be loaded off the main thread; a change is rare, so the atomic costs nothing.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

KS_RECORD_DEFINE(LayoutGraph, KS_LAYOUT_GRAPH_FIELDS, FIXED)

LayoutGraph::~LayoutGraph() = default;

uint32_t LayoutGraph::appendVertex(ksstd::pmr::string&& name, int32_t value,
                                   DescriptorSetTable&& sets, uint32_t tag, uint32_t index) {
    const auto v = numVertices();
    vertices.emplace_back();
    vertices.back().tag = tag;
    vertices.back().index = index;
    names.emplace_back(std::move(name));
    vertexValues.emplace_back(value);
    descriptorSets.emplace_back(std::move(sets));
    return v;
}

uint32_t LayoutGraph::addStage(ksstd::pmr::string name, int32_t value, DescriptorSetTable sets,
                               LayoutStage stage, uint32_t parent) {
    auto& list = stages();
    const auto v = appendVertex(std::move(name), value, std::move(sets),
                                Kinds::tagOf<LayoutStage>(), static_cast<uint32_t>(list.size()));
    list.emplace_back(std::move(stage));
    addEdge(parent, v);
    return v;
}

uint32_t LayoutGraph::addPhase(ksstd::pmr::string name, int32_t value, DescriptorSetTable sets,
                               LayoutPhase phase, uint32_t parent) {
    auto& list = phases();
    const auto v = appendVertex(std::move(name), value, std::move(sets),
                                Kinds::tagOf<LayoutPhase>(), static_cast<uint32_t>(list.size()));
    list.emplace_back(std::move(phase));
    addEdge(parent, v);
    return v;
}

void LayoutGraph::addEdge(uint32_t parent, uint32_t child) {
    addParentChildEdge(parent, child, vertices);
    if (child >= numVertices()) return;
    // The path follows the first parent; an existing path keeps its vertex.
    const auto& parents = vertices[child].second;
    pathToVertex.enter(child, parents.empty() ? kNullVertex : parents.front(), names[child]);
}

ksstd::pmr::string LayoutGraph::getPath(uint32_t v) const {
    ksstd::pmr::string path(get_allocator());
    if (v >= numVertices()) return path;
    // Bounded by the vertex count, so a cycle made through addEdge cannot hang the walk.
    size_t total = 0;
    uint32_t steps = 0;
    for (uint32_t u = v;; u = vertices[u].second.front()) {
        total += names[u].size() + 1;
        if (vertices[u].second.empty() || ++steps > numVertices()) break;
    }
    path.resize(total);
    size_t end = total;
    steps = 0;
    for (uint32_t u = v;; u = vertices[u].second.front()) {
        const auto& name = names[u];
        end -= name.size();
        std::copy(name.begin(), name.end(), path.begin() + static_cast<ptrdiff_t>(end));
        path[--end] = '/';
        if (vertices[u].second.empty() || ++steps > numVertices()) break;
    }
    return path;
}

LayoutPathIndex::LayoutPathIndex(const allocator_type& alloc)
    : _nodes(alloc), _text(alloc), _children(PartLess{this}, alloc), _vertexNodes(alloc) {
    _nodes.push_back(Node{kNullVertex, kNullVertex, 0, 0});
}

LayoutPathIndex::Part LayoutPathIndex::PartLess::part(uint32_t node) const {
    const Node& n = index->_nodes[node];
    // Every node's part lies inside the text: no bounds check on this hot path.
    return Part{n.parent, std::string_view(index->_text.data() + n.offset, n.length)};
}

uint32_t LayoutPathIndex::child(uint32_t node, std::string_view text) const {
    // Every builder locates its layout, every frame, through the same few parts. A per-thread
    // table remembers recent answers by (node, text); one is used only once the node it names
    // is checked to be that child here and now (parent and text equal: children are unique by
    // both), so another index, or this one changed, only costs the search.
    constexpr size_t RECENT = 64; // a power of two
    KS_FAST_THREAD_LOCAL thread_local std::array<uint32_t, RECENT> recent{};
    uint32_t key = node;
    hashCombine(key, hashFold(ksstd::pmr::StringHash::hashBytes(text.data(), text.size())));
    const size_t slot = key & (RECENT - 1);
    const uint32_t guess = recent[slot];
    if (guess != 0 && guess < _nodes.size()) {
        const Node& n = _nodes[guess];
        if (n.parent == node && n.length == text.size() &&
            std::memcmp(_text.data() + n.offset, text.data(), text.size()) == 0) {
            return guess;
        }
    }
    const auto found = _children.find(Part{node, text});
    if (found == _children.end()) return kNullVertex;
    recent[slot] = *found;
    return *found;
}

void LayoutPathIndex::enter(uint32_t vertex, uint32_t parent, std::string_view name) {
    _version = LayoutNameIndex::nextLayoutVersion();
    uint32_t node =
        parent != kNullVertex && parent < _vertexNodes.size() ? _vertexNodes[parent] : 0;
    // One node per "/"-separated part of the name, made where missing.
    for (;;) {
        const size_t slash = name.find('/');
        const std::string_view text = name.substr(0, slash);
        uint32_t next = child(node, text);
        if (next == kNullVertex) {
            next = static_cast<uint32_t>(_nodes.size());
            _nodes.push_back(Node{node, kNullVertex, _text.size(), text.size()});
            _text.append(text.data(), text.size());
            _children.insert(next);
        }
        node = next;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    if (vertex >= _vertexNodes.size()) _vertexNodes.resize(vertex + 1, 0);
    _vertexNodes[vertex] = node;
    if (_nodes[node].vertex == kNullVertex) {
        _nodes[node].vertex = vertex;
        ++_held;
    }
}

uint32_t LayoutPathIndex::find(std::string_view path) const {
    if (path.empty() || path.front() != '/') return kNullVertex;
    path.remove_prefix(1);
    uint32_t node = 0;
    for (;;) {
        const size_t slash = path.find('/');
        node = child(node, path.substr(0, slash));
        if (node == kNullVertex) return kNullVertex;
        if (slash == std::string_view::npos) return _nodes[node].vertex;
        path.remove_prefix(slash + 1);
    }
}

} // namespace ks::render
