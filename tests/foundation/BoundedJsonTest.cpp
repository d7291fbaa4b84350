/*
 * Checks the JSON parser's nesting limit, its error texts and the values it hands back. A table of
 * texts goes through one loop that compares the return value, the error string and the state of
 * the document. A second test reads different kinds of value back and then passes a limit of its
 * own. The outermost array or object counts as level 1, and plain values add no level.
 */
#include "kestrel/foundation/BoundedJson.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace {

// The depth counts pairs: nested(2) gives "[[]]", so nested(256) sits exactly on the limit and
// nested(257) is one past it.
std::string nested(size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, ParsesWithinTheDepthAndRefusesDeeperText) {
    struct Case {
        const char* what;
        std::string text;
        const char* error; // null: parses
    };
    const Case cases[] = {
        {"object", R"({"serviceClasses": ["GameSDKService"], "n": 1.5})", nullptr},
        {"arrays at the limit", nested(256), nullptr},
        {"objects at the limit",
         [] {
             // 255 objects around one empty array make 256 levels, so arrays and objects count
             // towards the same limit.
             std::string text;
             for (int i = 0; i < 255; ++i) text += "{\"a\":";
             return text + "[]" + std::string(255, '}');
         }(),
         nullptr},
        {"one level past the limit", nested(257), "nested deeper than 256 levels"},
        // Parsed recursively, this overflows the stack: the run ends with a signal.
        {"a hundred thousand levels", nested(100000), "nested deeper than 256 levels"},
        {"deep and unterminated", std::string(100000, '['), "nested deeper than 256 levels"},
        {"not JSON", "serviceClasses", "Invalid value. at offset 0"},
        {"empty", "", "The document is empty. at offset 0"},
        {"trailing text", "{} x",
         "The document root must not be followed by other values. at "
         "offset 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rapidjson::Document document;
        // A successful parse must leave this marker alone; an initially empty string could not
        // show whether the parser had cleared it.
        std::string error = "unchanged";
        const bool parsed = ks::parseBoundedJson(document, c.text.data(), c.text.size(), &error);
        EXPECT_EQ(parsed, c.error == nullptr);
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(document.IsNull());
        } else {
            EXPECT_EQ(error, "unchanged");
            EXPECT_FALSE(document.IsNull());
        }
    }
}

TEST(BoundedJson, KeepsEveryValueAndTakesAnotherLimit) {
    // 4000000000 is above the signed 32-bit maximum of 2147483647, and the escaped zero byte would
    // cut the string short if it were read without its length.
    const std::string text = R"({"s": "a\u0000b", "i": -3, "u": 4000000000, "d": 0.25,
                                 "b": true, "z": null, "list": [1, [2, {}]]})";
    rapidjson::Document document;
    ASSERT_TRUE(ks::parseBoundedJson(document, text.data(), text.size()));
    EXPECT_EQ(std::string(document["s"].GetString(), document["s"].GetStringLength()),
              std::string("a\0b", 3));
    EXPECT_EQ(document["i"].GetInt(), -3);
    EXPECT_EQ(document["u"].GetUint(), 4000000000U);
    EXPECT_EQ(document["d"].GetDouble(), 0.25);
    EXPECT_TRUE(document["b"].GetBool());
    EXPECT_TRUE(document["z"].IsNull());
    EXPECT_EQ(document["list"][1][1].MemberCount(), 0U);

    std::string error;
    // The document still holds the earlier values, so this also covers parsing into a used one.
    EXPECT_TRUE(ks::parseBoundedJson(document, "[[1]]", 5, &error, 2));
    EXPECT_FALSE(ks::parseBoundedJson(document, "[[[1]]]", 7, &error, 2));
    EXPECT_EQ(error, "nested deeper than 2 levels");
    EXPECT_FALSE(ks::parseBoundedJson(document, nullptr, 0, &error));
}

} // namespace
