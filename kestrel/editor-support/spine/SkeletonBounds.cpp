/*
 * Turns the bounding boxes that a posed skeleton shows into world-space polygons and answers point
 * and segment queries against them. An update fills two lists in step, so a box and its polygon
 * share one index, and the coordinate queries walk the polygons and give back the box at the
 * matching index. Queries see the pose as it was at the last update, so that call must come after
 * posing and before them. The polygon queries do not consult the box around all polygons; a caller
 * who wants it as a cheap first test has to ask for it.
 */
#include "kestrel/editor-support/spine/SkeletonBounds.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"

#include <cfloat>

namespace spine {

SkeletonBounds::SkeletonBounds() = default;

SkeletonBounds::~SkeletonBounds() {
    // A polygon sits in one of the two lists at a time, so emptying both frees each one once. The
    // attachments are only referred to and are not freed here.
    deleteOwned(_polygonPool);
    deleteOwned(_polygons);
}

void SkeletonBounds::update(Skeleton& skeleton, bool updateAabb) {
    _boundingBoxes.clear();
    // Polygons move to the pool before the list is cleared, because the list holds the owning
    // pointers. Any polygon pointer a caller kept may describe another box after this.
    for (size_t i = 0; i < _polygons.size(); ++i) _polygonPool.add(_polygons[i]);
    _polygons.clear();

    Vector<Slot*>& slots = skeleton.getSlots();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot* slot = slots[i];
        // A skipped slot adds to neither list, so an index counts shown boxes, not slots.
        if (!slot->getBone().isActive()) continue;
        Attachment* attachment = slot->getAttachment();
        if (attachment == nullptr || !attachment->getRTTI().isExactly(BoundingBoxAttachment::rtti))
            continue;
        auto* box = static_cast<BoundingBoxAttachment*>(attachment);
        _boundingBoxes.add(box);
        Polygon* polygon;
        if (_polygonPool.size() > 0) {
            polygon = _polygonPool[_polygonPool.size() - 1];
            _polygonPool.removeAt(_polygonPool.size() - 1);
        } else {
            polygon = new (__FILE__, __LINE__) Polygon();
        }
        _polygons.add(polygon);
        const size_t count = box->getWorldVerticesLength();
        polygon->_count = int(count);
        // The buffer only grows: one that held 12 floats keeps them when reused for a box of 8,
        // and _count = 8 marks the valid part. Loops must therefore stop at _count, not at the
        // buffer's size.
        if (polygon->_vertices.size() < count) polygon->_vertices.setSize(count, 0);
        box->computeWorldVertices(*slot, polygon->_vertices);
    }

    if (!updateAabb) {
        // No box is computed: an open one that every point test still reads consistently.
        _minX = FLT_MIN;
        _minY = FLT_MIN;
        _maxX = FLT_MAX;
        _maxY = FLT_MAX;
        return;
    }
    // The inverted start lets the first vertex set all four sides. With no polygon it stays
    // inverted, and then no point lies inside.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (size_t i = 0; i < _polygons.size(); ++i) {
        Polygon* polygon = _polygons[i];
        for (int ii = 0; ii + 1 < polygon->_count; ii += 2) {
            const float x = polygon->_vertices[size_t(ii)], y = polygon->_vertices[size_t(ii + 1)];
            minX = x < minX ? x : minX;
            minY = y < minY ? y : minY;
            maxX = x > maxX ? x : maxX;
            maxY = y > maxY ? y : maxY;
        }
    }
    _minX = minX;
    _minY = minY;
    _maxX = maxX;
    _maxY = maxY;
}

bool SkeletonBounds::aabbcontainsPoint(float x, float y) {
    return x >= _minX && x <= _maxX && y >= _minY && y <= _maxY;
}

bool SkeletonBounds::aabbintersectsSegment(float x1, float y1, float x2, float y2) {
    // A segment with both ends on or beyond the same side is out. After this the endless line can
    // stand in for the segment, since one that stops short of the box along its line has already
    // been rejected.
    if ((x1 <= _minX && x2 <= _minX) || (y1 <= _minY && y2 <= _minY) ||
        (x1 >= _maxX && x2 >= _maxX) || (y1 >= _maxY && y2 >= _maxY)) {
        return false;
    }
    // A vertical segment makes the slope infinite, fails both y checks and is found by the x
    // checks: at x = 5 in a box from 0 to 10, the quotient is 0 and x stays 5.
    const float m = (y2 - y1) / (x2 - x1);
    float y = m * (_minX - x1) + y1;
    if (y > _minY && y < _maxY) return true;
    y = m * (_maxX - x1) + y1;
    if (y > _minY && y < _maxY) return true;
    float x = (_minY - y1) / m + x1;
    if (x > _minX && x < _maxX) return true;
    x = (_maxY - y1) / m + x1;
    return x > _minX && x < _maxX;
}

