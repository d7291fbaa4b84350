/*
 * Pins down how se::Value stores, converts, copies and prints what it holds, and how the log
 * functions cut and tag their lines. The plain Value and SeLog tests work without a started
 * engine. The ValueObjectTest cases need one, because they create script objects; they follow the
 * reference and root counts through a value's life and give back their own reference at the end.
 */
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using kstest::CapturedLog;
using se::Value;
using testing::HasSubstr;

namespace {

Value numberValue(double d) {
    Value v;
    v.setDouble(d);
    return v;
}

} // namespace

TEST(Value, NullPointersGiveNullNotUndefined) {
    Value fromText(static_cast<const char*>(nullptr));
    Value fromObject(static_cast<se::Object*>(nullptr));
    EXPECT_TRUE(fromText.isNull());
    EXPECT_TRUE(fromObject.isNull());

    // Starting from a string shows that a null pointer replaces what the value already held.
    Value v("text");
    v.setString(static_cast<const char*>(nullptr));
    EXPECT_TRUE(v.isNull());
    v.setObject(static_cast<se::Object*>(nullptr));
    EXPECT_TRUE(v.isNull());
    EXPECT_TRUE(Value::NullValue.isNull());
    EXPECT_TRUE(Value::UndefinedValue.isUndefined());
    EXPECT_TRUE(se::EmptyValueVector.empty());
}

TEST(Value, SettersChooseTheKind) {
    Value v;
    v.setUint8(200);
    EXPECT_EQ(v.getType(), Value::Type::Number);
    v.setInt64(-5);
    EXPECT_EQ(v.getType(), Value::Type::BigInt);
    v.setUint64(0xFFFFFFFFFFFFFFFFULL); // kept bit for bit
    EXPECT_EQ(v.toUint64(), 0xFFFFFFFFFFFFFFFFULL);
    // All 64 bits set read as -1 when the same bits are taken as signed.
    EXPECT_EQ(v.toInt64(), -1);
    // The explicit length keeps the embedded NUL; built from the bare literal, the string would
    // end after "a".
    v.setString(std::string("a\0b", 3));
    EXPECT_EQ(v.toString().size(), 3U);
    v.setBoolean(true);
    EXPECT_TRUE(v.toBoolean());
    EXPECT_EQ(v.toInt32(), 1);
    EXPECT_EQ(Value(static_cast<uint16_t>(7)).getType(), Value::Type::Number);
    EXPECT_EQ(Value(static_cast<int64_t>(7)).getType(), Value::Type::BigInt);
}

TEST(Value, CopyAndMoveOwnTheirStrings) {
    Value a("hello");
    Value b(a);
    // Changing the source after the copy shows that the two do not share a buffer.
    a.setString("changed");
    EXPECT_EQ(b.toString(), "hello");
    Value c(std::move(b));
    EXPECT_EQ(c.toString(), "hello");
    EXPECT_TRUE(b.isUndefined()); // NOLINT(bugprone-use-after-move): the source is made Undefined
    c = c;                        // self-assignment changes nothing
    EXPECT_EQ(c.toString(), "hello");
}

