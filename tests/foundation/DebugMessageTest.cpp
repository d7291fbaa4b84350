/*
 * Tests the numbered log messages and keeps the error map in step with the sources that raise
 * them. Helpers scan the source tree for raising calls and split the map into entries, and one
 * test compares the two in both directions. The other tests capture standard output, strip the
 * time prefix and compare lines, covering the tags, the placeholders, the clamped parameter count
 * and the report for an unsupported parameter type.
 */
#include "kestrel/foundation/DebugMessage.h"

#include <boost/any.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace debug = ks::debug;

namespace {

// Log lines without their "HH:MM:SS " time prefix.
std::vector<std::string> capturedLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline sets start to the size and ends the loop, so it adds no empty last line.
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        // Without a further newline, end is npos and the length is huge; substr cuts it to the
        // rest of the text.
        const std::string line = output.substr(start, end - start);
        // The time prefix takes 9 characters; a shorter line is kept whole, because substr throws
        // when it starts past the end.
        lines.push_back(line.size() >= 9 ? line.substr(9) : line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string readFile(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The number after a raising call's opening parenthesis at `at` (for assertID, after its
// condition), or nothing when the call does not give it as a literal.
std::optional<uint32_t> literalNumberAt(const std::string& text, size_t at, bool afterCondition) {
    // Finds the comma that ends the condition while skipping commas inside brackets. For "f(a, b),
    // 7)" the first comma is at depth 1 and is passed over, the second is at depth 0, and the
    // number read is 7.
    if (afterCondition) {
        int depth = 0;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') {
                // A closing bracket at depth 0 ends the call itself, so there is no argument after
                // the condition.
                if (depth == 0) return std::nullopt;
                --depth;
            }
            if (c == ',' && depth == 0) break;
        }
        if (at == text.size()) return std::nullopt;
        ++at;
    }
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    // Nine digits reach at most 999999999, which fits in 32 bits; this also keeps stoul from
    // throwing on a longer run of digits.
    if (end == at || end - at > 9) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(text.substr(at, end - at)));
}

// Every message number the engine's sources raise, with the kinds of line it comes as
// ("warning", "error", "assertion"); calls whose number is no literal go to `unreadable`.
std::map<uint32_t, std::set<std::string>> raisedNumbers(const std::filesystem::path& root,
                                                        std::vector<std::string>& unreadable) {
    struct Raiser {
        const char* call;
        const char* kind;
        bool afterCondition;
    };
    const Raiser raisers[] = {{"warnID(", "warning", false},
                              {"errorID(", "error", false},
                              {"assertID(", "assertion", true}};
    std::map<uint32_t, std::set<std::string>> raised;
    for (const char* folder : {"kestrel", "extensions", "app-shell", "platform-shims"}) {
        // The directory iterator throws on a folder that does not exist, so a tree without one of
        // these folders is still scanned.
        if (!std::filesystem::is_directory(root / folder)) continue;
        for (const auto& file : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::string extension = file.path().extension().string();
            if (!file.is_regular_file() ||
                (extension != ".cpp" && extension != ".h" && extension != ".mm")) {
                continue;
            }
            // Both the header and the source match, since the stem leaves out the extension. Their
            // declarations have a parameter type where a literal is expected and would land in the
            // unreadable list.
            if (file.path().parent_path().filename() == "foundation" &&
                file.path().stem() == "DebugMessage") {
                continue; // the raising functions themselves
            }
            const std::string text = readFile(file.path());
            for (const Raiser& raiser : raisers) {
                const std::string call = raiser.call;
                for (size_t at = text.find(call); at != std::string::npos;
                     at = text.find(call, at + 1)) {
                    // A letter, digit or underscore in front means the match is the tail of a
                    // longer name. The colon in "debug::warnID(" passes.
                    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0 ||
                                   text[at - 1] == '_')) {
                        continue;
                    }
                    const std::optional<uint32_t> number =
                        literalNumberAt(text, at + call.size(), raiser.afterCondition);
                    if (number) {
                        // The set keeps one copy of a kind however often the number is raised that
                        // way, and collects several kinds when different calls share it.
                        raised[*number].insert(raiser.kind);
                    } else {
                        // Counting the newlines before the match and adding 1 gives a line number
                        // that starts at 1, as editors show it.
                        const auto line = std::count(text.begin(), text.begin() + at, '\n') + 1;
                        unreadable.push_back(std::filesystem::relative(file.path(), root).string() +
                                             ":" + std::to_string(line));
                    }
                }
            }
        }
    }
    return raised;
}

