/*
 * Exercises the conversions for variant values, lists, maps, raw bytes, buffers and typed arrays
 * in both directions. Script snippets are evaluated to a value, converted and compared with native
 * data; native data is converted and read back as JSON text or through the script object. Many
 * checks reuse one target on purpose, because what a failed conversion leaves behind is part of
 * the behaviour being fixed. Converting to a buffer pointer adds an entry to a shared pending
 * list, which TearDown empties before the base fixture shuts down.
 */
#include "kestrel/bindings/manual/jsb_conversions.h"

#include "kestrel/foundation/PendingReleaseList.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <typeinfo>

using testing::HasSubstr;

namespace {

class ConversionsValueTest : public kstest::ScriptTest {
protected:
    void TearDown() override {
        ks::PendingReleaseList::releaseAll(); // buffers made by conversions unroot while we run
        kstest::ScriptTest::TearDown();
    }
    static se::Value value(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }
    // The script's JSON text of a native value handed to it.
    static std::string json(const se::Value& v) {
        // Reading back as JSON has its own rules: an undefined array element prints as null, a
        // typed array prints as an object keyed by index, and an ArrayBuffer prints as {} whatever
        // its length.
        EXPECT_TRUE(global()->setProperty("handed", v));
        se::Value text;
        EXPECT_TRUE(eval("JSON.stringify(handed)", &text));
        return text.toString();
    }
};

MATCHER_P(HasReport, message, "") {
    // "[ERROR]: jsb: ERROR: File ...: Line: N, Function: F\n\n" then "[ERROR]: message\n"
    const std::string& out = arg;
    // Looks for the message anywhere after the first position line, so it does not tie a message
    // to one particular report when the log holds several.
    const size_t head = out.find(
        "[ERROR]: jsb: ERROR: File kestrel/bindings/manual/"
        "jsb_conversions_spec: Line: ");
    if (head == std::string::npos) return false;
    return out.find(std::string("[ERROR]: ") + message + "\n", head) != std::string::npos;
}

} // namespace

TEST_F(ConversionsValueTest, ScriptValuesBecomeVariantValues) {
    ks::Value v;
    // Script numbers become DOUBLE even when they are whole, as the 1 inside the array below
    // shows.
    ASSERT_TRUE(sevalue_to_native(value("2.5"), &v));
    EXPECT_EQ(v.getType(), ks::Value::Type::DOUBLE);
    EXPECT_EQ(v.asDouble(), 2.5);
    ASSERT_TRUE(sevalue_to_native(value("true"), &v));
    EXPECT_EQ(v.getType(), ks::Value::Type::BOOLEAN);
    // The doubled backslash leaves the escape for the script to decode. U+00E9 arrives as the two
    // UTF-8 bytes C3 A9.
    ASSERT_TRUE(sevalue_to_native(value("'t\\u00e9'"), &v));
    EXPECT_EQ(v.asString(), "t\xC3\xA9");

    ASSERT_TRUE(sevalue_to_native(value("[1, 'a']"), &v));
    ASSERT_EQ(v.getType(), ks::Value::Type::VECTOR);
    ASSERT_EQ(v.asValueVector().size(), 2U);
    EXPECT_EQ(v.asValueVector()[0].getType(), ks::Value::Type::DOUBLE);
    EXPECT_EQ(v.asValueVector()[1].asString(), "a");

    ASSERT_TRUE(sevalue_to_native(value("({a: {b: 1}})"), &v));
    ASSERT_EQ(v.getType(), ks::Value::Type::MAP);
    // Refers into the map held by v, so it is valid only until v is assigned again in the loop
    // below.
    const ks::Value& a = v.asValueMap().at("a");
    ASSERT_EQ(a.getType(), ks::Value::Type::MAP);
    EXPECT_EQ(a.asValueMap().at("b").asDouble(), 1.0);

    for (const char* absent : {"undefined", "null"}) {
        // Gives v an INTEGER first, so NONE can only come from the conversion.
        v = 3;
        EXPECT_TRUE(sevalue_to_native(value(absent), &v));
        EXPECT_EQ(v.getType(), ks::Value::Type::NONE);
    }

    v = 3;
    kstest::CapturedLog log;
    EXPECT_FALSE(sevalue_to_native(value("12n"), &v));
    const std::string out = log.stop();
    EXPECT_THAT(out, HasReport("type not supported!"));
    EXPECT_THAT(out, HasSubstr("Function: sevalue_to_native\n"));
    EXPECT_EQ(v.getType(), ks::Value::Type::INTEGER); // left as it was
}

