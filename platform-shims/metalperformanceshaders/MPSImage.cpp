/*
 * Converts and resizes images on the CPU by way of one common form, a float RGBA pixel. readImage
 * unpacks level 0 of a slice into such pixels and writeImage packs them into the destination's own
 * format, so source and destination formats may differ. Both encode methods log the call at once
 * but only queue the pixel work on the command buffer, so textures are read when that work runs.
 * The queued closures share ownership of the textures, and they check supported() before touching
 * a pixel, which the default branches of the pixel helpers rely on.
 */
#include "platform-shims/metalperformanceshaders/MPSImage.h"

#include "kestrel/foundation/math/MathBase.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLResource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace mps {

namespace {

using Pixel = std::array<float, 4>;

uint8_t unorm(float value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255.0F));
}

// A format accepted here needs a matching branch in both readPixel and writePixel; 125 is the one
// served by their default branches.
bool supported(mtl::PixelFormat format) {
    switch (static_cast<uint32_t>(format)) {
    case 10:
    case 30:
    case 70:
    case 71:
    case 80:
    case 81:
    case 115:
    case 125: return true;
    default: return false;
    }
}

// Channels the format lacks read as 0, and a missing alpha reads as 1, so an R8 byte of 255
// becomes {1, 0, 0, 1}.
Pixel readPixel(mtl::PixelFormat format, const uint8_t* p) {
    switch (static_cast<uint32_t>(format)) {
    case 10: return {p[0] / 255.0F, 0, 0, 1};
    case 30: return {p[0] / 255.0F, p[1] / 255.0F, 0, 1};
    case 70:
    case 71: return {p[0] / 255.0F, p[1] / 255.0F, p[2] / 255.0F, p[3] / 255.0F};
    // Blue is stored first in these formats, so bytes 0 and 2 trade places to give RGBA order.
    case 80:
    case 81: return {p[2] / 255.0F, p[1] / 255.0F, p[0] / 255.0F, p[3] / 255.0F};
    case 115: {
        uint16_t h[4];
        // Copied rather than read through a cast pointer, because p is a byte pointer with no
        // promise of uint16_t alignment.
        std::memcpy(h, p, 8);
        return {ks::halfToFloat(h[0]), ks::halfToFloat(h[1]), ks::halfToFloat(h[2]),
                ks::halfToFloat(h[3])};
    }
    default: {
        Pixel f;
        std::memcpy(f.data(), p, 16);
        return f;
    }
    }
}

// The inverse of readPixel: channels the format lacks are dropped. The 8-bit formats clamp to
// 0..1, while the half and float formats can hold the overshoot that Lanczos filtering produces.
void writePixel(mtl::PixelFormat format, const Pixel& c, uint8_t* p) {
    switch (static_cast<uint32_t>(format)) {
    case 10: p[0] = unorm(c[0]); break;
    case 30:
        p[0] = unorm(c[0]);
        p[1] = unorm(c[1]);
        break;
    case 70:
    case 71:
        for (int i = 0; i < 4; ++i) p[i] = unorm(c[i]);
        break;
    case 80:
    case 81:
        p[0] = unorm(c[2]);
        p[1] = unorm(c[1]);
        p[2] = unorm(c[0]);
        p[3] = unorm(c[3]);
        break;
    case 115: {
        const uint16_t h[4] = {mtl::floatToHalf(c[0]), mtl::floatToHalf(c[1]),
                               mtl::floatToHalf(c[2]), mtl::floatToHalf(c[3])};
        std::memcpy(p, h, 8);
        break;
    }
    default: std::memcpy(p, c.data(), 16); break;
    }
}

// Pixels come out in row order. Callers index them as y * width + x, so the bytes must be packed
// without row padding.
std::vector<Pixel> readImage(const mtl::Texture& texture, uint64_t slice) {
    const std::vector<uint8_t> bytes = texture.imageBytes(0, slice);
    const uint32_t size = mtl::pixelFormatLayout(texture.pixelFormat()).bytesPerBlock;
    std::vector<Pixel> pixels(bytes.size() / size);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = readPixel(texture.pixelFormat(), bytes.data() + i * size);
    }
    return pixels;
}

