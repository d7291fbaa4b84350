/*
 * Splits an outline of flat x, y pairs into triangles and joins those into convex pieces. The list
 * from triangulate is meant to go on to decompose with the same vertices; earClip and mergeConvex
 * merely forward to these two.
 */
#pragma once

#include "kestrel/editor-support/spine/Pool.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

// Ear clipping and merging of the ears into convex fans. Results are owned storage, valid until
// the next call.
class Triangulator : public SpineObject {
public:
    Triangulator();
    ~Triangulator() override;

    Vector<int>& triangulate(Vector<float>& vertices);
    Vector<int>& earClip(Vector<float>& vertices) { return triangulate(vertices); }
    Vector<Vector<float>*>& decompose(Vector<float>& vertices, Vector<int>& triangles);
    Vector<Vector<float>*>& mergeConvex(Vector<float>& vertices, Vector<int>& triangles) {
        return decompose(vertices, triangles);
    }

private:
    static bool isConcave(int index, int vertexCount, Vector<float>& vertices,
                          Vector<int>& indices);
    static bool positiveArea(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y);
    static int winding(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y);

    // Entry i of this list and of _convexPolygonsIndices describes the same polygon, so both must
    // change together.
    Vector<Vector<float>*> _convexPolygons;
    Vector<Vector<int>*> _convexPolygonsIndices;
    Vector<int> _indices;
    // Parallel to _indices while ears are clipped.
    Vector<bool> _isConcaveArray;
    Vector<int> _triangles;
    Pool<Vector<float>> _polygonPool;
    Pool<Vector<int>> _polygonIndicesPool;
};

} // namespace spine
