/*
 * Drives jsb.saveImageData from script and checks both what lands on disk and what the script
 * callback hears. A call that passes the argument checks returns true and its work is queued; the
 * outcome comes back later as a posted function, so the tests pump posted functions before they
 * look at results. The script arrays saved and loaded collect outcomes in order, while gCallbacks
 * counts callback runs on the native side. Refused calls must log, return false and queue nothing,
 * and work left over from before a restart must reach no script.
 */
#include "tests/bindings/manual/GlobalTestSupport.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

using kstest::CapturedLog;
using kstest::gCallbacks;
using testing::HasSubstr;

namespace {

class ImageSaveTest : public kstest::GlobalScriptTest {
protected:
    void SetUp() override {
        GlobalScriptTest::SetUp();
        defineScriptHelpers();
    }
    // The 16 bytes of px are exactly one 2 x 2 image at 4 bytes a pixel. Both callbacks also count
    // themselves, so a test can prove that none ran. A restart needs this called again before
    // scripts use the names.
    void defineScriptHelpers() {
        defineCallbackCounter();
        ASSERT_TRUE(
            eval("var saved = [], loaded = [];"
                 "function onSaved(ok) { countCallback(); saved.push(ok); }"
                 "function onLoaded(r) { countCallback(); loaded.push(r); }"
                 "var px = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8,"
                 "                         9, 10, 11, 12, 13, 14, 15, 16]);"));
    }
    std::string out(const std::string& name) const { return (_root / name).string(); }
    // Gives true only for a boolean true result. A refused call still has to evaluate without an
    // error, so the refusal shows as false here and not as a failed eval.
    bool call(const std::string& code) {
        se::Value result;
        EXPECT_TRUE(eval(code.c_str(), &result)) << code;
        return result.isBoolean() && result.toBoolean();
    }
    // The count is the total since the helpers were defined, not the number of new results: after
    // four failed saves, savedAfter(4) gives "false,false,false,false".
    std::string savedAfter(size_t count) {
        const std::string want = std::to_string(count);
        EXPECT_TRUE(runPostedUntil([&] { return text("saved.length") == want; }));
        return text("saved.join()");
    }
};

} // namespace

TEST_F(ImageSaveTest, SavedPixelsLoadBackUnchanged) {
    ASSERT_TRUE(call("jsb.saveImageData(px, 2, 2, '" + out("round.png") + "', onSaved)"));
    EXPECT_EQ(savedAfter(1), "true");
    // The load starts only after the save has reported, so the file is complete by then.
    ASSERT_TRUE(call("jsb.loadImage('" + out("round.png") + "', onLoaded)"));
    ASSERT_TRUE(runPostedUntil([] { return text("loaded.length") == "1"; }));
    se::Value data;
    ASSERT_TRUE(eval("loaded[0].data", &data));
    std::vector<uint8_t> want(16);
    for (uint8_t i = 0; i < 16; ++i) want[i] = uint8_t(i + 1);
    EXPECT_EQ(kstest::holderBytes(data, 16), want);
    EXPECT_EQ(text("loaded[0].width + 'x' + loaded[0].height"), "2x2");
}

TEST_F(ImageSaveTest, FourArgumentsSaveWithoutACallback) {
    const std::string path = out("quiet.png");
    ASSERT_TRUE(call("jsb.saveImageData(px, 2, 2, '" + path + "')"));
    // No callback to wait for: the file shows that the task ran.
    EXPECT_TRUE(runPostedUntil([&] { return std::filesystem::exists(path); }));
    // One more round runs what was posted once the file had appeared, before the count is read.
    runPosted();
    EXPECT_EQ(gCallbacks, 0);
}

