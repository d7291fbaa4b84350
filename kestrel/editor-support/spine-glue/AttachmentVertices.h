#pragma once

#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace spine {

struct Color4B {
    uint8_t r{0};
    uint8_t g{0};
    uint8_t b{0};
    uint8_t a{0};
};

// One render vertex of a region or mesh attachment: position, texture coordinates, colour.
struct V3F_T2F_C4B {
    float x{0};
    float y{0};
    float z{0};
    float u{0};
    float v{0};
    Color4B color;
};
static_assert(sizeof(V3F_T2F_C4B) == 24, "vertex format 6 is 24 bytes");

struct Triangles {
    V3F_T2F_C4B* verts{nullptr}; // vertCount vertices, owned by the attachment vertices
    uint16_t* indices{nullptr};  // not owned
    int32_t vertCount{0};
    int32_t indexCount{0};
};

// The render vertices of one region or mesh attachment, carried as its renderer object. The
// creator sets u and v; positions and colours are recomputed by the renderers every frame.
class AttachmentVertices {
public:
    // Keeps a reference on the texture (which may be null); vertices start zeroed.
    AttachmentVertices(ks::middleware::Texture2D* texture, int vertexCount, uint16_t* indices,
                       int indexCount);
    virtual ~AttachmentVertices();
    AttachmentVertices(const AttachmentVertices&) = delete;
    AttachmentVertices& operator=(const AttachmentVertices&) = delete;

    // No texture, fresh zero vertices, the same indices and counts.
    AttachmentVertices* copy() const;

    // The attachment vertices that an attachment's renderer object is, or null when it is none:
    // an attachment the engine's loader never configured carries its atlas region there.
    // Main thread only.
    static AttachmentVertices* of(void* rendererObject);

    // A number no other attachment vertices of the process had, whatever memory they took up.
    uint64_t serial() const { return _serial; }

    ks::IntrusivePtr<ks::middleware::Texture2D> _texture;
    std::unique_ptr<Triangles> _triangles;

private:
    std::unique_ptr<V3F_T2F_C4B[]> _verts;
    uint64_t _serial{0};
};

// The first index that names a vertex the triangles do not have, or -1 when every one fits.
int32_t firstIndexPastVertices(const Triangles& triangles);

// An attachment named in the log for indices past its vertices, with the vertices it had then:
// an address alone may be another attachment's by the next frame.
using ReportedMesh = std::pair<const void*, uint64_t>;

// The dispose callback that attachments carry for their vertices: deletes them (nothing for
// null).
void disposeAttachmentVertices(void* vertices);

} // namespace spine
