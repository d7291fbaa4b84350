// The pipeline's resource declarations: each name becomes one resource-graph vertex, and a
// repeated declaration refreshes its description. No graphics object is made here.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/renderer/render-graph/resources/CustomResourceContext.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/RenderWindow.h"

namespace ks::render {

namespace {

// The flag sets below go into ResourceDesc::flags, and ResourceGraph::materialize turns them into
// usage bits when it makes the object. For a texture, 0x358 passes through textureUsageOf as 0x57:
// 0x50 is kept as it stands, and bits 0x100, 0x200 and 0x8 add 0x1, 0x2 and 0x4. Plain render
// targets use this set as well as windows.
constexpr uint32_t kWindowFlags = 0x358;
constexpr uint32_t kDepthStencilFlags = 0x368;
// Bit 0x4 is the one that bufferUsageOf turns into STORAGE. Without it, the buffer would be made
// with copy usage alone.
constexpr uint32_t kStorageBufferFlags = 0x304;
constexpr uint32_t kStorageTextureFlags = 0x30C;
constexpr uint32_t kShadingRateFlags = 0x38C;
// Residency for vertices whose object comes from outside the graph: external textures, custom
// buffers and textures, and windows that have no swapchain. Vertices that stand on a swapchain
// texture get the next value instead.
constexpr uint32_t kSuppliedResidency = 3;
constexpr uint32_t kSwapchainResidency = 4;

constexpr gfx::SamplerInfo kPointSampler{gfx::Filter::POINT, gfx::Filter::POINT};

// A texture view reports the format it was made with, which can differ from that of the texture
// beneath it. Null gives UNKNOWN, which the callers treat as "no format known" and replace or
// store as it is.
gfx::Format formatOf(const gfx::Texture* texture) {
    if (texture == nullptr) return gfx::Format::UNKNOWN;
    return texture->isTextureView() ? texture->getViewInfo().format : texture->getFormat();
}

// Description of a single-layer, single-mip, single-sample 2D texture. Callers that need more
// layers, mips or samples overwrite those fields afterwards, as addCustomTexture and
// addRenderWindow do.
ResourceDesc texture2D(uint32_t width, uint32_t height, gfx::Format format, uint32_t flags) {
    ResourceDesc desc;
    desc.dimension = 2;
    desc.width = width;
    desc.height = height;
    desc.depthOrArraySize = 1;
    desc.mipLevels = 1;
    desc.format = format;
    desc.sampleCount = 1;
    desc.flags = flags;
    desc.viewType = static_cast<uint32_t>(gfx::TextureType::TEX2D);
    return desc;
}

// Checks the vertex's kind before fetching its record, so callers can try one kind after another
// and get null for a mismatch. The pointer refers to the graph's own storage: fetch it again after
// adding vertices rather than keeping it.
template <class K>
K* recordOf(ResourceGraph& graph, uint32_t v) {
    if (graph.vertices.at(v).tag != ResourceGraph::Kinds::tagOf<K>()) return nullptr;
    return &graph.get<K>(v);
}

// Writes width, height and format into the vertex and, when asked, into its plane views.
void writeSize(ResourceGraph& graph, uint32_t v, uint32_t width, uint32_t height,
               gfx::Format format, bool withChildren) {
    auto apply = [&](uint32_t u) {
        auto& desc = graph.descs.at(u);
        desc.width = width;
        desc.height = height;
        desc.format = format;
    };
    apply(v);
    if (!withChildren) return;
    // The first list of a vertex holds its children and the second its parents. This reaches
    // direct children and goes no deeper.
    for (const auto child : graph.vertices.at(v).first) apply(child);
}

// Brings an existing depth-stencil vertex up to date, by the kind it was first declared with: a
// vertex made as OwnedTexture stays one even if a swapchain is passed now. Cached render passes
// are dropped when the description or the swapchain texture changes, because their framebuffers
// still hold the previous texture.
void updateDepthStencilVertex(NativePipeline& ppl, uint32_t v, uint32_t width, uint32_t height,
                              gfx::Format format, gfx::Swapchain* swapchain) {
    auto& graph = ppl.resourceGraph();
    // UNKNOWN asks for the best known format: the swapchain's depth-stencil format when there is
    // one to read, otherwise the format already in the description.
    if (format == gfx::Format::UNKNOWN) {
        format = swapchain && ppl.hasSwapchainDepthStencil()
                     ? formatOf(swapchainDepthStencilTexture(swapchain))
                     : graph.descs.at(v).format;
    }
    const auto& desc = graph.descs.at(v);
    // This has to be worked out before writeSize runs. desc is a reference into the graph, so
    // after the write it would match the new values and every change would look like none.
    const bool sameSize = desc.width == width && desc.height == height && desc.format == format;
    if (auto* owned = recordOf<OwnedTexture>(graph, v)) {
        if (sameSize) return;
        // The plane views have descriptions of their own, and materialize compares each view's
        // size with its own description. Leaving them at the old size would make them disagree
        // with the new texture.
        writeSize(graph, v, width, height, format, true);
        graph.dropRenderPassesUsing(owned->texture.get());
    } else if (auto* target = recordOf<WindowTarget>(graph, v)) {
        if (swapchain == nullptr) {
            // Declared over a swapchain, updated without one: only the description follows.
            if (!sameSize) writeSize(graph, v, width, height, format, false);
            return;
        }
        // The generation is compared as well as the pointer, because a swapchain can make new
        // textures while staying the same object. If size, format, swapchain and generation all
        // match, the cached passes are kept.
        if (sameSize && target->swapchain == swapchain &&
            target->generation == static_cast<int32_t>(swapchain->getGeneration())) {
            return;
        }
        writeSize(graph, v, width, height, format, false);
        target->swapchain = swapchain;
        target->generation = static_cast<int32_t>(swapchain->getGeneration());
        // The swapchain may have made new textures: never keep pointing at a freed one.
        target->texture = swapchainDepthStencilTexture(swapchain);
        graph.dropRenderPassesUsing(target->texture);
    }
}

// Finds or adds the vertex called name. A null swapchain gives an OwnedTexture, which materialize
// creates later; otherwise the vertex is a WindowTarget that borrows the swapchain's depth-stencil
// texture. For a name that exists already, residency is not read and the existing id is returned
// after an update.
uint32_t addDepthStencilVertex(NativePipeline& ppl, const std::string& name, gfx::Format format,
                               uint32_t width, uint32_t height, uint32_t residency,
                               gfx::Swapchain* swapchain) {
    auto& graph = ppl.resourceGraph();
    const auto existing = graph.findVertex(name);
    if (existing != kNullVertex) {
        updateDepthStencilVertex(ppl, existing, width, height, format, swapchain);
        return existing;
    }
    auto desc = texture2D(width, height, format, kDepthStencilFlags);
    // The plane views added below carry a format of their own, so the texture is described as one
    // whose views may use a different format.
    desc.textureFlags = static_cast<uint32_t>(gfx::TextureFlagBit::MUTABLE_VIEW_FORMAT);
    uint32_t v = kNullVertex;
    if (swapchain != nullptr) {
        WindowTarget target;
        target.swapchain = swapchain;
        target.depthStencil = true;
        target.texture = swapchainDepthStencilTexture(swapchain);
        v = addResourceVertex(name, desc, residency, &kPointSampler, std::move(target), kNullVertex,
                              graph);
    } else {
        v = addResourceVertex(name, desc, residency, &kPointSampler, OwnedTexture{}, kNullVertex,
                              graph);
    }
    // The views are attached to v as their parent, so the vertex has to exist first. They are
    // added once, on first declaration; the update path above reuses them.
    addDepthStencilPlaneViews(v, graph);
    return v;
}

// Step two of a window declaration: its depth-stencil, on the swapchain when it provides one.
void declareWindowDepthStencil(NativePipeline& ppl, const std::string& depthStencilName,
                               uint32_t width, uint32_t height, gfx::Swapchain* swapchain) {
    // An empty name means that the window has no depth-stencil, and nothing is declared.
    if (depthStencilName.empty()) return;
    if (swapchain != nullptr && ppl.hasSwapchainDepthStencil()) {
        auto format = formatOf(swapchainDepthStencilTexture(swapchain));
        // The swapchain's texture may be null or report no format. Settling on DEPTH_STENCIL here
        // keeps UNKNOWN out of the new vertex's description.
        if (format == gfx::Format::UNKNOWN) format = gfx::Format::DEPTH_STENCIL;
        addDepthStencilVertex(ppl, depthStencilName, format, width, height, kSwapchainResidency,
                              swapchain);
    } else {
        addDepthStencilVertex(ppl, depthStencilName, gfx::Format::DEPTH_STENCIL, width, height, 0,
                              nullptr);
    }
}

// Null for a missing window, a missing framebuffer or a framebuffer without colour textures. One
// null test on the result therefore also tells the callers that renderWindow itself can be
// dereferenced.
gfx::Texture* windowColorTextureOf(const scene::RenderWindow* window) {
    return window ? windowColorTexture(window->getFramebuffer()) : nullptr;
}

} // namespace

// Types not listed here, 2D arrays among them, count as dimension 2.
uint32_t dimensionOfTextureType(gfx::TextureType type) {
    switch (type) {
    case gfx::TextureType::TEX1D:
    case gfx::TextureType::TEX1D_ARRAY: return 1;
    case gfx::TextureType::TEX3D: return 3;
    default: return 2;
    }
}

// Not an exact inverse of dimensionOfTextureType: whatever fell into its default case comes back
// as TEX2D or TEX2D_ARRAY. Dimension 2 with arraySize 6 gives TEX2D_ARRAY, and with arraySize 0 or
// 1 gives TEX2D. For dimension 3 arraySize is ignored, and an unlisted dimension gives TEX2D.
gfx::TextureType textureTypeOfDimension(uint32_t dimension, uint32_t arraySize) {
    switch (dimension) {
    case 3: return gfx::TextureType::TEX3D;
    case 2: return arraySize > 1 ? gfx::TextureType::TEX2D_ARRAY : gfx::TextureType::TEX2D;
    case 1: return arraySize > 1 ? gfx::TextureType::TEX1D_ARRAY : gfx::TextureType::TEX1D;
    default: return gfx::TextureType::TEX2D;
    }
}

bool NativePipeline::containsResource(const std::string& name) const {
    return _resourceGraph.findVertex(name) != kNullVertex;
}

// Declares a window's colour target and, if named, its depth-stencil. The width and height passed
// in count for the first declaration; a repeated one goes through updateRenderWindow, which reads
// the size from the window's texture. Asked again with 800x600 over a 1280x720 texture, the
// description becomes 1280x720.
uint32_t NativePipeline::addRenderWindow(const std::string& name, gfx::Format /*format*/,
                                         uint32_t width, uint32_t height,
                                         scene::RenderWindow* renderWindow,
                                         const std::string& depthStencilName) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateRenderWindow(name, renderWindow, depthStencilName);
        return existing;
    }
    // The window's format and samples come from its framebuffer's colour texture.
    auto* color = windowColorTextureOf(renderWindow);
    // Checked before anything is declared, so a failure leaves the graph without a stray
    // depth-stencil vertex.
    KS_FAIL_IF(color == nullptr, kNullVertex,
               "addRenderWindow '%s': the render window has no colour texture", name.c_str());
    auto* windowSwapchain = renderWindow->getSwapchain();
    declareWindowDepthStencil(*this, depthStencilName, width, height, windowSwapchain);

    auto desc = texture2D(width, height, formatOf(color), kWindowFlags);
    // A swapchain target is described with one sample. Without a swapchain the count is that of
    // the framebuffer's colour texture, so a 4-sample texture gives 4.
    desc.sampleCount = windowSwapchain ? 1U : static_cast<uint32_t>(color->getInfo().samples);
    WindowTarget target;
    // A WindowTarget stands on either a swapchain or a render window, and the field not used stays
    // null. updateRenderWindow and checkSwapchains tell the two cases apart by testing swapchain
    // for null.
    if (windowSwapchain != nullptr) {
        target.swapchain = windowSwapchain;
        target.texture = swapchainColorTexture(windowSwapchain);
    } else {
        target.renderWindow = renderWindow;
        target.texture = color;
    }
    return addResourceVertex(name, desc, windowSwapchain ? kSwapchainResidency : kSuppliedResidency,
                             nullptr, std::move(target), kNullVertex, _resourceGraph);
}

