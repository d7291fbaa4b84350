// libFuzzer target: a mesh layout and blob built from the input, through inflateMesh, decodeMesh,
// initialize and every accessor, and mapBuffer over the blob. The layout's views, counts, strides
// and formats all come from the input, so they lie about the blob as a damaged file would.
//
// Input: a small header read as bytes (missing bytes read 0), then the blob.
//   flags (bit 0 compressed, bit 1 encoded), bundle count (0-3), primitive count (0-3);
//   per bundle: offset u16, count u16, stride u8, attribute count (0-3), per attribute a format
//   and a name (one of NAMES);
//   per primitive: bundle index count (0-3) and the indices, an index-view flag and, when set,
//   offset u16, length u16, count u16, stride u8;
//   mapBuffer: format, offset u8, stride u8;
//   with flag bit 4, one morph target on primitive 0: displacement offset u16, float count u16.
// Flag bit 3 marks the mesh quantized (dequantized on its own, on a copy).
#include "kestrel/3d/misc/Buffer.h"
#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/MorphRendering.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* NAMES[] = {"a_position", "a_normal", "a_joints", "a_weights"};

se::ScriptEngine* gEngine = nullptr;
ks::gfx::EmptyDevice* gDevice = nullptr; // initialize builds buffers and sub-meshes on it
unsigned char gSink;                     // the reads below are not optimised away

