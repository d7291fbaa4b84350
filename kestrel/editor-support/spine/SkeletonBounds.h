/*
 * Holds the polygons and the surrounding box that hit tests on a skeleton read, and keeps used
 * polygons for the next update. Before the first update the lists are empty and the box is all
 * zeros, so the polygon queries find nothing.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class BoundingBoxAttachment;
class Skeleton;

// The world-space polygon of one bounding box.
class Polygon : public SpineObject {
public:
    Polygon() { _vertices.ensureCapacity(16); }
    ~Polygon() override = default;
    // Packed x, y pairs; may be longer than the part in use.
    Vector<float> _vertices;
    // Number of valid floats, not points: a four-cornered box has 8.
    int _count = 0;
};

// Hit tests against the bounding boxes a posed skeleton currently shows.
class SkeletonBounds : public SpineObject {
public:
    SkeletonBounds();
    ~SkeletonBounds() override;

    void update(Skeleton& skeleton, bool updateAabb);
    bool aabbcontainsPoint(float x, float y);
    bool aabbintersectsSegment(float x1, float y1, float x2, float y2);
    bool aabbIntersectsSkeleton(SkeletonBounds& bounds);
    bool containsPoint(Polygon* polygon, float x, float y);
    BoundingBoxAttachment* containsPoint(float x, float y);
    bool intersectsSegment(Polygon* polygon, float x1, float y1, float x2, float y2);
    BoundingBoxAttachment* intersectsSegment(float x1, float y1, float x2, float y2);
    Polygon* getPolygon(BoundingBoxAttachment* attachment);
    float getWidth() const { return _maxX - _minX; }
    float getHeight() const { return _maxY - _minY; }
    float getMinX() const { return _minX; }
    float getMinY() const { return _minY; }
    float getMaxX() const { return _maxX; }
    float getMaxY() const { return _maxY; }
    // Runs parallel to the polygon list; reordering or changing just one breaks the queries.
    Vector<BoundingBoxAttachment*>& getBoundingBoxes() { return _boundingBoxes; }
    Vector<Polygon*>& getPolygons() { return _polygons; }

private:
    // Owned polygons waiting for reuse; none of them is also in _polygons.
    Vector<Polygon*> _polygonPool;
    Vector<BoundingBoxAttachment*> _boundingBoxes;
    Vector<Polygon*> _polygons;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
};

} // namespace spine