// Points an existing window vertex at the window's present texture and takes the size from there.
// An unknown name is ignored. The depth-stencil is declared last, because it takes the width and
// height found here.
void NativePipeline::updateRenderWindow(const std::string& name, scene::RenderWindow* renderWindow,
                                        const std::string& depthStencilName) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex) return;
    KS_FAIL_IF(windowColorTextureOf(renderWindow) == nullptr, ,
               "updateRenderWindow '%s': the render window has no colour texture", name.c_str());
    auto* windowSwapchain = renderWindow->getSwapchain();
    uint32_t width = 0;
    uint32_t height = 0;
    // A vertex that stands on a framebuffer just takes the window's current one, with the size
    // reported by the window rather than by a texture.
    if (auto* fbTarget = recordOf<FramebufferTarget>(_resourceGraph, v)) {
        fbTarget->framebuffer = renderWindow->getFramebuffer();
        width = renderWindow->getWidth();
        height = renderWindow->getHeight();
    } else if (auto* target = recordOf<WindowTarget>(_resourceGraph, v)) {
        // Scripts declare the window every frame: only a window, swapchain or texture that
        // changed makes the cached passes over it stale (dropping them anyway would make the
        // window's render pass and framebuffer again every frame).
        const bool unchanged =
            windowSwapchain != nullptr
                ? target->swapchain == windowSwapchain && target->renderWindow == nullptr &&
                      target->generation ==
                          static_cast<int32_t>(windowSwapchain->getGeneration()) &&
                      target->texture == swapchainColorTexture(windowSwapchain)
                : target->swapchain == nullptr && target->renderWindow == renderWindow &&
                      target->texture == windowColorTextureOf(renderWindow);
        // textureOf(v) reads target->texture, which is overwritten just below. The drop has to
        // come first, while the record still names the texture that the cached framebuffers hold.
        if (!unchanged) _resourceGraph.dropRenderPassesUsing(_resourceGraph.textureOf(v));
        if (windowSwapchain != nullptr) {
            target->swapchain = windowSwapchain;
            target->renderWindow = nullptr;
            target->generation = static_cast<int32_t>(windowSwapchain->getGeneration());
            target->texture = swapchainColorTexture(windowSwapchain);
        } else {
            target->swapchain = nullptr;
            target->renderWindow = renderWindow;
            target->generation = -1;
            target->texture = windowColorTextureOf(renderWindow);
        }
        // The record follows the window: the old texture may be gone already.
        if (target->texture != nullptr) {
            width = target->texture->getWidth();
            height = target->texture->getHeight();
        }
    }
    // Written before the depth-stencil is declared, since that call may add vertices to the same
    // graph; desc is not used after it.
    auto& desc = _resourceGraph.descs.at(v);
    desc.width = width;
    desc.height = height;
    declareWindowDepthStencil(*this, depthStencilName, width, height, windowSwapchain);
}

