/*
 * Keeps the GPU side of a 2D vertex and index store in step with the arrays that scripts fill. The
 * attributes given to initialize set the vertex stride, without which acquireInputAssembler
 * creates nothing. Once the assembler exists, uploadBuffers copies as much as the layout block
 * says was written. That block is either allocated here or script memory, and a flag records
 * which, so that only an allocated one is deleted.
 */
#include "kestrel/render-2d/UIMeshBuffer.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/Batcher2d.h"

#include <utility>

namespace ks {

UIMeshBuffer::~UIMeshBuffer() {
    // Whoever owned it (a middleware manager, a script), a batcher may still list it.
    Batcher2d::meshBufferGone(this);
    destroy();
}

void UIMeshBuffer::initialize(std::vector<gfx::Attribute> attributes, bool needCreateLayout) {
    _attributes = std::move(attributes);
    // Starts again from zero so that a second call does not add to the old stride. Attributes
    // count as tightly packed: RGB32F and RGBA32F give 12 + 16 = 28 bytes.
    _vertexFormatBytes = 0;
    for (const gfx::Attribute& attribute : _attributes) {
        _vertexFormatBytes += gfx::getFormatInfo(attribute.format).size;
    }
    if (needCreateLayout) {
        freeLayout();
        _layout = new MeshBufferLayout();
        _ownsLayout = true;
    }
}

void UIMeshBuffer::freeLayout() {
    // A shared block belongs to its script and is only let go here; deleting it would free memory
    // this class never allocated.
    if (_ownsLayout) delete _layout;
    _layout = nullptr;
    _sharedLayout = nullptr;
    _ownsLayout = false;
    _layoutKeep.reset();
}

bool UIMeshBuffer::syncSharedBufferToNative(uint32_t* data, uint32_t byteLength, ScriptKeep keep) {
    KS_FAIL_IF(data == nullptr || byteLength < sizeof(MeshBufferLayout), false,
               "UIMeshBuffer: a layout block needs %u bytes, got %u",
               static_cast<uint32_t>(sizeof(MeshBufferLayout)), byteLength);
    // Must run before the new keep is stored, because it resets _layoutKeep and would drop the new
    // one.
    freeLayout();
    _layoutKeep = std::move(keep);
    _sharedLayout = data;
    _layout = reinterpret_cast<MeshBufferLayout*>(data);
    return true;
}

gfx::InputAssembler* UIMeshBuffer::acquireInputAssembler(gfx::Device* device) {
    if (_ia) return _ia.get();
    if (device == nullptr || _vertexFormatBytes == 0) return nullptr;
    using gfx::BufferUsageBit;
    using gfx::MemoryUsageBit;
    // Room for three vertices and, below, three 16-bit indices is only a start: uploadBuffers
    // grows both buffers to what was written.
    _vb = device->createBuffer({BufferUsageBit::VERTEX | BufferUsageBit::TRANSFER_DST,
                                MemoryUsageBit::DEVICE | MemoryUsageBit::HOST,
                                _vertexFormatBytes * 3, _vertexFormatBytes});
    _ib =
        device->createBuffer({BufferUsageBit::INDEX | BufferUsageBit::TRANSFER_DST,
                              MemoryUsageBit::DEVICE | MemoryUsageBit::HOST, 6, sizeof(uint16_t)});
    gfx::InputAssemblerInfo info;
    info.attributes = _attributes;
    info.vertexBuffers = {_vb.get()};
    info.indexBuffer = _ib.get();
    _ia = device->createInputAssembler(info);
    return _ia.get();
}

void UIMeshBuffer::uploadBuffers() {
    if (_layout == nullptr || _layout->byteOffset == 0 || _layout->dirtyMark == 0) return;
    if (_ia) {
        const uint32_t vbBytes = _layout->byteOffset;
        // The block counts vertices in bytes but indices in elements, so 6 indices become 12
        // bytes. The 64-bit product cannot wrap on a huge script value and slip past the length
        // check.
        const uint64_t ibBytes = uint64_t{_layout->indexOffset} * sizeof(uint16_t);
        // The arrays are script memory of their own length: send what the block says was
        // written, and nothing when the arrays are shorter than that.
        if (_vData == nullptr || vbBytes > uint64_t{_vDataLength} * sizeof(float) ||
            (ibBytes > 0 && (_iData == nullptr || ibBytes > uint64_t{_iDataLength} * 2))) {
            KS_LOG_ERROR(
                "UIMeshBuffer: %u vertex bytes and %u indices exceed the data arrays "
                "(%u floats, %u indices), nothing uploaded",
                vbBytes, _layout->indexOffset, _vDataLength, _iDataLength);
        } else {
            if (_vb->getSize() < vbBytes) _vb->resize(vbBytes);
            _vb->update(_vData, vbBytes);
            if (ibBytes > 0) {
                if (_ib->getSize() < ibBytes) _ib->resize(static_cast<uint32_t>(ibBytes));
                _ib->update(_iData, static_cast<uint32_t>(ibBytes));
            }
        }
    }
    // A refused upload clears the mark too, so its error is not logged again until the block is
    // marked anew.
    _layout->dirtyMark = 0;
}

void UIMeshBuffer::reset() { setIndexOffset(0); }

void UIMeshBuffer::destroy() {
    // Comes before freeLayout, since without a block the index offset could no longer be zeroed; a
    // script sharing the block sees that zero.
    reset();
    _attributes.clear();
    _vb.reset();
    _ib.reset();
    _ia.reset();
    _vData = nullptr, _vDataLength = 0, _vDataKeep.reset();
    _iData = nullptr, _iDataLength = 0, _iDataKeep.reset();
    freeLayout();
}

} // namespace ks
