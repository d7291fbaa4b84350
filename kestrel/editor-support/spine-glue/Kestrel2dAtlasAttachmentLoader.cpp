#include "kestrel/editor-support/spine-glue/Kestrel2dAtlasAttachmentLoader.h"

#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"

#include <climits>
#include <cstddef>

namespace spine {

namespace {

// Every region attachment's quad: two triangles over the four corners. Shared, never written.
uint16_t QUAD_TRIANGLES[6] = {0, 1, 2, 2, 3, 0};

ks::middleware::Texture2D* pageTexture(void* region) {
    const AtlasPage* page = region != nullptr ? static_cast<AtlasRegion*>(region)->page : nullptr;
    return page != nullptr ? static_cast<ks::middleware::Texture2D*>(page->getRendererObject())
                           : nullptr;
}

// Vertex i takes uvs[2i] and uvs[2i + 1]; a file with fewer uvs than vertices leaves the rest
// at zero instead of reading past the list.
void copyUVs(AttachmentVertices& vertices, Vector<float>& uvs) {
    Triangles& triangles = *vertices._triangles;
    const size_t pairs = uvs.size() / 2;
    for (size_t i = 0; i < size_t(triangles.vertCount) && i < pairs; ++i) {
        triangles.verts[i].u = uvs[2 * i];
        triangles.verts[i].v = uvs[2 * i + 1];
    }
}

} // namespace

Kestrel2dAtlasAttachmentLoader::Kestrel2dAtlasAttachmentLoader(Atlas* atlas)
    : AtlasAttachmentLoader(atlas) {}

Kestrel2dAtlasAttachmentLoader::~Kestrel2dAtlasAttachmentLoader() = default;

void Kestrel2dAtlasAttachmentLoader::configureAttachment(Attachment* attachment) {
    if (attachment == nullptr) return;
    if (attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
        auto* region = static_cast<RegionAttachment*>(attachment);
        // At this point the renderer object is the atlas region the base loader bound.
        auto* vertices =
            new AttachmentVertices(pageTexture(region->getRendererObject()), 4, QUAD_TRIANGLES, 6);
        copyUVs(*vertices, region->getUVs());
        region->setRendererObject(vertices, disposeAttachmentVertices);
    } else if (attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
        auto* mesh = static_cast<MeshAttachment*>(attachment);
        Vector<unsigned short>& triangles = mesh->getTriangles();
        const size_t vertexCount = mesh->getWorldVerticesLength() / 2;
        auto* vertices = new AttachmentVertices(
            pageTexture(mesh->getRendererObject()), vertexCount > INT_MAX ? 0 : int(vertexCount),
            triangles.buffer(), triangles.size() > INT_MAX ? 0 : int(triangles.size()));
        copyUVs(*vertices, mesh->getUVs());
        mesh->setRendererObject(vertices, disposeAttachmentVertices);
    }
}

} // namespace spine
