/*
 * Builds small PVR, PKM, ASTC and CMIP files in memory and checks what Image makes of them. The
 * builders write a header and append a payload, leaving the caller free to pass values that
 * contradict each other; load() hands the bytes to initWithImageData and collects what was
 * printed. The format tables run in pairs: a file with enough data must load, and one a byte short
 * must be refused. The header readers in ks::etc1, ks::etc2, ks::astc and ks::cmip are also called
 * directly on the same kind of bytes. Tests share no state, so their order does not matter.
 */
#include "kestrel/core/platform/Image.h"
#include "kestrel/core/platform/ImageHeaders.h"

#include "tests/core/platform/ImageTestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ks::Image;
using namespace ks::test;

// The return value together with everything written to stdout during the call, so a test can tell
// a silent refusal from one with a warning.
struct Outcome {
    bool ok;
    std::string printed;
};

// The result is stored before the capture is read, because GetCapturedStdout ends what
// CaptureStdout began and so must come after the call. Google Test allows one stdout capture at a
// time, so a load must not run inside another capture. The image belongs to the caller, who can
// inspect it after a failure too.
Outcome load(Image& image, const Bytes& bytes) {
    testing::internal::CaptureStdout();
    const bool ok = image.initWithImageData(bytes.data(), uint32_t(bytes.size()));
    return {ok, testing::internal::GetCapturedStdout()};
}

// An empty line demands that nothing at all was printed. Otherwise the end of the output is
// compared, so a prefix before the message does not matter, but text printed after it fails the
// check.
void expectPrinted(const std::string& printed, const std::string& line) {
    if (line.empty()) {
        EXPECT_EQ(printed, "");
    } else {
        EXPECT_TRUE(printed.ends_with(line)) << printed;
    }
}

