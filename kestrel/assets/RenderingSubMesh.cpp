#include "kestrel/assets/RenderingSubMesh.h"

namespace ks {

RenderingSubMesh::RenderingSubMesh(const BufferList& vertexBuffers,
                                   const std::vector<gfx::Attribute>& attributes,
                                   gfx::PrimitiveMode primitiveMode, gfx::Buffer* indexBuffer,
                                   gfx::Buffer* indirectBuffer, bool isOwnerOfIndexBuffer)
    : _isOwnerOfIndexBuffer(isOwnerOfIndexBuffer),
      _vertexBuffers(vertexBuffers),
      _attributes(attributes),
      _indexBuffer(indexBuffer),
      _indirectBuffer(indirectBuffer),
      _primitiveMode(primitiveMode) {}

RenderingSubMesh::~RenderingSubMesh() { destroy(); }

bool RenderingSubMesh::destroy() {
    _vertexBuffers.clear();
    _indexBuffer = nullptr;
    _indirectBuffer = nullptr;
    return true;
}

} // namespace ks
