/*
 * Checks string formatting, splitting and the conversions between UTF-8 and UTF-16, with most
 * effort on ill-formed text and on where a conversion stops. The checked conversions report
 * failure through their result, while the lower-level ones rely on the caller to validate first,
 * then measure, then convert. Expected encodings are written out as bytes or built by hand, so the
 * converters are not measured only against each other. The last tests shift text across block
 * boundaries, since fast paths for ASCII can go wrong there.
 */
#include "kestrel/foundation/StringHelper.h"

#include "kestrel/foundation/UTF.h"

#include <gtest/gtest.h>

#include <memory>

using ks::StringHelper;

namespace {

// Builds the string from a counted list, so a sequence may contain any byte value and needs no
// terminator.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

} // namespace

TEST(StringHelper, FormatCutsAtItsSizeClass) {
    EXPECT_EQ(StringHelper::format("renderWindow_%d", 3), "renderWindow_3");
    const std::string big(5000, 'x');
    // Overlong results are cut without an error. The limit is 4094 characters here and 102399 for
    // the large variant, where the closing exclamation mark is lost as well.
    EXPECT_EQ(StringHelper::format("%s", big.c_str()).size(), 4094u);
    const std::string huge(200000, 'y');
    const std::string large = StringHelper::formatLarge("%s!", huge.c_str());
    EXPECT_EQ(large.size(), 102399u);
    EXPECT_EQ(StringHelper::formatLarge("%d files", 12), "12 files");
}

TEST(StringHelper, SplitFoldsDelimiterRunsAndHonoursTheLimit) {
    struct Case {
        const char* text;
        // A set of single characters, not one separator string: a space and a semicolon given
        // together split at either.
        const char* delimiters;
        // 0 means no limit. Otherwise the text after the last permitted split is returned unsplit:
        // a,b,c with 1 gives a and b,c.
        uint32_t maxSplits;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a,,b,", ",", 0, {"a", "b"}},
        {",a", ",", 0, {"a"}},
        {"a,b,c", ",", 1, {"a", "b,c"}},
        {"a,b,c", ",", 2, {"a", "b", "c"}},
        {",a,b", ",", 1, {"a,b"}}, // the leading run counts as a split
        {"", ",", 0, {}},
        {"whole", ",", 0, {"whole"}},
        {",,,", ",", 0, {}},
        {"a b;c", " ;", 0, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringHelper::split(c.text, c.delimiters, c.maxSplits), c.expected);
    }
}

TEST(StringHelper, UTF8ToUTF16ConvertsValidText) {
    std::u16string out;
    ASSERT_TRUE(
        StringHelper::UTF8ToUTF16("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 long ascii run", out));
    EXPECT_EQ(out, u"h\u00E9\u20AC\U0001F600 long ascii run");
    // The output still holds the previous text, so an empty result shows that it is replaced and
    // not appended to.
    ASSERT_TRUE(StringHelper::UTF8ToUTF16("", out));
    EXPECT_TRUE(out.empty());
}