// Declares a colour target that the graph makes itself on first use. For a repeated name only size
// and format are refreshed, and residency keeps its first value.
uint32_t NativePipeline::addRenderTarget(const std::string& name, gfx::Format format,
                                         uint32_t width, uint32_t height, uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateRenderTarget(name, width, height, format);
        return existing;
    }
    return addResourceVertex(name, texture2D(width, height, format, kWindowFlags), residency,
                             nullptr, OwnedTexture{}, kNullVertex, _resourceGraph);
}

// The null swapchain makes this a texture of the graph's own, even when the pipeline has a
// swapchain depth-stencil.
uint32_t NativePipeline::addDepthStencil(const std::string& name, gfx::Format format,
                                         uint32_t width, uint32_t height, uint32_t residency) {
    return addDepthStencilVertex(*this, name, format, width, height, residency, nullptr);
}

// Acts on textures the graph owns; an unknown name or a vertex of another kind is left alone. The
// new size goes into the description, and the texture itself is replaced the next time materialize
// finds that the two differ.
void NativePipeline::updateRenderTarget(const std::string& name, uint32_t width, uint32_t height,
                                        gfx::Format format) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex) return;
    auto* owned = recordOf<OwnedTexture>(_resourceGraph, v);
    if (owned == nullptr) return;
    const auto& desc = _resourceGraph.descs.at(v);
    if (format == gfx::Format::UNKNOWN) format = desc.format;
    // Scripts may repeat a declaration with the same values. Returning here keeps the cached
    // render passes alive.
    if (desc.width == width && desc.height == height && desc.format == format) return;
    writeSize(_resourceGraph, v, width, height, format, true);
    // The record still holds the old texture here, which is what lets its passes be found. If none
    // was made yet the pointer is null and the call does nothing.
    _resourceGraph.dropRenderPassesUsing(owned->texture.get());
}

