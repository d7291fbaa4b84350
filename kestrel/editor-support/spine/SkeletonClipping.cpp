/*
 * Cuts textured triangles down to the area of a clipping attachment, which may be concave.
 * Starting a clip splits that area into convex polygons; each triangle is then cut against every
 * piece until one contains it whole, and the results gather in the clipped vertex, UV and index
 * lists. Those lists are rebuilt by each call that clips triangles and emptied when the clip
 * stops, so they must be read in between. One clip is active at a time, from its start until its
 * end slot or an explicit stop.
 */
#include "kestrel/editor-support/spine/SkeletonClipping.h"

#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/SlotData.h"

#include <initializer_list>

namespace spine {

SkeletonClipping::SkeletonClipping() {
    _clipOutput.ensureCapacity(128);
    _clippedVertices.ensureCapacity(128);
    _clippedTriangles.ensureCapacity(128);
    _clippedUVs.ensureCapacity(128);
}

SkeletonClipping::~SkeletonClipping() = default;

size_t SkeletonClipping::startClip(Slot& slot, ClippingAttachment* clip) {
    // While a clip is active a further start is ignored and gives 0, and the running clip stays as
    // it is.
    if (_clipAttachment != nullptr || clip == nullptr) return 0;
    _clipAttachment = clip;
    const size_t n = clip->getWorldVerticesLength();
    _clippingPolygon.setSize(n, 0);
    clip->computeWorldVertices(slot, 0, n, _clippingPolygon, 0, 2);
    if (n < 6) {
        // Fewer than three points enclose nothing: no convex polygon, so nothing is drawn.
        _clippingPolygons = nullptr;
        return 0;
    }
    // The winding is fixed first on the whole outline and again on each piece, because the inside
    // test in clip() depends on it.
    makeClockwise(_clippingPolygon);
    _clippingPolygons =
        &_triangulator.decompose(_clippingPolygon, _triangulator.triangulate(_clippingPolygon));
    for (size_t i = 0; i < _clippingPolygons->size(); ++i) {
        Vector<float>* polygon = (*_clippingPolygons)[i];
        makeClockwise(*polygon);
        // Repeating the first point closes the ring, so clip() can read each edge as four
        // consecutive floats. A four-cornered piece grows from 8 to 10 floats.
        polygon->add((*polygon)[0]);
        polygon->add((*polygon)[1]);
    }
    return _clippingPolygons->size();
}

void SkeletonClipping::stopClip(Slot& slot) {
    // A clip whose end slot is null never matches here and lasts until the plain stopClip() is
    // called.
    if (_clipAttachment != nullptr && _clipAttachment->getEndSlot() == &slot.getData()) stopClip();
}

void SkeletonClipping::stopClip() {
    if (_clipAttachment == nullptr) return;
    _clipAttachment = nullptr;
    // Only the pointer is dropped; the polygons were taken by reference from the triangulator's
    // result and are not freed here.
    _clippingPolygons = nullptr;
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
    _clippingPolygon.clear();
}

// The stride counts floats and applies to positions and UVs alike, so both pointers may lead into
// one interleaved array. The output is packed in pairs instead. With a clip of too few points
// there are no pieces, and the output is empty.
void SkeletonClipping::clipTriangleList(float* vertices, unsigned short* triangles,
                                        size_t trianglesLength, float* uvs, size_t stride) {
    Vector<float>& clipOutput = _clipOutput;
    Vector<float>& clippedVertices = _clippedVertices;
    Vector<unsigned short>& clippedTriangles = _clippedTriangles;
    const size_t polygonsCount = _clippingPolygons != nullptr ? _clippingPolygons->size() : 0;
    // Number of the next output vertex, while s below is a position in floats, twice as large.
    size_t index = 0;
    clippedVertices.clear();
    _clippedUVs.clear();
    clippedTriangles.clear();

    for (size_t i = 0; i + 2 < trianglesLength; i += 3) {
        size_t vertexOffset = triangles[i] * stride;
        const float x1 = vertices[vertexOffset], y1 = vertices[vertexOffset + 1];
        const float u1 = uvs[vertexOffset], v1 = uvs[vertexOffset + 1];
        vertexOffset = triangles[i + 1] * stride;
        const float x2 = vertices[vertexOffset], y2 = vertices[vertexOffset + 1];
        const float u2 = uvs[vertexOffset], v2 = uvs[vertexOffset + 1];
        vertexOffset = triangles[i + 2] * stride;
        const float x3 = vertices[vertexOffset], y3 = vertices[vertexOffset + 1];
        const float u3 = uvs[vertexOffset], v3 = uvs[vertexOffset + 1];

        for (size_t p = 0; p < polygonsCount; ++p) {
            const size_t s = clippedVertices.size();
            if (clip(x1, y1, x2, y2, x3, y3, (*_clippingPolygons)[p], &clipOutput)) {
                const size_t clipOutputLength = clipOutput.size();
                // Cut away entirely by this piece; another piece may still cover part of the
                // triangle.
                if (clipOutputLength == 0) continue;
                // These terms set up barycentric weights: a, b and c say how much corners 1, 2 and
                // 3 contribute to a point. At corner 1 they come to 1, 0 and 0, so its UV is kept
                // unchanged.
                const float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
                const float d = 1 / (d0 * d2 + d1 * (y1 - y3));
                const size_t clipOutputCount = clipOutputLength >> 1;
                clippedVertices.setSize(s + clipOutputCount * 2, 0);
                _clippedUVs.setSize(s + clipOutputCount * 2, 0);
                for (size_t ii = 0; ii < clipOutputLength; ii += 2) {
                    const float x = clipOutput[ii], y = clipOutput[ii + 1];
                    clippedVertices[s + ii] = x;
                    clippedVertices[s + ii + 1] = y;
                    const float c0 = x - x3, c1 = y - y3;
                    const float a = (d0 * c0 + d1 * c1) * d;
                    const float b = (d4 * c0 + d2 * c1) * d;
                    const float c = 1 - a - b;
                    _clippedUVs[s + ii] = u1 * a + u2 * b + u3 * c;
                    _clippedUVs[s + ii + 1] = v1 * a + v2 * b + v3 * c;
                }
                // The cut shape is convex, so a fan from its first vertex covers it. Four vertices
                // starting at index 3 give the triangles 3, 4, 5 and 3, 5, 6.
                for (size_t ii = 1; ii + 1 < clipOutputCount; ++ii) {
                    clippedTriangles.add((unsigned short)index);
                    clippedTriangles.add((unsigned short)(index + ii));
                    clippedTriangles.add((unsigned short)(index + ii + 1));
                }
                index += clipOutputCount;
            } else {
                // The triangle lies wholly inside this convex piece, so the original corners are
                // used, clipOutput is ignored and the remaining pieces are skipped.
                for (float v : {x1, y1, x2, y2, x3, y3}) clippedVertices.add(v);
                for (float v : {u1, v1, u2, v2, u3, v3}) _clippedUVs.add(v);
                clippedTriangles.add((unsigned short)index);
                clippedTriangles.add((unsigned short)(index + 1));
                clippedTriangles.add((unsigned short)(index + 2));
                index += 3;
                break;
            }
        }
    }
}

// Cuts the triangle by one edge of the closed convex ring after another, each pass reading the
// previous pass's result. True with an empty output means nothing is left; false means no edge
// touched the triangle.
bool SkeletonClipping::clip(float x1, float y1, float x2, float y2, float x3, float y3,
                            Vector<float>* clippingArea, Vector<float>* output) {
    Vector<float>* originalOutput = output;
    bool clipped = false;
    // The parity choice makes the last pass land in the caller's output.
    Vector<float>* input;
    // A closed square has 10 floats and needs four passes: 10 % 4 is 2, so the first writes to
    // _scratch and the fourth to the caller's output. A closed triangle has 8 and needs three, so
    // its first pass already writes there.
    if (clippingArea->size() % 4 >= 2) {
        input = output;
        output = &_scratch;
    } else {
        input = &_scratch;
    }
    input->clear();
    // The first corner is repeated so that the loop below also sees the side from corner 3 back to
    // corner 1.
    for (float v : {x1, y1, x2, y2, x3, y3, x1, y1}) input->add(v);
    output->clear();

    Vector<float>& clippingVertices = *clippingArea;
    const size_t clippingVerticesLast = clippingArea->size() - 4;
    for (size_t i = 0;; i += 2) {
        const float edgeX = clippingVertices[i], edgeY = clippingVertices[i + 1];
        const float edgeX2 = clippingVertices[i + 2], edgeY2 = clippingVertices[i + 3];
        const float deltaX = edgeX - edgeX2, deltaY = edgeY - edgeY2;
        Vector<float>& inputVertices = *input;
        const size_t inputVerticesLength = input->size() - 2, outputStart = output->size();
        for (size_t ii = 0; ii < inputVerticesLength; ii += 2) {
            const float inputX = inputVertices[ii], inputY = inputVertices[ii + 1];
            const float inputX2 = inputVertices[ii + 2], inputY2 = inputVertices[ii + 3];
            // Positive means inside for a clockwise edge. A point exactly on the edge's line gives
            // 0 and counts as outside, so a triangle that merely touches the border is reported as
            // clipped.
            const bool side2 = deltaX * (inputY2 - edgeY2) - deltaY * (inputX2 - edgeX2) > 0;
            const bool side1 = deltaX * (inputY - edgeY2) - deltaY * (inputX - edgeX2) > 0;
            if (side1 && side2) {
                output->add(inputX2);
                output->add(inputY2);
                continue;
            }
            // Leaving the area adds just the crossing point; entering adds the crossing and then
            // the end point. With both ends outside nothing is added.
            if (side1 || side2) {
                const float c0 = inputY2 - inputY, c2 = inputX2 - inputX;
                const float s = c0 * (edgeX2 - edgeX) - c2 * (edgeY2 - edgeY);
                // ua is the fraction along the clipping edge. For the edge (0,0)-(0,4) and a side
                // from (-2,1) to (2,1), s is -16 and ua is -4 / -16 = 0.25, giving (0,1). Nearly
                // parallel lines would divide by almost zero, so the edge's start is used.
                if (MathUtil::abs(s) > 0.000001f) {
                    const float ua = (c2 * (edgeY - inputY) - c0 * (edgeX - inputX)) / s;
                    output->add(edgeX + (edgeX2 - edgeX) * ua);
                    output->add(edgeY + (edgeY2 - edgeY) * ua);
                } else {
                    output->add(edgeX);
                    output->add(edgeY);
                }
                if (side2) {
                    output->add(inputX2);
                    output->add(inputY2);
                }
            }
            clipped = true;
        }
        // No point survived this edge, so later edges cannot bring any back.
        if (outputStart == output->size()) {
            originalOutput->clear();
            return true;
        }
        // Closes the ring again for the next pass, which relies on the repeated first point.
        output->add((*output)[0]);
        output->add((*output)[1]);
        if (i == clippingVerticesLast) break;
        Vector<float>* temp = output;
        output = input;
        // Cleared only now, as this buffer was the input of the pass just finished.
        output->clear();
        input = temp;
    }

    if (originalOutput != output) {
        originalOutput->clear();
        for (size_t i = 0, n = output->size() - 2; i < n; ++i) originalOutput->add((*output)[i]);
    } else {
        // Drops the closing point, so the caller's fan does not get a duplicate vertex.
        originalOutput->setSize(originalOutput->size() - 2, 0);
    }
    return clipped;
}

// Sums the cross products of neighbouring points, which gives twice the signed area, and reverses
// the point order unless the sum is negative. For (0,0), (4,0), (4,4), (0,4) the sum is 32, so the
// order becomes (0,4), (4,4), (4,0), (0,0).
void SkeletonClipping::makeClockwise(Vector<float>& polygon) {
    const size_t verticesLength = polygon.size();
    // Also keeps the unsigned subtractions below from wrapping on an empty polygon.
    if (verticesLength < 4) return;
    float area =
        polygon[verticesLength - 2] * polygon[1] - polygon[0] * polygon[verticesLength - 1];
    for (size_t i = 0, n = verticesLength - 3; i < n; i += 2) {
        const float p1x = polygon[i], p1y = polygon[i + 1];
        const float p2x = polygon[i + 2], p2y = polygon[i + 3];
        area += p1x * p2y - p2x * p1y;
    }
    if (area < 0) return;
    // Swaps whole x, y pairs from both ends inward; with an odd number of points the middle one is
    // swapped with itself.
    for (size_t i = 0, lastX = verticesLength - 2, n = verticesLength >> 1; i < n; i += 2) {
        const float x = polygon[i], y = polygon[i + 1];
        const size_t other = lastX - i;
        polygon[i] = polygon[other];
        polygon[i + 1] = polygon[other + 1];
        polygon[other] = x;
        polygon[other + 1] = y;
    }
}

} // namespace spine
