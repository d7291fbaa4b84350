// Mesh data paths beside their floors, measured in one run: createMeshInfo (100k vertices, five
// channels) against a memcpy of the bytes it lays out; decodeMesh (1M vertices) against the bare
// meshoptimizer calls; inflateMesh (4 MiB) against a bare uncompress; readAttribute and
// copyAttribute (100k RGB32F positions) against a strided copy loop; CPU morph blending
// (setWeights, 10k vertices, 100 targets, half the weights non-zero) against a plain
// multiply-add loop over the same floats; updateSubMesh of 10k vertices against a memcpy of its
// bytes; getBoneSpaceBounds over 50k vertices against a bare point-transform loop. The blobs are
// script buffers, so a script engine runs; the Empty device takes the uploads.

#include "bench/RatioReporter.h"
#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/MorphRendering.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include <malloc.h>
#include <meshoptimizer.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times the engine's mesh operations and, beside each, a bare loop or library call that does
// comparable work, then prints the ratios. Builders such as ramp, accessMesh and morphMesh make
// repeatable input before the timed loops start; the geometry, the encoded mesh and the deflated
// block are built once in function-local statics and shared by both rows of their pair. gEngine is
// the state they have in common: main creates and starts the engine before the first benchmark,
// and collect() uses the pointer without a check. Rows that call collect() do so after their loop,
// so that the collection is not timed.
se::ScriptEngine* gEngine = nullptr;

// The engine frees unreferenced script buffers on its own schedule: ask for it between runs so
// that the buffers of one benchmark do not weigh on the next.
void collect() { gEngine->garbageCollect(); }

// Element i is (i % 1000) * scale, so with a scale of 0.5 element 1003 is 1.5. The values depend
// on the arguments alone, which lets a baseline and its counterpart build equal input in separate
// calls. The repeat every 1000 elements also gives zlib something to compress.
std::vector<float> ramp(size_t count, float scale) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 1000) * scale;
    return values;
}

constexpr size_t CREATE_VERTICES = 100000;

// The lambda runs on the first call only, and later calls return the same object. A vertex takes 3
// + 3 + 2 + 4 + 4 = 16 floats, or 64 bytes, over five arrays. The baseline's stride and the 64 in
// BM_CreateMeshInfo both restate that sum, so a channel added here must be added there too.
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
    // The last four channels are dereferenced without a check, which relies on createGeometry
    // filling every one of them.
    const std::vector<float>* channels[] = {&g.positions, &*g.normals, &*g.uvs, &*g.tangents,
                                            &*g.colors};
    for (auto _ : state) {
        // The floor: every float moved once into the blob.
        size_t at = 0;
        // Channels land one after another, not interleaved: positions at byte 0, normals at
        // 1,200,000, uvs at 2,400,000, tangents at 3,200,000 and colors at 4,800,000, ending at
        // 6,400,000, the exact size of the blob.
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
        // The result lives for one iteration, so building and releasing it are both timed.
        ks::Mesh::ICreateInfo info = ks::MeshUtils::createMeshInfo(g);
        benchmark::DoNotOptimize(info.data.data());
    }
    collect();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CREATE_VERTICES * 64));
}

constexpr size_t DECODE_VERTICES = 1000000;
constexpr size_t DECODE_STRIDE = 16;
constexpr size_t DECODE_INDICES = 3 * 1000000;

// Holds the encoded vertex stream with the encoded index stream directly behind it. The views in
// layout give the place of each stream in bytes, so the two members are only meaningful together.
struct Encoded {
    std::vector<uint8_t> bytes;
    ks::Mesh::IStruct layout;
};

