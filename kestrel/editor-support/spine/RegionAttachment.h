/*
 * Declares a quad attachment whose inputs are its placement in bone space, its size, and the part
 * of the original image that the region covers. These feed updateOffset, which stores bone-space
 * corners, and computeWorldVertices reads the stored corners, not the inputs. The usual order is
 * therefore setters, updateOffset, then computeWorldVertices for each bone pose.
 */
#pragma once

#include "kestrel/editor-support/spine/Attachment.h"
#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/HasRendererObject.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Bone;

// A textured quad. Corners (offset, uvs) are kept in the order BL, UL, UR, BR.
class RegionAttachment : public Attachment, public HasRendererObject {
    SPINE_RTTI_DECL
    SPINE_ALLOCATION_FROM(Attachment)
public:
    // Indices into both eight-float vectors, with each Y directly after its X.
    static constexpr int BLX = 0, BLY = 1, ULX = 2, ULY = 3, URX = 4, URY = 5, BRX = 6, BRY = 7;

    explicit RegionAttachment(const String& name);
    ~RegionAttachment() override;

    // Call again after changing position, rotation, scale, size or any region value; until then
    // the old corners stay in use.
    void updateOffset();
    // Independent of updateOffset: it writes only the texture coordinates, so either may be called
    // first.
    void setUVs(float u, float v, float u2, float v2, bool rotate);
    // Writes BR, BL, UL, UR.
    void computeWorldVertices(Bone& bone, float* worldVertices, size_t offset, size_t stride = 2);
    // The vector is not resized; with the default stride it needs offset + 8 entries.
    void computeWorldVertices(Bone& bone, Vector<float>& worldVertices, size_t offset,
                              size_t stride = 2);
    Attachment* copy() override;

    // The setters from here to the region sizes only store the value and recompute nothing.
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    float getRegionOffsetX() const { return _regionOffsetX; }
    void setRegionOffsetX(float v) { _regionOffsetX = v; }
    float getRegionOffsetY() const { return _regionOffsetY; }
    void setRegionOffsetY(float v) { _regionOffsetY = v; }
    float getRegionWidth() const { return _regionWidth; }
    void setRegionWidth(float v) { _regionWidth = v; }
    float getRegionHeight() const { return _regionHeight; }
    void setRegionHeight(float v) { _regionHeight = v; }
    float getRegionOriginalWidth() const { return _regionOriginalWidth; }
    void setRegionOriginalWidth(float v) { _regionOriginalWidth = v; }
    float getRegionOriginalHeight() const { return _regionOriginalHeight; }
    void setRegionOriginalHeight(float v) { _regionOriginalHeight = v; }
    // Gives access to the live corners. Direct edits last until updateOffset overwrites them, and
    // the vector must keep at least eight entries.
    Vector<float>& getOffset() { return _offset; }
    Vector<float>& getUVs() { return _uvs; }
    const String& getPath() const { return _path; }
    void setPath(const String& v) { _path = v; }
    Color& getColor() { return _color; }

private:
    // Scale starts at 1 because it multiplies the size; width and height start at 0 and have to be
    // set before the quad covers any area.
    float _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _width = 0, _height = 0;
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    // Divisors in updateOffset, so both need a non-zero value before it runs.
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
    Vector<float> _offset;
    Vector<float> _uvs;
    String _path;
    // All four channels start at 1, and the vertex code here does not read them.
    Color _color{1, 1, 1, 1};
};

} // namespace spine
