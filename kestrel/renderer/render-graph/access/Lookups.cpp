/*
 * Answers what a pass needs at execution time from the finished access graph: its barriers and
 * accesses, the resources behind its shader descriptors, and the data to begin its render pass. A
 * pass ID or resource name is first translated to a vertex through the access graph's index maps,
 * so that graph has to be built beforehand. Raster bindings extend the compute bindings with input
 * attachments. Planes of a resource are reached by name, as children joined to the parent's name
 * with a slash.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/scene/RenderWindow.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <utility>

namespace ks::render {

namespace {

// Input attachments share the key space of the descriptor IDs in the bindings and are numbered
// from here up.
constexpr uint32_t kFirstInputAttachment = 128;

// Both an empty name and "_" mark a slot the shader does not use.
bool usedSlot(const ksstd::pmr::string& slot) { return !slot.empty() && slot != "_"; }

// Gives null for a kind without a depth texture and for a window without a swapchain. A tag
// outside 1 to 9 is a broken graph and ends the process.
gfx::Texture* depthStencilTexture(const ResourceGraph& resourceGraph, uint32_t v) {
    const auto& record = resourceGraph.vertices.at(v);
    switch (record.tag) {
    case 3: return resourceGraph.kinds.get<OwnedTexture>(record).texture.get();
    case 7: {
        const auto* swapchain = resourceGraph.kinds.get<WindowTarget>(record).swapchain;
        return swapchain ? swapchain->getDepthStencilTexture() : nullptr;
    }
    default:
        if (record.tag == 0 || record.tag > 9) std::terminate();
        return nullptr;
    }
}

// Appends the colour texture of a resource, when its kind has one.
void appendColorTexture(const ResourceGraph& resourceGraph, uint32_t v,
                        std::vector<gfx::Texture*>& textures) {
    const auto& record = resourceGraph.vertices.at(v);
    switch (record.tag) {
    case 1:
    case 2:
    case 4:
    // These kinds append nothing, not even a null entry.
    case 8: return;
    case 3: textures.push_back(resourceGraph.kinds.get<OwnedTexture>(record).texture.get()); return;
    case 5:
        textures.push_back(resourceGraph.kinds.get<SuppliedTexture>(record).texture.get());
        return;
    case 6: {
        const auto& fb = resourceGraph.kinds.get<FramebufferTarget>(record).framebuffer;
        // Takes the framebuffer's first colour texture; the framebuffer must be set, as it is used
        // without a test.
        textures.push_back(fb->getColorTextures().at(0));
        return;
    }
    case 7: {
        const auto& window = resourceGraph.kinds.get<WindowTarget>(record);
        // The swapchain has precedence; without one, the render window's framebuffer supplies the
        // texture.
        if (window.swapchain) {
            textures.push_back(window.swapchain->getColorTexture());
        } else {
            // A window that left the graph has neither: the frame begins no pass into it.
            const auto* renderWindow =
                static_cast<const scene::RenderWindow*>(window.renderWindow.get());
            const gfx::Framebuffer* framebuffer =
                renderWindow ? renderWindow->getFramebuffer() : nullptr;
            // Null is pushed rather than skipped, so the textures of later attachments keep their
            // positions.
            textures.push_back(framebuffer ? framebuffer->getColorTextures().at(0) : nullptr);
        }
        return;
    }
    case 9:
        textures.push_back(resourceGraph.kinds.get<PlaneView>(record).textureView.get());
        return;
    default: std::terminate();
    }
}

} // namespace

// The reference points into the access graph, so changes made through it stay there.
BarrierPair& RenderGraphDispatcher::getBarriers(uint32_t passID) {
    const auto v = checkedAt(resourceAccessGraph.passIndex, passID, UnorderedMapTag{});
    return resourceAccessGraph.barrier.at(v);
}

ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>& RenderGraphDispatcher::getAccessMap(
    uint32_t passID) {
    const auto v = checkedAt(resourceAccessGraph.passIndex, passID, UnorderedMapTag{});
    return resourceAccessGraph.resourceAccess.at(v);
}

// Maps descriptor IDs to resource vertices. A view's slot name gives the ID; the resource name,
// refined by the view's plane, gives the vertex.
DescriptorBindings buildComputeViewBindings(const RenderGraphDispatcher& dispatcher,
                                            const ComputeViewMap& computeViews,
                                            ksstd::pmr::memory_resource* resource) {
    const auto& accessGraph = dispatcher.resourceAccessGraph;
    const auto& resourceGraph = dispatcher.resourceGraph;
    DescriptorBindings bindings(resource);
    // Two views per resource is an estimate for the allocation, not a limit.
    bindings.reserve(computeViews.size() * 2);
    const auto& descriptorIds = dispatcher.layoutGraph.descriptorIds;
    for (const auto& [name, views] : computeViews) {
        const auto indexed = checkedAt(accessGraph.resourceIndex, name, UnorderedMapTag{});
        const bool moved = accessGraph.movedRangeOverrides.contains(name);
        for (auto view = views.begin(); view != views.end(); ++view) {
            const auto found = descriptorIds.find(view->name);
            if (found == descriptorIds.end()) {
                // Slot names come from scripts: one naming no descriptor binds nothing, with one
                // line per resource and name.
                const auto same = [&](const ComputeView& other) {
                    return other.name == view->name;
                };
                // The search covers the views before this one and returns view itself when none
                // has the same name. For unknown names "a", "b", "a" the first two are reported
                // and the third is silent.
                if (usedSlot(view->name) && std::find_if(views.begin(), view, same) == view) {
                    KS_LOG_WARNING(
                        "Render graph: resource \"%s\" read as \"%s\", which names no "
                        "descriptor; not bound",
                        name.c_str(), view->name.c_str());
                }
                continue;
            }
            const auto id = found->second;
            uint32_t vertex = indexed;
            // A moved resource is bound by its indexed vertex, whatever plane the view asks for;
            // otherwise the plane's own vertex is looked up by name.
            if (!moved) {
                const auto plane =
                    getSubresNameByPlane(name, view->plane, resourceGraph, dispatcher.scratch);
                vertex = resourceGraph.findVertex(std::string_view(plane.data(), plane.size()));
            }
            bindings.emplace(id, vertex); // the first view of a descriptor wins
        }
    }
    return bindings;
}

DescriptorBindings buildRasterViewBindings(const RenderGraphDispatcher& dispatcher,
                                           const ComputeViewMap& computeViews,
                                           const AttachmentViewMap& attachmentViews,
                                           ksstd::pmr::memory_resource* resource) {
    // Runs first, so on an equal key a descriptor binding stays and the later emplace changes
    // nothing.
    auto bindings = buildComputeViewBindings(dispatcher, computeViews, resource);
    // Input attachments read in the shader, numbered in slot-name order.
    std::map<std::string_view, std::pair<const ksstd::pmr::string*, const char*>> slots;
    // The keys of slots are views of the strings in attachmentViews, which outlives the map.
    // try_emplace lets the first attachment that claims a slot name keep it.
    for (const auto& [name, view] : attachmentViews) {
        if (view.accessType == 2) continue;
        if (usedSlot(view.slotName)) {
            slots.try_emplace(std::string_view(view.slotName.data(), view.slotName.size()), &name,
                              view.attachmentType == 1 ? "depth" : "");
        }
        // One attachment can fill two slots: the first reads its colour or depth, the second its
        // stencil plane.
        if (usedSlot(view.slotName1)) {
            slots.try_emplace(std::string_view(view.slotName1.data(), view.slotName1.size()), &name,
                              "stencil");
        }
    }
    // The order of the attachments plays no part: slots "normal" and "albedo" give albedo 128 and
    // normal 129. A new slot name that sorts earlier shifts the numbers behind it.
    uint32_t number = kFirstInputAttachment;
    for (const auto& [slot, target] : slots) {
        const auto& [name, suffix] = target;
        auto vertex =
            checkedAt(dispatcher.resourceAccessGraph.resourceIndex, *name, UnorderedMapTag{});
        // An empty suffix means the whole resource; "depth" or "stencil" selects the child vertex
        // of that plane.
        if (*suffix != '\0') vertex = findSubresource(vertex, dispatcher.resourceGraph, suffix);
        bindings.emplace(number++, vertex);
    }
    return bindings;
}

// Collects the render pass description, clear values and framebuffer textures of one raster pass.
// buildBarriers has to run first, since it completes the attachment barriers and dependencies
// inside the description.
RenderPassBeginInfo getRenderPassBeginInfo(const RenderGraphDispatcher& dispatcher, uint32_t passID,
                                           const ResourceGraph& resourceGraph) {
    const auto& accessGraph = dispatcher.resourceAccessGraph;
    const auto v = checkedAt(accessGraph.passIndex, passID, UnorderedMapTag{});
    const auto& built = accessGraph.rpInfo.at(v);
    RenderPassBeginInfo begin(dispatcher.scratch);
    begin.rpInfo = built.rpInfo;
    const auto& pass = dispatcher.renderGraph.get<RasterPass>(passID);
    const auto vertexOf = [&](const ksstd::pmr::string& name) {
        return checkedAt(accessGraph.resourceIndex, name, UnorderedMapTag{});
    };
    std::vector<gfx::Texture*> colors;
    // Clear colours and textures are gathered in the order of orderedViews, the same order that
    // numbers the pass's colour accesses; walking the name-sorted viewIndex instead would mix them
    // up.
    for (const auto& name : built.orderedViews) {
        const auto& entry = checkedAt(built.viewIndex, name, MapTag{});
        // This index marks a view that is not a colour attachment, for both the source and the
        // resolve view.
        const bool depthStencil = entry.attachmentIndex == 0xFFFFFFFFU;
        if (!entry.isResolveView) {
            const auto& clear = checkedAt(pass.attachmentViews, name, MapTag{}).clearColor;
            if (depthStencil) {
                begin.clearDepth = clear.x;
                // Goes through int32_t because converting a float beyond the range of uint8_t
                // directly is undefined. 255.0 stays 255, while 256.0 keeps its low eight bits and
                // becomes 0.
                begin.clearStencil = static_cast<uint8_t>(static_cast<int32_t>(clear.y));
                begin.fbInfo.depthStencilTexture =
                    depthStencilTexture(resourceGraph, vertexOf(name));
            } else {
                begin.clearColors.emplace_back(clear);
                appendColorTexture(resourceGraph, vertexOf(name), colors);
            }
            continue;
        }
        if (depthStencil) {
            begin.fbInfo.depthStencilResolveTexture =
                depthStencilTexture(resourceGraph, vertexOf(name));
        } else {
            // A resolve target has no clear value of its own, yet takes a zero entry so that later
            // clear colours stay aligned with their attachments.
            begin.clearColors.emplace_back(gfx::Color{0.0F, 0.0F, 0.0F, 0.0F});
            appendColorTexture(resourceGraph, vertexOf(name), colors);
        }
    }
    // No render pass object is made here; the framebuffer info can't be used until one is set.
    begin.fbInfo.renderPass = nullptr;
    begin.fbInfo.colorTextures = std::move(colors);
    return begin;
}

// Reserves the exact length, so "shadow" and "depth" become the 12 characters of "shadow/depth"
// with one allocation at most. The result lives in the given resource, which must outlive it.
ksstd::pmr::string joinPath(std::string_view first, std::string_view second,
                            ksstd::pmr::memory_resource* resource) {
    ksstd::pmr::string out(resource);
    out.reserve(first.size() + 1 + second.size());
    out.append(first.data(), first.size());
    out.push_back('/');
    out.append(second.data(), second.size());
    return out;
}

// Finds the child named after the vertex plus the suffix, and gives kNullVertex when the graph has
// no such name. The joined name is needed just for the lookup and is freed on return.
uint32_t findSubresource(uint32_t vertex, const ResourceGraph& resourceGraph,
                         std::string_view suffix) {
    const auto& name = resourceGraph.names.at(vertex);
    const auto joined = joinPath(std::string_view(name.data(), name.size()), suffix,
                                 ksstd::pmr::get_default_resource());
    return resourceGraph.findVertex(std::string_view(joined.data(), joined.size()));
}

} // namespace ks::render
