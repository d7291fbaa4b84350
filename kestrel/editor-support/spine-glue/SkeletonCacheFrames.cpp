/*
 * Turns the pose a skeleton is in now into one frame: bone matrices, packed vertices and indices,
 * and two lists of runs over them. Slots are taken in draw order; a segment gathers neighbouring
 * slots with the same texture and blend mode, and a colour run gathers neighbouring vertices with
 * the same light and dark colour. Both kinds of run stay open from slot to slot and get their
 * lengths only when closed, so the closing calls after the last slot are essential. The skeleton
 * must be posed before the bake.
 */
#include "kestrel/editor-support/spine-glue/SkeletonCacheFrames.h"

#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonClipping.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace spine {

CachedFrame::CachedFrame() = default;
CachedFrame::~CachedFrame() = default;

uint8_t roundColorByte(float value) {
    // std::round rounds halves away from zero; the clamp keeps out-of-range colours defined.
    return uint8_t(std::clamp(std::round(value), 0.0F, 255.0F));
}

namespace {

struct FloatColor {
    float r, g, b, a;
    // Compares the unrounded values, so two colours that end up as the same bytes can still start
    // separate runs.
    bool operator!=(const FloatColor& o) const {
        return r != o.r || g != o.g || b != o.b || a != o.a;
    }
};

const char* bakedName(const String& text) { return text.buffer() != nullptr ? text.buffer() : ""; }

std::array<uint8_t, 4> toBytes(const FloatColor& c, bool zeroAlpha) {
    return {roundColorByte(c.r), roundColorByte(c.g), roundColorByte(c.b),
            zeroAlpha ? uint8_t(0) : roundColorByte(c.a)};
}

void putColor(float* vertex, const std::array<uint8_t, 4>& light,
              const std::array<uint8_t, 4>& dark) {
    std::memcpy(vertex + 5, light.data(), 4);
    std::memcpy(vertex + 6, dark.data(), 4);
}

// Open segment and colour bookkeeping of one frame being baked.
struct FrameBaker {
    CachedAnimation& animation;
    CachedFrame& frame;
    SkeletonClipping& clipper;
    std::vector<float> vertices{};   // this attachment's vertices, 7 floats each
    std::vector<uint16_t> indices{}; // this attachment's indices
    // -1 is below the range of normal colours, so the first visible slot opens a run, and bakeSlot
    // can then rely on colors.back().
    FloatColor lastLight{-1, -1, -1, -1};
    FloatColor lastDark{-1, -1, -1, -1};
    // Points into frame.segments, so it must be taken again after each push_back, which can move
    // the elements.
    CachedSegment* open{nullptr};
    int32_t textureIndex{-1};
    int32_t blendMode{-1};
    int32_t segmentIndexCount{0};
    int32_t segmentFloatCount{0};

    void closeSegment() {
        if (open == nullptr) return;
        open->indexCount = segmentIndexCount;
        open->vertexFloatCount = segmentFloatCount;
    }

    // Stores the end of the newest run, in floats from the start of the frame: four vertices of 7
    // floats are 112 bytes, so 28. It must be called before the next run is pushed, since it
    // writes to the last one.
    void closeColor() {
        if (!frame.colors.empty())
            frame.colors.back().vertexFloatOffset = int32_t(frame.vertices.writePosition() / 4);
    }