TEST_F(ConversionsValueTest, ContainerFailures) {
    ks::ValueMap map{{"old", ks::Value(1)}};
    {
        kstest::CapturedLog log;
        // Neither the old entry nor the convertible a remains: one bad member fails the map and
        // leaves it empty.
        EXPECT_FALSE(sevalue_to_native(value("({a: 1, b: 1n})"), &map));
        EXPECT_THAT(log.stop(), HasReport("type not supported!"));
        EXPECT_TRUE(map.empty());
    }
    map = {{"old", ks::Value(1)}};
    // A number is not a map, so this fails, but the target is emptied all the same. null also
    // empties it and counts as success.
    EXPECT_FALSE(sevalue_to_native(value("7"), &map));
    EXPECT_TRUE(map.empty());
    map = {{"old", ks::Value(1)}};
    EXPECT_TRUE(sevalue_to_native(value("null"), &map));
    EXPECT_TRUE(map.empty());

    // A map nested in a value fails the whole value.
    ks::Value v = 5;
    {
        kstest::CapturedLog log;
        // The failure travels up from the inner map, and v ends as NONE. An unsupported value at
        // the top level, as in the test before, leaves v as it was.
        EXPECT_FALSE(sevalue_to_native(value("({inner: {big: 1n}})"), &v));
        EXPECT_THAT(log.stop(), HasReport("type not supported!"));
    }
    EXPECT_EQ(v.getType(), ks::Value::Type::NONE);

    ks::ValueVector vector;
    {
        kstest::CapturedLog log;
        // Lists are more tolerant than maps: the BigInt at index 1 is logged, its slot stays NONE,
        // and the 3 after it keeps index 2.
        EXPECT_TRUE(sevalue_to_native(value("[1, 1n, 3]"), &vector));
        EXPECT_THAT(log.stop(), HasSubstr(std::string("E/ vector ") + typeid(ks::Value).name() +
                                          " convert error at 1\n"));
    }
    ASSERT_EQ(vector.size(), 3U);
    EXPECT_EQ(vector[1].getType(), ks::Value::Type::NONE);
    EXPECT_EQ(vector[2].asDouble(), 3.0);
    {
        kstest::CapturedLog log;
        // A length property alone does not make an object an array.
        EXPECT_FALSE(sevalue_to_native(value("({length: 2})"), &vector));
        EXPECT_THAT(log.stop(), HasSubstr("E/ [warn] failed to convert to ksstd::vector\n"));
    }
    // Array.isArray is true for a proxy around an array, and the conversion accepts one as well.
    EXPECT_TRUE(sevalue_to_native(value("new Proxy([4, 5], {})"), &vector));
    EXPECT_EQ(vector.size(), 2U);
}

TEST_F(ConversionsValueTest, SelfContainingObjectsDoNotRecurseForever) {
    ks::Value v = 1;
    kstest::CapturedLog log;
    // Each level leads to self, which is the same object again, so the nesting has no end. The
    // limit of 128 levels turns that into an ordinary failure, and v ends as NONE like after any
    // other nested failure.
    EXPECT_FALSE(sevalue_to_native(value("var o = {n: 1}; o.self = o; o"), &v));
    EXPECT_THAT(log.stop(), HasReport("Value nested deeper than 128 levels"));
    EXPECT_EQ(v.getType(), ks::Value::Type::NONE);

    // A sparse array's length must not size an allocation or a loop.
    ks::ValueVector vector;
    kstest::CapturedLog log2;
    // The array has no elements, yet its length of 4000000000 is legal because it fits in 32
    // unsigned bits. It has to be refused before any storage is sized by it.
    EXPECT_FALSE(sevalue_to_native(value("var s = []; s.length = 4000000000; s"), &vector));
    EXPECT_THAT(log2.stop(), HasSubstr("E/ Array length 4000000000 is too large to convert\n"));
    EXPECT_TRUE(vector.empty());
}

