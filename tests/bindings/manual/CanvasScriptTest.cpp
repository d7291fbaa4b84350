/*
 * Tests the script bindings of the 2D canvas context. Most tests expose a native recording context
 * to scripts as the global rec, run a snippet and compare the calls that reached native code,
 * written as text, with the expected list and the printed log. This shows how arguments convert,
 * which calls are refused, and in what order drawing calls apply their attribute object. Defaults,
 * underscore properties and pixel publishing are checked on real contexts created by the script
 * instead.
 */
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/platform/canvas/CanvasRenderingContext2D.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <string>
#include <vector>

namespace {

using kstest::KestrelManualTest;

// A context that records what the bindings hand it, one text per call.
class RecordingContext final : public ks::ICanvasRenderingContext2D {
public:
    // One entry per recorded call: the method name followed by its values, such as "rect 1 2 3 4".
    // callsOf() empties it before each snippet.
    std::vector<std::string> calls;
    // Kept so that a test can invoke it the way a native context would. Its empty state shows that
    // the script has removed the callback.
    CanvasBufferUpdatedCallback callback;

    void rect(float x, float y, float w, float h) override { log("rect", x, y, w, h); }
    void clearRect(float x, float y, float w, float h) override { log("clearRect", x, y, w, h); }
    void fillRect(float x, float y, float w, float h) override { log("fillRect", x, y, w, h); }
    void fillText(const std::string& t, float x, float y, float m) override {
        log("fillText " + t, x, y, m);
    }
    void strokeText(const std::string& t, float x, float y, float m) override {
        log("strokeText " + t, x, y, m);
    }
    // Returns a predictable size, two units per byte and a fixed height of 10, so "abc" measures 6
    // by 10.
    ks::Size measureText(const std::string& t) override {
        log("measureText " + t);
        return ks::Size(float(t.size()) * 2, 10);
    }
    // Returns no gradient on purpose, to show that a null native pointer becomes null in the
    // script.
    ks::ICanvasGradient* createLinearGradient(float, float, float, float) override {
        log("createLinearGradient");
        return nullptr;
    }
    void save() override { log("save"); }
    void beginPath() override { log("beginPath"); }
    void closePath() override { log("closePath"); }
    void moveTo(float x, float y) override { log("moveTo", x, y); }
    void lineTo(float x, float y) override { log("lineTo", x, y); }
    void fill() override { log("fill"); }
    void stroke() override { log("stroke"); }
    void restore() override { log("restore"); }
    void setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& c) override {
        callback = c;
    }
    void setWidth(float v) override { log("setWidth", v); }
    void setHeight(float v) override { log("setHeight", v); }
    void setLineWidth(float v) override { log("setLineWidth", v); }
    void setLineJoin(const std::string& v) override { log("setLineJoin " + v); }
    void setLineCap(const std::string& v) override { log("setLineCap " + v); }
    void setFont(const std::string& v) override { log("setFont " + v); }
    void setTextAlign(const std::string& v) override { log("setTextAlign " + v); }
    void setTextBaseline(const std::string& v) override { log("setTextBaseline " + v); }
    void setFillStyle(const std::string& v) override { log("setFillStyle " + v); }
    void setStrokeStyle(const std::string& v) override { log("setStrokeStyle " + v); }
    void setGlobalCompositeOperation(const std::string& v) override {
        log("setGlobalCompositeOperation " + v);
    }
    void setShadowBlur(float v) override { log("setShadowBlur", v); }
    void setShadowColor(const std::string& v) override { log("setShadowColor " + v); }
    void setShadowOffsetX(float v) override { log("setShadowOffsetX", v); }
    void setShadowOffsetY(float v) override { log("setShadowOffsetY", v); }
    // Each byte is written with a dot after it, so {5, 6} becomes "5.6." and the data's length is
    // visible too. The size comes before the position in the line, as in the parameter list.
    void fillImageData(const ks::Data& d, float w, float h, float x, float y) override {
        std::string bytes;
        for (uint32_t i = 0; i < d.getSize(); ++i) bytes += std::to_string(d.getBytes()[i]) + ".";
        log("fillImageData " + bytes, w, h, x, y);
    }
    // These transform calls are not recorded, so a snippet using them would look as if it had made
    // no call.
    void translate(float, float) override {}
    void scale(float, float) override {}
    void rotate(float) override {}
    void transform(float, float, float, float, float, float) override {}
    void setTransform(float, float, float, float, float, float) override {}
    void fetchData() override { log("fetchData"); }

private:
    // Appends each value after a space, from left to right. With no values the line is the bare
    // name.
    template <typename... F>
    void log(const std::string& name, F... values) {
        std::string line = name;
        ((line += " " + format(values)), ...);
        calls.push_back(line);
    }
    // std::to_string gives six decimals, so the trailing zeros are cut and then a bare point: 12
    // goes from "12.000000" to "12." to "12", and 2.5 ends as "2.5". The point stops the search,
    // so zeros of the whole part survive, as in 10 or 0.
    static std::string format(float v) {
        std::string text = std::to_string(v);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
};

class CanvasScriptTest : public KestrelManualTest {
protected:
    void SetUp() override {
        KestrelManualTest::SetUp();
        // The recording context as scripts meet it: an interface object that does not own it.
        se::Value value;
        // The script object refers to a member of the fixture, which stays valid until after
        // TearDown. Giving it ownership would make the script side delete memory it did not
        // allocate.
        ASSERT_TRUE(kit::pointerToScript<ks::ICanvasRenderingContext2D>(&_context, &value));
        global()->setProperty("rec", value);
    }
    // The calls one snippet makes, and its log.
    std::vector<std::string> callsOf(const std::string& code,
                                     std::vector<std::string>* lines = nullptr) {
        // Clearing first limits the result to this snippet. If lines is given, it is overwritten
        // with the output of this run, not appended to.
        _context.calls.clear();
        auto printed = logOf(code);
        if (lines) *lines = printed;
        return _context.calls;
    }