// Fractions are dropped toward zero and int32 and int64 saturate. The narrow readers match the low
// bits of the 32-bit results: 3e9 saturates to 2147483647 as int32, whose low byte gives int8 -1,
// while its uint32 form 0xB2D05E00 gives uint8 0x00 and uint16 0x5E00. The uint32 column likewise
// equals the low half of the int64 column, so -1e30 gives 0 and 1e30 gives 4294967295. NaN reads
// as 0 everywhere.
TEST(Value, NumericReadersTruncateAndSaturate) {
    struct Case {
        double number;
        int32_t int32;
        uint32_t uint32;
        int8_t int8;
        uint8_t uint8;
        uint16_t uint16;
        int64_t int64;
    };
    const Case cases[] = {
        {-1.0, -1, 4294967295U, -1, 255, 65535, -1},
        {3e9, 2147483647, 3000000000U, -1, 0x00, 0x5E00, 3000000000LL},
        {256.0, 256, 256, 0, 0, 256, 256},
        {-2.7, -2, 4294967294U, -2, 254, 65534, -2},
        {1e30, 2147483647, 4294967295U, -1, 255, 65535, std::numeric_limits<int64_t>::max()},
        {-1e30, -2147483647 - 1, 0, 0, 0, 0, std::numeric_limits<int64_t>::min()},
        {std::nan(""), 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const Value v = numberValue(c.number);
        EXPECT_EQ(v.toInt32(), c.int32);
        EXPECT_EQ(v.toUint32(), c.uint32);
        EXPECT_EQ(v.toInt8(), c.int8);
        EXPECT_EQ(v.toUint8(), c.uint8);
        EXPECT_EQ(v.toUint16(), c.uint16);
        EXPECT_EQ(v.toInt64(), c.int64);
    }
}

TEST(Value, BigIntReadsItsBitsOrTheNearestDouble) {
    Value v;
    v.setInt64((1LL << 53) + 1);
    EXPECT_EQ(v.toInt64(), (1LL << 53) + 1);
    EXPECT_EQ(v.toDouble(), 9007199254740992.0);
}

// The longest leading number counts and the rest is ignored, so "12abc" gives 12; hexadecimal is
// understood, and "1e999" saturates like a number that is too large.
TEST(Value, StringsReadAsNumbersWithoutThrowing) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Text with no number, and numbers out of the double range, must not end the process.
    const Case cases[] = {
        {"12abc", 12}, {" 7", 7},    {"-3.9", -3},          {"abc", 0},
        {"", 0},       {"  ", 0},    {"1e999", 2147483647}, {"-1e999", -2147483647 - 1},
        {"1e-999", 0}, {"0x10", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(c.text).toInt32(), c.expected);
    }
    EXPECT_EQ(Value("nonsense").toDouble(), 0.0);
    EXPECT_EQ(Value(" 2.5").toFloat(), 2.5F);
}

TEST(Value, ToStringOfAnyType) {
    Value bigint;
    bigint.setInt64(-5);
    struct Case {
        Value value;
        const char* expected;
    };
    // Doubles print with up to 17 significant digits, hence the long form of 0.1, and 1e17 is
    // where the exponent form begins. The text differs from script's String() in places: -0 keeps
    // its sign, and infinity and NaN appear as "inf" and "nan".
    const Case cases[] = {
        {Value(), "undefined"},
        {Value::NullValue, "null"},
        {numberValue(3), "3"},
        {numberValue(-42), "-42"},
        {numberValue(0), "0"},
        {numberValue(-0.0), "-0"},
        {numberValue(9007199254740991.0), "9007199254740991"},
        {numberValue(-9007199254740991.0), "-9007199254740991"},
        {numberValue(9007199254740992.0), "9007199254740992"},
        {numberValue(1e17), "1e+17"},
        {numberValue(2.5), "2.5"},
        {numberValue(-1.5), "-1.5"},
        {numberValue(0.1), "0.10000000000000001"},
        {numberValue(1e21), "1e+21"},
        {numberValue(std::numeric_limits<double>::infinity()), "inf"},
        {numberValue(std::nan("")), "nan"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value("text"), "text"},
        {bigint, "-5"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.toStringOfAnyType(), c.expected) << c.expected;
}

TEST(SeLog, CutsLongMessagesTo511Characters) {
    const std::string longText(600, 'x');
    CapturedLog capture;
    se::log(1, "E/", "%s", longText.c_str());
    const std::string out = capture.stop();
    EXPECT_THAT(out, HasSubstr("[ERROR]: E/ " + std::string(511, 'x') + "\n"));
    // Without this check a longer cut would go unnoticed only if the newline test above were
    // loosened; together they fix the length at exactly 511.
    EXPECT_THAT(out, testing::Not(HasSubstr(std::string(512, 'x'))));
}

TEST(SeLog, PrintsBelowTheThresholdToo) {
    CapturedLog capture;
    se::log(4, "[SE_ERROR]", "debug %d", 7); // level 4 is above the threshold, printed anyway
    EXPECT_THAT(capture.stop(), HasSubstr("[DEBUG]: [SE_ERROR] debug 7\n"));
}

TEST(SeLog, EveryReportGoesThroughOneSinkWithItsOwnCut) {
    const std::string longText(3000, 'y');
    CapturedLog capture;
    SE_REPORT_E("%s", longText.c_str());
    SE_REPORT_LINE("%s", longText.c_str()); // untagged: the log's own limit, not 511
    JSB_REPORT_AT_LINE("unit", 42, "fn", "message %d", 7);
    // Three reports make five lines: one for each of the first two, then the position line, the
    // empty line and the message.
    const std::vector<std::string> lines = kstest::logLines(capture.stop());
    // The position line ends in its own newline, so an empty line follows it.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0], "[ERROR]: E/ " + std::string(511, 'y'));
    EXPECT_EQ(lines[1], "[ERROR]: " + longText);
    EXPECT_EQ(lines[2], "[ERROR]: jsb: ERROR: File unit: Line: 42, Function: fn");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "[ERROR]: message 7");
}

