/*
 * Encodes PNG, JPEG and WebP images in memory, has Image decode them and compares the format, the
 * pixels and the printed output with what went in. decode() runs one load with stdout captured,
 * and pixelsOf() copies the result for comparison. Other tests cover the shortest input each
 * signature needs, cut and damaged files, the 16384-pixel side limit, raw RGBA input and handing
 * the buffer over to the caller.
 */
#include "kestrel/core/platform/Image.h"

#include "kestrel/core/platform/PixelFormat.h"
#include "tests/core/platform/ImageTestFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ks::Image;
using namespace ks::test;

// ks::gfx::Format values.
constexpr int32_t L8 = 2, LA8 = 3, RGB8 = 24, RGBA8 = 35;
// Pinned here, and the image code's one copy must agree.
static_assert(L8 == ks::pixel_format::L8);
static_assert(LA8 == ks::pixel_format::LA8);
static_assert(RGB8 == ks::pixel_format::RGB8);
static_assert(RGBA8 == ks::pixel_format::RGBA8);

// The file type is kept beside the result because detection is checked on files that fail to
// decode as well.
struct Decoded {
    bool ok;
    Image::Format fileType;
    std::string printed;
};

// Braced initialisers are evaluated left to right and the load has finished before them, so the
// file type is the one this load set and the capture holds all its output.
Decoded decode(Image& image, const Bytes& bytes) {
    testing::internal::CaptureStdout();
    const bool ok = image.initWithImageData(bytes.data(), uint32_t(bytes.size()));
    return {ok, image.getFileType(), testing::internal::GetCapturedStdout()};
}

// Copies the whole buffer, so call it after a load that succeeded; the copy stays valid when the
// image changes.
Bytes pixelsOf(const Image& image) {
    return Bytes(image.getData(), image.getData() + image.getDataLength());
}

TEST(ImageDetection, NeedsTheMinimumLengthOfEachSignature) {
    const unsigned char pngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The version 2 tag lies at offset 44, so it is complete in the 51-byte buffer too. The length
    // alone makes that one fail.
    Bytes pvr2(52, 0), pvr3(52, 0), pvr2Short(51, 0);
    std::memcpy(pvr2.data() + 44, "PVR!", 4);
    std::memcpy(pvr2Short.data() + 44, "PVR!", 4);
    std::memcpy(pvr3.data(), "PVR\x03", 4);
    // A WebP file opens with "RIFF", a 4-byte size and "WEBP". Those 12 bytes are not enough for
    // detection; one more must follow.
    Bytes webp(13, 0), webpShort(12, 0);
    std::memcpy(webp.data(), "RIFF", 4);
    std::memcpy(webp.data() + 8, "WEBP", 4);
    std::memcpy(webpShort.data(), "RIFF", 4);
    std::memcpy(webpShort.data() + 8, "WEBP", 4);
    Bytes png9(pngSignature, pngSignature + 8);
    png9.push_back(0);

    struct Case {
        const char* what;
        Bytes bytes;
        Image::Format expected;
    };
    // Signatures mostly come as a pair, one byte below the minimum and exactly at it: 8 and 9
    // bytes for PNG, 4 and 5 for JPEG, 12 and 13 for WebP, 51 and 52 for PVR.
    const Case cases[] = {
        {"PNG signature alone", Bytes(pngSignature, pngSignature + 8), Image::Format::UNKNOWN},
        {"PNG signature and a byte", png9, Image::Format::PNG},
        {"four JPEG bytes", {0xFF, 0xD8, 0xFF, 0xE0}, Image::Format::UNKNOWN},
        {"five JPEG bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, Image::Format::JPG},
        {"12-byte WebP", webpShort, Image::Format::UNKNOWN},
        {"13-byte WebP", webp, Image::Format::WEBP},
        {"PVR! tag", pvr2, Image::Format::PVR},
        {"PVR! tag in 51 bytes", pvr2Short, Image::Format::UNKNOWN},
        {"PVR version 3", pvr3, Image::Format::PVR},
        {"CMIP in 15 bytes", Bytes{'C', 'M', 'I', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         Image::Format::UNKNOWN},
        {"text", Bytes(64, 'x'), Image::Format::UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const Decoded result = decode(image, c.bytes);
        EXPECT_FALSE(result.ok); // none of them holds a whole image
        EXPECT_EQ(result.fileType, c.expected);
    }
    // Called directly, since decode() takes its pointer and length from a vector. A null pointer
    // or a zero length must be refused before detection, which leaves the type at UNKNOWN.
    Image image;
    EXPECT_FALSE(image.initWithImageData(nullptr, 10));
    EXPECT_FALSE(image.initWithImageData(png9.data(), 0));
    EXPECT_EQ(image.getFileType(), Image::Format::UNKNOWN);
}

TEST(ImagePng, DecodesEachColourTypeToItsFormat) {
    struct Case {
        const char* what;
        // Filled in the order width, height, colour type, bit depth, row bytes, palette, palette
        // alpha, and last the grey value that counts as transparent, -1 in the rows that have
        // none.
        PngFixture fixture;
        int32_t format;
        Bytes pixels;
    };
    // In the 1-bit row 0x80 holds the bits 1 and 0, widened to 255 and 0. Samples of 16 bits keep
    // their high byte, so 0x12, 0x34 becomes 0x12. In the 4-bit palette row 0x10 holds the indices
    // 1 and 0, giving 4, 5, 6 with alpha 255 and then 9, 8, 7 with alpha 128. A transparent grey
    // value adds an alpha channel, so 200 becomes 200, 0 and 10 becomes 10, 255.
    const Case cases[] = {
        {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {10, 200}, {}, {}, -1}, L8, {10, 200}},
        {"grey 1-bit widened", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}, {}, {}, -1}, L8, {255, 0}},
        {"grey with transparency",
         {2, 1, PNG_COLOR_TYPE_GRAY, 8, {10, 200}, {}, {}, 200},
         LA8,
         {10, 255, 200, 0}},
        {"grey and alpha",
         {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {50, 60}, {}, {}, -1},
         LA8,
         {50, 60}},
        {"RGB", {1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {}, {}, -1}, RGB8, {1, 2, 3}},
        {"RGB 16-bit stripped",
         {1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {}, {}, -1},
         RGB8,
         {0x12, 0x56, 0x9A}},
        {"palette",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {9, 8, 7, 4, 5, 6}, {}, -1},
         RGB8,
         {4, 5, 6, 9, 8, 7}},
        {"palette 4-bit with alpha",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10}, {9, 8, 7, 4, 5, 6}, {128, 255}, -1},
         RGBA8,
         {4, 5, 6, 255, 9, 8, 7, 128}},
        {"RGBA keeps straight alpha",
         {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {255, 0, 0, 128}, {}, {}, -1},
         RGBA8,
         {255, 0, 0, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const Decoded result = decode(image, encodePng(c.fixture));
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.fileType, Image::Format::PNG);
        EXPECT_EQ(image.getFormat(), c.format);
        EXPECT_FALSE(image.isCompressed());
        EXPECT_EQ(image.getWidth(), int32_t(c.fixture.width));
        EXPECT_EQ(image.getHeight(), int32_t(c.fixture.height));
        EXPECT_EQ(pixelsOf(image), c.pixels);
        // Level sizes belong to containers; a single image leaves the list empty.
        EXPECT_TRUE(image.getMipmapLevelDataSizes().empty());
    }
}

