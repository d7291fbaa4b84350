// Mesh data paths beside their floors, measured in one run: createMeshInfo (100k vertices, five
// channels) against a memcpy of the bytes it lays out; decodeMesh (1M vertices) against the bare
// meshoptimizer calls; inflateMesh (4 MiB) against a bare uncompress; readAttribute and
// copyAttribute (100k RGB32F positions) against a strided copy loop. The blobs are script
// buffers, so a script engine runs.

#include "bench/RatioReporter.h"
#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/bindings/jswrapper/SeApi.h"

#include <meshoptimizer.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

se::ScriptEngine* gEngine = nullptr;

// The engine frees unreferenced script buffers on its own schedule: ask for it between runs so
// that the buffers of one benchmark do not weigh on the next.
void collect() { gEngine->garbageCollect(); }

std::vector<float> ramp(size_t count, float scale) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 1000) * scale;
    return values;
}

constexpr size_t CREATE_VERTICES = 100000;

const ks::IGeometry& createGeometry() {
    static const ks::IGeometry geometry = [] {
        ks::IGeometry g;
        g.positions = ramp(CREATE_VERTICES * 3, 0.5F);
        g.normals = ramp(CREATE_VERTICES * 3, 0.25F);
        g.uvs = ramp(CREATE_VERTICES * 2, 0.125F);
        g.tangents = ramp(CREATE_VERTICES * 4, 0.75F);
        g.colors = ramp(CREATE_VERTICES * 4, 0.001F);
        return g;
    }();
    return geometry;
}

void BM_CreateMeshInfoBaseline(benchmark::State& state) {
    const ks::IGeometry& g = createGeometry();
    const size_t stride = (3 + 3 + 2 + 4 + 4) * sizeof(float);
    std::vector<uint8_t> blob(CREATE_VERTICES * stride);
    const std::vector<float>* channels[] = {&g.positions, &*g.normals, &*g.uvs, &*g.tangents,
                                            &*g.colors};
    for (auto _ : state) {
        // The floor: every float moved once into the blob.
        size_t at = 0;
        for (const std::vector<float>* channel : channels) {
            std::memcpy(blob.data() + at, channel->data(), channel->size() * sizeof(float));
            at += channel->size() * sizeof(float);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

void BM_CreateMeshInfo(benchmark::State& state) {
    const ks::IGeometry& g = createGeometry();
    for (auto _ : state) {
        ks::Mesh::ICreateInfo info = ks::MeshUtils::createMeshInfo(g);
        benchmark::DoNotOptimize(info.data.data());
    }
    collect();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CREATE_VERTICES * 64));
}

constexpr size_t DECODE_VERTICES = 1000000;
constexpr size_t DECODE_STRIDE = 16;
constexpr size_t DECODE_INDICES = 3 * 1000000;

struct Encoded {
    std::vector<uint8_t> bytes;
    ks::Mesh::IStruct layout;
};

const Encoded& encodedMesh() {
    static const Encoded encoded = [] {
        Encoded e;
        const std::vector<float> vertices = ramp(DECODE_VERTICES * 4, 0.01F);
        std::vector<uint32_t> indices(DECODE_INDICES);
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t((i / 3 + i % 3) % DECODE_VERTICES);
        e.bytes.resize(meshopt_encodeVertexBufferBound(DECODE_VERTICES, DECODE_STRIDE));
        e.bytes.resize(meshopt_encodeVertexBuffer(e.bytes.data(), e.bytes.size(), vertices.data(),
                                                  DECODE_VERTICES, DECODE_STRIDE));
        ks::Mesh::IVertexBundle bundle;
        bundle.view = {0, uint32_t(e.bytes.size()), uint32_t(DECODE_VERTICES), uint32_t(DECODE_STRIDE)};
        e.layout.vertexBundles.push_back(bundle);
        std::vector<uint8_t> packed(meshopt_encodeIndexBufferBound(DECODE_INDICES, DECODE_VERTICES));
        packed.resize(meshopt_encodeIndexBuffer(packed.data(), packed.size(), indices.data(),
                                                DECODE_INDICES));
        ks::Mesh::ISubMesh primitive;
        primitive.vertexBundelIndices = {0};
        primitive.indexView = ks::IMeshBufferView{uint32_t(e.bytes.size()), uint32_t(packed.size()),
                                                  uint32_t(DECODE_INDICES), 4};
        e.layout.primitives.push_back(primitive);
        e.bytes.insert(e.bytes.end(), packed.begin(), packed.end());
        return e;
    }();
    return encoded;
}

void BM_DecodeBaseline(benchmark::State& state) {
    const Encoded& e = encodedMesh();
    const ks::IMeshBufferView& v = e.layout.vertexBundles[0].view;
    const ks::IMeshBufferView& i = *e.layout.primitives[0].indexView;
    for (auto _ : state) {
        std::vector<uint8_t> out(DECODE_VERTICES * DECODE_STRIDE + DECODE_INDICES * 4);
        int rc = meshopt_decodeVertexBuffer(out.data(), v.count, v.stride, e.bytes.data() + v.offset,
                                            v.length);
        rc |= meshopt_decodeIndexBuffer(out.data() + DECODE_VERTICES * DECODE_STRIDE, i.count,
                                        i.stride, e.bytes.data() + i.offset, i.length);
        if (rc != 0) state.SkipWithError("meshopt");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Decode(benchmark::State& state) {
    const Encoded& e = encodedMesh();
    ks::IntrusivePtr<ks::ArrayBuffer> source =
        new ks::ArrayBuffer(e.bytes.data(), uint32_t(e.bytes.size()));
    for (auto _ : state) {
        ks::Mesh::IStruct layout = e.layout;
        ks::Uint8Array data(source.get(), 0, source->byteLength());
        if (!ks::MeshUtils::decodeMesh(layout, data)) state.SkipWithError("decodeMesh");
        benchmark::DoNotOptimize(data.data());
    }
    collect();
}

constexpr size_t INFLATE_SIZE = 4 << 20;

const std::vector<uint8_t>& deflated() {
    static const std::vector<uint8_t> packed = [] {
        const std::vector<float> values = ramp(INFLATE_SIZE / 4, 0.1F);
        uLongf size = compressBound(INFLATE_SIZE);
        std::vector<uint8_t> out(size);
        compress(out.data(), &size, reinterpret_cast<const Bytef*>(values.data()), INFLATE_SIZE);
        out.resize(size);
        return out;
    }();
    return packed;
}

void BM_InflateBaseline(benchmark::State& state) {
    const std::vector<uint8_t>& packed = deflated();
    for (auto _ : state) {
        std::vector<uint8_t> out(INFLATE_SIZE + 4);
        uLongf size = out.size();
        if (uncompress(out.data(), &size, packed.data(), packed.size()) != Z_OK) {
            state.SkipWithError("uncompress");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(INFLATE_SIZE));
}

void BM_Inflate(benchmark::State& state) {
    const std::vector<uint8_t>& packed = deflated();
    ks::Mesh::IStruct layout;
    ks::Mesh::IVertexBundle bundle;
    bundle.view = {0, uint32_t(INFLATE_SIZE), uint32_t(INFLATE_SIZE / 4), 4};
    layout.vertexBundles.push_back(bundle);
    ks::IntrusivePtr<ks::ArrayBuffer> source =
        new ks::ArrayBuffer(packed.data(), uint32_t(packed.size()));
    for (auto _ : state) {
        ks::Uint8Array data(source.get(), 0, source->byteLength());
        if (!ks::MeshUtils::inflateMesh(layout, data)) state.SkipWithError("inflateMesh");
        benchmark::DoNotOptimize(data.data());
    }
    collect();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(INFLATE_SIZE));
}

constexpr uint32_t ACCESS_VERTICES = 100000;
constexpr uint32_t ACCESS_STRIDE = 32; // position, then 20 bytes of other attributes

ks::IntrusivePtr<ks::Mesh> accessMesh() {
    std::vector<uint8_t> bytes(size_t(ACCESS_VERTICES) * ACCESS_STRIDE);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = new ks::ArrayBuffer(bytes.data(), uint32_t(bytes.size()));
    ks::Mesh::IStruct layout;
    ks::Mesh::IVertexBundle bundle;
    bundle.view = {0, uint32_t(bytes.size()), ACCESS_VERTICES, ACCESS_STRIDE};
    ks::gfx::Attribute position;
    position.name = "a_position";
    position.format = ks::gfx::Format::RGB32F;
    ks::gfx::Attribute rest;
    rest.name = "a_rest";
    rest.format = ks::gfx::Format::RGBA32F;
    bundle.attributes = {position, rest};
    layout.vertexBundles.push_back(bundle);
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0};
    layout.primitives.push_back(primitive);
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, ks::Uint8Array(buffer.get(), 0, buffer->byteLength())});
    return mesh;
}

