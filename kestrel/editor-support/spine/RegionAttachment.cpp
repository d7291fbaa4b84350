/*
 * Computes a textured quad in two stages. updateOffset bakes size, scale, rotation, position and
 * the region's trim into eight bone-space floats, and computeWorldVertices then applies only the
 * bone's matrix and world position to them. Setters do not refresh the baked corners, so
 * updateOffset has to run after a change and before the next computeWorldVertices. Texture
 * coordinates are set separately by setUVs.
 */
#include "kestrel/editor-support/spine/RegionAttachment.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/MathUtil.h"

namespace spine {

SPINE_RTTI_IMPL(RegionAttachment, Attachment)

RegionAttachment::RegionAttachment(const String& name) : Attachment(name) {
    // Sized up front because updateOffset and setUVs write by index and do not grow the vectors.
    _offset.setSize(8, 0);
    _uvs.setSize(8, 0);
}

RegionAttachment::~RegionAttachment() = default;

void RegionAttachment::updateOffset() {
    // Converts original-image units to attachment units, so the original size must not be zero.
    // With width 100, original width 50 and scale 1 the factor is 2; a region offset of 5 and
    // region width of 40 then give localX = -50 + 10 = -40 and localX2 = -40 + 80 = 40.
    const float regionScaleX = _width / _regionOriginalWidth * _scaleX;
    const float regionScaleY = _height / _regionOriginalHeight * _scaleY;
    const float localX = -_width / 2 * _scaleX + _regionOffsetX * regionScaleX;
    const float localY = -_height / 2 * _scaleY + _regionOffsetY * regionScaleY;
    const float localX2 = localX + _regionWidth * regionScaleX;
    const float localY2 = localY + _regionHeight * regionScaleY;
    const float cs = MathUtil::cosDeg(_rotation);
    const float sn = MathUtil::sinDeg(_rotation);
    const float localXCos = localX * cs + _x;
    const float localXSin = localX * sn;
    const float localYCos = localY * cs + _y;
    const float localYSin = localY * sn;
    const float localX2Cos = localX2 * cs + _x;
    const float localX2Sin = localX2 * sn;
    const float localY2Cos = localY2 * cs + _y;
    const float localY2Sin = localY2 * sn;
    // Each corner is the rotated point (x * cs - y * sn, y * cs + x * sn) plus the attachment
    // position, which was already added to the Cos terms. Adding it to the Sin terms as well would
    // count it twice.
    _offset[BLX] = localXCos - localYSin;
    _offset[BLY] = localYCos + localXSin;
    _offset[ULX] = localXCos - localY2Sin;
    _offset[ULY] = localY2Cos + localXSin;
    _offset[URX] = localX2Cos - localY2Sin;
    _offset[URY] = localY2Cos + localX2Sin;
    _offset[BRX] = localX2Cos - localYSin;
    _offset[BRY] = localYCos + localX2Sin;
}

// Read by index, the unrotated pairs are (u2, v2), (u, v2), (u, v), (u2, v). That lines up with
// the BR, BL, UL, UR order written by computeWorldVertices, not with the corner order of the
// offsets, so the two orders must change together. The rotate branch assigns the same four pairs a
// quarter turn round.
void RegionAttachment::setUVs(float u, float v, float u2, float v2, bool rotate) {
    if (rotate) {
        _uvs[URX] = u;
        _uvs[URY] = v2;
        _uvs[BRX] = u;
        _uvs[BRY] = v;
        _uvs[BLX] = u2;
        _uvs[BLY] = v;
        _uvs[ULX] = u2;
        _uvs[ULY] = v2;
    } else {
        _uvs[ULX] = u;
        _uvs[ULY] = v2;
        _uvs[URX] = u;
        _uvs[URY] = v;
        _uvs[BRX] = u2;
        _uvs[BRY] = v;
        _uvs[BLX] = u2;
        _uvs[BLY] = v2;
    }
}

// Passes on the raw buffer without resizing, so the vector must already be large enough.
void RegionAttachment::computeWorldVertices(Bone& bone, Vector<float>& worldVertices, size_t offset,
                                            size_t stride) {
    computeWorldVertices(bone, worldVertices.buffer(), offset, stride);
}

void RegionAttachment::computeWorldVertices(Bone& bone, float* worldVertices, size_t offset,
                                            size_t stride) {
    const float x = bone.getWorldX(), y = bone.getWorldY();
    const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
    // Output starts at BR although storage starts at BL.
    const int order[4][2] = {{BRX, BRY}, {BLX, BLY}, {ULX, ULY}, {URX, URY}};
    for (const auto& corner : order) {
        const float ox = _offset[corner[0]], oy = _offset[corner[1]];
        worldVertices[offset] = ox * a + oy * b + x;
        worldVertices[offset + 1] = ox * c + oy * d + y;
        // Stride counts floats from one corner to the next. Offset 0 and stride 5 write at 0, 5,
        // 10 and 15, so the buffer needs offset + 3 * stride + 2 floats.
        offset += stride;
    }
}

Attachment* RegionAttachment::copy() {
    RegionAttachment* copy = new (__FILE__, __LINE__) RegionAttachment(getName());
    copy->_regionWidth = _regionWidth;
    copy->_regionHeight = _regionHeight;
    copy->_regionOffsetX = _regionOffsetX;
    copy->_regionOffsetY = _regionOffsetY;
    copy->_regionOriginalWidth = _regionOriginalWidth;
    copy->_regionOriginalHeight = _regionOriginalHeight;
    copy->setRendererObject(getRendererObject());
    copy->_path = _path;
    copy->_x = _x;
    copy->_y = _y;
    copy->_scaleX = _scaleX;
    copy->_scaleY = _scaleY;
    copy->_rotation = _rotation;
    copy->_width = _width;
    copy->_height = _height;
    // The constructor has already filled both vectors with eight zeros, so they are cleared first;
    // merely appending would leave those zeros in the slots that are read. Copying the baked
    // corners also spares the copy a call to updateOffset.
    copy->_uvs.clearAndAddAll(_uvs);
    copy->_offset.clearAndAddAll(_offset);
    copy->_color.set(_color);
    return copy;
}

} // namespace spine
