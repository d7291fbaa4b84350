/*
 * Records what raster, compute and copy passes touch and builds render pass descriptions from
 * their attachments. A visitor adds an access vertex, registers and tracks its views, which yields
 * dependencies and previous accesses, and collects the attachments in an ordered set that fillInfo
 * turns into a RenderPassBuildInfo. A raster pass with subpasses only counts attachments and
 * resolves; its subpasses then write into the parent's info, so the parent has to be visited
 * first. finishRasterPass closes the info after the last subpass, because the place of the
 * depth-stencil and the preserve lists depend on all of them.
 */
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/access/detail/AccessLookups.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <bit>
#include <span>
#include <tuple>

namespace ks::render {

namespace {

using access_detail::isDepthFormat;

// Stands for no index: a view without a colour place, an unused resolve entry, or a dependency
// whose source lies outside the render pass.
constexpr uint32_t NONE_ID = 0xFFFFFFFFU;
constexpr uint32_t COLOR_WRITE = 0x200000;
constexpr uint32_t DEPTH_STENCIL_WRITE = 0x400000;

// Swaps classes 1 and 2, so that type 1, which fillInfo treats as depth-stencil, sorts behind type
// 2 among uses of equal sample count and access type.
uint32_t orderClassOf(uint32_t attachmentType) {
    switch (attachmentType) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    default: return attachmentType;
    }
}

// The frame's scratch: the access graph's memory resource.
ksstd::pmr::memory_resource* frameResource(const Graphs& graphs) {
    return graphs.resourceAccessGraph.edges.get_allocator().resource();
}

// The access graph and the relation graph have to grow together: addDependency takes both of them
// with the same vertex numbers.
uint32_t newAccessVertex(const Graphs& graphs, uint32_t passID) {
    const auto v = addAccessVertex(passID, graphs.resourceAccessGraph);
    addRelationVertex(v, graphs.relationGraph);
    return v;
}

// Follows a view up to the resource it was made from, so that several views of one texture come
// out under one name. The reference points into the resource graph.
const ksstd::pmr::string& rootName(const ResourceGraph& resourceGraph,
                                   const ksstd::pmr::string& name) {
    const auto v = checkedAt(resourceGraph.valueIndex, name, UnorderedMapTag{});
    return resourceGraph.names[findRootResource(resourceGraph, v)];
}

// Registers and tracks each view, then puts it into the ordered set. The result is a bit set: 0x1
// says that at least one view depends on an earlier access vertex, 0x100 that a view with
// attachment type 1 is present. A depth view with a dependency and a colour view without one give
// 0x101.
template <class Uses>
uint16_t recordAttachments(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                           const AttachmentViewMap& views, Uses& uses) {
    auto& accessGraph = graphs.resourceAccessGraph;
    auto& resourceGraph = graphs.resourceGraph;
    const auto passID = accessGraph.passID.at(vertex);
    // An access vertex may carry a pass ID beyond the render graph; it counts as tag 0 instead of
    // being looked up.
    const auto passTag =
        passID < graphs.renderGraph.numVertices() ? graphs.renderGraph.vertices[passID].tag : 0U;
    // Compute work sees its attachments from the compute stage.
    const uint32_t computeStage = (passTag == 3 || passTag == 4) ? 0x20 : 0;
    uint16_t result = 0;
    ksstd::pmr::vector<std::pair<ksstd::pmr::string, uint32_t>> planes(frameResource(graphs));
    for (const auto& [name, view] : views) {
        const auto resource = checkedAt(resourceGraph.valueIndex, name, UnorderedMapTag{});
        const auto& desc = resourceGraph.descs[resource];
        const uint32_t stages =
            getDescriptorVisibility(graphs.renderGraph, graphs.layoutGraph, passID, view.slotName) |
            view.shaderStageFlags | computeStage;
        const auto access =
            computeTextureAccess(name, view.accessType, stages, resourceGraph, true);
        const auto span = getDefaultSpan(resourceGraph, resource);
        // The 64-bit result packs two values: the low half becomes the third member of the use,
        // the high half the fourth, which is the place where resolve targets put their write flag.
        const ViewUse use{name, view.accessType, static_cast<uint32_t>(access),
                          static_cast<uint32_t>(access >> 32), span};
        registerResourceUse(accessGraph, resourceGraph, accessMap, use);
        const auto tracked = trackResourceAccess(accessGraph, vertex, resourceGraph, use);
        // The low half is the vertex to depend on, with 0 for none, and the high half the previous
        // access. A result of 0x0020000000000005 means a dependency on vertex 5 and a previous
        // access of 0x200000, which is COLOR_WRITE.
        const auto dep = static_cast<uint32_t>(tracked);
        addDependency(accessGraph, graphs.relationGraph, dep, vertex);
        if (dep != 0) result |= 0x1;
        if (view.attachmentType == 1) result |= 0x100;

        AttachmentUse attachment;
        attachment.sampleCount = desc.sampleCount;
        attachment.accessType = view.accessType;
        attachment.orderClass = orderClassOf(view.attachmentType);
        attachment.slotID = view.slotID;
        // Slot name and name are pointers into the views map, so the map has to stay alive and
        // unchanged for as long as the set of uses is read.
        attachment.slotName = view.slotName1.empty() ? &view.slotName : &view.slotName1;
        attachment.name = &name;
        attachment.format = desc.format;
        attachment.prevAccess = static_cast<uint32_t>(tracked >> 32);
        attachment.nextAccess = use.access;
        attachment.loadOp = view.loadOp;
        attachment.storeOp = view.storeOp;
        attachment.attachmentType = view.attachmentType;
        insertAttachmentUse(uses, attachment);

        planes.clear();
        splitDepthStencilPlanes(name, view, planes);
        for (const auto& [planeName, plane] : planes) {
            // emplace leaves an existing entry alone, so a plane whose index a move has already
            // redirected is not set back to its own vertex.
            accessGraph.resourceIndex.emplace(
                planeName, checkedAt(resourceGraph.valueIndex, planeName, UnorderedMapTag{}));
        }
    }
    return result;
}

// Attachment and access pair are chosen together, so that the operations and the accesses of one
// depth-stencil can't end up in different slots.
struct DepthStencilSlot {
    gfx::DepthStencilAttachment& attachment;
    AccessPair& pair;
};

DepthStencilSlot depthStencilSlot(RenderPassBuildInfo& info, uint32_t sampleCount) {
    // A single-sampled depth-stencil waits in the resolve slot; finishRasterPass moves it
    // when no multisampled one takes the main slot.
    if (sampleCount == 1) {
        return {info.rpInfo.depthStencilResolveAttachment, info.dsResolveAccess};
    }
    return {info.rpInfo.depthStencilAttachment, info.dsAccess};
}

// The first use of a name creates its attachment and fixes the load operation and previous access;
// later uses change only the store operation and next access. After two subpasses on one colour
// target the attachment thus loads as the first asked and stores as the second did.
template <class Uses>
void fillInfo(const Uses& uses, RenderPassBuildInfo& info, const ResourceGraph& resourceGraph) {
    auto& views = info.viewIndex;
    for (const auto& use : uses) {
        const auto& name = *use.name;
        // Relies on resolveCount, which visitRasterPass sets before the subpasses arrive: in a
        // pass with resolves, single-sampled uses are marked as resolve views.
        const bool resolveTarget = info.resolveCount != 0 && use.sampleCount == 1;
        auto mapped = views.find(name);
        if (use.attachmentType == 1) {
            auto slot = depthStencilSlot(info, use.sampleCount);
            // An UNKNOWN format means that nothing has taken the slot yet, so the values of a
            // first use are set just once.
            if (slot.attachment.format == gfx::Format::UNKNOWN) {
                slot.attachment.format = use.format;
                slot.attachment.sampleCount = gfx::SampleCount(use.sampleCount);
                slot.attachment.depthLoadOp = gfx::LoadOp(use.loadOp);
                slot.attachment.stencilLoadOp = gfx::LoadOp(use.loadOp);
                slot.pair.prevAccess = use.prevAccess;
            }
            slot.attachment.depthStoreOp = gfx::StoreOp(use.storeOp);
            slot.attachment.stencilStoreOp = gfx::StoreOp(use.storeOp);
            slot.pair.nextAccess = use.nextAccess;
            if (mapped == views.end()) {
                AttachmentInfo entry{
                    ksstd::pmr::string(rootName(resourceGraph, name), views.get_allocator()),
                    NONE_ID, resolveTarget ? 1U : 0U};
                views.emplace(name, std::move(entry));
            }
            continue;
        }
        if (mapped == views.end()) {
            gfx::ColorAttachment color;
            color.format = use.format;
            color.sampleCount = gfx::SampleCount(use.sampleCount);
            color.loadOp = gfx::LoadOp(use.loadOp);
            color.storeOp = gfx::StoreOp(use.storeOp);
            // colorAttachments, colorAccessIDs and orderedViews grow in step, because the size of
            // orderedViews serves as the index into the other two. Appending a depth-stencil name
            // here would shift every later colour, which is why finishRasterPass adds those at the
            // end.
            info.rpInfo.colorAttachments.emplace_back(color);
            info.colorAccessIDs.emplace_back(AccessPair{use.prevAccess, use.nextAccess});
            AttachmentInfo entry{
                ksstd::pmr::string(rootName(resourceGraph, name), views.get_allocator()),
                static_cast<uint32_t>(info.orderedViews.size()), resolveTarget ? 1U : 0U};
            views.emplace(name, std::move(entry));
            info.orderedViews.emplace_back(name);
            continue;
        }
        const auto index = mapped->second.attachmentIndex;
        // The name was entered as a depth-stencil but is now used with another attachment type. It
        // has no colour index, so the update goes to the depth-stencil slot.
        if (index == NONE_ID) {
            auto slot = depthStencilSlot(info, use.sampleCount);
            slot.attachment.depthStoreOp = gfx::StoreOp(use.storeOp);
            slot.attachment.stencilStoreOp = gfx::StoreOp(use.storeOp);
            slot.pair.nextAccess = use.nextAccess;
        } else {
            info.rpInfo.colorAttachments.at(index).storeOp = gfx::StoreOp(use.storeOp);
            info.colorAccessIDs.at(index).nextAccess = use.nextAccess;
        }
    }
}

// Both lookups need the parent to have been visited: visitRasterPass creates the passIndex and
// rpInfo entries read here.
RenderPassBuildInfo& parentBuildInfo(const Graphs& graphs, uint32_t subpassID) {
    const auto& parents = graphs.renderGraph.objects.at(subpassID).parents;
    const auto parent = parents.empty() ? kNullVertex : parents.front();
    auto& accessGraph = graphs.resourceAccessGraph;
    const auto passVertex = checkedAt(accessGraph.passIndex, parent, UnorderedMapTag{});
    return accessGraph.rpInfo.at(passVertex);
}

// Any write on either side needs a barrier. Between two reads a buffer needs none, but a texture
// does when the kind of read changes, as it may have to change its layout.
bool needsBarrier(uint32_t prev, uint32_t next, bool isTexture) {
    return !isReadOnlyAccess(prev) || !isReadOnlyAccess(next) || (isTexture && prev != next);
}

// Preserve sets as growable bit masks: a pass may hold any number of attachments.
class AttachmentMask {
public:
    // Index 70 is bit 6 of word 1. NONE_ID has to be skipped: as an index it would grow the mask
    // to 67108864 words, or 512 MiB.
    void set(uint32_t index) {
        if (index == NONE_ID) return;
        const auto word = index / 64;
        if (word >= _words.size()) _words.resize(word + 1, 0);
        _words[word] |= uint64_t{1} << (index % 64);
    }
    // Unlike set, this never grows the mask: a bit past the end already reads as 0.
    void reset(uint32_t index) {
        const auto word = index / 64;
        if (word < _words.size()) _words[word] &= ~(uint64_t{1} << (index % 64));
    }
    bool test(uint32_t index) const {
        const auto word = index / 64;
        return word < _words.size() && ((_words[word] >> (index % 64)) & 1);
    }
    void setAll(const std::vector<uint32_t>& indices) {
        for (auto i : indices) set(i);
    }
    // this = this \ other
    void subtract(const AttachmentMask& other) {
        // Words that the other mask doesn't have count as zero there, so the bits in them stay.
        for (size_t i = 0; i != std::min(_words.size(), other._words.size()); ++i) {
            _words[i] &= ~other._words[i];
        }
    }
    std::span<const uint64_t> words() const { return {_words.data(), _words.size()}; }

private:
    boost::container::small_vector<uint64_t, 2> _words; // 128 attachments without the heap
};

} // namespace

