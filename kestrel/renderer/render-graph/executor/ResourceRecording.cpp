// Resource attachment, barriers, copies and uploads of the executor's walk.

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/executor/PassRecording.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <algorithm>

namespace ks::render {

namespace {

// The map's keys are resource names and are all this needs; the values say how a shader reads the
// resource, which has no bearing on attaching it.
void attachViews(GraphRecordingContext& ctx, const ComputeViewMap& views) {
    for (const auto& [name, list] : views) attachNamedResource(ctx, name);
}

void attachViews(GraphRecordingContext& ctx, const AttachmentViewMap& views) {
    for (const auto& [name, view] : views) attachNamedResource(ctx, name);
}

// The size of a level: halved per level, never below 1.
uint32_t levelSize(uint32_t size, uint32_t mip) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such levels are answered
    // without a shift. A width of 1920 at level 3 gives 240; a width of 5 at level 3 shifts to 0
    // and is raised to 1.
    return mip >= 32 ? 1U : std::max(1U, size >> mip);
}

// A level count of 0 is read as one level, so a copy from level 0 still has something to work on.
uint32_t levelCountOf(const gfx::Texture& texture) {
    return std::max(1U, texture.getInfo().levelCount);
}

uint32_t layerCountOf(const gfx::Texture& texture) {
    return std::max(1U, texture.getInfo().layerCount);
}

// How many entries are left from first on. The test comes before the subtraction because the
// values are unsigned: 5 levels from level 7 must give 0, not a wrapped count near four billion.
uint32_t remaining(uint32_t count, uint32_t first) { return first < count ? count - first : 0; }

// Records one copy command for a pair of named textures. A name the resource graph lacks, a
// resource that is not a texture, or one with no texture object yet makes the pair drop out
// silently.
void recordTextureCopy(GraphRecordingContext& ctx, const CopyPair& pair) {
    auto& rg = *ctx.resourceGraph;
    const auto source = rg.valueIndex.find(pair.source);
    const auto target = rg.valueIndex.find(pair.target);
    if (source == rg.valueIndex.end() || target == rg.valueIndex.end()) return;
    if (!rg.isTextureResource(source->second) || !rg.isTextureResource(target->second)) return;
    gfx::Texture* from = rg.textureOf(source->second);
    gfx::Texture* to = rg.textureOf(target->second);
    if (from == nullptr || to == nullptr) return;

    // Only levels and layers both textures have: a script may ask for "all" (~0) or more.
    const uint32_t levels =
        std::min({pair.mipLevels, remaining(levelCountOf(*from), pair.sourceMostDetailedMip),
                  remaining(levelCountOf(*to), pair.targetMostDetailedMip)});
    // With 6 layers in the source, a first slice of 4 and ~0 slices asked for, the source leaves
    // 2, so at most 2 layers are copied, fewer if the target has less room.
    const uint32_t layers =
        std::min({pair.numSlices, remaining(layerCountOf(*from), pair.sourceFirstSlice),
                  remaining(layerCountOf(*to), pair.targetFirstSlice)});
    ksstd::pmr::vector<gfx::TextureCopy> regions(PmrAllocator(ctx.scratch));
    regions.reserve(levels);
    // Each level needs a region of its own because its extent differs; the layers share one extent
    // and travel together in a single region.
    for (uint32_t i = 0; i != levels; ++i) {
        gfx::TextureCopy& region = regions.emplace_back();
        region.srcSubres = {pair.sourceMostDetailedMip + i, pair.sourceFirstSlice, layers};
        region.dstSubres = {pair.targetMostDetailedMip + i, pair.targetFirstSlice, layers};
        region.extent =
            copyExtentOf(*from, region.srcSubres.mipLevel, *to, region.dstSubres.mipLevel);
    }
    ctx.commandBuffer->copyTexture(from, to, regions.data(), static_cast<uint32_t>(regions.size()));
}

// Writes the pair's bytes to the start of a named buffer. An unknown name, a texture or a missing
// buffer object is skipped without a message, whereas an oversized source is logged and refused.
void recordUpload(GraphRecordingContext& ctx, const UploadPair& pair) {
    auto& rg = *ctx.resourceGraph;
    const auto target = rg.valueIndex.find(pair.target);
    if (target == rg.valueIndex.end() || rg.isTextureResource(target->second)) return;
    gfx::Buffer* buffer = rg.bufferOf(target->second);
    if (buffer == nullptr) return;
    // A longer write would run past the buffer on every backend, agent or not.
    KS_FAIL_IF(pair.source.size() > buffer->getSize(), ,
               "Upload of %zu bytes into \"%s\" refused: the buffer holds %u bytes",
               pair.source.size(), pair.target.c_str(), buffer->getSize());
    // The size check above bounds the source by the buffer's own size, so narrowing the byte count
    // to 32 bits loses nothing.
    ctx.commandBuffer->updateBuffer(buffer, pair.source.data(),
                                    static_cast<uint32_t>(pair.source.size()));
}

} // namespace

