/*
 * Calls jsb.zipUtils from script text and compares the results with data packed here by zlib.
 * Bytes travel from the native builders into a script variable or a file, through the binding, and
 * back as text. Misuse is checked through the captured log, since a refused call only yields
 * undefined. The inflate limit and the encryption key live in ZipUtils itself and not in the
 * fixture, so what one test sets there stays until it is set again.
 */
#include "kestrel/core/platform/ZipUtils.h"
#include "tests/bindings/manual/GlobalTestSupport.h"
#include "tests/bindings/manual/ManualTestSupport.h"

#include <gmock/gmock.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

std::vector<uint8_t> zlibBytes(const std::string& plain) {
    // compressBound gives the largest size the packed data can need. compress2 then replaces
    // length with the size really written, and the vector is cut down to it.
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> out(length);
    compress2(out.data(), &length, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 9);
    out.resize(length);
    return out;
}

// "KSZ!", compression 0, version 2, four spare bytes, the unpacked length (big-endian), zlib.
std::vector<uint8_t> kszBytes(const std::string& plain) {
    // With the four length bytes that follow, the header is 16 bytes long, and the packed data
    // starts right after it.
    std::vector<uint8_t> out = {'K', 'S', 'Z', '!', 0, 0, 0, 2, 0, 0, 0, 0};
    const auto length = static_cast<uint32_t>(plain.size());
    // Takes the highest byte first: the 18 characters of "packed by the test" become 0, 0, 0, 18.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
    const std::vector<uint8_t> packed = zlibBytes(plain);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// Writes the bytes as a script array literal, so {1, 2} becomes "[1,2]" and no bytes give "[]".
std::string jsArray(const std::vector<uint8_t>& bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
    return out + "]";
}

class ZipUtilsTest : public kstest::GlobalScriptTest {
protected:
    // Defines `name` as a Uint8Array of the bytes.
    void defineBytes(const char* name, const std::vector<uint8_t>& bytes) {
        // The bytes become part of the script source, so large content should be passed in packed
        // form, as the one-megabyte test does.
        ASSERT_TRUE(eval(
            ("var " + std::string(name) + " = new Uint8Array(" + jsArray(bytes) + ");").c_str()));
    }
    // The unpacked text of an ArrayBuffer result, or "null".
    std::string unpacked(const std::string& call) {
        // A null result becomes the word 'null', so callers can compare strings in either case.
        // Each byte is passed to fromCharCode as its own argument, which suits only short results;
        // the larger ones are checked by byteLength.
        return text(
            "(function (r) { return r === null ? 'null' :"
            " String.fromCharCode.apply(null, new Uint8Array(r)); })(" +
            call + ")");
    }
};

} // namespace

TEST_F(ZipUtilsTest, InflateMemoryTakesStringsBuffersAndViews) {
    defineBytes("gz", kstest::gzipBytes("hello, zip"));
    defineBytes("zl", zlibBytes("zlib too"));
    // A view into a larger buffer: only the viewed bytes count.
    ASSERT_TRUE(
        eval("var padded = new Uint8Array(gz.length + 8); padded.set(gz, 4);"
             "var view = padded.subarray(4, 4 + gz.length);"
             "var asString = String.fromCharCode.apply(null, zl);"));
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateMemory(gz.buffer)"), "hello, zip");
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateMemory(view)"), "hello, zip");
    // The size hint of 4 is half of the 8 bytes that come out: it is a starting size, not a limit.
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateMemory(zl, 4)"), "zlib too");
    // Bytes in neither format give null and not an empty buffer.
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateMemory(new Uint8Array([1, 2, 3, 4]))"), "null");
    // Only bytes below 0x80 stay one byte in a script string's UTF-8 form.
    EXPECT_EQ(text("typeof asString"), "string");
}

TEST_F(ZipUtilsTest, ASmallStartingSizeStillInflatesOneMegabyte) {
    std::string plain(1 << 20, 'k');
    // A 'z' at each multiple of 97 breaks up the run of 'k', so a wrongly joined piece of output
    // can be told from a right one. Byte 97 is therefore 'z', code 122, as checked below.
    for (size_t i = 0; i < plain.size(); i += 97) plain[i] = 'z';
    defineBytes("big", kstest::gzipBytes(plain));
    se::Value length;
    // The output is 65536 times the hint, so the buffer has to grow on the way.
    ASSERT_TRUE(eval("jsb.zipUtils.inflateMemory(big, 16).byteLength", &length));
    EXPECT_EQ(length.toUint32(), plain.size());
    EXPECT_EQ(text("new Uint8Array(jsb.zipUtils.inflateMemory(big, 16))[97]"), "122");
}