// The map's entries: the text under each "## <number>" heading, up to the next heading.
std::map<uint32_t, std::string> mapEntries(const std::string& text,
                                           std::vector<std::string>& duplicates) {
    // The whole line must fit: "## 5000" opens an entry, while "## 5000 text" or "### 5000" does
    // not and closes the current one instead.
    static const std::regex HEADING("^## ([0-9]+)$");
    std::map<uint32_t, std::string> entries;
    std::string* current = nullptr;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, HEADING)) {
            const auto number = static_cast<uint32_t>(std::stoul(match[1]));
            // Noted before the next statement creates the entry, or each number would look like a
            // duplicate. The later text then replaces the earlier one.
            if (entries.count(number) != 0) duplicates.push_back(match[1]);
            // The pointer stays valid while more entries are added, because a std::map does not
            // move its elements.
            current = &entries[number];
            current->clear();
        } else if (line.rfind("#", 0) == 0) {
            // Text under any other heading belongs to no entry and is dropped until the next
            // numbered heading.
            current = nullptr;
        } else if (current != nullptr) {
            *current += line + "\n";
        }
    }
    return entries;
}

// The kinds an entry names: its "Kind:" paragraph up to "Raised by".
std::string kindsOf(const std::string& entry) {
    const size_t start = entry.find("Kind:");
    if (start == std::string::npos) return "";
    const size_t raisedBy = entry.find("Raised by", start);
    const size_t blank = entry.find("\n\n", start);
    // Stops at "Raised by" or a blank line, whichever comes first, so a kind mentioned later in
    // the entry does not count. If neither is found, the minimum is npos and substr runs to the
    // end.
    return entry.substr(start, std::min(raisedBy, blank) - start);
}

// Builds the expected text separately from formatMessageWithLink, so the tests below do not
// compare the formatter with itself.
std::string link(const char* tag, int id) {
    return std::string(tag) + " " + std::to_string(id) + ", please go to " + debug::ERROR_MAP_URL +
           "#" + std::to_string(id) + " to see details.";
}

} // namespace

TEST(DebugMessage, LinkTextNamesTagNumberAndAddress) {
    EXPECT_EQ(debug::formatMessageWithLink(debug::MODE_WARN, 5000),
              "warn 5000, please go to docs/error-map.md#5000 to see details.");
    // Parameters replace the first "%" in the finished text, so one in the address would swallow a
    // parameter and break the link.
    EXPECT_EQ(debug::ERROR_MAP_URL.find('%'), std::string::npos);
}

// The error map the lines point at ships with the engine: its path from the engine's root names
// a file, every number the engine's sources raise has an entry there (with what it means, what
// to do and the kinds of line it comes as), and every entry is a number the sources raise.
TEST(DebugMessage, TheErrorMapExplainsEveryNumberTheEngineRaises) {
    const std::filesystem::path root = KS_SOURCE_ROOT;
    const std::filesystem::path map = root / debug::ERROR_MAP_URL;
    ASSERT_TRUE(std::filesystem::is_regular_file(map)) << map;

    std::vector<std::string> unreadable;
    const std::map<uint32_t, std::set<std::string>> raised = raisedNumbers(root, unreadable);
    // A number passed as a variable or constant cannot be matched to an entry, so such calls fail
    // here with their file and line.
    EXPECT_TRUE(unreadable.empty()) << "calls without a literal number: " << joined(unreadable);
    // With no numbers found, the loop over them would pass without checking anything.
    ASSERT_FALSE(raised.empty());

    std::vector<std::string> duplicates;
    const std::map<uint32_t, std::string> entries = mapEntries(readFile(map), duplicates);
    EXPECT_TRUE(duplicates.empty()) << "entries given twice: " << joined(duplicates);
    for (const auto& [number, kinds] : raised) {
        SCOPED_TRACE(number);
        const auto entry = entries.find(number);
        // The assertion leaves the test at once, because the lines below would otherwise
        // dereference the end iterator.
        ASSERT_TRUE(entry != entries.end()) << "no entry for a number the engine raises";
        EXPECT_NE(entry->second.find("**What it means:**"), std::string::npos) << entry->second;
        EXPECT_NE(entry->second.find("**What to do:**"), std::string::npos) << entry->second;
        const std::string kindLine = kindsOf(entry->second);
        for (const std::string& kind : kinds) {
            // Word boundaries make the kind match as a whole word, so "errors" does not stand in
            // for "error".
            EXPECT_TRUE(std::regex_search(kindLine, std::regex("\\b" + kind + "\\b")))
                << "raised as " << kind << ", the entry says: " << kindLine;
        }
    }
    // The reverse direction: an entry whose number is no longer raised fails, so removing a call
    // means removing its entry too.
    for (const auto& [number, text] : entries) {
        EXPECT_EQ(raised.count(number), 1U) << "entry " << number << " is raised nowhere";
    }
}

