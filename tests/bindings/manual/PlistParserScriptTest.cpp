#include "kestrel/bindings/manual/JSPlistDelegator.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <string>

namespace {

using kstest::KestrelManualTest;

class PlistParserScriptTest : public KestrelManualTest {
protected:
    void SetUp() override {
        KestrelManualTest::SetUp();
        run("var plist = jsb.PlistParser.getInstance();"
            "function parsed(xml) { return JSON.stringify(plist.parse(xml)); }");
    }
    // What the script gets for a document, as JSON text ("null" for null).
    static std::string parsed(const std::string& xml) {
        std::string quoted;
        for (char c : xml) {
            if (c == '\\' || c == '\'') quoted.push_back('\\');
            if (c == '\n') {
                quoted += "\\n";
                continue;
            }
            quoted.push_back(c);
        }
        return text("parsed('" + quoted + "')");
    }
};

TEST_F(PlistParserScriptTest, DocumentsBecomeObjects) {
    struct Case {
        const char* xml;
        const char* result;
    };
    const Case cases[] = {
        // The worked example: nested containers, no blanks added.
        {"<plist><dict><key>a</key><integer>1</integer><key>b</key>"
         "<array><string>x</string><true/></array></dict></plist>",
         "{\"a\":1,\"b\":[\"x\",true]}"},
        {"<plist><dict><key>s</key><string>two\nlines</string></dict></plist>",
         "{\"s\":\"two lines\"}"},
        {"<plist/>", "null"},
        {"<plist><array><data>AA==</data></array></plist>", "[]"},
        {"<plist><array><string>x</string><data>AA==</data></array></plist>", "null"},
        {"<plist><dict><key>r</key><real>-1.5e3</real><key>f</key><false/></dict></plist>",
         "{\"r\":-1500,\"f\":false}"},
        // Blanks around a number were always read past.
        {"<plist><array><integer> 7 </integer></array></plist>", "[7]"},
        // Entities reach the text as plain characters.
        {"<plist><array><string>&lt;&amp;&gt;</string></array></plist>", "[\"<&>\"]"},
        {"garbage", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.xml), c.result) << c.xml;
}

TEST_F(PlistParserScriptTest, DocumentTextCannotAddMembers) {
    struct Case {
        const char* xml;
        const char* result;
    };
    const Case cases[] = {
        // A quote in a string once closed it early and let the rest become members.
        {"<plist><dict><key>a</key><string>x\",\"admin\":\"yes</string></dict></plist>",
         "{\"a\":\"x\\\",\\\"admin\\\":\\\"yes\"}"},
        {"<plist><dict><key>k\"</key><string>back\\slash</string></dict></plist>",
         "{\"k\\\"\":\"back\\\\slash\"}"},
        {"<plist><array><string>tab\there</string></array></plist>", "[\"tab\\there\"]"},
        // A number element carries only a number.
        {"<plist><dict><key>n</key><integer>1,\"admin\":true</integer></dict></plist>",
         "{\"n\":null}"},
        {"<plist><array><integer></integer><real>nan</real><real>1.</real></array></plist>",
         "[null,null,null]"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.xml), c.result) << c.xml;
}

TEST_F(PlistParserScriptTest, OneSharedParserAndTheHandWrittenParse) {
    EXPECT_EQ(text("jsb.PlistParser.getInstance() === plist"), "true");
    se::Value shared;
    ASSERT_TRUE(eval("plist", &shared));
    ASSERT_TRUE(shared.isObject());
    EXPECT_TRUE(shared.toObject()->isRooted());
    // Any instance parses alike; the constructor takes any arguments and init answers true.
    EXPECT_EQ(text("var own = new jsb.PlistParser(1, 2); own.init('whatever') + ':' +"
                   "JSON.stringify(own.parse('<plist><array><true/></array></plist>'))"),
              "true:[true]");
    EXPECT_EQ(text("plist.parse(5)"), "null");
    const auto lines = logOf("plist.parse()");
    EXPECT_TRUE(hasLine(lines, "[SE_ERROR]")) << joined(lines);
    EXPECT_TRUE(hasLine(lines,
                        "js_PlistParser_parse : wrong number of arguments: 0, was "
                        "expecting 1"))
        << joined(lines);
}

// The converter on its own: the JSON text the walk writes.
TEST(JSPlistDelegatorTest, WritesCompactJsonText) {
    JSPlistDelegator delegate;
    const std::string xml = "<plist><dict><key>a</key><integer>1</integer></dict></plist>";
    EXPECT_EQ(delegate.convertToJson(xml.data(), xml.size()), "{\"a\":1}");
    // Each conversion starts from an empty text.
    const std::string second = "<plist><array/></plist>";
    EXPECT_EQ(delegate.convertToJson(second.data(), second.size()), "[]");
}

} // namespace
