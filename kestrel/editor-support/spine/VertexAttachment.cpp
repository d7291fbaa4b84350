/*
 * Turns an attachment's vertices into world positions, with one bone or with weighted bones. The
 * short overloads forward to the one that takes a float pointer, which picks the path by whether
 * _bones is empty. The slot supplies the bone, the skeleton and the current deform values.
 */
#include "kestrel/editor-support/spine/VertexAttachment.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"

namespace spine {

SPINE_RTTI_IMPL(VertexAttachment, Attachment)

namespace {
// Process-wide count of vertex attachments made, for their ids.
int nextVertexAttachmentId = 0;

int takeVertexAttachmentId() {
    // Ids step by 2048 (0, 2048, 4096), which leaves the low 11 bits zero, and they repeat after
    // 65536 attachments.
    const int n = nextVertexAttachmentId++;
    return (n & 65535) << 11;
}
} // namespace

VertexAttachment::VertexAttachment(const String& name)
    : Attachment(name), _deformAttachment(this), _id(takeVertexAttachmentId()) {}

VertexAttachment::~VertexAttachment() = default;

void VertexAttachment::computeWorldVertices(Slot& slot, float* worldVertices) {
    computeWorldVertices(slot, 0, _worldVerticesLength, worldVertices, 0, 2);
}

// Nothing here resizes the vector; it must already have room for the output.
void VertexAttachment::computeWorldVertices(Slot& slot, Vector<float>& worldVertices) {
    computeWorldVertices(slot, 0, _worldVerticesLength, worldVertices.buffer(), 0, 2);
}

void VertexAttachment::computeWorldVertices(Slot& slot, size_t start, size_t count,
                                            Vector<float>& worldVertices, size_t offset,
                                            size_t stride) {
    computeWorldVertices(slot, start, count, worldVertices.buffer(), offset, stride);
}

void VertexAttachment::computeWorldVertices(Slot& slot, size_t start, size_t count,
                                            float* worldVertices, size_t offset, size_t stride) {
    // start and count are in floats, two per vertex, and stride is the distance between output
    // vertices: count 8 with stride 5 and offset 0 writes at 0, 5, 10 and 15.
    const size_t end = offset + (count >> 1) * stride;
    Vector<float>& deform = slot.getDeform();
    if (_bones.size() == 0) {
        // Without weights, deform replaces the vertices; with weights, further down, it holds
        // offsets that are added per influence.
        const Vector<float>& source = deform.size() > 0 ? deform : _vertices;
        Bone& bone = slot.getBone();
        const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
        const float x = bone.getWorldX(), y = bone.getWorldY();
        for (size_t v = start, w = offset; w < end; v += 2, w += stride) {
            const float vx = source[v], vy = source[v + 1];
            worldVertices[w] = vx * a + vy * b + x;
            worldVertices[w + 1] = vx * c + vy * d + y;
        }
        return;
    }
    // Steps over the vertices before start. With start 4 and bone counts 2 and 1, v ends at 5 and
    // skip at 3, so b starts at 9 and f at 6.
    size_t v = 0, skip = 0;
    for (size_t i = 0; i < start; i += 2) {
        const size_t n = _bones[v];
        v += n + 1;
        skip += n;
    }
    Vector<Bone*>& skeletonBones = slot.getBone().getSkeleton().getBones();
    const bool deformed = deform.size() > 0;
    size_t b = skip * 3, f = skip << 1;
    for (size_t w = offset; w < end; w += stride) {
        float wx = 0, wy = 0;
        size_t n = _bones[v++];
        // Turns the bone count into the end position of this vertex's bone indices.
        n += v;
        for (; v < n; ++v, b += 3) {
            Bone* bone = skeletonBones[_bones[v]];
            float vx = _vertices[b], vy = _vertices[b + 1];
            const float weight = _vertices[b + 2];
            if (deformed) {
                vx += deform[f];
                vy += deform[f + 1];
                f += 2;
            }
            wx += (vx * bone->getA() + vy * bone->getB() + bone->getWorldX()) * weight;
            wy += (vx * bone->getC() + vy * bone->getD() + bone->getWorldY()) * weight;
        }
        worldVertices[w] = wx;
        worldVertices[w + 1] = wy;
    }
}

void VertexAttachment::copyTo(VertexAttachment* other) {
    other->_bones.clearAndAddAll(_bones);
    other->_vertices.clearAndAddAll(_vertices);
    other->_worldVerticesLength = _worldVerticesLength;
    // A source that is its own deform attachment leaves other pointing to the source, not to
    // itself.
    other->_deformAttachment = _deformAttachment;
}

} // namespace spine
