// The graphics objects behind the resource graph: made on first use, refreshed when their
// description no longer matches, released after a frame that did not use them.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <algorithm>

namespace ks::render {

namespace {

// Copy usage in both directions is given to every buffer, whatever its flags, and the rest is
// added bit by bit. 0x304 gives the two copy bits and STORAGE; its 0x100 and 0x200 bits have no
// effect here.
gfx::BufferUsageBit bufferUsageOf(uint32_t flags) {
    auto usage = gfx::BufferUsageBit::TRANSFER_SRC | gfx::BufferUsageBit::TRANSFER_DST;
    if (flags & 0x1U) usage |= gfx::BufferUsageBit::UNIFORM;
    if (flags & 0x4U) usage |= gfx::BufferUsageBit::STORAGE;
    if (flags & 0x2U) usage |= gfx::BufferUsageBit::INDIRECT;
    return usage;
}

// The low bits are renumbered, not copied, and 0x4 and 0x8 swap places: flag 0x8 gives usage 0x4
// and flag 0x4 gives 0x8. For example 0x38C becomes 0x8F, with 0x80 kept and all four low bits
// set.
gfx::TextureUsageBit textureUsageOf(uint32_t flags) {
    uint32_t usage = flags & 0xF0U; // attachment and shading-rate bits map to themselves
    if (flags & 0x100U) usage |= 0x1U;
    if (flags & 0x200U) usage |= 0x2U;
    if (flags & 0x8U) usage |= 0x4U;
    if (flags & 0x4U) usage |= 0x8U;
    return static_cast<gfx::TextureUsageBit>(usage);
}

// The tags are compile-time constants so that they can serve as case labels in the switches below.
constexpr uint32_t kOwnedBufferTag = ResourceGraph::Kinds::tagOf<OwnedBuffer>();
constexpr uint32_t kOwnedTextureTag = ResourceGraph::Kinds::tagOf<OwnedTexture>();
constexpr uint32_t kSuppliedBufferTag = ResourceGraph::Kinds::tagOf<SuppliedBuffer>();
constexpr uint32_t kSuppliedTextureTag = ResourceGraph::Kinds::tagOf<SuppliedTexture>();
constexpr uint32_t kFramebufferTag = ResourceGraph::Kinds::tagOf<FramebufferTarget>();
constexpr uint32_t kWindowTag = ResourceGraph::Kinds::tagOf<WindowTarget>();
constexpr uint32_t kFormatViewTag = ResourceGraph::Kinds::tagOf<FormatView>();
constexpr uint32_t kPlaneViewTag = ResourceGraph::Kinds::tagOf<PlaneView>();

// Compares pointers and never reads through texture, so a caller's pointer is used purely as an
// identity.
bool framebufferUses(const gfx::Framebuffer* fb, const gfx::Texture* texture) {
    if (fb == nullptr) return false;
    if (fb->getDepthStencilTexture() == texture) return true;
    const auto& colors = fb->getColorTextures();
    return std::find(colors.begin(), colors.end(), texture) != colors.end();
}

} // namespace

gfx::Texture* swapchainColorTexture(const gfx::Swapchain* swapchain) {
    return swapchain ? swapchain->getColorTexture() : nullptr;
}

gfx::Texture* swapchainDepthStencilTexture(const gfx::Swapchain* swapchain) {
    return swapchain ? swapchain->getDepthStencilTexture() : nullptr;
}

gfx::Texture* windowColorTexture(const gfx::Framebuffer* framebuffer) {
    if (framebuffer == nullptr || framebuffer->getColorTextures().empty()) return nullptr;
    return framebuffer->getColorTextures().front();
}

bool isResourceViewVertex(const ResourceGraph& graph, uint32_t v) {
    const auto tag = graph.vertices.at(v).tag;
    return tag == kFormatViewTag || tag == kPlaneViewTag;
}

gfx::Buffer* ResourceGraph::bufferOf(uint32_t v) {
    if (vertices.at(v).tag != kOwnedBufferTag) return nullptr;
    return get<OwnedBuffer>(v).buffer.get();
}

// The texture behind a vertex, as a borrowed pointer. It is null for an owned texture or plane
// view that has not been materialized yet, and for buffers and format views.
gfx::Texture* ResourceGraph::textureOf(uint32_t v) {
    switch (vertices.at(v).tag) {
    case kOwnedTextureTag: return get<OwnedTexture>(v).texture.get();
    case kSuppliedTextureTag:
        // The texture the caller handed in is what passes read and write.
        return get<SuppliedTexture>(v).texture.get();
    case kFramebufferTag: return windowColorTexture(get<FramebufferTarget>(v).framebuffer.get());
    // A plain pointer into the swapchain or window, holding no reference. updateRenderWindow and
    // checkSwapchains keep it current.
    case kWindowTag: return get<WindowTarget>(v).texture;
    case kPlaneViewTag: return get<PlaneView>(v).textureView.get();
    default: return nullptr;
    }
}

bool ResourceGraph::isTextureResource(uint32_t v) const {
    return vertices.at(v).tag != kOwnedBufferTag;
}

// Works out where a plane view lies in its root texture. Views can be stacked, so the walk climbs
// through the parents and adds up their offsets: firstMip 1 on a view with firstMip 2 gives mip 3
// of the root. Format and counts stay those of the view itself.
PlaneViewRange planeViewRange(ResourceGraph& graph, uint32_t v) {
    const auto& own = graph.get<PlaneView>(v);
    PlaneViewRange range;
    range.format = own.format;
    range.firstMip = own.firstMip;
    range.mipCount = own.mipCount;
    range.firstSlice = own.firstSlice;
    range.sliceCount = own.sliceCount;
    range.firstPlane = own.firstPlane;
    range.planeCount = own.planeCount;
    range.texture = own.textureView.get();
    uint32_t current = v;
    for (;;) {
        const auto& parents = graph.vertices.at(current).second;
        if (parents.empty()) break; // a view without a root: nothing to stand on
        const auto parent = parents.front();
        if (graph.vertices.at(parent).tag != kPlaneViewTag) {
            // A format view cannot carry a plane view: the kind check fails.
            if (graph.vertices.at(parent).tag == kFormatViewTag) (void)graph.get<PlaneView>(parent);
            range.root = parent;
            break;
        }
        const auto& up = graph.get<PlaneView>(parent);
        range.firstMip = static_cast<uint16_t>(range.firstMip + up.firstMip);
        range.firstSlice = static_cast<uint16_t>(range.firstSlice + up.firstSlice);
        range.firstPlane = static_cast<uint16_t>(range.firstPlane + up.firstPlane);
        current = parent;
    }
    return range;
}

// The root's texture has to exist by now, since the view is created on top of it; materialize sees
// to that before calling. The previous view texture in the record is replaced.
void createPlaneViewTexture(gfx::Device* device, ResourceGraph& graph, uint32_t v,
                            const PlaneViewRange& range) {
    gfx::TextureViewInfo info;
    if (range.root != kNullVertex) {
        info.texture = graph.textureOf(range.root);
        info.type = static_cast<gfx::TextureType>(graph.descs.at(range.root).viewType);
    }
    info.format = static_cast<gfx::Format>(range.format);
    info.baseLevel = range.firstMip;
    info.levelCount = range.mipCount;
    info.baseLayer = range.firstSlice;
    info.layerCount = range.sliceCount;
    info.basePlane = range.firstPlane;
    info.planeCount = range.planeCount;
    graph.get<PlaneView>(v).textureView = device->createTexture(info);
}

// Makes the object behind a vertex, or makes it again when it no longer fits the description.
// Owned objects are also stamped with nextFenceValue, which releaseIdle reads. Windows,
// framebuffers and supplied objects need no work here.
void ResourceGraph::materialize(gfx::Device* device, uint32_t v) {
    switch (vertices.at(v).tag) {
    case kOwnedBufferTag: {
        auto& owned = get<OwnedBuffer>(v);
        const auto& desc = descs.at(v);
        // A grown description needs a new buffer: uploads are sized by the description.
        if (!owned.buffer || owned.buffer->getSize() != desc.width) {
            gfx::BufferInfo info;
            info.usage = bufferUsageOf(desc.flags);
            info.memUsage = gfx::MemoryUsageBit::DEVICE;
            info.size = desc.width;
            info.stride = 1;
            owned.buffer = device->createBuffer(info);
        }
        // Stamped on every call, even when the buffer is kept, because the stamp records use and
        // not creation.
        owned.fenceValue = nextFenceValue;
        break;
    }
    case kOwnedTextureTag: {
        const auto desc = descs.at(v);
        auto& owned = get<OwnedTexture>(v);
        const auto* current = owned.texture.get();
        const bool matches = current != nullptr && current->getWidth() == desc.width &&
                             current->getHeight() == desc.height &&
                             current->getFormat() == desc.format;
        if (!matches) {
            // depthOrArraySize has one meaning at a time, so the other count is set to 1. A stored
            // 32 gives depth 32 and one layer for TEX3D, or 32 layers and depth 1 otherwise.
            const bool is3D = desc.viewType == static_cast<uint32_t>(gfx::TextureType::TEX3D);
            gfx::TextureInfo info;
            info.type = static_cast<gfx::TextureType>(desc.viewType);
            info.usage = textureUsageOf(desc.flags);
            info.format = desc.format;
            info.width = desc.width;
            info.height = desc.height;
            info.flags = static_cast<gfx::TextureFlagBit>(desc.textureFlags);
            info.layerCount = is3D ? 1U : desc.depthOrArraySize;
            info.levelCount = desc.mipLevels;
            info.samples = static_cast<gfx::SampleCount>(desc.sampleCount);
            info.depth = is3D ? desc.depthOrArraySize : 1U;
            owned.texture = device->createTexture(info);
            // Copy: creating the views may grow the lists the children live in.
            const auto children = vertices.at(v).first;
            // The existing plane views still stand on the replaced texture, so they are made again
            // at once on the new one.
            for (const auto child : children) {
                if (vertices.at(child).tag != kPlaneViewTag) continue;
                createPlaneViewTexture(device, *this, child, planeViewRange(*this, child));
            }
        }
        get<OwnedTexture>(v).fenceValue = nextFenceValue;
        break;
    }
    case kFormatViewTag: {
        // A format view gets no object of its own here. The walk climbs past views to the first
        // real resource and materializes that.
        uint32_t current = v;
        while (current != kNullVertex) {
            const auto tag = vertices.at(current).tag;
            if (tag != kFormatViewTag && tag != kPlaneViewTag) {
                materialize(device, current);
                break;
            }
            const auto& parents = vertices.at(current).second;
            current = parents.empty() ? kNullVertex : parents.front();
        }
        break;
    }
    case kPlaneViewTag: {
        auto range = planeViewRange(*this, v);
        if (range.root == kNullVertex) break; // a view with nothing under it stays empty
        // The root goes first: if its texture is remade, this view is remade with it. The view
        // pointer is therefore read after this call, not before.
        materialize(device, range.root);
        const auto* view = get<PlaneView>(v).textureView.get();
        const auto& desc = descs.at(v);
        if (view == nullptr || view->getWidth() != desc.width || view->getHeight() != desc.height ||
            view->getFormat() != desc.format) {
            createPlaneViewTexture(device, *this, v, range);
        }
        break;
    }
    default: break;
    }
}

// Frees owned objects whose last use is complete. With completedStamp 6, an object stamped 6 is
// released and one stamped 7 is kept. Vertex and description stay, so the next materialize makes
// the object again.
void ResourceGraph::releaseIdle(uint64_t completedStamp) {
    for (uint32_t v = 0; v != numVertices(); ++v) {
        const auto tag = vertices[v].tag;
        if (tag == kOwnedTextureTag) {
            auto& owned = get<OwnedTexture>(v);
            if (!owned.texture || owned.fenceValue > completedStamp) continue;
            // Cached framebuffers are found by the texture's pointer, so this has to happen before
            // the record lets go of it.
            dropRenderPassesUsing(owned.texture.get());
            owned.texture = nullptr;
            const auto residency = traits.at(v);
            if (residency == 2 || residency == 3 || residency == 4) states.at(v) = 0;
        } else if (tag == kOwnedBufferTag) {
            auto& owned = get<OwnedBuffer>(v);
            if (owned.buffer && owned.fenceValue <= completedStamp) owned.buffer = nullptr;
        }
    }
}

// Refreshes the window records whose swapchain has a new generation. Colour and depth-stencil
// targets each fetch their own texture. One change empties the whole render pass cache, not just
// the passes over that swapchain.
void ResourceGraph::checkSwapchains() {
    bool changed = false;
    for (auto& target : kinds.list<WindowTarget>()) {
        if (target.swapchain == nullptr) continue;
        const auto generation = static_cast<int32_t>(target.swapchain->getGeneration());
        if (target.generation == generation) continue;
        target.generation = generation;
        // The swapchain made new textures: the record must not keep pointing at freed ones.
        target.texture = target.depthStencil ? swapchainDepthStencilTexture(target.swapchain)
                                             : swapchainColorTexture(target.swapchain);
        changed = true;
    }
    if (changed && !renderPasses.empty()) renderPasses.clear();
}

void ResourceGraph::dropRenderPassesUsing(const gfx::Texture* texture) {
    // Without this test, null would match every framebuffer that has no depth-stencil texture, and
    // its passes would be dropped.
    if (texture == nullptr) return;
    for (auto it = renderPasses.begin(); it != renderPasses.end();) {
        if (framebufferUses(it->second.framebuffer.get(), texture)) {
            it = renderPasses.erase(it);
        } else {
            ++it;
        }
    }
}

// Erases from the front and stops at the first unfinished group, which relies on fenceGroups being
// ordered by fence value. With groups 5, 6 and 8 and completedFence 6, groups 5 and 6 go and 8
// stays. The uniform block pools and set recyclers of each layout node are recycled afterwards.
void PipelineContext::recycleFinished(uint64_t completedFence) {
    auto it = fenceGroups.begin();
    while (it != fenceGroups.end() && it->first <= completedFence) it = fenceGroups.erase(it);
    for (auto& node : layoutResources) {
        for (auto& [id, block] : node.uniformBlocks) block.pool.recycle();
        node.setRecycler.recycle();
    }
}

} // namespace ks::render