TEST(ImagePng, GzipAndKszWrappedFilesDecodeAsThePlainFile) {
    const Bytes rgba = rgbaPattern(16, 9);
    const Bytes png = encodeRgbaPng(16, 9, rgba);
    for (const Bytes& wrapped : {deflateBytes(png, 31), kszWrap(png)}) {
        Image image;
        ASSERT_TRUE(decode(image, wrapped).ok);
        // The type reported is that of the file inside, so unwrapping happens before detection.
        EXPECT_EQ(image.getFileType(), Image::Format::PNG);
        EXPECT_EQ(image.getFormat(), RGBA8);
        EXPECT_EQ(pixelsOf(image), rgba);
    }
}

TEST(ImagePng, CutOrDamagedFilesFail) {
    const Bytes png = encodeRgbaPng(16, 16, rgbaPattern(16, 16));
    Bytes damaged = png;
    damaged[20] ^= 0xFF; // inside the header chunk: its CRC no longer matches
    // The signature and header chunk take 33 bytes, so a 40-byte cut ends inside the next chunk.
    // The closing chunk takes 12, so dropping 30 also cuts into what precedes it.
    for (const Bytes& bad :
         {Bytes(png.begin(), png.begin() + 40), Bytes(png.begin(), png.end() - 30), damaged}) {
        Image image;
        const Decoded result = decode(image, bad);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.fileType, Image::Format::PNG);
        // Rows decoded before the error was met must not be left in the image.
        EXPECT_EQ(image.getData(), nullptr);
        EXPECT_EQ(result.printed, ""); // library errors are logged at the debug level
    }
}