TEST_F(ZipUtilsTest, BufferTests) {
    defineBytes("gz", kstest::gzipBytes("x"));
    defineBytes("ksz", kszBytes("packed by the test"));
    // Data cut too short must be refused and not read past its end: one byte cannot hold the
    // two-byte gzip mark, and 15 bytes are one short of the KSZ header.
    EXPECT_EQ(text("[jsb.zipUtils.isGZipBuffer(gz), jsb.zipUtils.isGZipBuffer(gz.subarray(0, 1)),"
                   " jsb.zipUtils.isKSZBuffer(ksz), jsb.zipUtils.isKSZBuffer(ksz.subarray(0, 15)),"
                   " jsb.zipUtils.isKSZBuffer(gz)].join()"),
              "true,false,true,false,false");
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateKSZBuffer(ksz)"), "packed by the test");
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateKSZBuffer(gz)"), "null");
}

TEST_F(ZipUtilsTest, FileFunctions) {
    // The returned paths are pasted into single-quoted script strings below, so they must hold no
    // quote or backslash.
    const std::string gz = writeBytes("data/a.gz", kstest::gzipBytes("from a file"));
    const std::string ksz = writeBytes("data/b.ksz", kszBytes("ksz file"));
    const std::string missing = (_bundle / "data/none.ksz").string();
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateGZipFile('" + gz + "')"), "from a file");
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateKSZFile('" + ksz + "')"), "ksz file");
    EXPECT_EQ(unpacked("jsb.zipUtils.inflateKSZFile('" + missing + "')"), "null");
    // A missing file makes the is-function answer false, while the inflate function answers null
    // for it.
    EXPECT_EQ(text("[jsb.zipUtils.isGZipFile('" + gz + "'), jsb.zipUtils.isGZipFile('" + ksz +
                   "'), jsb.zipUtils.isKSZFile('" + ksz + "'), jsb.zipUtils.isKSZFile('" + missing +
                   "')].join()"),
              "true,false,true,false");
}

TEST_F(ZipUtilsTest, EncryptionKeyWords) {
    ASSERT_TRUE(
        eval("jsb.zipUtils.setPvrEncryptionKey(1, 2, '3', null);"
             "jsb.zipUtils.setPvrEncryptionKeyPart(1, 20);"));
    const ks::ZipUtils::PvrEncryptionKey& key = ks::ZipUtils::pvrEncryptionKey();
    EXPECT_EQ(key.words[0], 1U);
    EXPECT_EQ(key.words[1], 20U);
    EXPECT_EQ(key.words[3], 0U);
}

