#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <filesystem>
#include <string>

namespace {

using kstest::KestrelManualTest;

class LocalStorageScriptTest : public KestrelManualTest {
protected:
    void SetUp() override {
        KestrelManualTest::SetUp();
        run("var ls = sys.localStorage; ls.clear();");
    }
};

TEST_F(LocalStorageScriptTest, ValuesAreStoredAsTheirText) {
    EXPECT_EQ(text("String(ls.getItem('never'))"), "null");
    EXPECT_EQ(text("ls.getItem('never') === null"), "true");
    struct Case {
        const char* value;
        const char* stored;
    };
    const Case cases[] = {
        {"1", "1"},       {"0.1", "0.10000000000000001"}, {"({})", "[object Object]"},
        {"null", "null"}, {"undefined", "undefined"},     {"'\\u00e9'", "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(std::string("ls.setItem('k', ") + c.value + "); ls.getItem('k')"), c.stored)
            << c.value;
    }
    // Keys take the string conversion: null and undefined write the empty key, 1 the key "1".
    EXPECT_EQ(text("ls.setItem(null, 'e'); ls.setItem(1, 'one'); ls.getItem('') + ls.getItem('1')"),
              "eone");
}

TEST_F(LocalStorageScriptTest, KeysFollowTheStoreOrderAndLengthIsReadOnly) {
    run("ls.setItem('b', '1'); ls.setItem('a', '2');");
    EXPECT_EQ(text("ls.key(0) + ls.key(1) + ls.length"), "ba2");
    run("ls.setItem('b', '3');"); // a rewrite moves the key to the end
    EXPECT_EQ(text("ls.key(0) + ls.key(1)"), "ab");
    EXPECT_EQ(text("JSON.stringify([ls.key(-1), ls.key(ls.length)])"), "[\"\",\"\"]");
    run("ls.length = 10;");
    EXPECT_EQ(text("ls.length"), "2");
    run("ls.removeItem('a');");
    EXPECT_EQ(text("ls.length + ':' + ls.getItem('a')"), "1:null");
    run("ls.clear();");
    EXPECT_EQ(text("ls.length"), "0");
}

TEST_F(LocalStorageScriptTest, BadCallsLogAndTouchNothing) {
    run("ls.setItem('keep', 'v');");
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"ls.setItem('x')", "Invalid number of arguments"},
        {"ls.clear(1)", "Invalid number of arguments"},
        {"ls.getItem()", "Invalid number of arguments"},
        {"ls.setItem(true, 'x')", "Function: JSB_localStorageSetItem"},
        {"ls.getItem(true)", "Error processing arguments"},
    };
    for (const Case& c : cases) {
        const auto lines = logOf(c.code);
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
    }
    EXPECT_EQ(text("ls.length + ls.getItem('keep') + typeof ls.getItem(true)"), "1vundefined");
}

TEST_F(LocalStorageScriptTest, ValuesSurviveARestartInTheWritableFolder) {
    run("ls.setItem('kept', 'yes');");
    restartEngine();
    EXPECT_EQ(text("sys.localStorage.getItem('kept')"), "yes");
    EXPECT_TRUE(std::filesystem::exists(writablePath() + "jsb.sqlite"));
}

} // namespace