// Expects exactly width * height pixels of the destination in row order, since the row stride
// passed below is width * size.
void writeImage(mtl::Texture& texture, uint64_t slice, const std::vector<Pixel>& pixels) {
    const uint32_t size = mtl::pixelFormatLayout(texture.pixelFormat()).bytesPerBlock;
    std::vector<uint8_t> bytes(pixels.size() * size);
    for (size_t i = 0; i < pixels.size(); ++i) {
        writePixel(texture.pixelFormat(), pixels[i], bytes.data() + i * size);
    }
    const uint64_t width = texture.width();
    texture.replaceRegion(mtl::RegionMake2D(0, 0, width, texture.height()), 0, slice, bytes.data(),
                          width * size, 0);
}

// The Lanczos-3 kernel: 1 at the centre, 0 from distance 3 outwards, with negative lobes between.
// At 1.5 it gives 3 * -1 * 1 / 22.2, about -0.135.
float lanczos(float x) {
    constexpr float A = 3.0F;
    x = std::fabs(x);
    // The formula below would divide zero by zero at the centre.
    if (x < 1e-6F) return 1.0F;
    if (x >= A) return 0.0F;
    const float pix = float(M_PI) * x;
    return A * std::sin(pix) * std::sin(pix / A) / (pix * pix);
}

// One axis of a separable Lanczos-3 resample: `count` outputs from `length` inputs.
struct Taps {
    // One list per output position, holding pairs of source index and weight. Indices are already
    // clamped to the source, and the same index may occur several times near an edge.
    std::vector<std::vector<std::pair<int64_t, float>>> weights;
};

Taps taps(uint64_t count, uint64_t length, double scale, double translate) {
    Taps result;
    result.weights.resize(count);
    const double support = scale < 1.0 ? 3.0 / scale : 3.0; // widen when shrinking
    // The inverse of the widening, so support * stretch stays 3: at scale 0.5 the filter spans 6
    // source pixels each side, and a distance of 6 maps back to 3 in the kernel.
    const double stretch = scale < 1.0 ? scale : 1.0;
    for (uint64_t i = 0; i < count; ++i) {
        // The halves convert between pixel indices and pixel centres. At scale 0.5 without
        // translation, output 0 lands at 0.5, midway between source pixels 0 and 1, and output 1
        // at 2.5.
        const double center = (double(i) + 0.5 - translate) / scale - 0.5;
        const auto first = static_cast<int64_t>(std::floor(center - support));
        const auto last = static_cast<int64_t>(std::ceil(center + support));
        float total = 0.0F;
        for (int64_t s = first; s <= last; ++s) {
            const float w = lanczos(float((double(s) - center) * stretch));
            if (w == 0.0F) continue;
            // Positions outside the source repeat its edge pixel. The weight still comes from the
            // unclamped position s, so the kernel keeps its shape at the border.
            const int64_t clamped = std::clamp<int64_t>(s, 0, int64_t(length) - 1);
            result.weights[i].push_back({clamped, w});
            total += w;
        }
        // Makes the weights sum to 1, so a flat colour keeps its brightness. With no usable tap
        // the list stays empty and the output pixel is zero.
        if (total != 0.0F) {
            for (auto& tap : result.weights[i]) tap.second /= total;
        }
    }
    return result;
}

} // namespace

ImageConversion::ImageConversion(std::shared_ptr<mtl::Device> /*device*/, AlphaType /*source*/,
                                 AlphaType /*destination*/, const double* /*background*/,
                                 const void* /*conversionInfo*/) {}

