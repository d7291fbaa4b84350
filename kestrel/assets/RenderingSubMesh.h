#pragma once

#include "kestrel/assets/Mesh.h"
#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ks {

struct IFlatBuffer {
    uint32_t stride{0};
    uint32_t count{0};
    Uint8Array buffer;
};

struct BoundingBox {
    Vec3 min;
    Vec3 max;
};

// Where a sub-mesh's vertex-id stream sits: its vertex stream and its attribute index.
struct VertexIdChannel {
    uint32_t stream{0};
    uint32_t index{0};
};

struct IGeometricInfo {
    Float32Array positions;
    std::optional<IndexArray> indices;
    std::optional<bool> doubleSided;
    BoundingBox boundingBox;
};

// The graphics-side form of one mesh primitive: the buffers and attributes one draw needs, and
// what is derived from the mesh's CPU data on demand (geometric info, flat buffers, joint-mapped
// buffers, a vertex-id stream). Held through the intrusive count; main thread only.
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
    const gfx::InputAssemblerInfo& getIaInfo() const { return _iaInfo; }
    // Skinned models point the vertex streams at the joint-mapped ones while a sub-model builds.
    gfx::InputAssemblerInfo& getIaInfo() { return _iaInfo; }

    // Not counted: the mesh clears it on the sub-meshes it drops and when it dies.
    // The mesh holds its sub-meshes: a sub-mesh names its mesh weakly.
    Mesh* getMesh() const { return _mesh.get(); }
    void setMesh(Mesh* mesh) { _mesh = mesh; }
    const std::optional<uint32_t>& getSubMeshIdx() const { return _subMeshIdx; }
    void setSubMeshIdx(const std::optional<uint32_t>& idx) { _subMeshIdx = idx; }

    void setDrawInfo(const gfx::DrawInfo& info) { _drawInfo = info; }
    std::optional<gfx::DrawInfo>& getDrawInfo() { return _drawInfo; }
    const std::optional<gfx::DrawInfo>& getDrawInfo() const { return _drawInfo; }

    // Positions, indices and bounds from the mesh, cached; the shared empty info when they
    // cannot be had (no mesh, no sub-mesh index, no usable positions).
    const IGeometricInfo& getGeometricInfo();
    void invalidateGeometricInfo() { _geometricInfo.reset(); }

    const std::vector<IFlatBuffer>& getFlatBuffers() const { return _flatBuffers; }
    void setFlatBuffers(const std::vector<IFlatBuffer>& flatBuffers) { _flatBuffers = flatBuffers; }
    void genFlatBuffers();

    // The vertex buffers with the joint indices of "a_joints" rewritten through the primitive's
    // joint map; the plain vertex buffers when there is no joint map.
    const BufferList& getJointMappedBuffers();

    // Adds, once, a stream holding i + 0.5 for vertex i and the attribute "a_vertexId".
    void enableVertexIdChannel(gfx::Device* device);

    // Releases the graphics buffers (and destroys the joint-mapped ones it made); always true.
    bool destroy();

private:
    gfx::Buffer* createVertexIdBuffer(gfx::Device* device);

    bool _isOwnerOfIndexBuffer{true};
    WeakLink<Mesh> _mesh;
    std::optional<uint32_t> _subMeshIdx;
    std::vector<IFlatBuffer> _flatBuffers;
    BufferList _jointMappedBuffers;
    std::vector<uint32_t> _jointMappedBufferIndices;
    std::optional<VertexIdChannel> _vertexIdChannel;
    std::optional<IGeometricInfo> _geometricInfo;
    BufferList _vertexBuffers;
    std::vector<gfx::Attribute> _attributes;
    IntrusivePtr<gfx::Buffer> _indexBuffer;
    IntrusivePtr<gfx::Buffer> _indirectBuffer;
    gfx::PrimitiveMode _primitiveMode{gfx::PrimitiveMode::TRIANGLE_LIST};
    gfx::InputAssemblerInfo _iaInfo;
    std::optional<gfx::DrawInfo> _drawInfo;
};

} // namespace ks