class Input {
public:
    Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    uint8_t u8() { return _at < _size ? _data[_at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    const uint8_t* rest() const { return _data + std::min(_at, _size); }
    size_t restSize() const { return _at < _size ? _size - _at : 0; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at{0};
};

void touch(const ks::TypedArray& arr) {
    std::visit(
        [](const auto& a) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
                if (a.byteLength() > 0) gSink ^= a.data()[0] ^ a.data()[a.byteLength() - 1];
            }
        },
        arr);
}

void readEverything(ks::Mesh& mesh) {
    const auto primitives = static_cast<int32_t>(mesh.getStruct().primitives.size());
    ks::IntrusivePtr<ks::ArrayBuffer> target = new ks::ArrayBuffer(256);
    for (int32_t p = -1; p <= primitives; ++p) {
        for (const char* name : NAMES) {
            touch(mesh.readAttribute(p, name));
            mesh.copyAttribute(p, name, target.get(), 16, 4);
            if (const ks::gfx::FormatInfo* info = mesh.readAttributeFormat(p, name)) {
                gSink ^= static_cast<unsigned char>(info->size);
            }
        }
        const ks::IndexArray indices = mesh.readIndices(p);
        std::visit(
            [](const auto& a) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
                    if (a.byteLength() > 0) gSink ^= a.data()[a.byteLength() - 1];
                }
            },
            indices);
        ks::TypedArray out = ks::Float32Array(64);
        mesh.copyIndices(p, out);
    }
    gSink ^= static_cast<unsigned char>(mesh.getHash());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback([](se::Object*) { return true; });
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        std::abort();
    }
    gDevice = new ks::gfx::EmptyDevice();
    if (!gDevice->initialize(ks::gfx::DeviceInfo())) std::abort();
    // Torn down at exit, so that a leak check sees only what the mesh code leaves behind: the
    // script engine first (a finalizer may still release a device resource), then the device.
    std::atexit([] {
        delete gEngine;
        gEngine = nullptr;
        gDevice->destroy();
        delete gDevice;
        gDevice = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static uint32_t runs = 0;
    if (++runs % 256 == 0) gEngine->garbageCollect(); // script buffers are freed by the collector

    Input in(data, size);
    ks::Mesh::IStruct layout;
    const uint8_t flags = in.u8();
    const uint8_t bundles = in.u8() % 4;
    const uint8_t primitives = in.u8() % 4;
    for (uint8_t b = 0; b < bundles; ++b) {
        ks::Mesh::IVertexBundle bundle;
        bundle.view.offset = in.u16();
        bundle.view.count = in.u16();
        bundle.view.stride = in.u8();
        bundle.view.length = bundle.view.count * bundle.view.stride;
        const uint8_t attributes = in.u8() % 4;
        for (uint8_t a = 0; a < attributes; ++a) {
            ks::gfx::Attribute attribute;
            attribute.format = static_cast<ks::gfx::Format>(in.u8() % ks::gfx::FORMAT_COUNT);
            attribute.name = NAMES[in.u8() % 4];
            bundle.attributes.push_back(attribute);
        }
        layout.vertexBundles.push_back(bundle);
    }
    for (uint8_t p = 0; p < primitives; ++p) {
        ks::Mesh::ISubMesh primitive;
        const uint8_t used = in.u8() % 4;
        for (uint8_t i = 0; i < used; ++i) primitive.vertexBundelIndices.push_back(in.u8() % 5);
        if (in.u8() & 1) {
            ks::IMeshBufferView view;
            view.offset = in.u16();
            view.length = in.u16();
            view.count = in.u16();
            view.stride = in.u8() % 6;
            primitive.indexView = view;
        }
        layout.primitives.push_back(primitive);
    }
    const auto mapFormat = static_cast<ks::gfx::Format>(in.u8() % ks::gfx::FORMAT_COUNT);
    const uint32_t mapOffset = in.u8();
    const uint32_t mapStride = in.u8();
    if (flags & 1) layout.compressed = true;
    if (flags & 2) layout.encoded = true;
    if (flags & 8) layout.quantized = true;
    if ((flags & 16) && !layout.primitives.empty()) {
        ks::SubMeshMorph morph;
        morph.attributes = {NAMES[in.u8() % 4]};
        ks::MorphTarget target;
        ks::IMeshBufferView view;
        view.offset = in.u16();
        view.count = in.u16();
        view.length = view.count * 4;
        view.stride = 4;
        target.displacements.push_back(view);
        morph.targets.assign(1 + in.u8() % 2 * 60, target); // 1 (GPU) or 61 (CPU) targets
        layout.morph = ks::Morph{};
        layout.morph->subMeshMorphs = {morph};
    }

    ks::IntrusivePtr<ks::ArrayBuffer> blob =
        new ks::ArrayBuffer(in.rest(), static_cast<uint32_t>(in.restSize()));
    const ks::Uint8Array bytes(blob.get(), 0, blob->byteLength());

    // The unpacking steps on their own, on copies.
    {
        ks::Uint8Array inflated = bytes;
        ks::MeshUtils::inflateMesh(layout, inflated);
        ks::Mesh::IStruct decodedLayout = layout;
        ks::Uint8Array decoded = bytes;
        ks::MeshUtils::decodeMesh(decodedLayout, decoded);
        ks::Mesh::IStruct widenedLayout = layout;
        ks::Uint8Array widened = bytes;
        ks::MeshUtils::dequantizeMesh(widenedLayout, widened);
    }

    // The accessors on the packed blob, then after initialize has unpacked what it could.
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, bytes});
    readEverything(*mesh);
    mesh->initialize();
    readEverything(*mesh);
    for (const auto& subMesh : mesh->getRenderingSubMeshes()) {
        subMesh->getGeometricInfo();
        subMesh->genFlatBuffers();
        subMesh->getJointMappedBuffers();
    }
    if (ks::MorphRendering* morph = mesh->getMorphRendering()) {
        ks::IntrusivePtr<ks::MorphRenderingInstance> instance = morph->createInstance();
        instance->setWeights(0, {0.5F, 0.25F});
        instance->requiredPatches(0);
        instance->destroy();
    }
    // Merging a copy of itself, into an empty mesh and into an initialized one.
    ks::IntrusivePtr<ks::Mesh> merged = new ks::Mesh();
    merged->merge(mesh.get());
    merged->merge(mesh.get());
    readEverything(*merged);

    ks::DataView view(blob.get());
    ks::mapBuffer(
        view,
        [](const ks::MapBufferValue& value, uint32_t component, const ks::DataView&) {
            if (const int32_t* i = std::get_if<int32_t>(&value)) {
                return ks::MapBufferValue(*i + static_cast<int32_t>(component));
            }
            return value;
        },
        mapFormat, mapOffset, std::nullopt, mapStride, (flags & 4) ? &view : nullptr);
    return 0;
}