// With no swapchain to pass on, a window's depth-stencil gets just its description changed, while
// an owned one also loses its cached passes.
void NativePipeline::updateDepthStencil(const std::string& name, uint32_t width, uint32_t height,
                                        gfx::Format format) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex) return;
    updateDepthStencilVertex(*this, v, width, height, format, nullptr);
}

// The size in bytes is stored as the description's width, which materialize compares with the
// buffer's size. On a repeated name flags and residency are not read.
uint32_t NativePipeline::addBuffer(const std::string& name, uint32_t size, uint32_t flags,
                                   uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        // For an owned buffer updateResource reads the width and nothing else, so the remaining
        // arguments are placeholders.
        updateResource(name, gfx::Format::UNKNOWN, size, 0, 0, 0, 0, gfx::SampleCount::X1);
        return existing;
    }
    ResourceDesc desc;
    desc.width = size;
    desc.sampleCount = 1;
    desc.flags = flags;
    desc.viewType = static_cast<uint32_t>(gfx::TextureType::TEX2D);
    return addResourceVertex(name, desc, residency, nullptr, OwnedBuffer{}, kNullVertex,
                             _resourceGraph);
}

void NativePipeline::updateBuffer(const std::string& name, uint32_t size) {
    updateResource(name, gfx::Format::UNKNOWN, size, 0, 0, 0, 0, gfx::SampleCount::X1);
}