    RecordingContext _context;
};

using Calls = std::vector<std::string>;

TEST_F(CanvasScriptTest, AFreshContextReadsItsDefaultsAndInterfacePropertiesAreWriteOnly) {
    // The constructor takes the size as text as well, '8' becoming 8. The variable c is global and
    // is used again by the later snippets of this test.
    EXPECT_EQ(text("var c = new jsb.CanvasRenderingContext2D('8', '6');"
                   "[c._width, c._height, c._lineWidth, c._lineJoin, c._lineCap, c._font,"
                   " c._textAlign, c._textBaseline, c._fillStyle, c._strokeStyle,"
                   " c._globalCompositeOperation].join('|')"),
              "8|6|1|miter|butt|10px sans-serif|start|alphabetic|#000|#000|source-over");
    // The properties without an underscore have setters only, so reading them gives undefined even
    // on a context whose width and font are set.
    EXPECT_EQ(text("typeof c.font + typeof c.width + (c instanceof jsb.ICanvasRenderingContext2D)"),
              "undefinedundefinedtrue");
    auto lines = logOf("var bad = new jsb.CanvasRenderingContext2D(10);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
    // Without a native context every call does nothing.
    EXPECT_EQ(callsOf("bad.rect(1, 2, 3, 4); bad.font = 'x';"), Calls{});
    // An underscore property writes the field, even what a failed conversion left.
    lines = logOf("c._lineJoin = {};");
    // The object does not convert to text, so an error is logged, yet the field changes from
    // "miter" to an empty string instead of keeping its old value.
    EXPECT_EQ(text("JSON.stringify(c._lineJoin)"), "\"\"");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_CanvasRenderingContext2D__lineJoin_set"))
        << joined(lines);
}

TEST_F(CanvasScriptTest, MembersConvertTheirArgumentsBeforeTheCall) {
    struct Case {
        const char* code;
        Calls calls;
        const char* line; // a line the call prints, or ""
    };
    // Text and numbers convert into each other, while booleans and objects are refused as text and
    // the native method is not called. Pixel data must be a typed array; a plain array is refused.
    // The subarray(4) case checks that a view's offset and length are respected: only bytes 5 and
    // 6 of the six may arrive.
    const Case cases[] = {
        {"rec.font = 12", {"setFont 12"}, ""},
        {"rec.font = true", {}, "Function: js_ks_ICanvasRenderingContext2D_font_set"},
        {"rec.width = '5'", {"setWidth 5"}, ""},
        {"rec.rect(0, 0, 10)", {}, "wrong number of arguments: 3, was expecting 4"},
        {"rec.rect(1, 2, 3, 4)", {"rect 1 2 3 4"}, ""},
        {"rec.setShadowColor({})", {}, "Error processing arguments"},
        {"rec.fillImageData([1, 2, 3], 1, 1, 0, 0)", {}, "Convert parameter to Data failed!"},
        {"rec.fillImageData(new Uint8Array([9, 8, 7, 6]), 2, 2, 0, 0)",
         {"fillImageData 9.8.7.6. 2 2 0 0"},
         ""},
        {"rec.fillImageData(new Uint8Array([1, 2, 3, 4, 5, 6]).subarray(4), 1, 2, 3, 4)",
         {"fillImageData 5.6. 1 2 3 4"},
         ""},
        {"String(rec.createLinearGradient(0, 0, 1, 1))", {"createLinearGradient"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(callsOf(c.code, &lines), c.calls) << c.code;
        // An empty line means the case makes no claim about the log.
        if (*c.line) {
            EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
        }
    }
    // The table only sees the value through String(), so this checks the returned null directly.
    EXPECT_EQ(text("rec.createLinearGradient(0, 0, 1, 1)"), "null");
    EXPECT_EQ(text("new jsb.CanvasGradient(1, 2) instanceof jsb.ICanvasGradient"), "true");
}

TEST_F(CanvasScriptTest, DrawingCallsApplyTheirAttributesFirst) {
    // An undefined maximum width becomes -1. Attributes that are undefined are skipped, and so is
    // the number given for shadowColor, while the text '3' is accepted for lineWidth. The line
    // width is set before the font although the object names the font first.
    EXPECT_EQ(
        callsOf("rec.fillText('hi', 1, 2, undefined, {font: '12px a', lineWidth: '3',"
                " shadowColor: 5, fillStyle: undefined, textAlign: 'left'})"),
        (Calls{"setLineWidth 3", "setFont 12px a", "setTextAlign left", "fillText hi 1 2 -1"}));
    // Null as the maximum width becomes 0, unlike undefined, which becomes -1. The number 12 is
    // drawn as its text, and an empty object applies nothing.
    EXPECT_EQ(callsOf("rec.strokeText(12, 0, 0, null, {})"), Calls{"strokeText 12 0 0 0"});
    // All thirteen, in their fixed order whatever the object's own order.
    EXPECT_EQ(callsOf("rec.fillRect(0, 0, 1, 1, {shadowOffsetY: 13, shadowOffsetX: 12,"
                      " shadowColor: 'k', shadowBlur: 10, globalCompositeOperation: 'i',"
                      " strokeStyle: 'h', textBaseline: 'g', textAlign: 'f', lineCap: 'e',"
                      " font: 'd', fillStyle: 'c', lineJoin: 'b', lineWidth: 1})"),
              (Calls{"setLineWidth 1", "setLineJoin b", "setFillStyle c", "setFont d",
                     "setLineCap e", "setTextAlign f", "setTextBaseline g", "setStrokeStyle h",
                     "setGlobalCompositeOperation i", "setShadowBlur 10", "setShadowColor k",
                     "setShadowOffsetX 12", "setShadowOffsetY 13", "fillRect 0 0 1 1"}));
    // A text that does not convert draws nothing, but the attributes stay applied.
    std::vector<std::string> lines;
    EXPECT_EQ(callsOf("rec.fillText(true, 0, 0, 5, {font: 'f'})", &lines), Calls{"setFont f"});
    EXPECT_TRUE(hasLine(lines, "Function: js_engine_CanvasRenderingContext2D_fillText"))
        << joined(lines);
    // Attributes missing from the object are not touched, so the context keeps whatever values it
    // had for them.
    EXPECT_EQ(callsOf("rec.fillRect(1, 2, 3, 4, {strokeStyle: 'red', shadowOffsetY: 2})"),
              (Calls{"setStrokeStyle red", "setShadowOffsetY 2", "fillRect 1 2 3 4"}));
    // The attribute object counts as a required argument: without it the rectangle is not drawn at
    // all.
    EXPECT_EQ(callsOf("rec.fillRect(1, 2, 3, 4)", &lines), Calls{});
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 4, was expecting 5")) << joined(lines);
    // The second argument must be an object. With a number in its place even the measuring is
    // skipped, whereas the empty object below is enough.
    EXPECT_EQ(callsOf("var m = rec.measureText('abc', 3);", &lines), Calls{});
    EXPECT_TRUE(hasLine(lines, "no attributes set.")) << joined(lines);
    EXPECT_EQ(text("JSON.stringify(rec.measureText('abc', {}))"),
              "{\"width\":6,\"height\":10,\"type\":6}");
}

TEST_F(CanvasScriptTest, TheBufferCallbackGetsACopyWithTheCanvasAsThis) {
    // The function notes its input before overwriting the first pixel, so the list shows the bytes
    // as received and the later check on the native buffer shows whether the write leaked back.
    run("var got = [];"
        "rec._setCanvasBufferUpdatedCallback(function (pixels) {"
        "  got.push([pixels instanceof Uint8Array, this === rec, Array.from(pixels).join()]);"
        "  pixels[0] = 99; });");
    // Fatal, because the callback is invoked directly below and must not be empty.
    ASSERT_TRUE(static_cast<bool>(_context.callback));
    ks::Data pixels;
    const uint8_t bytes[] = {1, 2, 3};
    pixels.copy(bytes, 3);
    _context.callback(pixels);
    EXPECT_EQ(text("JSON.stringify(got)"), "[[true,true,\"1,2,3\"]]");
    EXPECT_EQ(pixels.getBytes()[0], 1); // the script changed its copy only
    // Passing null must leave the native callback itself empty, not a wrapper around a null
    // function, so that native code can test whether anyone is listening.
    run("rec._setCanvasBufferUpdatedCallback(null);");
    EXPECT_FALSE(static_cast<bool>(_context.callback));

    // A real context publishes its pixels to the callback when asked.
    EXPECT_EQ(text("var c = new jsb.CanvasRenderingContext2D(2, 2), n = 0;"
                   "c._setCanvasBufferUpdatedCallback(function (p) { n = p.length; });"
                   "c.fetchData(); n"),
              "16");
}

} // namespace
