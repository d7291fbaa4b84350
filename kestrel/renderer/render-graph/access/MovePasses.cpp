/*
 * Decides whether the moves of a pass can alias their targets or have to be carried out as copies.
 * startMovePass lets validateMovePass claim the target cells in movedTargets, a record that
 * outlives the pass, so later moves see what earlier ones took. On success it notes the moved
 * range, hands the source's last use to the target and redirects resourceIndex to the target's
 * vertex; otherwise it sends the pairs through visitCopyPass. subresourceAnalysis reads what these
 * steps recorded, so it has to run after them; it gives the parts of a shared target view vertices
 * of their own.
 */
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/access/detail/AccessLookups.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks::render {

namespace {

using access_detail::lookupResource;

// A claimed cell stores its own mip index, so 0 could not mark a free one: it is the claim of mip
// 0.
constexpr uint32_t UNCLAIMED = 0xFFFFFFFFU;

// Makes one free cell per plane, slice and mip: a DEPTH_STENCIL target with 1 slice and 1 mip gets
// 2 cells, a colour target with 6 slices and 4 mips gets 24.
MoveTargetClaim makeClaim(const ResourceDesc& desc) {
    MoveTargetClaim claim;
    claim.planes.resize(desc.format == gfx::Format::DEPTH_STENCIL ? 2 : 1);
    for (auto& plane : claim.planes) {
        plane.slices.resize(desc.depthOrArraySize);
        for (auto& slice : plane.slices) slice.mips.assign(desc.mipLevels, UNCLAIMED);
    }
    return claim;
}

// Halves the extent once per mip with a floor of 1: 1024 at mip 3 gives 128, and 5 at mip 4 gives
// 1 rather than 0. Shifting a 32-bit value by 32 or more is undefined in C++, hence the test
// before the shift.
uint32_t mipExtent(uint32_t extent, uint32_t mip) {
    const uint32_t shifted = mip >= 32 ? 0 : extent >> mip;
    return std::max(shifted, 1U);
}

bool canAlias(const ResourceAccessGraph& accessGraph, const ResourceGraph& resourceGraph,
              const MovePair& pair, uint32_t source, uint32_t target) {
    const auto& overrides = accessGraph.movedRangeOverrides;
    // A resource that already went into another target has its index redirected, so it can neither
    // be moved again nor receive a move. The second test also stops loops from forming across
    // passes: after A to B, a later move of B to A is refused.
    if (overrides.contains(pair.source) || overrides.contains(pair.target)) return false;
    const auto sourceTraits = resourceGraph.traits[source];
    if (sourceTraits >= 1 && sourceTraits <= 4) return false;
    if (resourceGraph.traits[target] == 1) return false;
    const auto& s = resourceGraph.descs[source];
    const auto& t = resourceGraph.descs[target];
    if (s.dimension != t.dimension) return false;
    // The source is compared with the target mip it lands in, not with the target's full size: a
    // 256 x 256 source fits mip 2 of a 1024 x 1024 target.
    if (s.width != mipExtent(t.width, pair.targetMostDetailedMip) ||
        s.height != mipExtent(t.height, pair.targetMostDetailedMip)) {
        return false;
    }
    if (s.format != t.format || s.sampleCount != t.sampleCount) return false;
    if (t.dimension == 0 && s.depthOrArraySize != t.depthOrArraySize) return false;
    return true;
}

// Slice, mip and plane counts of a move source.
struct SourceCounts {
    uint32_t slices{0};
    uint32_t mips{0};
    uint32_t planes{0};
};

// Takes the counts from the payload of a plane view and from a descriptor otherwise. In the second
// case planes is 0, and startMovePass passes that 0 on into the range and its key.
SourceCounts countsOf(const ResourceGraph& resourceGraph, uint32_t source) {
    const auto& record = resourceGraph.vertices[source];
    if (record.tag == 9) {
        const auto& view = resourceGraph.kinds.get<PlaneView>(record);
        return {view.sliceCount, view.mipCount, view.planeCount};
    }
    auto described = source;
    // A format view has no counts of its own: it covers what it views.
    if (record.tag == 8 && !record.second.empty() && record.second.front() != kNullVertex) {
        described = record.second.front();
    }
    const auto& desc = resourceGraph.descs[described];
    return {desc.depthOrArraySize, desc.mipLevels, 0};
}

// Points the name at the vertex and then, recursively, everything moved into that name before.
// With A already moved into B, moving B into C sets both B and A to C's vertex. The recursion has
// no guard of its own and relies on validateMovePass to admit no loop.
void propagateIndex(ResourceAccessGraph& accessGraph, const ksstd::pmr::string& name,
                    uint32_t vertex) {
    accessGraph.resourceIndex[name] = vertex;
    const auto moved = accessGraph.movedResources.find(name);
    if (moved == accessGraph.movedResources.end()) return;
    for (const auto& [key, source] : moved->second) propagateIndex(accessGraph, source, vertex);
}

// Settles the vertex of every source moved into one target, then descends into sources that are
// targets themselves. The target's own index must be final first, because it is the parent the
// views hang from.
void analyse(ResourceAccessGraph& accessGraph, ResourceGraph& resourceGraph,
             const ksstd::pmr::flat_map<ksstd::pmr::string, ksstd::pmr::string>& moves,
             const ksstd::pmr::string& target) {
    auto& index = accessGraph.resourceIndex;
    const auto recurse = [&](const ksstd::pmr::string& source) {
        const auto inner = accessGraph.movedResources.find(source);
        if (inner != accessGraph.movedResources.end()) {
            analyse(accessGraph, resourceGraph, inner->second, source);
        }
    };
    if (moves.size() == 1) {
        const auto& source = moves.begin()->second;
        index[source] = checkedAt(index, target, UnorderedMapTag{});
        recurse(source);
        return;
    }
    for (const auto& [key, source] : moves) {
        const auto parent = checkedAt(index, target, UnorderedMapTag{});
        const auto& range = checkedAt(accessGraph.movedRangeOverrides, source, FlatMapTag{}).range;
        // The name doubles as the key for finding a view again: source tile under the vertex atlas
        // becomes atlas/tile, and if that vertex exists it is reused instead of added twice.
        const std::string viewName =
            std::string(resourceGraph.names[parent].c_str()) + "/" + std::string(source.c_str());
        auto view = resourceGraph.findVertex(viewName);
        if (view == kNullVertex) {
            PlaneView payload;
            payload.format = static_cast<uint32_t>(resourceGraph.descs[parent].format);
            payload.firstMip = static_cast<uint16_t>(range.mipLevel);
            payload.mipCount = static_cast<uint16_t>(range.levelCount);
            payload.firstSlice = static_cast<uint16_t>(range.firstSlice);
            payload.sliceCount = static_cast<uint16_t>(range.numSlices);
            payload.firstPlane = static_cast<uint16_t>(range.basePlane);
            payload.planeCount = static_cast<uint16_t>(range.planeCount);
            gfx::SamplerInfo sampler;
            sampler.minFilter = gfx::Filter(1);
            sampler.magFilter = gfx::Filter(1);
            sampler.mipFilter = gfx::Filter(1);
            // A copy, because the call below takes the descriptor by reference while it adds a
            // vertex to the graph that reference would point into.
            const auto desc = resourceGraph.descs[parent];
            view = addSubresourceViewVertex(viewName, desc, resourceGraph.traits[parent], sampler,
                                            std::move(payload), resourceGraph, parent);
        }
        index[source] = view;
        recurse(source);
    }
}

// The names of one loop of moves, in move order with the first repeated last (a source that
// becomes a part of itself through its targets); empty when the moves form none. Propagating
// through such a loop would never end.
std::vector<std::string_view> findMoveCycle(const MovePass& pass) {
    // The views point into the strings of the pass, so the result must not outlive it.
    const auto view = [](const ksstd::pmr::string& s) {
        return std::string_view(s.data(), s.size());
    };
    std::map<std::string_view, std::vector<std::string_view>> targetsOf;
    for (const auto& pair : pass.movePairs)
        targetsOf[view(pair.source)].push_back(view(pair.target));
    // Depth-first search with an explicit stack. Meeting an ON_PATH name closes a loop, while a
    // DONE name has been followed to its end without one and is not entered again.
    enum : uint8_t { WHITE, ON_PATH, DONE };
    std::map<std::string_view, uint8_t> color;
    std::vector<std::pair<std::string_view, size_t>> path;
    for (const auto& pair : pass.movePairs) {
        const std::string_view start = view(pair.source);
        if (color[start] != WHITE) continue;
        color[start] = ON_PATH;
        path.emplace_back(start, 0);
        while (!path.empty()) {
            const std::string_view name = path.back().first;
            const auto found = targetsOf.find(name);
            const size_t next = path.back().second++;
            if (found == targetsOf.end() || next == found->second.size()) {
                color[name] = DONE;
                path.pop_back();
                continue;
            }
            const std::string_view target = found->second[next];
            auto& mark = color[target];
            if (mark == ON_PATH) {
                std::vector<std::string_view> cycle;
                // The path may enter the loop from outside, so the names before the target are
                // dropped: with X to A, A to B and B to A the path is X, A, B and the result A, B,
                // A.
                auto it = std::find_if(path.begin(), path.end(), [target](const auto& entry) {
                    return entry.first == target;
                });
                for (; it != path.end(); ++it) cycle.push_back(it->first);
                cycle.push_back(target);
                return cycle;
            }
            if (mark == WHITE) {
                mark = ON_PATH;
                path.emplace_back(target, 0);
            }
        }
    }
    return {};
}

} // namespace

// Claims a block of slices and mips in one plane; false means that the block leaves the record or
// meets a taken cell. Cells marked before such a clash keep their marks.
bool claimMoveTargetRange(MoveTargetClaim& claim, uint32_t firstSlice, uint32_t sliceCount,
                          uint32_t firstMip, uint32_t mipCount, uint32_t plane) {
    // A range outside the record is refused rather than written past it.
    if (claim.full || plane >= claim.planes.size()) return false;
    auto& record = claim.planes[plane];
    if (record.full) return false;
    if (sliceCount == 0) return true;
    // The end is computed in 64 bits: firstSlice 0xFFFFFFFF with a count of 2 would wrap to 1 in
    // 32 bits and pass the bounds test.
    const uint64_t sliceEnd = uint64_t{firstSlice} + sliceCount;
    if (sliceEnd > record.slices.size()) return false;
    const auto markPlane = [&record] {
        record.full = std::all_of(record.slices.begin(), record.slices.end(),
                                  [](const MoveTargetClaim::Slice& s) { return s.full; });
    };
    // With a mip count of 0 this is a pure test: no cell is marked, and it succeeds as long as
    // none of the slices is full.
    if (mipCount == 0) {
        for (auto s = firstSlice; s != sliceEnd; ++s) {
            if (record.slices[s].full) return false;
        }
        markPlane();
        return true;
    }
    const uint64_t mipEnd = uint64_t{firstMip} + mipCount;
    bool ok = true;
    for (auto s = firstSlice; ok && s != sliceEnd; ++s) {
        auto& slice = record.slices[s];
        if (slice.full || mipEnd > slice.mips.size()) {
            ok = false;
            break;
        }
        for (auto m = firstMip; m != mipEnd; ++m) {
            if (slice.mips[m] != UNCLAIMED) {
                ok = false;
                break;
            }
            slice.mips[m] = m;
        }
        slice.full = std::none_of(slice.mips.begin(), slice.mips.end(),
                                  [](uint32_t cell) { return cell == UNCLAIMED; });
    }
    markPlane();
    return ok;
}

// Slice 2 and mip 0 with one slice, one mip and a plane count of 0 give 0_0_2_1_0_1. The
// separators keep 1, 11 apart from 11, 1.
ksstd::pmr::string makeRangeKey(const gfx::ResourceRange& range,
                                ksstd::pmr::memory_resource* resource) {
    const std::string key =
        std::to_string(range.basePlane) + "_" + std::to_string(range.planeCount) + "_" +
        std::to_string(range.firstSlice) + "_" + std::to_string(range.numSlices) + "_" +
        std::to_string(range.mipLevel) + "_" + std::to_string(range.levelCount);
    return ksstd::pmr::string(key.data(), key.size(), resource);
}

bool validateMovePass(const MovePass& pass, ResourceAccessGraph& accessGraph,
                      const ResourceGraph& resourceGraph) {
    bool valid = true;
    for (const auto& pair : pass.movePairs) {
        const auto source = lookupResource(resourceGraph, pair.source);
        const auto target = lookupResource(resourceGraph, pair.target);
        auto claim = accessGraph.movedTargets.find(pair.target);
        if (claim == accessGraph.movedTargets.end()) {
            claim = accessGraph.movedTargets
                        .emplace(pair.target, makeClaim(resourceGraph.descs[target]))
                        .first;
        }
        // Cells another move took would be overwritten: such a pass is copied instead.
        const bool claimed =
            claimMoveTargetRange(claim->second, pair.targetFirstSlice, pair.numSlices,
                                 pair.targetMostDetailedMip, pair.mipLevels, pair.targetPlaneSlice);
        // The claim is taken in its own statement, so no short circuit can skip it: pairs after a
        // failed one still claim their cells, and valid stays false once it has become false.
        valid = canAlias(accessGraph, resourceGraph, pair, source, target) && claimed && valid;
    }
    // Sums up the planes in the flag that lets later claims on the target be refused at once. This
    // also runs for a failed pass, whose claims stand.
    for (const auto& pair : pass.movePairs) {
        auto& claim = accessGraph.movedTargets.find(pair.target)->second;
        claim.full = std::all_of(claim.planes.begin(), claim.planes.end(),
                                 [](const MoveTargetClaim::Plane& p) { return p.full; });
    }
    if (!valid) return false;
    const auto cycle = findMoveCycle(pass);
    if (cycle.empty()) return true;
    std::string names(cycle.front());
    for (size_t i = 1; i < cycle.size(); ++i) names.append(" -> ").append(cycle[i]);
    KS_LOG_ERROR("RenderGraph: the moves %s form a cycle; not aliased, each pair is copied",
                 names.c_str());
    return false;
}

void startMovePass(const Graphs& graphs, uint32_t passID, const MovePass& pass) {
    auto& accessGraph = graphs.resourceAccessGraph;
    const auto& resourceGraph = graphs.resourceGraph;
    auto* resource = accessGraph.resourceNames.get_allocator().resource();
    if (!validateMovePass(pass, accessGraph, resourceGraph)) {
        // Each pair becomes a CopyPass of its own, so visitCopyPass adds one access vertex per
        // pair, all with the same passID. The source is read from its first mip, slice and plane.
        for (const auto& pair : pass.movePairs) {
            CopyPass copy;
            CopyPair copied;
            copied.source = ksstd::pmr::string(pair.source, resource);
            copied.target = ksstd::pmr::string(pair.target, resource);
            copied.mipLevels = pair.mipLevels;
            copied.numSlices = pair.numSlices;
            copied.sourceMostDetailedMip = 0;
            copied.sourceFirstSlice = 0;
            copied.sourcePlaneSlice = 0;
            copied.targetMostDetailedMip = pair.targetMostDetailedMip;
            copied.targetFirstSlice = pair.targetFirstSlice;
            copied.targetPlaneSlice = pair.targetPlaneSlice;
            copy.copyPairs.emplace_back(std::move(copied));
            visitCopyPass(graphs, passID, copy);
        }
        return;
    }
    for (const auto& pair : pass.movePairs) {
        lookupResource(resourceGraph, pair.target);
        const auto source = lookupResource(resourceGraph, pair.source);
        const auto& desc = resourceGraph.descs[source];
        const auto counts = countsOf(resourceGraph, source);
        gfx::ResourceRange range;
        range.width = desc.width;
        range.height = desc.height;
        range.depthOrArraySize = desc.depthOrArraySize;
        range.firstSlice = pair.targetFirstSlice;
        range.numSlices = counts.slices;
        range.mipLevel = pair.targetMostDetailedMip;
        range.levelCount = counts.mips;
        range.basePlane = pair.targetPlaneSlice;
        range.planeCount = counts.planes;

        auto& histories = accessGraph.resourceAccessHistory;
        // The source needs a history by now, since the target takes over its last use. That use is
        // held by value because try_emplace below may add to the same container.
        const auto last = checkedAt(histories, pair.source, MapTag{}).back();
        accessGraph.movedRangeOverrides.emplace(pair.source, ResourceUse{last.access, range});
        auto inner = accessGraph.movedResources.find(pair.target);
        if (inner == accessGraph.movedResources.end()) {
            inner =
                accessGraph.movedResources
                    .emplace(pair.target,
                             ksstd::pmr::flat_map<ksstd::pmr::string, ksstd::pmr::string>(resource))
                    .first;
        }
        inner->second.emplace(makeRangeKey(range, resource), pair.source);
        auto& targetHistory =
            histories.try_emplace(pair.target, ksstd::pmr::vector<PassUse>(resource)).first->second;
        targetHistory.clear();
        targetHistory.emplace_back(last);
        const auto targetVertex = resourceGraph.findVertex(pair.target);
        accessGraph.resourceIndex[pair.target] = targetVertex;
        propagateIndex(accessGraph, pair.source, targetVertex);
    }
}

void subresourceAnalysis(ResourceAccessGraph& accessGraph, ResourceGraph& resourceGraph) {
    // analyse writes to resourceIndex and resourceGraph but not to movedResources, which keeps
    // this iteration valid. Targets with a single move are passed over, since startMovePass has
    // already given the source the target's vertex.
    for (const auto& [target, moves] : accessGraph.movedResources) {
        if (moves.size() < 2 || accessGraph.movedRangeOverrides.contains(target)) continue;
        analyse(accessGraph, resourceGraph, moves, target);
    }
}

uint32_t addSubresourceViewVertex(std::string_view name, const ResourceDesc& desc, uint32_t traits,
                                  const gfx::SamplerInfo& samplerInfo, PlaneView view,
                                  ResourceGraph& resourceGraph, uint32_t parent) {
    const auto v = resourceGraph.addVertex(name, desc, traits, std::move(view), parent);
    resourceGraph.samplerInfo[v] = samplerInfo;
    return v;
}

} // namespace ks::render
