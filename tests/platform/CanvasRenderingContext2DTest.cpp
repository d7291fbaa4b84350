/*
 * Checks how the 2D context turns script values into delegate calls, without drawing anything. A
 * recording delegate writes calls as text lines into a list it shares with the fixture, and the
 * tests compare the lines gathered since the last take(), which covers order, number and arguments
 * together. The context marks its buffer dirty when the size changes and rebuilds it when an
 * operation next needs the bitmap, so a recreateBuffer line comes ahead of the first such call.
 */
#include "kestrel/platform/canvas/CanvasRenderingContext2D.h"

#include "kestrel/foundation/Data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Writes each delegate call as one line: name and arguments.
class RecordingDelegate final : public ks::ICanvasRenderingContext2D::Delegate {
public:
    // The context takes ownership of the delegate, so the list is held through a shared pointer
    // that lets the fixture go on reading it. The eight bytes are the pixels that getDataRef
    // returns and the fetchData test expects back.
    explicit RecordingDelegate(std::shared_ptr<Calls> calls) : _calls(std::move(calls)) {
        const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        _data.copy(pixels, sizeof pixels);
    }

    void recreateBuffer(float w, float h) override { add("recreateBuffer", w, h); }
    void beginPath() override { add("beginPath"); }
    void closePath() override { add("closePath"); }
    void moveTo(float x, float y) override { add("moveTo", x, y); }
    void lineTo(float x, float y) override { add("lineTo", x, y); }
    void stroke() override { add("stroke"); }
    void saveContext() override { add("saveContext"); }
    void restoreContext() override { add("restoreContext"); }
    void clearRect(float x, float y, float w, float h) override { add("clearRect", x, y, w, h); }
    void setLineJoin(const std::string& lineJoin) override { add("setLineJoin", lineJoin); }
    void fillRect(float x, float y, float w, float h) override { add("fillRect", x, y, w, h); }
    void fillText(const std::string& text, float x, float y, float maxWidth) override {
        add("fillText", text, x, y, maxWidth);
    }
    void strokeText(const std::string& text, float x, float y, float maxWidth) override {
        add("strokeText", text, x, y, maxWidth);
    }
    ks::Size measureText(const std::string& text) override {
        add("measureText", text);
        // A fixed size that no real measurement is involved in, so the test can see it passed back
        // unchanged.
        return {12.0F, 34.0F};
    }
    void updateFont(const std::string& fontName, bool bold, bool italic, float size) override {
        add("updateFont", fontName, bold, italic, size);
    }
    void setTextAlign(int32_t align) override { add("setTextAlign", align); }
    void setTextBaseline(int32_t baseline) override { add("setTextBaseline", baseline); }
    void setFillStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
        // A uint8_t would be streamed as a character, so the components are widened first: 65 has
        // to read as 65 and not as A.
        add("setFillStyle", int(r), int(g), int(b), int(a));
    }
    void setStrokeStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
        add("setStrokeStyle", int(r), int(g), int(b), int(a));
    }
    void setLineWidth(float lineWidth) override { add("setLineWidth", lineWidth); }
    void setShadowBlur(float blur) override { add("setShadowBlur", blur); }
    void setShadowColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
        add("setShadowColor", int(r), int(g), int(b), int(a));
    }
    void setShadowOffsetX(float x) override { add("setShadowOffsetX", x); }
    void setShadowOffsetY(float y) override { add("setShadowOffsetY", y); }
    const ks::Data& getDataRef() const override {
        // add() is not const, so the line is pushed directly. That is allowed here because
        // constness covers the pointer and not the list it points to.
        _calls->push_back("getDataRef");
        return _data;
    }
    void updateData() override { add("updateData"); }

private:
    template <typename... Args>
    void add(const char* name, const Args&... args) {
        std::ostringstream line;
        // boolalpha makes the bold and italic flags readable as true and false. Floats print in
        // the stream's short default form, 24.0F as 24 and 12.5F as 12.5, and the expected lines
        // rely on that.
        line << std::boolalpha << name;
        ((line << ' ' << args), ...);
        _calls->push_back(line.str());
    }

    std::shared_ptr<Calls> _calls;
    ks::Data _data;
};

class CanvasContextTest : public testing::Test {
protected:
    CanvasContextTest()
        : calls(std::make_shared<Calls>()),
          context(100, 50, std::make_unique<RecordingDelegate>(calls)) {}

    // The calls since the last take.
    Calls take() { return std::exchange(*calls, {}); }

    // Has to stay declared above context: members are built in this order, and the recording
    // delegate copies this pointer while context is being built.
    std::shared_ptr<Calls> calls;
    ks::CanvasRenderingContext2D context;
};