TEST(ImageJpeg, DecodesGreyAndColour) {
    const uint32_t w = 32, h = 24;
    const Bytes rgba = rgbaPattern(w, h);
    Bytes rgb, grey;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // Colour input drops the alpha byte of each pixel, and grey input takes the first channel
        // alone.
        rgb.insert(rgb.end(), &rgba[i * 4], &rgba[i * 4] + 3);
        grey.push_back(rgba[i * 4]);
    }
    struct Case {
        const char* what;
        int components;
        // A reference, so grey and rgb must outlive the case; both are declared before the loop.
        const Bytes& source;
        int32_t format;
    };
    for (const Case& c : {Case{"grey", 1, grey, L8}, Case{"colour", 3, rgb, RGB8}}) {
        SCOPED_TRACE(c.what);
        Image image;
        ASSERT_TRUE(decode(image, encodeJpeg(w, h, c.components, c.source, 95)).ok);
        EXPECT_EQ(image.getFileType(), Image::Format::JPG);
        EXPECT_EQ(image.getFormat(), c.format);
        ASSERT_EQ(image.getDataLength(), w * h * uint32_t(c.components));
        // JPEG is lossy, so the test takes the largest difference of any byte and allows 12 out of
        // 255 at quality 95.
        int worst = 0;
        for (size_t i = 0; i < c.source.size(); ++i) {
            worst = std::max(worst, std::abs(int(image.getData()[i]) - int(c.source[i])));
        }
        EXPECT_LE(worst, 12);
    }
}

TEST(ImageJpeg, CutFilesFailInsteadOfPaddingWithGrey) {
    // The pattern serves as plain RGB bytes here: 64 x 48 pixels of 4 bytes are 12288, just what
    // 64 x 64 pixels of 3 bytes need.
    const Bytes jpeg = encodeJpeg(64, 64, 3, rgbaPattern(64, 48), 90);
    struct Cut {
        size_t keep;
        bool endMarker; // an end-of-image marker right after the cut scan data
    };
    // The cuts go from inside the headers to the loss of nothing but the 2-byte end marker. Where
    // a marker is added, the file ends as a whole one does, so the cut shows only in the missing
    // scan data; keeping all but 12 bytes loses just 10 bytes of it.
    const Cut cuts[] = {{20, false},
                        {jpeg.size() / 2, false},
                        {jpeg.size() / 2, true},
                        {jpeg.size() - 12, true},
                        {jpeg.size() - 2, false}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(std::to_string(c.keep) + (c.endMarker ? " + EOI" : ""));
        Bytes cut(jpeg.begin(), jpeg.begin() + c.keep);
        if (c.endMarker) cut.insert(cut.end(), {0xFF, 0xD9});
        Image image;
        const Decoded result = decode(image, cut);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(image.getData(), nullptr);
    }
}

TEST(ImageWebp, PremultipliesAlphaAndKeepsOpaqueImagesRgb) {
    Image withAlpha;
    // Half-transparent red and opaque green. The red must come out scaled by its alpha, whereas
    // the PNG test expects the same pixel unchanged; the opaque pixel is the same either way.
    const Bytes rgba = {255, 0, 0, 128, 0, 255, 0, 255};
    ASSERT_TRUE(decode(withAlpha, encodeLosslessWebpRgba(2, 1, rgba)).ok);
    EXPECT_EQ(withAlpha.getFileType(), Image::Format::WEBP);
    EXPECT_EQ(withAlpha.getFormat(), RGBA8);
    const Bytes pixels = pixelsOf(withAlpha);
    ASSERT_EQ(pixels.size(), 8u);
    EXPECT_NEAR(pixels[0], 128, 1); // 255 * 128 / 255
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 128);
    EXPECT_EQ(Bytes(pixels.begin() + 4, pixels.end()), Bytes({0, 255, 0, 255}));

    Image opaque;
    ASSERT_TRUE(decode(opaque, encodeWebpRgb(8, 8, Bytes(8 * 8 * 3, 100))).ok);
    // Without alpha the image takes 3 bytes a pixel, so 8 x 8 pixels fill 192 bytes.
    EXPECT_EQ(opaque.getFormat(), RGB8);
    EXPECT_EQ(opaque.getDataLength(), 8u * 8 * 3);

    Image cut;
    const Bytes webp = encodeWebpRgb(32, 32, Bytes(32 * 32 * 3, 7));
    EXPECT_FALSE(decode(cut, Bytes(webp.begin(), webp.begin() + webp.size() / 2)).ok);
    EXPECT_EQ(cut.getData(), nullptr);
}

