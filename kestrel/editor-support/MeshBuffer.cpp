/*
 * Stages vertices and indices in native memory and copies them into script arrays that UI mesh
 * buffers point at. When the vertex stage passes its full limit, fullStep publishes both stages at
 * the current position, empties them and advances; the last, partly filled position is left for
 * the caller to publish. _bufferPos indexes three parallel lists (vertex arrays, index arrays, UI
 * mesh buffers) that advance extends together. rewind returns to position 0 and reuses what the
 * lists hold.
 */
#include "kestrel/editor-support/MeshBuffer.h"

#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/UIMeshBuffer.h"

namespace ks::middleware {

namespace {

using Kind = se::Object::TypedArrayType;

// Format 6 is 12 + 8 + 4 = 24 bytes per vertex, or 6 floats; format 7 adds the 4 bytes of a_color2
// for 28.
std::vector<gfx::Attribute> attributesOf(int32_t vertexFormat) {
    std::vector<gfx::Attribute> attributes = {
        {"a_position", gfx::Format::RGB32F, false, 0, false, 0},
        {"a_texCoord", gfx::Format::RG32F, false, 0, false, 0},
        {"a_color", gfx::Format::RGBA8, true, 0, false, 0},
    };
    if (vertexFormat != 6) {
        attributes.push_back({"a_color2", gfx::Format::RGBA8, true, 0, false, 0});
    }
    return attributes;
}

} // namespace

MeshBuffer::MeshBuffer(int32_t vertexFormat, std::size_t indexBytes, std::size_t vertexCount)
    : _vertexStage(vertexCount * static_cast<std::size_t>(vertexFormat) * sizeof(float)),
      _indexStage(indexBytes),
      _vertexFormat(vertexFormat) {
    // For format 6 the limit is 6 * 65535 * 4 = 1572840 bytes, so room for one more 24-byte vertex
    // on a full stage runs fullStep.
    _vertexStage.setFullLimit(static_cast<std::size_t>(vertexFormat) * MAX_VERTICES *
                              sizeof(float));
    _indexStage.setFullLimit(INDEX_FULL_LIMIT);
    _vertexStage.setFullHandler([this]() { fullStep(); });
    _indexArrays.push_back(std::make_unique<IOTypedArray>(Kind::UINT16, _indexStage.capacity()));
    _vertexArrays.push_back(std::make_unique<IOTypedArray>(Kind::FLOAT32, _vertexStage.capacity()));
    appendUIMeshBuffer();
}

MeshBuffer::~MeshBuffer() {
    _indexArrays.clear();
    _vertexArrays.clear();
    _uiMeshBuffers.clear();
    for (auto& buffer : _uiMeshBufferStore) buffer->destroy();
    _uiMeshBufferStore.clear();
}

UIMeshBuffer* MeshBuffer::currentUIMeshBuffer() const {
    return _bufferPos < _uiMeshBuffers.size() ? _uiMeshBuffers[_bufferPos] : nullptr;
}

IOTypedArray* MeshBuffer::vertexArray(std::size_t bufferPos) const {
    return bufferPos < _vertexArrays.size() ? _vertexArrays[bufferPos].get() : nullptr;
}

IOTypedArray* MeshBuffer::indexArray(std::size_t bufferPos) const {
    return bufferPos < _indexArrays.size() ? _indexArrays[bufferPos].get() : nullptr;
}

void MeshBuffer::appendUIMeshBuffer() {
    auto buffer = std::make_unique<UIMeshBuffer>();
    buffer->initialize(attributesOf(_vertexFormat), true);
    // Taken before the move below empties the unique_ptr. The object stays put on the heap, so the
    // pointer survives growth of either vector.
    _uiMeshBuffers.push_back(buffer.get());
    _uiMeshBufferStore.push_back(std::move(buffer));
}

void MeshBuffer::publishVertices() {
    const std::size_t length = _vertexStage.writePosition();
    if (length == 0) return;
    IOTypedArray& array = *_vertexArrays[_bufferPos];
    array.rewind();
    array.appendBytes(_vertexStage.data(), length); // flags the array when it is too small
    // appendBytes writes all or nothing, so after the rewind the position is either length or 0.
    const bool copied = array.writePosition() == length;
    UIMeshBuffer* meshBuffer = _uiMeshBuffers[_bufferPos];
    meshBuffer->setVData(reinterpret_cast<float*>(array.data()),
                         static_cast<uint32_t>(array.capacity() / sizeof(float)));
    // Only bytes that reached the array may be uploaded from it.
    meshBuffer->setByteOffset(copied ? static_cast<uint32_t>(length) : 0);
}

void MeshBuffer::publishIndices() {
    const std::size_t length = _indexStage.writePosition();
    if (length == 0) return;
    IOTypedArray& array = *_indexArrays[_bufferPos];
    array.rewind();
    // Growing replaces the array's memory, so setIData must come after it. The old bytes are not
    // kept because the append rewrites the content from the start.
    if (array.capacity() < length) array.grow(length, false);
    array.appendBytes(_indexStage.data(), length);
    _uiMeshBuffers[_bufferPos]->setIData(
        reinterpret_cast<uint16_t*>(array.data()),
        static_cast<uint32_t>(array.capacity() / sizeof(uint16_t)));
}

// Both stages move together because the indices refer to vertices at the same position. Publishing
// needs the stage contents and the old _bufferPos, so the rewinds follow it and advance comes
// last.
void MeshBuffer::fullStep() {
    publishVertices();
    publishIndices();
    _vertexStage.rewind();
    _indexStage.rewind();
    advance();
}

void MeshBuffer::advance() {
    if (_bufferPos == UINT16_MAX) {
        KS_LOG_ERROR("MeshBuffer: no buffer position after %u", static_cast<unsigned>(_bufferPos));
        return;
    }
    ++_bufferPos;
    // After a rewind the position may exist from an earlier frame and is reused. A new array takes
    // the stage's present capacity, which may have grown.
    if (_indexArrays.size() <= _bufferPos) {
        _indexArrays.push_back(
            std::make_unique<IOTypedArray>(Kind::UINT16, _indexStage.capacity()));
    }
    if (_vertexArrays.size() <= _bufferPos) {
        _vertexArrays.push_back(
            std::make_unique<IOTypedArray>(Kind::FLOAT32, _vertexStage.capacity()));
    }
    if (_uiMeshBuffers.size() <= _bufferPos) appendUIMeshBuffer();
}

void MeshBuffer::rewind() {
    _bufferPos = 0;
    _vertexStage.rewind();
    _indexStage.rewind();
}

} // namespace ks::middleware
