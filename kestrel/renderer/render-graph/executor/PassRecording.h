#pragma once

// What the executor's walk records for passes: resource attachment, barriers, copies and
// uploads, render-pass entry and leave, and the descriptor sets of passes, queues and draws.
// Main thread only, during the walk.

#include "kestrel/renderer/render-graph/executor/NativeExecutor.h"

#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ks::render {

// ---- resources, barriers, copies --------------------------------------------------------

// Makes sure the named resource and its plane views have graphics objects this frame. A name
// the dispatcher did not meet this frame is left alone.
void attachNamedResource(GraphRecordingContext& ctx, const ksstd::pmr::string& name);
// Every resource a pass names, in the order the pass kind lists them.
void attachPassResources(GraphRecordingContext& ctx, uint32_t pass);
// One side's barriers as one pipelineBarrier call; an empty list records nothing.
void recordBarriers(GraphRecordingContext& ctx, const BarrierList& barriers);
void recordFrontBarriers(GraphRecordingContext& ctx, uint32_t pass);
void recordRearBarriers(GraphRecordingContext& ctx, uint32_t pass);
// The copies between textures and the uploads into owned buffers of a copy pass.
void recordCopies(GraphRecordingContext& ctx, uint32_t pass);

// The region of one copied mip: level sizes of both textures, the smaller of the two.
gfx::Extent copyExtentOf(const gfx::Texture& source, uint32_t sourceMip, const gfx::Texture& target,
                         uint32_t targetMip);

// ---- render passes ------------------------------------------------------------------------

// The area a pass renders: the viewport clipped to the pass, never wrapping past its size.
gfx::Rect renderAreaOf(const gfx::Viewport& viewport, uint32_t passWidth, uint32_t passHeight);

void beginRasterPass(GraphRecordingContext& ctx, uint32_t pass);
void endRasterPass(GraphRecordingContext& ctx, uint32_t pass);
void beginRasterSubpass(GraphRecordingContext& ctx, uint32_t subpass);
void endRasterSubpass(GraphRecordingContext& ctx, uint32_t subpass);

// Viewport stack shared with render queues: a queue pushes its own viewport (or an absent
// entry); leaving it sets the nearest present entry below again.
void pushQueueViewport(GraphRecordingContext& ctx, const gfx::Viewport& viewport);
void popQueueViewport(GraphRecordingContext& ctx);

// ---- descriptor sets ----------------------------------------------------------------------

// Writes a uniform block's CPU copy from a vertex's constants: members packed in order, bytes
// cut to the member; with reset the copy starts zeroed and unwritten 4x4 matrices are the
// identity, without it unwritten members keep their bytes.
void fillUniformBlock(const LayoutGraph& layoutGraph, const gfx::UniformBlock& block,
                      const BindingData& data, bool reset, ksstd::pmr::vector<char>& cpu);
// A per-pass or per-phase set from the layout vertex's pool: declared resources first, then
// the vertex's data, then the defaults. access is null for phase sets.
gfx::DescriptorSet* fillPassSet(
    GraphRecordingContext& ctx, uint32_t layoutVertex, const SetLayoutRecord& layout,
    const BindingData& data, const ksstd::pmr::flat_map<uint32_t, uint32_t>& resources,
    const ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>* access);
// A scene's or camera quad's per-pass set: what the vertex sets, else what the pool's current
// set holds. Null when the layout vertex has no per-pass set.
gfx::DescriptorSet* fillDrawSet(GraphRecordingContext& ctx, uint32_t layoutVertex, uint32_t vertex);

// The layout vertex of a pass or subpass, or kNullVertex. A subpass without a layout of its own
// uses its pass's; a subpass's own layout is a stage below its pass's layout, as the builders
// found it, else one found from the root.
uint32_t passLayoutVertex(const RenderGraph& graph, const LayoutGraph& layoutGraph,
                          uint32_t vertex);

void preparePassSets(GraphRecordingContext& ctx, uint32_t pass);
void prepareVertexSets(GraphRecordingContext& ctx, uint32_t vertex);
void prepareDrawSets(GraphRecordingContext& ctx, uint32_t vertex);
// Binds a compute pass's own set at index 0.
void bindComputePassSet(GraphRecordingContext& ctx, uint32_t pass);

} // namespace ks::render