TEST_F(ZipUtilsTest, ArgumentChecks) {
    struct Case {
        // Each case names the call, the specific message it must log, and the binding function
        // named in the general failure line that comes with it.
        const char* call;
        const char* log;
        const char* wrapper;
    };
    const Case cases[] = {
        {"jsb.zipUtils.inflateMemory()", "wrong number of arguments: 0, was expecting 1\n",
         "JSB_zipUtils_inflateMemory"},
        {"jsb.zipUtils.inflateMemory(5)",
         "[ERROR]: args[0] is not in type of string | ArrayBuffer | TypedArray\n",
         "JSB_zipUtils_inflateMemory"},
        {"jsb.zipUtils.inflateMemory('abc', '16')", "[ERROR]: outLengthHint is invalid!\n",
         "JSB_zipUtils_inflateMemory"},
        {"jsb.zipUtils.inflateMemory('abc', 16, 1)", "[ERROR]: args number is not as expected!\n",
         "JSB_zipUtils_inflateMemory"},
        // The byte input is read before the count of the others is looked at.
        {"jsb.zipUtils.inflateMemory({}, 16, 1)",
         "[ERROR]: args[0] is not in type of string | ArrayBuffer | TypedArray\n",
         "JSB_zipUtils_inflateMemory"},
        {"jsb.zipUtils.isGZipFile(1)", "[ERROR]: path is invalid!\n", "JSB_zipUtils_isGZipFile"},
        {"jsb.zipUtils.inflateKSZFile()", "wrong number of arguments: 0, was expecting 1\n",
         "JSB_zipUtils_inflateKSZFile"},
        {"jsb.zipUtils.isKSZBuffer(null)",
         "[ERROR]: args[0] is not in type of string | ArrayBuffer | TypedArray\n",
         "JSB_zipUtils_isKSZBuffer"},
        {"jsb.zipUtils.setPvrEncryptionKeyPart(1)",
         "wrong number of arguments: 1, was expecting 2\n", "JSB_zipUtils_setPvrEncryptionKeyPart"},
        {"jsb.zipUtils.setPvrEncryptionKeyPart('1', 2)", "[ERROR]: args is not as expected\n",
         "JSB_zipUtils_setPvrEncryptionKeyPart"},
        {"jsb.zipUtils.setPvrEncryptionKey(1, '2', 3, 4)", "[ERROR]: args is not as expected\n",
         "JSB_zipUtils_setPvrEncryptionKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CapturedLog capture;
        se::Value result;
        // The eval itself succeeds: a refused argument raises no script exception, so the script
        // goes on with undefined as the result.
        ASSERT_TRUE(eval(c.call, &result));
        const std::string log = capture.stop();
        EXPECT_TRUE(result.isUndefined());
        EXPECT_THAT(log, HasSubstr(c.log));
        EXPECT_THAT(log, HasSubstr(std::string("[ERROR] Failed to invoke ") + c.wrapper + "\n"));
    }
}

// A script sets the limit and reads it back; a bomb made of zeros (a zlib stream, and a gzip
// file whose trailer claims 4 GiB) then stops at it with the warning, and an honest stream of
// exactly the limit still unpacks.
TEST_F(ZipUtilsTest, ABombStopsAtTheLimitAScriptSets) {
    // The setter answers true when it takes the value, and the getter then reads back the same
    // number, joined here as "true:65536".
    ASSERT_EQ(text("jsb.zipUtils.setMaxInflateLength(65536) + ':' +"
                   " jsb.zipUtils.getMaxInflateLength()"),
              "true:65536");
    // One byte more than the limit. Dropping one with substr(1) further down gives exactly 65536
    // bytes, which must still unpack.
    const std::string zeros(65537, '\0');
    // (long enough that the limit comes before the trailer's length check would)
    std::vector<uint8_t> forged = kstest::gzipBytes(std::string(1 << 20, '\0'));
    // The last four bytes of a gzip file state the unpacked size. All set to 0xFF they claim
    // 4294967295 bytes, so the claim must not decide how much is unpacked or reserved.
    for (size_t i = forged.size() - 4; i < forged.size(); ++i) forged[i] = 0xFF;
    const std::string file = writeBytes("data/bomb.gz", forged);
    defineBytes("zlibBomb", zlibBytes(zeros));
    defineBytes("fits", zlibBytes(zeros.substr(1)));
    struct Case {
        std::string call;
        std::string bytesIn;
    };
    const Case cases[] = {
        {"jsb.zipUtils.inflateMemory(zlibBomb)", "zlibBomb.length"},
        {"jsb.zipUtils.inflateMemory(zlibBomb, 1 << 30)", "zlibBomb.length"},
        {"jsb.zipUtils.inflateGZipFile('" + file + "')", std::to_string(forged.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CapturedLog capture;
        EXPECT_EQ(text("String(" + c.call + ")"), "null");
        // The warning also gives the size of the packed input. bytesIn is run as a script
        // expression, so it can be a variable's length or simply a number.
        EXPECT_THAT(
            capture.stop(),
            HasSubstr("[WARN]: ZipUtils: the unpacked data passes the limit of 65536 bytes (" +
                      text(c.bytesIn) + " bytes in)\n"));
    }
    EXPECT_EQ(text("jsb.zipUtils.inflateMemory(fits).byteLength"), "65536");

    CapturedLog capture;
    // Zero and negative limits are refused with undefined and an error line, and the earlier limit
    // stays in force, as the next reading shows.
    EXPECT_EQ(text("String(jsb.zipUtils.setMaxInflateLength(0))"), "undefined");
    EXPECT_EQ(text("String(jsb.zipUtils.setMaxInflateLength(-1))"), "undefined");
    EXPECT_THAT(capture.stop(), HasSubstr("[ERROR]: maxLength is invalid!\n"));
    EXPECT_EQ(text("jsb.zipUtils.getMaxInflateLength()"), "65536");
    // The limit belongs to ZipUtils and outlasts this fixture. Left at 65536, it would make the
    // one-megabyte test fail if that ran later in the same process.
    ks::ZipUtils::setMaxInflateLength(ks::ZipUtils::DEFAULT_MAX_INFLATE_LENGTH);
}

// The path functions hand the unpackers a C string: a path with a zero byte is refused with a
// line naming it, and the file its first part names is not read.
TEST_F(ZipUtilsTest, PathsWithAZeroByteAreRefused) {
    const std::string gz = writeBytes("data/a.gz", kstest::gzipBytes("from a file"));
    for (const char* function : {"inflateGZipFile", "isGZipFile", "inflateKSZFile", "isKSZFile"}) {
        SCOPED_TRACE(function);
        CapturedLog capture;
        // The doubled backslash leaves the escape \0 in the script source, so the script engine
        // makes the zero byte. The part before it names a real gzip file: a path cut there would
        // give a buffer, true or false, but not undefined.
        EXPECT_EQ(text(std::string("String(jsb.zipUtils.") + function + "('" + gz + "\\0.png'))"),
                  "undefined");
        // The log shows the zero byte as a backslash and a 0, so the whole refused path stays
        // readable in the line.
        EXPECT_THAT(capture.stop(),
                    HasSubstr(std::string("[ERROR]: FileUtils: JSB_zipUtils_") + function +
                              " refused a path with a zero byte: \"" + gz + "\\0.png\"\n"));
    }
}
