/*
 * Checks the script classes TextDecoder and TextEncoder by evaluating small expressions and
 * comparing their text, and by capturing the log around calls that should warn or fail. The tests
 * go from the choice of encoding through encoding and decoding to refused arguments and zero
 * bytes. Most are tables whose rows run in one loop, with the script code as the trace. Expected
 * results are written as UTF-8 bytes in C++ or as decimal byte lists built by the script.
 */
#include "tests/bindings/manual/GlobalTestSupport.h"

#include <gmock/gmock.h>

#include <string>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

using TextCodecTest = kstest::GlobalScriptTest;

// The text before the rejected label, which the warning gives in lower case.
const char* const LABEL_WARNING = "[WARN]: TextDecoder only supports utf-8 and utf-16, but got: ";

} // namespace

TEST_F(TextCodecTest, DecoderLabels) {
    struct Case {
        const char* construct;
        const char* encoding;
        const char* warnedLabel; // null: no warning
    };
    // Labels match in any case, and utf-16 is reported as utf-16le. An unknown label falls back to
    // utf-8 with a warning, while a label that is no string does so silently. The options are not
    // taken over: fatal stays false even when true is passed.
    const Case cases[] = {
        {"new TextDecoder()", "utf-8", nullptr},
        {"new TextDecoder('UTF8')", "utf-8", nullptr},
        {"new TextDecoder('Unicode-1-1-UTF-8')", "utf-8", nullptr},
        {"new TextDecoder('utf-16')", "utf-16le", nullptr},
        {"new TextDecoder('UTF-16LE', {fatal: true})", "utf-16le", nullptr},
        {"new TextDecoder('ISO-8859-1')", "utf-8", "iso-8859-1"},
        {"new TextDecoder('utf-16be')", "utf-8", "utf-16be"},
        {"new TextDecoder(16)", "utf-8", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.construct);
        CapturedLog capture;
        EXPECT_EQ(text(std::string("var d = ") + c.construct +
                       "; [d.encoding, d.fatal, d.ignoreBOM].join()"),
                  std::string(c.encoding) + ",false,false");
        const std::string log = capture.stop();
        if (c.warnedLabel) {
            EXPECT_THAT(log, HasSubstr(std::string(LABEL_WARNING) + c.warnedLabel + "\n"));
        } else {
            // The log must be empty, not merely free of the label warning.
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(TextCodecTest, ConstructorsCalledWithoutNewDoNotBreakTheGlobalObject) {
    // The calls may throw or log, and neither matters here, so exceptions are swallowed and the
    // log is captured and dropped.
    CapturedLog quiet;
    eval("try { TextDecoder('utf-16'); } catch (e) {} try { TextEncoder(); } catch (e) {}");
    quiet.stop();
    // A plain call may run with the global object as this. The global jsb and a later construction
    // must still work afterwards.
    EXPECT_EQ(text("typeof jsb + ':' + new TextDecoder('utf-16').encoding"), "object:utf-16le");
}

TEST_F(TextCodecTest, EncodeGivesUTF8Bytes) {
    // U+00E9 takes two bytes in UTF-8, C3 A9, which are 195 and 169. The constructor's arguments
    // have no effect.
    EXPECT_EQ(text("var e = new TextEncoder(1, 2); var b = e.encode('\\u00e9');"
                   "(b instanceof Uint8Array) + ':' + b.length + ':' + b[0] + ',' + b[1]"),
              "true:2:195,169");
    EXPECT_EQ(text("new TextEncoder().encode('').length"), "0");
    CapturedLog capture;
    // An argument of the wrong type gives undefined and an error line, not an exception; String()
    // turns the result into comparable text.
    EXPECT_EQ(text("String(new TextEncoder().encode(5))"), "undefined");
    EXPECT_THAT(capture.stop(),
                HasSubstr("[ERROR]: js_TextEncoder_encode, arg0 is not a string\n"));
}

// What cannot be decoded becomes U+FFFD and the rest of the text is kept.
TEST_F(TextCodecTest, UTF16LEDecodeReplacesWhatItCannotDecode) {
    struct Case {
        const char* units; // Uint16Array elements, or "bytes:" and Uint8Array elements
        const char* utf8;
    };
    // In the third row the first 0xD800 has no partner and is replaced, while the second joins
    // 0xDE00 to form U+10200, which is F0 90 88 80. The literal in the first row is split because
    // a hex escape takes in all hex digits that follow, so a B straight after \xBD would become
    // part of it.
    const Case cases[] = {
        {"0x41, 0xD800, 0x42",
         "A\xEF\xBF\xBD"
         "B"}, // lone high surrogate
        {"0xDC00, 0x41",
         "\xEF\xBF\xBD"
         "A"},                                                      // lone low surrogate
        {"0xD800, 0xD800, 0xDE00", "\xEF\xBF\xBD\xF0\x90\x88\x80"}, // a high, then a pair
        {"0x41, 0xD83D", "A\xEF\xBF\xBD"},                          // cut pair at the end
        {"bytes:0x41, 0, 0x42", "A\xEF\xBF\xBD"},                   // odd trailing byte
        {"bytes:0x42", "\xEF\xBF\xBD"},
        {"0xFEFF, 0xE9", "\xEF\xBB\xBF\xC3\xA9"}, // BOM kept, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const std::string units = c.units;
        // The prefix is six characters long, hence substr(6). Byte arrays are needed for input of
        // odd length, which a Uint16Array cannot hold.
        const std::string array = units.starts_with("bytes:")
                                      ? "new Uint8Array([" + units.substr(6) + "])"
                                      : "new Uint16Array([" + units + "])";
        EXPECT_EQ(text("new TextDecoder('utf-16le').decode(" + array + ")"), c.utf8);
    }
}

// A lone surrogate is encoded as U+FFFD (EF BF BD), never as the invalid bytes ED xx xx.
TEST_F(TextCodecTest, EncodeWritesLoneSurrogatesAsTheReplacementCharacter) {
    struct Case {
        const char* literal;
        const char* bytes;
    };
    // The backslashes are doubled so that the script engine, not the C++ compiler, reads the
    // escapes. Two high surrogates in a row are two errors and give EF BF BD twice. The last row
    // uses the code points directly below and above the surrogate range.
    const Case cases[] = {
        {"'a\\uD800b'", "97,239,191,189,98"},
        {"'\\uDFFF'", "239,191,189"},
        {"'\\uDBFF\\uD800'", "239,191,189,239,191,189"},
        {"'\\uD83D\\uDE00'", "240,159,152,128"},         // a pair stays one character
        {"'\\uD7FF\\uE000'", "237,159,191,238,128,128"}, // around the surrogates: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        // Array's join is borrowed, so the bytes are listed in decimal without relying on a join
        // method of the typed array.
        EXPECT_EQ(text(std::string("Array.prototype.join.call(new TextEncoder().encode(") +
                       c.literal + "))"),
                  c.bytes);
    }
}

TEST_F(TextCodecTest, DecodeReadsTheBytesOfAnyTypedArray) {
    // A round trip through one-, two- and four-byte characters.
    EXPECT_EQ(text("new TextDecoder().decode(new TextEncoder().encode('h\\u00e9 \\u{1F600}'))"),
              "h\xC3\xA9 \xF0\x9F\x98\x80");
    // The two units form one pair, U+1F600. The expected text assumes that a Uint16Array stores
    // its units low byte first, as utf-16le needs.
    EXPECT_EQ(text("new TextDecoder('utf-16le').decode(new Uint16Array([0xD83D, 0xDE00]))"),
              "\xF0\x9F\x98\x80");
    // A Float32Array is accepted: its bytes are decoded.
    EXPECT_EQ(text("var f = new Float32Array(1); new Uint8Array(f.buffer).set([0x61, 0x62, 0x63, "
                   "0x64]); new TextDecoder().decode(f)"),
              "abcd");
}

TEST_F(TextCodecTest, DecodeFailures) {
    struct Case {
        const char* call;
        const char* log;
        const char* result;
    };
    // Plain arrays and bare ArrayBuffers are refused; a typed array is required. The encoding
    // property can be overwritten by a script and is checked when decode runs, so a bad value
    // surfaces there and not at the assignment.
    const Case cases[] = {
        {"new TextDecoder().decode([1, 2])",
         "[ERROR]: js_TextDecoder_decode, arg0 is not a Uint8Array\n", "undefined"},
        {"new TextDecoder().decode(new Uint8Array(1).buffer)",
         "[ERROR]: js_TextDecoder_decode, arg0 is not a Uint8Array\n", "undefined"},
        {"new TextDecoder().decode()", "wrong number of arguments: 0, was expecting 1\n",
         "undefined"},
        {"var d = new TextDecoder(); d.encoding = 'latin1'; d.decode(new Uint8Array(1))",
         "): Wrong encoding: latin1, only utf-8 & utf-16 are supported\n", "undefined"},
        {"var d = new TextDecoder(); d.encoding = 8; d.decode(new Uint8Array(1))",
         "): TextDecoder.encoding is not a string\n", "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A new capture for each row, so a message from one call cannot satisfy the next.
        CapturedLog capture;
        EXPECT_EQ(text(c.call), c.result);
        EXPECT_THAT(capture.stop(), HasSubstr(c.log));
    }
}

TEST_F(TextCodecTest, DecodedZeroBytesReachTheScript) {
    struct Case {
        const char* call;
        const char* result;
    };
    // A zero byte is an ordinary character and must not end the text: 61 00 62 gives three
    // characters, and two zero bytes give length 2. Comparing inside the script, or through JSON,
    // keeps the zero from being lost on the way back to C++.
    const Case cases[] = {
        {"JSON.stringify(new TextDecoder().decode(new Uint8Array([0x61, 0, 0x62])))",
         "\"a\\u0000b\""},
        {"new TextDecoder().decode(new Uint8Array([0x61, 0, 0x62])) === 'a\\u0000b'", "true"},
        {"new TextDecoder().decode(new Uint8Array([0, 0])).length", "2"},
        {"new TextDecoder('utf-16').decode(new Uint16Array([0x41, 0, 0xE9])) === 'A\\0\\u00e9'",
         "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(text(c.call), c.result);
    }
}