// Wraps a texture that the caller made. A null texture is accepted: the vertex then has flags and
// a sample count of 1, and its other description fields keep their defaults.
uint32_t NativePipeline::addExternalTexture(const std::string& name, gfx::Texture* texture,
                                            uint32_t flags) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateExternalTexture(name, texture);
        return existing;
    }
    ResourceDesc desc;
    desc.flags = flags;
    desc.sampleCount = 1;
    if (texture != nullptr) {
        const auto& info = texture->getInfo();
        desc.dimension = dimensionOfTextureType(info.type);
        desc.width = info.width;
        desc.height = info.height;
        // One field serves both meanings: a 3D texture with depth 32 stores 32, and a 2D array
        // with 6 layers stores 6.
        desc.depthOrArraySize =
            static_cast<uint16_t>(desc.dimension == 3 ? info.depth : info.layerCount);
        desc.mipLevels = static_cast<uint16_t>(info.levelCount);
        // formatOf is used rather than info.format so that a texture view is described by the
        // format of the view.
        desc.format = formatOf(texture);
        desc.textureFlags = static_cast<uint32_t>(info.flags);
        desc.viewType = static_cast<uint32_t>(info.type);
    }
    SuppliedTexture supplied;
    supplied.texture = texture; // the graph's own reference
    return addResourceVertex(name, desc, kSuppliedResidency, nullptr, std::move(supplied),
                             kNullVertex, _resourceGraph);
}