TEST_F(ConversionsValueTest, NumberVectorsFromArraysAndRawTypedArrayBytes) {
    std::vector<int32_t> ints;
    std::vector<float> floats;
    // A typed array is copied as raw bytes whatever its element type, so 1.0 arrives as its bit
    // pattern 0x3F800000, which is 1065353216.
    ASSERT_TRUE(sevalue_to_native(value("new Float32Array([1.0])"), &ints));
    EXPECT_EQ(ints, std::vector<int32_t>{1065353216}); // the float's bits
    ASSERT_TRUE(sevalue_to_native(value("new Float32Array([1.0])"), &floats));
    EXPECT_EQ(floats, std::vector<float>{1.0F});

    // An ordinary array is converted element by element instead: 1.9 is cut to 1 and the string
    // '3' becomes 3.
    ASSERT_TRUE(sevalue_to_native(value("[1.9, -2, '3']"), &ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{1, -2, 3}));
    ASSERT_TRUE(sevalue_to_native(value("[0.5, true]"), &floats));
    EXPECT_EQ(floats, (std::vector<float>{0.5F, 1.0F}));

    // Whole 4-byte elements of the view only: 6 bytes give one, nothing past the view is read.
    ASSERT_TRUE(
        sevalue_to_native(value("var b = new Uint8Array([1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0]); "
                                "new Int16Array(b.buffer, 2, 3)"),
                          &ints));
    // The view covers bytes 2 to 7, which are 0, 0, 2, 0, 0, 0. The first four read as
    // little-endian give 0x00020000, and the last two do not fill an element and are dropped.
    EXPECT_EQ(ints, std::vector<int32_t>{0x00020000});

    // undefined succeeds and empties the list left by the previous conversion.
    ASSERT_TRUE(sevalue_to_native(value("undefined"), &ints));
    EXPECT_TRUE(ints.empty());
    kstest::CapturedLog log;
    // A string has a length and indices too, but is not taken as a list.
    EXPECT_FALSE(sevalue_to_native(value("'1,2'"), &floats));
    EXPECT_THAT(log.stop(), HasSubstr("E/ [warn] failed to convert to ksstd::vector\n"));
}

TEST_F(ConversionsValueTest, StringBoolAndByteVectors) {
    std::vector<std::string> strings;
    kstest::CapturedLog log;
    // Numbers are turned into text, but the boolean is refused and reported at index 2. The list
    // still has four entries, so positions match the script array.
    ASSERT_TRUE(sevalue_to_native(value("['x', 5, true, null]"), &strings));
    EXPECT_THAT(log.stop(), HasSubstr(std::string("E/ vector ") + typeid(std::string).name() +
                                      " convert error at 2\n"));
    EXPECT_EQ(strings, (std::vector<std::string>{"x", "5", "", ""}));

    std::vector<bool> bools;
    // Elements that are not booleans follow script truthiness: 1 is true, 0 and null are false.
    ASSERT_TRUE(sevalue_to_native(value("[true, false, 1, 0, null]"), &bools));
    EXPECT_EQ(bools, (std::vector<bool>{true, false, true, false, false}));

    std::vector<uint8_t> bytes;
    // subarray shares memory with all and leaves out its end index, so the view covers bytes 2, 3
    // and 4. Copying must start at the view's offset, not at the start of the buffer.
    ASSERT_TRUE(sevalue_to_native(
        value("var all = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]); all.subarray(2, 5)"), &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 3, 4}));
    ASSERT_TRUE(sevalue_to_native(value("all.buffer"), &bytes));
    EXPECT_EQ(bytes.size(), 8U);
    // Plain numbers wrap to 8 bits and are not clamped: 256 becomes 0 and -1 becomes 255.
    ASSERT_TRUE(sevalue_to_native(value("[255, 256, -1]"), &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 0, 255}));
    kstest::CapturedLog log2;
    EXPECT_FALSE(sevalue_to_native(value("({})"), &bytes));
    EXPECT_THAT(log2.stop(), HasSubstr("E/ type error, ArrayBuffer/TypedArray/Array expected!\n"));
}

