#pragma once

// What the executor's walk records for render queues, scenes, quads and dispatches.

#include <cstdint>

namespace ks::render {

struct GraphRecordingContext;

// Viewport and the queue's pass (0) and phase (3) sets.
void beginQueue(GraphRecordingContext& ctx, uint32_t queue);
// Pops the queue's viewport; a present one gives way to the nearest present entry below.
void endQueue(GraphRecordingContext& ctx, uint32_t queue);
// The scene's culled render queue (subpass 0) and, for user-interface scenes, its 2-D batches.
void recordScene(GraphRecordingContext& ctx, uint32_t scene);
// A material pass over the full-screen quad, in the current subpass.
void recordQuad(GraphRecordingContext& ctx, uint32_t quad);
// A material pass's compute state and its thread groups; only the pass's set, at index 1.
void recordDispatch(GraphRecordingContext& ctx, uint32_t dispatch);

} // namespace ks::render
