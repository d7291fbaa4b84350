#pragma once

#include "kestrel/editor-support/IOBuffer.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Mat4.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace spine {

class Attachment;
class Skeleton;
class SkeletonClipping;

// The baked form of an animation: per frame the bone matrices and ready two-colour vertices,
// indices, colour runs and draw segments. Baking needs only a posed skeleton and a clipper, so
// it lives apart from the cache class that drives it.

// One colour run of a frame's vertices: the light and dark bytes that the vertices between the
// previous run's end and vertexFloatOffset carry.
struct CachedColor {
    std::array<uint8_t, 4> light{};
    std::array<uint8_t, 4> dark{}; // alpha byte always 0
    int32_t vertexFloatOffset{0};
};

// Consecutive vertices and indices of one texture and blend mode; indices count from the
// segment's own first vertex.
struct CachedSegment {
    int32_t indexCount{0};
    int32_t vertexFloatCount{0}; // 7 per vertex
    int32_t blendMode{0};
    ks::IntrusivePtr<ks::middleware::Texture2D> texture;
};

struct CachedFrame {
    CachedFrame();
    ~CachedFrame();
    CachedFrame(const CachedFrame&) = delete;
    CachedFrame& operator=(const CachedFrame&) = delete;

    std::vector<ks::Mat4> bones; // one per bone, in bone order
    std::vector<CachedColor> colors;
    std::vector<CachedSegment> segments;
    ks::middleware::IOBuffer indices;  // uint16
    ks::middleware::IOBuffer vertices; // 28-byte records: x, y, z, u, v, colour, dark colour
};

struct CachedAnimation {
    std::string name;
    bool isComplete{false};
    float totalTime{0}; // baked seconds
    std::vector<std::unique_ptr<CachedFrame>> frames;
    std::vector<ReportedMesh> reportedMeshes; // left out of the bake, named once
};

// Floats per baked vertex: x, y, z, u, v, colour bytes, dark colour bytes.
inline constexpr int32_t CACHED_VERTEX_FLOATS = 7;

// A colour channel to a byte, rounded half away from zero.
uint8_t roundColorByte(float value);

// Appends one frame of the skeleton's current pose to the animation (an empty frame without a
// skeleton or with a transparent one). The clipper ends with no clip running.
void bakeSkeletonFrame(Skeleton* skeleton, SkeletonClipping& clipper, CachedAnimation& animation);

} // namespace spine