TEST_F(ConversionsValueTest, ByteBuffers) {
    // An 8-bit view of 4 bytes at offset 4 in a 16-byte buffer. The two sizes tell apart
    // conversions that honour the view, such as Data, from the one to ArrayBuffer, which takes the
    // entire buffer behind it.
    se::Value view = value(
        "var buf = new ArrayBuffer(16); new Uint8Array(buf).fill(9); "
        "new Uint8Array(buf, 4, 4)");
    ks::Data data;
    ASSERT_TRUE(sevalue_to_native(view, &data));
    EXPECT_EQ(data.getSize(), 4U);
    ASSERT_TRUE(sevalue_to_native(value("buf"), &data));
    EXPECT_EQ(data.getSize(), 16U);
    {
        kstest::CapturedLog log;
        EXPECT_FALSE(sevalue_to_native(value("[1, 2]"), &data));
        EXPECT_THAT(log.stop(), HasReport("Convert parameter to Data failed!"));
        EXPECT_EQ(data.getSize(), 16U); // keeps its contents
    }

    // Taken as a baseline, so the checks below measure what this conversion adds and do not depend
    // on the list being empty.
    const unsigned pending = ks::PendingReleaseList::size();
    ks::ArrayBuffer* buffer = nullptr;
    // The new buffer has a count of 1 and an entry in the pending list, so the test must not
    // release it itself; emptying the list in TearDown does that.
    ASSERT_TRUE(sevalue_to_native(view, &buffer));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->byteLength(), 16U); // the whole underlying buffer
    EXPECT_EQ(buffer->getRefCount(), 1);
    EXPECT_EQ(ks::PendingReleaseList::size(), pending + 1);
    se::Value back;
    ASSERT_TRUE(native_to_sevalue(*buffer, &back));
    // Converting back returns the very script object the buffer was made from, with no copy.
    EXPECT_EQ(back.toObject(), buffer->getJSArrayBuffer());
    EXPECT_FALSE(back.isAutoRooted());

    ks::ArrayBuffer* untouched = nullptr;
    EXPECT_FALSE(sevalue_to_native(value("({})"), &untouched));
    EXPECT_FALSE(sevalue_to_native(value("undefined"), &untouched));
    // An own property hides the inherited buffer accessor, so this typed array reports the number
    // 3 as its buffer. That must fail like the other bad inputs, leaving the pointer null and the
    // pending list no longer than before.
    EXPECT_FALSE(sevalue_to_native(
        value("var fake = new Uint8Array(2); Object.defineProperty(fake, 'buffer', {value: 3}); "
              "fake"),
        &untouched));
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(ks::PendingReleaseList::size(), pending + 1);
}

TEST_F(ConversionsValueTest, TypedArrayVariant) {
    ks::TypedArray arr;
    // The variant has no alternative for clamped arrays. The call still returns true, and arr
    // stays at index 0, where a default-constructed variant starts.
    EXPECT_TRUE(sevalue_to_native(value("new Uint8ClampedArray(4)"), &arr));
    EXPECT_EQ(arr.index(), 0U);
    EXPECT_TRUE(sevalue_to_native(value("[1, 2]"), &arr));
    EXPECT_EQ(arr.index(), 0U);

    struct PickCase {
        const char* code;
        // The index within the variant, so the table also pins the order in which its alternatives
        // are declared.
        size_t alternative;
    };
    const PickCase cases[] = {
        {"new Int8Array(4)", 1},    {"new Int16Array(4)", 2},   {"new Int32Array(4)", 3},
        {"new Uint8Array(4)", 4},   {"new Uint16Array(4)", 5},  {"new Uint32Array(4)", 6},
        {"new Float32Array(4)", 7}, {"new Float64Array(4)", 8},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.code);
        ks::TypedArray picked;
        EXPECT_TRUE(sevalue_to_native(value(c.code), &picked));
        EXPECT_EQ(picked.index(), c.alternative);
        // Length counts elements, not bytes, so it is 4 for each element size.
        EXPECT_EQ(ks::getTypedArrayLength(picked), 4U);
    }

    ks::TypedArray floats = ks::Float32Array();
    // The target already holds a Float32Array, so the source is seen as floats: four 16-bit
    // elements are 8 bytes, which makes two floats.
    ASSERT_TRUE(sevalue_to_native(value("new Int16Array([1, 2, 3, 4])"), &floats));
    ASSERT_EQ(floats.index(), 7U); // a held alternative stays
    EXPECT_EQ(ks::getTypedArrayLength(floats), 2U);
    EXPECT_TRUE(sevalue_to_native(value("({})"), &floats));
    EXPECT_EQ(ks::getTypedArrayLength(floats), 2U); // not a typed array: unchanged
    // null detaches the script array but keeps the alternative, so the variant is still a
    // Float32Array, now with length 0.
    EXPECT_TRUE(sevalue_to_native(value("null"), &floats));
    ASSERT_EQ(floats.index(), 7U);
    EXPECT_EQ(std::get<ks::Float32Array>(floats).getScriptTypedArray(), nullptr);
    EXPECT_EQ(ks::getTypedArrayLength(floats), 0U);
}

