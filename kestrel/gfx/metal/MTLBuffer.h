#pragma once

#include "kestrel/gfx/base/GFXBuffer.h"
#include "platform-shims/metal/MTLTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mtl {
class Buffer;
} // namespace mtl

namespace ks::gfx {

class KSMTLComputeCommandEncoder;
class KSMTLRenderCommandEncoder;

// The Metal side of a buffer, shared by its views.
struct KSMTLGPUBuffer {
    uint32_t stride{0};
    uint32_t count{0};
    uint32_t size{0}; // per-frame copy size of a host-visible buffer
    uint32_t startOffset{0};
    std::shared_ptr<mtl::Buffer> mtlBuffer;
    uint8_t currentFrameIndex{0};
};

// Metal's indexed indirect arguments.
struct KSMTLIndexedIndirectArguments {
    uint32_t indexCount;
    uint32_t instanceCount;
    uint32_t indexStart;
    int32_t baseVertex;
    uint32_t baseInstance;
};

// Metal's indirect arguments.
struct KSMTLIndirectArguments {
    uint32_t vertexCount;
    uint32_t instanceCount;
    uint32_t vertexStart;
    uint32_t baseInstance;
};

// Vertex, index, uniform, storage and indirect buffers and views of them. A host-visible buffer
// keeps three per-frame copies, 256-byte aligned, so the CPU never writes a copy a frame in
// flight reads; device-only buffers upload through the default command buffer. Render thread.
class KSMTLBuffer final : public Buffer {
public:
    KSMTLBuffer();
    ~KSMTLBuffer() override;

    // An update larger than the buffer is refused with a log line.
    void update(const void* buffer, uint32_t size) override;

    const std::shared_ptr<mtl::Buffer>& getMTLBuffer() const;
    uint32_t currentOffset() const;
    mtl::IndexType getIndexType() const { return _indexType; }
    bool isIndirectIndexed() const { return _indirectIndexed; }
    const std::vector<KSMTLIndexedIndirectArguments>& indexedIndirectRecords() const {
        return _indexedIndirectRecords;
    }
    const std::vector<KSMTLIndirectArguments>& indirectRecords() const { return _indirectRecords; }
    const std::vector<DrawInfo>& drawInfos() const { return _drawInfos; }
    KSMTLGPUBuffer* gpuBuffer() const { return record(); }

    // Binds at `offset` + currentOffset() for each stage in `stages`.
    void encodeBuffer(KSMTLRenderCommandEncoder* renderEncoder,
                      KSMTLComputeCommandEncoder* computeEncoder, uint32_t offset, uint32_t binding,
                      ShaderStageFlagBit stages);

protected:
    void doInit(const BufferInfo& info) override;
    void doInit(const BufferViewInfo& info) override;
    void doResize(uint32_t size, uint32_t count) override;
    void doDestroy() override;

private:
    bool createMTLBuffer(uint32_t size, MemoryUsageBit usage);
    // Lets go of the GPU record: deletes it (and hands its Metal buffer to the pool) when this
    // buffer owns it, only forgets it when it is a view's.
    void releaseGPUBuffer();
    // The buffer's own record, or its source's for a view.
    KSMTLGPUBuffer* record() const { return _source != nullptr ? _source->_gpuBuffer : _gpuBuffer; }
    void uploadBytes(const void* bytes, uint32_t size);
    uint32_t copyStride() const; // bytes between per-frame copies

    mtl::IndexType _indexType{mtl::IndexType::UInt16};
    mtl::ResourceOptions _mtlResourceOptions{mtl::ResourceStorageModeShared};
    bool _indirectDrawSupported{false};
    bool _indirectIndexed{false};
    std::vector<KSMTLIndexedIndirectArguments> _indexedIndirectRecords;
    std::vector<KSMTLIndirectArguments> _indirectRecords;
    std::vector<DrawInfo> _drawInfos;
    KSMTLGPUBuffer* _gpuBuffer{nullptr}; // owned; null for a view
    KSMTLBuffer* _source{nullptr};       // the viewed buffer, for views
    uint32_t _countedBytes{0};           // what this buffer added to the device's memory status
};

} // namespace ks::gfx
