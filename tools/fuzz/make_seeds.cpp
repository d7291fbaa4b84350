// Writes small, valid starting inputs for the fuzz targets into two folders: one of each image
// kind (and wrapped forms) for the image target, zlib/gzip/KSZ streams for the KSZ target.
//   make_seeds <image seed dir> <ksz seed dir>
#include <cstdio> // before jpeglib.h

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes png(uint32_t w, uint32_t h, int colorType, int channels) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    Bytes pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 13);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * channels;
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &out, appendPng, nullptr);
    png_set_IHDR(p, info, w, h, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    png_write_image(p, rows.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

Bytes jpeg(uint32_t w, uint32_t h, int components, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(size_t(w) * components);
    while (cinfo.next_scanline < h) {
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<unsigned char>(i + cinfo.next_scanline * 9);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

Bytes webp(uint32_t w, uint32_t h, bool alpha, bool lossless) {
    Bytes rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = static_cast<unsigned char>(i % 4 == 3 ? (alpha ? i : 255) : i * 5);
    }
    uint8_t* output = nullptr;
    const int stride = int(w * 4);
    const size_t size =
        lossless ? WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), stride, &output)
                 : WebPEncodeRGBA(rgba.data(), int(w), int(h), stride, 80.0f, &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

Bytes deflated(const Bytes& plain, int windowBits) {
    z_stream s{};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, plain.size()) + 32);
    s.next_in = const_cast<unsigned char*>(plain.data());
    s.avail_in = uInt(plain.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes ksz(const Bytes& plain, const char* magic) {
    Bytes out(16, 0);
    std::memcpy(out.data(), magic, 4);
    const uint32_t n = uint32_t(plain.size());
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
    const Bytes stream = deflated(plain, 15);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes withHeader(Bytes header, size_t payload) {
    for (size_t i = 0; i < payload; ++i) header.push_back(static_cast<unsigned char>(i * 7));
    return header;
}

Bytes pvr2(uint32_t type) {
    Bytes h(52, 0);
    put32(h, 0, 52);
    put32(h, 4, 8);
    put32(h, 8, 8);
    put32(h, 16, type);
    std::memcpy(h.data() + 44, "PVR!", 4);
    return withHeader(h, 256);
}

Bytes pvr3(uint64_t format, uint32_t metadata) {
    Bytes h(52 + metadata, 0);
    put32(h, 0, 0x03525650);
    put32(h, 8, uint32_t(format));
    put32(h, 12, uint32_t(format >> 32));
    put32(h, 24, 8);
    put32(h, 28, 8);
    put32(h, 48, metadata);
    return withHeader(h, 256);
}

Bytes pkm(const char* version, uint16_t type) {
    Bytes h = {'P', 'K', 'M', ' ', uint8_t(version[0]), uint8_t(version[1]), 0, uint8_t(type),
               0, 8, 0, 8, 0, 7, 0, 6};
    return withHeader(h, 64);
}

Bytes astc(uint8_t bw, uint8_t bh, uint8_t bd) {
    Bytes h = {0x13, 0xAB, 0xA1, 0x5C, bw, bh, bd, 12, 0, 0, 12, 0, 0, 1, 0, 0};
    return withHeader(h, 256);
}

Bytes cmip(const std::vector<Bytes>& images) {
    Bytes out(8 + 4 * images.size(), 0);
    std::memcpy(out.data(), "CMIP", 4);
    put32(out, 4, uint32_t(images.size()));
    for (size_t i = 0; i < images.size(); ++i) put32(out, 8 + 4 * i, uint32_t(images[i].size()));
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

void write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image seed dir> <ksz seed dir>\n", argv[0]);
        return 2;
    }
    const std::string images = argv[1], streams = argv[2];
    const Bytes rgbaPng = png(6, 5, PNG_COLOR_TYPE_RGB_ALPHA, 4);
    write(images, "rgba.png", rgbaPng);
    write(images, "grey.png", png(7, 3, PNG_COLOR_TYPE_GRAY, 1));
    write(images, "rgb.png", png(3, 7, PNG_COLOR_TYPE_RGB, 3));
    write(images, "grey.jpg", jpeg(16, 9, 1, false));
    write(images, "rgb.jpg", jpeg(17, 8, 3, false));
    write(images, "progressive.jpg", jpeg(16, 16, 3, true));
    write(images, "alpha.webp", webp(5, 4, true, true));
    write(images, "lossy.webp", webp(9, 9, false, false));
    write(images, "png.gz", deflated(rgbaPng, 31));
    write(images, "png.ksz", ksz(rgbaPng, "KSZ!"));
    write(images, "v2-rgba8.pvr", pvr2(0x12));
    write(images, "v2-pvrtc4.pvr", pvr2(0x19));
    write(images, "v3-rgba8.pvr", pvr3(0x0808080861626772ULL, 0));
    write(images, "v3-etc1-meta.pvr", pvr3(6, 12));
    write(images, "etc1.pkm", pkm("10", 0));
    write(images, "etc2-rgba.pkm", pkm("20", 3));
    write(images, "astc-6x5.astc", astc(6, 5, 1));
    write(images, "astc-3d.astc", astc(4, 4, 4));
    write(images, "levels.cmip",
          cmip({png(4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 4), png(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 4),
                png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 4)}));

    Bytes text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<unsigned char>("kestrel "[i % 8]));
    write(streams, "plain.ksz", ksz(text, "KSZ!"));
    write(streams, "p.ksz", ksz(text, "KSZp"));
    write(streams, "text.zlib", deflated(text, 15));
    write(streams, "text.gz", deflated(text, 31));
    return 0;
}
