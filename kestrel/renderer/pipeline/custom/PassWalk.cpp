#include "kestrel/renderer/pipeline/custom/RenderGraphDispatcher.h"
#include "kestrel/renderer/pipeline/custom/ResourceAccess.h"
#include "kestrel/renderer/pipeline/custom/detail/GraphTraits.h"

#include <boost/graph/depth_first_search.hpp>
#include <boost/graph/transitive_closure.hpp>
#include <boost/property_map/property_map.hpp>

#include <exception>

namespace ks::render {

namespace {

// The colour of each render-graph vertex, kept as the build's 32-bit marks.
struct ColorMap {
    using key_type = uint32_t;
    using value_type = boost::default_color_type;
    using reference = boost::default_color_type;
    using category = boost::read_write_property_map_tag;

    ksstd::pmr::vector<uint32_t>* colors;
};

boost::default_color_type get(const ColorMap& map, uint32_t v) {
    return static_cast<boost::default_color_type>(map.colors->at(v));
}
void put(const ColorMap& map, uint32_t v, boost::default_color_type color) {
    map.colors->at(v) = static_cast<uint32_t>(color);
}

struct WalkEvents : boost::default_dfs_visitor {
    const ResourceAccessVisitor* visitor;
    void discover_vertex(uint32_t v, const RenderGraph& g) const { visitor->discover_vertex(v, g); }
    void finish_vertex(uint32_t v, const RenderGraph& g) const { visitor->finish_vertex(v, g); }
};

static_assert(boost::white_color == 0 && boost::gray_color == 1 && boost::black_color == 4);

} // namespace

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
    WalkEvents events;
    events.visitor = &visitor;
    // Boost's visit is iterative (an explicit stack) and discovers the root unconditionally.
    boost::depth_first_visit(renderGraph, root, events, ColorMap{&colors});
}

void transitiveClosure(const RelationGraph& graph, RelationGraph& closure,
                       ksstd::pmr::vector<uint32_t>& vertexMap) {
    const auto toClosure =
        boost::make_iterator_property_map(vertexMap.begin(), boost::identity_property_map{});
    boost::transitive_closure(graph, closure, toClosure, boost::identity_property_map{});
}

uint32_t add_vertex(RelationGraph& graph) {
    static thread_local uint32_t count = 0;
    const auto v = addRelationVertex(count, graph);
    ++count;
    return v;
}

} // namespace ks::render
