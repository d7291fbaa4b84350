/*
 * Turns a mesh's region-relative texture coordinates into atlas coordinates, and copies or links
 * meshes. The region fields and _regionUVs are the input of updateUVs and _uvs is its output, so
 * it has to run again after either input changes. A linked mesh takes copies of its parent's
 * geometry but has region data of its own, which is why linking and the UV update are separate
 * steps.
 */
#include "kestrel/editor-support/spine/MeshAttachment.h"

namespace spine {

SPINE_RTTI_IMPL(MeshAttachment, VertexAttachment)

MeshAttachment::MeshAttachment(const String& name) : VertexAttachment(name) {}
MeshAttachment::~MeshAttachment() = default;

// Each case derives the size of the atlas page from the packed region, moves u and v back to the
// corner of the untrimmed image, and then maps 0..1 over that full image. Example without
// rotation: region width 100, original width 120, offset 10, u 0.25 to 0.5 give a page width of
// 400, a start of 0.225 and a span of 0.3, so region u 1 becomes 0.525.
void MeshAttachment::updateUVs() {
    const size_t n = _regionUVs.size();
    if (_uvs.size() != n) _uvs.setSize(n, 0);
    float u = _regionU, v = _regionV;
    float width, height;
    switch (_regionDegrees) {
    // The image lies on its side in the page, so region height is measured along u and region
    // width along v. The loop swaps the two coordinates for the same reason and flips the one that
    // runs along v.
    case 90: {
        const float textureWidth = _regionHeight / (_regionU2 - _regionU);
        const float textureHeight = _regionWidth / (_regionV2 - _regionV);
        u -= (_regionOriginalHeight - _regionOffsetY - _regionHeight) / textureWidth;
        v -= (_regionOriginalWidth - _regionOffsetX - _regionWidth) / textureHeight;
        width = _regionOriginalHeight / textureWidth;
        height = _regionOriginalWidth / textureHeight;
        for (size_t i = 0; i + 1 < n; i += 2) {
            _uvs[i] = u + _regionUVs[i + 1] * width;
            _uvs[i + 1] = v + (1 - _regionUVs[i]) * height;
        }
        return;
    }
    // Both axes keep their direction but run backwards, hence 1 minus each coordinate and trim
    // margins taken from the opposite sides.
    case 180: {
        const float textureWidth = _regionWidth / (_regionU2 - _regionU);
        const float textureHeight = _regionHeight / (_regionV2 - _regionV);
        u -= (_regionOriginalWidth - _regionOffsetX - _regionWidth) / textureWidth;
        v -= _regionOffsetY / textureHeight;
        width = _regionOriginalWidth / textureWidth;
        height = _regionOriginalHeight / textureHeight;
        for (size_t i = 0; i + 1 < n; i += 2) {
            _uvs[i] = u + (1 - _regionUVs[i]) * width;
            _uvs[i + 1] = v + (1 - _regionUVs[i + 1]) * height;
        }
        return;
    }
    // The axes are swapped as for 90 degrees, but here the coordinate along u is the flipped one.
    case 270: {
        const float textureHeight = _regionHeight / (_regionV2 - _regionV);
        const float textureWidth = _regionWidth / (_regionU2 - _regionU);
        u -= _regionOffsetY / textureWidth;
        v -= _regionOffsetX / textureHeight;
        width = _regionOriginalHeight / textureWidth;
        height = _regionOriginalWidth / textureHeight;
        for (size_t i = 0; i + 1 < n; i += 2) {
            _uvs[i] = u + (1 - _regionUVs[i + 1]) * width;
            _uvs[i + 1] = v + _regionUVs[i] * height;
        }
        return;
    }
    // Any angle other than 90, 180 or 270 is treated as unrotated.
    default: {
        const float textureWidth = _regionWidth / (_regionU2 - _regionU);
        const float textureHeight = _regionHeight / (_regionV2 - _regionV);
        u -= _regionOffsetX / textureWidth;
        v -= (_regionOriginalHeight - _regionOffsetY - _regionHeight) / textureHeight;
        width = _regionOriginalWidth / textureWidth;
        height = _regionOriginalHeight / textureHeight;
        for (size_t i = 0; i + 1 < n; i += 2) {
            _uvs[i] = u + _regionUVs[i] * width;
            _uvs[i + 1] = v + _regionUVs[i + 1] * height;
        }
        return;
    }
    }
}

// Takes a snapshot: later edits of the parent's lists do not reach this mesh until it is called
// again. Null only drops the link and keeps the geometry copied earlier. _uvs is not filled here,
// so updateUVs has to follow.
void MeshAttachment::setParentMesh(MeshAttachment* parentMesh) {
    _parentMesh = parentMesh;
    if (parentMesh == nullptr) return;
    _bones.clearAndAddAll(parentMesh->_bones);
    _vertices.clearAndAddAll(parentMesh->_vertices);
    _worldVerticesLength = parentMesh->_worldVerticesLength;
    _regionUVs.clearAndAddAll(parentMesh->_regionUVs);
    _triangles.clearAndAddAll(parentMesh->_triangles);
    _hullLength = parentMesh->_hullLength;
    _edges.clearAndAddAll(parentMesh->_edges);
    _width = parentMesh->_width;
    _height = parentMesh->_height;
}

// Copies just what belongs to the texture region, plus path and color; geometry and the mesh's
// width and height are left to the callers.
void MeshAttachment::copyRegionTo(MeshAttachment* other) {
    other->setRendererObject(getRendererObject()); // shared: no dispose on the copy
    other->_path = _path;
    other->_color.set(_color);
    other->_regionU = _regionU;
    other->_regionV = _regionV;
    other->_regionU2 = _regionU2;
    other->_regionV2 = _regionV2;
    other->_regionRotate = _regionRotate;
    other->_regionDegrees = _regionDegrees;
    other->_regionOffsetX = _regionOffsetX;
    other->_regionOffsetY = _regionOffsetY;
    other->_regionWidth = _regionWidth;
    other->_regionHeight = _regionHeight;
    other->_regionOriginalWidth = _regionOriginalWidth;
    other->_regionOriginalHeight = _regionOriginalHeight;
}

MeshAttachment* MeshAttachment::newLinkedMesh() {
    MeshAttachment* copy = new (__FILE__, __LINE__) MeshAttachment(getName());
    copyRegionTo(copy);
    copy->_deformAttachment = _deformAttachment;
    // Links to the parent of an already linked mesh instead of to this one, so links made here do
    // not grow into chains.
    copy->setParentMesh(_parentMesh != nullptr ? _parentMesh : this);
    // Needs both the region from copyRegionTo and the _regionUVs from setParentMesh, so it comes
    // last.
    copy->updateUVs();
    return copy;
}

// A linked mesh is copied as another link to the same parent. An unlinked one gets lists of its
// own, including the finished _uvs, so no UV update is needed.
Attachment* MeshAttachment::copy() {
    if (_parentMesh != nullptr) return newLinkedMesh();
    MeshAttachment* copy = new (__FILE__, __LINE__) MeshAttachment(getName());
    copyRegionTo(copy);
    copyTo(copy);
    copy->_regionUVs.clearAndAddAll(_regionUVs);
    copy->_uvs.clearAndAddAll(_uvs);
    copy->_triangles.clearAndAddAll(_triangles);
    copy->_hullLength = _hullLength;
    copy->_edges.clearAndAddAll(_edges);
    copy->_width = _width;
    copy->_height = _height;
    return copy;
}

} // namespace spine