// Encodes once and keeps the result, because encoding a million vertices is setup for both decode
// rows. Each row calls this before its loop, so the work stays out of the timing.
const Encoded& encodedMesh() {
    static const Encoded encoded = [] {
        Encoded e;
        const std::vector<float> vertices = ramp(DECODE_VERTICES * 4, 0.01F);
        std::vector<uint32_t> indices(DECODE_INDICES);
        // Triangle t uses vertices t, t + 1 and t + 2. The modulo matters only at the end:
        // triangle 999,998 wraps its third index to 0, and triangle 999,999 uses 999,999, 0 and 1,
        // so every index stays below the vertex count.
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint32_t((i / 3 + i % 3) % DECODE_VERTICES);
        e.bytes.resize(meshopt_encodeVertexBufferBound(DECODE_VERTICES, DECODE_STRIDE));
        // The buffer first has the worst-case size the encoder asks for. The encoder returns the
        // bytes it really used, and the outer resize cuts the buffer to that, so e.bytes.size() is
        // the encoded length from here on.
        e.bytes.resize(meshopt_encodeVertexBuffer(e.bytes.data(), e.bytes.size(), vertices.data(),
                                                  DECODE_VERTICES, DECODE_STRIDE));
        ks::Mesh::IVertexBundle bundle;
        // The view mixes two measures: the length is that of the encoded bytes, while count and
        // stride describe the decoded vertices, 1,000,000 of 16 bytes. The baseline hands them to
        // meshoptimizer in just those roles.
        bundle.view = {0, uint32_t(e.bytes.size()), uint32_t(DECODE_VERTICES),
                       uint32_t(DECODE_STRIDE)};
        e.layout.vertexBundles.push_back(bundle);
        std::vector<uint8_t> packed(
            meshopt_encodeIndexBufferBound(DECODE_INDICES, DECODE_VERTICES));
        packed.resize(meshopt_encodeIndexBuffer(packed.data(), packed.size(), indices.data(),
                                                DECODE_INDICES));
        ks::Mesh::ISubMesh primitive;
        primitive.vertexBundelIndices = {0};
        // The offset is the size of e.bytes before the index stream is appended, which is where
        // that stream will begin. Appending first would make the view point past its data.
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
        // Room for both decoded streams: 16,000,000 bytes of vertices, then 12,000,000 bytes of
        // 32-bit indices. It is allocated inside the loop, so its allocation and zero fill count
        // towards the floor.
        std::vector<uint8_t> out(DECODE_VERTICES * DECODE_STRIDE + DECODE_INDICES * 4);
        int rc = meshopt_decodeVertexBuffer(out.data(), v.count, v.stride,
                                            e.bytes.data() + v.offset, v.length);
        // Both decoders return 0 on success, so OR-ing the codes keeps a failure of either one.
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
        // The layout is copied and the view built again in each round, so every call starts from
        // the encoded description, whatever the previous call did to its two arguments. The cost
        // of both is in the measurement.
        ks::Mesh::IStruct layout = e.layout;
        ks::Uint8Array data(source.get(), 0, source->byteLength());
        if (!ks::MeshUtils::decodeMesh(layout, data)) state.SkipWithError("decodeMesh");
        benchmark::DoNotOptimize(data.data());
    }
    collect();
}

constexpr size_t INFLATE_SIZE = 4 << 20;

// Deflates 1,048,576 floats, which are 4,194,304 bytes, once for both inflate rows.
const std::vector<uint8_t>& deflated() {
    static const std::vector<uint8_t> packed = [] {
        const std::vector<float> values = ramp(INFLATE_SIZE / 4, 0.1F);
        // size has two roles: going in it is the capacity of out, and compress replaces it with
        // the length written. The resize below depends on that second value; without it the packed
        // data would end in unused bytes.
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
        // Set again in each iteration, because uncompress reads it as the capacity and overwrites
        // it with the inflated length.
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
    // Describes the data after inflation: 1,048,576 elements of 4 bytes fill exactly 4 MiB. The
    // deflated length appears only in the size of the source buffer.
    bundle.view = {0, uint32_t(INFLATE_SIZE), uint32_t(INFLATE_SIZE / 4), 4};
    layout.vertexBundles.push_back(bundle);
    ks::IntrusivePtr<ks::ArrayBuffer> source =
        new ks::ArrayBuffer(packed.data(), uint32_t(packed.size()));
    for (auto _ : state) {
        // A new view over the untouched source pointer gives each call deflated input, even if the
        // call before replaced its own view.
        ks::Uint8Array data(source.get(), 0, source->byteLength());
        if (!ks::MeshUtils::inflateMesh(layout, data)) state.SkipWithError("inflateMesh");
        benchmark::DoNotOptimize(data.data());
    }
    collect();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(INFLATE_SIZE));
}

