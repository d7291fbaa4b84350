// Writes small, valid starting inputs for the fuzz targets into two folders: one of each image
// kind (and wrapped forms) for the image target, zlib/gzip/KSZ streams for the KSZ target.
//   make_seeds <image seed dir> <ksz seed dir>
#include "tools/fixtures/ImageFixtures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ks::fixtures::Bytes;
using ks::fixtures::cmipContainer;
using ks::fixtures::deflateBytes;
using ks::fixtures::putLittleEndian32;

// The caller must keep channels in step with colorType: the buffer is sized from one and the PNG
// is labelled with the other. A 6x5 RGBA image gets 6 * 5 * 4 = 120 bytes.
Bytes png(uint32_t w, uint32_t h, int colorType, int channels) {
    Bytes pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 13);
    return ks::fixtures::writePng({w, h, colorType, 8, pixels, {}, {}, -1});
}

Bytes jpeg(uint32_t w, uint32_t h, int components, bool progressive) {
    Bytes pixels(size_t(w) * h * components);
    const size_t rowBytes = size_t(w) * components;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Column offset plus nine per row, so neighbouring rows differ. At 17 pixels of 3
        // components a row is 51 bytes, and byte 52 becomes 1 + 1 * 9 = 10.
        pixels[i] = static_cast<unsigned char>(i % rowBytes + i / rowBytes * 9);
    }
    return ks::fixtures::encodeJpeg(w, h, components, pixels, 75, progressive);
}

Bytes webp(uint32_t w, uint32_t h, bool alpha, bool lossless) {
    Bytes rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) {
        // Every fourth byte is alpha: it varies with i when alpha is wanted and is fully opaque
        // otherwise.
        rgba[i] = static_cast<unsigned char>(i % 4 == 3 ? (alpha ? i : 255) : i * 5);
    }
    return lossless ? ks::fixtures::encodeLosslessWebpRgba(w, h, rgba)
                    : ks::fixtures::encodeWebpRgba(w, h, rgba, 80.0f);
}

Bytes ksz(const Bytes& plain, const char* magic) {
    return ks::fixtures::kszContainer(magic, 0, 0, uint32_t(plain.size()), deflateBytes(plain));
}

// Takes the header by value, so the filler is appended to a copy. The filler has no meaning as
// texels; it just has to be long enough for the size the header declares.
Bytes withHeader(Bytes header, size_t payload) {
    for (size_t i = 0; i < payload; ++i) header.push_back(static_cast<unsigned char>(i * 7));
    return header;
}

// The header is 52 bytes and its first word states that length. Fields not set here stay zero, and
// the tag sits at byte 44.
Bytes pvr2(uint32_t type) {
    Bytes h(52, 0);
    putLittleEndian32(h, 0, 52);
    putLittleEndian32(h, 4, 8);
    putLittleEndian32(h, 8, 8);
    putLittleEndian32(h, 16, type);
    std::memcpy(h.data() + 44, "PVR!", 4);
    return withHeader(h, 256);
}

// The metadata is zero bytes between the fixed header and the texels. The count at byte 48 must
// equal what was added to the vector, or a reader would look for texels in the wrong place: with
// 12, they start at byte 64.
Bytes pvr3(uint64_t format, uint32_t metadata) {
    Bytes h(52 + metadata, 0);
    putLittleEndian32(h, 0, 0x03525650);
    // The 64-bit format is stored low word first: 0x0808080861626772 puts 0x61626772 at byte 8 and
    // 0x08080808 at byte 12.
    putLittleEndian32(h, 8, uint32_t(format));
    putLittleEndian32(h, 12, uint32_t(format >> 32));
    putLittleEndian32(h, 24, 8);
    putLittleEndian32(h, 28, 8);
    putLittleEndian32(h, 48, metadata);
    return withHeader(h, 256);
}

// PKM fields are big-endian. The type's high byte is fixed at zero, so type must stay below 256.
// The padded size is 8x8 and the real size 7x6, which makes the two differ.
Bytes pkm(const char* version, uint16_t type) {
    Bytes h = {
        'P', 'K', 'M', ' ', uint8_t(version[0]), uint8_t(version[1]), 0, uint8_t(type), 0, 8, 0, 8,
        0,   7,   0,   6};
    return withHeader(h, 64);
}

// Sizes are 24-bit little-endian: 12 x 12 x 1 texels. With 6x5 blocks that is 2 * 3 blocks of 16
// bytes, 96 in all, within the 256 of filler.
Bytes astc(uint8_t bw, uint8_t bh, uint8_t bd) {
    Bytes h = {0x13, 0xAB, 0xA1, 0x5C, bw, bh, bd, 12, 0, 0, 12, 0, 0, 1, 0, 0};
    return withHeader(h, 256);
}

// The folder must already exist, since fopen does not create it. The first failure ends the
// program with status 1, leaving earlier seeds in place.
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
    // 31 follows zlib's window-bits convention: 15 for the window plus 16 for a gzip wrapper.
    // Plain 15, used below, gives a zlib stream.
    write(images, "png.gz", deflateBytes(rgbaPng, 31));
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
          cmipContainer({png(4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 4),
                         png(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 4),
                         png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 4)}));

    Bytes text;
    // The index stays within the eight characters, so the terminator is never copied. Such
    // repetitive text deflates to far less than its 3000 bytes, so inflating it has to grow a
    // small buffer.
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<unsigned char>("kestrel "[i % 8]));
    write(streams, "plain.ksz", ksz(text, "KSZ!"));
    write(streams, "p.ksz", ksz(text, "KSZp"));
    write(streams, "text.zlib", deflateBytes(text, 15));
    write(streams, "text.gz", deflateBytes(text, 31));
    return 0;
}
