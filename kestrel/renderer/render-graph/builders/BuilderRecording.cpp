/*
 * Builds views and resolve pairs for pass builders and records samplers, stage masks and subpasses
 * in the render graph. The make functions return a finished value for the caller to store; the
 * add, append, bind and set functions change a pass or the graph in place. Views are built on the
 * heap's resource and copied into the graph's containers afterwards. A name that is not found is
 * skipped without a report, so callers cannot tell whether a sampler or stage mask was written.
 */
#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/builders/BindingWriters.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

namespace ks::render {

uint32_t firstParentOf(const RenderGraph& graph, uint32_t v) {
    const auto& parents = graph.objects.at(v).parents;
    return parents.empty() ? kNullVertex : parents.front();
}

ksstd::pmr::string makeKey(std::string_view name, ksstd::pmr::memory_resource* resource) {
    return ksstd::pmr::string(name.data(), name.size(), PmrAllocator(resource));
}

// An empty name and "_" both count as no slot, so neither replaces one.
bool isReplacingSlotName(std::string_view slotName) { return !slotName.empty() && slotName != "_"; }

namespace {

// The views below are copied into the graph's records, which take the graph's resource; made
// on the heap's resource they skip the look-up of the default one (boost takes a global lock).
PmrAllocator viewAllocator() {
    static ksstd::pmr::memory_resource* const heap = ksstd::pmr::new_delete_resource();
    return PmrAllocator(heap);
}

} // namespace

void copySlotName(ksstd::pmr::string& to, std::string_view name) {
    to.assign(name.data(), name.size());
}

AttachmentView makeRenderTargetView(AccessType accessType, std::string_view slotName,
                                    gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                    const gfx::Color& color) {
    AttachmentView view(viewAllocator());
    setRenderTargetView(view, accessType, slotName, loadOp, storeOp, color);
    return view;
}

AttachmentView makeDepthStencilView(AccessType accessType, std::string_view depthSlotName,
                                    std::string_view stencilSlotName, gfx::LoadOp loadOp,
                                    gfx::StoreOp storeOp, float depth, uint8_t stencil,
                                    ClearFlags clearFlags) {
    AttachmentView view(viewAllocator());
    setDepthStencilView(view, accessType, depthSlotName, stencilSlotName, loadOp, storeOp, depth,
                        stencil, clearFlags);
    return view;
}

AttachmentView* addPassAttachment(RasterPass& pass, std::string_view name) {
    auto& views = pass.attachmentViews;
    // One search: a name already there keeps its view.
    const auto [at, added] = views.try_emplace(name);
    // Null means the name was taken and the pass is unchanged; callers have to test for it before
    // filling the view.
    if (!added) return nullptr;
    // The new view is already counted in size(), so ids start at 0 and follow the order of adding:
    // the third name gets 2.
    at->second.slotID = static_cast<uint32_t>(views.size() - 1);
    at->second.shaderStageFlags = 0;
    return &at->second;
}

ComputeView makeTextureView(std::string_view slotName, uint32_t plane) {
    ComputeView view(viewAllocator());
    setTextureView(view, slotName, plane);
    return view;
}

ComputeView makeStorageView(std::string_view slotName, AccessType accessType) {
    ComputeView view(viewAllocator());
    setStorageView(view, slotName, accessType);
    return view;
}

void appendResourceView(ComputeViewMap& views, std::string_view name, const ComputeView& view) {
    // The first view under a name creates its list; later ones are added behind it, duplicates
    // included.
    views[name].emplace_back(view);
}

void bindTextureSampler(RenderGraph& graph, const LayoutGraph* layoutGraph, uint32_t v,
                        std::string_view slotName, gfx::Sampler* sampler) {
    // A null sampler leaves an earlier binding as it is, where bindSamplerByName would store an
    // empty entry.
    if (!sampler || !layoutGraph) return;
    uint32_t id = 0;
    if (!findDescriptorID(*layoutGraph, slotName, id)) return;
    graph.data.at(v).samplers[id] = sampler;
}

void setShaderStages(AttachmentViewMap* attachments, ComputeViewMap& views, std::string_view name,
                     uint32_t stages) {
    // Null attachments skip this half. The mask replaces the earlier one, and a name found in
    // neither map changes nothing.
    if (attachments) {
        const auto found = attachments->find(name);
        if (found != attachments->end()) found->second.shaderStageFlags = stages;
    }
    const auto list = views.find(name);
    if (list == views.end()) return;
    for (auto& view : list->second) view.shaderStageFlags = stages;
}

ResolvePair makeRenderTargetResolve(std::string_view source, std::string_view target) {
    ResolvePair pair;
    pair.source.assign(source.data(), source.size());
    pair.target.assign(target.data(), target.size());
    pair.resolveFlags = 1;
    pair.mode = static_cast<uint32_t>(gfx::ResolveMode::AVERAGE);
    pair.mode1 = 0;
    return pair;
}

ResolvePair makeDepthStencilResolve(std::string_view source, std::string_view target,
                                    gfx::ResolveMode depthMode, gfx::ResolveMode stencilMode) {
    ResolvePair pair;
    pair.source.assign(source.data(), source.size());
    pair.target.assign(target.data(), target.size());
    // Depth adds 2 and stencil adds 4, so both together give 6, depth alone 2, and two NONE modes
    // 0.
    pair.resolveFlags = (depthMode != gfx::ResolveMode::NONE ? 2U : 0U) |
                        (stencilMode != gfx::ResolveMode::NONE ? 4U : 0U);
    pair.mode = static_cast<uint32_t>(depthMode);
    pair.mode1 = static_cast<uint32_t>(stencilMode);
    return pair;
}

void addResolvePair(SubpassRecords<RasterSubpass> records, const ResolvePair& pair) {
    // The pair is held twice, in the subpass and in its entry, and both lists must get the same
    // pairs in the same order.
    records.subpass.resolvePairs.emplace_back(pair);
    records.entry.resolvePairs.emplace_back(pair);
}

SubpassVertex addRasterSubpassVertex(RenderGraph& graph, const LayoutGraph* layoutGraph,
                                     uint32_t passID, uint32_t passLayoutID,
                                     const std::string& name, uint32_t count, uint32_t quality) {
    auto& pass = graph.get<RasterPass>(passID);
    RasterSubpass subpass;
    subpass.viewport = gfx::Viewport{0, 0, pass.width, pass.height, 0.0F, 1.0F};
    // The table entry is made first because the subpass carries its id into the vertex; after the
    // move below, subpass must not be read.
    subpass.subpassID = addSubpassTableEntry(name, pass.subpassGraph);
    subpass.count = count;
    subpass.quality = quality;
    SubpassVertex added;
    added.vertex = addPassVertex(name, name, std::move(subpass), passID, graph);
    // Without a name there is no layout of its own to look for, so the subpass shares the pass's.
    added.layoutID = name.empty() ? passLayoutID : locateLayout(layoutGraph, passLayoutID, name);
    return added;
}

} // namespace ks::render
