/*
 * Backs a buffer with Metal memory, described by a heap record that views reach through their
 * source. Host buffers hold one aligned copy per frame in flight: an update writes the copy of the
 * device's current frame and notes that frame in the record, from which the bind offset is later
 * computed. Private buffers are filled through the command buffer instead. Indirect buffers turn
 * DrawInfo records into argument structs for the GPU, or keep them in CPU memory where indirect
 * draws are not supported. Replaced or released Metal buffers go to the garbage collection pool.
 */
#include "kestrel/gfx/metal/MTLBuffer.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLCommandBuffer.h"
#include "kestrel/gfx/metal/MTLCommandEncoder.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"

#include <algorithm>
#include <cstring>
#include <new>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLBuffer"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx {

namespace {

// Usages that need a Metal buffer whether or not the device supports indirect draws.
constexpr BufferUsageBit BOUND_USAGES = BufferUsageBit::INDEX | BufferUsageBit::VERTEX |
                                        BufferUsageBit::UNIFORM | BufferUsageBit::STORAGE;

// Never returns 0, because createMTLBuffer divides by the result.
uint32_t alignment() {
    const KSMTLDevice* device = KSMTLDevice::getInstance();
    const uint32_t align = device != nullptr ? device->getCapabilities().uboOffsetAlignment : 256;
    return align == 0 ? 1 : align;
}

} // namespace

KSMTLBuffer::KSMTLBuffer() { _typedID = generateObjectID<KSMTLBuffer>(); }

KSMTLBuffer::~KSMTLBuffer() { destroy(); }

// Returns a reference, so the case without a record needs a static empty pointer to refer to.
const std::shared_ptr<mtl::Buffer>& KSMTLBuffer::getMTLBuffer() const {
    static const std::shared_ptr<mtl::Buffer> NONE;
    return record() != nullptr ? record()->mtlBuffer : NONE;
}

// Bytes from one frame's copy to the next. It is 0 for buffers outside host memory, which have a
// single copy, so each frame index then leads to offset 0.
uint32_t KSMTLBuffer::copyStride() const {
    return hasFlag(_memUsage, MemoryUsageBit::HOST) && record() != nullptr ? record()->size : 0;
}

// Start of the copy written last, plus the view's own offset. With a stride of 512, frame index 1
// and a view offset of 64, the result is 512 + 64 = 576.
uint32_t KSMTLBuffer::currentOffset() const {
    if (record() == nullptr) return 0;
    return copyStride() * record()->currentFrameIndex + (_isBufferView ? _offset : 0);
}

// Replaces the Metal buffer without carrying its contents over. The old one is given up before the
// new one is allocated, so a later failure leaves the record with no Metal buffer, and uploadBytes
// then returns without writing.
bool KSMTLBuffer::createMTLBuffer(uint32_t size, MemoryUsageBit usage) {
    if (size == 0 || record() == nullptr) return false;
    _mtlResourceOptions = MTLUtils::mtlResourceStorageMode(usage);
    if (record()->mtlBuffer) {
        // Commands already encoded may still read the old buffer, so the reference is handed to
        // the pool instead of being dropped here.
        KSMTLGPUGarbageCollectionPool::getInstance()->collect(
            [owned = std::move(record()->mtlBuffer)]() mutable { owned.reset(); });
    }
    uint64_t length = size;
    if (hasFlag(usage, MemoryUsageBit::HOST)) {
        const uint32_t align = alignment();
        // Rounds up to the alignment so that each copy starts at an offset that can be bound. With
        // an alignment of 256, 300 bytes become 299 / 256 * 256 + 256 = 512, while 256 bytes stay
        // 256. A size of 0 would wrap in the subtraction, which is why it is refused at the top.
        const uint64_t copy = (uint64_t{size} - 1) / align * align + align;
        // For host buffers the record holds the padded size of one copy, which copyStride uses as
        // its step; _size keeps the requested size.
        record()->size = static_cast<uint32_t>(copy);
        length = copy * MAX_FRAMES_IN_FLIGHT;
    }
    KSMTLDevice* device = KSMTLDevice::getInstance();
    if (device == nullptr || !device->getMTLDevice()) return false;
    // A host buffer keeps one copy per frame in flight: those together may pass the limit.
    KS_FAIL_IF(length > device->getMTLDevice()->maxBufferLength(), false,
               "KSMTLBuffer: %llu bytes for the buffer exceed the device's buffer limit",
               static_cast<unsigned long long>(length));
    record()->mtlBuffer = device->getMTLDevice()->newBufferWithLength(length, _mtlResourceOptions);
    return record()->mtlBuffer != nullptr;
}

