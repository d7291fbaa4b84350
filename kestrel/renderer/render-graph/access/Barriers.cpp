/*
 * Turns the access history of each resource into the synchronisation a frame needs. buildBarriers
 * walks neighbouring accesses of a resource and, depending on the kinds of the two passes, records
 * a barrier before or after a pass, the next access of a render pass attachment, or a subpass
 * dependency. Final states of carried resources are then stored for the next frame. The
 * attachments' own barriers are made last, from the access pairs the walk has completed.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"

#include <algorithm>

namespace ks::render {

namespace {

constexpr uint32_t NO_ACCESS = 0x40000;
constexpr uint32_t OUTSIDE = 0xFFFFFFFFU;

// An ID outside the render graph yields 0, which matches neither of the raster kinds tested in
// buildBarriers: 1, a pass with its own build record, and 2, a subpass whose record belongs to its
// parent.
uint32_t kindOf(const RenderGraph& renderGraph, uint32_t passID) {
    return passID < renderGraph.numVertices() ? renderGraph.vertices[passID].tag : 0U;
}

// The next access of an attachment of a render pass's build record; false when the resource
// is none of its attachments.
bool setAttachmentNext(RenderPassBuildInfo& info, const ksstd::pmr::string& name, uint32_t access) {
    // orderedViews lists the colour views first, then depth-stencil, then its resolve view. With
    // three colour entries, indices 0 to 2 are colours, 3 is depth-stencil and 4 the resolve view.
    const auto& views = info.orderedViews;
    const auto it = std::find(views.begin(), views.end(), name);
    if (it == views.end()) return false;
    const auto k = static_cast<size_t>(it - views.begin());
    const auto n = info.colorAccessIDs.size();
    if (k < n) {
        info.colorAccessIDs[k].nextAccess = access;
    } else if (k == n) {
        info.dsAccess.nextAccess = access;
    } else if (k == n + 1) {
        info.dsResolveAccess.nextAccess = access;
    }
    return true;
}

// Two reads of a buffer need nothing between them. A texture may need a different layout for
// another kind of read, so there the two accesses must be equal.
bool skipsReadOnly(uint32_t before, uint32_t after, bool isBuffer) {
    if (isBuffer) return isReadOnlyAccess(before) && isReadOnlyAccess(after);
    return isReadOnlyAccess(before) && after == before;
}

} // namespace

gfx::GFXObject* getGfxBarrier(const BarrierRecord& record, const ResourceGraph& resourceGraph,
                              gfx::Device* device) {
    // A null result does not drop the record: buildBarriers still lists it, with its states but no
    // gfx barrier.
    if (!device || record.resourceID >= resourceGraph.numVertices()) return nullptr;
    const auto& desc = resourceGraph.descs[record.resourceID];
    const auto prev = gfx::AccessFlagBit(record.beginStatus.access);
    const auto next = gfx::AccessFlagBit(record.endStatus.access);
    const auto type = gfx::BarrierType(record.type);
    if (desc.dimension == 0) {
        gfx::BufferBarrierInfo info;
        info.prevAccesses = prev;
        info.nextAccesses = next;
        info.type = type;
        info.offset = 0;
        // The whole buffer: its byte size is the width of the span.
        info.size = record.endStatus.range.width;
        return device->getBufferBarrier(info);
    }
    gfx::TextureBarrierInfo info;
    info.prevAccesses = prev;
    info.nextAccesses = next;
    info.type = type;
    info.range = record.endStatus.range;
    // A view of a view sits at the sum of their offsets.
    const auto* parents = &resourceGraph.vertices[record.resourceID].second;
    // Climbs through first parents until one is not a view. If the parent view starts at mip 2 and
    // its own parent view at mip 1, a range at mip 0 ends up at mip 3.
    while (!parents->empty() && parents->front() != kNullVertex) {
        const auto v = parents->front();
        const auto& vertex = resourceGraph.vertices.at(v);
        if (vertex.tag != 8 && vertex.tag != 9) break;
        const auto& view = resourceGraph.kinds.get<PlaneView>(vertex); // a format view throws
        info.range.mipLevel += view.firstMip;
        info.range.firstSlice += view.firstSlice;
        info.range.basePlane += view.firstPlane;
        parents = &vertex.second;
    }
    return device->getTextureBarrier(info);
}

// Appends to the barrier lists and the dependencies without clearing them, so a second run over
// the same access graph would enter them twice.
void RenderGraphDispatcher::buildBarriers() {
    buildAccessGraphOnce();
    auto& g = resourceAccessGraph;
    // The executor's device; a dispatcher made without one asks the process device.
    gfx::Device* device = _device ? _device : gfx::Device::getInstance();
    // A name with a moved range is represented by the vertex in resourceIndex, which can differ
    // from the one found by name.
    const auto overriddenID = [&g](const ksstd::pmr::string& name, uint32_t id) {
        if (!g.movedRangeOverrides.contains(name)) return id;
        return checkedAt(g.resourceIndex, name, UnorderedMapTag{});
    };
    // Takes the record by value, so a caller can change its type and append it again.
    const auto append = [this, device](BarrierList& list, BarrierRecord record) {
        record.barrier = getGfxBarrier(record, resourceGraph, device);
        list.emplace_back(record);
    };

    for (const auto& [name, history] : g.resourceAccessHistory) {
        const auto resourceID = resourceGraph.findVertex(name);
        if (resourceID == kNullVertex) continue; // every recorded name is in the graph
        const bool isBuffer = resourceGraph.descs[resourceID].dimension == 0;
        // Starts at the second entry because a transition needs two accesses; a history of one
        // yields no barrier in this loop.
        for (size_t i = 1; i < history.size(); ++i) {
            const auto& earlier = history[i - 1];
            const auto& later = history[i];
            const auto laterPass = g.passID.at(later.vertex);
            const auto laterKind = kindOf(renderGraph, laterPass);
            if (laterKind == 1 || laterKind == 2) {
                // Attachments change state through the render pass itself.
                if (g.rpInfo[later.vertex].viewIndex.contains(name)) continue;
                if (g.movedTargets.contains(name)) continue;
            }
            const ResourceUse before{earlier.access, earlier.range};
            const ResourceUse after{later.access, later.range};
            // Vertex 0 stands before the passes and holds the state a resource enters the frame
            // with. No earlier pass can carry a rear barrier, so the whole transition goes in
            // front of the first user.
            if (earlier.vertex == 0) {
                BarrierRecord record;
                record.resourceID = overriddenID(name, resourceID);
                record.beginVertex = laterPass;
                record.endVertex = laterPass;
                record.beginStatus = before;
                record.endStatus = after;
                append(g.barrier[later.vertex].frontBarriers, record);
                continue;
            }
            const auto earlierPass = g.passID.at(earlier.vertex);
            const auto earlierKind = kindOf(renderGraph, earlierPass);
            if (earlierKind == 1) {
                // The attachment leaves the pass in its next access, which the general barrier at
                // the end of this method picks up.
                setAttachmentNext(g.rpInfo[earlier.vertex], name, later.access);
                continue;
            }
            if (earlierKind == 2) {
                // A subpass shares the build record of its parent, so both the attachment and the
                // dependency are entered there.
                const auto parent = renderGraph.objects[earlierPass].parents.front();
                auto& info = g.rpInfo.at(checkedAt(g.passIndex, parent, UnorderedMapTag{}));
                setAttachmentNext(info, name, later.access);
                // Tested after the next access is stored: a read followed by a read can do without
                // the dependency, but the attachment still has to know its next state.
                if (skipsReadOnly(earlier.access, later.access, isBuffer)) continue;
                gfx::SubpassDependency dependency;
                dependency.srcSubpass = renderGraph.get<RasterSubpass>(earlierPass).subpassID;
                dependency.dstSubpass = OUTSIDE;
                dependency.prevAccesses = gfx::AccessFlagBit(earlier.access);
                dependency.nextAccesses = gfx::AccessFlagBit(later.access);
                info.rpInfo.dependencies.emplace_back(dependency);
                continue;
            }
            if (skipsReadOnly(earlier.access, later.access, isBuffer)) continue;
            BarrierRecord record;
            record.resourceID = overriddenID(name, resourceID);
            record.beginVertex = earlierPass;
            record.endVertex = laterPass;
            record.beginStatus = before;
            record.endStatus = after;
            // Vertices 3 and 4 are neighbours and get one barrier behind 3. Vertices 3 and 6 get a
            // split one, type 1 behind 3 and type 2 in front of 6, so the passes between need not
            // wait. Both halves come from one record and so agree on their states.
            if (later.vertex - earlier.vertex < 2) {
                append(g.barrier[earlier.vertex].rearBarriers, record);
            } else {
                record.type = 1;
                append(g.barrier[earlier.vertex].rearBarriers, record);
                record.type = 2;
                append(g.barrier[later.vertex].frontBarriers, record);
            }
        }

        // Carried resources start the next frame from their last access.
        const auto id = overriddenID(name, resourceID);
        const auto traits = resourceGraph.traits.at(id);
        // Resources with other traits keep no state between frames; the test for an empty history
        // also guards back().
        if (traits < 2 || traits > 4 || history.empty()) continue;
        const auto& last = history.back();
        resourceGraph.states[id] = last.access;
        // These resources are given up after their last use: a closing barrier leads to NO_ACCESS,
        // and the state stored just above is replaced by 0.
        if (traits == 4) {
            const auto lastPass = g.passID.at(last.vertex);
            BarrierRecord record;
            record.resourceID = id;
            record.beginVertex = lastPass;
            record.endVertex = lastPass;
            record.beginStatus = ResourceUse{last.access, last.range};
            record.endStatus = ResourceUse{NO_ACCESS, last.range};
            append(g.barrier[last.vertex].rearBarriers, record);
            resourceGraph.states[id] = 0;
        }
    }

    // Without a device the records above still stand, but attachment barriers can't be made.
    if (!device) return;
    const auto general = [device](const AccessPair& pair) {
        gfx::GeneralBarrierInfo info;
        info.prevAccesses = gfx::AccessFlagBit(pair.prevAccess);
        info.nextAccesses = gfx::AccessFlagBit(pair.nextAccess);
        info.type = gfx::BarrierType::FULL;
        return device->getGeneralBarrier(info);
    };
    // Has to follow the history loop, which may change nextAccess up to its last step.
    for (auto& info : g.rpInfo) {
        auto& colors = info.rpInfo.colorAttachments;
        for (size_t i = 0; i != colors.size() && i != info.colorAccessIDs.size(); ++i) {
            colors[i].barrier = general(info.colorAccessIDs[i]);
        }
        // An UNKNOWN format means the pass has no such attachment, so its barrier stays untouched.
        if (info.rpInfo.depthStencilAttachment.format != gfx::Format::UNKNOWN) {
            info.rpInfo.depthStencilAttachment.barrier = general(info.dsAccess);
        }
        if (info.rpInfo.depthStencilResolveAttachment.format != gfx::Format::UNKNOWN) {
            info.rpInfo.depthStencilResolveAttachment.barrier = general(info.dsResolveAccess);
        }
    }
}

} // namespace ks::render
