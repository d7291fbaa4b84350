/*
 * Checks the order and content of the events that the XML parser sends to its delegator. A
 * recording delegator turns each callback into one line of text, so a whole parse can be compared
 * with a list of strings. Documents come from memory or from files in a temporary directory.
 */
#include "kestrel/platform/apple/SAXParser.h"

#include "kestrel/platform/apple/FileUtilsApple.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Records every event as one line, attributes joined with "=" and the entry count.
class RecordingDelegator final : public ks::SAXDelegator {
public:
    void onStartElement(void* ctx, const char* name, const char** atts) override {
        contexts.push_back(ctx);
        std::string line = std::string("start ") + name;
        size_t count = 0;
        // The array holds name, value, name, value and ends with a null name, hence the step of 2.
        // Two attributes leave count at 4, and the line shows 5.
        for (; atts[count] != nullptr; count += 2) {
            line += std::string(" ") + atts[count] + "=" + atts[count + 1];
        }
        line += " (" + std::to_string(count + 1) + ")"; // the null entry included
        events.push_back(line);
    }
    void onEndElement(void* ctx, const char* name) override {
        contexts.push_back(ctx);
        events.push_back(std::string("end ") + name);
    }
    void onText(void* ctx, const char* s, int len) override {
        contexts.push_back(ctx);
        // The string is built from pointer and length, so the text need not end in a null
        // character.
        events.push_back("text " + std::string(s, size_t(len)) + " " + std::to_string(len));
    }

    std::vector<std::string> events;
    std::vector<void*> contexts;
};

TEST(SAXParser, DeliversElementsAttributesAndText) {
    const std::string xml =
        "<?xml version=\"1.0\"?><!-- skipped --><root a=\"1\" b=\"x &amp; y\">"
        "<child/>hi there<![CDATA[<raw>]]></root>";
    ks::SAXParser parser;
    RecordingDelegator delegator;
    EXPECT_TRUE(parser.init("UTF-8"));
    parser.setDelegator(&delegator);
    EXPECT_TRUE(parser.parse(xml.data(), xml.size()));
    // The XML declaration and the comment send nothing, and an empty element still sends both
    // start and end. The entity arrives decoded, and the CDATA section is a text event of its own,
    // not joined to the text before it.
    const std::vector<std::string> expected = {
        "start root a=1 b=x & y (5)",
        "start child (1)",
        "end child",
        "text hi there 8",
        "text <raw> 5",
        "end root",
    };
    EXPECT_EQ(delegator.events, expected);
    for (void* ctx : delegator.contexts) EXPECT_EQ(ctx, &parser);
}

TEST(SAXParser, ParsesFilesThroughTheFileUtilities) {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/ks-sax-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    ks::FileUtilsApple files;
    std::ofstream(root / "doc.xml") << "<a><b>t</b></a>";
    std::ofstream(root / "empty.xml");

    ks::SAXParser parser;
    RecordingDelegator delegator;
    parser.setDelegator(&delegator);
    EXPECT_TRUE(parser.parse((root / "doc.xml").string()));
    // Start a, start b, the text, end b, end a.
    EXPECT_EQ(delegator.events.size(), 5u);
    EXPECT_FALSE(parser.parse((root / "missing.xml").string()));
    // An empty file counts as a failure, unlike the empty buffer further down, which parses
    // successfully without events.
    EXPECT_FALSE(parser.parse((root / "empty.xml").string()));

    // Malformed input still returns the walk's result; without a delegator nothing is called.
    ks::SAXParser bare;
    // The 10 is the exact length of the text, whose b element is never closed. A true result
    // therefore does not prove that the document was well formed.
    EXPECT_TRUE(bare.parse("<a><b></a>", 10));
    EXPECT_TRUE(bare.parse(nullptr, 0));
    std::filesystem::remove_all(root);
}

} // namespace
