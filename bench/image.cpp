// Decoding a 1024 x 1024 image through ks::Image against a bare libpng / libjpeg / libwebp
// decode of the same bytes (with the same per-image pixel allocation), ratio printed at the end.
#include "kestrel/core/platform/Image.h"

#include "bench/RatioReporter.h"
#include "tools/fixtures/ImageFixtures.h"

#include <benchmark/benchmark.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using ks::fixtures::Bytes;

constexpr uint32_t SIZE = 1024;

// A photo-like picture: gradients plus a little noise in every channel.
Bytes picture(int channels) {
    Bytes pixels(size_t(SIZE) * SIZE * channels);
    // The fixed seed makes every call return the same picture for a given channel count, so runs
    // can be compared with each other.
    uint32_t state = 7;
    for (uint32_t y = 0; y < SIZE; ++y) {
        for (uint32_t x = 0; x < SIZE; ++x) {
            state = state * 1664525u + 1013904223u;
            unsigned char* p = &pixels[(size_t(y) * SIZE + x) * channels];
            // The top three bits give noise from 0 to 7; the low bits of such a generator repeat
            // after short periods.
            const int noise = int(state >> 29);
            // The sum may pass 255 and wrap in the cast: at x = 1023 the gradient is 255, and with
            // noise 7 the stored value is 262 - 256 = 6.
            p[0] = static_cast<unsigned char>((x >> 2) + noise);
            p[1] = static_cast<unsigned char>((y >> 2) + noise);
            p[2] = static_cast<unsigned char>(((x + y) >> 3) + noise);
            // Alpha falls from 255 at the left edge to 255 - 127 = 128 at the right, so no pixel
            // is fully transparent.
            if (channels == 4) p[3] = static_cast<unsigned char>(255 - (x >> 3));
        }
    }
    return pixels;
}

const Bytes& pngFile() {
    static const Bytes bytes = ks::fixtures::encodeRgbaPng(SIZE, SIZE, picture(4));
    return bytes;
}

const Bytes& jpegFile() {
    static const Bytes bytes = ks::fixtures::encodeJpeg(SIZE, SIZE, 3, picture(3), 90);
    return bytes;
}

// Lossy, with alpha: the premultiplied RGBA output the engine asks for.
const Bytes& webpFile() {
    static const Bytes bytes = ks::fixtures::encodeWebpRgba(SIZE, SIZE, picture(4), 90.0f);
    return bytes;
}

// A read cursor over bytes it does not own. The offset never exceeds the size of the bytes, which
// readPng relies on when it subtracts the two.
struct MemoryReader {
    const Bytes* bytes;
    size_t offset;
};

void readPng(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Comparing with what is left, instead of adding length to the offset, can't overflow.
    // png_error does not return, so the copy below is not reached on a short input.
    if (length > reader->bytes->size() - reader->offset) png_error(png, "short");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

// The floor: libpng's read with row pointers into one block, no format handling.
void BM_PngBaseline(benchmark::State& state) {
    // Fetched before the loop, so that encoding the picture on the first call is not part of the
    // timing. The other decoders do the same.
    const Bytes& file = pngFile();
    for (auto _ : state) {
        MemoryReader reader{&file, 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng keeps the address of reader, which therefore has to live until the read struct is
        // destroyed.
        png_set_read_fn(png, &reader, readPng);
        png_read_info(png, info);
        // Known only once png_read_info has read the header. For 8-bit RGBA it is 1024 * 4 = 4096
        // bytes.
        const size_t rowBytes = png_get_rowbytes(png, info);
        const uint32_t height = png_get_image_height(png, info);
        auto* pixels = static_cast<unsigned char*>(malloc(rowBytes * height));
        std::vector<png_bytep> rows(height);
        // libpng writes through one pointer per row; pointing them into a single block, row 2 at
        // byte 8192 for instance, leaves the image contiguous.
        for (uint32_t y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIZE * SIZE * 4);
}

void BM_JpegBaseline(benchmark::State& state) {
    const Bytes& file = jpegFile();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr error{};
        // The error manager has to be in place before jpeg_create_decompress, which may already
        // report through it.
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header sets a default output format and jpeg_start_decompress fixes the
        // choice, so the override belongs between them.
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        // The output fields are valid only after jpeg_start_decompress; with three components a
        // row takes 1024 * 3 = 3072 bytes.
        const size_t rowBytes = size_t(cinfo.output_width) * cinfo.output_components;
        auto* pixels = static_cast<unsigned char*>(malloc(rowBytes * cinfo.output_height));
        // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and
        // selects the next row's place in the block.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels + cinfo.output_scanline * rowBytes;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIZE * SIZE * 3);
}

// The floor: libwebp decoding into one malloc'd block, premultiplied RGBA as ours asks.
void BM_WebpBaseline(benchmark::State& state) {
    const Bytes& file = webpFile();
    for (auto _ : state) {
        const size_t stride = size_t(SIZE) * 4;
        auto* pixels = static_cast<uint8_t*>(malloc(stride * SIZE));
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_rgbA;
        // Makes libwebp write into the block above instead of allocating its own, so free is the
        // only release needed. The size given below lets it refuse a buffer that is too small.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels;
        config.output.u.RGBA.stride = int(stride);
        config.output.u.RGBA.size = stride * SIZE;
        if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIZE * SIZE * 4);
}

// The channel count does not affect the decode, only the reported bytes. It has to match the
// baseline's factor, 3 for JPEG and 4 for the others, or the throughputs can't be compared.
void decodeOurs(benchmark::State& state, const Bytes& file, int channels) {
    for (auto _ : state) {
        // Constructed inside the loop, so that each iteration pays for the image's pixels as the
        // baseline pays for its malloc and free.
        ks::Image image;
        if (!image.initWithImageData(file.data(), uint32_t(file.size()))) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(image.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIZE * SIZE * channels);
}

void BM_PngOurs(benchmark::State& state) { decodeOurs(state, pngFile(), 4); }
void BM_JpegOurs(benchmark::State& state) { decodeOurs(state, jpegFile(), 3); }
void BM_WebpOurs(benchmark::State& state) { decodeOurs(state, webpFile(), 4); }

BENCHMARK(BM_PngBaseline)->Name("png1024/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngOurs)->Name("png1024/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBaseline)->Name("jpeg1024/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegOurs)->Name("jpeg1024/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpBaseline)->Name("webp1024/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpOurs)->Name("webp1024/ours")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const int result = ks::bench::runWithRatios(argc, argv);
    // Runs after the benchmarks and normally finds the files already built; one whose benchmarks
    // were filtered out is encoded here.
    std::printf("PNG file %zu bytes, JPEG file %zu bytes, WebP file %zu bytes\n", pngFile().size(),
                jpegFile().size(), webpFile().size());
    return result;
}
