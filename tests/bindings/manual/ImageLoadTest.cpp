/*
 * Loads images through jsb.loadImage from files, data URLs and a remote address, and checks the
 * pixels, the log and the moment of the callback. start() issues a load whose callback `keep`
 * appends to the script array `results`; waitForResult() then runs the main thread's posted
 * functions until the entry is there and copies it into a Loaded. A source that cannot be opened
 * is refused by the return value, while data that cannot be decoded shows only in the callback.
 * The widening to RGBA is also tested directly, without scripts.
 */
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_global_image.h"
#include "kestrel/network/Downloader.h"
#include "platform-shims/foundation/Bundle.h"
#include "tests/bindings/manual/GlobalTestSupport.h"
#include "tests/support/ScriptedDownloader.h"
#include "tools/fixtures/ImageFixtures.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using kstest::CapturedLog;
using kstest::gCallbacks;
using kstest::makePng;
using kstest::PngColor;
using testing::HasSubstr;

namespace {

// What one load handed its callback.
struct Loaded {
    // Stays false when the wait ran out before a callback came.
    bool called{false};
    // Keeps -1 while no callback was seen. 0 is a callback without an image, 1 a callback with
    // one.
    int argc{-1};
    uint32_t width{0};
    uint32_t height{0};
    std::string levels; // mipmapLevelDataSize joined
    std::vector<uint8_t> pixels;
};

class ImageTest : public kstest::GlobalScriptTest {
protected:
    // The image loader's downloader is made once per process, by the first remote load, with
    // whatever answers downloads then: the scripted answers, installed by each test (other
    // fixtures of this program take theirs away when they end), never the network.
    void SetUp() override {
        kstest::ScriptedDownloads::install();
        GlobalScriptTest::SetUp();
        defineCounter();
    }
    void TearDown() override {
        GlobalScriptTest::TearDown();
        kstest::ScriptedDownloads::uninstall();
    }
    // A method of its own because a script restart discards `results` and `keep`, so a test that
    // restarts has to call it again. It also sets gCallbacks back to zero. `keep` records the
    // number of arguments, which tells a call without arguments from one that passes undefined.
    void defineCounter() {
        defineCallbackCounter();
        ASSERT_TRUE(
            eval("var results = [];"
                 "function keep() { countCallback();"
                 "  results.push({argc: arguments.length, r: arguments[0]}); }"));
    }

    // Starts jsb.loadImage with the recording callback; its result.
    bool start(const std::string& pathExpression) {
        // `ok` is not a boolean if the script fails, so an exception also comes back as false.
        se::Value ok;
        EXPECT_TRUE(eval(("jsb.loadImage(" + pathExpression + ", keep)").c_str(), &ok));
        return ok.isBoolean() && ok.toBoolean();
    }