// Sample count weighs most, then access type and order class; the name, compared by content,
// breaks ties. The slot doesn't count, so two uses that agree in these four fields are one to the
// set and the second is dropped.
bool KeyOrder::operator()(const AttachmentUse& lhs, const AttachmentUse& rhs) const {
    return std::tie(lhs.sampleCount, lhs.accessType, lhs.orderClass, *lhs.name) <
           std::tie(rhs.sampleCount, rhs.accessType, rhs.orderClass, *rhs.name);
}

// The two overloads let recordAttachments work with either order. False means that an equivalent
// use was already in the set, which then keeps the older one.
bool insertAttachmentUse(SlotOrderedUses& uses, const AttachmentUse& use) {
    return uses.insert(use).second;
}

bool insertAttachmentUse(KeyOrderedUses& uses, const AttachmentUse& use) {
    return uses.insert(use).second;
}

uint16_t recordAttachmentViews(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                               const AttachmentViewMap& views, SlotOrderedUses& uses) {
    return recordAttachments(graphs, vertex, accessMap, views, uses);
}

uint16_t recordSubpassAttachmentViews(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                                      const AttachmentViewMap& views, KeyOrderedUses& uses) {
    return recordAttachments(graphs, vertex, accessMap, views, uses);
}

void fillRenderPassInfo(const SlotOrderedUses& uses, RenderPassBuildInfo& buildInfo,
                        const ResourceGraph& resourceGraph) {
    fillInfo(uses, buildInfo, resourceGraph);
}

