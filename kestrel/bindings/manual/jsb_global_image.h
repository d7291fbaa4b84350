#pragma once

#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {
class LegacyThreadPool;
namespace network {
class Downloader;
} // namespace network
} // namespace ks
namespace se {
class Value;
} // namespace se

// Script image loading and saving: jsb.loadImage, jsb.saveImageData and jsb.destroyImage decode
// and encode on the image thread pool and answer on the main thread.

// Loads an image for a script: an empty path calls back at once; http(s) URLs go through the
// local downloader, data URLs are decoded from base64, anything else is a file path (also behind
// "file://"). True when the load was started.
bool jsb_global_load_image(const std::string& path, const se::Value& callback);

// The downloader of remote images, made on the first call and kept until process exit.
std::shared_ptr<ks::network::Downloader> localDownloader();

// The pool of 5 threads that decodes and saves images; made at every registration of the
// global functions. Null outside a script run.
void jsb_global_create_image_pool();
ks::LegacyThreadPool* jsb_global_image_pool();
// Clean-up of one script run: waits for the queued decodes and saves (their pixels are still
// rooted), then forgets every callback, rooted object and pending remote load of that run. A
// result that reaches the main thread later finds nothing and only frees its pixels.
void jsb_global_cleanup_images();

// The wrappers that the register callback defines on jsb.
void js_loadImage(const v8::FunctionCallbackInfo<v8::Value>& info);
void js_saveImageData(const v8::FunctionCallbackInfo<v8::Value>& info);
void js_destroyImage(const v8::FunctionCallbackInfo<v8::Value>& info);

namespace jsb_global_detail {

// A decoded image on its way from a worker to the main thread.
struct DecodedImage {
    DecodedImage() = default;
    ~DecodedImage();
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    uint32_t length{0};
    uint32_t width{0};
    uint32_t height{0};
    uint8_t* data{nullptr}; // malloc'd, owned until taken
    int32_t format{0};      // a ks::gfx::Format value
    bool compressed{false};
    std::vector<uint32_t> mipmapLevelDataSizes;

    uint8_t* takeData();
};

// Widens uncompressed pixels to RGBA8 (every mipmap level when there are several). False, with
// the pixels left as they were, for a format it does not widen or sizes that do not fit.
bool widenToRGBA8(DecodedImage& image);

} // namespace jsb_global_detail