void NativePipeline::updateExternalTexture(const std::string& /*name*/, gfx::Texture* /*texture*/) {
}

// The general form of a texture declaration, which addResource also ends in. viewType keeps the
// exact type, since dimension alone cannot tell an array from a single texture, and materialize
// creates the texture from viewType.
uint32_t NativePipeline::addTexture(const std::string& name, gfx::TextureType type,
                                    gfx::Format format, uint32_t width, uint32_t height,
                                    uint32_t depth, uint32_t arraySize, uint32_t mipLevels,
                                    gfx::SampleCount sampleCount, uint32_t flags,
                                    uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateResource(name, format, width, height, depth, arraySize, mipLevels, sampleCount);
        return existing;
    }
    ResourceDesc desc;
    desc.dimension = dimensionOfTextureType(type);
    desc.width = width;
    desc.height = height;
    desc.depthOrArraySize = static_cast<uint16_t>(desc.dimension == 3 ? depth : arraySize);
    desc.mipLevels = static_cast<uint16_t>(mipLevels);
    desc.format = format;
    desc.sampleCount = static_cast<uint32_t>(sampleCount);
    // Residency 1 is the case that asks the device for lazily allocated memory. The flag is fixed
    // here, as updateResource does not touch textureFlags.
    desc.textureFlags =
        residency == 1 ? static_cast<uint32_t>(gfx::TextureFlagBit::LAZILY_ALLOCATED) : 0U;
    desc.flags = flags;
    desc.viewType = static_cast<uint32_t>(type);
    return addResourceVertex(name, desc, residency, nullptr, OwnedTexture{}, kNullVertex,
                             _resourceGraph);
}

void NativePipeline::updateTexture(const std::string& name, gfx::Format format, uint32_t width,
                                   uint32_t height, uint32_t depth, uint32_t arraySize,
                                   uint32_t mipLevels, gfx::SampleCount sampleCount) {
    updateResource(name, format, width, height, depth, arraySize, mipLevels, sampleCount);
}

// Picks buffer or texture by dimension, with 0 meaning a buffer whose size is given in width.
// Dimension 2 with arraySize 4 becomes a TEX2D_ARRAY of 4 layers.
uint32_t NativePipeline::addResource(const std::string& name, uint32_t dimension,
                                     gfx::Format format, uint32_t width, uint32_t height,
                                     uint32_t depth, uint32_t arraySize, uint32_t mipLevels,
                                     gfx::SampleCount sampleCount, uint32_t flags,
                                     uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateResource(name, format, width, height, depth, arraySize, mipLevels, sampleCount);
        return existing;
    }
    if (dimension == 0) return addBuffer(name, width, flags, residency);
    return addTexture(name, textureTypeOfDimension(dimension, arraySize), format, width, height,
                      depth, arraySize, mipLevels, sampleCount, flags, residency);
}