void ImageConversion::encodeToCommandBuffer(
    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer,
    const std::shared_ptr<mtl::Texture>& source, const std::shared_ptr<mtl::Texture>& destination) {
    mtl::shim::CallLog::add("mps.convert " + mtl::shim::describe(source.get()) + " " +
                            mtl::shim::describe(destination.get()));
    // The call is logged even when there is no command buffer to carry the work.
    if (!commandBuffer) return;
    commandBuffer->addWork([source, destination] {
        // Sizes must agree because the source's pixels are written using the destination's width
        // and height; on a mismatch the destination keeps its contents.
        if (!source || !destination || !supported(source->pixelFormat()) ||
            !supported(destination->pixelFormat()) || source->width() != destination->width() ||
            source->height() != destination->height()) {
            return;
        }
        const uint64_t slices = std::min(source->sliceCount(), destination->sliceCount());
        for (uint64_t slice = 0; slice < slices; ++slice) {
            writeImage(*destination, slice, readImage(*source, slice));
        }
    });
}

ImageLanczosScale::ImageLanczosScale(std::shared_ptr<mtl::Device> /*device*/) {}

// Copies the values, so the caller's struct may go away afterwards. Null returns to fitting the
// source to the destination; the old values stay but the flag keeps them out of use.
void ImageLanczosScale::setScaleTransform(const ScaleTransform* transform) {
    _hasTransform = transform != nullptr;
    if (transform != nullptr) _transform = *transform;
}

void ImageLanczosScale::encodeToCommandBuffer(
    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer,
    const std::shared_ptr<mtl::Texture>& source, const std::shared_ptr<mtl::Texture>& destination) {
    mtl::shim::CallLog::add("mps.lanczos " + mtl::shim::describe(source.get()) + " " +
                            mtl::shim::describe(destination.get()));
    if (!commandBuffer) return;
    // Taken by value at encode time, so a later setScaleTransform does not change work already
    // queued, and the closure does not need this object to outlive the call.
    const bool hasTransform = _hasTransform;
    const ScaleTransform transform = _transform;
    commandBuffer->addWork([source, destination, hasTransform, transform] {
        if (!source || !destination || !supported(source->pixelFormat()) ||
            !supported(destination->pixelFormat())) {
            return;
        }
        const uint64_t sw = source->width(), sh = source->height();
        const uint64_t dw = destination->width(), dh = destination->height();
        ScaleTransform t = transform;
        // Fits the whole source: a width of 100 going to 50 gives scaleX 0.5.
        if (!hasTransform) t = {double(dw) / double(sw), double(dh) / double(sh), 0.0, 0.0};
        // The weights depend only on sizes and transform, so one set serves all slices.
        const Taps across = taps(dw, sw, t.scaleX, t.translateX);
        const Taps down = taps(dh, sh, t.scaleY, t.translateY);
        const uint64_t slices = std::min(source->sliceCount(), destination->sliceCount());
        for (uint64_t slice = 0; slice < slices; ++slice) {
            const std::vector<Pixel> in = readImage(*source, slice);
            // The horizontal pass changes the width alone, leaving a dw by sh image. Filtering the
            // axes separately costs the sum of both tap counts per pixel instead of their product.
            std::vector<Pixel> rows(dw * sh);
            for (uint64_t y = 0; y < sh; ++y) {
                for (uint64_t x = 0; x < dw; ++x) {
                    Pixel sum{};
                    for (const auto& [sx, w] : across.weights[x]) {
                        for (int c = 0; c < 4; ++c) sum[c] += in[y * sw + uint64_t(sx)][c] * w;
                    }
                    rows[y * dw + x] = sum;
                }
            }
            std::vector<Pixel> out(dw * dh);
            for (uint64_t y = 0; y < dh; ++y) {
                for (uint64_t x = 0; x < dw; ++x) {
                    Pixel sum{};
                    // Reads the intermediate rows, whose stride is dw and no longer sw.
                    for (const auto& [sy, w] : down.weights[y]) {
                        for (int c = 0; c < 4; ++c) sum[c] += rows[uint64_t(sy) * dw + x][c] * w;
                    }
                    out[y * dw + x] = sum;
                }
            }
            writeImage(*destination, slice, out);
        }
    });
}

} // namespace mps