TEST(StringHelper, UTF8ToUTF16RejectsIllFormedInputAndLeavesOutputEmpty) {
    const std::string cases[] = {
        bytes({0xC0, 0x80}),             // overlong NUL
        bytes({0xE0, 0x80, 0xAF}),       // overlong 3-byte form
        bytes({0xF0, 0x80, 0x80, 0xAF}), // overlong 4-byte form
        bytes({0xED, 0xA0, 0x80}),       // surrogate U+D800
        bytes({0xF4, 0x90, 0x80, 0x80}), // above U+10FFFF
        bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
        bytes({'a', 0x80, 'b'}),                                // stray continuation byte
        bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE2, 0x82}), // cut at the end
        bytes({0xFF}),
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        // Filled beforehand to show that a failed conversion clears the output. The opposite
        // direction, UTF16ToUTF8, leaves it untouched on failure.
        std::u16string out = u"stale";
        EXPECT_FALSE(StringHelper::UTF8ToUTF16(c, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(StringHelper, UTF16ToUTF8EncodesPairsAndRejectsLoneSurrogates) {
    std::string out;
    ASSERT_TRUE(StringHelper::UTF16ToUTF8(u"\U0001F600", out));
    EXPECT_EQ(out, bytes({0xF0, 0x9F, 0x98, 0x80}));
    ASSERT_TRUE(StringHelper::UTF16ToUTF8(u"A\u00E9\u20AC", out));
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC");

    const std::u16string bad[] = {
        std::u16string{u'a', u'b', char16_t(0xD83D)}, // high surrogate at the end
        std::u16string(1, char16_t(0xDE00)),          // lone low surrogate
        std::u16string{char16_t(0xD83D), u'x'},       // high surrogate without its pair
    };
    for (const std::u16string& b : bad) {
        out = "kept";
        EXPECT_FALSE(StringHelper::UTF16ToUTF8(b, out));
        EXPECT_EQ(out, "kept");
    }
    ASSERT_TRUE(StringHelper::UTF16ToUTF8(u"", out));
    EXPECT_TRUE(out.empty());
}

TEST(StringHelper, ConvertUTF16ToUTF8ReportsWhereItStopped) {
    struct Case {
        const char* what;
        std::u16string source;
        size_t targetSize;
        // Lenient conversion writes an unpaired surrogate as a three-byte sequence, where strict
        // conversion stops in front of it.
        bool lenient;
        StringHelper::ConversionResult status;
        // Counts only units that were fully converted, so after a stop the source pointer stands
        // at the unit that caused it.
        size_t unitsRead;
        std::string written;
    };
    // A high surrogate at the very end gives SOURCE_EXHAUSTED even in lenient mode, since its
    // partner might still follow. In the last case the letter takes one of four bytes and the pair
    // needs four, so no part of the pair is written. Some literals are split because a hex escape
    // would otherwise take the following b as another digit.
    const Case cases[] = {
        {"all converted", u"a\u00E9", 8, false, StringHelper::CONVERSION_OK, 2, "a\xC3\xA9"},
        {"high surrogate at end", std::u16string{u'a', char16_t(0xD800)}, 8, true,
         StringHelper::SOURCE_EXHAUSTED, 1, "a"},
        {"strict lone low", std::u16string{u'a', char16_t(0xDC00), u'b'}, 8, false,
         StringHelper::SOURCE_ILLEGAL, 1, "a"},
        {"lenient lone low", std::u16string{u'a', char16_t(0xDC00), u'b'}, 8, true,
         StringHelper::CONVERSION_OK, 3,
         "a\xED\xB0\x80"
         "b"},
        {"lenient unpaired high", std::u16string{char16_t(0xD800), u'b'}, 8, true,
         StringHelper::CONVERSION_OK, 2,
         "\xED\xA0\x80"
         "b"},
        {"target too small for a pair", u"a\U0001F600", 4, false, StringHelper::TARGET_EXHAUSTED, 1,
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto buffer = std::make_unique<unsigned char[]>(c.targetSize);
        const char16_t* source = c.source.data();
        unsigned char* target = buffer.get();
        // Both pointers are passed by address and moved forward by the call. The checks below read
        // the progress from them.
        const auto status =
            StringHelper::convertUTF16ToUTF8(&source, c.source.data() + c.source.size(), &target,
                                             buffer.get() + c.targetSize, c.lenient);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(size_t(source - c.source.data()), c.unitsRead);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), target - buffer.get()),
                  c.written);
    }
}

