// libFuzzer target: texture and cube records made from the input (JSON text, parsed by the script
// engine) go through the asset bindings' converters into setMipmaps, setMipmapAtlas, reset,
// create and uploadData of textures on the Empty device. Four images with pixels of their own
// take widths, heights, formats and level sizes from the input, so the sizes lie about the
// bytes; cube faces given as numbers name those images. Input that is not JSON is used as a
// string (every converter must refuse it cleanly).
#include "kestrel/assets/ImageAsset.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/core/platform/Image.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "tools/fuzz/ScriptFeed.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

ks::gfx::EmptyDevice* gDevice = nullptr;

// Numbers are clamped so that one input never asks for gigabytes; their lies stay.
constexpr const char* FEED = R"((function (v, images) {
    const o = (v !== null && typeof v === 'object') ? v : {};
    const num = (x, d) => (typeof x === 'number' ? x : d);
    const sizes = Array.isArray(o.images) ? o.images : [];
    images.forEach((image, k) => {
        const e = (sizes[k] !== null && typeof sizes[k] === 'object') ? sizes[k] : {};
        image.setWidth(num(e.width, 2) % 4096);
        image.setHeight(num(e.height, 2) % 4096);
        image.format = num(e.format, 35);
        image.setMipmapLevelDataSize(e.levels);
    });
    const pick = (x) => (typeof x === 'number' ? images[(x >>> 0) % images.length] : x);
    const faces = (l) => {
        if (l === null || typeof l !== 'object' || Array.isArray(l)) return l;
        const r = {};
        for (const k of Object.keys(l)) r[k] = pick(l[k]);
        return r;
    };
    const levels = Array.isArray(o.mipmaps) ? o.mipmaps.slice(0, 8).map(faces) : o.mipmaps;
    const bytes = new Uint8Array(num(o.bytes, 64) % 65536);

    const t = new jsb.Texture2D();
    t.reset(o.info !== undefined ? o.info : v);
    t.setMipmaps(Array.isArray(o.order) ? o.order.slice(0, 8).map(pick) : v);
    t.uploadData(bytes, num(o.level, 0), num(o.layer, 0));
    t.create(num(o.width, 4) % 1024, num(o.height, 4) % 1024, num(o.format, 35),
             num(o.levels, 1) % 12, num(o.base, 0), num(o.max, 1000));
    t.uploadData(bytes, num(o.level, 0));
    t.uploadData(o.data !== undefined ? o.data : v);
    t.setMipRange(num(o.base, 0), num(o.max, 1000));
    t.updateMipmaps(num(o.level, 0), num(o.count, 0));

    const c = new jsb.TextureCube();
    c.setMipmaps(levels);
    c.setMipmaps(v);
    c.setMipmapAtlas({atlas: faces(o.atlas), layout: o.layout});
    c.setMipmapAtlas(v);
    c._mipmapMode = num(o.mode, 2);
    c.initialize();
    c.uploadData(bytes, num(o.level, 0), num(o.layer, 0));
    c.updateMipmaps(num(o.level, 0), num(o.count, 0));
    t.releaseTexture();
    c.releaseTexture();
}))";

// An image whose pixels it owns: width x height RGBA8 from the input's bytes.
ks::IntrusivePtr<ks::ImageAsset> ownedImage(const uint8_t* data, size_t size, int32_t width,
                                            int32_t height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    for (size_t i = 0; i < pixels.size() && i < size; ++i) pixels[i] = data[i];
    auto* decoded = new ks::Image();
    ks::IntrusivePtr<ks::ImageAsset> image(new ks::ImageAsset());
    if (decoded->initWithRawData(pixels.data(), static_cast<uint32_t>(pixels.size()), width,
                                 height)) {
        image->setNativeAsset(std::any(decoded));
        image->setNeedFreeData(true);
    }
    delete decoded;
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    gDevice = new ks::gfx::EmptyDevice();
    gDevice->initialize(ks::gfx::DeviceInfo());
    // The engine goes first: its wrappers let go of their objects before the devices go.
    fuzzfeed::start(
        {register_all_kestrel, register_all_gfx, register_all_scene, register_all_assets}, FEED,
        "asset", [] {
            gDevice->destroy();
            delete gDevice;
            gDevice = nullptr;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const se::Value value = fuzzfeed::valueOf(data, size);
    se::RootedObjectHandle images(se::Object::createArrayObject(4));
    const int32_t sides[4][2] = {{1, 1}, {2, 2}, {4, 2}, {8, 8}};
    std::vector<ks::IntrusivePtr<ks::ImageAsset>> natives;
    for (uint32_t i = 0; i < 4; ++i) {
        natives.push_back(ownedImage(data, size, sides[i][0], sides[i][1]));
        se::Value image;
        if (!kit::toScript(natives.back().get(), &image)) std::abort();
        images->setArrayElement(i, image);
    }
    fuzzfeed::call({value, se::Value(images.get())});
    return 0;
}
