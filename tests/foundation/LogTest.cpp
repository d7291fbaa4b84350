/*
 * Captures what the logger writes to standard output and checks its layout, level filter, length
 * limit and error positions. Tests that need the parts of a line pass it through a strict parser,
 * while the rest compare text after skipping the time prefix, which changes from run to run. Each
 * capture must be started before the log call and fetched after it.
 */
#include "kestrel/foundation/Log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// One log line split into its parts: "HH:MM:SS [LEVEL]: message\n".
struct LogLine {
    int hours{-1};
    int minutes{-1};
    int seconds{-1};
    std::string level;
    std::string message;
};

// Writes to out only once the layout checks have passed, so a false result leaves the -1 defaults
// in place.
bool parseLine(const std::string& line, LogLine& out) {
    // The shortest accepted line has 14 characters: ten up to and including the opening bracket,
    // three for the closing bracket, colon and space, and the newline. The size test comes first
    // because the later ones index into the line.
    if (line.size() < 14 || line.back() != '\n' || line[2] != ':' || line[5] != ':' ||
        line.substr(8, 2) != " [")
        return false;
    for (int at : {0, 1, 3, 4, 6, 7}) {
        if (!std::isdigit(static_cast<unsigned char>(line[at]))) return false;
    }
    // Takes the first match after the opening bracket, so a message that contains the same three
    // characters stays whole.
    const size_t close = line.find("]: ", 10);
    if (close == std::string::npos || line.find('\n') != line.size() - 1) return false;
    out.hours = std::stoi(line.substr(0, 2));
    out.minutes = std::stoi(line.substr(3, 2));
    out.seconds = std::stoi(line.substr(6, 2));
    out.level = line.substr(10, close - 10);
    // The 4 covers the three separator characters and the newline. A 19-character line with INFO
    // and the message x has close at 14, which leaves one character from position 17.
    out.message = line.substr(close + 3, line.size() - close - 4);
    return true;
}

TEST(Log, LevelNamesArePinned) {
    const char* expected[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
    for (int level = 0; level < 5; ++level) {
        EXPECT_STREQ(ks::Log::levelNames[level], expected[level]);
    }
}

TEST(Log, EveryLevelButDebugPrintsOneFormattedLine) {
    struct Case {
        int level;
        const char* name;
    };
    const Case cases[] = {{0, "FATAL"}, {1, "ERROR"}, {2, "WARN"}, {3, "INFO"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStdout();
        KS_LOG_AT_LEVEL(c.level, "value %d of %s", 42, "x");
        const std::string line = GetCapturedStdout();
        LogLine parsed;
        ASSERT_TRUE(parseLine(line, parsed)) << line; // two digits per time field
        EXPECT_LE(parsed.hours, 23);
        EXPECT_LE(parsed.minutes, 59);
        // The seconds of a broken-down time may reach 60 on a leap second.
        EXPECT_LE(parsed.seconds, 60);
        EXPECT_EQ(parsed.level, c.name);
        EXPECT_EQ(parsed.message, "value 42 of x");
    }
}

TEST(Log, DebugNeverPrintsNorEvaluatesItsArguments) {
    int evaluated = 0;
    auto sideEffect = [&evaluated] { return ++evaluated; };
    CaptureStdout();
    // The macro must drop the argument expression itself, not just the output, so a debug call
    // costs no work and has no side effects.
    KS_LOG_DEBUG("never %d", sideEffect());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(evaluated, 0);
}

TEST(Log, DirectCallPrintsWhateverTheLevel) {
    CaptureStdout();
    ks::Log::logMessage(0, ks::LOG_LEVEL_DEBUG, "direct");
    const std::string line = GetCapturedStdout();
    EXPECT_NE(line.find(" [DEBUG]: direct\n"), std::string::npos) << line;
}

TEST(Log, LongMessageIsCutTo4092CharactersAndANewline) {
    const std::string message(5000, 'm');
    CaptureStdout();
    KS_LOG_WARNING("%s", message.c_str());
    const std::string line = GetCapturedStdout();
    // The time and level prefix counts towards the limit: it takes 17 characters here, so 4075 of
    // the 5000 letters remain before the newline.
    ASSERT_EQ(line.size(), 4093u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line[4091], 'm');
    EXPECT_EQ(line.substr(8, 9), " [WARN]: ");
}

TEST(Log, FormattingErrorLeavesTheMessageEmpty) {
    // In the "C" locale a wide character above 0x7F cannot be converted: the formatter fails.
    const wchar_t unconvertible[] = {0x100, 0};
    CaptureStdout();
    KS_LOG_INFO("%ls", unconvertible);
    const std::string line = GetCapturedStdout();
    LogLine parsed;
    ASSERT_TRUE(parseLine(line, parsed)) << line;
    EXPECT_EQ(parsed.level, "INFO");
    EXPECT_EQ(parsed.message, "");
}

TEST(Log, PositionedErrorIsTwoErrorLines) {
    CaptureStdout();
    // The macro call has to stay on the very next line, because the expected number is this line
    // plus one. Even a comment between the two would fail the test.
    const int line = __LINE__ + 1;
    KS_LOG_ERROR_POS("bad %s", "thing");
    const std::string out = GetCapturedStdout();
    const std::string expectedFirst =
        "[ERROR]: [ERROR] file " + std::string(__FILE__) + ": line " + std::to_string(line) + " \n";
    const size_t split = out.find('\n');
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(out.substr(9, split + 1 - 9), expectedFirst);
    EXPECT_EQ(out.substr(split + 1 + 9), "[ERROR]: bad thing\n");
}

// Units whose reports scripts match name a fixed unit path and line, not the caller's.
void reportAt(bool fail, int line) {
    // The macros stand between if and else without braces on purpose of the check: each must
    // expand to a single statement that takes the semicolon, or this does not compile.
    if (fail)
        KS_FAIL_AT("kestrel/some/Unit", line, "refused %d", line);
    else
        KS_LOG_INFO("accepted");
}

TEST(Log, ErrorAtANamedPositionKeepsThatPosition) {
    CaptureStdout();
    reportAt(true, 83);
    reportAt(false, 94);
    const std::string out = GetCapturedStdout();
    std::vector<std::string> lines;
    // The condition sets next before the body uses it. Text after the last newline would not be
    // collected.
    for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
        lines.push_back(out.substr(at + 9, next - at - 9)); // past the "HH:MM:SS " prefix
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR]: [ERROR] file kestrel/some/Unit: line 83 ",
                                               "[ERROR]: refused 83", "[INFO]: accepted"}));
}

} // namespace