    // Waits until `results` has exactly index + 1 entries. Results must therefore be fetched in
    // order and one at a time: once more have arrived, the condition no longer holds and the wait
    // runs out.
    Loaded waitForResult(size_t index = 0) {
        Loaded loaded;
        const std::string count = std::to_string(index + 1);
        if (!runPostedUntil([&] { return text("results.length") == count; })) return loaded;
        const std::string entry = "results[" + std::to_string(index) + "]";
        loaded.called = true;
        loaded.argc = std::stoi(text(entry + ".argc"));
        // Without an argument `r` is undefined, and reading its width would throw.
        if (loaded.argc == 0) return loaded;
        loaded.width = static_cast<uint32_t>(std::stoul(text(entry + ".r.width")));
        loaded.height = static_cast<uint32_t>(std::stoul(text(entry + ".r.height")));
        loaded.levels = text(entry + ".r.mipmapLevelDataSize.join()");
        se::Value data;
        EXPECT_TRUE(eval((entry + ".r.data").c_str(), &data));
        // Without mipmap levels the pixels are a single RGBA image: 2 x 1 gives 2 * 1 * 4 = 8
        // bytes. With levels the length is the sum of their sizes instead, so "16,4" gives 20.
        size_t length = size_t(loaded.width) * loaded.height * 4;
        if (!loaded.levels.empty()) {
            length = 0;
            se::Value sum;
            EXPECT_TRUE(eval((entry + ".r.mipmapLevelDataSize.reduce(function (a, b) {"
                                      " return a + b; }, 0)")
                                 .c_str(),
                             &sum));
            length = static_cast<size_t>(sum.toDouble());
        }
        loaded.pixels = kstest::holderBytes(data, length);
        return loaded;
    }
};

struct PixelCase {
    const char* what;
    PngColor color;
    std::vector<uint8_t> pixels; // 2 x 1
    std::vector<uint8_t> rgba;
};

// Grey is repeated into red, green and blue, and a missing alpha becomes 255. With grey and alpha
// the pair 10, 7 turns into 10, 10, 10, 7.
const PixelCase PIXEL_CASES[] = {
    {"grey", PngColor::Grey, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
    {"grey and alpha", PngColor::GreyAlpha, {10, 7, 200, 9}, {10, 10, 10, 7, 200, 200, 200, 9}},
    {"rgb", PngColor::Rgb, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
    {"rgba kept as it is", PngColor::Rgba, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
};

} // namespace

TEST_F(ImageTest, EmptyPathCallsBackAtOnceWithoutArguments) {
    EXPECT_TRUE(start("''"));
    // Read without running any posted function, so the callback must have run inside the loadImage
    // call.
    EXPECT_EQ(text("results.length + ':' + results[0].argc"), "1:0");
}

TEST_F(ImageTest, EveryLocalSourceGivesRGBAPixels) {
    // Counts results over all cases, because `results` keeps growing during the test. It also
    // names the files: three sources per case make them 0, 3, 6 and 9, so no case reads another's
    // image.
    size_t index = 0;
    for (const PixelCase& c : PIXEL_CASES) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> png = makePng(2, 1, c.color, c.pixels);
        const std::string name = std::string("img/") + std::to_string(index) + ".png";
        writeBytes(name, png);
        const std::string sources[] = {
            "'" + name + "'",
            "'file://" + name + "'",
            "'data:image/png;base64," + kstest::base64(png) + "'",
        };
        for (const std::string& source : sources) {
            // Cuts the data URL, which holds the whole image, to a readable length.
            SCOPED_TRACE(source.substr(0, 40));
            ASSERT_TRUE(start(source));
            const Loaded loaded = waitForResult(index++);
            ASSERT_TRUE(loaded.called);
            ASSERT_EQ(loaded.argc, 1);
            EXPECT_EQ(loaded.width, 2U);
            EXPECT_EQ(loaded.height, 1U);
            EXPECT_EQ(loaded.levels, "");
            EXPECT_EQ(loaded.pixels, c.rgba);
        }
    }
}

TEST_F(ImageTest, CallbacksRunOnlyWhenTheMainThreadRunsItsPostedFunctions) {
    writeBytes("a.png", makePng(1, 1, PngColor::Grey, {5}));
    ASSERT_TRUE(start("'a.png'"));
    // However long the pool takes, nothing reaches the script before the main thread runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(text("results.length"), "0");
    // The same load then arrives as soon as posted functions run, so the empty list before was a
    // matter of timing and not a lost result.
    EXPECT_TRUE(waitForResult().called);
}

TEST_F(ImageTest, EveryMipmapLevelIsWidened) {
    const std::vector<uint8_t> level0 = makePng(2, 2, PngColor::Grey, {1, 2, 3, 4});
    const std::vector<uint8_t> level1 = makePng(1, 1, PngColor::Grey, {9});
    writeBytes("levels.cmip", ks::fixtures::cmipContainer({level0, level1}));
    ASSERT_TRUE(start("'levels.cmip'"));
    const Loaded loaded = waitForResult();
    ASSERT_EQ(loaded.argc, 1);
    EXPECT_EQ(loaded.width, 2U);
    // Sizes after widening: 2 x 2 pixels of 4 bytes make 16, 1 x 1 makes 4. The holder has the
    // levels one after the other, so the single pixel 9 follows the four of level 0.
    EXPECT_EQ(loaded.levels, "16,4");
    const std::vector<uint8_t> want = {1, 1,   1, 255, 2, 2,   2, 255, 3, 3,
                                       3, 255, 4, 4,   4, 255, 9, 9,   9, 255};
    EXPECT_EQ(loaded.pixels, want);
}

TEST_F(ImageTest, FailuresOfTheSource) {
    struct Case {
        const char* path;
        const char* log;
    };
    const Case cases[] = {
        {"'missing.png'", "File (missing.png) doesn't exist!"},
        // Without "base64," a data URL is a file name.
        {"'data:image/png,abc'", "File (data:image/png,abc) doesn't exist!"},
        {"'data:image/png;base64,'", "Decode base64 image data failed!"},
        {"'xdata:image/png;base64,AAAA'", "File (xdata:image/png;base64,AAAA) doesn't exist!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CapturedLog capture;
        // The refusal comes back from the call itself, and the log is complete when it returns.
        EXPECT_FALSE(start(c.path));
        const std::string log = capture.stop();
        EXPECT_THAT(log, HasSubstr("[SE_ERROR]  (kestrel/bindings/manual/jsb_global, "));
        EXPECT_THAT(log, HasSubstr(std::string("): ") + c.log + "\n"));
    }
    // Gives a callback that was posted after all the chance to run before the count is checked.
    runPosted();
    EXPECT_EQ(gCallbacks, 0);

    CapturedLog capture;
    // The expression is pasted before ", keep", so this text turns into a call with three
    // arguments.
    EXPECT_FALSE(start("'a.png', 1")); // three arguments
    EXPECT_THAT(capture.stop(), HasSubstr("wrong number of arguments: 3, was expecting 2"));
    CapturedLog notAFunction;
    eval("jsb.loadImage('a.png', {})");
    EXPECT_THAT(notAFunction.stop(), HasSubstr("[ERROR]: Error processing arguments\n"));
}

TEST_F(ImageTest, UndecodableDataCallsBackWithoutArguments) {
    // The eight bytes of the PNG signature and three more: the file exists and starts like a PNG,
    // but ends before a first chunk is complete. The load is therefore accepted and fails only
    // when it is decoded.
    writeBytes("broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0});
    CapturedLog capture;
    ASSERT_TRUE(start("'broken.png'"));
    const Loaded loaded = waitForResult();
    EXPECT_TRUE(loaded.called);
    EXPECT_EQ(loaded.argc, 0);
    EXPECT_THAT(capture.stop(), HasSubstr("initWithImageFile: broken.png failed!\n"));
}

// A bundle given as a folder relative to the working folder: the path is resolved once against
// the search paths and that file is decoded, not the path resolved a second time.
TEST_F(ImageTest, ABundleRelativePathLoadsWhenTheBundleIsAFolderBelowTheWorkingFolder) {
    writeBytes("res/sprite.png", makePng(2, 1, PngColor::Grey, {10, 200}));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(_root);
    ns::Bundle::setMainBundlePath("Game.app"); // as `kestrel-game Game.app` gives it
    const bool started = start("'res/sprite.png'");
    // Waiting makes sense only if the load was accepted; otherwise it would run to its limit.
    const Loaded loaded = started ? waitForResult() : Loaded{};
    // The working folder and the main bundle belong to the whole process. Both are put back before
    // the first ASSERT, which would leave the test early and let later tests run with the changed
    // values.
    ns::Bundle::setMainBundlePath(_bundle.string());
    std::filesystem::current_path(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(loaded.called);
    EXPECT_EQ(loaded.argc, 1);
    EXPECT_EQ(loaded.width, 2U);
    EXPECT_EQ(loaded.pixels, (std::vector<uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
}

TEST(ImageWidening, FormatsAndSizes) {
    using jsb_global_detail::DecodedImage;
    struct Case {
        const char* what;
        int32_t format;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out; // empty: refused
    };
    // The image is 2 x 1 throughout. RGB8 would need 2 * 1 * 3 = 6 bytes, so the 3 given are
    // refused. An alpha texture keeps its value as alpha over black, whereas R8 turns the same
    // bytes into opaque grey.
    const Case cases[] = {
        {"R8", 4, {7, 8}, {7, 7, 7, 255, 8, 8, 8, 255}},
        {"R8I", 7, {7, 8}, {7, 7, 7, 255, 8, 8, 8, 255}},
        {"A8 as an alpha texture", 1, {7, 8}, {0, 0, 0, 7, 0, 0, 0, 8}},
        {"BGRA8 is not widened", 36, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"R5G6B5 is not widened", 47, {1, 2, 3, 4}, {}},
        {"RGB8 shorter than its size", 24, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImage image;
        image.width = 2;
        image.height = 1;
        image.format = c.format;
        image.length = static_cast<uint32_t>(c.in.size());
        image.data = static_cast<uint8_t*>(malloc(c.in.size()));
        std::memcpy(image.data, c.in.data(), c.in.size());
        CapturedLog capture;
        const bool ok = jsb_global_detail::widenToRGBA8(image);
        const std::string log = capture.stop();
        EXPECT_EQ(ok, !c.out.empty());
        if (ok) {
            EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + image.length), c.out);
        } else if (c.format == 36 || c.format == 47) {
            // Only the formats that widening does not handle are checked for this message; the
            // short RGB8 image is refused for its size.
            EXPECT_THAT(log, HasSubstr("E/ unknown image format\n"));
        }
    }
    // Levels that are no whole number of pixels are refused rather than read past.
    DecodedImage levels;
    levels.format = 24;
    levels.width = 1;
    levels.height = 1;
    // At 3 bytes per pixel the first level is one whole pixel and the second only two thirds of
    // one. The total of 5 matches `length`, so it is the check by level that has to refuse the
    // image.
    levels.mipmapLevelDataSizes = {3, 2};
    levels.length = 5;
    levels.data = static_cast<uint8_t*>(calloc(5, 1));
    CapturedLog quiet;
    EXPECT_FALSE(jsb_global_detail::widenToRGBA8(levels));
}

TEST_F(ImageTest, DestroyImageFreesThePixelsOnce) {
    writeBytes("a.png", makePng(1, 1, PngColor::Rgba, {1, 2, 3, 4}));
    ASSERT_TRUE(start("'a.png'"));
    ASSERT_EQ(waitForResult().argc, 1);
    se::Value data;
    ASSERT_TRUE(eval("results[0].r.data", &data));
    // The holder is kept as a plain pointer. It stays valid below because `results[0]` still
    // refers to its script object; destroying the image frees the pixels, not the holder.
    auto* holder = data.toObject()->getTypedPrivateData<ks::JSBNativeDataHolder>();
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(holder->getData(), nullptr);
    // Frees the same pixels three times by two routes. After the first, the holder's pointer is
    // null and the others find nothing to free.
    ASSERT_TRUE(
        eval("jsb.destroyImage(results[0].r.data); jsb.destroyImage(results[0].r.data);"
             "results[0].r.data.destroy();"));
    EXPECT_EQ(holder->getData(), nullptr);

    CapturedLog capture;
    // An object that is no data holder makes the call fail in the log, while the script itself
    // carries on.
    ASSERT_TRUE(eval("jsb.destroyImage({})"));
    EXPECT_THAT(capture.stop(), HasSubstr("[ERROR] Failed to invoke js_destroyImage"));
}

TEST_F(ImageTest, RemoteImagesGoThroughTheDownloader) {
    std::shared_ptr<ks::network::Downloader> downloader = localDownloader();
    ASSERT_EQ(downloader, localDownloader()); // made once
    EXPECT_EQ(downloader->getHints().countOfMaxProcessingTasks, 6U);
    EXPECT_EQ(downloader->getHints().timeoutInSeconds, 45U);
    EXPECT_EQ(downloader->getHints().tempFileNameSuffix, ".tmp");
    kstest::ScriptedDownloads& downloads = kstest::ScriptedDownloads::instance();
    // The downloader lives as long as the process, so tasks of earlier tests are dropped before
    // this one looks up its own by URL.
    downloads.reset();

    ASSERT_TRUE(start("'https://example.com/a.png'"));
    ASSERT_TRUE(start("'http://example.com/b.png'"));
    auto first = downloads.findByURL("https://example.com/a.png");
    auto second = downloads.findByURL("http://example.com/b.png");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->storagePath.empty()); // data tasks
    EXPECT_NE(first->identifier, second->identifier);

    std::vector<unsigned char> png = makePng(1, 1, PngColor::Rgb, {9, 8, 7});
    downloads.succeed(*first, png);
    const Loaded loaded = waitForResult();
    ASSERT_EQ(loaded.argc, 1);
    EXPECT_EQ(loaded.pixels, (std::vector<uint8_t>{9, 8, 7, 255}));

    CapturedLog capture;
    // The failure removes the entry of b.png, so the success reported for the same task right
    // after finds no callback. The third request is answered with an empty body, which counts as a
    // failed download.
    downloads.fail(*second, -3, 7, "no route");
    // Callbacks reached directly for entries that are gone, and an empty body.
    downloader->onDataTaskSuccess(*second, png);
    ASSERT_TRUE(start("'https://example.com/e.png'"));
    downloads.succeed(*downloads.findByURL("https://example.com/e.png"), {});
    const std::string log = capture.stop();
    EXPECT_THAT(log, HasSubstr("): Getting image from (http://example.com/b.png) failed!\n"));
    EXPECT_THAT(log, HasSubstr("): Getting image from (http://example.com/b.png), callback not "
                               "found!!\n"));
    EXPECT_THAT(log, HasSubstr("): Getting image from (https://example.com/e.png) failed!\n"));
    runPosted();
    // The one call is that of a.png, received earlier.
    EXPECT_EQ(gCallbacks, 1); // a failed download never calls back

    // A download still pending when the scripts restart belongs to the old scripts: dropped.
    ASSERT_TRUE(start("'https://example.com/c.png'"));
    auto third = downloads.findByURL("https://example.com/c.png");
    ASSERT_TRUE(third);
    // The task is still pending when the old scripts go. The new counter starts at zero, so a
    // callback carried over from them would show.
    restart();
    defineCounter();
    CapturedLog late;
    downloads.succeed(*third, png);
    EXPECT_THAT(late.stop(), HasSubstr("(https://example.com/c.png), callback not found!!\n"));
    // The data is a valid image, so only the dropped callback can keep the count at zero. Several
    // passes leave room for work that posts again.
    for (int i = 0; i < 5; ++i) runPosted();
    EXPECT_EQ(gCallbacks, 0);
}

TEST_F(ImageTest, CallbackMayDestroyThePixelsAtOnce) {
    writeBytes("a.png", makePng(1, 1, PngColor::Rgba, {1, 2, 3, 4}));
    // Twenty loads of one file are in flight together, and their callbacks free the pixels twice
    // while the loader is still calling them. Only if all of them get through does the count reach
    // 20.
    ASSERT_TRUE(
        eval("var destroyed = 0; for (var i = 0; i < 20; ++i) jsb.loadImage('a.png',"
             " function (r) { r.data.destroy(); r.data.destroy(); ++destroyed; });"));
    EXPECT_TRUE(runPostedUntil([] { return text("destroyed") == "20"; }));
}