void KSMTLBuffer::doInit(const BufferInfo& info) {
    releaseGPUBuffer(); // initialised again: what the first initialize made goes
    _gpuBuffer = new (std::nothrow) KSMTLGPUBuffer();
    KS_FAIL_IF(_gpuBuffer == nullptr, , "KSMTLBuffer: no memory for the buffer record");
    _gpuBuffer->stride = _stride;
    _gpuBuffer->count = _count;
    _gpuBuffer->size = _size;
    _gpuBuffer->startOffset = _offset;

    KSMTLDevice* device = KSMTLDevice::getInstance();
    _indirectDrawSupported = device != nullptr && device->isIndirectDrawSupported();

    if (hasFlag(info.usage, BufferUsageBit::INDEX)) {
        if (_stride == 4) {
            _indexType = mtl::IndexType::UInt32;
        } else {
            // Any stride other than 4 ends up as 16-bit indices; one that is not 2 is also logged,
            // but initialisation goes on.
            _indexType = mtl::IndexType::UInt16;
            if (_stride != 2) KS_LOG_ERROR_POS("KSMTLBuffer:: Illegal index buffer stride.");
        }
    }

    // The bound usages are tested first, so a buffer that is also indirect gets its Metal buffer
    // here and skips the sizing of the indirect arrays below.
    if (hasFlag(info.usage, BOUND_USAGES)) {
        createMTLBuffer(_size, _memUsage);
    } else if (hasFlag(info.usage, BufferUsageBit::INDIRECT)) {
        if (_indirectDrawSupported) {
            createMTLBuffer(_size, _memUsage);
            _indexedIndirectRecords.resize(_count);
            _indirectRecords.resize(_count);
        } else {
            _drawInfos.resize(_count);
        }
    }
    if (device != nullptr) {
        device->addBufferBytes(_size);
        // Remembers what was added to the device's total, so that a resize can apply the
        // difference and a release can subtract the same amount. The count is the requested size,
        // without padding or extra frame copies.
        _countedBytes = _size;
    }
}

void KSMTLBuffer::doInit(const BufferViewInfo& info) {
    auto* source = static_cast<KSMTLBuffer*>(info.buffer);
    KS_FAIL_IF(source == nullptr, , "KSMTLBuffer: a view needs a buffer");
    // A view of itself keeps its own record; any other view lets its previous one go.
    if (source == this) return;
    releaseGPUBuffer();
    // The record is read through the source: one it lets go is never read here.
    _source = source;
    // These members are copied as they stand now, unlike the record, which stays shared with the
    // source.
    _indexType = source->_indexType;
    _mtlResourceOptions = source->_mtlResourceOptions;
    _indirectDrawSupported = source->_indirectDrawSupported;
    _indirectIndexed = source->_indirectIndexed;
    _indexedIndirectRecords = source->_indexedIndirectRecords;
    _indirectRecords = source->_indirectRecords;
    _drawInfos = source->_drawInfos;
}

void KSMTLBuffer::doResize(uint32_t size, uint32_t count) {
    if (hasFlag(_usage, BOUND_USAGES)) createMTLBuffer(size, _memUsage);
    KSMTLDevice* device = KSMTLDevice::getInstance();
    // A view adds nothing to the device's total: its bytes are counted by the source.
    if (device != nullptr && _source == nullptr) {
        device->addBufferBytes(int64_t(size) - int64_t(_countedBytes));
        _countedBytes = size;
    }
    if (record() != nullptr) {
        record()->count = count;
        // For a host buffer createMTLBuffer has already stored the padded size, and writing the
        // plain size over it would break the step between frame copies.
        if (!hasFlag(_memUsage, MemoryUsageBit::HOST)) record()->size = size;
    }
    if (hasFlag(_usage, BufferUsageBit::INDIRECT)) {
        if (_indirectDrawSupported) {
            createMTLBuffer(size, _memUsage);
            _indexedIndirectRecords.resize(count);
            _indirectRecords.resize(count);
        } else {
            _drawInfos.resize(count);
        }
    }
}