void fillRenderPassInfo(const KeyOrderedUses& uses, RenderPassBuildInfo& buildInfo,
                        const ResourceGraph& resourceGraph) {
    fillInfo(uses, buildInfo, resourceGraph);
}

// Without subpasses the pass records its own views and fills its info at once. Otherwise it leaves
// the recording to the subpasses and stores two totals, from which they work out the place of the
// depth-stencil.
void visitRasterPass(const Graphs& graphs, uint32_t passID, const RasterPass& pass) {
    auto& accessGraph = graphs.resourceAccessGraph;
    const auto v = newAccessVertex(graphs, passID);
    const auto& subpasses = pass.subpassGraph.subpasses;
    if (subpasses.empty()) {
        SlotOrderedUses uses(frameResource(graphs));
        auto& accessMap = accessGraph.resourceAccess[v];
        recordAttachmentViews(graphs, v, accessMap, pass.attachmentViews, uses);
        recordResourceViews(graphs, v, accessMap, pass.computeViews);
        fillRenderPassInfo(uses, accessGraph.rpInfo[v], graphs.resourceGraph);
        return;
    }
    auto& info = accessGraph.rpInfo[v];
    uint32_t resolves = 0;
    // Holds root names, so two subpasses that share one colour and one depth target give 2, not 4.
    // The entries point into the resource graph and live only for this count.
    boost::container::flat_set<std::string_view, std::less<>,
                               ksstd::pmr::polymorphic_allocator<std::string_view>>
        roots(frameResource(graphs));
    for (const auto& subpass : subpasses) {
        resolves += static_cast<uint32_t>(subpass.resolvePairs.size());
        for (const auto& [name, view] : subpass.attachmentViews) {
            const auto& root = rootName(graphs.resourceGraph, name);
            roots.emplace(root.data(), root.size());
        }
    }
    info.resolveCount = resolves;
    info.uniqueRasterViewCount = static_cast<uint32_t>(roots.size());
}

