/*
 * Writes pictures to disk through Image and reads them back, comparing pixels, pixel format and
 * file type. The fixture gives each test a fresh temporary directory, so a test names its files
 * with path() and shares nothing on disk with the others. Sources are generated pixel patterns or
 * noise, which makes the expected bytes computable in the test itself. The later tests turn to
 * failure: a save cut off by a file size limit, refused names and formats, and a missing file.
 */
#include "kestrel/core/platform/Image.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/PixelFormat.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/core/platform/ImageTestFixtures.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Its own names: the test programs compile several files as one unit.
namespace image_file_test {
namespace {

using ks::Image;
using namespace ks::test;

constexpr int32_t RGB8 = 24, RGBA8 = 35;
// Pinned here, and the image code's one copy must agree.
static_assert(RGB8 == ks::pixel_format::RGB8);
static_assert(RGBA8 == ks::pixel_format::RGBA8);

// Returns the whole file, or an empty vector when it cannot be opened. A missing file and an empty
// one therefore look alike, and the refusal test uses this to show that nothing was written.
Bytes readFile(const std::string& path) {
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    unsigned char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

// Saving and loading go through the platform file utilities.
class ImageFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ks::createPlatformFileUtils(), nullptr);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ks-image-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty directory. A test that writes a file under a new name must
        // add that name here, or the directory stays behind.
        for (const char* name : {"a.png", "a.jpg", "b.png", "a.jpeg", "a.PNG", "gz.png"}) {
            std::remove((_dir + "/" + name).c_str());
        }
        rmdir(_dir.c_str());
    }
    std::string path(const char* name) const { return _dir + "/" + name; }

    std::string _dir;
};

TEST_F(ImageFiles, SavedPngDecodesToTheSamePixels) {
    const uint32_t w = 13, h = 7;
    const Bytes rgba = rgbaPattern(w, h);
    Image source;
    ASSERT_TRUE(source.initWithRawData(rgba.data(), uint32_t(rgba.size()), w, h));
    ASSERT_TRUE(source.saveToFile(path("a.png"), false));

    Image loaded;
    ASSERT_TRUE(loaded.initWithImageFile(path("a.png")));
    EXPECT_EQ(loaded.getFilePath(), path("a.png"));
    EXPECT_EQ(loaded.getFileType(), Image::Format::PNG);
    EXPECT_EQ(loaded.getFormat(), RGBA8);
    // The vector is built from the loaded range, so a wrong length fails as well as a wrong byte:
    // 13 * 7 * 4 = 364 bytes are expected.
    EXPECT_EQ(Bytes(loaded.getData(), loaded.getData() + loaded.getDataLength()), rgba);

    // isToRGB drops alpha: an RGB file with each pixel's first three bytes.
    ASSERT_TRUE(source.saveToFile(path("b.png"), true));
    Image rgbLoaded;
    ASSERT_TRUE(rgbLoaded.initWithImageFile(path("b.png")));
    EXPECT_EQ(rgbLoaded.getFormat(), RGB8);
    Bytes rgb;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // Pixel 1 contributes bytes 4, 5 and 6 and leaves out its alpha at 7, which gives 13 * 7 *
        // 3 = 273 bytes in the end.
        rgb.insert(rgb.end(), &rgba[i * 4], &rgba[i * 4] + 3);
    }
    EXPECT_EQ(Bytes(rgbLoaded.getData(), rgbLoaded.getData() + rgbLoaded.getDataLength()), rgb);

    // An RGB image saves as RGB, whatever isToRGB says.
    ASSERT_TRUE(rgbLoaded.saveToFile(path("a.png"), false));
    Image again;
    ASSERT_TRUE(again.initWithImageFile(path("a.png")));
    // a.png held the RGBA picture until the save just above, so RGB8 here also shows that saving
    // replaces an existing file.
    EXPECT_EQ(again.getFormat(), RGB8);
    EXPECT_EQ(Bytes(again.getData(), again.getData() + again.getDataLength()), rgb);
}

