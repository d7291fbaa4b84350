// Render passes and subpasses of the executor's walk: the render-pass cache, begin and end,
// the viewport stack and the statistics overlay.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/executor/PassRecording.h"

#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

namespace ks::render {

namespace {

// The overloads let a field's type choose how it is hashed; all of them end in this 32-bit step.
void combine(uint32_t& seed, uint32_t value) { hashCombine(seed, value); }

void combine(uint32_t& seed, const ksstd::pmr::string& text) {
    // Folds the upper half into the lower, so the cut to 32 bits loses neither: 0x0000000100000002
    // becomes 3.
    const auto h = std::hash<std::string_view>{}(std::string_view(text.data(), text.size()));
    combine(seed, static_cast<uint32_t>(h ^ (h >> 32)));
}

// sameValue calls 0.0 and -0.0 equal, so hashFloat has to give both the same hash; otherwise equal
// passes could land in different buckets.
void combine(uint32_t& seed, float value) { combine(seed, hashFloat(value)); }

void combine(uint32_t& seed, const gfx::Color& color) {
    combine(seed, color.x);
    combine(seed, color.y);
    combine(seed, color.z);
    combine(seed, color.w);
}

// Equal as clear values: 0.0 equals -0.0, and a NaN equals the same NaN so that such a pass
// still finds its entry.
bool sameValue(float a, float b) {
    // The first test accepts 0.0 against -0.0, whose bits differ; the second accepts a NaN, which
    // never equals itself, when the bits match.
    return a == b || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool sameColor(const gfx::Color& a, const gfx::Color& b) {
    return sameValue(a.x, b.x) && sameValue(a.y, b.y) && sameValue(a.z, b.z) && sameValue(a.w, b.w);
}

// Hashes exactly the fields that sameViews compares. A field added here but not there would let
// equal passes hash differently; one added there but not here only costs collisions. The size goes
// in first, so that views can't slide unnoticed from one map into the next.
void hashViews(uint32_t& seed, const AttachmentViewMap& views) {
    combine(seed, static_cast<uint32_t>(views.size()));
    for (const auto& [name, view] : views) {
        combine(seed, name);
        combine(seed, view.slotName);
        combine(seed, view.slotName1);
        combine(seed, view.accessType);
        combine(seed, view.attachmentType);
        combine(seed, view.loadOp);
        combine(seed, view.storeOp);
        combine(seed, view.clearFlags);
        combine(seed, view.clearColor);
        combine(seed, view.shaderStageFlags);
    }
}

void hashViews(uint32_t& seed, const ComputeViewMap& views) {
    combine(seed, static_cast<uint32_t>(views.size()));
    for (const auto& [name, list] : views) {
        combine(seed, name);
        // The length of each list marks where it ends, so moving a view from one name to the next
        // changes what is hashed.
        combine(seed, static_cast<uint32_t>(list.size()));
        for (const auto& view : list) {
            combine(seed, view.name);
            combine(seed, view.accessType);
            combine(seed, view.plane);
            combine(seed, view.clearFlags);
            combine(seed, view.clearValueType);
            combine(seed, view.shaderStageFlags);
        }
    }
}

bool sameViews(const AttachmentViewMap& a, const AttachmentViewMap& b) {
    // With both end iterators given, maps of different size compare unequal and neither is read
    // past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& l, const auto& r) {
        const auto& x = l.second;
        const auto& y = r.second;
        return l.first == r.first && x.slotName == y.slotName && x.slotName1 == y.slotName1 &&
               x.accessType == y.accessType && x.attachmentType == y.attachmentType &&
               x.loadOp == y.loadOp && x.storeOp == y.storeOp && x.clearFlags == y.clearFlags &&
               sameColor(x.clearColor, y.clearColor) && x.shaderStageFlags == y.shaderStageFlags;
    });
}

bool sameViews(const ComputeViewMap& a, const ComputeViewMap& b) {
    const auto sameView = [](const ComputeView& x, const ComputeView& y) {
        return x.name == y.name && x.accessType == y.accessType && x.plane == y.plane &&
               x.clearFlags == y.clearFlags && x.clearValueType == y.clearValueType &&
               x.shaderStageFlags == y.shaderStageFlags;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const auto& l, const auto& r) {
        // Names must match, and the views under a name must match in order as well as in content.
        return l.first == r.first && std::equal(l.second.begin(), l.second.end(), r.second.begin(),
                                                r.second.end(), sameView);
    });
}