// Works in a fixed order: record the views, add the resolve targets, merge the set into the
// parent's info, then describe the subpass. The description looks up indices in viewIndex, which
// the merge has to fill first.
void visitRasterSubpass(const Graphs& graphs, uint32_t subpassID, const RasterSubpass& subpass) {
    auto& accessGraph = graphs.resourceAccessGraph;
    auto& resourceGraph = graphs.resourceGraph;
    const auto v = newAccessVertex(graphs, subpassID);
    auto& info = parentBuildInfo(graphs, subpassID);
    const auto parent = graphs.renderGraph.objects[subpassID].parents.front();
    // A lone subpass keeps its attachments in slot order like a plain raster pass; several
    // subpasses use KeyOrder. The set chosen here has to be the one filled, merged and described
    // below.
    const bool lone = graphs.renderGraph.get<RasterPass>(parent).subpassGraph.subpasses.size() == 1;

    auto& accessMap = accessGraph.resourceAccess[v];
    SlotOrderedUses slotUses(frameResource(graphs));
    KeyOrderedUses keyUses(frameResource(graphs));
    const auto viewsResult =
        lone ? recordAttachmentViews(graphs, v, accessMap, subpass.attachmentViews, slotUses)
             : recordSubpassAttachmentViews(graphs, v, accessMap, subpass.attachmentViews, keyUses);
    const bool computeDepends = recordResourceViews(graphs, v, accessMap, subpass.computeViews);

    bool resolveDepends = false;
    for (const auto& pair : subpass.resolvePairs) {
        const auto target = checkedAt(resourceGraph.valueIndex, pair.target, UnorderedMapTag{});
        const auto& desc = resourceGraph.descs[target];
        const bool depthStencil = desc.format == gfx::Format::DEPTH_STENCIL;
        const auto span = getDefaultSpan(resourceGraph, target);
        const ViewUse use{pair.target, 2, 0, depthStencil ? DEPTH_STENCIL_WRITE : COLOR_WRITE,
                          span};
        registerResourceUse(accessGraph, resourceGraph, accessMap, use);
        const auto tracked = trackResourceAccess(accessGraph, v, resourceGraph, use);
        const auto dep = static_cast<uint32_t>(tracked);
        addDependency(accessGraph, graphs.relationGraph, dep, v);
        resolveDepends = dep != 0;

        AttachmentUse attachment;
        attachment.sampleCount = desc.sampleCount;
        attachment.accessType = 2;
        attachment.orderClass = depthStencil ? 2 : 0;
        // Resolve targets have no slot, so each takes the current size of the set as its number:
        // after three views the first gets 3 and the next 4.
        attachment.slotID = static_cast<uint32_t>(lone ? slotUses.size() : keyUses.size());
        // Static because the set keeps a pointer to it beyond this iteration.
        static const ksstd::pmr::string noSlot;
        attachment.slotName = &noSlot;
        attachment.name = &pair.target;
        attachment.format = desc.format;
        attachment.prevAccess = static_cast<uint32_t>(tracked >> 32);
        attachment.nextAccess = use.access;
        attachment.loadOp = 2;
        attachment.storeOp = 0;
        attachment.attachmentType = depthStencil ? 1 : 0;
        if (lone) {
            insertAttachmentUse(slotUses, attachment);
        } else {
            insertAttachmentUse(keyUses, attachment);
        }
    }

    if (lone) {
        fillRenderPassInfo(slotUses, info, resourceGraph);
    } else {
        fillRenderPassInfo(keyUses, info, resourceGraph);
    }
    if (accessGraph.renderPassInfoSpares != nullptr) {
        info.rpInfo.subpasses.emplace_back(accessGraph.renderPassInfoSpares->takeSubpass());
    } else {
        info.rpInfo.subpasses.emplace_back();
    }
    // The reference stays valid since nothing below appends to subpasses; the lambda adds to
    // dependencies, a different list.
    auto& description = info.rpInfo.subpasses.back();

    const uint32_t d = (viewsResult & 0x100) ? 1 : 0;
    const bool any = (viewsResult & 0x1) || computeDepends || resolveDepends;

    // Runs in the order of the set, so that order is also the order of the inputs and colors
    // lists.
    const auto describe = [&](const AttachmentUse& use) {
        const auto& name = *use.name;
        const auto& entry = checkedAt(info.viewIndex, name, MapTag{});
        const auto i = entry.attachmentIndex;
        // Both depth formats take the depth-stencil place: a depth-only target has no colour
        // index and would otherwise be left out of the subpass.
        const bool depth = isDepthFormat(use.format);
        if (entry.isResolveView) {
            const auto pair = std::find_if(subpass.resolvePairs.begin(), subpass.resolvePairs.end(),
                                           [&](const ResolvePair& p) { return p.target == name; });
            if (pair != subpass.resolvePairs.end()) {
                if (depth) {
                    description.depthStencilResolve =
                        info.uniqueRasterViewCount + info.resolveCount + (1 - d);
                    if (pair->mode != 0)
                        description.depthResolveMode = gfx::ResolveMode(pair->mode);
                    if (pair->mode1 != 0) {
                        description.stencilResolveMode = gfx::ResolveMode(pair->mode1);
                    }
                } else {
                    auto& resolves = description.resolves;
                    // The list runs parallel to the colours, hence without the depth view counted
                    // in d. With two colours and a depth view it starts as two NONE_ID entries;
                    // resolving colour 1 into attachment 2 makes it NONE_ID, 2.
                    if (resolves.empty()) {
                        resolves.assign(subpass.attachmentViews.size() - d, NONE_ID);
                    }
                    const auto source =
                        checkedAt(info.viewIndex, pair->source, MapTag{}).attachmentIndex;
                    // Never write past the list, whatever index the source holds.
                    if (source >= resolves.size()) resolves.resize(source + 1, NONE_ID);
                    resolves[source] = i;
                }
            }
        } else if (depth) {
            // The depth-stencil stands behind the colours. Two colours and a depth view make
            // uniqueRasterViewCount 3; without resolves j is 3 + 0 - 1 = 2, and with one colour
            // resolve target, which is itself a colour attachment, 3 + 1 - 1 = 3.
            const auto j = info.uniqueRasterViewCount + info.resolveCount - d;
            if (use.accessType == 0 || use.accessType == 1) description.inputs.emplace_back(j);
            if (use.accessType == 1 || use.accessType == 2) description.depthStencil = j;
        } else {
            // Access type 0 makes the attachment an input, 2 a colour output, and 1 both.
            if (use.accessType == 0 || use.accessType == 1) description.inputs.emplace_back(i);
            if (use.accessType == 1 || use.accessType == 2) description.colors.emplace_back(i);
            // Reading an attachment while writing it in the same subpass calls for a dependency of
            // the subpass on itself.
            if (use.accessType == 1) {
                gfx::SubpassDependency self;
                self.srcSubpass = subpass.subpassID;
                self.dstSubpass = subpass.subpassID;
                self.prevAccesses = gfx::AccessFlagBit(use.nextAccess);
                self.nextAccesses = gfx::AccessFlagBit(use.nextAccess);
                info.rpInfo.dependencies.emplace_back(self);
            }
        }
        if (!any) return;
        const auto& history = accessGraph.resourceAccessHistory.find(name);
        if (history == accessGraph.resourceAccessHistory.end() || history->second.size() < 2) {
            return;
        }
        // The last entry is taken as this subpass's own use, which was tracked above, so the state
        // to wait for is the one before it. With fewer than two entries there is no such state.
        const auto previous = history->second[history->second.size() - 2];
        const auto now = checkedAt(accessMap, name, FlatMapTag{}).access;
        const auto resource = checkedAt(resourceGraph.valueIndex, name, UnorderedMapTag{});
        const bool isTexture = resourceGraph.descs[resource].dimension != 0;
        if (previous.access == 0 || !needsBarrier(previous.access, now, isTexture)) return;
        gfx::SubpassDependency dependency;
        dependency.srcSubpass = NONE_ID;
        const auto previousPass = accessGraph.passID.at(previous.vertex);
        // The dependency names a subpass as its source only if the previous use was made by a
        // raster subpass of the same parent. Otherwise NONE_ID stays, for work done before this
        // render pass.
        if (previousPass < graphs.renderGraph.numVertices() &&
            graphs.renderGraph.vertices[previousPass].tag == 2 &&
            graphs.renderGraph.objects[previousPass].parents.front() == parent) {
            dependency.srcSubpass = graphs.renderGraph.get<RasterSubpass>(previousPass).subpassID;
        }
        dependency.dstSubpass = subpass.subpassID;
        dependency.prevAccesses = gfx::AccessFlagBit(previous.access);
        dependency.nextAccesses = gfx::AccessFlagBit(use.nextAccess);
        info.rpInfo.dependencies.emplace_back(dependency);
    };
    if (lone) {
        for (const auto& use : slotUses) describe(use);
    } else {
        for (const auto& use : keyUses) describe(use);
    }
}

