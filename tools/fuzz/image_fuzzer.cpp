// libFuzzer target: arbitrary bytes through the image loader (unwrapping, detection, every
// decoder and container reader).
#include "kestrel/core/platform/Image.h"

#include <cstddef>
#include <cstdint>

unsigned char g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    ks::Image image;
    image.initWithImageData(data, static_cast<uint32_t>(size));
    // Read across the reported length so one that outruns the buffer shows up here.
    const unsigned char* pixels = image.getData();
    const uint32_t length = image.getDataLength();
    for (uint32_t i = 0; pixels != nullptr && i < length; i += 61) g_sink ^= pixels[i];
    if (pixels != nullptr && length > 0) g_sink ^= pixels[length - 1];
    return 0;
}