bool samePair(const ResolvePair& a, const ResolvePair& b) {
    return a.source == b.source && a.target == b.target && a.resolveFlags == b.resolveFlags &&
           a.mode == b.mode && a.mode1 == b.mode1;
}

// Subpass names are left out here; RasterPassCacheEqual compares them through the name table.
bool sameSubpass(const SubpassRecord& a, const SubpassRecord& b) {
    return sameViews(a.attachmentViews, b.attachmentViews) &&
           sameViews(a.computeViews, b.computeViews) &&
           std::equal(a.resolvePairs.begin(), a.resolvePairs.end(), b.resolvePairs.begin(),
                      b.resolvePairs.end(), samePair);
}

// The profiler model when the pass should draw the statistics overlay.
scene::Model* overlayModel(const GraphRecordingContext& ctx, const RasterPass& pass) {
    if (!pass.showStatistics) return nullptr;
    scene::Model* model = ctx.pipeline->getProfiler();
    if (model == nullptr || !model->isEnabled()) return nullptr;
    return model;
}

// Must run while the render pass is still open, since it records a draw and takes its pipeline
// state from the current render pass. Every raster pass comes through here on leaving, and most
// checks simply return.
void drawStatisticsOverlay(GraphRecordingContext& ctx, uint32_t vertex, const RasterPass& pass) {
    scene::Model* model = overlayModel(ctx, pass);
    if (model == nullptr) return;
    const auto& subModels = model->getSubModels();
    // The order matters: front() may only be called once the list is known to be filled, and the
    // pass list only be read once it is known to exist.
    if (subModels.empty() || !subModels.front()->getPasses() ||
        subModels.front()->getPasses()->empty()) {
        return;
    }
    const auto& subModel = *subModels.front();
    const scene::Pass* overlayPass = subModel.getPasses()->front().get();
    gfx::InputAssembler* ia = subModel.getInputAssembler();
    const auto set = ctx.statisticsSets.find(vertex);
    if (set == ctx.statisticsSets.end()) {
        // The overlay's layout has no per-pass set: nothing to draw it with.
        KS_LOG_WARNING("Statistics overlay of pass \"%s\" skipped: its layout has no per-pass set",
                       ctx.renderGraph->names.at(vertex).c_str());
        return;
    }
    auto* pso = pipeline::PipelineStateManager::getOrCreatePipelineState(
        overlayPass, subModel.getShader(0), ia, ctx.currentRenderPass, 0);
    auto* cmd = ctx.commandBuffer;
    // Covers the whole pass, whatever viewport the queues left behind. It isn't pushed on the
    // viewport stack, because the pass ends right after.
    cmd->setViewport({0, 0, pass.width, pass.height, 0.0F, 1.0F});
    cmd->setScissor({0, 0, pass.width, pass.height});
    if (pso == nullptr || ia == nullptr) return;
    cmd->bindPipelineState(pso);
    cmd->bindDescriptorSet(0, set->second, 0, nullptr);
    cmd->bindDescriptorSet(1, overlayPass->getDescriptorSet(), 0, nullptr);
    cmd->bindDescriptorSet(2, subModel.getDescriptorSet(), 0, nullptr);
    cmd->bindInputAssembler(ia);
    cmd->draw(ia->getDrawInfo());
}

// Shared by raster passes, subpasses and compute passes. It uses only the first set of the pair,
// the per-pass one; without it the set already bound at index 0 stays.
void bindPassSet(GraphRecordingContext& ctx, uint32_t vertex) {
    const auto sets = ctx.vertexSets.find(vertex);
    if (sets != ctx.vertexSets.end() && sets->second.first != nullptr) {
        ctx.commandBuffer->bindDescriptorSet(0, sets->second.first, 0, nullptr);
    }
}

} // namespace

