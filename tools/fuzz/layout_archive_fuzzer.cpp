// libFuzzer target: the input as a layout-graph archive, read by loadLayoutGraph into a fresh
// graph, then every vertex's payload, sets and name tables walked and its path looked up. Counts,
// lengths, kinds, parents and ids all come from the input, as from a damaged or hostile archive; a
// refusal is the loader's "load graph failed" and nothing else may escape.
#include "kestrel/renderer/render-graph/layout/Archive.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

size_t gSink; // the walk below is not optimised away

void walkSets(const ks::render::DescriptorSetTable& sets) {
    for (const auto& [rate, set] : sets) {
        gSink += static_cast<size_t>(rate) + set.layout.ranges.size() +
                 set.layout.uniformBlockMap.size() + set.layoutInfo.bindings.size();
        for (const auto& range : set.layout.ranges) gSink += range.descriptorList.size();
        for (const auto& [id, binding] : set.layout.bindingIndex) gSink += id ^ binding;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size),
                              std::ios::binary);
    ks::render::BinaryInputArchive archive(stream, ksstd::pmr::get_default_resource());
    ks::render::LayoutGraph g;
    try {
        ks::render::loadLayoutGraph(archive, g);
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), "load graph failed") != 0) std::abort();
    }
    // Whatever was kept before a refusal must be a consistent graph. Path texts are checked
    // against the index while short: materialising every path of a deep chain would make this
    // walk quadratic, which is what the index avoids.
    std::vector<size_t> pathLengths(g.numVertices());
    size_t checked = 0;
    for (uint32_t v = 0; v != g.numVertices(); ++v) {
        const auto& parents = g.vertices.at(v).second;
        pathLengths[v] =
            (parents.empty() ? 0 : pathLengths[parents.front()]) + 1 + g.names[v].size();
        if (pathLengths[v] <= 4096 && checked++ < 1024) {
            const auto path = g.getPath(v);
            if (path.size() != pathLengths[v]) std::abort();
            const uint32_t holder = g.pathToVertex.find(std::string_view(path.data(), path.size()));
            // The first vertex with this text holds it.
            if (holder > v || g.getPath(holder) != path) std::abort();
        }
        walkSets(g.descriptorSets.at(v));
        const auto& record = g.vertices.at(v);
        if (!record.second.empty() && record.second.front() >= v) std::abort();
        if (record.tag == ks::render::LayoutGraph::Kinds::tagOf<ks::render::LayoutPhase>()) {
            const auto& phase = g.phase(v);
            for (const auto& program : phase.programs) walkSets(program.descriptorSets);
            gSink += phase.programIndex.size();
        } else {
            gSink += g.stage(v).entries.size();
        }
    }
    if (g.names.size() != g.numVertices() || g.descriptorSets.size() != g.numVertices()) {
        std::abort();
    }
    gSink += g.descriptorNames.size() + g.descriptorIds.size() + g.layoutVariants.size();
    return 0;
}