// A header's claimed size is refused before any pixel buffer exists: a 130-byte JPEG claiming
// 17229 x 18768 pixels must not cost a gigabyte before it fails.
TEST(ImageLimits, SidesAboveTheTextureLimitAreRefusedBeforeDecoding) {
    // (WebP cannot state more than 16384 pixels on a side.)
    // A small JPEG whose frame header then claims another size.
    auto jpegClaiming = [](uint32_t width, uint32_t height, bool progressive) {
        Bytes jpeg = encodeJpeg(8, 8, 3, Bytes(8 * 8 * 3, 90), 90, progressive);
        for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
            // 0xFF 0xC0 opens a baseline frame header and 0xFF 0xC2 a progressive one. After the
            // marker come two length bytes and one precision byte, so height starts at i + 5 and
            // width at i + 7, high byte first: 17229 is written as 67, 77. The loop bound keeps i
            // + 8 inside the file, and the first match ends the search.
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
                jpeg[i + 5] = uint8_t(height >> 8);
                jpeg[i + 6] = uint8_t(height);
                jpeg[i + 7] = uint8_t(width >> 8);
                jpeg[i + 8] = uint8_t(width);
                break;
            }
        }
        return jpeg;
    };
    const std::string tooLarge = " image is larger than 16384 pixels on a side";
    struct Case {
        const char* what;
        Bytes file;
        std::string printed; // empty: decodes
    };
    // 16384 itself is allowed and 16385 is not, on either side. The limit concerns sides, not
    // area: 16385 x 1 is refused although its pixels take a mere 65540 bytes.
    const Case cases[] = {
        {"PNG at the limit", encodeRgbaPng(16384, 1, Bytes(16384 * 4, 9)), ""},
        {"PNG one wider", encodeRgbaPng(16385, 1, Bytes(16385 * 4, 9)),
         warnLine("initWithPngData: a 16385x1" + tooLarge)},
        {"PNG one taller", encodeRgbaPng(1, 16385, Bytes(16385 * 4, 9)),
         warnLine("initWithPngData: a 1x16385" + tooLarge)},
        {"JPEG claiming a huge frame", jpegClaiming(17229, 18768, false),
         warnLine("initWithJpgData: a 17229x18768" + tooLarge)},
        {"progressive JPEG claiming a huge frame", jpegClaiming(17229, 18768, true),
         warnLine("initWithJpgData: a 17229x18768" + tooLarge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const Decoded result = decode(image, c.file);
        EXPECT_EQ(result.ok, c.printed.empty());
        if (c.printed.empty()) {
            EXPECT_EQ(result.printed, "");
        } else {
            EXPECT_TRUE(result.printed.ends_with(c.printed)) << result.printed; // after the time
            EXPECT_EQ(image.getData(), nullptr);
        }
    }
}

TEST(ImageRawData, CopiesWidthTimesHeightRgbaPixels) {
    const Bytes rgba = rgbaPattern(3, 2);
    Image image;
    ASSERT_TRUE(image.initWithRawData(rgba.data(), uint32_t(rgba.size()), 3, 2));
    EXPECT_EQ(image.getFormat(), RGBA8);
    EXPECT_FALSE(image.isCompressed());
    EXPECT_EQ(pixelsOf(image), rgba);

    struct Case {
        const char* what;
        uint32_t length;
        int32_t width, height;
        std::string printed;
    };
    // A size that is zero or negative is refused without a word, while a short buffer gets a
    // warning. 3 x 2 pixels need 24 bytes, so 23 is one short. 65536 x 65536 would be 0 in 32 bits
    // and pass any length, so the product has to be computed wider.
    const Case cases[] = {
        {"zero width", 24, 0, 2, ""},
        {"zero height", 24, 3, 0, ""},
        {"negative width", 24, -3, 2, ""},
        {"one byte short", 23, 3, 2,
         warnLine("initWithRawData: 23 bytes cannot hold 3x2 RGBA8 pixels")},
        {"size overflowing 32 bits", 24, 65536, 65536,
         warnLine("initWithRawData: 24 bytes cannot hold 65536x65536 RGBA8 pixels")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image refused;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(refused.initWithRawData(rgba.data(), c.length, c.width, c.height));
        const std::string printed = testing::internal::GetCapturedStdout();
        // Rows without a message demand silence; the others compare the end of the output, after
        // the logger's prefix.
        EXPECT_TRUE(c.printed.empty() ? printed.empty() : printed.ends_with(c.printed)) << printed;
        EXPECT_EQ(refused.getData(), nullptr);
    }
}

TEST(ImageData, TakeDataHandsTheBufferOver) {
    const Bytes rgba = rgbaPattern(2, 2);
    Image image;
    ASSERT_TRUE(image.initWithRawData(rgba.data(), uint32_t(rgba.size()), 2, 2));
    unsigned char* taken = image.takeData();
    ASSERT_NE(taken, nullptr);
    // The image gives up its pointer and length together, so the buffer has a single owner, the
    // caller, who must release it with free.
    EXPECT_EQ(image.getData(), nullptr);
    EXPECT_EQ(image.getDataLength(), 0u);
    free(taken);
}

} // namespace
