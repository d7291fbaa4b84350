/*
 * Cuts an outline into triangles by clipping ears, then joins the triangles into convex polygons.
 * triangulate keeps a shrinking list of vertex numbers with a concavity flag beside each one, and
 * isConcave refreshes the flags of the two neighbours after a clip. decompose takes that triangle
 * list with the same vertices, grows fans around a shared first vertex and uses winding to keep
 * them convex. Both return members that the next call of the same method refills, and polygon
 * storage moves between the result lists and the pools.
 */
#include "kestrel/editor-support/spine/Triangulator.h"

#include <initializer_list>

namespace spine {

Triangulator::Triangulator() = default;

Triangulator::~Triangulator() {
    // The polygons of the last decompose are still out of the pools, so they are deleted here.
    deleteOwned(_convexPolygons);
    deleteOwned(_convexPolygonsIndices);
}

// Expects x, y pairs that run clockwise with y pointing up, since isConcave takes such corners as
// convex. Yields vertex numbers, three per triangle; fewer than three vertices give an empty list.
// The square (0,0), (0,1), (1,1), (1,0) gives 3, 0, 1 and then 3, 1, 2.
Vector<int>& Triangulator::triangulate(Vector<float>& vertices) {
    const int vertexCount = int(vertices.size() >> 1);
    Vector<int>& indices = _indices;
    indices.clear();
    indices.ensureCapacity(size_t(vertexCount));
    indices.setSize(size_t(vertexCount), 0);
    for (int i = 0; i < vertexCount; ++i) indices[size_t(i)] = i;
    Vector<bool>& concave = _isConcaveArray;
    concave.ensureCapacity(size_t(vertexCount));
    concave.setSize(size_t(vertexCount), false);
    for (int i = 0; i < vertexCount; ++i)
        concave[size_t(i)] = isConcave(i, vertexCount, vertices, indices);

    Vector<int>& triangles = _triangles;
    triangles.clear();
    // n vertices make n - 2 triangles of three entries, so 5 vertices use 9 of the 12 places
    // reserved.
    triangles.ensureCapacity(size_t(vertexCount > 2 ? vertexCount - 2 : 0) * 4);

    int count = vertexCount;
    while (count > 3) {
        int previous = count - 1, i = 0, next = 1;
        for (;;) {
            if (!concave[size_t(i)]) {
                const int p1 = indices[size_t(previous)] << 1, p2 = indices[size_t(i)] << 1;
                const int p3 = indices[size_t(next)] << 1;
                const float p1x = vertices[size_t(p1)], p1y = vertices[size_t(p1 + 1)];
                const float p2x = vertices[size_t(p2)], p2y = vertices[size_t(p2 + 1)];
                const float p3x = vertices[size_t(p3)], p3y = vertices[size_t(p3 + 1)];
                bool ear = true;
                // Only concave vertices can block an ear. The walk starts past next and stops at
                // previous, which leaves out the triangle's own corners. Zero areas count as
                // inside, so a concave vertex lying on an edge blocks the ear too.
                for (int ii = (next + 1) % count; ii != previous; ii = (ii + 1) % count) {
                    if (!concave[size_t(ii)]) continue;
                    const int v = indices[size_t(ii)] << 1;
                    const float vx = vertices[size_t(v)], vy = vertices[size_t(v + 1)];
                    if (positiveArea(p3x, p3y, p1x, p1y, vx, vy) &&
                        positiveArea(p1x, p1y, p2x, p2y, vx, vy) &&
                        positiveArea(p2x, p2y, p3x, p3y, vx, vy)) {
                        ear = false;
                        break;
                    }
                }
                if (ear) break;
            }
            // next is 0 once the last vertex has been tried and no ear was found. The walk back
            // settles on the nearest vertex that is not concave, or on 0, and that one is clipped
            // anyway, so the outer loop still loses a vertex per pass and ends on crossing or
            // degenerate outlines.
            if (next == 0) {
                do {
                    if (!concave[size_t(i)]) break;
                    i--;
                } while (i > 0);
                break;
            }
            previous = i;
            i = next;
            next = (next + 1) % count;
        }

        triangles.add(indices[size_t((count + i - 1) % count)]);
        triangles.add(indices[size_t(i)]);
        triangles.add(indices[size_t((i + 1) % count)]);
        // Both lists lose the same entry, which keeps flag and vertex number at one position.
        indices.removeAt(size_t(i));
        concave.removeAt(size_t(i));
        count--;

        // Only the ear's neighbours got a new corner, so the other flags still hold. The vertex
        // after the ear has moved down into i, or is 0 when the ear was last: clipping i = 4 of 5
        // leaves count 4, previousIndex 3 and nextIndex 0.
        const int previousIndex = (count + i - 1) % count;
        const int nextIndex = i == count ? 0 : i;
        concave[size_t(previousIndex)] = isConcave(previousIndex, count, vertices, indices);
        concave[size_t(nextIndex)] = isConcave(nextIndex, count, vertices, indices);
    }

    if (count == 3) {
        triangles.add(indices[2]);
        triangles.add(indices[0]);
        triangles.add(indices[1]);
    }
    return triangles;
}

// The order of triangles matters: the first pass compares a triangle only with the fan built just
// before it. The index lists hold doubled vertex numbers, which are offsets into vertices.
// Polygons returned earlier go back to the pool first, so callers must not keep pointers to them.
Vector<Vector<float>*>& Triangulator::decompose(Vector<float>& vertices, Vector<int>& triangles) {
    Vector<Vector<float>*>& convexPolygons = _convexPolygons;
    for (size_t i = 0; i < convexPolygons.size(); ++i) _polygonPool.free(convexPolygons[i]);
    convexPolygons.clear();
    Vector<Vector<int>*>& convexPolygonsIndices = _convexPolygonsIndices;
    for (size_t i = 0; i < convexPolygonsIndices.size(); ++i)
        _polygonIndicesPool.free(convexPolygonsIndices[i]);
    convexPolygonsIndices.clear();

    Vector<int>* polygonIndices = _polygonIndicesPool.obtain();
    polygonIndices->clear();
    Vector<float>* polygon = _polygonPool.obtain();
    polygon->clear();

    // No offset is negative, so -1 makes the first triangle start a polygon.
    int fanBaseIndex = -1, lastWinding = 0;
    for (size_t i = 0, n = triangles.size(); i + 2 < n; i += 3) {
        const int t1 = triangles[i] << 1, t2 = triangles[i + 1] << 1, t3 = triangles[i + 2] << 1;
        const float x1 = vertices[size_t(t1)], y1 = vertices[size_t(t1 + 1)];
        const float x2 = vertices[size_t(t2)], y2 = vertices[size_t(t2 + 1)];
        const float x3 = vertices[size_t(t3)], y3 = vertices[size_t(t3 + 1)];

        bool merged = false;
        if (fanBaseIndex == t1) {
            const size_t o = polygon->size() - 4;
            Vector<float>& p = *polygon;
            // winding1 tests the corner at the old last point, winding2 the one at the fan base.
            // For the square above, 3, 1, 2 shares base offset 6 with 3, 0, 1, and both corners
            // turn the same way, which gives the polygon 3, 0, 1, 2.
            const int winding1 = winding(p[o], p[o + 1], p[o + 2], p[o + 3], x3, y3);
            const int winding2 = winding(x3, y3, p[0], p[1], p[2], p[3]);
            if (winding1 == lastWinding && winding2 == lastWinding) {
                polygon->add(x3);
                polygon->add(y3);
                polygonIndices->add(t3);
                merged = true;
            }
        }
        if (!merged) {
            if (polygon->size() > 0) {
                convexPolygons.add(polygon);
                convexPolygonsIndices.add(polygonIndices);
            } else {
                _polygonPool.free(polygon);
                _polygonIndicesPool.free(polygonIndices);
            }
            polygon = _polygonPool.obtain();
            polygon->clear();
            for (float v : {x1, y1, x2, y2, x3, y3}) polygon->add(v);
            polygonIndices = _polygonIndicesPool.obtain();
            polygonIndices->clear();
            polygonIndices->add(t1);
            polygonIndices->add(t2);
            polygonIndices->add(t3);
            lastWinding = winding(x1, y1, x2, y2, x3, y3);
            fanBaseIndex = t1;
        }
    }
    if (polygon->size() > 0) {
        convexPolygons.add(polygon);
        convexPolygonsIndices.add(polygonIndices);
    } else {
        _polygonPool.free(polygon);
        _polygonIndicesPool.free(polygonIndices);
    }

    // Absorb single triangles that extend a polygon's fan while it stays convex.
    for (size_t i = 0, n = convexPolygons.size(); i < n; ++i) {
        polygonIndices = convexPolygonsIndices[i];
        // An empty list marks a triangle that an earlier polygon has absorbed.
        if (polygonIndices->size() == 0) continue;
        const int firstIndex = (*polygonIndices)[0];
        const int lastIndex = (*polygonIndices)[polygonIndices->size() - 1];
        polygon = convexPolygons[i];
        const size_t o = polygon->size() - 4;
        float prevPrevX = (*polygon)[o], prevPrevY = (*polygon)[o + 1];
        float prevX = (*polygon)[o + 2], prevY = (*polygon)[o + 3];
        const float firstX = (*polygon)[0], firstY = (*polygon)[1];
        const float secondX = (*polygon)[2], secondY = (*polygon)[3];
        const int w = winding(prevPrevX, prevPrevY, prevX, prevY, firstX, firstY);

        for (size_t ii = 0; ii < n; ++ii) {
            if (ii == i) continue;
            Vector<int>* otherIndices = convexPolygonsIndices[ii];
            if (otherIndices->size() != 3) continue;
            const int otherFirstIndex = (*otherIndices)[0], otherSecondIndex = (*otherIndices)[1];
            const int otherLastIndex = (*otherIndices)[2];
            Vector<float>* otherPoly = convexPolygons[ii];
            const float x3 = (*otherPoly)[otherPoly->size() - 2],
                        y3 = (*otherPoly)[otherPoly->size() - 1];
            if (otherFirstIndex != firstIndex || otherSecondIndex != lastIndex) continue;
            const int winding1 = winding(prevPrevX, prevPrevY, prevX, prevY, x3, y3);
            const int winding2 = winding(x3, y3, firstX, firstY, secondX, secondY);
            if (winding1 == w && winding2 == w) {
                // Emptying marks the triangle as used. Its entry stays in place until the pass is
                // over, because n and the positions shared by both lists must hold.
                otherPoly->clear();
                otherIndices->clear();
                polygon->add(x3);
                polygon->add(y3);
                polygonIndices->add(otherLastIndex);
                prevPrevX = prevX;
                prevPrevY = prevY;
                prevX = x3;
                prevY = y3;
                ii = 0; // the scan goes on from 1
            }
        }
    }

    // Going backwards, a removal shifts only entries that were already visited.
    for (size_t i = convexPolygons.size(); i > 0; --i) {
        polygon = convexPolygons[i - 1];
        if (polygon->size() == 0) {
            convexPolygons.removeAt(i - 1);
            _polygonPool.free(polygon);
            polygonIndices = convexPolygonsIndices[i - 1];
            convexPolygonsIndices.removeAt(i - 1);
            _polygonIndicesPool.free(polygonIndices);
        }
    }
    return convexPolygons;
}

// Looks at the neighbours in the remaining outline, wrapping at both ends. A straight corner has
// zero area and counts as convex.
bool Triangulator::isConcave(int index, int vertexCount, Vector<float>& vertices,
                             Vector<int>& indices) {
    const int previous = indices[size_t((vertexCount + index - 1) % vertexCount)] << 1;
    const int current = indices[size_t(index)] << 1;
    const int next = indices[size_t((index + 1) % vertexCount)] << 1;
    return !positiveArea(vertices[size_t(previous)], vertices[size_t(previous + 1)],
                         vertices[size_t(current)], vertices[size_t(current + 1)],
                         vertices[size_t(next)], vertices[size_t(next + 1)]);
}

// The sum is twice the signed area, positive for clockwise points with y up: (0,0), (0,1), (1,0)
// gives 1 and the reverse order -1.
bool Triangulator::positiveArea(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y) {
    return p1x * (p3y - p2y) + p2x * (p1y - p3y) + p3x * (p2y - p1y) >= 0;
}

// The same sum as in positiveArea, rearranged and reduced to a sign that can be compared;
// collinear points give 1.
int Triangulator::winding(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y) {
    const float px = p2x - p1x, py = p2y - p1y;
    return p3x * py - p3y * px + px * p1y - p1x * py >= 0 ? 1 : -1;
}

} // namespace spine