// Covers what the cached render pass and framebuffer are looked up by. The viewport and the
// statistics flag are left out, here and in the comparison, because beginRasterPass and the
// overlay read them from the pass each time. Two passes that differ only in viewport therefore
// share one entry.
size_t RasterPassCacheHash::operator()(const RasterPass& pass) const noexcept {
    uint32_t seed = 0;
    hashViews(seed, pass.attachmentViews);
    hashViews(seed, pass.computeViews);
    combine(seed, static_cast<uint32_t>(pass.values32.size()));
    for (const auto& [name, stages] : pass.values32) {
        combine(seed, name);
        combine(seed, stages);
    }
    const auto& table = pass.subpassGraph;
    // The name count separates the names from the subpass data that follows.
    combine(seed, static_cast<uint32_t>(table.names.size()));
    for (const auto& name : table.names) combine(seed, name);
    for (const auto& subpass : table.subpasses) {
        hashViews(seed, subpass.attachmentViews);
        hashViews(seed, subpass.computeViews);
        combine(seed, static_cast<uint32_t>(subpass.resolvePairs.size()));
        for (const auto& pair : subpass.resolvePairs) {
            combine(seed, pair.source);
            combine(seed, pair.target);
            combine(seed, pair.resolveFlags);
            combine(seed, pair.mode);
            combine(seed, pair.mode1);
        }
    }
    // Size is part of the key: going from 1920 by 1080 to 1280 by 720 looks up a different entry,
    // with a framebuffer of its own.
    combine(seed, pass.width);
    combine(seed, pass.height);
    combine(seed, pass.count);
    combine(seed, pass.quality);
    return seed;
}

// Decides between passes whose hashes meet. The plain numbers come first, so that most differing
// passes can be told apart before the maps are walked. Each field compared here or in the helpers
// also goes into the hash.
bool RasterPassCacheEqual::operator()(const RasterPass& lhs, const RasterPass& rhs) const noexcept {
    const auto& a = lhs.subpassGraph;
    const auto& b = rhs.subpassGraph;
    return lhs.width == rhs.width && lhs.height == rhs.height && lhs.count == rhs.count &&
           lhs.quality == rhs.quality && sameViews(lhs.attachmentViews, rhs.attachmentViews) &&
           sameViews(lhs.computeViews, rhs.computeViews) && lhs.values32 == rhs.values32 &&
           a.names == b.names &&
           std::equal(a.subpasses.begin(), a.subpasses.end(), b.subpasses.begin(),
                      b.subpasses.end(), sameSubpass);
}

gfx::Rect renderAreaOf(const gfx::Viewport& viewport, uint32_t passWidth, uint32_t passHeight) {
    gfx::Rect area;
    area.x = std::max(viewport.left, 0);
    area.y = std::max(viewport.top, 0);
    // The casts keep the value, as both offsets were just raised to at least 0.
    const auto x = static_cast<uint32_t>(area.x);
    const auto y = static_cast<uint32_t>(area.y);
    // A viewport starting past the pass covers nothing; the difference must not wrap.
    area.width = x < passWidth ? std::min(passWidth - x, viewport.width) : 0U;
    // With a pass 1080 high and a top of 1200, the unsigned difference would be 4294967176 and min
    // would return the full viewport height; the test gives 0 instead. A top of 100 and a height
    // of 1080 give 980.
    area.height = y < passHeight ? std::min(passHeight - y, viewport.height) : 0U;
    return area;
}