TEST_F(CanvasContextTest, SizeChangesBelowTheRelativeEpsilonAreIgnored) {
    EXPECT_TRUE(context.isBufferDirty());
    // Serves as a plain way to make the context build its bitmap; rect() itself reaches the
    // delegate with no call of its own.
    context.rect(0, 0, 1, 1);
    EXPECT_EQ(take(), Calls{"recreateBuffer 100 50"});
    EXPECT_FALSE(context.isBufferDirty());

    // A step of 0.00005 on 100 is a relative change of 5e-7. Neither the stored width nor the
    // dirty flag may move.
    context.setWidth(100.00005F);
    EXPECT_EQ(context._width, 100.0F);
    EXPECT_FALSE(context.isBufferDirty());

    context.setWidth(101);
    // The height is unchanged, and setting it must not clear the flag that the new width has just
    // raised.
    context.setHeight(50);
    EXPECT_EQ(context._width, 101.0F);
    EXPECT_TRUE(context.isBufferDirty());
    EXPECT_TRUE(take().empty()); // rebuilt lazily, by the next operation that needs the bitmap
    context.fillRect(1, 2, 3, 4);
    EXPECT_EQ(take(), (Calls{"recreateBuffer 101 50", "fillRect 1 2 3 4"}));

    // A tolerance that scales with the values becomes infinite here, yet the change still has to
    // count.
    context.setHeight(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(context.isBufferDirty());
}

// expectedCall is compared with the last call made, so the recreateBuffer line ahead of the first
// font does no harm.
struct FontCase {
    const char* font;
    const char* expectedCall;
};

TEST_F(CanvasContextTest, FontTextIsParsedIntoFamilySizeAndStyle) {
    // One context runs through all the cases, so a text that does not match shows where the values
    // come from. "30px" after italic Georgia gives upright Arial, so nothing is taken over from
    // the font before, and "48px" gives 30, which is the default and not a parsed size.
    const FontCase cases[] = {
        {"bold 24px Helvetica", "updateFont Helvetica true false 24"},
        {"italic 12.5px Georgia", "updateFont Georgia false true 12.5"},
        {"30px", "updateFont Arial false false 30"}, // no family: no match, the defaults stay
        {"10px sans-serif", "updateFont sans-serif false false 10"},
        {"12px \"Open Sans\"", "updateFont \"Open Sans\" false false 12"},
        {"Bold 16px Verdana", "updateFont Verdana true false 16"}, // bold found outside the match
        {"Italic bold 20px Marker-Felt", "updateFont Marker-Felt true true 20"},
        {"48px", "updateFont Arial false false 30"}, // the size is only read with a family
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.font);
        context.setFont(c.font);
        const Calls made = take();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.back(), c.expectedCall);
        // The text is stored as given, even if it did not match and the defaults were used.
        EXPECT_EQ(context._font, c.font);
    }
}

TEST_F(CanvasContextTest, SameFontTwiceOnlyEnsuresTheBuffer) {
    context.setFont("bold 24px Helvetica");
    EXPECT_EQ(take(), (Calls{"recreateBuffer 100 50", "updateFont Helvetica true false 24"}));
    context.setWidth(120);
    // The text equals the stored one, so updateFont is skipped, but the buffer made dirty by the
    // new width is still rebuilt.
    context.setFont("bold 24px Helvetica");
    EXPECT_EQ(take(), Calls{"recreateBuffer 120 50"});
}

TEST_F(CanvasContextTest, OverlongFontTextIsRefusedWithALogLine) {
    context.setFont("bold 24px Helvetica");
    take();
    // Long enough to overflow the stack of a regular-expression search.
    const std::string font = "bold " + std::string(200000, '1') + "px " + std::string(9, 'a');
    testing::internal::CaptureStdout();
    context.setFont(font);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.size() > 9 ? log.substr(9) : log,
              "[ERROR]: Canvas: font text of 200017 bytes ignored (at most 1024)\n");
    // The refusal comes before any delegate call, and the font set earlier stays in force.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(context._font, "bold 24px Helvetica");

    // 1015 spaces and the 9 characters of "9px Arial" make exactly 1024 bytes, the longest text
    // that is still parsed. Leading spaces do not disturb the match.
    const std::string longest = std::string(1024 - 9, ' ') + "9px Arial";
    context.setFont(longest);
    EXPECT_EQ(take(), Calls{"updateFont Arial false false 9"});
}

