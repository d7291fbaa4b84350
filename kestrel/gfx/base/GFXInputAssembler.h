#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace ks::gfx {

class InputAssembler : public GFXObject, public RefCounted {
public:
    InputAssembler();
    ~InputAssembler() override;

    void initialize(const InputAssemblerInfo& info);
    void destroy();

    const std::vector<Attribute>& getAttributes() const { return _attributes; }
    uint32_t getAttributesHash() const { return _attributesHash; }
    // Moves on whenever any input assembler's attribute hash changes: a copy of a hash holds
    // while this stays at the value it was made at. Atomic, as backends may initialise their
    // objects on the render thread.
    static uint64_t getAttributesEpoch() { return attributesEpoch.load(std::memory_order_relaxed); }
    const std::vector<Buffer*>& getVertexBuffers() const { return _vertexBuffers; }
    Buffer* getIndexBuffer() const { return _indexBuffer; }
    Buffer* getIndirectBuffer() const { return _indirectBuffer; }

    const DrawInfo& getDrawInfo() const { return _drawInfo; }
    void setDrawInfo(const DrawInfo& info) { _drawInfo = info; }
    uint32_t getVertexCount() const { return _drawInfo.vertexCount; }
    void setVertexCount(uint32_t count) { _drawInfo.vertexCount = count; }
    uint32_t getFirstVertex() const { return _drawInfo.firstVertex; }
    void setFirstVertex(uint32_t first) { _drawInfo.firstVertex = first; }
    uint32_t getIndexCount() const { return _drawInfo.indexCount; }
    void setIndexCount(uint32_t count) { _drawInfo.indexCount = count; }
    uint32_t getFirstIndex() const { return _drawInfo.firstIndex; }
    void setFirstIndex(uint32_t first) { _drawInfo.firstIndex = first; }
    int32_t getVertexOffset() const { return _drawInfo.vertexOffset; }
    void setVertexOffset(int32_t offset) { _drawInfo.vertexOffset = offset; }
    uint32_t getInstanceCount() const { return _drawInfo.instanceCount; }
    void setInstanceCount(uint32_t count) { _drawInfo.instanceCount = count; }
    uint32_t getFirstInstance() const { return _drawInfo.firstInstance; }
    void setFirstInstance(uint32_t first) { _drawInfo.firstInstance = first; }

protected:
    virtual void doInit(const InputAssemblerInfo& info) = 0;
    virtual void doDestroy() = 0;

    std::vector<Buffer*> _vertexBuffers;
    Buffer* _indexBuffer{nullptr};
    Buffer* _indirectBuffer{nullptr};
    DrawInfo _drawInfo;

private:
    // Written here only, so that every change moves the epoch.
    void setAttributes(std::vector<Attribute> attributes, uint32_t hash);

    static inline std::atomic<uint64_t> attributesEpoch{0};

    std::vector<Attribute> _attributes;
    uint32_t _attributesHash{0};
    // Every buffer above, held until destroy: the backends draw from them whoever else lets go.
    // Released after the derived destructor has recorded its own end, so a backend never names
    // a buffer freed before it.
    std::vector<IntrusivePtr<Buffer>> _heldBuffers;
};

} // namespace ks::gfx
