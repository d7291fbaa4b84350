#pragma once

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"

#include <cstdint>
#include <string>
#include <string_view>

// The recording rules the builders share: attachments, views, samplers, shader stages,
// resolves and queues, written straight into the render graph's records.
namespace ks::render {

class LayoutGraph;

// The vertex's first parent in the object tree; the null vertex when it has none.
uint32_t firstParentOf(const RenderGraph& graph, uint32_t v);

// A key on the container's own memory resource.
ksstd::pmr::string makeKey(std::string_view name, ksstd::pmr::memory_resource* resource);

// A subpass vertex (raster or compute), its raster pass and the pass's table entry for it.
template <class Subpass>
struct SubpassRecords {
    Subpass& subpass;
    RasterPass& pass;
    SubpassRecord& entry;
};

// Checks the kinds (the subpass, then its first parent a raster pass) before the caller
// writes; a wrong kind throws the bad-variant access.
template <class Subpass>
SubpassRecords<Subpass> subpassRecords(RenderGraph& graph, uint32_t v) {
    auto& subpass = graph.get<Subpass>(v);
    auto& pass = graph.get<RasterPass>(firstParentOf(graph, v));
    return {subpass, pass, pass.subpassGraph.subpasses.at(subpass.subpassID)};
}

// A slot name that replaces the one recorded: neither empty nor "_".
bool isReplacingSlotName(std::string_view slotName);

// A colour attachment (clear flags 1) and a depth-stencil one (clear colour depth, stencil).
AttachmentView makeRenderTargetView(AccessType accessType, std::string_view slotName,
                                    gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                    const gfx::Color& color);
AttachmentView makeDepthStencilView(AccessType accessType, std::string_view depthSlotName,
                                    std::string_view stencilSlotName, gfx::LoadOp loadOp,
                                    gfx::StoreOp storeOp, float depth, uint8_t stencil,
                                    ClearFlags clearFlags);

// A slot name into a view's string. A view just made holds empty slot names, and most adds
// write empty ones or short ones that fit the string's own room ("mainTexture"): those cases
// are answered inline, the general copy out of line.
void copySlotName(ksstd::pmr::string& to, std::string_view name);
[[gnu::always_inline]] inline void assignSlotName(ksstd::pmr::string& to, std::string_view name) {
    if (!to.empty()) {
        copySlotName(to, name);
        return;
    }
    const size_t n = name.size();
    if (n == 0) return;
    if (n <= to.capacity()) {
        // Sized in place, no library copy; an empty string views no bytes name could share.
        to.resize(n, boost::container::default_init);
        ksstd::pmr::copyNameBytes(to.data(), name.data(), n);
        return;
    }
    copySlotName(to, name);
}

// The same written into a view made before. Inline in the adders, which write a view's few
// fields right after making it.
inline void setRenderTargetView(AttachmentView& view, AccessType accessType,
                                std::string_view slotName, gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                const gfx::Color& color) {
    assignSlotName(view.slotName, slotName);
    view.accessType = accessType;
    view.attachmentType = 0;
    view.loadOp = static_cast<uint32_t>(loadOp);
    view.storeOp = static_cast<uint32_t>(storeOp);
    view.clearFlags = 1;
    view.clearColor = color;
}
inline void setDepthStencilView(AttachmentView& view, AccessType accessType,
                                std::string_view depthSlotName, std::string_view stencilSlotName,
                                gfx::LoadOp loadOp, gfx::StoreOp storeOp, float depth,
                                uint8_t stencil, ClearFlags clearFlags) {
    assignSlotName(view.slotName, depthSlotName);
    assignSlotName(view.slotName1, stencilSlotName);
    view.accessType = accessType;
    view.attachmentType = 1;
    view.loadOp = static_cast<uint32_t>(loadOp);
    view.storeOp = static_cast<uint32_t>(storeOp);
    view.clearFlags = clearFlags;
    view.clearColor = gfx::Color{depth, static_cast<float>(stencil), 0.0F, 0.0F};
}

// Records the first view under a name on a raster pass (later ones are dropped), made in place
// on the pass's resource: the new view, with its slot id, for the caller to fill; null when the
// name has one already.
AttachmentView* addPassAttachment(RasterPass& pass, std::string_view name);

// Records an attachment on a subpass: its table entry, the subpass, then the pass when new
// there. A repeated name only takes the new slot names that replace.
template <class Subpass>
void addSubpassAttachment(SubpassRecords<Subpass> records, std::string_view name,
                          AttachmentView view) {
    auto found = records.entry.attachmentViews.find(name);
    if (found != records.entry.attachmentViews.end()) {
        auto& own = checkedAt(records.subpass.attachmentViews, name, MapTag{});
        if (isReplacingSlotName(view.slotName)) {
            found->second.slotName = view.slotName;
            own.slotName = view.slotName;
        }
        if (isReplacingSlotName(view.slotName1)) {
            found->second.slotName1 = view.slotName1;
            own.slotName1 = view.slotName1;
        }
        return;
    }
    view.slotID = static_cast<uint32_t>(records.subpass.attachmentViews.size());
    view.shaderStageFlags = 0;
    records.entry.attachmentViews.emplace(name, view);
    records.subpass.attachmentViews.emplace(name, view);
    records.pass.attachmentViews.emplace(name, view); // keeps an earlier view of that name
}

// A texture view (read, the given plane) or a storage view (the given access, plane 0).
ComputeView makeTextureView(std::string_view slotName, uint32_t plane);
ComputeView makeStorageView(std::string_view slotName, AccessType accessType);

inline void setTextureView(ComputeView& view, std::string_view slotName, uint32_t plane) {
    assignSlotName(view.name, slotName);
    view.accessType = 0;
    view.plane = plane;
}
inline void setStorageView(ComputeView& view, std::string_view slotName, AccessType accessType) {
    assignSlotName(view.name, slotName);
    view.accessType = accessType;
    view.plane = 0;
}

// Appends the view to the name's list, creating the list when absent.
void appendResourceView(ComputeViewMap& views, std::string_view name, const ComputeView& view);
// The same made in place on the list's resource: the new, empty view for the caller to fill.
// Inline in the adders; the list's first view is held in it, so most names take no memory.
inline ComputeView& appendResourceView(ComputeViewMap& views, std::string_view name) {
    return views.try_emplace(name).first->second.emplace_back();
}

template <class Subpass>
void addSubpassResourceView(SubpassRecords<Subpass> records, std::string_view name,
                            const ComputeView& view) {
    appendResourceView(records.entry.computeViews, name, view);
    appendResourceView(records.subpass.computeViews, name, view);
}

// Binds the sampler on the vertex under the slot name's descriptor id; a slot name the layout
// does not know drops it.
void bindTextureSampler(RenderGraph& graph, const LayoutGraph* layoutGraph, uint32_t v,
                        std::string_view slotName, gfx::Sampler* sampler);

// Sets the stages of the name's attachment view and of every view in its resource-view list.
void setShaderStages(AttachmentViewMap* attachments, ComputeViewMap& views, std::string_view name,
                     uint32_t stages);

template <class Subpass>
void setSubpassShaderStages(SubpassRecords<Subpass> records, std::string_view name,
                            uint32_t stages) {
    setShaderStages(&records.entry.attachmentViews, records.entry.computeViews, name, stages);
    setShaderStages(&records.subpass.attachmentViews, records.subpass.computeViews, name, stages);
}

ResolvePair makeRenderTargetResolve(std::string_view source, std::string_view target);
ResolvePair makeDepthStencilResolve(std::string_view source, std::string_view target,
                                    gfx::ResolveMode depthMode, gfx::ResolveMode stencilMode);

// Appends to the subpass first, then to its entry in the pass's table.
void addResolvePair(SubpassRecords<RasterSubpass> records, const ResolvePair& pair);

struct QueueVertex {
    uint32_t vertex{kNullVertex};
    uint32_t phaseID{kNullVertex};
};

// The layout vertex of name below start; the null vertex without a layout graph.
inline uint32_t locateLayout(const LayoutGraph* layoutGraph, uint32_t start,
                             std::string_view name) {
    return layoutGraph ? locate(start, name, *layoutGraph) : kNullVertex;
}

// Adds a render-queue vertex under parent: the phase looked up below the named pass (from the
// root) or below builderLayoutID; hangs under its parent without entering the pass list. Inline
// in the adders: a frame adds a queue for every few draws, and a call of its own cost it a
// second entry, exit and seven arguments moved.
[[gnu::always_inline]] inline QueueVertex addQueueVertex(
    RenderGraph& graph, const LayoutGraph* layoutGraph, uint32_t builderLayoutID, uint32_t parent,
    QueueOrderHint hint, const std::string& phaseName, const std::string& passName) {
    const bool named = !passName.empty();
    const uint32_t passLayoutID =
        named ? locateLayout(layoutGraph, kNullVertex, passName) : builderLayoutID;
    const uint32_t phaseID = locateLayout(layoutGraph, passLayoutID, phaseName);
    const auto added = emplacePassVertex<RenderQueue>(phaseName, phaseName, parent, graph);
    added.record.hint = hint;
    added.record.phaseID = phaseID;
    added.record.passLayoutID = named ? passLayoutID : kNullVertex;
    return {added.vertex, phaseID};
}

struct SubpassVertex {
    uint32_t vertex{kNullVertex};
    uint32_t layoutID{kNullVertex};
};

// Adds a raster subpass to the pass's table and its vertex under the pass: viewport over the
// pass's size, the next subpass id. The layout is name's below passLayoutID, or passLayoutID
// itself for an empty name. The pass's kind is checked before anything is written.
SubpassVertex addRasterSubpassVertex(RenderGraph& graph, const LayoutGraph* layoutGraph,
                                     uint32_t passID, uint32_t passLayoutID,
                                     const std::string& name, uint32_t count, uint32_t quality);

} // namespace ks::render