// A null call marks a text that must be ignored. Case matters, so "Left" is unknown, and "middle"
// is accepted for both settings. No recreateBuffer line is expected even though the buffer is
// dirty, as these setters don't need the bitmap.
TEST_F(CanvasContextTest, AlignmentAndBaselineMapToNumbersAndUnknownTextsChangeNothing) {
    const std::pair<const char*, const char*> aligns[] = {
        {"left", "setTextAlign 0"},  {"center", "setTextAlign 1"}, {"middle", "setTextAlign 1"},
        {"right", "setTextAlign 2"}, {"start", nullptr},           {"end", nullptr},
        {"Left", nullptr},
    };
    for (const auto& [text, call] : aligns) {
        SCOPED_TRACE(text);
        context.setTextAlign(text);
        EXPECT_EQ(take(), call ? Calls{call} : Calls{});
    }
    const std::pair<const char*, const char*> baselines[] = {
        {"top", "setTextBaseline 0"},
        {"middle", "setTextBaseline 1"},
        {"bottom", "setTextBaseline 2"},
        {"alphabetic", "setTextBaseline 3"},
        {"hanging", nullptr},
        {"ideographic", nullptr},
    };
    for (const auto& [text, call] : baselines) {
        SCOPED_TRACE(text);
        context.setTextBaseline(text);
        EXPECT_EQ(take(), call ? Calls{call} : Calls{});
    }
}

// Alpha is cut and not rounded, so 254.745 gives 254. A text that is no colour is not ignored: it
// sets opaque black in place of the red set before.
TEST_F(CanvasContextTest, ColoursReachTheDelegateWithAlphaTimes255Truncated) {
    context.setFillStyle("rgba(255, 0, 0, 0.5)"); // 127.5
    context.setStrokeStyle("#00ff00");
    context.setShadowColor("rgba(1, 2, 3, 0.999)"); // 254.745
    context.setFillStyle("no such colour");
    EXPECT_EQ(take(), (Calls{"setFillStyle 255 0 0 127", "setStrokeStyle 0 255 0 255",
                             "setShadowColor 1 2 3 254", "setFillStyle 0 0 0 255"}));
}

TEST_F(CanvasContextTest, DrawingCallsEnsureTheBufferAndForward) {
    context.fillText("", 1, 2, 3);
    context.strokeText("", 1, 2, 3);
    EXPECT_TRUE(take().empty()); // an empty text neither draws nor rebuilds
    EXPECT_TRUE(context.isBufferDirty());

    // Only this call is preceded by a rebuild; the buffer is clean afterwards, and the others go
    // straight to the delegate.
    context.fillText("Hi", 1, 2, 3);
    context.strokeText("Ho", 4, 5, 6);
    context.clearRect(0, 0, 10, 10);
    context.beginPath();
    context.moveTo(1, 1);
    context.lineTo(2, 2);
    context.closePath();
    context.stroke();
    context.save();
    context.restore();
    EXPECT_EQ(take(), (Calls{"recreateBuffer 100 50", "fillText Hi 1 2 3", "strokeText Ho 4 5 6",
                             "clearRect 0 0 10 10", "beginPath", "moveTo 1 1", "lineTo 2 2",
                             "closePath", "stroke", "saveContext", "restoreContext"}));

    const ks::Size size = context.measureText("abc");
    EXPECT_EQ(size, ks::Size(12, 34));
    context.setLineWidth(3);
    context.setLineJoin("round");
    context.setShadowBlur(8);
    context.setShadowOffsetX(2);
    context.setShadowOffsetY(-1);
    EXPECT_EQ(take(), (Calls{"measureText abc", "setLineWidth 3", "setLineJoin round",
                             "setShadowBlur 8", "setShadowOffsetX 2", "setShadowOffsetY -1"}));
    // The context keeps the width itself as well as passing it on.
    EXPECT_EQ(context._lineWidth, 3.0F);
}

TEST_F(CanvasContextTest, UnsupportedOperationsChangeNothing) {
    context.rect(0, 0, 1, 1); // builds the bitmap first
    take();
    EXPECT_EQ(context.createLinearGradient(0, 0, 1, 1), nullptr);
    context.fill();
    context.translate(1, 2);
    context.scale(2, 2);
    context.rotate(1);
    context.transform(1, 0, 0, 1, 0, 0);
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.setLineCap("round");
    context.setGlobalCompositeOperation("copy");
    EXPECT_TRUE(take().empty());
    // The stored values stay at their defaults too, so a script that reads them back does not see
    // "round" or "copy".
    EXPECT_EQ(context._lineCap, "butt");
    EXPECT_EQ(context._globalCompositeOperation, "source-over");
}

TEST_F(CanvasContextTest, FetchDataCopiesPixelsOnlyForACallback) {
    // Without a callback the delegate is still told to update, but the pixels are not read back,
    // so no getDataRef line appears.
    context.fetchData();
    EXPECT_EQ(take(), (Calls{"recreateBuffer 100 50", "updateData"}));

    std::vector<unsigned char> received;
    int callbacks = 0;
    // The bytes are copied out during the callback. On the Apple delegate the read-back buffer is
    // shared between canvases, so a reference kept for later could show other pixels.
    context.setCanvasBufferUpdatedCallback([&](const ks::Data& data) {
        ++callbacks;
        received.assign(data.getBytes(), data.getBytes() + data.getSize());
    });
    context.fetchData();
    EXPECT_EQ(take(), (Calls{"updateData", "getDataRef"}));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(received, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
}

} // namespace