// Shares the parent's info with the raster subpasses, so its attachments are merged by name with
// theirs. KeyOrder is used here whatever the number of subpasses.
void visitComputeSubpass(const Graphs& graphs, uint32_t subpassID, const ComputeSubpass& subpass) {
    auto& accessGraph = graphs.resourceAccessGraph;
    const auto v = newAccessVertex(graphs, subpassID);
    auto& info = parentBuildInfo(graphs, subpassID);
    auto& accessMap = accessGraph.resourceAccess[v];
    KeyOrderedUses uses(frameResource(graphs));
    recordSubpassAttachmentViews(graphs, v, accessMap, subpass.attachmentViews, uses);
    recordResourceViews(graphs, v, accessMap, subpass.computeViews);
    fillRenderPassInfo(uses, info, graphs.resourceGraph);
}

// All pairs share one access vertex. The last argument tells the source of a transfer (true) from
// its target (false); slice and mip counts are the same on both sides, while the starting points
// may differ.
void visitCopyPass(const Graphs& graphs, uint32_t passID, const CopyPass& pass) {
    const auto v = newAccessVertex(graphs, passID);
    for (const auto& pair : pass.copyPairs) {
        recordTransferAccess(graphs, v, pair.source, pair.sourceFirstSlice,
                             pair.sourceMostDetailedMip, pair.sourcePlaneSlice, pair.numSlices,
                             pair.mipLevels, true);
        recordTransferAccess(graphs, v, pair.target, pair.targetFirstSlice,
                             pair.targetMostDetailedMip, pair.targetPlaneSlice, pair.numSlices,
                             pair.mipLevels, false);
    }
    // An upload records just its target, as no graph resource is read for it.
    for (const auto& pair : pass.uploadPairs) {
        recordTransferAccess(graphs, v, pair.target, pair.targetFirstSlice,
                             pair.targetMostDetailedMip, pair.targetPlaneSlice, pair.numSlices,
                             pair.mipLevels, false);
    }
}

