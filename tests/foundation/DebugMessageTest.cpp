#include "kestrel/foundation/DebugMessage.h"

#include <boost/any.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace debug = ks::debug;

namespace {

// Log lines without their "HH:MM:SS " time prefix.
std::vector<std::string> capturedLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        lines.push_back(line.size() >= 9 ? line.substr(9) : line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string link(const char* tag, int id) {
    return std::string(tag) + " " + std::to_string(id) + ", please go to " + debug::ERROR_MAP_URL +
           "#" + std::to_string(id) + " to see details.";
}

} // namespace

TEST(DebugMessage, LinkTextNamesTagNumberAndAddress) {
    EXPECT_EQ(debug::formatMessageWithLink(debug::MODE_WARN, 5000),
              "warn 5000, please go to " + debug::ERROR_MAP_URL + "#5000 to see details.");
    EXPECT_EQ(debug::ERROR_MAP_URL.find('%'), std::string::npos);
}

TEST(DebugMessage, NumberedMessagesCarryTagLevelAndParameters) {
    struct Case {
        const char* what;
        void (*raise)();
        std::string line;
    };
    const Case cases[] = {
        {"warning without parameters", [] { debug::warnID(5000); },
         "[WARN]: warn " + link("warn", 5000)},
        {"warning with a string", [] { debug::warnID(16101, "abc"); },
         "[WARN]: warn " + link("warn", 16101) + " abc"},
        {"error with every kind",
         [] {
             debug::errorID(12004, std::string("s"), -3, 4u, 1.5f, static_cast<const char*>("c"));
         },
         "[ERROR]: error " + link("error", 12004) + " s -3 4 1.500000 c"},
        {"failed assertion", [] { debug::assertID(false, 7, 8); },
         "[FATAL]: assert " + link("assert", 7) + " 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        c.raise();
        EXPECT_EQ(capturedLines(testing::internal::GetCapturedStdout()),
                  std::vector<std::string>{c.line});
    }
}

TEST(DebugMessage, HoldingAssertionAndLogModeWriteNothing) {
    testing::internal::CaptureStdout();
    debug::assertID(true, 7, 8);
    debug::logFormatted(debug::MODE_LOG, "hidden %d", {boost::any(0), boost::any(1)}, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DebugMessage, ParametersFillTheFirstPlaceholderOrFollowTheText) {
    struct Case {
        uint32_t mode;
        const char* text;
        std::vector<boost::any> params;
        std::string line;
    };
    const Case cases[] = {
        {debug::MODE_WARN, "value %d", {0, 7}, "[WARN]: warn value 7"},
        {debug::MODE_WARN, "value %x then %d", {0, 7}, "[WARN]: warn value %x then %d 7"},
        {debug::MODE_WARN, "a %s b %f", {0, std::string("x"), 2.5f}, "[WARN]: warn a x b 2.500000"},
        {debug::MODE_WARN,
         "%s then %d",
         {0, std::string("%q"), 5},
         "[WARN]: warn %q then %d 5"}, // a substituted "%" is the first one seen next
        {debug::MODE_WARN, "ends in %", {0, 1u}, "[WARN]: warn ends in % 1"},
        {debug::MODE_ERROR, "m", {0}, "[ERROR]: error m"},
        {debug::MODE_ASSERT, "m", {0}, "[FATAL]: assert m"},
        {0, "m", {0}, "[FATAL]: assert m"},
        {99, "m", {0}, "[FATAL]: assert m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        debug::logFormatted(c.mode, c.text, c.params, int(c.params.size()) - 1);
        EXPECT_EQ(capturedLines(testing::internal::GetCapturedStdout()),
                  std::vector<std::string>{c.line});
    }
}

TEST(DebugMessage, CountBeyondTheListIsClamped) {
    testing::internal::CaptureStdout();
    debug::logFormatted(debug::MODE_WARN, "n", {boost::any(0), boost::any(1)}, 5);
    debug::logFormatted(debug::MODE_WARN, "e", {}, 2);
    EXPECT_EQ(capturedLines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"[WARN]: warn n 1", "[WARN]: warn e"}));
}

TEST(DebugMessage, UnsupportedParameterReportsInsteadOfTheMessage) {
    testing::internal::CaptureStdout();
    debug::warnID(42, 1, 2.5); // a double is not a parameter kind
    const std::vector<std::string> lines = capturedLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR]: [ERROR] file ")) << lines[0];
    EXPECT_TRUE(lines[0].find("DebugMessage.cpp: line ") != std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], std::string("[ERROR]: DebugInfos: unsupport params data type: '") +
                            typeid(double).name() + "'");
    EXPECT_TRUE(lines[2].starts_with("[ERROR]: [ERROR] file ")) << lines[2];
    EXPECT_EQ(lines[3], "[ERROR]:  fmt: \"" + link("warn", 42) + "\", parameter index: 2");
}
