#include "kestrel/foundation/Events.h"
#include "kestrel/storage/local-storage/LocalStorage.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
        {"1", "1"},       {"0.1", "0.10000000000000001"},  {"({})", "[object Object]"},
        {"null", "null"}, {"undefined", "undefined"},      {"'\\u00e9'", "\xc3\xa9"},
        {"-0", "-0"},     {"2 ** 53", "9007199254740992"}, {"1e21", "1e+21"},
        {"-7", "-7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(std::string("ls.setItem('k', ") + c.value + "); ls.getItem('k')"), c.stored)
            << c.value;
    }
    // Every byte of a text value and of a long key is kept.
    EXPECT_EQ(text("ls.setItem('a key longer than a short string', 'a\\0b');"
                   "var z = ls.getItem('a key longer than a short string');"
                   "z.length + ':' + z.charCodeAt(1)"),
              "3:0");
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

// A hand-written body that writes its own failure lines still says where the script made the
// call: the line after the adapter's names the file, line, column and function.
TEST_F(LocalStorageScriptTest, BadCallsNameTheScriptLine) {
    struct Case {
        const char* code;
        const char* location;
    };
    const Case cases[] = {
        {"ls.setItem('x');", "[ERROR]:   at src/storage.js:2:4 (setItem)"},
        {"if (ls) ls.getItem(true);", "[ERROR]:   at src/storage.js:2:12 (getItem)"},
    };
    for (const Case& c : cases) {
        const std::string file = std::string("// storage\n") + c.code + "\n";
        std::vector<std::string> lines = kstest::captureLogLines(
            [&file] { kstest::engine()->evalString(file.c_str(), 0, nullptr, "src/storage.js"); });
        lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
        const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Failed to invoke") != std::string::npos;
        });
        ASSERT_NE(failed, lines.end()) << c.code << "\n" << joined(lines);
        ASSERT_NE(failed + 1, lines.end()) << c.code << "\n" << joined(lines);
        EXPECT_EQ(failed[1], c.location) << joined(lines);
    }
}

TEST_F(LocalStorageScriptTest, ValuesSurviveARestartInTheWritableFolder) {
    run("ls.setItem('kept', 'yes');");
    restartEngine();
    EXPECT_EQ(text("sys.localStorage.getItem('kept')"), "yes");
    EXPECT_TRUE(std::filesystem::exists(writablePath() + "jsb.sqlite"));
}

// A value that cannot become a string is refused as a script's own conversion refuses it: its
// exception reaches the script and nothing is stored (the old value stays).
TEST_F(LocalStorageScriptTest, AValueThatCannotBecomeAStringIsRefused) {
    run("ls.setItem('k', 'old');");
    struct Case {
        const char* value;
        const char* thrown; // name: message of what the script catches
    };
    const Case cases[] = {
        {"({toString: function () { throw new RangeError('no text'); }})", "RangeError: no text"},
        {"new Proxy({}, {get: function () { throw new SyntaxError('trap'); }})",
         "SyntaxError: trap"},
        {"({[Symbol.toPrimitive]: function () { throw new EvalError('prim'); }})",
         "EvalError: prim"},
        {"({toString: function () { return {}; }, valueOf: function () { return {}; }})",
         "TypeError: Cannot convert object to primitive value"},
        {"Symbol('s')", "TypeError: Cannot convert a Symbol value to a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(
            text(std::string("(function () { try { ls.setItem('k', ") + c.value +
                 "); return 'stored'; } catch (e) { return e.name + ': ' + e.message; } })()"),
            c.thrown);
        EXPECT_EQ(text("ls.getItem('k') + ':' + ls.length"), "old:1");
    }
    // A value whose conversion works is stored as its text, as before.
    EXPECT_EQ(text("ls.setItem('k', {toString: function () { return 'mine'; }}); ls.getItem('k')"),
              "mine");
}

// Writes are committed at once and synced at the end of the frame: the log beside the store
// holds them until the frame ends, then they are in the database file itself.
TEST_F(LocalStorageScriptTest, AFramesWritesAreSyncedWhenItEnds) {
    const std::string log = writablePath() + "jsb.sqlite-wal";
    ks::events::AfterTick::broadcast();
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        run("for (var i = 0; i < 50; ++i) ls.setItem('f' + i, 'frame');");
        EXPECT_EQ(text("ls.getItem('f49') + ls.length"), "frame50");
        ASSERT_TRUE(std::filesystem::exists(log));
        EXPECT_GT(std::filesystem::file_size(log), 0u);
        ks::events::AfterTick::broadcast();
        EXPECT_EQ(std::filesystem::file_size(log), 0u);
    }
    run("ls.removeItem('f0');");
    EXPECT_GT(std::filesystem::file_size(log), 0u);
    ks::events::EnterBackground::broadcast();
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
}

// A value that is not kept is a failure the script sees: setItem throws the web's error for a
// write a storage cannot keep, on every call, with the cause in its message; the store's own line
// is still written, and what was stored before stays.
TEST_F(LocalStorageScriptTest, AWriteThatIsNotKeptThrowsAndLogs) {
    run("ls.setItem('k', 'old');");
    const std::string store = writablePath() + "jsb.sqlite";
    const char* const attempt =
        "(function () { try { ls.setItem('k', 'lost'); return 'stored'; }"
        " catch (e) { return (e instanceof Error) + ' ' + e.name + ': ' + e.message; } })()";
    const auto attemptTwice = [&] {
        std::vector<std::string> answers;
        testing::internal::CaptureStdout();
        answers.push_back(text(attempt));
        answers.push_back(text(attempt));
        answers.push_back(testing::internal::GetCapturedStdout());
        return answers;
    };
    const std::string line = "Error in localStorage.setItem()\n";

    // Another connection holds the write lock: the database refuses the write.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string refused =
        "true QuotaExceededError: localStorage.setItem: the store refused "
        "the write; the value was not stored";
    EXPECT_EQ(attemptTwice(), (std::vector<std::string>{refused, refused, line + line}));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(text("ls.getItem('k')"), "old");

    // The store could not be opened: every call says so.
    ks::LocalStorage::close();
    testing::internal::CaptureStdout();
    ks::LocalStorage::open("/nonexistent-dir-ks/sub/jsb.sqlite");
    testing::internal::GetCapturedStdout();
    const std::string unopened =
        "true QuotaExceededError: localStorage.setItem: the store could "
        "not be opened; the value was not stored";
    EXPECT_EQ(attemptTwice(), (std::vector<std::string>{unopened, unopened, line + line}));
    ks::LocalStorage::close();

    // Open again, the store has kept what it had and takes writes.
    ks::LocalStorage::open(store);
    EXPECT_EQ(text("ls.getItem('k')"), "old");
    EXPECT_EQ(text(attempt), "stored");
    EXPECT_EQ(text("ls.getItem('k')"), "lost");
}

} // namespace