// The floor of both accessors: 12 bytes per vertex out of a 32-byte stride.
void stridedCopy(uint8_t* dst, uint32_t dstStride, const uint8_t* src) {
    for (uint32_t v = 0; v < ACCESS_VERTICES; ++v) {
        std::memcpy(dst + size_t(v) * dstStride, src + size_t(v) * ACCESS_STRIDE, 12);
    }
}

void BM_ReadAttributeBaseline(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    const uint8_t* src = mesh->getData().data();
    for (auto _ : state) {
        std::vector<float> out(size_t(ACCESS_VERTICES) * 3);
        stridedCopy(reinterpret_cast<uint8_t*>(out.data()), 12, src);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ReadAttribute(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    for (auto _ : state) {
        ks::TypedArray positions = mesh->readAttribute(0, "a_position");
        if (ks::getTypedArrayLength(positions) != ACCESS_VERTICES * 3) state.SkipWithError("read");
        benchmark::DoNotOptimize(positions);
    }
    collect();
}

void BM_CopyAttributeBaseline(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    const uint8_t* src = mesh->getData().data();
    std::vector<uint8_t> target(size_t(ACCESS_VERTICES) * 16);
    for (auto _ : state) {
        stridedCopy(target.data(), 16, src);
        benchmark::ClobberMemory();
    }
}

void BM_CopyAttribute(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    ks::IntrusivePtr<ks::ArrayBuffer> target = new ks::ArrayBuffer(ACCESS_VERTICES * 16);
    for (auto _ : state) {
        if (!mesh->copyAttribute(0, "a_position", target.get(), 16, 0)) state.SkipWithError("copy");
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_CreateMeshInfoBaseline)->Name("createMeshInfo/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateMeshInfo)->Name("createMeshInfo/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBaseline)->Name("decodeMesh/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Name("decodeMesh/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateBaseline)->Name("inflateMesh/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Name("inflateMesh/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAttributeBaseline)->Name("readAttribute/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAttribute)->Name("readAttribute/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyAttributeBaseline)->Name("copyAttribute/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyAttribute)->Name("copyAttribute/ours")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback([](se::Object*) { return true; }); // a start needs one
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    delete gEngine;
    benchmark::Shutdown();
}