// Shared update for textures and buffers that the graph owns. Vertices of other kinds and unknown
// names are left as they are. A vertex keeps its dimension, viewType and flags from the first
// declaration.
void NativePipeline::updateResource(const std::string& name, gfx::Format format, uint32_t width,
                                    uint32_t height, uint32_t depth, uint32_t arraySize,
                                    uint32_t mipLevels, gfx::SampleCount sampleCount) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex) return;
    auto& desc = _resourceGraph.descs.at(v);
    if (auto* owned = recordOf<OwnedTexture>(_resourceGraph, v)) {
        if (format == gfx::Format::UNKNOWN) format = desc.format;
        // The dimension of the first declaration decides which argument counts. For a 3D texture
        // arraySize is ignored, and for the others depth is.
        const auto d = static_cast<uint16_t>(desc.dimension == 3 ? depth : arraySize);
        const auto samples = static_cast<uint32_t>(sampleCount);
        if (desc.width == width && desc.height == height && desc.depthOrArraySize == d &&
            desc.mipLevels == mipLevels && desc.format == format && desc.sampleCount == samples) {
            return;
        }
        desc.width = width;
        desc.height = height;
        desc.depthOrArraySize = d;
        desc.mipLevels = static_cast<uint16_t>(mipLevels);
        desc.format = format;
        desc.sampleCount = samples;
        _resourceGraph.dropRenderPassesUsing(owned->texture.get());
    } else if (recordOf<OwnedBuffer>(_resourceGraph, v) != nullptr) {
        // No pass is dropped for a buffer, because the cached framebuffers hold textures.
        // materialize replaces the buffer once its size differs from this width.
        desc.width = width;
    }
}

// Looks the layout up in two steps: the shader name gives a vertex of the layout graph, and
// updateFrequency picks one of that vertex's sets. Null means no program library, an unknown name
// or no set for that rate. The pointer is borrowed from the library's entry, and no reference is
// taken for the caller.
gfx::DescriptorSetLayout* NativePipeline::getDescriptorSetLayout(const std::string& shaderName,
                                                                 uint32_t updateFrequency) {
    if (_programLibrary == nullptr) return nullptr;
    const auto& lg = _programLibrary->layoutGraph;
    const auto it = lg.layoutIndex.find(
        ksstd::pmr::string(shaderName.data(), shaderName.size(), getMemoryResource()));
    // The archive's ids are stored as read: an id past the vertices names nothing.
    if (it == lg.layoutIndex.end() || it->second >= lg.descriptorSets.size()) return nullptr;
    const auto& sets = lg.descriptorSets[it->second];
    const auto entry = sets.find(static_cast<UpdateRate>(updateFrequency));
    return entry == sets.end() ? nullptr : entry->second.setLayout.get();
}

// Like addBuffer, but with the storage flags fixed and a format kept in the description.
uint32_t NativePipeline::addStorageBuffer(const std::string& name, gfx::Format format,
                                          uint32_t size, uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateStorageBuffer(name, size, format);
        return existing;
    }
    ResourceDesc desc;
    desc.width = size;
    desc.height = 1;
    desc.depthOrArraySize = 1;
    desc.mipLevels = 1;
    desc.format = format;
    desc.sampleCount = 1;
    desc.flags = kStorageBufferFlags;
    desc.viewType = static_cast<uint32_t>(gfx::TextureType::TEX2D);
    return addResourceVertex(name, desc, residency, nullptr, OwnedBuffer{}, kNullVertex,
                             _resourceGraph);
}

// kStorageTextureFlags has none of the bits that textureUsageOf copies unchanged: 0x30C becomes
// 0x0F, so the texture is made without the attachment bits.
uint32_t NativePipeline::addStorageTexture(const std::string& name, gfx::Format format,
                                           uint32_t width, uint32_t height, uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateStorageTexture(name, width, height, format);
        return existing;
    }
    return addResourceVertex(name, texture2D(width, height, format, kStorageTextureFlags),
                             residency, &kPointSampler, OwnedTexture{}, kNullVertex,
                             _resourceGraph);
}

// The format is fixed to R8UI, which is why the matching update takes a size and no format.
uint32_t NativePipeline::addShadingRateTexture(const std::string& name, uint32_t width,
                                               uint32_t height, uint32_t residency) {
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateShadingRateTexture(name, width, height);
        return existing;
    }
    return addResourceVertex(name, texture2D(width, height, gfx::Format::R8UI, kShadingRateFlags),
                             residency, &kPointSampler, OwnedTexture{}, kNullVertex,
                             _resourceGraph);
}