constexpr uint32_t ACCESS_VERTICES = 100000;
constexpr uint32_t ACCESS_STRIDE = 32; // position, then 20 bytes of other attributes

// Builds one interleaved bundle in which a_position leads every 32-byte vertex. The strided
// baselines read from the start of each vertex, so they depend on that attribute staying first.
ks::IntrusivePtr<ks::Mesh> accessMesh() {
    std::vector<uint8_t> bytes(size_t(ACCESS_VERTICES) * ACCESS_STRIDE);
    // The cast keeps the low byte, so byte 9 is 279 - 256 = 23. The bytes form arbitrary floats,
    // which does no harm here because the benchmarks move them and never calculate with them.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
    ks::IntrusivePtr<ks::ArrayBuffer> buffer =
        new ks::ArrayBuffer(bytes.data(), uint32_t(bytes.size()));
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
        // With a destination stride of 16, vertex 2 goes from source byte 64 to destination byte
        // 32. The 12 bytes are one RGB32F position; when the destination stride is larger, the gap
        // after it is left as it was.
        std::memcpy(dst + size_t(v) * dstStride, src + size_t(v) * ACCESS_STRIDE, 12);
    }
}

void BM_ReadAttributeBaseline(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    const uint8_t* src = mesh->getData().data();
    for (auto _ : state) {
        // Allocated in every iteration because readAttribute also hands back a new array each
        // time; moving it out of the loop would make the floor cheaper than the work it stands
        // for.
        std::vector<float> out(size_t(ACCESS_VERTICES) * 3);
        stridedCopy(reinterpret_cast<uint8_t*>(out.data()), 12, src);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ReadAttribute(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    for (auto _ : state) {
        ks::TypedArray positions = mesh->readAttribute(0, "a_position");
        // The length counts elements, not bytes: 100,000 vertices of three floats must give
        // 300,000.
        if (ks::getTypedArrayLength(positions) != ACCESS_VERTICES * 3) state.SkipWithError("read");
        benchmark::DoNotOptimize(positions);
    }
    collect();
}

void BM_CopyAttributeBaseline(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = accessMesh();
    const uint8_t* src = mesh->getData().data();
    // Made once, outside the loop, as the target of BM_CopyAttribute is, so neither row times an
    // allocation of its own. 100,000 vertices at 16 bytes take 1,600,000 bytes.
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
        // The 16 is the target stride the baseline uses too. If one is changed, the other has to
        // follow, along with the size of both targets.
        if (!mesh->copyAttribute(0, "a_position", target.get(), 16, 0)) state.SkipWithError("copy");
        benchmark::ClobberMemory();
    }
}

constexpr uint32_t MORPH_VERTICES = 10000;
constexpr uint32_t MORPH_TARGETS = 100;

// Even targets get 0.01 * (k + 1), from 0.01 for target 0 to 0.99 for target 98, and odd targets
// keep zero. That leaves 50 of the 100 with work to do.
std::vector<float> morphWeights() {
    std::vector<float> weights(MORPH_TARGETS, 0.0F);
    for (uint32_t k = 0; k < MORPH_TARGETS; k += 2) weights[k] = 0.01F * float(k + 1);
    return weights;
}

// Packs everything into one buffer: 120,000 zero bytes of base positions, then 100 blocks of
// displacements of the same size. All targets hold equal values but each has its own block.
ks::IntrusivePtr<ks::Mesh> morphMesh() {
    std::vector<uint8_t> bytes(size_t(MORPH_VERTICES) * 12, 0);
    ks::SubMeshMorph morph;
    morph.attributes = {"a_position"};
    const std::vector<float> displacement = ramp(size_t(MORPH_VERTICES) * 3, 0.001F);
    for (uint32_t k = 0; k < MORPH_TARGETS; ++k) {
        ks::MorphTarget target;
        // Must be read before the insert, while the size still marks the start of the new block.
        // Target 0 starts at byte 120,000 and target 99 at byte 12,000,000.
        const auto offset = uint32_t(bytes.size());
        const auto* raw = reinterpret_cast<const uint8_t*>(displacement.data());
        bytes.insert(bytes.end(), raw, raw + displacement.size() * 4);
        // Here count and stride are in single floats, 30,000 of 4 bytes, whereas the bundle view
        // below counts whole vertices of 12 bytes. Both cover 120,000 bytes.
        target.displacements.push_back({offset, MORPH_VERTICES * 12, MORPH_VERTICES * 3, 4});
        morph.targets.push_back(target);
    }
    ks::Mesh::IStruct layout;
    ks::Mesh::IVertexBundle bundle;
    bundle.view = {0, MORPH_VERTICES * 12, MORPH_VERTICES, 12};
    ks::gfx::Attribute position;
    position.name = "a_position";
    position.format = ks::gfx::Format::RGB32F;
    bundle.attributes = {position};
    layout.vertexBundles.push_back(bundle);
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0};
    layout.primitives.push_back(primitive);
    layout.morph = ks::Morph{};
    layout.morph->subMeshMorphs = {morph};
    ks::IntrusivePtr<ks::ArrayBuffer> buffer =
        new ks::ArrayBuffer(bytes.data(), uint32_t(bytes.size()));
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, ks::Uint8Array(buffer.get(), 0, buffer->byteLength())});
    // accessMesh and skinnedMesh stop after reset(); this mesh is also initialized because
    // BM_Morph goes on to ask it for its morph rendering.
    mesh->initialize();
    return mesh;
}