// Byte i is i * 31 + 7 modulo 256, so the run starts 7, 38, 69, 100. As 31 is odd, no value
// repeats within 256 bytes, and a payload read from a few bytes off compares unequal.
Bytes filler(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

// Lays out a 52-byte version 2 header, then the payload. The "PVR!" tag at offset 44 marks this
// version; fields not written here, such as the mip count at offset 12, stay zero.
Bytes pvr2File(uint32_t flags, uint32_t width, uint32_t height, const Bytes& payload) {
    Bytes file(52, 0);
    putLittleEndian32(file, 0, 52);
    // Height comes before width in the header, the reverse of the parameter order.
    putLittleEndian32(file, 4, height);
    putLittleEndian32(file, 8, width);
    putLittleEndian32(file, 16, flags);
    putLittleEndian32(file, 20, uint32_t(payload.size()));
    std::memcpy(file.data() + 44, "PVR!", 4);
    putLittleEndian32(file, 48, 1);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// Lays out a 52-byte version 3 header, then the metadata, then the payload. Metadata bytes are
// 0xEE while filler() starts with 7, so a reader that failed to skip them would return different
// data. The length field agrees with the file here; a test that wants a false one patches offset
// 48 afterwards.
Bytes pvr3File(uint64_t pixelFormat, uint32_t width, uint32_t height, uint32_t metadataLength,
               const Bytes& payload) {
    Bytes file(52, 0);
    // In little-endian order these are the bytes 'P', 'V', 'R', 3.
    putLittleEndian32(file, 0, 0x03525650);
    // The 64-bit format goes out low word first: 0x0808080861626772 puts the letters r, g, b, a at
    // offsets 8 to 11 and their bit counts, 8 each, at 12 to 15.
    putLittleEndian32(file, 8, uint32_t(pixelFormat));
    putLittleEndian32(file, 12, uint32_t(pixelFormat >> 32));
    putLittleEndian32(file, 24, height);
    putLittleEndian32(file, 28, width);
    putLittleEndian32(file, 32, 1);
    putLittleEndian32(file, 36, 1);
    putLittleEndian32(file, 40, 1);
    putLittleEndian32(file, 44, 1);
    putLittleEndian32(file, 48, metadataLength);
    file.insert(file.end(), metadataLength, 0xEE);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// PKM fields are stored high byte first, unlike the little-endian fields of the other formats: 260
// is written as 1, 4. Both bytes must already exist in the vector, as operator[] does not check.
void putBigEndian16(Bytes& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<unsigned char>(value >> 8);
    bytes[offset + 1] = static_cast<unsigned char>(value);
}

// The padded size is a separate argument instead of being derived from width and height, so a test
// can state padding that does not fit. The version's two characters are copied without a
// terminator.
Bytes pkmFile(const char version[2], uint16_t type, uint16_t paddedWidth, uint16_t paddedHeight,
              uint16_t width, uint16_t height, const Bytes& payload) {
    Bytes file(16, 0);
    std::memcpy(file.data(), "PKM ", 4);
    std::memcpy(file.data() + 4, version, 2);
    putBigEndian16(file, 6, type);
    putBigEndian16(file, 8, paddedWidth);
    putBigEndian16(file, 10, paddedHeight);
    putBigEndian16(file, 12, width);
    putBigEndian16(file, 14, height);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

Bytes astcFile(uint8_t blockWidth, uint8_t blockHeight, uint8_t blockDepth, uint32_t width,
               uint32_t height, const Bytes& payload) {
    // Width and height take three little-endian bytes each, so 30 becomes 0x1E, 0, 0 and bits
    // above the 24th are dropped. The image depth is fixed at 1, whatever the block depth.
    Bytes file = {0x13,
                  0xAB,
                  0xA1,
                  0x5C,
                  blockWidth,
                  blockHeight,
                  blockDepth,
                  static_cast<unsigned char>(width),
                  static_cast<unsigned char>(width >> 8),
                  static_cast<unsigned char>(width >> 16),
                  static_cast<unsigned char>(height),
                  static_cast<unsigned char>(height >> 8),
                  static_cast<unsigned char>(height >> 16),
                  1,
                  0,
                  0};
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// ---- PVR ----

struct PvrFormatCase {
    uint64_t code; // v2 pixel type or v3 pixel format
    int32_t format;
    uint32_t levelZeroBytes; // of an 8 x 8 image, in whole blocks
};

TEST(ImagePvr, Version2PixelTypesMapToFormats) {
    // An 8 x 8 image has 64 pixels, so 64, 128, 192 and 256 bytes mean 1, 2, 3 and 4 bytes a
    // pixel, and 32 bytes means half a byte.
    const PvrFormatCase cases[] = {
        {0x10, 50, 128}, {0x11, 49, 128}, {0x12, 35, 256}, {0x13, 47, 128},
        {0x15, 24, 192}, {0x16, 2, 64},   {0x17, 3, 128},  {0x18, 84, 32},
        {0x19, 86, 32},  {0x1A, 36, 256}, {0x1B, 1, 64},
    };
    for (const PvrFormatCase& c : cases) {
        SCOPED_TRACE(c.code);
        const Bytes payload = filler(c.levelZeroBytes + 5); // mip levels follow level 0
        Image image;
        const Outcome result = load(image, pvr2File(uint32_t(c.code), 8, 8, payload));
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(image.getFileType(), Image::Format::PVR);
        EXPECT_EQ(image.getFormat(), c.format);
        EXPECT_TRUE(image.isCompressed());
        EXPECT_EQ(image.getWidth(), 8);
        EXPECT_EQ(image.getHeight(), 8);
        // Bytes after level 0 are kept as well: the 0x10 row must give back 128 + 5 = 133 bytes.
        EXPECT_EQ(Bytes(image.getData(), image.getData() + image.getDataLength()), payload);

        // One byte below level 0 is the nearest size that must fail, 127 for a 128-byte level,
        // which pins the limit exactly.
        Image shortImage;
        const Outcome refused =
            load(shortImage, pvr2File(uint32_t(c.code), 8, 8, filler(c.levelZeroBytes - 1)));
        EXPECT_FALSE(refused.ok);
        expectPrinted(
            refused.printed,
            warnLine("initWithPVRv2Data: a 8x8 image needs " + std::to_string(c.levelZeroBytes) +
                     " bytes, the file holds " + std::to_string(c.levelZeroBytes - 1)));
    }
}

TEST(ImagePvr, Version2FlippedLoadsAndUnknownTypesFail) {
    Image flipped;
    // The pixel type sits in the low byte, so the extra bit 0x10000 must not change the result:
    // 0x12 still gives format 35. The 16 bytes are exactly 2 x 2 pixels of 4 bytes.
    EXPECT_TRUE(load(flipped, pvr2File(0x10000 | 0x12, 2, 2, filler(16))).ok);
    EXPECT_EQ(flipped.getFormat(), 35);

    // 0x14 is the gap in the version 2 table and 0x1C the first value past its end. The 64-byte
    // payload is ample for 2 x 2 pixels, so a refusal can come from the type alone.
    for (uint32_t type : {0x00u, 0x14u, 0x1Cu, 0xFFu}) {
        SCOPED_TRACE(type);
        Image image;
        const Outcome result = load(image, pvr2File(type, 2, 2, filler(64)));
        EXPECT_FALSE(result.ok);
        // The file type is set by detection, before the pixel type is looked at, and so survives
        // the failure.
        EXPECT_EQ(image.getFileType(), Image::Format::PVR);
        EXPECT_EQ(result.printed, ""); // the "Unsupported PVR Pixel Format" line is a debug line
    }
}

TEST(ImagePvr, Version3PixelFormatsMapToFormats) {
    // Codes with a non-zero high word spell out channel letters in the low four bytes and bits per
    // channel in the high four. 0x0005060500626772 reads r, g, b with 5, 6 and 5 bits, which is 2
    // bytes a pixel and 128 bytes in all. The small codes at the end are plain format numbers.
    const PvrFormatCase cases[] = {
        {0x0808080861726762ULL, 36, 256},
        {0x0808080861626772ULL, 35, 256},
        {0x0404040461626772ULL, 50, 128},
        {0x0105050561626772ULL, 49, 128},
        {0x0005060500626772ULL, 47, 128},
        {0x0008080800626772ULL, 24, 192},
        {0x0000000800000061ULL, 1, 64},
        {0x000000080000006CULL, 2, 64},
        {0x000008080000616CULL, 3, 128},
        {0, 83, 32},
        {1, 84, 32},
        {2, 85, 32},
        {3, 86, 32},
        {6, 72, 32},
    };
    for (const PvrFormatCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Both lengths must give the same image. With 15 bytes of metadata the payload starts at
        // the odd offset 67, so the reader cannot count on alignment.
        for (uint32_t metadata : {0u, 15u}) {
            const Bytes payload = filler(c.levelZeroBytes);
            Image image;
            // No "PVR!" tag: the version 2 reader steps aside without a word.
            const Outcome result = load(image, pvr3File(c.code, 8, 8, metadata, payload));
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.printed, "");
            EXPECT_EQ(image.getFormat(), c.format);
            EXPECT_TRUE(image.isCompressed());
            EXPECT_EQ(Bytes(image.getData(), image.getData() + image.getDataLength()), payload);
        }
        Image shortImage;
        EXPECT_FALSE(load(shortImage, pvr3File(c.code, 8, 8, 0, filler(c.levelZeroBytes - 1))).ok);
    }
}

TEST(ImagePvr, Version3RefusesBadHeaders) {
    struct Case {
        const char* what;
        Bytes file;
        std::string printed;
    };
    // The file is 52 + 4 = 56 bytes, and claiming 5 bytes of metadata goes exactly one past its
    // end.
    Bytes metadataPastEnd = pvr3File(0x0808080861626772ULL, 1, 1, 0, filler(4));
    putLittleEndian32(metadataPastEnd, 48, 5);
    Bytes hugeMetadata = metadataPastEnd;
    // Added to the 52-byte header in 32 bits, this length would wrap around to 36 and seem to lie
    // inside the file.
    putLittleEndian32(hugeMetadata, 48, 0xFFFFFFF0u);
    // The rows separate the checks. 65536 x 65536 x 4 is 2 to the power 34, which would be 0 in 32
    // bits, so the size must be computed wider; that image also exceeds the side limit, yet the
    // warning expected is the one about missing data, so that check comes first. The 16385 x 1 row
    // carries its full payload, leaving the side limit as the sole reason to refuse.
    const Case cases[] = {
        {"unknown pixel format", pvr3File(0x0808080861626700ULL, 1, 1, 0, filler(4)), ""},
        {"metadata past the end", metadataPastEnd,
         warnLine("initWithPVRv3Data: metadata of 5 bytes runs past the end of the 56-byte file")},
        {"metadata wrapping 32 bits", hugeMetadata,
         warnLine("initWithPVRv3Data: metadata of 4294967280 bytes runs past the end of the "
                  "56-byte file")},
        {"width beyond the data", pvr3File(0x0808080861626772ULL, 0x10000, 0x10000, 0, filler(4)),
         warnLine("initWithPVRv3Data: a 65536x65536 image needs 17179869184 bytes, the file "
                  "holds 4")},
        {"wider than any texture", pvr3File(0x0808080861626772ULL, 16385, 1, 0, filler(16385 * 4)),
         warnLine("initWithPVRv3Data: a 16385x1 image is larger than 16384 pixels on a side")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const Outcome result = load(image, c.file);
        EXPECT_FALSE(result.ok);
        // A refused file must not leave a buffer behind.
        EXPECT_EQ(image.getData(), nullptr);
        expectPrinted(result.printed, c.printed);
    }
}

// ---- PKM ----

TEST(ImagePkm, HeadersGiveEtcFormatsWithRowsRoundedUp) {
    struct Case {
        const char* what;
        const char* version;
        uint16_t type;
        Image::Format fileType;
        int32_t format;
        uint32_t levelZeroBytes; // 5 x 5 image: 2 x 2 blocks
    };
    // Four blocks of 8 bytes make 32, and four of 16 bytes make 64. Rounding 5 down to one block a
    // side would ask for a quarter of that.
    const Case cases[] = {
        {"ETC1", "10", 0, Image::Format::ETC, 72, 32},
        {"ETC2 RGB", "20", 1, Image::Format::ETC2, 73, 32},
        {"ETC2 RGBA", "20", 3, Image::Format::ETC2, 77, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes payload = filler(c.levelZeroBytes);
        Image image;
        ASSERT_TRUE(load(image, pkmFile(c.version, c.type, 8, 8, 5, 5, payload)).ok);
        EXPECT_EQ(image.getFileType(), c.fileType);
        EXPECT_EQ(image.getFormat(), c.format);
        EXPECT_TRUE(image.isCompressed());
        // The reported size is the true 5 x 5, not the padded 8 x 8 that decides how much data is
        // stored.
        EXPECT_EQ(image.getWidth(), 5);
        EXPECT_EQ(image.getHeight(), 5);
        EXPECT_EQ(Bytes(image.getData(), image.getData() + image.getDataLength()), payload);

        Image shortImage;
        const Outcome refused =
            load(shortImage, pkmFile(c.version, c.type, 8, 8, 5, 5, filler(c.levelZeroBytes - 1)));
        EXPECT_FALSE(refused.ok);
        // The two families have separate readers, and the warning names the one that refused.
        expectPrinted(refused.printed,
                      warnLine(std::string(c.fileType == Image::Format::ETC ? "initWithETCData"
                                                                            : "initWithETC2Data") +
                               ": a 5x5 image needs " + std::to_string(c.levelZeroBytes) +
                               " bytes, the file holds " + std::to_string(c.levelZeroBytes - 1)));
    }
}

// UNKNOWN means the header test turned the file down, so no PKM reader ran. The zero-width row
// differs: its header is accepted as ETC and the load fails afterwards.
TEST(ImagePkm, InvalidHeadersAreNotEtc) {
    struct Case {
        const char* what;
        Bytes file;
        Image::Format fileType;
    };
    // The padding rows stand on both sides of the accepted range. Padded 4 cannot hold a width of
    // 5, and padded 8 for a width of 4 is a whole block too many, while 8 for 5, three over, loads
    // in the test above.
    const Case cases[] = {
        {"ETC2 data type 2", pkmFile("20", 2, 4, 4, 4, 4, filler(8)), Image::Format::UNKNOWN},
        {"ETC1 data type 1", pkmFile("10", 1, 4, 4, 4, 4, filler(8)), Image::Format::UNKNOWN},
        {"padded below the size", pkmFile("10", 0, 4, 4, 5, 4, filler(32)), Image::Format::UNKNOWN},
        {"padded 4 beyond the size", pkmFile("10", 0, 8, 4, 4, 4, filler(32)),
         Image::Format::UNKNOWN},
        {"unknown version", pkmFile("30", 0, 4, 4, 4, 4, filler(8)), Image::Format::UNKNOWN},
        {"zero width", pkmFile("10", 0, 0, 4, 0, 4, filler(8)), Image::Format::ETC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        EXPECT_FALSE(load(image, c.file).ok);
        EXPECT_EQ(image.getFileType(), c.fileType);
    }
}

TEST(ImageHeaders, PkmFieldReaders) {
    const Bytes etc1 = pkmFile("10", 0, 8, 12, 7, 9, {});
    // The field getters take a bare pointer and no length, so isValid has to accept the header
    // first. The 16 header bytes suffice without any payload; 15 do not.
    ASSERT_TRUE(ks::etc1::isValid(etc1.data(), uint32_t(etc1.size())));
    EXPECT_FALSE(ks::etc2::isValid(etc1.data(), uint32_t(etc1.size())));
    EXPECT_FALSE(ks::etc1::isValid(etc1.data(), 15));
    EXPECT_EQ(ks::etc1::getWidth(etc1.data()), 7);
    EXPECT_EQ(ks::etc1::getHeight(etc1.data()), 9);

    const Bytes etc2 = pkmFile("20", 3, 260, 4, 257, 1, {});
    ASSERT_TRUE(ks::etc2::isValid(etc2.data(), uint32_t(etc2.size())));
    EXPECT_EQ(ks::etc2::getWidth(etc2.data()), 257); // big-endian
    // Stored as 0, 1; read in the other byte order it would come out as 256.
    EXPECT_EQ(ks::etc2::getHeight(etc2.data()), 1);
    EXPECT_EQ(ks::etc2::getFormat(etc2.data()), 3);
}

// ---- ASTC ----

TEST(ImageAstc, StandardBlockSizesMapToFormats) {
    struct Case {
        uint8_t w, h;
        int32_t format;
    };
    const Case cases[] = {
        {4, 4, 89},  {5, 4, 90},    {5, 5, 91},    {6, 5, 92},    {6, 6, 93},
        {8, 5, 94},  {8, 6, 95},    {8, 8, 96},    {10, 5, 97},   {10, 6, 98},
        {10, 8, 99}, {10, 10, 100}, {12, 10, 101}, {12, 12, 102},
    };
    // 17 is a multiple of no block height in the table, so the last row of blocks is always partly
    // filled and the rounding up is exercised for each size.
    const uint32_t width = 30, height = 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Both sides round up to whole blocks of 16 bytes. For 4x4 blocks that is 8 * 5 * 16 = 640
        // bytes, for 12x12 it is 3 * 2 * 16 = 96.
        const uint32_t needed = ((width + c.w - 1) / c.w) * ((height + c.h - 1) / c.h) * 16;
        Image image;
        ASSERT_TRUE(load(image, astcFile(c.w, c.h, 1, width, height, filler(needed))).ok);
        EXPECT_EQ(image.getFileType(), Image::Format::ASTC);
        EXPECT_EQ(image.getFormat(), c.format);
        EXPECT_TRUE(image.isCompressed());
        EXPECT_EQ(image.getWidth(), 30);
        EXPECT_EQ(image.getHeight(), 17);
        EXPECT_EQ(image.getDataLength(), needed);

        Image shortImage;
        const Outcome refused =
            load(shortImage, astcFile(c.w, c.h, 1, width, height, filler(needed - 1)));
        EXPECT_FALSE(refused.ok);
        expectPrinted(refused.printed,
                      warnLine("initWithASTCData: a 30x17 image needs " + std::to_string(needed) +
                               " bytes, the file holds " + std::to_string(needed - 1)));
    }
}

TEST(ImageAstc, OtherBlockSizesAreRefused) {
    struct Case {
        uint8_t w, h, d;
    };
    // Each passes the header test but names no standard 2D footprint.
    for (const Case& c : {Case{4, 8, 1}, Case{12, 4, 1}, Case{6, 4, 1}, Case{3, 3, 3},
                          Case{4, 4, 4}, Case{6, 6, 6}, Case{4, 4, 3}}) {
        // The warning spells the block size with its depth, as in 4x8x1, so the text is built the
        // same way here.
        const std::string size =
            std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d);
        SCOPED_TRACE(size);
        Image image;
        // 1024 bytes are more than an 8 x 8 image needs at these block sizes, so lack of data
        // cannot be the reason for the refusal.
        const Outcome result = load(image, astcFile(c.w, c.h, c.d, 8, 8, filler(1024)));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(image.getFileType(), Image::Format::ASTC);
        EXPECT_EQ(image.getData(), nullptr);
        expectPrinted(result.printed,
                      warnLine("initWithASTCData: unsupported ASTC block size " + size));
    }
    // 10x7 fails the header test itself, so it is no ASTC file at all.
    Image tenBySeven;
    EXPECT_FALSE(load(tenBySeven, astcFile(10, 7, 1, 8, 8, filler(1024))).ok);
    EXPECT_EQ(tenBySeven.getFileType(), Image::Format::UNKNOWN);

    // Here the block size is a standard one and there is data to spare; the zero width alone makes
    // the load fail.
    Image empty;
    EXPECT_FALSE(load(empty, astcFile(4, 4, 1, 0, 8, filler(64))).ok);
}

TEST(ImageHeaders, AstcFieldReaders) {
    // The three bytes of each size all differ, 0x45, 0x23, 0x01 for the width, so a swapped or
    // dropped byte changes the value read.
    const Bytes file = astcFile(6, 5, 1, 0x012345, 0xABCDEF, {});
    ASSERT_TRUE(ks::astc::isValid(file.data(), uint32_t(file.size())));
    EXPECT_FALSE(ks::astc::isValid(file.data(), 15));
    EXPECT_EQ(ks::astc::getWidth(file.data()), 0x012345u);
    EXPECT_EQ(ks::astc::getHeight(file.data()), 0xABCDEFu);
    const Bytes bad = astcFile(7, 5, 1, 1, 1, {});
    EXPECT_FALSE(ks::astc::isValid(bad.data(), uint32_t(bad.size())));
}

// ---- CMIP ----

std::vector<Bytes> pngLevels() {
    // A full mip chain in which each level is a complete PNG file of its own, halving down to 1 x
    // 1.
    return {encodeRgbaPng(4, 4, rgbaPattern(4, 4)), encodeRgbaPng(2, 2, rgbaPattern(2, 2)),
            encodeRgbaPng(1, 1, rgbaPattern(1, 1))};
}

TEST(ImageCmip, LevelsDecodeBackToBack) {
    Image image;
    ASSERT_TRUE(load(image, cmipContainer(pngLevels())).ok);
    // Sizes are those of the decoded RGBA pixels, not of the PNG files: 4 * 4 * 4 = 64, then 16,
    // then 4, adding up to 84. Width and height stay those of the first level.
    EXPECT_EQ(image.getMipmapLevelDataSizes(), (std::vector<uint32_t>{64, 16, 4}));
    EXPECT_EQ(image.getDataLength(), 84u);
    EXPECT_EQ(image.getWidth(), 4);
    EXPECT_EQ(image.getHeight(), 4);
    EXPECT_EQ(image.getFileType(), Image::Format::PNG); // as the last level set it
    EXPECT_EQ(image.getFormat(), 35);
    Bytes expected = rgbaPattern(4, 4);
    for (const Bytes& level : {rgbaPattern(2, 2), rgbaPattern(1, 1)}) {
        expected.insert(expected.end(), level.begin(), level.end());
    }
    EXPECT_EQ(Bytes(image.getData(), image.getData() + image.getDataLength()), expected);

    // Levels may be wrapped themselves, and the whole container too.
    std::vector<Bytes> wrapped = pngLevels();
    wrapped[1] = kszWrap(wrapped[1]);
    Image wrappedImage;
    // 31 is zlib's largest window, 15, plus 16 to ask for a gzip wrapper, so the container itself
    // must be unpacked before its table can be read.
    ASSERT_TRUE(load(wrappedImage, deflateBytes(cmipContainer(wrapped), 31)).ok);
    EXPECT_EQ(Bytes(wrappedImage.getData(), wrappedImage.getData() + 84), expected);
}

TEST(ImageCmip, AFailedLevelStopsTheRest) {
    std::vector<Bytes> levels = pngLevels();
    levels[1] = Bytes(40, 'x');
    Image image;
    EXPECT_FALSE(load(image, cmipContainer(levels)).ok);
    // The list has a slot for each level from the start. The third level is a good PNG, yet its
    // size stays 0, which shows that decoding ended at the second.
    EXPECT_EQ(image.getMipmapLevelDataSizes(), (std::vector<uint32_t>{64, 0, 0}));
    // The failed load keeps the level already decoded, so the return value, not the data length,
    // tells whether the image is complete.
    EXPECT_EQ(image.getDataLength(), 64u);
    EXPECT_EQ(image.getWidth(), 4);

    // A container with no images is a failure too, and leaves the size at zero.
    Image none;
    EXPECT_FALSE(load(none, cmipContainer({})).ok);
    EXPECT_EQ(none.getDataLength(), 0u);
    EXPECT_EQ(none.getWidth(), 0);
    EXPECT_EQ(none.getHeight(), 0);
}

TEST(ImageCmip, RefusesTablesPastTheDataAndNestedContainers) {
    Bytes cutTable = cmipContainer(pngLevels());
    cutTable.resize(14); // the count says 3 but only one and a half lengths follow
    Bytes cutCmip = cutTable;
    // Growing back to 16 bytes appends two zeros, which completes the second length and leaves the
    // third missing. The loader does not recognise a shorter file as CMIP, so it would never reach
    // the table check.
    cutCmip.resize(16);
    Bytes longLevel = cmipContainer(pngLevels());
    // Lengths start at offset 8, four bytes each, so offset 16 is the third.
    putLittleEndian32(longLevel, 16, 1000); // the last image claims more than is left
    Bytes hugeCount = cmipContainer(pngLevels());
    // At 4 bytes an entry this count needs 2 to the power 32 bytes of table, which would wrap to 0
    // in 32-bit arithmetic.
    putLittleEndian32(hugeCount, 4, 0x40000000);
    const Bytes nested = cmipContainer({cmipContainer(pngLevels())});

    const std::string past = "initWithCMIPData: the image table runs past the end of the ";
    struct Case {
        const char* what;
        Bytes file;
        std::string printed;
    };
    const Case cases[] = {
        {"cut length table", cutCmip, warnLine(past + "16-byte file")},
        {"level longer than the file", longLevel,
         warnLine(past + std::to_string(longLevel.size()) + "-byte file")},
        {"count far beyond the table", hugeCount,
         warnLine(past + std::to_string(hugeCount.size()) + "-byte file")},
        {"container inside a container", nested,
         warnLine("initWithCMIPData: a CMIP container inside a CMIP container is refused")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const Outcome result = load(image, c.file);
        EXPECT_FALSE(result.ok);
        expectPrinted(result.printed, c.printed);
    }
}

TEST(ImageHeaders, CmipTableReaders) {
    // The empty image in the middle checks that a length of 0 is a valid entry and does not shift
    // the ones after it.
    const std::vector<Bytes> levels = {filler(5), filler(3), filler(0), filler(7)};
    const Bytes file = cmipContainer(levels);
    const uint32_t length = uint32_t(file.size());
    ASSERT_TRUE(ks::cmip::isValid(file.data(), length));
    EXPECT_TRUE(ks::cmip::isLayoutInside(file.data(), length));
    // The layout ends at the very last byte, so losing one is enough to fail.
    EXPECT_FALSE(ks::cmip::isLayoutInside(file.data(), length - 1));
    EXPECT_EQ(ks::cmip::getImageCount(file.data(), length), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ks::cmip::getImageSize(file.data(), length, i), levels[i].size());
        unsigned char* copy = ks::cmip::copyImageData(file.data(), length, i);
        // This holds for the empty image as well: null is kept for a refusal. The copy belongs to
        // the caller, who releases it with free.
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Bytes(copy, copy + levels[i].size()), levels[i]);
        free(copy);
    }
    EXPECT_EQ(ks::cmip::getImageSize(file.data(), length, 4), 0u);
    EXPECT_EQ(ks::cmip::copyImageData(file.data(), length, 4), nullptr);
    // The last image is cut: its copy is refused, the others still come out.
    EXPECT_EQ(ks::cmip::copyImageData(file.data(), length - 1, 3), nullptr);
    unsigned char* first = ks::cmip::copyImageData(file.data(), length - 1, 0);
    EXPECT_NE(first, nullptr);
    free(first);
    // A table cut after two entries.
    EXPECT_EQ(ks::cmip::getImageSize(file.data(), 16, 1), 3u);
    // In 16 bytes the 8-byte start and two lengths fit; entry 2 would begin at offset 16, past the
    // end.
    EXPECT_EQ(ks::cmip::getImageSize(file.data(), 16, 2), 0u);
    // The first length is readable, but image data begins after the whole table, so nothing can be
    // copied.
    EXPECT_EQ(ks::cmip::copyImageData(file.data(), 16, 0), nullptr);
    // The count occupies bytes 4 to 7 and so needs 8 bytes; with 7 it reads as 0.
    EXPECT_EQ(ks::cmip::getImageCount(file.data(), 7), 0u);
}

} // namespace
