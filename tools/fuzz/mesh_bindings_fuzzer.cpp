// libFuzzer target: a mesh layout given as JSON and a blob go through the mesh bindings: the
// Mesh.IStruct converter (through reset), initialize on the Empty device, then readAttribute,
// copyAttribute, readIndices and copyIndices of every primitive (and one past the end) into
// targets of sizes the input picks. The layout's views, counts, strides and formats all come
// from the input, so they lie about the blob as a damaged file would.
//
// Input: the JSON text's length (u16, little-endian), the JSON text, then the blob. Text that is
// not JSON is passed as a string (every converter must refuse it cleanly).
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "tools/fuzz/ScriptFeed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

ks::gfx::EmptyDevice* gDevice = nullptr;

constexpr const char* FEED = R"((function (layout, blob, pick) {
    const names = ['a_position', 'a_normal', 'a_joints', 'a_weights', 'a_color'];
    const m = new jsb.Mesh();
    const held = new jsb.Mesh.IStruct();
    held.vertexBundles = (layout !== null && typeof layout === 'object') ? layout.vertexBundles : layout;
    m.reset({struct: layout, data: blob});
    m.initialize();
    const count = m.getStruct().primitives.length;
    for (let i = -1; i <= count; ++i) {
        for (const name of names) {
            m.readAttribute(i, name);
            m.copyAttribute(i, name, new ArrayBuffer(pick % 257), pick % 17, pick % 13);
        }
        m.readIndices(i);
        m.copyIndices(i, new Uint16Array(pick % 97));
        m.copyIndices(i, new Uint32Array(pick % 31));
    }
    m.renderingSubMeshes;
    m.destroyRenderingMesh();
    m.setStruct(held);
    m.initialize();
}))";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    gDevice = new ks::gfx::EmptyDevice();
    gDevice->initialize(ks::gfx::DeviceInfo());
    // The engine goes first: its wrappers let go of their objects before the devices go.
    fuzzfeed::start(
        {register_all_kestrel, register_all_gfx, register_all_scene, register_all_assets}, FEED,
        "mesh", [] {
            gDevice->destroy();
            delete gDevice;
            gDevice = nullptr;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const size_t textLength = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    const std::string text(reinterpret_cast<const char*>(data + 2), textLength);
    const uint8_t* blob = data + 2 + textLength;
    const size_t blobLength = size - 2 - textLength;

    se::ValueVector args(3);
    if (se::Object* parsed = se::Object::createJSONObject(text)) {
        args[0].setObject(parsed, true);
        parsed->decRef();
    } else {
        args[0].setString(text);
    }
    se::Object* bytes =
        se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, blob, blobLength);
    if (bytes == nullptr) return 0;
    args[1].setObject(bytes, true);
    bytes->decRef();
    args[2].setUint32(static_cast<uint32_t>(size));
    fuzzfeed::call(args);
    return 0;
}
