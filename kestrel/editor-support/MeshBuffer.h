#pragma once

#include "kestrel/editor-support/IOBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ks {
class UIMeshBuffer;
} // namespace ks

namespace ks::middleware {

class IOTypedArray;

// The vertex and index staging of one skeleton vertex format. Writers fill the two stages; when
// the vertex stage passes what one UI mesh buffer may hold (65535 vertices), the filled part moves
// to the current buffer position's script arrays and writing continues at the next position.
// Positions, with their arrays and UI mesh buffers, are kept for reuse. Main thread only.
class MeshBuffer {
public:
    static constexpr std::size_t DEFAULT_INDEX_BYTES = 524280;
    static constexpr std::size_t DEFAULT_VERTEX_COUNT = 65535;
    static constexpr std::size_t MAX_VERTICES = 65535;
    static constexpr std::size_t INDEX_FULL_LIMIT = 52428000;

    // vertexFormat: floats per vertex, 6 (position, uv, colour) or 7 (and a dark colour).
    explicit MeshBuffer(int32_t vertexFormat, std::size_t indexBytes = DEFAULT_INDEX_BYTES,
                        std::size_t vertexCount = DEFAULT_VERTEX_COUNT);
    virtual ~MeshBuffer();
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    IOBuffer& vertexStage() { return _vertexStage; }
    IOBuffer& indexStage() { return _indexStage; }
    uint16_t getBufferPos() const { return _bufferPos; }
    int32_t getVertexFormat() const { return _vertexFormat; }
    UIMeshBuffer* currentUIMeshBuffer() const;
    const std::vector<UIMeshBuffer*>& uiMeshBuffers() const { return _uiMeshBuffers; }

    // The current position's script arrays; null past the last position.
    IOTypedArray* vertexArray(std::size_t bufferPos) const;
    IOTypedArray* indexArray(std::size_t bufferPos) const;

    // Copy what the stage holds into the current position's array and point its UI mesh buffer
    // at it.
    void publishVertices();
    void publishIndices();
    // Moves to the next position, making its arrays and UI mesh buffer when it is new.
    void advance();
    // Back to position 0 with empty stages; arrays and UI mesh buffers stay.
    void rewind();

private:
    void fullStep();
    void appendUIMeshBuffer();

    std::vector<std::unique_ptr<IOTypedArray>> _indexArrays;
    std::vector<std::unique_ptr<IOTypedArray>> _vertexArrays;
    std::vector<std::unique_ptr<UIMeshBuffer>> _uiMeshBufferStore;
    std::vector<UIMeshBuffer*> _uiMeshBuffers; // the same buffers, as the batcher takes them
    uint16_t _bufferPos{0};
    IOBuffer _vertexStage;
    IOBuffer _indexStage;
    int32_t _vertexFormat{6};
};

} // namespace ks::middleware