TEST(StringHelper, LegalityTestsFollowTheLeadByte) {
    struct Case {
        std::string sequence;
        bool legal;
    };
    // The lead byte decides which second bytes are legal. E0 9F 80 would give U+07C0, which fits
    // in two bytes, so E0 needs at least A0. F4 90 80 80 would give 0x110000, beyond the last code
    // point, so F4 allows at most 8F. ED stops at 9F to keep surrogates out.
    const Case cases[] = {
        {"A", true},
        {bytes({0x80}), false},
        {bytes({0xC2, 0xA9}), true},
        {bytes({0xC1, 0xBF}), false},
        {bytes({0xE0, 0x9F, 0x80}), false},
        {bytes({0xE0, 0xA0, 0x80}), true},
        {bytes({0xED, 0x9F, 0xBF}), true},
        {bytes({0xED, 0xA0, 0x80}), false},
        {bytes({0xF0, 0x8F, 0x80, 0x80}), false},
        {bytes({0xF0, 0x90, 0x80, 0x80}), true},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {bytes({0xF5, 0x80, 0x80, 0x80}), false},
        {bytes({0xE2, 0x82, 0x41}), false},
        {bytes({0xE2, 0x82}), false}, // range shorter than the sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sequence));
        const auto* p = reinterpret_cast<const unsigned char*>(c.sequence.data());
        EXPECT_EQ(StringHelper::isLegalUTF8Sequence(p, p + c.sequence.size()), c.legal);
    }
    const unsigned char one = 'x';
    EXPECT_FALSE(StringHelper::isLegalUTF8Sequence(&one, &one)); // empty range

    // The length comes from the lead byte alone and says nothing about legality: a continuation
    // byte counts as 1, and leads that can never be legal still give 5 or 6.
    const std::pair<unsigned char, int> lengths[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
        {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFF, 6}};
    for (const auto& [lead, length] : lengths) {
        EXPECT_EQ(StringHelper::getNumBytesForUTF8(lead), length) << int(lead);
    }
}