void BM_MorphBaseline(benchmark::State& state) {
    const std::vector<float> displacement = ramp(size_t(MORPH_VERTICES) * 3, 0.001F);
    // Every target is a separate copy, so the loop reads through distinct memory as a real set of
    // targets would, and not the same 120,000 bytes again and again.
    std::vector<std::vector<float>> targets(MORPH_TARGETS, displacement);
    std::vector<float> out(size_t(MORPH_VERTICES) * 4);
    const std::vector<float> weights = morphWeights();
    for (auto _ : state) {
        for (uint32_t k = 0; k < MORPH_TARGETS; ++k) {
            const float w = weights[k];
            // Target 0 is never skipped, even at weight zero, because its pass is the one that
            // resets out. Skipping it would add this iteration's sums to those of the last.
            if (k > 0 && w == 0.0F) continue;
            const float* d = targets[k].data();
            for (uint32_t v = 0; v < MORPH_VERTICES; ++v) {
                for (uint32_t c = 0; c < 3; ++c) {
                    // The first target overwrites and the later ones add. Output is four floats
                    // per vertex against three in the input, so vertex 2 reads from d[6] and
                    // writes from out[8]; the fourth float is not touched.
                    out[4 * v + c] = (k == 0 ? 0.0F : out[4 * v + c]) + w * d[3 * v + c];
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Morph(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = morphMesh();
    ks::IntrusivePtr<ks::MorphRenderingInstance> instance =
        mesh->getMorphRendering()->createInstance();
    const std::vector<float> weights = morphWeights();
    for (auto _ : state) instance->setWeights(0, weights);
    // The instance is destroyed explicitly while the mesh that created it is still held.
    instance->destroy();
    collect();
}

constexpr uint32_t UPDATE_VERTICES = 10000;

void BM_UpdateSubMeshBaseline(benchmark::State& state) {
    const std::vector<float> positions = ramp(size_t(UPDATE_VERTICES) * 3, 0.5F);
    const std::vector<float> normals = ramp(size_t(UPDATE_VERTICES) * 3, 0.25F);
    const std::vector<uint16_t> indices(UPDATE_VERTICES * 3, 7);
    // Three blocks back to back: positions from byte 0, normals from 120,000 and 16-bit indices
    // from 240,000, for 300,000 bytes in all. The 24 is the 12 bytes of position plus the 12 of
    // normal.
    std::vector<uint8_t> blob(size_t(UPDATE_VERTICES) * 24 + indices.size() * 2);
    for (auto _ : state) {
        std::memcpy(blob.data(), positions.data(), positions.size() * 4);
        std::memcpy(blob.data() + positions.size() * 4, normals.data(), normals.size() * 4);
        std::memcpy(blob.data() + size_t(UPDATE_VERTICES) * 24, indices.data(), indices.size() * 2);
        benchmark::ClobberMemory();
    }
}

void BM_UpdateSubMesh(benchmark::State& state) {
    ks::IDynamicGeometry geometry;
    const std::vector<float> positions = ramp(size_t(UPDATE_VERTICES) * 3, 0.5F);
    const std::vector<float> normals = ramp(size_t(UPDATE_VERTICES) * 3, 0.25F);
    // The typed arrays are created and filled once, before the loop, so updateSubMesh is timed
    // alone and is given the same geometry every time.
    geometry.positions = ks::Float32Array(UPDATE_VERTICES * 3);
    std::memcpy(geometry.positions.data(), positions.data(), positions.size() * 4);
    geometry.normals = ks::Float32Array(UPDATE_VERTICES * 3);
    std::memcpy(geometry.normals->data(), normals.data(), normals.size() * 4);
    geometry.indices16 = ks::Uint16Array(UPDATE_VERTICES * 3);
    geometry.minPos = ks::Vec3(0, 0, 0);
    geometry.maxPos = ks::Vec3(1, 1, 1);
    // The three limits match the geometry exactly: one sub-mesh, 10,000 vertices and 30,000
    // indices. They come from the same constant as the arrays, so both grow together.
    ks::IntrusivePtr<ks::Mesh> mesh = ks::MeshUtils::createDynamicMesh(
        0, geometry, nullptr, {1, UPDATE_VERTICES, UPDATE_VERTICES * 3});
    for (auto _ : state) mesh->updateSubMesh(0, geometry);
    collect();
}

constexpr uint32_t BOUNDS_VERTICES = 50000;

// Builds a skinned mesh from three separate streams in one buffer: positions up to byte 600,000,
// joints up to 800,000 and weights up to 1,600,000. The bundle views repeat these offsets by hand,
// so the order of the appends and the views must change together.
ks::IntrusivePtr<ks::Mesh> skinnedMesh() {
    std::vector<uint8_t> bytes;
    const std::vector<float> positions = ramp(size_t(BOUNDS_VERTICES) * 3, 0.01F);
    const auto* raw = reinterpret_cast<const uint8_t*>(positions.data());
    bytes.insert(bytes.end(), raw, raw + positions.size() * 4);
    for (uint32_t v = 0; v < BOUNDS_VERTICES; ++v) {
        // Neighbouring vertices use different joints: vertex 2 gets joints 2 and 3, and vertex 3
        // gets 3 and 0. Indices stay below 4, the number of matrices poses() returns.
        const uint8_t joints[4] = {uint8_t(v % 4), uint8_t((v + 1) % 4), 0, 0};
        bytes.insert(bytes.end(), joints, joints + 4);
    }
    for (uint32_t v = 0; v < BOUNDS_VERTICES; ++v) {
        // The weights add up to 1, and the zeros in the last two slots leave each vertex with two
        // real influences, the number the baseline loops over.
        const float weights[4] = {0.75F, 0.25F, 0.0F, 0.0F};
        const auto* w = reinterpret_cast<const uint8_t*>(weights);
        bytes.insert(bytes.end(), w, w + 16);
    }
    ks::Mesh::IStruct layout;
    const auto attribute = [](const char* name, ks::gfx::Format format) {
        ks::gfx::Attribute a;
        a.name = name;
        a.format = format;
        return a;
    };
    ks::Mesh::IVertexBundle b0;
    b0.view = {0, BOUNDS_VERTICES * 12, BOUNDS_VERTICES, 12};
    b0.attributes = {attribute("a_position", ks::gfx::Format::RGB32F)};
    ks::Mesh::IVertexBundle b1;
    b1.view = {BOUNDS_VERTICES * 12, BOUNDS_VERTICES * 4, BOUNDS_VERTICES, 4};
    b1.attributes = {attribute("a_joints", ks::gfx::Format::RGBA8UI)};
    ks::Mesh::IVertexBundle b2;
    // The offset is 16 bytes per vertex because 12 of position and 4 of joints come first; the
    // length is 16 per vertex because a weight entry is four floats. The two equal products are
    // separate facts.
    b2.view = {BOUNDS_VERTICES * 16, BOUNDS_VERTICES * 16, BOUNDS_VERTICES, 16};
    b2.attributes = {attribute("a_weights", ks::gfx::Format::RGBA32F)};
    layout.vertexBundles = {b0, b1, b2};
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0, 1, 2};
    layout.primitives.push_back(primitive);
    ks::IntrusivePtr<ks::ArrayBuffer> buffer =
        new ks::ArrayBuffer(bytes.data(), uint32_t(bytes.size()));
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, ks::Uint8Array(buffer.get(), 0, buffer->byteLength())});
    return mesh;
}

std::vector<ks::Mat4> poses() {
    std::vector<ks::Mat4> result(4);
    for (uint32_t j = 0; j < 4; ++j) result[j].translate(float(j), 0, float(-j));
    return result;
}

void BM_BoneBoundsBaseline(benchmark::State& state) {
    const std::vector<float> positions = ramp(size_t(BOUNDS_VERTICES) * 3, 0.01F);
    const std::vector<ks::Mat4> bindposes = poses();
    for (auto _ : state) {
        // Starting from an inverted, infinite box lets the first transformed point replace both
        // corners with no special case.
        ks::Vec3 lo(INFINITY, INFINITY, INFINITY);
        ks::Vec3 hi(-INFINITY, -INFINITY, -INFINITY);
        for (uint32_t v = 0; v < BOUNDS_VERTICES; ++v) {
            const ks::Vec3 p(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
            for (uint32_t k = 0; k < 2; ++k) { // the two influences each vertex has
                ks::Vec3 q;
                // (v + k) % 4 picks the joints skinnedMesh stores for the vertex, so both rows use
                // the same matrices. The points of all joints go into one box.
                ks::Vec3::transformMat4(p, bindposes[(v + k) % 4], q);
                ks::Vec3::min(lo, q, lo);
                ks::Vec3::max(hi, q, hi);
            }
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}

void BM_BoneBounds(benchmark::State& state) {
    ks::IntrusivePtr<ks::Mesh> mesh = skinnedMesh();
    ks::IntrusivePtr<ks::Skeleton> skeleton = new ks::Skeleton();
    // Set once before the loop; inside it only the hash changes.
    skeleton->setBindposes(poses());
    uint32_t key = 1;
    for (auto _ : state) {
        skeleton->setHash(key++); // a new key each time: the scan, not the cache
        benchmark::DoNotOptimize(mesh->getBoneSpaceBounds(skeleton.get()));
    }
    collect();
}

// The two rows of a pair share the name up to the slash and the same time unit. Keep to this when
// adding one, so that the pair can be read side by side.
BENCHMARK(BM_MorphBaseline)->Name("setWeights/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Morph)->Name("setWeights/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateSubMeshBaseline)->Name("updateSubMesh/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateSubMesh)->Name("updateSubMesh/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoneBoundsBaseline)
    ->Name("getBoneSpaceBounds/baseline")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoneBounds)->Name("getBoneSpaceBounds/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateMeshInfoBaseline)
    ->Name("createMeshInfo/baseline")
    ->Unit(benchmark::kMicrosecond);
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
    // Runs first so that the library can take its own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    // Steady state: blocks freed by one iteration serve the next instead of going back to the
    // system, so the rows that allocate measure their work and not fresh pages (about 18 us a
    // fault here). glibc would otherwise map and unmap every block of a few megabytes.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback([](se::Object*) { return true; }); // a start needs one
    // The engine must be running before any benchmark builds a script buffer, so a failed start
    // ends the program instead of skipping rows.
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::gfx::EmptyDevice* device = new ks::gfx::EmptyDevice();
    if (!device->initialize(ks::gfx::DeviceInfo())) return 1;
    // Handed to the run to receive its results and read again by printRatios, so it has to outlive
    // the run and the ratios can only come after it.
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // Teardown reverses the setup: the device is destroyed and deleted first, then the engine,
    // then the benchmark library is shut down.
    device->destroy();
    delete device;
    delete gEngine;
    benchmark::Shutdown();
}