    void bakeSlot(Slot& slot);
};

// Every way out except starting a clip calls stopClip for the slot: a clip may be set to end at a
// slot that itself shows nothing, and it would otherwise go on over the slots that follow.
void FrameBaker::bakeSlot(Slot& slot) {
    Attachment* attachment = slot.getAttachment();
    if (attachment == nullptr) {
        clipper.stopClip(slot);
        return;
    }
    const RTTI& type = attachment->getRTTI();
    if (type.isExactly(ClippingAttachment::rtti)) {
        clipper.startClip(slot, static_cast<ClippingAttachment*>(attachment));
        return;
    }
    AttachmentVertices* source = nullptr;
    Color* attachmentColor = nullptr;
    RegionAttachment* region = nullptr;
    MeshAttachment* mesh = nullptr;
    if (type.isExactly(RegionAttachment::rtti)) {
        region = static_cast<RegionAttachment*>(attachment);
        source = AttachmentVertices::of(region->getRendererObject());
        attachmentColor = &region->getColor();
    } else if (type.isExactly(MeshAttachment::rtti)) {
        mesh = static_cast<MeshAttachment*>(attachment);
        source = AttachmentVertices::of(mesh->getRendererObject());
        attachmentColor = &mesh->getColor();
    }
    // Attachments without render vertices or texture (not made by the engine's loader) have
    // nothing to bake.
    if (source == nullptr || source->_texture == nullptr || attachmentColor->a == 0) {
        clipper.stopClip(slot);
        return;
    }

    const Triangles& triangles = *source->_triangles;
    // As when drawing live: an index past the vertices would read past them (and the clipper
    // with it), so the attachment is left out of the bake, named once per animation.
    if (const int32_t bad = firstIndexPastVertices(triangles); bad >= 0) {
        const ReportedMesh reported(attachment, source->serial());
        if (std::find(animation.reportedMeshes.begin(), animation.reportedMeshes.end(), reported) ==
            animation.reportedMeshes.end()) {
            animation.reportedMeshes.push_back(reported);
            KS_LOG_ERROR(
                "SkeletonCache: mesh \"%s\" of slot \"%s\" names vertex %d of its %d "
                "vertices; the attachment is not baked",
                bakedName(attachment->getName()), bakedName(slot.getData().getName()), bad,
                triangles.vertCount);
        }
        clipper.stopClip(slot);
        return;
    }
    // Zeroes what the previous slot left. Each vertex is x, y, z, u, v, light, dark; z stays 0.
    vertices.assign(size_t(triangles.vertCount) * CACHED_VERTEX_FLOATS, 0.0F);
    for (int32_t i = 0; i < triangles.vertCount; ++i) {
        vertices[size_t(i) * CACHED_VERTEX_FLOATS + 3] = triangles.verts[i].u;
        vertices[size_t(i) * CACHED_VERTEX_FLOATS + 4] = triangles.verts[i].v;
    }
    // Never more world vertices than the render vertices hold, as when drawing live.
    if (region != nullptr) {
        if (triangles.vertCount >= 4)
            region->computeWorldVertices(slot.getBone(), vertices.data(), 0, CACHED_VERTEX_FLOATS);
    } else {
        // The length counts floats, two to a vertex: a mesh of 10 vertices with only 8 render
        // vertices computes 16 instead of 20.
        mesh->computeWorldVertices(
            slot, 0, std::min(mesh->getWorldVerticesLength(), size_t(triangles.vertCount) * 2),
            vertices.data(), 0, CACHED_VERTEX_FLOATS);
    }
    indices.assign(triangles.indices, triangles.indices + triangles.indexCount);

    Skeleton& skeleton = slot.getSkeleton();
    const Color& k = skeleton.getColor();
    const Color& s = slot.getColor();
    const Color& a = *attachmentColor;
    // Skeleton, slot and attachment alphas multiply: 1, 0.5 and 0.5 give 63.75, stored as 64.
    // Leaving at 0 before the run lists are touched means that an invisible slot splits neither.
    const float alpha = k.a * s.a * a.a * 255;
    if (alpha == 0) {
        clipper.stopClip(slot);
        return;
    }
    const FloatColor light{k.r * a.r * 255 * s.r, k.g * a.g * 255 * s.g, k.b * a.b * 255 * s.b,
                           alpha};
    FloatColor dark{0, 0, 0, 0};
    if (slot.hasDarkColor()) {
        const Color& d = slot.getDarkColor();
        dark = {k.r * a.r * 255 * d.r, k.g * a.g * 255 * d.g, k.b * a.b * 255 * d.b, 0};
    }
    if (light != lastLight || dark != lastDark) {
        lastLight = light;
        lastDark = dark;
        // The old run ends at the floats written so far, which is where this slot's vertices
        // begin. If clipping then removes them all, the new run stays with no vertices from this
        // slot.
        closeColor();
        frame.colors.push_back({toBytes(light, false), toBytes(dark, true), 0});
    }
    const std::array<uint8_t, 4>& lightBytes = frame.colors.back().light;
    const std::array<uint8_t, 4>& darkBytes = frame.colors.back().dark;

    if (clipper.isClippingActive()) {
        clipper.clipTriangleList(vertices.data(), indices.data(), indices.size(),
                                 vertices.data() + 3, CACHED_VERTEX_FLOATS);
        Vector<unsigned short>& clippedTriangles = clipper.outputTriangles();
        if (clippedTriangles.size() == 0) {
            clipper.stopClip(slot);
            return;
        }
        // The clipper returns positions and UVs as separate pairs for a new set of vertices, so
        // the 7-float layout is rebuilt, and its triangles replace the indices.
        Vector<float>& clippedVertices = clipper.outputVertices();
        Vector<float>& clippedUVs = clipper.outputUVs();
        const size_t count = clippedVertices.size() / 2;
        vertices.assign(count * CACHED_VERTEX_FLOATS, 0.0F);
        for (size_t i = 0; i < count; ++i) {
            float* vertex = vertices.data() + i * CACHED_VERTEX_FLOATS;
            vertex[0] = clippedVertices[i * 2];
            vertex[1] = clippedVertices[i * 2 + 1];
            vertex[3] = clippedUVs[i * 2];
            vertex[4] = clippedUVs[i * 2 + 1];
            putColor(vertex, lightBytes, darkBytes);
        }
        indices.assign(clippedTriangles.begin(), clippedTriangles.end());
    } else {
        for (size_t i = 0; i < vertices.size(); i += CACHED_VERTEX_FLOATS)
            putColor(vertices.data() + i, lightBytes, darkBytes);
    }

    const size_t vertexBytes = vertices.size() * 4;
    const size_t indexBytes = indices.size() * 2;
    const int32_t texture = source->_texture->getRealTextureIndex();
    const int32_t blend = int32_t(slot.getData().getBlendMode());
    // Joining a segment means counting from its first vertex: with 28 floats in it already, 4
    // vertices come before, so indices 0, 1, 2 become 4, 5, 6.
    if (texture == textureIndex && blend == blendMode) {
        if (vertexBytes >= 1 && indexBytes >= 1 && segmentFloatCount > 6) {
            const auto shift = uint16_t(segmentFloatCount / CACHED_VERTEX_FLOATS);
            for (uint16_t& index : indices) index = uint16_t(index + shift);
        }
    } else {
        // The old segment gets its counts before push_back, after which the pointer to it may no
        // longer hold. The new one has zero counts until it is closed.
        closeSegment();
        frame.segments.push_back({0, 0, blend, source->_texture});
        open = &frame.segments.back();
        textureIndex = texture;
        blendMode = blend;
        segmentIndexCount = 0;
        segmentFloatCount = 0;
    }
    if (vertexBytes == 0 || indexBytes == 0) {
        clipper.stopClip(slot);
        return;
    }

    frame.vertices.ensureRoom(vertexBytes, true);
    frame.vertices.appendBytes(vertices.data(), vertexBytes);
    frame.indices.ensureRoom(indexBytes, true);
    frame.indices.appendBytes(indices.data(), indexBytes);
    segmentIndexCount += int32_t(indexBytes / 2);
    segmentFloatCount += int32_t(vertexBytes / 4);
    clipper.stopClip(slot);
}

} // namespace

