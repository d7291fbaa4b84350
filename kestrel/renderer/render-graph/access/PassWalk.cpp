/*
 * Walks the render graph's passes with their subpasses and turns what it meets into access and
 * relation vertices. visitPassDepthFirst drives the walk and calls the visitor on discovery, where
 * the record's tag picks the handler, and again on finish, where only raster passes have work
 * left. One colour vector is carried from root to root, so a child reached under one pass is not
 * entered as a child again. The two functions at the end let Boost compute reachability over the
 * relation graph for the reorder phase.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/access/detail/GraphTraits.h"

#include <boost/graph/transitive_closure.hpp>
#include <boost/property_map/property_map.hpp>

#include <exception>

namespace ks::render {

// Callers fill colour vectors with a plain 0, and the branch search of the reorder phase writes 1
// and 4 as literals, so these values have to match Boost's.
static_assert(boost::white_color == 0 && boost::gray_color == 1 && boost::black_color == 4);

void ResourceAccessVisitor::discover_vertex(uint32_t v, const RenderGraph& renderGraph) const {
    const auto& record = renderGraph.vertices.at(v);
    auto& kinds = _graphs.renderGraph.kinds;
    switch (record.tag) {
    case 1: visitRasterPass(_graphs, v, kinds.get<RasterPass>(record)); break;
    case 2: visitRasterSubpass(_graphs, v, kinds.get<RasterSubpass>(record)); break;
    case 3: visitComputeSubpass(_graphs, v, kinds.get<ComputeSubpass>(record)); break;
    case 4:
    case 8: {
        const auto& views = record.tag == 4 ? kinds.get<ComputePass>(record).computeViews
                                            : kinds.get<ExtraPass>(record).computeViews;
        const auto a = addAccessVertex(v, _graphs.resourceAccessGraph);
        const auto r = addRelationVertex(a, _graphs.relationGraph);
        // r, a relation vertex, also indexes the access records, which holds only while both
        // graphs gain their vertices in step.
        recordResourceViews(_graphs, r, _graphs.resourceAccessGraph.resourceAccess.at(r), views);
        break;
    }
    case 6: visitCopyPass(_graphs, v, kinds.get<CopyPass>(record)); break;
    case 7: startMovePass(_graphs, v, kinds.get<MovePass>(record)); break;
    case 5:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14: break;
    default: std::terminate(); // a corrupt graph
    }
}

void ResourceAccessVisitor::finish_vertex(uint32_t v, const RenderGraph& renderGraph) const {
    const auto& record = renderGraph.vertices.at(v);
    if (record.tag == 1) {
        finishRasterPass(_graphs, v, _graphs.renderGraph.kinds.get<RasterPass>(record));
    } else if (record.tag == 0 || record.tag > 14) {
        std::terminate();
    }
}

void visitPassDepthFirst(const RenderGraph& renderGraph, uint32_t root,
                         const ResourceAccessVisitor& visitor,
                         ksstd::pmr::vector<uint32_t>& colors) {
    // Boost's iterative visit, with its stack on the colours' memory resource so a steady
    // frame takes nothing from the heap: the root is discovered whatever its colour, a child
    // only while white, and a vertex finishes after its last child.
    struct Entry {
        uint32_t vertex;
        uint32_t next;
    };
    ksstd::pmr::vector<Entry> stack(colors.get_allocator());
    colors.at(root) = boost::gray_color;
    visitor.discover_vertex(root, renderGraph);
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Entry& top = stack.back();
        const auto& children = successors(top.vertex, renderGraph);
        if (top.next == children.size()) {
            // Copied out because pop_back destroys the entry that top refers to.
            const uint32_t done = top.vertex;
            stack.pop_back();
            colors[done] = boost::black_color;
            visitor.finish_vertex(done, renderGraph);
            continue;
        }
        // The position advances before push_back can move the stack. For a root 5 with children 6
        // and 7 the calls run: discover 5, discover 6, finish 6, discover 7, finish 7, finish 5.
        const uint32_t child = children[top.next++];
        if (colors.at(child) != boost::white_color) continue;
        colors[child] = boost::gray_color;
        visitor.discover_vertex(child, renderGraph);
        stack.push_back({child, 0}); // invalidates top
    }
}

void transitiveClosure(const RelationGraph& graph, RelationGraph& closure,
                       ksstd::pmr::vector<uint32_t>& vertexMap) {
    // The map writes through a bare iterator and never grows the vector, so vertexMap must be
    // sized beforehand.
    const auto toClosure =
        boost::make_iterator_property_map(vertexMap.begin(), boost::identity_property_map{});
    boost::transitive_closure(graph, closure, toClosure, boost::identity_property_map{});
}

uint32_t add_vertex(RelationGraph& graph) {
    // Not reset between graphs: after a first graph took 0 to 3, the next one on this thread
    // starts at 4, so the stored access id is not the vertex number.
    static thread_local uint32_t count = 0;
    const auto v = addRelationVertex(count, graph);
    ++count;
    return v;
}

} // namespace ks::render
