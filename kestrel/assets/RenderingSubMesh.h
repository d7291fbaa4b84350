#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ks {

class Mesh;

// The graphics-side form of one mesh primitive: the buffers and attributes one draw needs.
// Held through the intrusive count; main thread only.
class RenderingSubMesh : public RefCounted {
public:
    using BufferList = std::vector<IntrusivePtr<gfx::Buffer>>;

    RenderingSubMesh(const BufferList& vertexBuffers, const std::vector<gfx::Attribute>& attributes,
                     gfx::PrimitiveMode primitiveMode, gfx::Buffer* indexBuffer = nullptr,
                     gfx::Buffer* indirectBuffer = nullptr, bool isOwnerOfIndexBuffer = true);
    ~RenderingSubMesh() override;

    const std::vector<gfx::Attribute>& getAttributes() const { return _attributes; }
    const BufferList& getVertexBuffers() const { return _vertexBuffers; }
    gfx::Buffer* getIndexBuffer() const { return _indexBuffer.get(); }
    gfx::Buffer* getIndirectBuffer() const { return _indirectBuffer.get(); }
    gfx::PrimitiveMode getPrimitiveMode() const { return _primitiveMode; }

    // Not counted: the mesh clears it on the sub-meshes it drops.
    Mesh* getMesh() const { return _mesh; }
    void setMesh(Mesh* mesh) { _mesh = mesh; }
    const std::optional<uint32_t>& getSubMeshIdx() const { return _subMeshIdx; }
    void setSubMeshIdx(const std::optional<uint32_t>& idx) { _subMeshIdx = idx; }

    void setDrawInfo(const gfx::DrawInfo& info) { _drawInfo = info; }
    std::optional<gfx::DrawInfo>& getDrawInfo() { return _drawInfo; }
    const std::optional<gfx::DrawInfo>& getDrawInfo() const { return _drawInfo; }

    // Drops the CPU copy of the geometry derived from the mesh (none is kept yet).
    void invalidateGeometricInfo() {}

    // Releases the graphics buffers; always true.
    bool destroy();

private:
    bool _isOwnerOfIndexBuffer{true};
    Mesh* _mesh{nullptr};
    std::optional<uint32_t> _subMeshIdx;
    BufferList _vertexBuffers;
    std::vector<gfx::Attribute> _attributes;
    IntrusivePtr<gfx::Buffer> _indexBuffer;
    IntrusivePtr<gfx::Buffer> _indirectBuffer;
    gfx::PrimitiveMode _primitiveMode{gfx::PrimitiveMode::TRIANGLE_LIST};
    std::optional<gfx::DrawInfo> _drawInfo;
};

} // namespace ks
