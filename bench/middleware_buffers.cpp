// One middleware frame of 100,000 skeleton vertices (format 6, as 25,000 quads written block by
// block into the mesh buffer's stages, moving to a second buffer position after 65,535 vertices,
// then published into the script typed arrays by the manager's render) against a plain memcpy of
// the same vertex and index bytes into arrays of their own: the floor of getting those bytes
// into memory that scripts and the batcher read.

#include "bench/ScriptEngineMain.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/editor-support/IMiddleware.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using ks::middleware::MeshBuffer;
using ks::middleware::MiddlewareManager;

constexpr uint32_t VERTICES = 100000;
constexpr uint32_t FORMAT = 6;
constexpr uint32_t QUADS = VERTICES / 4;
constexpr std::size_t QUAD_VERTEX_BYTES = 4 * FORMAT * sizeof(float);
constexpr std::size_t QUAD_INDEX_BYTES = 6 * sizeof(uint16_t);

struct Source {
    Source() : vertices(std::size_t{VERTICES} * FORMAT), indices(std::size_t{QUADS} * 6) {
        for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<float>(i % 977);
        for (uint32_t q = 0; q < QUADS; ++q) {
            const auto base = static_cast<uint16_t>((q * 4) % 65532);
            const uint16_t quad[6] = {base,
                                      static_cast<uint16_t>(base + 1),
                                      static_cast<uint16_t>(base + 2),
                                      static_cast<uint16_t>(base + 2),
                                      static_cast<uint16_t>(base + 3),
                                      base};
            std::memcpy(&indices[std::size_t{q} * 6], quad, sizeof quad);
        }
    }
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
};

// Writes the frame's quads the way a skeleton renderer does: room first, then the block.
class QuadWriter final : public ks::middleware::IMiddleware {
public:
    QuadWriter(const Source& source, MeshBuffer* buffer) : _source(source), _buffer(buffer) {}
    void update(float /*dt*/) override {}
    void render(float /*dt*/) override {
        ks::middleware::IOBuffer& vb = _buffer->vertexStage();
        ks::middleware::IOBuffer& ib = _buffer->indexStage();
        const auto* vertices = reinterpret_cast<const uint8_t*>(_source.vertices.data());
        const auto* indices = reinterpret_cast<const uint8_t*>(_source.indices.data());
        for (uint32_t q = 0; q < QUADS; ++q) {
            vb.ensureRoom(QUAD_VERTEX_BYTES, true);
            vb.appendBytes(vertices + q * QUAD_VERTEX_BYTES, QUAD_VERTEX_BYTES);
            ib.ensureRoom(QUAD_INDEX_BYTES, true);
            ib.appendBytes(indices + q * QUAD_INDEX_BYTES, QUAD_INDEX_BYTES);
        }
    }

private:
    const Source& _source;
    MeshBuffer* _buffer;
};

const Source& source() {
    static const Source instance;
    return instance;
}

void BM_MiddlewareFrame(benchmark::State& state) {
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    QuadWriter writer(source(), manager->meshBufferFor(FORMAT));
    manager->attach(&writer);
    manager->render(0.016F); // the second position and the stage growth happen once, here
    for (auto _ : state) {
        manager->render(0.016F);
        benchmark::ClobberMemory();
    }
    state.counters["positions"] = static_cast<double>(manager->getBufferCount(FORMAT));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(QUADS * (QUAD_VERTEX_BYTES + QUAD_INDEX_BYTES)));
    manager->detach(&writer);
}
BENCHMARK(BM_MiddlewareFrame)->Name("middleware_100k_vertices/ours")->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& state) {
    const Source& src = source();
    const std::size_t vertexBytes = src.vertices.size() * sizeof(float);
    const std::size_t indexBytes = src.indices.size() * sizeof(uint16_t);
    std::vector<uint8_t> vertexOut(vertexBytes, 0);
    std::vector<uint8_t> indexOut(indexBytes, 0);
    for (auto _ : state) {
        std::memcpy(vertexOut.data(), src.vertices.data(), vertexBytes);
        std::memcpy(indexOut.data(), src.indices.data(), indexBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(vertexBytes + indexBytes));
}
BENCHMARK(BM_PlainCopy)->Name("middleware_100k_vertices/baseline")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The mesh buffers' arrays are script typed arrays: the engine must run.
    return ks::bench::runWithScriptEngine([&] {
        const int result = ks::bench::runWithRatios(argc, argv);
        MiddlewareManager::destroyInstance();
        return result;
    });
}