// The largest box that fits both levels, taken per axis. Level 1 of a 1024x512 source is 512x256;
// against level 0 of a 256x256 target the result is 256x256x1.
gfx::Extent copyExtentOf(const gfx::Texture& source, uint32_t sourceMip, const gfx::Texture& target,
                         uint32_t targetMip) {
    const auto& from = source.getInfo();
    const auto& to = target.getInfo();
    // Depth halves per level only for volume textures; arrays keep one slice per layer.
    const auto depthOf = [](const gfx::TextureInfo& info, uint32_t mip) {
        return info.type == gfx::TextureType::TEX3D ? levelSize(info.depth, mip) : 1U;
    };
    return {std::min(levelSize(from.width, sourceMip), levelSize(to.width, targetMip)),
            std::min(levelSize(from.height, sourceMip), levelSize(to.height, targetMip)),
            std::min(depthOf(from, sourceMip), depthOf(to, targetMip))};
}

// Makes the named resource exist on the device, then does the same for its views, found as its
// children in the resource graph. A name the dispatcher's access graph never met is left alone,
// and the walk does not go on to its views.
void attachNamedResource(GraphRecordingContext& ctx, const ksstd::pmr::string& name) {
    const auto& met = ctx.dispatcher->resourceAccessGraph.resourceIndex;
    const auto found = met.find(name);
    if (found == met.end()) return;
    auto& rg = *ctx.resourceGraph;
    const uint32_t v = found->second;
    rg.materialize(ctx.device, v);
    // Copy: attaching a view may grow the graph's lists.
    const ksstd::pmr::vector<uint32_t> views(rg.vertices.at(v).first, PmrAllocator(ctx.scratch));
    // Views go back through the name lookup, so a view without an access of its own is skipped
    // even though its parent was attached. Views of views are reached by the recursion.
    for (const uint32_t view : views) attachNamedResource(ctx, rg.names.at(view));
}