using ValueObjectTest = kstest::ScriptTest;

// The creator holds one reference. A rooting value adds one reference and one root (2 and 1), a
// copy adds the same again (3 and 2), and a move hands both over, so the emptied source releases
// nothing when it is destroyed.
TEST_F(ValueObjectTest, CopyRootsOnceMoreMoveChangesNothing) {
    se::Object* object = se::Object::createPlainObject();
    {
        Value rooted(object, true);
        EXPECT_EQ(object->getRefCount(), 2U);
        EXPECT_EQ(object->getRootCount(), 1U);
        {
            Value copy(rooted);
            EXPECT_EQ(object->getRefCount(), 3U);
            EXPECT_EQ(object->getRootCount(), 2U);
        }
        EXPECT_EQ(object->getRootCount(), 1U);
        Value moved(std::move(rooted));
        EXPECT_EQ(object->getRefCount(), 2U);
        EXPECT_EQ(object->getRootCount(), 1U);
        EXPECT_TRUE(moved.isAutoRooted());
    }
    EXPECT_EQ(object->getRefCount(), 1U);
    EXPECT_EQ(object->getRootCount(), 0U);
    // Gives back the creator's reference, the only one left.
    object->decRef();
}

TEST_F(ValueObjectTest, SettingTheHeldObjectAgainMovesOnlyTheRoot) {
    se::Object* object = se::Object::createPlainObject();
    object->root(); // a root from elsewhere that the value must leave alone
    {
        Value v;
        v.setObject(object, true);
        v.setObject(object, true);
        // Two calls with the same object still count once: one reference each for the creator and
        // the value, one root each for the outside caller and the value.
        EXPECT_EQ(object->getRefCount(), 2U);
        EXPECT_EQ(object->getRootCount(), 2U);
        v.setObject(object, false);
        EXPECT_EQ(object->getRootCount(), 1U);
        v.setObject(object, true);
        EXPECT_EQ(object->getRootCount(), 2U);
    }
    // The value's destructor took back its own root and reference; the outside root remains until
    // unroot below.
    EXPECT_EQ(object->getRootCount(), 1U);
    EXPECT_EQ(object->getRefCount(), 1U);
    object->unroot();
    object->decRef();
}

// Text for an object comes from running its script toString, so it needs the engine; when that
// throws, the caller gets a fixed placeholder instead of an exception.
TEST_F(ValueObjectTest, ObjectTextIsTheScriptConversion) {
    se::Object* object = se::Object::createPlainObject();
    EXPECT_EQ(Value(object).toStringOfAnyType(), "[object Object]");
    object->decRef();
    Value thrower;
    // The parentheses make the braces an object literal; bare, they would start a block.
    ASSERT_TRUE(eval("({ toString() { throw new Error('no'); } })", &thrower));
    EXPECT_EQ(thrower.toStringOfAnyType(), "<string conversion failed>");
}
