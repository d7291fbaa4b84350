/*
 * Builds attachment vertices and tracks the live ones in a process-wide set: the constructor adds
 * the address, the destructor removes it, and the lookup casts an untyped renderer object only
 * when its address is listed. Freed addresses can come back, so each object also takes a fresh
 * serial number.
 */
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"

#include <unordered_set>

namespace spine {

namespace {

// Every attachment vertices alive; never destroyed, as some go during the process's exit.
std::unordered_set<const void*>& liveVertices() {
    static auto* live = new std::unordered_set<const void*>();
    return *live;
}

} // namespace

AttachmentVertices::AttachmentVertices(ks::middleware::Texture2D* texture, int vertexCount,
                                       uint16_t* indices, int indexCount)
    : _texture(texture), _triangles(std::make_unique<Triangles>()) {
    // Counts come from skeleton files: a negative one is no vertices at all.
    const int32_t count = vertexCount > 0 ? vertexCount : 0;
    if (count > 0) _verts = std::make_unique<V3F_T2F_C4B[]>(size_t(count));
    _triangles->verts = _verts.get();
    _triangles->vertCount = count;
    _triangles->indices = indices;
    _triangles->indexCount = indexCount > 0 ? indexCount : 0;
    liveVertices().insert(this);
    static uint64_t made = 0;
    // Starts at 1, so a serial of 0 matches no constructed object.
    _serial = ++made;
}

AttachmentVertices::~AttachmentVertices() { liveVertices().erase(this); }

AttachmentVertices* AttachmentVertices::of(void* rendererObject) {
    // Compares the address without reading through it, since it may point to another type.
    if (rendererObject == nullptr || liveVertices().count(rendererObject) == 0) return nullptr;
    return static_cast<AttachmentVertices*>(rendererObject);
}

AttachmentVertices* AttachmentVertices::copy() const {
    // The index array is shared, not duplicated, so it must outlive the copy as well.
    return new AttachmentVertices(nullptr, _triangles->vertCount, _triangles->indices,
                                  _triangles->indexCount);
}

int32_t firstIndexPastVertices(const Triangles& triangles) {
    if (triangles.indexCount > 0 && triangles.indices == nullptr) return 0;
    for (int32_t i = 0; i < triangles.indexCount; ++i) {
        // An index equal to the count is already past the end: with 4 vertices, indices 0, 3, 4
        // return 4.
        if (triangles.indices[i] >= triangles.vertCount) return triangles.indices[i];
    }
    return -1;
}

void disposeAttachmentVertices(void* vertices) {
    delete static_cast<AttachmentVertices*>(vertices);
}

} // namespace spine
