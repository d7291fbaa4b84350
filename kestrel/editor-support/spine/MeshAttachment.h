/*
 * Declares the mesh attachment: geometry lists, the placement of its image in a texture atlas, and
 * an optional link to a parent mesh. The setters only store values; nothing is recomputed until
 * updateUVs is called. The list getters return references to the members, so callers fill and edit
 * the lists in place.
 */
#pragma once

#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/HasRendererObject.h"
#include "kestrel/editor-support/spine/VertexAttachment.h"

namespace spine {

// A deformable textured mesh; a linked mesh copies its parent's geometry when linked.
class MeshAttachment : public VertexAttachment, public HasRendererObject {
    SPINE_RTTI_DECL
    SPINE_ALLOCATION_FROM(VertexAttachment)
public:
    explicit MeshAttachment(const String& name);
    ~MeshAttachment() override;

    // Rebuilds the atlas coordinates from the region fields and the region UVs; call it after
    // changing either.
    void updateUVs();
    MeshAttachment* getParentMesh() const { return _parentMesh; }
    // Overwrites this mesh's geometry with copies of the parent's; null leaves the geometry alone.
    void setParentMesh(MeshAttachment* parentMesh);
    MeshAttachment* newLinkedMesh();
    Attachment* copy() override;

    int getHullLength() const { return _hullLength; }
    void setHullLength(int v) { _hullLength = v; }
    // Input coordinates as u, v pairs, relative to the untrimmed image: 0 to 1 spans its full
    // width or height.
    Vector<float>& getRegionUVs() { return _regionUVs; }
    // Result of updateUVs, which resizes and overwrites it; edits made here are lost at the next
    // update.
    Vector<float>& getUVs() { return _uvs; }
    Vector<unsigned short>& getTriangles() { return _triangles; }
    Vector<unsigned short>& getEdges() { return _edges; }
    Color& getColor() { return _color; }
    const String& getPath() const { return _path; }
    void setPath(const String& v) { _path = v; }
    float getRegionU() const { return _regionU; }
    void setRegionU(float v) { _regionU = v; }
    float getRegionV() const { return _regionV; }
    void setRegionV(float v) { _regionV = v; }
    float getRegionU2() const { return _regionU2; }
    void setRegionU2(float v) { _regionU2 = v; }
    float getRegionV2() const { return _regionV2; }
    void setRegionV2(float v) { _regionV2 = v; }
    bool getRegionRotate() const { return _regionRotate; }
    void setRegionRotate(bool v) { _regionRotate = v; }
    int getRegionDegrees() const { return _regionDegrees; }
    // This value alone selects the mapping in updateUVs; the rotate flag is stored and copied but
    // not read there.
    void setRegionDegrees(int v) { _regionDegrees = v; }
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
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }

private:
    void copyRegionTo(MeshAttachment* other);

    // Size and offset of the trimmed image inside the original one; the difference from the
    // original size gives the margins that updateUVs adds back.
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
    // Not owned: the destructor does not delete it, and setting it takes no reference.
    MeshAttachment* _parentMesh = nullptr;
    Vector<float> _uvs;
    Vector<float> _regionUVs;
    Vector<unsigned short> _triangles;
    Vector<unsigned short> _edges;
    String _path;
    // Atlas rectangle of the trimmed image. updateUVs divides by u2 - u and v2 - v, so each pair
    // has to differ before it runs.
    float _regionU = 0, _regionV = 0, _regionU2 = 0, _regionV2 = 0;
    float _width = 0, _height = 0;
    Color _color{1, 1, 1, 1};
    int _hullLength = 0;
    bool _regionRotate = false;
    int _regionDegrees = 0;
};

} // namespace spine