void KSMTLBuffer::doDestroy() { releaseGPUBuffer(); }

// Also serves repeated initialisation and destruction, so it must cope with a buffer that has no
// record. A view only forgets its source, leaving the record and the byte count to it.
void KSMTLBuffer::releaseGPUBuffer() {
    if (_source != nullptr) {
        _gpuBuffer = nullptr; // the source owns the record
        _source = nullptr;
        return;
    }
    if (_gpuBuffer == nullptr) return;
    if (KSMTLDevice* device = KSMTLDevice::getInstance()) {
        device->addBufferBytes(-int64_t(_countedBytes));
    }
    _countedBytes = 0;
    _indexedIndirectRecords.clear();
    _indirectRecords.clear();
    _drawInfos.clear();
    if (_gpuBuffer->mtlBuffer) {
        KSMTLGPUGarbageCollectionPool::getInstance()->collect(
            [owned = std::move(_gpuBuffer->mtlBuffer)]() mutable { owned.reset(); });
    }
    delete _gpuBuffer;
    _gpuBuffer = nullptr;
}

void KSMTLBuffer::uploadBytes(const void* bytes, uint32_t size) {
    const std::shared_ptr<mtl::Buffer>& mtlBuffer = getMTLBuffer();
    if (!mtlBuffer) return;
    KSMTLDevice* device = KSMTLDevice::getInstance();
    // Private storage cannot be reached by the CPU, so the bytes travel through a command buffer;
    // without one the update is dropped.
    if (mtlBuffer->storageMode() == mtl::StorageMode::Private) {
        if (device != nullptr && device->getCommandBuffer() != nullptr) {
            device->getCommandBuffer()->updateBuffer(this, bytes, size);
        }
        return;
    }
    const uint8_t frameIndex = device != nullptr ? uint8_t(device->currentFrameIndex()) : 0;
    // Computed in 64 bits so that the bounds check below cannot be fooled by wrap-around.
    const uint64_t offset = uint64_t{copyStride()} * frameIndex;
    KS_FAIL_IF(offset + size > mtlBuffer->length(), ,
               "KSMTLBuffer: update of %u bytes does not fit the buffer", size);
    // Stored only once the write is known to fit. Binds keep using this copy until the next
    // update, so a buffer that is not updated each frame still points at its latest data.
    record()->currentFrameIndex = frameIndex;
    // A zero-length update may come without bytes: memcpy must not see that null source.
    if (size > 0) std::memcpy(static_cast<uint8_t*>(mtlBuffer->contents()) + offset, bytes, size);
}

