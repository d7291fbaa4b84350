/*
 * Holds the state of one clip at a time and the lists that its results land in. A caller opens a
 * clip with startClip, passes triangle lists through clipTriangles or clipTriangleList, reads the
 * clipped lists and closes with clipEnd or stopClip. The getters return references to the object's
 * own lists, so a result should be used up before the next list is clipped.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Triangulator.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class ClippingAttachment;
class Slot;

// Cuts drawn triangles to the inside of a clipping attachment's polygon, from its slot to its
// end slot. Working lists are reused: no allocation in steady state.
class SkeletonClipping : public SpineObject {
public:
    SkeletonClipping();
    ~SkeletonClipping() override;

    size_t startClip(Slot& slot, ClippingAttachment* clip);
    void clipEnd(Slot& slot) { stopClip(slot); }
    void clipEnd() { stopClip(); }
    void stopClip(Slot& slot);
    void stopClip();
    // Forwards its arguments unchanged, so both names give the same result.
    void clipTriangles(float* vertices, unsigned short* triangles, size_t trianglesLength,
                       float* uvs, size_t stride) {
        clipTriangleList(vertices, triangles, trianglesLength, uvs, stride);
    }
    void clipTriangleList(float* vertices, unsigned short* triangles, size_t trianglesLength,
                          float* uvs, size_t stride);
    bool isClipping() const { return _clipAttachment != nullptr; }
    bool isClippingActive() const { return isClipping(); }

    Vector<float>& getClippedVertices() { return _clippedVertices; }
    Vector<unsigned short>& getClippedTriangles() { return _clippedTriangles; }
    Vector<float>& getClippedUVs() { return _clippedUVs; }
    // The output accessors return the same three lists as the getClipped ones.
    Vector<float>& outputVertices() { return _clippedVertices; }
    Vector<unsigned short>& outputTriangles() { return _clippedTriangles; }
    Vector<float>& outputUVs() { return _clippedUVs; }

    // Reverses a counter-clockwise polygon (x, y pairs).
    static void makeClockwise(Vector<float>& polygon);

private:
    bool clip(float x1, float y1, float x2, float y2, float x3, float y3,
              Vector<float>* clippingArea, Vector<float>* output);

    Triangulator _triangulator;
    Vector<float> _clippingPolygon;
    Vector<float> _clipOutput;
    Vector<float> _clippedVertices;
    // Indices are 16-bit, so one result can address at most 65536 vertices.
    Vector<unsigned short> _clippedTriangles;
    Vector<float> _clippedUVs;
    Vector<float> _scratch;
    // Null means that no clip is open; isClipping tests nothing else.
    ClippingAttachment* _clipAttachment = nullptr;
    Vector<Vector<float>*>* _clippingPolygons = nullptr;
};

} // namespace spine