TEST(StringHelper, DropInvalidUTF8KeepsOnlyLegalSequences) {
    struct Case {
        const char* what;
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"valid 3-byte at end", "ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},
        {"cut 3-byte at end", "ab\xE2\x82", "ab"},
        {"stray 0xFF",
         "a\xFF"
         "b",
         "ab"},
        {"overlong dropped byte by byte",
         "a\xC0\x80"
         "b",
         "ab"},
        {"4-byte kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with a marker because the function appends to its output instead of replacing it.
        std::string out = ">";
        StringHelper::dropInvalidUTF8(c.text, out);
        EXPECT_EQ(out, ">" + c.kept);
    }
}

TEST(StringHelper, DropInvalidUTF8NeverReadsPastTheText) {
    // The cut lead byte is the last byte of its own heap block: a read past it would be caught
    // by the address sanitizer build.
    auto block = std::make_unique<char[]>(3);
    block[0] = 'o';
    block[1] = 'k';
    block[2] = '\xF0';
    std::string out;
    // The lead byte F0 announces three more bytes that are not there, and the view has no
    // terminator, so only its length can stop the reading.
    StringHelper::dropInvalidUTF8(std::string_view(block.get(), 3), out);
    EXPECT_EQ(out, "ok");
}

TEST(UTF, LengthsAndValidationAgreeWithConversion) {
    const std::string text = "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x82\xAC";
    ASSERT_TRUE(ks::utf::validateUTF8(text.data(), text.size()));
    // The conversion below receives no output size, so the buffer has to be measured first, on
    // text already known to be valid.
    const size_t units = ks::utf::utf16LengthFromUTF8(text.data(), text.size());
    EXPECT_EQ(units, 9u); // the emoji takes a surrogate pair
    std::u16string out(units, u'\0');
    EXPECT_EQ(ks::utf::convertValidUTF8ToUTF16(text.data(), text.size(), out.data()), units);
    EXPECT_EQ(out, u"\U0001F600 caf\u00E9 \u20AC");
    EXPECT_TRUE(ks::utf::validateUTF16(out.data(), out.size()));
    const char16_t reversed[] = {0xDE00, 0xD83D};
    EXPECT_FALSE(ks::utf::validateUTF16(reversed, 2));
}

TEST(UTF, RoundTripsGeneratedTextAtEveryAlignment) {
    // Code points from every length class, in runs that straddle the 8-byte blocks.
    uint32_t seed = 12345;
    // A simple generator with a fixed seed that wraps at 32 bits, so every run tests the same
    // text.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // Surrogates, D800 to DFFF, are left out because they are not characters and have no valid
    // UTF-8 form.
    const uint32_t ranges[][2] = {
        {0x20, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    std::string utf8;
    std::u16string utf16;
    for (int i = 0; i < 4000; ++i) {
        // The shift drops the lowest bits, which repeat after few steps in a generator of this
        // kind.
        const auto& range = ranges[(next() >> 8) % 5];
        const uint32_t cp = range[0] + (next() >> 4) % (range[1] - range[0] + 1);
        if (cp < 0x80) {
            utf8 += char(cp);
        } else if (cp < 0x800) {
            utf8 += char(0xC0 | (cp >> 6));
            utf8 += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // The lead byte takes the top four bits and each further byte takes six. U+20AC splits
            // into 2, 2 and 2C, which gives E2 82 AC.
            utf8 += char(0xE0 | (cp >> 12));
            utf8 += char(0x80 | ((cp >> 6) & 0x3F));
            utf8 += char(0x80 | (cp & 0x3F));
        } else {
            utf8 += char(0xF0 | (cp >> 18));
            utf8 += char(0x80 | ((cp >> 12) & 0x3F));
            utf8 += char(0x80 | ((cp >> 6) & 0x3F));
            utf8 += char(0x80 | (cp & 0x3F));
        }
        if (cp < 0x10000) {
            utf16 += char16_t(cp);
        } else {
            // What remains after subtracting 0x10000 fits in 20 bits, ten for each half. U+1F600
            // leaves 0xF600, which splits into 3D and 200 and gives D83D DE00.
            utf16 += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            utf16 += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    // Up to seven letters in front move each sequence through every position within an 8-byte
    // block.
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        const std::string text = std::string(offset, 'a') + utf8;
        std::u16string wide;
        ASSERT_TRUE(StringHelper::UTF8ToUTF16(text, wide));
        EXPECT_EQ(wide, std::u16string(offset, u'a') + utf16);
        std::string back;
        ASSERT_TRUE(StringHelper::UTF16ToUTF8(wide, back));
        EXPECT_EQ(back, text);
        // One broken byte anywhere makes the whole text invalid.
        std::string broken = text;
        // The byte FF occurs nowhere in valid UTF-8, so it breaks the text whichever byte it
        // replaces.
        broken[offset + broken.size() / 2] = '\xFF';
        EXPECT_FALSE(StringHelper::UTF8ToUTF16(broken, wide));
    }
}

// Long ASCII runs take the word-at-a-time paths: a non-ASCII character or a broken byte at every
// position of a run, and a lone surrogate at every position of a UTF-16 block, must still count.
TEST(UTF, AsciiRunsAroundEveryOtherCharacter) {
    // Forty characters fill five 8-byte blocks, so the odd one lands at the start, inside and at
    // the end of blocks.
    const std::string run(40, 'k');
    const std::u16string wideRun(40, u'k');
    // Runs one past the last index so that the two-byte character is also tried after the run.
    // Replacing a character needs an existing one, hence the size checks below.
    for (size_t at = 0; at <= run.size(); ++at) {
        SCOPED_TRACE(at);
        const std::string text = run.substr(0, at) + "\xC3\xA9" + run.substr(at);
        std::u16string wide;
        ASSERT_TRUE(StringHelper::UTF8ToUTF16(text, wide));
        EXPECT_EQ(wide, wideRun.substr(0, at) + u"\u00E9" + wideRun.substr(at));
        // The inserted character takes two bytes in UTF-8 but a single UTF-16 unit.
        EXPECT_EQ(ks::utf::utf16LengthFromUTF8(text.data(), text.size()), run.size() + 1);

        std::string broken = run;
        if (at < broken.size()) {
            broken[at] = '\x80';
            EXPECT_FALSE(ks::utf::validateUTF8(broken.data(), broken.size()));
        }

        std::u16string lone = wideRun;
        if (at < lone.size()) {
            lone[at] = u'\xDC00';
            EXPECT_FALSE(ks::utf::validateUTF16(lone.data(), lone.size()));
            // This unit has its top bit set, as surrogates do, but is an ordinary character, so a
            // quick test on high bits alone must not reject it.
            lone[at] = u'\x8000';
            EXPECT_TRUE(ks::utf::validateUTF16(lone.data(), lone.size()));
        }
    }
}
