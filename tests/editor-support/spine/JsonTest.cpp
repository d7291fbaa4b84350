#include "kestrel/editor-support/spine/Json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using spine::Json;

// Its own names: the test programs compile several files as one unit.
namespace json_test {
namespace {
std::unique_ptr<Json> parse(const std::string& text) {
    // Exactly the text's bytes, no terminator: ASan sees any read past them.
    auto copy = std::make_unique<std::vector<char>>(text.begin(), text.end());
    auto json = std::make_unique<Json>(copy->data(), copy->size());
    return json;
}
} // namespace

TEST(SpineJson, MembersMatchIgnoringCaseFirstMatchWins) {
    auto root = parse("   {\"A\": 1, \"a\": 2, \"text\": \"t\"}");
    ASSERT_TRUE(root->isComplete());
    EXPECT_EQ(root->_type, Json::JSON_OBJECT);
    EXPECT_EQ(root->_size, 3);
    EXPECT_NE(Json::findChild(root.get(), "a"), nullptr);
    EXPECT_EQ(Json::childInt(root.get(), "a", 9), 1);
    EXPECT_EQ(Json::childText(root.get(), "a", "d"), nullptr); // a number asked for its text
    EXPECT_EQ(Json::childFloat(root.get(), "text", 5), 0);     // a text asked for a number
    EXPECT_STREQ(Json::childText(root.get(), "missing", "d"), "d");

    auto array = parse("[1 ,2,  3 ]");
    EXPECT_EQ(array->_size, 3);
    EXPECT_EQ(array->_child->_name, nullptr);
    EXPECT_EQ(Json::findChild(array.get(), nullptr), array->_child);
    auto empty = parse("{}");
    EXPECT_EQ(empty->_size, 0);
    EXPECT_EQ(empty->_child, nullptr);
    EXPECT_EQ(parse("[]")->_size, 0);
}

TEST(SpineJson, NumbersAndBooleans) {
    struct Case {
        const char* text;
        float f;
        int i;
    };
    const Case cases[] = {
        {"-1.5e2", -150, -150},
        {"2.9", 2.9f, 2},
        {"-2.9", -2.9f, -2},
        {"1e3", 1000, 1000},
        {"3e+1", 30, 30},
        {"5e-1", 0.5f, 0},
        {"4e10", 4e10f, INT32_MAX},
        {"-4e10", -4e10f, INT32_MIN},
        {"-", 0, 0},
        {"1e99999999999", 0, 0}}; // the power of ten wraps to 0, as unsigned 64-bit
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = parse(c.text);
        EXPECT_EQ(n->_type, Json::JSON_NUMBER);
        EXPECT_FLOAT_EQ(n->_valueFloat, c.f);
        EXPECT_EQ(n->_valueInt, c.i);
    }
    auto flags = parse("{\"s\":\"true\",\"S\":\"True\",\"h\":0.5,\"n\":null,\"t\":true,\"o\":{}}");
    EXPECT_EQ(Json::childBool(flags.get(), "s", 7), 1);
    EXPECT_EQ(Json::childBool(flags.get(), "h", 7), 1);
    EXPECT_EQ(Json::childBool(flags.get(), "n", 7), 0);
    EXPECT_EQ(Json::childBool(flags.get(), "t", 7), 1);
    EXPECT_EQ(Json::childBool(flags.get(), "o", 7), 7);
    EXPECT_EQ(Json::childBool(flags.get(), "x", 7), 7);
    auto upper = parse("{\"v\":\"True\"}");
    EXPECT_EQ(Json::childBool(upper.get(), "v", 7), 0);
}

TEST(SpineJson, EscapesWriteUtf8) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"a\\u0000b\"", "ab"},
        {"\"a\\udc00b\"", "ab"},
        {"\"\\ud83dx\"", "x"}, // a high surrogate alone: nothing, six characters consumed
        {"\"\\n\\t\\\"\\\\\\/q\"", "\n\t\"\\/q"},
        {"\"\\u20ac\"", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse(c.text);
        ASSERT_TRUE(s->isComplete());
        EXPECT_EQ(std::string(s->_valueString), c.bytes);
    }
}