// Has to run once, after the last subpass: the swap needs to know whether a multisampled
// depth-stencil turned up, and a second run would append the depth-stencil names again.
void finishRasterPass(const Graphs& graphs, uint32_t passID, const RasterPass& pass) {
    auto& accessGraph = graphs.resourceAccessGraph;
    auto& info = accessGraph.rpInfo.at(checkedAt(accessGraph.passIndex, passID, UnorderedMapTag{}));
    // A next access of 0 marks an unused slot. If the waiting single-sampled depth-stencil is the
    // only one, it moves to the main slot together with its accesses; if both are in use, they
    // stay where they are.
    if (info.dsResolveAccess.nextAccess != 0 && info.dsAccess.nextAccess == 0) {
        std::swap(info.rpInfo.depthStencilAttachment, info.rpInfo.depthStencilResolveAttachment);
        std::swap(info.dsAccess, info.dsResolveAccess);
    }
    for (const auto& [name, entry] : info.viewIndex) {
        // Depth-stencil names follow once the colour indices are settled. The comparison with the
        // root name lets in the resource itself but not views of it, so a texture seen through two
        // plane views isn't listed twice.
        if (entry.attachmentIndex == NONE_ID && name == entry.parentName) {
            info.orderedViews.emplace_back(name);
        }
    }
    if (!pass.subpassGraph.subpasses.empty()) computeSubpassPreserves(info.rpInfo);
}