// Sizes are checked against the requested _size, not the padded copy. Indirect data is converted
// before upload, since the GPU reads a different layout from DrawInfo.
void KSMTLBuffer::update(const void* buffer, uint32_t size) {
    if (_isBufferView) {
        KS_LOG_WARNING("Cannot update a buffer view.");
        return;
    }
    KS_FAIL_IF(record() == nullptr, , "KSMTLBuffer: update of an uninitialised buffer");
    KS_FAIL_IF(buffer == nullptr && size > 0, , "KSMTLBuffer: update without data");
    KS_FAIL_IF(size > _size, , "KSMTLBuffer: update of %u bytes refused, the buffer has %u", size,
               _size);
    _indirectIndexed = false;

    if (!hasFlag(_usage, BufferUsageBit::INDIRECT)) {
        uploadBytes(buffer, size);
        return;
    }

    // Records read from the caller's bytes: never more than they hold, nor than `count`.
    const uint32_t stride = std::max<uint32_t>(_stride, 1);
    // The smallest of three bounds wins: if the bytes span five strides but hold four whole
    // DrawInfos, and _count is 3, then 3 records are read. The stride is raised to at least 1
    // above to avoid dividing by zero.
    const uint32_t records =
        std::min<uint32_t>({size / stride, static_cast<uint32_t>(size / sizeof(DrawInfo)), _count});
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Copies each record out, as the caller's bytes need not be aligned for DrawInfo. Records are
    // read sizeof(DrawInfo) apart, whatever _stride says.
    const auto drawInfoAt = [bytes](uint32_t i) {
        DrawInfo info;
        std::memcpy(&info, bytes + size_t{i} * sizeof(DrawInfo), sizeof(DrawInfo));
        return info;
    };
    // Less than one stride of data uploads nothing and leaves the buffer marked as not indexed;
    // only the CPU list takes the whole records that fit.
    if (size < _stride) {
        if (!_indirectDrawSupported) {
            const uint32_t fit =
                std::min<uint32_t>(uint32_t(size / sizeof(DrawInfo)), uint32_t(_drawInfos.size()));
            for (uint32_t i = 0; i < fit; ++i) _drawInfos[i] = drawInfoAt(i);
        }
        return;
    }
    // The first record decides for the whole update, because the GPU buffer is filled with a
    // single argument layout.
    if (records > 0) _indirectIndexed = drawInfoAt(0).indexCount != 0;
    if (!_indirectDrawSupported) {
        const uint32_t fit = std::min<uint32_t>(records, uint32_t(_drawInfos.size()));
        for (uint32_t i = 0; i < fit; ++i) _drawInfos[i] = drawInfoAt(i);
        return;
    }
    if (_indirectIndexed) {
        // Grows but never shrinks, so a short update keeps the later entries; only the records
        // converted now are uploaded.
        _indexedIndirectRecords.resize(std::max<size_t>(_indexedIndirectRecords.size(), records));
        for (uint32_t i = 0; i < records; ++i) {
            const DrawInfo info = drawInfoAt(i);
            // An instance count of 0 becomes 1, so such a record still draws once. The first
            // vertex is cast because Metal's indexed arguments take a signed base vertex.
            _indexedIndirectRecords[i] = {info.indexCount, std::max(info.instanceCount, 1U),
                                          info.firstIndex, int32_t(info.firstVertex),
                                          info.firstInstance};
        }
        uploadBytes(_indexedIndirectRecords.data(),
                    records * uint32_t(sizeof(KSMTLIndexedIndirectArguments)));
    } else {
        _indirectRecords.resize(std::max<size_t>(_indirectRecords.size(), records));
        for (uint32_t i = 0; i < records; ++i) {
            const DrawInfo info = drawInfoAt(i);
            _indirectRecords[i] = {info.vertexCount, std::max(info.instanceCount, 1U),
                                   info.firstVertex, info.firstInstance};
        }
        uploadBytes(_indirectRecords.data(), records * uint32_t(sizeof(KSMTLIndirectArguments)));
    }
}

// The offset is resolved at encoding time, so an update has to come before this call for its copy
// to be bound. Stages are tested separately, so one call can bind several, and a stage whose
// encoder is null is skipped.
void KSMTLBuffer::encodeBuffer(KSMTLRenderCommandEncoder* renderEncoder,
                               KSMTLComputeCommandEncoder* computeEncoder, uint32_t offset,
                               uint32_t binding, ShaderStageFlagBit stages) {
    const std::shared_ptr<mtl::Buffer>& mtlBuffer = getMTLBuffer();
    const uint32_t at = offset + currentOffset();
    if (hasFlag(stages, ShaderStageFlagBit::VERTEX) && renderEncoder != nullptr) {
        renderEncoder->setVertexBuffer(mtlBuffer, at, binding);
    }
    if (hasFlag(stages, ShaderStageFlagBit::FRAGMENT) && renderEncoder != nullptr) {
        renderEncoder->setFragmentBuffer(mtlBuffer, at, binding);
    }
    if (hasFlag(stages, ShaderStageFlagBit::COMPUTE) && computeEncoder != nullptr) {
        computeEncoder->setBuffer(mtlBuffer, at, binding);
    }
}

} // namespace ks::gfx

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