bool SkeletonBounds::aabbIntersectsSkeleton(SkeletonBounds& bounds) {
    return _minX < bounds._maxX && _maxX > bounds._minX && _minY < bounds._maxY &&
           _maxY > bounds._minY;
}

// Counts the edges crossed to the left of the point; an odd number means inside. For the square
// (0,0), (4,0), (4,4), (0,4) and the point (2,2), only the edge at x = 0 counts.
bool SkeletonBounds::containsPoint(Polygon* polygon, float x, float y) {
    const int n = polygon->_count;
    if (n < 2) return false;
    Vector<float>& v = polygon->_vertices;
    int previous = n - 2;
    bool inside = false;
    for (int i = 0; i + 1 < n; i += 2) {
        const float vertexY = v[size_t(i + 1)];
        const float prevY = v[size_t(previous + 1)];
        // One end must be strictly below y and the other at or above it, so a vertex exactly at y
        // is not counted twice where an edge pair passes through. Horizontal edges never qualify,
        // which also keeps the divisor below from being zero.
        if ((vertexY < y && prevY >= y) || (prevY < y && vertexY >= y)) {
            const float vertexX = v[size_t(i)];
            if (vertexX + (y - vertexY) / (prevY - vertexY) * (v[size_t(previous)] - vertexX) < x) {
                inside = !inside;
            }
        }
        previous = i;
    }
    return inside;
}

// Where boxes overlap, the one whose slot comes first in the skeleton's slot list wins.
BoundingBoxAttachment* SkeletonBounds::containsPoint(float x, float y) {
    for (size_t i = 0; i < _polygons.size(); ++i) {
        if (containsPoint(_polygons[i], x, y)) return _boundingBoxes[i];
    }
    return nullptr;
}

// Tests the segment against the polygon's edges only, so a segment lying wholly inside crosses
// nothing and gives false.
bool SkeletonBounds::intersectsSegment(Polygon* polygon, float x1, float y1, float x2, float y2) {
    const int n = polygon->_count;
    if (n < 2) return false;
    Vector<float>& v = polygon->_vertices;
    const float width12 = x1 - x2, height12 = y1 - y2;
    const float det1 = x1 * y2 - y1 * x2;
    // Starting from the last vertex makes the closing edge the first one tested; the length check
    // above keeps these indexes valid.
    float x3 = v[size_t(n - 2)], y3 = v[size_t(n - 1)];
    for (int i = 0; i + 1 < n; i += 2) {
        const float x4 = v[size_t(i)], y4 = v[size_t(i + 1)];
        const float det2 = x3 * y4 - y3 * x4;
        const float width34 = x3 - x4, height34 = y3 - y4;
        const float det3 = width12 * height34 - height12 * width34;
        // Intersection of the two endless lines; the range checks then confine it to both
        // segments. For (0,0)-(4,4) and the edge (0,4)-(4,0), det3 is -32 and x is -64 / -32 = 2.
        // Parallel lines make det3 zero, and the infinite or NaN result fails the checks.
        const float x = (det1 * width34 - width12 * det2) / det3;
        if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) &&
            ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
            const float y = (det1 * height34 - height12 * det2) / det3;
            if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) &&
                ((y >= y1 && y <= y2) || (y >= y2 && y <= y1))) {
                return true;
            }
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

BoundingBoxAttachment* SkeletonBounds::intersectsSegment(float x1, float y1, float x2, float y2) {
    for (size_t i = 0; i < _polygons.size(); ++i) {
        if (intersectsSegment(_polygons[i], x1, y1, x2, y2)) return _boundingBoxes[i];
    }
    return nullptr;
}

// Null when the box was not shown at the last update. The polygon stays owned by this object.
Polygon* SkeletonBounds::getPolygon(BoundingBoxAttachment* attachment) {
    const int index = _boundingBoxes.indexOf(attachment);
    return index < 0 ? nullptr : _polygons[size_t(index)];
}

} // namespace spine
