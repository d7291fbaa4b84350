#pragma once

// Boost.Graph views of the render graph's ownership tree and of the relation graph. Only the
// dispatcher's .cpp files include this.

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include <boost/graph/graph_traits.hpp>
#include <boost/graph/properties.hpp>
#include <boost/iterator/counting_iterator.hpp>
#include <boost/iterator/iterator_facade.hpp>

#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace ks::render::graph {

using Edge = std::pair<uint32_t, uint32_t>;

// Walks one id list as edges leaving (or entering) u.
class OutEdgeIterator
    : public boost::iterator_facade<OutEdgeIterator, Edge, std::random_access_iterator_tag, Edge> {
public:
    OutEdgeIterator() = default;
    OutEdgeIterator(uint32_t u, const uint32_t* p) : _u(u), _p(p) {}

private:
    friend class boost::iterator_core_access;
    Edge dereference() const { return {_u, *_p}; }
    bool equal(const OutEdgeIterator& other) const { return _p == other._p; }
    void increment() { ++_p; }
    void decrement() { --_p; }
    void advance(std::ptrdiff_t n) { _p += n; }
    std::ptrdiff_t distance_to(const OutEdgeIterator& other) const { return other._p - _p; }

    uint32_t _u{0};
    const uint32_t* _p{nullptr};
};

struct TraversalTag : boost::incidence_graph_tag,
                      boost::adjacency_graph_tag,
                      boost::vertex_list_graph_tag {};

template <class Graph>
struct Traits {
    using vertex_descriptor = uint32_t;
    using edge_descriptor = Edge;
    using out_edge_iterator = OutEdgeIterator;
    using adjacency_iterator = const uint32_t*;
    using vertex_iterator = boost::counting_iterator<uint32_t>;
    using directed_category = boost::directed_tag;
    using edge_parallel_category = boost::allow_parallel_edge_tag;
    using traversal_category = TraversalTag;
    using vertices_size_type = uint32_t;
    using edges_size_type = uint32_t;
    using degree_size_type = uint32_t;
    using in_edge_iterator = void;
    using edge_iterator = void;
    static vertex_descriptor null_vertex() { return kNullVertex; }
};

} // namespace ks::render::graph

namespace boost {
template <>
struct graph_traits<ks::render::RenderGraph> : ks::render::graph::Traits<ks::render::RenderGraph> {
};
template <>
struct graph_traits<ks::render::RelationGraph>
    : ks::render::graph::Traits<ks::render::RelationGraph> {};
} // namespace boost

namespace ks::render {

// The render graph as the ownership tree: a vertex's out-edges lead to its children.
inline IdSpan successors(uint32_t u, const RenderGraph& g) { return g.objects[u].children; }
inline IdSpan successors(uint32_t u, const RelationGraph& g) {
    const auto& list = g.edges[u].outEdges;
    return {list.data(), list.size()};
}

template <class G>
concept DispatcherGraph = std::is_same_v<G, RenderGraph> || std::is_same_v<G, RelationGraph>;

template <DispatcherGraph G>
std::pair<graph::OutEdgeIterator, graph::OutEdgeIterator> out_edges(uint32_t u, const G& g) {
    const auto& list = successors(u, g);
    return {graph::OutEdgeIterator(u, list.data()),
            graph::OutEdgeIterator(u, list.data() + list.size())};
}
template <DispatcherGraph G>
uint32_t out_degree(uint32_t u, const G& g) {
    return static_cast<uint32_t>(successors(u, g).size());
}
template <DispatcherGraph G>
std::pair<const uint32_t*, const uint32_t*> adjacent_vertices(uint32_t u, const G& g) {
    const auto& list = successors(u, g);
    return {list.data(), list.data() + list.size()};
}
template <DispatcherGraph G>
uint32_t source(const graph::Edge& e, const G& /*g*/) {
    return e.first;
}
template <DispatcherGraph G>
uint32_t target(const graph::Edge& e, const G& /*g*/) {
    return e.second;
}
template <DispatcherGraph G>
uint32_t num_vertices(const G& g) {
    return g.numVertices();
}
template <DispatcherGraph G>
std::pair<boost::counting_iterator<uint32_t>, boost::counting_iterator<uint32_t>> vertices(
    const G& g) {
    return {boost::counting_iterator<uint32_t>(0),
            boost::counting_iterator<uint32_t>(g.numVertices())};
}
inline std::pair<graph::Edge, bool> add_edge(uint32_t u, uint32_t v, RelationGraph& g) {
    const auto result = addEdge(u, v, g);
    return {result.first, result.second};
}

// The closure's concept check asks for a fully mutable graph; it only ever adds, so the
// removals exist for that check alone and are never reached.
[[noreturn]] inline void remove_edge(uint32_t /*u*/, uint32_t /*v*/, RelationGraph& /*g*/) {
    std::terminate();
}
[[noreturn]] inline void remove_edge(const graph::Edge& /*e*/, RelationGraph& /*g*/) {
    std::terminate();
}
[[noreturn]] inline void clear_vertex(uint32_t /*u*/, RelationGraph& /*g*/) { std::terminate(); }
[[noreturn]] inline void remove_vertex(uint32_t /*u*/, RelationGraph& /*g*/) { std::terminate(); }

} // namespace ks::render
