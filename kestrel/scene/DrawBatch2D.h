#pragma once

namespace ks::scene {

// One 2D draw call of a frame, made and pooled by the 2D batcher; render scenes only hold
// pointers to the frame's batches. Its pass and geometry come with the 2D batching work.
class DrawBatch2D {
public:
    DrawBatch2D() = default;
    ~DrawBatch2D() = default;
    DrawBatch2D(const DrawBatch2D&) = delete;
    DrawBatch2D& operator=(const DrawBatch2D&) = delete;
};

} // namespace ks::scene
