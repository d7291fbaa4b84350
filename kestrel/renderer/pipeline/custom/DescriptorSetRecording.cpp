// Descriptor sets of passes, queues and draws: made fresh from the layout pools each frame.

#include "kestrel/renderer/pipeline/custom/PassRecording.h"

namespace ks::render {

void preparePassSets(GraphRecordingContext& /*ctx*/, uint32_t /*pass*/) {}
void prepareVertexSets(GraphRecordingContext& /*ctx*/, uint32_t /*vertex*/) {}
void prepareDrawSets(GraphRecordingContext& /*ctx*/, uint32_t /*vertex*/) {}

} // namespace ks::render
