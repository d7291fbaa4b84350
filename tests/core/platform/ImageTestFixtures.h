#pragma once

// Image and compression fixtures built in memory by the tests themselves, with the codec
// libraries' own encoders.

#include <gtest/gtest.h>

#include <cstdio> // before jpeglib.h

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ks::test {

using Bytes = std::vector<unsigned char>;

struct PngFixture {
    uint32_t width{0};
    uint32_t height{0};
    int colorType{PNG_COLOR_TYPE_RGB_ALPHA};
    int bitDepth{8};
    Bytes rows;       // packed rows as the file stores them, top to bottom
    Bytes paletteRgb; // 3 bytes per entry
    Bytes paletteAlpha;
    int grayTransparent{-1}; // a grey sample marked transparent, or -1
};

inline void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline Bytes encodePng(const PngFixture& fixture) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(fixture.height);
    const size_t rowBytes = fixture.rows.size() / fixture.height;
    for (uint32_t y = 0; y < fixture.height; ++y) {
        rows[y] = const_cast<png_bytep>(fixture.rows.data() + y * rowBytes);
    }
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the fixture";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendPngBytes, nullptr);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(fixture.paletteRgb.size() / 3);
    for (size_t i = 0; i < palette.size(); ++i) {
        palette[i] = {fixture.paletteRgb[i * 3], fixture.paletteRgb[i * 3 + 1],
                      fixture.paletteRgb[i * 3 + 2]};
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!fixture.paletteAlpha.empty()) {
        png_set_tRNS(png, info, fixture.paletteAlpha.data(), int(fixture.paletteAlpha.size()),
                     nullptr);
    }
    png_color_16 gray{};
    if (fixture.grayTransparent >= 0) {
        gray.gray = png_uint_16(fixture.grayTransparent);
        png_set_tRNS(png, info, nullptr, 0, &gray);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes encodeRgbaPng(uint32_t width, uint32_t height, const Bytes& rgba) {
    return encodePng({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, {}, {}, -1});
}

// components 1 (grey) or 3 (RGB).
inline Bytes encodeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels,
                        int quality = 95) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        JSAMPROW row =
            const_cast<unsigned char*>(pixels.data() + cinfo.next_scanline * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

inline Bytes encodeLosslessWebpRgba(uint32_t width, uint32_t height, const Bytes& rgba) {
    uint8_t* output = nullptr;
    const size_t size =
        WebPEncodeLosslessRGBA(rgba.data(), int(width), int(height), int(width * 4), &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

inline Bytes encodeWebpRgb(uint32_t width, uint32_t height, const Bytes& rgb) {
    uint8_t* output = nullptr;
    const size_t size =
        WebPEncodeRGB(rgb.data(), int(width), int(height), int(width * 3), 95.0f, &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

// windowBits 15: zlib wrapper; 31: gzip wrapper.
inline Bytes deflateBytes(const Bytes& plain, int windowBits = 15) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    Bytes out(deflateBound(&stream, plain.size()) + 32);
    stream.next_in = const_cast<unsigned char*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline Bytes kszContainer(const char magic[4], uint16_t compression, uint16_t version,
                          uint32_t unpackedLength, const Bytes& stream) {
    Bytes out(16 + stream.size(), 0); // bytes 8 to 11 are reserved
    std::memcpy(out.data(), magic, 4);
    out[4] = static_cast<unsigned char>(compression >> 8);
    out[5] = static_cast<unsigned char>(compression);
    out[6] = static_cast<unsigned char>(version >> 8);
    out[7] = static_cast<unsigned char>(version);
    for (int i = 0; i < 4; ++i) {
        out[12 + i] = static_cast<unsigned char>(unpackedLength >> (24 - 8 * i)); // big-endian
    }
    if (!stream.empty()) std::memcpy(out.data() + 16, stream.data(), stream.size());
    return out;
}

inline Bytes kszWrap(const Bytes& plain) {
    return kszContainer("KSZ!", 0, 0, uint32_t(plain.size()), deflateBytes(plain));
}

inline void putLittleEndian32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline Bytes cmipContainer(const std::vector<Bytes>& images) {
    Bytes out(8 + 4 * images.size(), 0);
    std::memcpy(out.data(), "CMIP", 4);
    putLittleEndian32(out, 4, uint32_t(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        putLittleEndian32(out, 8 + 4 * i, uint32_t(images[i].size()));
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// A deterministic RGBA8 picture with every channel varying.
inline Bytes rgbaPattern(uint32_t width, uint32_t height) {
    Bytes rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<unsigned char>((x + y) * 255 / std::max(width + height - 2, 1u));
            p[3] = static_cast<unsigned char>(255 - (x * 3 + y) % 200);
        }
    }
    return rgba;
}

// The engine log line of a warning, without its time prefix.
inline std::string warnLine(const std::string& message) { return "[WARN]: " + message + "\n"; }

} // namespace ks::test
