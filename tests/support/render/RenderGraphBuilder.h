/*
 * Assembles a resource graph, a render graph and a layout graph in memory, then constructs a
 * dispatcher from all three without running it. Adding a vertex returns its id, and later calls
 * take that id as parent or target, so a pass comes before its subpasses and a subpass before its
 * views. Views and copy, move, upload and resolve pairs refer to resources by name, and nothing
 * here checks that such a name was added. What a subpass declares is stored twice, on its own
 * vertex and in its pass's subpass table, and the two are matched by position among the pass's
 * children.
 */
#pragma once

// Builds render graphs and resource graphs the way the native pipeline's builders add their
// vertices: the same kinds, fixed names ("Copy", "Upload", "Move", "Resolve", "Camera", ...),
// pass-list entries for top-level passes, subpasses mirrored into their pass's subpass graph,
// "<name>/depth" and "<name>/stencil" plane views under depth-stencil textures, and the
// script's residency as traits.

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ks::render::test {

// Resource flags of the description (storage 0x4, sampled 0x8, colour 0x10, depth-stencil
// 0x20, input attachment 0x40, shading rate 0x80).
constexpr uint32_t kRenderTargetFlags = 0x358;
// Differs from the colour set only in the target bit: 0x358 ^ 0x368 is 0x30, so 0x20 takes the
// place of 0x10 while sampled 0x8 and input attachment 0x40 stay set in both.
constexpr uint32_t kDepthStencilFlags = 0x368;

// Takes pointer and length together, so a view that is a slice of a longer string, with no
// terminator at its end, converts correctly.
inline ksstd::pmr::string str(std::string_view s) { return ksstd::pmr::string(s.data(), s.size()); }

// Ids of resources, passes and layout stages are all plain uint32_t values, so the compiler can't
// tell them apart: use an id only with the graph that returned it.
class RenderGraphBuilder {
public:
    RenderGraph renderGraph;
    ResourceGraph resourceGraph;
    LayoutGraph layoutGraph;

    // ---- resources -------------------------------------------------------------------------

    uint32_t addRenderTarget(std::string_view name, gfx::Format format, uint32_t width,
                             uint32_t height, uint32_t residency = 0, uint32_t sampleCount = 1) {
        return addTexture2D(name, format, width, height, residency, kRenderTargetFlags,
                            sampleCount);
    }

    // A depth-stencil texture and its "depth" and "stencil" plane views.
    uint32_t addDepthStencil(std::string_view name, gfx::Format format, uint32_t width,
                             uint32_t height, uint32_t residency = 0, uint32_t sampleCount = 1) {
        const auto v =
            addTexture2D(name, format, width, height, residency, kDepthStencilFlags, sampleCount);
        // Needs the texture's id, so it follows the add. It runs for a name that was already
        // present too, because the add then returns the existing vertex.
        addDepthStencilPlaneViews(v, resourceGraph);
        return v;
    }

    uint32_t addTexture(std::string_view name, gfx::Format format, uint32_t width, uint32_t height,
                        uint32_t flags, uint32_t residency = 0, uint16_t arraySize = 1,
                        uint16_t mipLevels = 1) {
        // The helper takes residency before flags, the reverse of this method's order. Both are
        // uint32_t, so swapping them would still compile.
        return addTexture2D(name, format, width, height, residency, flags, 1, arraySize, mipLevels);
    }

    uint32_t addBuffer(std::string_view name, uint32_t size, uint32_t flags,
                       uint32_t residency = 0) {
        // A buffer is told from a texture by dimension 0 instead of 2, and its size travels in
        // width. Fields not set here keep the defaults of ResourceDesc.
        ResourceDesc desc;
        desc.dimension = 0;
        desc.width = size;
        desc.format = gfx::Format::UNKNOWN;
        desc.sampleCount = 1;
        desc.flags = flags;
        desc.viewType = 1;
        return addOrUpdate(name, desc, residency, OwnedBuffer{});
    }

    // Traits 4 with a swapchain, 3 when a framebuffer backs the window.
    uint32_t addRenderWindow(std::string_view name, gfx::Format format, uint32_t width,
                             uint32_t height, bool hasSwapchain) {
        ResourceDesc desc = textureDesc(format, width, height, kRenderTargetFlags, 1, 1, 1);
        // Adding the same window name again with the other hasSwapchain value switches its trait
        // between 4 and 3 on the same vertex.
        return addOrUpdate(name, desc, hasSwapchain ? 4U : 3U, WindowTarget{});
    }

    // A subresource view (kind 9) under parent.
    uint32_t addPlaneView(uint32_t parent, std::string_view suffix, uint16_t plane,
                          gfx::Format format = gfx::Format::UNKNOWN) {
        // A copy, so a format override below changes the view's description and leaves the
        // parent's alone.
        auto desc = resourceGraph.descs.at(parent);
        // UNKNOWN means the view inherits the parent's format.
        if (format != gfx::Format::UNKNOWN) desc.format = format;
        // The view covers one plane across the parent's whole mip chain and all its slices: a
        // parent with 3 mips and 2 slices gives mipCount 3, sliceCount 2 and planeCount 1.
        PlaneView view;
        view.mipCount = desc.mipLevels;
        view.sliceCount = desc.depthOrArraySize;
        view.firstPlane = plane;
        view.planeCount = 1;
        // Parent "ds" with suffix "depth" gives "ds/depth". The vertex is added directly, without
        // the lookup by name that textures and buffers get, so a repeated call does not update an
        // earlier view.
        const auto name =
            std::string(resourceGraph.names[parent].c_str()) + "/" + std::string(suffix);
        // Held in a local because its address is passed on while a vertex is being added; a
        // pointer into samplerInfo itself could dangle once that array grows.
        const auto sampler = resourceGraph.samplerInfo[parent];
        return addResourceVertex(name, desc, resourceGraph.traits[parent], &sampler,
                                 std::move(view), parent, resourceGraph);
    }

    // ---- passes ----------------------------------------------------------------------------

    uint32_t addRenderPass(std::string_view name, std::string_view layout = "", uint32_t width = 64,
                           uint32_t height = 64, uint32_t count = 1) {
        RasterPass pass(allocPass(width, height, count));
        return addTopLevel(name, layout, std::move(pass));
    }
    uint32_t addRenderSubpass(uint32_t pass, std::string_view name, std::string_view layout = "") {
        auto& raster = renderGraph.get<RasterPass>(pass);
        RasterSubpass subpass;
        // The table entry and the child vertex are added in the same call, here and for compute
        // subpasses, which keeps the n-th subpass child paired with the n-th table record.
        // subpassRecord depends on that pairing.
        subpass.subpassID = addSubpassTableEntry(name, raster.subpassGraph);
        return add(name, layout, std::move(subpass), pass);
    }
    uint32_t addComputeSubpass(uint32_t pass, std::string_view name, std::string_view layout = "") {
        auto& raster = renderGraph.get<RasterPass>(pass);
        ComputeSubpass subpass;
        // Compute subpasses share one table with raster subpasses, so a raster subpass followed by
        // a compute one occupies records 0 and 1.
        subpass.subpassID = addSubpassTableEntry(name, raster.subpassGraph);
        return add(name, layout, std::move(subpass), pass);
    }
    uint32_t addComputePass(std::string_view name, std::string_view layout = "") {
        return addTopLevel(name, layout, ComputePass{});
    }
    uint32_t addResolvePass() { return addTopLevel("Resolve", "", ResolvePass{}); }
    uint32_t addCopyPass() { return addTopLevel("Copy", "", CopyPass{}); }
    // Carries the same payload type as a copy pass; only the vertex name differs. copy() and
    // upload() fill separate pair lists of that payload.
    uint32_t addUploadPass() { return addTopLevel("Upload", "", CopyPass{}); }
    uint32_t addMovePass() { return addTopLevel("Move", "", MovePass{}); }
    uint32_t addQueue(uint32_t parent, std::string_view layout = "") {
        return add("Queue", layout, RenderQueue{}, parent);
    }
    uint32_t addScene(uint32_t queue) { return add("Scene", "", SceneDraw{}, queue); }
    // Same payload as addScene, so the vertex name is what tells the two apart.
    uint32_t addSceneOfCamera(uint32_t queue) { return add("Camera", "", SceneDraw{}, queue); }
    uint32_t addFullscreenQuad(uint32_t queue) {
        return add("FullscreenQuad", "", QuadDraw{}, queue);
    }
    uint32_t addDispatch(uint32_t queue) { return add("Dispatch", "", ComputeDispatch{}, queue); }
    uint32_t clearRenderTarget(uint32_t queue) {
        return add("ClearRenderTarget", "", ClearTarget{}, queue);
    }

    // ---- views -----------------------------------------------------------------------------

    // An attachment view of a pass or subpass (a subpass's is mirrored into its pass's record).
    AttachmentView& attach(uint32_t v, std::string_view resource, uint32_t accessType,
                           uint32_t attachmentType, uint32_t slotID = 0, std::string_view slot = "",
                           std::string_view slot1 = "", uint32_t loadOp = 1, uint32_t storeOp = 0) {
        AttachmentView view;
        view.slotName = str(slot);
        view.slotName1 = str(slot1);
        view.accessType = accessType;
        view.attachmentType = attachmentType;
        view.loadOp = loadOp;
        view.storeOp = storeOp;
        view.slotID = slotID;
        // One view per resource name: attaching the same resource to v again replaces the earlier
        // view, whereas computeView appends.
        attachmentViews(v).insert_or_assign(str(resource), view);
        // The record receives its own copy. Changes made later through the returned reference
        // reach only the vertex's view, so values that must agree in both places have to be passed
        // as arguments.
        if (auto* record = parentRecord(v))
            record->attachmentViews.insert_or_assign(str(resource), view);
        return attachmentViews(v).at(str(resource));
    }

    void computeView(uint32_t v, std::string_view resource, uint32_t accessType,
                     std::string_view slot = "", uint32_t plane = 0, uint32_t stages = 0) {
        ComputeView view;
        view.name = str(slot);
        view.accessType = accessType;
        view.plane = plane;
        view.shaderStageFlags = stages;
        // The first use of a resource name creates its list and later calls append, so planes 0
        // and 1 of one texture can be declared by two calls on the same vertex.
        computeViews(v)[str(resource)].emplace_back(view);
        if (auto* record = parentRecord(v)) record->computeViews[str(resource)].emplace_back(view);
    }

    void resolve(uint32_t subpass, std::string_view source, std::string_view target,
                 uint32_t mode = 0, uint32_t mode1 = 0) {
        ResolvePair pair;
        pair.source = str(source);
        pair.target = str(target);
        pair.mode = mode;
        pair.mode1 = mode1;
        renderGraph.get<RasterSubpass>(subpass).resolvePairs.emplace_back(pair);
        // The subpass must be a raster subpass whose parent is its raster pass; the parent is
        // needed to find the table record that gets the second copy of the pair.
        const auto parent = renderGraph.objects[subpass].parents.front();
        auto& record = subpassRecord(parent, subpass);
        record.resolvePairs.emplace_back(pair);
    }

    void copy(uint32_t pass, std::string_view source, std::string_view target) {
        CopyPair pair;
        pair.source = str(source);
        pair.target = str(target);
        pair.mipLevels = 1;
        pair.numSlices = 1;
        // Pairs accumulate, so one pass can hold several copies, each covering one mip level and
        // one slice.
        renderGraph.get<CopyPass>(pass).copyPairs.emplace_back(pair);
    }
    void upload(uint32_t pass, std::string_view target) {
        UploadPair pair;
        pair.target = str(target);
        pair.mipLevels = 1;
        pair.numSlices = 1;
        renderGraph.get<CopyPass>(pass).uploadPairs.emplace_back(pair);
    }

    // Fields that are not parameters keep their defaults and can be set through the returned
    // reference. Finish with it before the next move() on the same pass, since adding to the list
    // may relocate its elements.
    MovePair& move(uint32_t pass, std::string_view source, std::string_view target,
                   uint32_t targetMip = 0, uint32_t targetSlice = 0, uint32_t targetPlane = 0,
                   uint32_t mipLevels = 1, uint32_t numSlices = 1) {
        MovePair pair;
        pair.source = str(source);
        pair.target = str(target);
        pair.mipLevels = mipLevels;
        pair.numSlices = numSlices;
        pair.targetMostDetailedMip = targetMip;
        pair.targetFirstSlice = targetSlice;
        pair.targetPlaneSlice = targetPlane;
        auto& pairs = renderGraph.get<MovePass>(pass).movePairs;
        pairs.emplace_back(pair);
        return pairs.back();
    }

    // ---- layout ----------------------------------------------------------------------------

    // A stage (and optionally a phase) whose set of rate `rate` holds one range with the named
    // descriptors, visible to `stages`.
    uint32_t addLayoutStage(std::string_view name) {
        // The stage is a root, with no parent vertex. Its id is what addDescriptorRange takes as
        // layoutVertex.
        return layoutGraph.addStage(str(name), 0, {}, LayoutStage{}, kNullVertex);
    }
    void addDescriptorRange(uint32_t layoutVertex, UpdateRate rate, uint32_t stages,
                            std::initializer_list<std::string_view> descriptors) {
        DescriptorRange range(DescriptorTypeOrder::SAMPLER_TEXTURE, stages,
                              static_cast<uint32_t>(descriptors.size()));
        // Descriptor names are shared across the whole layout graph: starting empty, a range of
        // "a" and "b" gets ids 0 and 1, and a later range of "b" and "c" reuses 1 and gives "c" id
        // 2.
        for (const auto d : descriptors) {
            const auto key = str(d);
            auto it = layoutGraph.descriptorIds.find(key);
            if (it == layoutGraph.descriptorIds.end()) {
                // The id is the count of names before this one is appended, so the name must be
                // added afterwards for descriptorNames[id] to be the same name.
                it = layoutGraph.descriptorIds
                         .emplace(key, static_cast<uint32_t>(layoutGraph.descriptorNames.size()))
                         .first;
                layoutGraph.descriptorNames.emplace_back(key);
            }
            range.descriptorList.push_back(DescriptorEntry{it->second, 28, 1});
        }
        // A second call with the same vertex and rate adds another range beside the first instead
        // of merging the two.
        layoutGraph.descriptorSets.at(layoutVertex)[rate].layout.ranges.emplace_back(range);
    }

    // ---- dispatch --------------------------------------------------------------------------

    std::unique_ptr<RenderGraphDispatcher> makeDispatcher() {
        auto* resource = ksstd::pmr::get_default_resource();
        return std::make_unique<RenderGraphDispatcher>(resourceGraph, renderGraph, layoutGraph,
                                                       resource, PmrAllocator(resource));
    }

    AttachmentViewMap& attachmentViews(uint32_t v) {
        // Tags 1, 2 and 3 are raster pass, raster subpass and compute subpass. The default branch
        // assumes the last, so v must be one of these three; a standalone compute pass has only
        // compute views here.
        switch (renderGraph.vertices.at(v).tag) {
        case 1: return renderGraph.get<RasterPass>(v).attachmentViews;
        case 2: return renderGraph.get<RasterSubpass>(v).attachmentViews;
        default: return renderGraph.get<ComputeSubpass>(v).attachmentViews;
        }
    }

private:
    static ResourceDesc textureDesc(gfx::Format format, uint32_t width, uint32_t height,
                                    uint32_t flags, uint32_t sampleCount, uint16_t arraySize,
                                    uint16_t mipLevels) {
        ResourceDesc desc;
        desc.dimension = 2;
        desc.alignment = 0;
        desc.width = width;
        desc.height = height;
        desc.depthOrArraySize = arraySize;
        desc.mipLevels = mipLevels;
        desc.format = format;
        desc.sampleCount = sampleCount;
        desc.textureFlags = 0;
        desc.flags = flags;
        desc.viewType = 1;
        return desc;
    }

    uint32_t addTexture2D(std::string_view name, gfx::Format format, uint32_t width,
                          uint32_t height, uint32_t residency, uint32_t flags, uint32_t sampleCount,
                          uint16_t arraySize = 1, uint16_t mipLevels = 1) {
        return addOrUpdate(
            name, textureDesc(format, width, height, flags, sampleCount, arraySize, mipLevels),
            residency, OwnedTexture{});
    }

    // A name already present is updated instead of added.
    template <class K>
    uint32_t addOrUpdate(std::string_view name, const ResourceDesc& desc, uint32_t residency,
                         K&& payload) {
        const auto existing = resourceGraph.findVertex(name);
        if (existing != kNullVertex) {
            // Only the description and the residency change. The payload is dropped and the vertex
            // keeps its id and kind, so re-adding a 64-wide target as 128 wide leaves ids already
            // handed out valid.
            resourceGraph.descs[existing] = desc;
            resourceGraph.traits[existing] = residency;
            return existing;
        }
        // A new resource is a root without sampler info; plane views instead pass their parent and
        // its sampler.
        return addResourceVertex(name, desc, residency, nullptr, std::forward<K>(payload),
                                 kNullVertex, resourceGraph);
    }

    static RasterPass allocPass(uint32_t width, uint32_t height, uint32_t count) {
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        pass.count = count;
        // The viewport takes the pass's full size, so both must change together if the size is
        // altered afterwards.
        pass.viewport.width = width;
        pass.viewport.height = height;
        return pass;
    }

    template <class K>
    uint32_t add(std::string_view name, std::string_view layout, K&& payload, uint32_t parent) {
        return addPassVertex(name, layout, std::forward<K>(payload), parent, renderGraph);
    }
    template <class K>
    uint32_t addTopLevel(std::string_view name, std::string_view layout, K&& payload) {
        // Passes without a parent go through the in-order variant, which also gives them their
        // pass-list entry; subpasses, queues and draws use add with a parent.
        return addPassVertexInOrder(name, layout, std::forward<K>(payload), kNullVertex,
                                    renderGraph);
    }

    SubpassRecord& subpassRecord(uint32_t pass, uint32_t subpass) {
        const auto& children = renderGraph.objects[pass].children;
        // Counts the subpasses that precede this one. With children queue, raster subpass X,
        // compute subpass Y, looking up Y skips the queue, counts X and selects record 1.
        uint32_t index = 0;
        for (const auto c : children) {
            const auto tag = renderGraph.vertices[c].tag;
            // Stops before counting the subpass itself; counting it first would select the next
            // record.
            if (c == subpass) break;
            if (tag == 2 || tag == 3) ++index;
        }
        return renderGraph.get<RasterPass>(pass).subpassGraph.subpasses.at(index);
    }

    // The subpass record a subpass's views are mirrored into, or null for a pass.
    SubpassRecord* parentRecord(uint32_t v) {
        const auto tag = renderGraph.vertices.at(v).tag;
        // Null tells callers there is nothing to mirror, as for raster and compute passes, whose
        // views live only on their own vertex.
        if (tag != 2 && tag != 3) return nullptr;
        return &subpassRecord(renderGraph.objects[v].parents.front(), v);
    }

    ComputeViewMap& computeViews(uint32_t v) {
        switch (renderGraph.vertices.at(v).tag) {
        case 1: return renderGraph.get<RasterPass>(v).computeViews;
        case 2: return renderGraph.get<RasterSubpass>(v).computeViews;
        case 3: return renderGraph.get<ComputeSubpass>(v).computeViews;
        // Unlike attachment views, a standalone compute pass is accepted here, and it is what the
        // default branch assumes; copy, move and resolve passes must not be given.
        default: return renderGraph.get<ComputePass>(v).computeViews;
        }
    }
};

} // namespace ks::render::test