TEST_F(ConversionsValueTest, VariantValuesToScript) {
    se::Value out;
    ASSERT_TRUE(native_to_sevalue(ks::Value(7), &out));
    EXPECT_EQ(json(out), "7");
    // Above the signed 32-bit range, so it would print as -1 if it passed through an int.
    ASSERT_TRUE(native_to_sevalue(ks::Value(4294967295U), &out));
    EXPECT_EQ(json(out), "4294967295");
    ASSERT_TRUE(native_to_sevalue(ks::Value(), &out));
    EXPECT_TRUE(out.isNull());

    ks::ValueMap map{{"", ks::Value(1)}, {"k", ks::Value("v")}};
    ASSERT_TRUE(native_to_sevalue(ks::Value(map), &out));
    EXPECT_EQ(json(out), "{\"k\":\"v\"}");

    ks::ValueVector vector{ks::Value(1), ks::Value(static_cast<unsigned char>(2)), ks::Value(true)};
    {
        kstest::CapturedLog log;
        // The byte value has no script form. Its failure is logged and its slot prints as null,
        // while the elements around it keep their places.
        ASSERT_TRUE(native_to_sevalue(vector, &out)); // a single element does not fail the array
        EXPECT_THAT(log.stop(),
                    HasSubstr("E/ Could not the way to convert ks::Value::Type (1) type!\n"));
    }
    EXPECT_TRUE(out.isAutoRooted());
    EXPECT_EQ(json(out), "[1,null,true]");

    ks::ValueMapIntKey intKeys{{3, ks::Value("c")}, {-1, ks::Value(2.5)}};
    ASSERT_TRUE(native_to_sevalue(intKeys, &out));
    // Compares lengths only, so the order in which the two keys come out does not matter.
    EXPECT_EQ(json(out).size(), std::string("{\"3\":\"c\",\"-1\":2.5}").size());

    ks::ValueMap bad{{"b", ks::Value(static_cast<unsigned char>(1))}};
    {
        kstest::CapturedLog log;
        // A map fails as a whole on one bad entry, unlike the list above, and out is reset to
        // undefined instead of keeping its previous object.
        EXPECT_FALSE(native_to_sevalue(bad, &out));
        log.stop();
    }
    EXPECT_TRUE(out.isUndefined());
    kstest::CapturedLog log;
    EXPECT_FALSE(native_to_sevalue(ks::Value(static_cast<unsigned char>(1)), &out));
    EXPECT_THAT(log.stop(), HasSubstr("Could not the way to convert ks::Value::Type (1) type!"));
}

TEST_F(ConversionsValueTest, DataToScript) {
    ks::Data empty;
    se::Value out;
    // Empty data differs between the two conversions: the byte form gives null, the plain form
    // below an ArrayBuffer object.
    ASSERT_TRUE(native_to_sevalue_as_bytes(empty, &out));
    EXPECT_TRUE(out.isNull());
    ASSERT_TRUE(native_to_sevalue(empty, &out));
    ASSERT_TRUE(out.toObject()->isArrayBuffer());
    EXPECT_EQ(json(out), "{}");

    ks::Data data;
    const unsigned char bytes[] = {1, 2, 3};
    data.copy(bytes, 3);
    ASSERT_TRUE(native_to_sevalue_as_bytes(data, &out));
    EXPECT_TRUE(out.isAutoRooted());
    // The byte form gives a Uint8Array, whose elements scripts can index directly; the plain form
    // gives the bare ArrayBuffer.
    EXPECT_EQ(out.toObject()->getTypedArrayType(), se::Object::TypedArrayType::UINT8);
    EXPECT_EQ(json(out), "{\"0\":1,\"1\":2,\"2\":3}");
    ASSERT_TRUE(native_to_sevalue(data, &out));
    uint8_t* seen = nullptr;
    size_t length = 0;
    // seen points into the script buffer's own memory. Equal bytes at a different address show
    // that the script does not share storage with data.
    ASSERT_TRUE(out.toObject()->getArrayBufferData(&seen, &length));
    ASSERT_EQ(length, 3U);
    EXPECT_EQ(std::memcmp(seen, bytes, 3), 0);
    EXPECT_NE(seen, data.getBytes()); // a copy
}