TEST(SpineJson, ErrorsKeepThePartialTreeAndNeverReadPastTheText) {
    auto missingComma = parse("{\"a\": 1 \"b\": 2}");
    EXPECT_FALSE(missingComma->isComplete());
    EXPECT_EQ(missingComma->_type, Json::JSON_OBJECT);
    EXPECT_EQ(Json::childInt(missingComma.get(), "a", 0), 1);
    EXPECT_EQ(Json::findChild(missingComma.get(), "b"), nullptr);

    auto badValue = parse("{\"a\": 1, \"b\": ?}");
    EXPECT_FALSE(badValue->isComplete());
    Json* b = Json::findChild(badValue.get(), "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->_type, Json::JSON_FALSE);

    // Texts cut anywhere, escapes included: the parse stops inside the given bytes.
    for (const char* cut : {"\"abc\\", "\"\\u12", "\"\\ud83d\\ude", "[1, 2", "{\"key\"",
                            "{\"k\":", "tru", "\"\\ud83d\\u"}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(parse(cut)->isComplete());
    }
    // A string that closes inside the six characters of an escape is never copied past its
    // buffer: the escape takes its six characters and the string goes on after them.
    auto quoteInEscape = parse("{\"ar\\u\"xyz a\":1}");
    EXPECT_TRUE(quoteInEscape->isComplete());
    EXPECT_STREQ(quoteInEscape->_child->_name, "ar a");
    EXPECT_FALSE(parse("\"ab\\u\"x")->isComplete());
    // Deep nesting is refused instead of exhausting the stack.
    const std::string deep(100000, '[');
    EXPECT_FALSE(parse(deep)->isComplete());
    EXPECT_TRUE(
        parse(std::string(Json::MAX_DEPTH, '[') + std::string(Json::MAX_DEPTH, ']'))->isComplete());
    // The terminated form stops at byte 0.
    Json terminated("{\"a\":\"x\"}");
    EXPECT_TRUE(terminated.isComplete());
    Json nothing(nullptr);
    EXPECT_FALSE(nothing.isComplete());
}

// Nodes and texts share the root's blocks: texts shortened by their escapes, texts larger than a
// block and thousands of nodes across many blocks must all read back whole.
TEST(SpineJson, LargeDocumentsReadBackEveryNodeAndText) {
    auto textOf = [](int i) {
        std::string bytes(size_t(i % 300), char('a' + i % 26));
        if (i % 3 == 0) bytes += "\n\xC3\xA9";
        return bytes;
    };
    const std::string huge(200 * 1024, 'h');
    std::string text = "{\"huge\":\"" + huge + "\",\"items\":[";
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        if (i != 0) text += ',';
        std::string escaped(size_t(i % 300), char('a' + i % 26));
        if (i % 3 == 0) escaped += "\\n\\u00e9";
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + escaped + "\",\"list\":[" +
                std::to_string(i) + ",\"" + std::to_string(i) + "\"]}";
    }
    text += "],\"tail\":\"end\"}";

    auto root = parse(text);
    ASSERT_TRUE(root->isComplete());
    EXPECT_EQ(std::string(Json::childText(root.get(), "huge", "")), huge);
    EXPECT_STREQ(Json::childText(root.get(), "tail", ""), "end");
    Json* items = Json::findChild(root.get(), "items");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->_size, count);
    int i = 0;
    for (Json* item = items->_child; item != nullptr; item = item->_next, ++i) {
        ASSERT_EQ(Json::childInt(item, "id", -1), i);
        ASSERT_EQ(std::string(Json::childText(item, "name", "")), textOf(i)) << i;
        Json* list = Json::findChild(item, "list");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->_size, 2);
        EXPECT_EQ(list->_child->_valueInt, i);
        EXPECT_EQ(std::string(list->_child->_next->_valueString), std::to_string(i));
    }
    EXPECT_EQ(i, count);
}

} // namespace json_test