TEST(DebugMessage, NumberedMessagesCarryTagLevelAndParameters) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*raise)();
        std::string line;
    };
    // The tag appears twice by design of the format: the logger writes "warn " and the link text
    // starts with "warn 5000". Parameters follow in order, separated by spaces, and a float gets
    // six decimals, so 1.5f prints as 1.500000.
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
        // The whole list is compared, so an extra line fails as well as a wrong one.
        EXPECT_EQ(capturedLines(testing::internal::GetCapturedStdout()),
                  std::vector<std::string>{c.line});
    }
}

TEST(DebugMessage, HoldingAssertionAndLogModeWriteNothing) {
    testing::internal::CaptureStdout();
    debug::assertID(true, 7, 8);
    // Plain log mode stays silent even with a placeholder and a matching parameter.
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
    // Element 0 of each list is not printed; parameters start at index 1. A "%" followed by a
    // letter that does not fit, such as "%x" for 7, stays in the text and the value is appended.
    // Modes 0 and 99 come out as a failed assertion.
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
        // The count leaves out element 0, so {0, 7} passes 1.
        debug::logFormatted(c.mode, c.text, c.params, int(c.params.size()) - 1);
        EXPECT_EQ(capturedLines(testing::internal::GetCapturedStdout()),
                  std::vector<std::string>{c.line});
    }
}

TEST(DebugMessage, CountBeyondTheListIsClamped) {
    testing::internal::CaptureStdout();
    // A count of 5 with two elements leaves one parameter to print; the empty list below leaves
    // none, rather than reading past its end.
    debug::logFormatted(debug::MODE_WARN, "n", {boost::any(0), boost::any(1)}, 5);
    debug::logFormatted(debug::MODE_WARN, "e", {}, 2);
    EXPECT_EQ(capturedLines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"[WARN]: warn n 1", "[WARN]: warn e"}));
}

TEST(DebugMessage, UnsupportedParameterReportsInsteadOfTheMessage) {
    testing::internal::CaptureStdout();
    // The 1 is acceptable and sits at index 1, but the double at index 2 makes the logger drop the
    // whole message, including the 1.
    debug::warnID(42, 1, 2.5); // a double is not a parameter kind
    const std::vector<std::string> lines = capturedLines(testing::internal::GetCapturedStdout());
    // The indexing below needs all four lines: two reports, each a file position followed by its
    // text.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR]: [ERROR] file ")) << lines[0];
    // The line number after this text is left open, so edits to the logger do not break the test.
    EXPECT_TRUE(lines[0].find("DebugMessage.cpp: line ") != std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], std::string("[ERROR]: DebugInfos: unsupport params data type: '") +
                            typeid(double).name() + "'");
    EXPECT_TRUE(lines[2].starts_with("[ERROR]: [ERROR] file ")) << lines[2];
    EXPECT_EQ(lines[3], "[ERROR]:  fmt: \"" + link("warn", 42) + "\", parameter index: 2");
}