// Acts on owned buffers alone. UNKNOWN keeps the stored format, so a caller can resize without
// knowing it.
void NativePipeline::updateStorageBuffer(const std::string& name, uint32_t size,
                                         gfx::Format format) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex || recordOf<OwnedBuffer>(_resourceGraph, v) == nullptr) return;
    auto& desc = _resourceGraph.descs.at(v);
    if (format == gfx::Format::UNKNOWN) format = desc.format;
    desc.width = size;
    desc.format = format;
}

void NativePipeline::updateStorageTexture(const std::string& name, uint32_t width, uint32_t height,
                                          gfx::Format format) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex || recordOf<OwnedTexture>(_resourceGraph, v) == nullptr) return;
    auto& desc = _resourceGraph.descs.at(v);
    if (format == gfx::Format::UNKNOWN) format = desc.format;
    desc.width = width;
    desc.height = height;
    desc.format = format;
}

void NativePipeline::updateShadingRateTexture(const std::string& name, uint32_t width,
                                              uint32_t height) {
    const auto v = _resourceGraph.findVertex(name);
    if (v == kNullVertex || recordOf<OwnedTexture>(_resourceGraph, v) == nullptr) return;
    auto& desc = _resourceGraph.descs.at(v);
    desc.width = width;
    desc.height = height;
}

// Needs a custom context that also implements CustomResourceContext. The cast gives null both for
// a missing context and for one that does not, and then kNullVertex is returned even if the name
// is already declared.
uint32_t NativePipeline::addCustomBuffer(const std::string& name, const gfx::BufferInfo& info,
                                         const std::string& type) {
    auto* maker = dynamic_cast<CustomResourceContext*>(_customBehaviors.customContext.get());
    if (maker == nullptr) return kNullVertex;
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateResource(name, gfx::Format::UNKNOWN, info.size, 0, 0, 0, 0, gfx::SampleCount::X1);
        return existing;
    }
    ResourceDesc desc;
    desc.width = info.size;
    desc.height = 1;
    desc.depthOrArraySize = 1;
    desc.mipLevels = 1;
    desc.sampleCount = 1;
    desc.viewType = static_cast<uint32_t>(gfx::TextureType::TEX2D);
    SuppliedBuffer supplied;
    // The maker is called on first declaration only, after the lookup above has failed. It passes
    // no reference along, so the record's own reference is what keeps the buffer.
    supplied.buffer = maker->createCustomBuffer(type, info);
    return addResourceVertex(name, desc, kSuppliedResidency, nullptr, std::move(supplied),
                             kNullVertex, _resourceGraph);
}

// Follows the same steps as addCustomBuffer: the context check, then the lookup, then one call to
// the maker.
uint32_t NativePipeline::addCustomTexture(const std::string& name, const gfx::TextureInfo& info,
                                          const std::string& type) {
    auto* maker = dynamic_cast<CustomResourceContext*>(_customBehaviors.customContext.get());
    if (maker == nullptr) return kNullVertex;
    const auto existing = _resourceGraph.findVertex(name);
    if (existing != kNullVertex) {
        updateResource(name, info.format, info.width, info.height, info.depth, info.layerCount,
                       info.levelCount, info.samples);
        return existing;
    }
    ResourceDesc desc = texture2D(info.width, info.height, info.format, 0);
    // texture2D set one layer and one mip; both are replaced here by the counts in info, along
    // with the texture flags.
    desc.depthOrArraySize = static_cast<uint16_t>(info.layerCount);
    desc.mipLevels = static_cast<uint16_t>(info.levelCount);
    desc.textureFlags = static_cast<uint32_t>(info.flags);
    SuppliedTexture supplied;
    supplied.texture = maker->createCustomTexture(type, info);
    return addResourceVertex(name, desc, kSuppliedResidency, nullptr, std::move(supplied),
                             kNullVertex, _resourceGraph);
}

} // namespace ks::render