// Walks the subpasses backwards and has each one preserve what later ones read but it doesn't use
// itself. If subpass 0 writes colour 0, subpass 1 writes colour 1 and subpass 2 reads colour 0,
// subpass 1 preserves 0 and the others preserve nothing.
void computeSubpassPreserves(gfx::RenderPassInfo& info) {
    const auto n = static_cast<uint32_t>(info.colorAttachments.size());
    AttachmentMask later; // inputs of the subpasses after the current one
    for (auto it = info.subpasses.rbegin(); it != info.subpasses.rend(); ++it) {
        auto& subpass = *it;
        AttachmentMask used;
        used.setAll(subpass.inputs);
        used.setAll(subpass.colors);
        used.setAll(subpass.resolves);
        used.set(subpass.depthStencil);
        used.set(subpass.depthStencilResolve);
        AttachmentMask kept = later;
        kept.subtract(used);
        const bool wholeDepthStencil = kept.test(n) && kept.test(n + 1);
        // Both places behind the colours are cleared first, so n + 1 never reaches the list and
        // the depth-stencil appears there at most once, as n.
        kept.reset(n);
        kept.reset(n + 1);
        if (wholeDepthStencil) kept.set(n);
        appendBitIndices(kept.words(), subpass.preserves);
        // Added last, so that these inputs count for the earlier subpasses and not for this one.
        later.setAll(subpass.inputs);
    }
}

// Adds to the list without clearing it, in ascending order: the words 0x5 and 0x1 append 0, 2 and
// 64.
void appendBitIndices(std::span<const uint64_t> mask, std::vector<uint32_t>& list) {
    for (size_t word = 0; word != mask.size(); ++word) {
        // Clearing the lowest set bit in each round makes the loop run once per set bit, and a
        // zero word is skipped at once.
        for (uint64_t bits = mask[word]; bits != 0; bits &= bits - 1) {
            list.emplace_back(static_cast<uint32_t>(word * 64 + std::countr_zero(bits)));
        }
    }
}

} // namespace ks::render