// Finds or builds the graphics objects of the pass, then begins it and sets up what its children
// rely on: the current render pass, a viewport at the bottom of the stack and set 0.
void beginRasterPass(GraphRecordingContext& ctx, uint32_t vertex) {
    const auto& pass = ctx.renderGraph->get<RasterPass>(vertex);
    gfx::Viewport viewport = pass.viewport;
    // Both sizes zero means the whole pass; the offset and depth range stay as given. If only one
    // is zero it is kept, and the render area is empty.
    if (viewport.width == 0 && viewport.height == 0) {
        viewport.width = pass.width;
        viewport.height = pass.height;
    }
    const gfx::Rect area = renderAreaOf(viewport, pass.width, pass.height);
    ctx.currentPassId = vertex;

    auto& cache = ctx.resourceGraph->renderPasses;
    auto found = cache.find(pass);
    if (found == cache.end()) {
        // Attachments and clear values are worked out only on a miss. A hit reuses the stored
        // ones, which works for clear colours because they are part of the key.
        auto begin = getRenderPassBeginInfo(*ctx.dispatcher, vertex, *ctx.resourceGraph);
        RenderPassCacheEntry entry;
        entry.renderPass =
            IntrusivePtr<gfx::RenderPass>(ctx.device->createRenderPass(begin.rpInfo));
        // The framebuffer is created against this render pass, so the render pass has to exist
        // first.
        begin.fbInfo.renderPass = entry.renderPass.get();
        entry.framebuffer =
            IntrusivePtr<gfx::Framebuffer>(ctx.device->createFramebuffer(begin.fbInfo));
        const PmrAllocator alloc(cache.get_allocator().resource());
        entry.clearColors = ksstd::pmr::vector<gfx::Color>(begin.clearColors, alloc);
        entry.clearDepth = begin.clearDepth;
        entry.clearStencil = begin.clearStencil;
        // The key is a copy made in the cache's own memory, so the entry doesn't lean on the
        // memory of this graph. emplace hands back the iterator the rest of the method uses, as if
        // the lookup had hit.
        found = cache.emplace(RasterPass(pass, alloc), std::move(entry)).first;
    }
    const auto& entry = found->second;
    ctx.commandBuffer->beginRenderPass(
        entry.renderPass.get(), entry.framebuffer.get(), area,
        entry.clearColors.empty() ? nullptr : entry.clearColors.data(), entry.clearDepth,
        entry.clearStencil, nullptr, 0);
    // Has to be set before any child is entered: scenes, quads and the overlay ask for pipeline
    // states that match it.
    ctx.currentRenderPass = entry.renderPass.get();
    ctx.commandBuffer->setViewport(viewport);
    // This entry always holds a viewport, so a queue leaving the pass's subtree finds one to go
    // back to.
    ctx.viewportStack.emplace_back(viewport);
    bindPassSet(ctx, vertex);
}

// Undoes beginRasterPass: the overlay is drawn last inside the pass, then the pass is closed and
// its viewport entry removed.
void endRasterPass(GraphRecordingContext& ctx, uint32_t vertex) {
    drawStatisticsOverlay(ctx, vertex, ctx.renderGraph->get<RasterPass>(vertex));
    ctx.commandBuffer->endRenderPass();
    ctx.currentRenderPass = nullptr;
    if (!ctx.viewportStack.empty()) ctx.viewportStack.pop_back();
}

void beginRasterSubpass(GraphRecordingContext& ctx, uint32_t vertex) {
    const auto& subpass = ctx.renderGraph->get<RasterSubpass>(vertex);
    // Beginning the render pass already starts subpass 0, so three subpasses take two calls. Each
    // call moves on by one, not to a given index, so subpasses must be entered in rising order.
    if (subpass.subpassID != 0) ctx.commandBuffer->nextSubpass();
    bindPassSet(ctx, vertex);
    // recordQuad reads this to pick its pipeline state.
    ctx.currentSubpass = subpass.subpassID;
}

// Back to 0, so that a quad recorded later outside any subpass doesn't inherit this index.
void endRasterSubpass(GraphRecordingContext& ctx, uint32_t /*subpass*/) { ctx.currentSubpass = 0; }

void pushQueueViewport(GraphRecordingContext& ctx, const gfx::Viewport& viewport) {
    if (viewport.width != 0 && viewport.height != 0) {
        ctx.commandBuffer->setViewport(viewport);
        ctx.viewportStack.emplace_back(viewport);
    } else {
        // An absent entry still takes a place, so each leaving queue pops its own. A single zero
        // dimension is enough to count as absent.
        ctx.viewportStack.emplace_back(std::nullopt);
    }
}

// With a stack of pass, absent, A, leaving A skips the absent entry and sets the pass's viewport
// again; leaving the absent one then sets nothing.
void popQueueViewport(GraphRecordingContext& ctx) {
    if (ctx.viewportStack.empty()) return;
    const bool present = ctx.viewportStack.back().has_value();
    ctx.viewportStack.pop_back();
    // This queue never changed the command buffer's viewport, so there is nothing to restore.
    if (!present) return;
    // Searches from the top down. If no entry holds a viewport, as can happen for a queue outside
    // a raster pass, the last one set stays.
    for (auto it = ctx.viewportStack.rbegin(); it != ctx.viewportStack.rend(); ++it) {
        if (*it) {
            ctx.commandBuffer->setViewport(**it);
            return;
        }
    }
}

// Raster passes bind this set as part of beginning; a compute pass has no such step here, so the
// walk needs this entry point. Without a set it records nothing.
void bindComputePassSet(GraphRecordingContext& ctx, uint32_t pass) { bindPassSet(ctx, pass); }

} // namespace ks::render