// Adds a frame even when there is nothing to show, so that frame numbers keep matching time; such
// a frame has no segments, and the player draws nothing for it.
void bakeSkeletonFrame(Skeleton* skeleton, SkeletonClipping& clipper, CachedAnimation& animation) {
    animation.frames.push_back(std::make_unique<CachedFrame>());
    CachedFrame& frame = *animation.frames.back();
    if (skeleton == nullptr || skeleton->getColor().a == 0) return;

    Vector<Bone*>& bones = skeleton->getBones();
    frame.bones.reserve(bones.size());
    for (Bone* bone : bones) {
        ks::Mat4 matrix;
        // Column-major: elements 0, 1 and 4, 5 are the bone's axes and 12, 13 its position, so a
        // point x, y gets the horizontal position a * x + b * y + worldX.
        matrix.m[0] = bone->getA();
        matrix.m[1] = bone->getC();
        matrix.m[4] = bone->getB();
        matrix.m[5] = bone->getD();
        matrix.m[12] = bone->getWorldX();
        matrix.m[13] = bone->getWorldY();
        frame.bones.push_back(matrix);
    }

    FrameBaker baker{animation, frame, clipper};
    for (Slot* slot : skeleton->getDrawOrder()) {
        if (!slot->getBone().isActive()) continue;
        baker.bakeSlot(*slot);
    }
    // Ends a clip whose end slot never came; the clipper belongs to the caller and could carry it
    // into the next frame.
    clipper.stopClip();
    baker.closeSegment();
    baker.closeColor();
}

} // namespace spine