// Attaches what a pass names, according to its record's tag. The case numbers are KindStore tags
// and must agree with the type asked for: a number paired with the wrong kind makes get throw a
// bad variant access.
void attachPassResources(GraphRecordingContext& ctx, uint32_t pass) {
    auto& g = *ctx.renderGraph;
    const auto& record = g.vertices.at(pass);
    switch (record.tag) {
    case 1: {
        const auto& raster = g.kinds.get<RasterPass>(record);
        attachViews(ctx, raster.attachmentViews);
        attachViews(ctx, raster.computeViews);
        // Subpasses keep view maps of their own beside those of the raster pass, so both levels
        // are walked. A subpass's resolve pairs attach just their target here, while a resolve
        // pass attaches both ends.
        for (const auto& subpass : raster.subpassGraph.subpasses) {
            attachViews(ctx, subpass.attachmentViews);
            attachViews(ctx, subpass.computeViews);
            for (const auto& resolve : subpass.resolvePairs)
                attachNamedResource(ctx, resolve.target);
        }
        break;
    }
    case 4: attachViews(ctx, g.kinds.get<ComputePass>(record).computeViews); break;
    case 8: attachViews(ctx, g.kinds.get<ExtraPass>(record).computeViews); break;
    case 5:
        for (const auto& resolve : g.kinds.get<ResolvePass>(record).resolvePairs) {
            attachNamedResource(ctx, resolve.source);
            attachNamedResource(ctx, resolve.target);
        }
        break;
    case 6: {
        const auto& copy = g.kinds.get<CopyPass>(record);
        for (const auto& pair : copy.copyPairs) {
            attachNamedResource(ctx, pair.source);
            attachNamedResource(ctx, pair.target);
        }
        // An upload's source is a run of bytes held by the pair, not a graph resource, so there is
        // just a target to attach.
        for (const auto& pair : copy.uploadPairs) attachNamedResource(ctx, pair.target);
        break;
    }
    default: break; // a move pass attaches nothing
    }
}

// Sorts a mixed barrier list into buffers and textures and records all of it in one call. Barrier
// i of a kind belongs to resource i of the same kind, so the two lists of a kind must grow
// together.
void recordBarriers(GraphRecordingContext& ctx, const BarrierList& barriers) {
    if (barriers.empty()) return;
    auto& rg = *ctx.resourceGraph;
    const PmrAllocator alloc(ctx.scratch);
    ksstd::pmr::vector<const gfx::BufferBarrier*> bufferBarriers(alloc);
    ksstd::pmr::vector<const gfx::Buffer*> buffers(alloc);
    ksstd::pmr::vector<const gfx::TextureBarrier*> textureBarriers(alloc);
    ksstd::pmr::vector<const gfx::Texture*> textures(alloc);
    // How the list splits is not known yet, so each vector takes room for the whole of it and none
    // grows during the loop.
    bufferBarriers.reserve(barriers.size());
    buffers.reserve(barriers.size());
    textureBarriers.reserve(barriers.size());
    textures.reserve(barriers.size());
    for (const auto& barrier : barriers) {
        // The barrier is held through a pointer that does not tell its kind; the resource's
        // dimension does, 0 meaning a buffer. The casts below are right only while the barrier was
        // built for that same kind.
        if (rg.descs.at(barrier.resourceID).dimension != 0) {
            textures.emplace_back(rg.textureOf(barrier.resourceID));
            textureBarriers.emplace_back(static_cast<const gfx::TextureBarrier*>(barrier.barrier));
        } else {
            buffers.emplace_back(rg.bufferOf(barrier.resourceID));
            bufferBarriers.emplace_back(static_cast<const gfx::BufferBarrier*>(barrier.barrier));
        }
    }
    ctx.commandBuffer->pipelineBarrier(nullptr, bufferBarriers.data(), buffers.data(),
                                       static_cast<uint32_t>(bufferBarriers.size()),
                                       textureBarriers.data(), textures.data(),
                                       static_cast<uint32_t>(textureBarriers.size()));
}

void recordFrontBarriers(GraphRecordingContext& ctx, uint32_t pass) {
    recordBarriers(ctx, ctx.dispatcher->getBarriers(pass).frontBarriers);
}

void recordRearBarriers(GraphRecordingContext& ctx, uint32_t pass) {
    recordBarriers(ctx, ctx.dispatcher->getBarriers(pass).rearBarriers);
}

// Pairs are recorded in list order, copies before uploads. The two groups cannot write the same
// resource, since copies accept textures alone and uploads refuse them.
void recordCopies(GraphRecordingContext& ctx, uint32_t pass) {
    const auto& copy = ctx.renderGraph->get<CopyPass>(pass);
    for (const auto& pair : copy.copyPairs) recordTextureCopy(ctx, pair);
    for (const auto& pair : copy.uploadPairs) recordUpload(ctx, pair);
}

} // namespace ks::render