TEST_F(ImageFiles, SavedJpegDecodesWithinTolerance) {
    const uint32_t w = 48, h = 32;
    const Bytes rgba = rgbaPattern(w, h);
    Image source;
    ASSERT_TRUE(source.initWithRawData(rgba.data(), uint32_t(rgba.size()), w, h));
    ASSERT_TRUE(source.saveToFile(path("a.jpg"), false));

    Image loaded;
    ASSERT_TRUE(loaded.initWithImageFile(path("a.jpg")));
    EXPECT_EQ(loaded.getFileType(), Image::Format::JPG);
    EXPECT_EQ(loaded.getFormat(), RGB8); // alpha is dropped
    // Fatal on a mismatch, because the loop below indexes the loaded data by the expected size of
    // 48 * 32 * 3 = 4608 bytes.
    ASSERT_EQ(loaded.getDataLength(), w * h * 3);
    int worst = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int got = loaded.getData()[i * 3 + c];
            // The subtraction is done in int, so a decoded value below the original gives a
            // negative number that abs can handle, not a wrapped byte.
            worst = std::max(worst, std::abs(got - int(rgba[i * 4 + c])));
        }
    }
    EXPECT_LE(worst, 12); // quality 90 on a smooth picture

    // Quality 90 scales the standard tables to 20%: the luminance DC step 16 becomes
    // (16 * 20 + 50) / 100 = 3 (quality 85 would give 5, 95 gives 2).
    const Bytes file = readFile(path("a.jpg"));
    const unsigned char dqt[] = {0xFF, 0xDB};
    // FF DB starts a JPEG quantisation table segment. Two marker bytes, two length bytes and one
    // byte of precision and table number come first, so offset 5 is the table's first entry, the
    // DC step.
    const auto at = std::search(file.begin(), file.end(), dqt, dqt + 2);
    ASSERT_NE(at, file.end());
    EXPECT_EQ(*(at + 5), 3);
}

// An encoder that the disk stops half way leaves the previous picture whole.
TEST_F(ImageFiles, FailedSaveKeepsThePreviousFile) {
    const Bytes small = rgbaPattern(4, 4);
    Image previous;
    ASSERT_TRUE(previous.initWithRawData(small.data(), uint32_t(small.size()), 4, 4));
    // Noise compresses badly: both encodings are far larger than the limit.
    const uint32_t side = 256;
    Bytes noise(size_t(side) * side * 4);
    uint32_t seed = 12345;
    for (unsigned char& byte : noise) {
        // A fixed seed gives the same noise on each run. The multiplication wraps modulo 2^32 by
        // design, and the top eight bits are used because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    Image large;
    ASSERT_TRUE(large.initWithRawData(noise.data(), uint32_t(noise.size()), side, side));
    for (const char* name : {"a.png", "a.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(previous.saveToFile(path(name), false));
        // Taken before the limited save, so the comparison afterwards is against the small
        // picture's complete file.
        const Bytes before = readFile(path(name));
        EXPECT_EQ(kstest::writeUnderFileSizeLimit(
                      16 * 1024, [&] { return large.saveToFile(path(name), false); }),
                  kstest::ChildWrite::Failed);
        EXPECT_EQ(readFile(path(name)), before);
    }
    size_t entries = 0;
    // The iterator leaves out the . and .. entries, so a.png and a.jpg alone make 2.
    for (const auto& entry : std::filesystem::directory_iterator(_dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2U); // no temporary file left beside them
}

TEST_F(ImageFiles, SaveRefusesOtherExtensionsAndFormats) {
    const Bytes rgba = rgbaPattern(4, 4);
    Image image;
    ASSERT_TRUE(image.initWithRawData(rgba.data(), uint32_t(rgba.size()), 4, 4));
    for (const char* name : {"a.jpeg", "a", "a.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(image.saveToFile(path(name), false));
        EXPECT_TRUE(readFile(path(name)).empty());
    }
    // The extension is compared lower-cased.
    EXPECT_TRUE(image.saveToFile(path("a.PNG"), false));

    // Four grey bytes for a 2 by 2 picture. It loads, and the name given to the save below is a
    // good one, so the refusal comes from the pixel format: being readable does not make a format
    // writable.
    const Bytes greyPng = encodePng({2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4}, {}, {}, -1});
    Image grey;
    ASSERT_TRUE(grey.initWithImageData(greyPng.data(), uint32_t(greyPng.size())));
    EXPECT_FALSE(grey.saveToFile(path("a.png"), false));

    // The extension and the pixels are both acceptable here. Only the folder is absent, and saving
    // does not create it.
    EXPECT_FALSE(image.saveToFile(_dir + "/no-such-folder/a.png", false));

    Image empty;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(empty.saveToFile(path("a.png"), false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // format 0: the debug-level refusal
}

TEST_F(ImageFiles, LoadsGzipFilesAndFailsOnMissingOnes) {
    const Bytes rgba = rgbaPattern(5, 5);
    const Bytes gz = deflateBytes(encodeRgbaPng(5, 5, rgba), 31);
    FILE* file = std::fopen(path("gz.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(gz.data(), 1, gz.size(), file), gz.size());
    // Closing flushes the buffered bytes. Loading before this could see a file that is still
    // short.
    std::fclose(file);

    Image image;
    ASSERT_TRUE(image.initWithImageFile(path("gz.png")));
    // Type and pixels are those of the PNG inside, so the gzip layer is taken off before the
    // picture is decoded.
    EXPECT_EQ(image.getFileType(), Image::Format::PNG);
    EXPECT_EQ(Bytes(image.getData(), image.getData() + image.getDataLength()), rgba);

    Image missing;
    EXPECT_FALSE(missing.initWithImageFile(path("missing.png")));
    // The path is recorded even though loading failed.
    EXPECT_EQ(missing.getFilePath(), path("missing.png"));
}

} // namespace

} // namespace image_file_test