TEST_F(ImageSaveTest, SavesThatFailTellTheCallbackFalse) {
    // Each of these calls is accepted and returns true; the failure arrives only through the
    // callback.
    ASSERT_TRUE(call("jsb.saveImageData(px, 2, 2, '" + out("a.bmp") + "', onSaved)"));
    ASSERT_TRUE(call("jsb.saveImageData(px, 0, 2, '" + out("b.png") + "', onSaved)"));
    ASSERT_TRUE(call("jsb.saveImageData(px, 2, 2, '" + out("no/such/dir/c.png") + "', onSaved)"));
    // A zero byte would cut the name to "d" for the system calls: refused, nothing written.
    CapturedLog capture;
    // The doubled backslash leaves \0 for the script to read, which makes the zero byte there. The
    // capture stays open until all four results are in, because the refusal may be logged by the
    // queued work.
    ASSERT_TRUE(call("jsb.saveImageData(px, 2, 2, '" + out("d") + "\\0.png', onSaved)"));
    EXPECT_EQ(savedAfter(4), "false,false,false,false");
    EXPECT_THAT(capture.stop(),
                HasSubstr("FileUtils: saveToFile refused a path with a zero byte: \"" + out("d") +
                          "\\0.png\""));
    EXPECT_FALSE(std::filesystem::exists(out("d")));
}

TEST_F(ImageSaveTest, BadArgumentsAreRefusedBeforeAnythingIsQueued) {
    struct Case {
        std::string call;
        const char* log;
    };
    const std::string path = out("x.png");
    // The second case is one byte short: 2 * 2 * 4 = 16 against 15. In the third, 65536 * 65536 *
    // 4 is 2^34, which a 32-bit product would wrap to 0 and so let pass.
    const Case cases[] = {
        {"jsb.saveImageData(px, 2, 2)", "wrong number of arguments: 3, was expecting 4 or 5\n"},
        {"jsb.saveImageData(px.subarray(1), 2, 2, '" + path + "', onSaved)",
         "2 x 2 pixels need 16 bytes, the typed array holds 15"},
        {"jsb.saveImageData(px, 65536, 65536, '" + path + "', onSaved)",
         "65536 x 65536 pixels need 17179869184 bytes"},
        {"jsb.saveImageData([1, 2, 3, 4], 1, 1, '" + path + "', onSaved)",
         "pixels are not a typed array"},
        {"jsb.saveImageData(px.buffer, 1, 1, '" + path + "', onSaved)",
         "pixels are not a typed array"},
        {"jsb.saveImageData(px, 1, 1, {}, onSaved)",
         "[ERROR]: js_saveImageData : Error processing arguments\n"},
        {"jsb.saveImageData(px, 1, 1, '" + path + "', 5)", "callback is not a function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CapturedLog capture;
        EXPECT_FALSE(call(c.call));
        const std::string log = capture.stop();
        EXPECT_THAT(log, HasSubstr(c.log));
        EXPECT_THAT(log, HasSubstr("[ERROR] Failed to invoke js_saveImageData"));
    }
    // Several rounds give wrongly queued work time to show itself.
    for (int i = 0; i < 5; ++i) runPosted();
    EXPECT_EQ(gCallbacks, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ImageSaveTest, RestartWithQueuedWorkNeverCallsTheOldScripts) {
    kstest::GlobalScriptTest::writeBytes(
        "a.png", kstest::makePng(2, 2, kstest::PngColor::Grey, {1, 2, 3, 4}));
    restart();
    defineScriptHelpers();
    // Taken after a restart with the helpers defined, the same state each round is compared in.
    const uint32_t baseline = se::Object::getLiveCount();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(call("jsb.loadImage('a.png', onLoaded)"));
            ASSERT_TRUE(call("jsb.saveImageData(px, 2, 2, '" + out(std::to_string(i) + ".png") +
                             "', onSaved)"));
        }
        restart(); // the old run's pool finishes its queue; its results are posted
        defineScriptHelpers();
        // Round 0 runs the old run's posted functions, round 1 discards them; either way the live
        // object count must return to the baseline.
        if (round == 1) {
            // The engine's own restart drops the posted functions: they free what they hold.
            _application->engine->scheduler->removeAllPostedFunctions();
        }
        for (int i = 0; i < 20; ++i) runPosted();
        EXPECT_EQ(gCallbacks, 0);
        EXPECT_EQ(se::Object::getLiveCount(), baseline);
    }
}
