#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/render-2d/ScriptKeep.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ks {

namespace gfx {
class Buffer;
class Device;
class InputAssembler;
} // namespace gfx

// The 16-byte block of a UI mesh buffer that scripts write directly (little-endian, packed).
struct MeshBufferLayout {
    uint32_t byteOffset{0};
    uint32_t vertexOffset{0};
    uint32_t indexOffset{0};
    uint32_t dirtyMark{0};
};
static_assert(sizeof(MeshBufferLayout) == 16);

// The shared vertex and index store of 2D drawing: scripts write vertices into vData, the
// batcher copies indices into iData and draws index ranges of it through one input assembler.
// The arrays and a given layout block are their owner's, kept alive by the keep that comes with
// each while it is set. Main thread only.
class UIMeshBuffer final {
public:
    UIMeshBuffer() = default;
    ~UIMeshBuffer();
    UIMeshBuffer(const UIMeshBuffer&) = delete;
    UIMeshBuffer& operator=(const UIMeshBuffer&) = delete;

    void initialize(std::vector<gfx::Attribute> attributes, bool needCreateLayout = false);
    uint32_t getVertexFormatBytes() const { return _vertexFormatBytes; }
    const std::vector<gfx::Attribute>& getAttributes() const { return _attributes; }

    // Arrays come with their lengths (in elements) so that uploads stay inside them.
    float* getVData() const { return _vData; }
    void setVData(float* data, uint32_t length, ScriptKeep keep = {}) {
        _vData = data, _vDataLength = length, _vDataKeep = std::move(keep);
    }
    uint32_t getVDataLength() const { return _vDataLength; }
    const ScriptKeep& getVDataKeep() const { return _vDataKeep; }
    uint16_t* getIData() const { return _iData; }
    void setIData(uint16_t* data, uint32_t length, ScriptKeep keep = {}) {
        _iData = data, _iDataLength = length, _iDataKeep = std::move(keep);
    }
    uint32_t getIDataLength() const { return _iDataLength; }
    const ScriptKeep& getIDataKeep() const { return _iDataKeep; }

    // The layout block becomes script memory; fewer than 16 bytes are refused (and the block in
    // use stays).
    bool syncSharedBufferToNative(uint32_t* data, uint32_t byteLength, ScriptKeep keep = {});

    MeshBufferLayout* getLayout() const { return _layout; }
    uint32_t getByteOffset() const { return _layout ? _layout->byteOffset : 0; }
    void setByteOffset(uint32_t n) {
        if (_layout) _layout->byteOffset = n;
    }
    uint32_t getVertexOffset() const { return _layout ? _layout->vertexOffset : 0; }
    uint32_t getIndexOffset() const { return _layout ? _layout->indexOffset : 0; }
    void setIndexOffset(uint32_t n) {
        if (_layout) _layout->indexOffset = n;
    }
    uint32_t getDirtyMark() const { return _layout ? _layout->dirtyMark : 0; }
    void setDirtyMark(uint32_t value) {
        if (_layout) _layout->dirtyMark = value;
    }

    gfx::InputAssembler* acquireInputAssembler(gfx::Device* device);
    void resetInputAssembler() {}
    void uploadBuffers();
    void reset();
    void destroy();

private:
    void freeLayout();

    float* _vData{nullptr};
    uint32_t _vDataLength{0};
    uint16_t* _iData{nullptr};
    uint32_t _iDataLength{0};
    MeshBufferLayout* _layout{nullptr};
    uint32_t* _sharedLayout{nullptr};
    ScriptKeep _vDataKeep;
    ScriptKeep _iDataKeep;
    ScriptKeep _layoutKeep;
    uint32_t _vertexFormatBytes{0};
    std::vector<gfx::Attribute> _attributes;
    IntrusivePtr<gfx::InputAssembler> _ia;
    IntrusivePtr<gfx::Buffer> _vb;
    IntrusivePtr<gfx::Buffer> _ib;
    bool _ownsLayout{false};
};

} // namespace ks
