/*
 * Exercises native typed arrays against live script objects, so what one side writes is read back
 * through the other. Most tests evaluate a snippet, attach a native view to the resulting script
 * array, then read, write or copy through the type-erased ks::TypedArray functions and compare
 * values, log lines or root counts. Script variables declared by one snippet stay reachable in
 * later ones, which is how a test looks at the underlying buffer independently of the view. The
 * last test goes the other way and builds the arrays natively, then shows them to script. Refused
 * operations are expected to log a line and leave both the buffer and the root counts as they
 * were.
 */
#include "kestrel/core/data/TypedArray.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

// Supplies make(), which pairs a script expression with the native element type under test. The
// two types need not match: a DataView can be attached as a Float64Array.
class TypedArrayTest : public kstest::ScriptTest {
protected:
    // A view attached to the script array the code evaluates to.
    template <typename A>
    A make(const char* code) {
        // This Value goes away when make() returns. The array handed back stays usable because an
        // attached view roots its script object itself.
        se::Value value;
        EXPECT_TRUE(eval(code, &value));
        A arr;
        arr.setScriptTypedArray(value.toObject());
        return arr;
    }
};

} // namespace

TEST_F(TypedArrayTest, AttachesToTheScriptView) {
    auto arr = make<ks::Uint16Array>("var buf = new ArrayBuffer(16); new Uint16Array(buf, 4, 3)");
    EXPECT_EQ(arr.byteOffset(), 4U);
    // Offsets and byte lengths are in bytes while length() counts elements: 3 elements of 2 bytes
    // start at byte 4 and cover 6 of the 16 bytes.
    EXPECT_EQ(arr.byteLength(), 6U);
    EXPECT_EQ(arr.bufferLength(), 16U);
    EXPECT_EQ(arr.length(), 3U);
    ASSERT_NE(arr.buffer(), nullptr);
    // data() already includes the view's offset, so callers must not add byteOffset() again.
    EXPECT_EQ(arr.data(), arr.buffer()->getData() + 4);
    // The raw pointer owns nothing. It is still valid at the end of the test only because the
    // variant below keeps a root of its own.
    se::Object* script = arr.getScriptTypedArray();
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->isRooted());

    ks::TypedArray variant = arr; // a second holder roots the script array again
    EXPECT_EQ(script->getRootCount(), 2U);
    ks::writeTypedArrayElement(variant, 2, ks::TypedArrayElementValue(uint16_t{0xBEEF}));
    se::Value seen;
    ASSERT_TRUE(eval("new Uint16Array(buf)[4]", &seen)); // byte 8 = element 2 of the view
    // Read as unsigned 16-bit, 0xBEEF comes back as 48879; a signed reading would be negative.
    EXPECT_EQ(seen.toInt32(), 0xBEEF);

    // Attaching null is how a view is detached. It gives up this holder's root, taking the count
    // from 2 to 1, and resets each reported property to zero or null.
    arr.setScriptTypedArray(nullptr);
    EXPECT_EQ(arr.buffer(), nullptr);
    EXPECT_EQ(arr.byteOffset(), 0U);
    EXPECT_EQ(arr.byteLength(), 0U);
    EXPECT_EQ(arr.bufferLength(), 0U);
    EXPECT_EQ(arr.data(), nullptr);
    EXPECT_EQ(script->getRootCount(), 1U);
}

TEST_F(TypedArrayTest, LengthAndElementSizePerType) {
    // A default-constructed variant refers to no array, and the free functions must accept it:
    // sizes are 0 and a read gives the zero of the requested type.
    ks::TypedArray none;
    EXPECT_EQ(ks::getTypedArrayLength(none), 0U);
    EXPECT_EQ(ks::getTypedArrayBytesPerElement(none), 0U);
    EXPECT_EQ(ks::readTypedArrayElement<double>(none, 0), 0.0);

    // A DataView of 20 bytes seen as doubles: two whole elements.
    ks::TypedArray f64 = make<ks::Float64Array>("new DataView(new ArrayBuffer(20))");
    // 20 bytes divided by 8 is 2 with 4 left over; the incomplete tail is not counted as an
    // element.
    EXPECT_EQ(ks::getTypedArrayLength(f64), 2U);
    EXPECT_EQ(ks::getTypedArrayBytesPerElement(f64), 8U);

    struct SizeCase {
        ks::TypedArray arr;
        uint32_t size;
    };
    // Six elements in each row make a mix-up of bytes and elements visible: the Int16Array spans
    // 12 bytes, and only dividing by 2 gives 6 again.
    const SizeCase cases[] = {
        {make<ks::Int8Array>("new Int8Array(6)"), 1},
        {make<ks::Uint8Array>("new Uint8Array(6)"), 1},
        {make<ks::Int16Array>("new Int16Array(6)"), 2},
        {make<ks::Uint16Array>("new Uint16Array(6)"), 2},
        {make<ks::Int32Array>("new Int32Array(6)"), 4},
        {make<ks::Uint32Array>("new Uint32Array(6)"), 4},
        {make<ks::Float32Array>("new Float32Array(6)"), 4},
        {make<ks::Float64Array>("new Float64Array(6)"), 8},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(ks::getTypedArrayBytesPerElement(c.arr), c.size);
        EXPECT_EQ(ks::getTypedArrayLength(c.arr), 6U);
    }
}

TEST_F(TypedArrayTest, ElementConversions) {
    ks::TypedArray i8 = make<ks::Int8Array>("new Int8Array(4)");
    ks::TypedArray u8 = make<ks::Uint8Array>("new Uint8Array(4)");
    ks::TypedArray u16 = make<ks::Uint16Array>("new Uint16Array(4)");
    ks::TypedArray u32 = make<ks::Uint32Array>("new Uint32Array(4)");
    ks::TypedArray i16 = make<ks::Int16Array>("new Int16Array(4)");
    ks::TypedArray f32 = make<ks::Float32Array>("new Float32Array(4)");

    // Fractions are cut toward zero, so 3.9 stores 3 and -3.9 stores -3, where rounding down would
    // give -4.
    ks::writeTypedArrayElement(i8, 0, 3.9);
    EXPECT_EQ(ks::readTypedArrayElement<int32_t>(i8, 0), 3);
    ks::writeTypedArrayElement(i8, 1, -3.9F);
    EXPECT_EQ(ks::readTypedArrayElement<int8_t>(i8, 1), -3);
    // Integers too wide for the element keep their low bits: 300 is 256 + 44, so 44 is stored.
    ks::writeTypedArrayElement(u8, 0, int32_t{300});
    EXPECT_EQ(ks::readTypedArrayElement<uint8_t>(u8, 0), 44);
    // The -1 is sign-extended to 16 bits first. Reading the element as double then gives 65535,
    // since the element type decides the sign and not the type that was written.
    ks::writeTypedArrayElement(u16, 0, int8_t{-1});
    EXPECT_EQ(ks::readTypedArrayElement<uint16_t>(u16, 0), 0xFFFF);
    EXPECT_EQ(ks::readTypedArrayElement<double>(u16, 0), 65535.0);
    // The low 16 bits are 0x8001, which as a signed value is 32769 - 65536 = -32767.
    ks::writeTypedArrayElement(i16, 0, uint32_t{0xFFFF8001U});
    EXPECT_EQ(ks::readTypedArrayElement<int16_t>(i16, 0), -32767);
    ks::writeTypedArrayElement(f32, 0, int32_t{-7});
    EXPECT_EQ(ks::readTypedArrayElement<double>(f32, 0), -7.0);
    ks::writeTypedArrayElement(f32, 1, 0.1); // nearest float
    // Widening the stored float does not bring back the digits lost on the write, so the
    // comparison is with 0.1F widened and not with the double 0.1.
    EXPECT_EQ(ks::readTypedArrayElement<double>(f32, 1), static_cast<double>(0.1F));

    // Floating values the destination cannot hold get a defined result.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For unsigned 32-bit elements the range ends at 0 and 4294967295. The value 4000000000 lies
    // above the int32 maximum of 2147483647 yet fits, so it must not be clamped to the signed
    // range on its way.
    ks::writeTypedArrayElement(u32, 0, -1.5);
    EXPECT_EQ(ks::readTypedArrayElement<uint32_t>(u32, 0), 0U);
    ks::writeTypedArrayElement(u32, 1, 1e12);
    EXPECT_EQ(ks::readTypedArrayElement<uint32_t>(u32, 1), 0xFFFFFFFFU);
    ks::writeTypedArrayElement(u32, 2, 4000000000.0);
    EXPECT_EQ(ks::readTypedArrayElement<uint32_t>(u32, 2), 4000000000U);
    ks::writeTypedArrayElement(i16, 1, 1e12); // saturates to int32 max, then keeps 16 bits
    // The int32 maximum is 0x7FFFFFFF; its low 16 bits are 0xFFFF, which reads as -1.
    EXPECT_EQ(ks::readTypedArrayElement<int16_t>(i16, 1), -1);
    ks::writeTypedArrayElement(i8, 2, nan);
    EXPECT_EQ(ks::readTypedArrayElement<int8_t>(i8, 2), 0);
    // A float element can represent NaN, so this covers the integer read as well as the integer
    // write above.
    ks::writeTypedArrayElement(f32, 2, nan);
    EXPECT_EQ(ks::readTypedArrayElement<int32_t>(f32, 2), 0);

    // No value, no change.
    ks::writeTypedArrayElement(u8, 0, ks::TypedArrayElementValue{});
    // 44 is what the write of 300 left in this element.
    EXPECT_EQ(ks::readTypedArrayElement<uint8_t>(u8, 0), 44);
}

TEST_F(TypedArrayTest, CopyConvertsOrCopiesInOneBlock) {
    ks::TypedArray src = make<ks::Float32Array>("new Float32Array([1.5, -2.5])");
    ks::TypedArray dst = make<ks::Int16Array>("var dst = new Int16Array(4); dst");
    // The second argument is an element index in the destination. 1.5 and -2.5 are cut to 1 and -2
    // and land in elements 1 and 2, leaving 0 and 3 untouched.
    ks::copyTypedArray(dst, 1, src);
    se::Value seen;
    ASSERT_TRUE(eval("Array.from(dst).join(',')", &seen));
    EXPECT_EQ(seen.toString(), "0,1,-2,0");

    ks::TypedArray same = make<ks::Int16Array>("new Int16Array([7, 8])");
    // Source and destination share an element type here, so no conversion is needed and the values
    // arrive unchanged in elements 2 and 3.
    ks::copyTypedArray(dst, 2, same);
    ASSERT_TRUE(eval("Array.from(dst).join(',')", &seen));
    EXPECT_EQ(seen.toString(), "0,1,7,8");

    // Overlapping views of one buffer copy as if through a temporary.
    ks::TypedArray whole = make<ks::Int16Array>("dst");
    ks::TypedArray head = make<ks::Int16Array>("new Int16Array(dst.buffer, 0, 3)");
    // The source is 0,1,7 and the destination starts one element later in the same memory. A plain
    // forward loop would reread what it had just written and end with 0,0,0,0.
    ks::copyTypedArray(whole, 1, head);
    ASSERT_TRUE(eval("Array.from(dst).join(',')", &seen));
    EXPECT_EQ(seen.toString(), "0,0,1,7");
}

TEST_F(TypedArrayTest, IndicesOutsideTheViewAreRefused) {
    // The view covers only the 3 and the 4 in the middle of the buffer. An access just past the
    // view would still hit valid memory, so it has to be caught by the view's own length and not
    // by the buffer's.
    ks::TypedArray u8 = make<ks::Uint8Array>(
        "var all = new Uint8Array([1, 2, 3, 4, 5, 6]); "
        "new Uint8Array(all.buffer, 2, 2)");
    {
        CapturedLog log;
        EXPECT_EQ(ks::readTypedArrayElement<int32_t>(u8, 2), 0);
        EXPECT_THAT(log.stop(), HasSubstr("[ERROR]: TypedArray: element 2 read outside the view "
                                          "(2 elements)\n"));
    }
    {
        CapturedLog log;
        // The largest 32-bit index: a bounds check that added 1 to it in 32 bits would wrap to 0
        // and let the write through.
        ks::writeTypedArrayElement(u8, 0xFFFFFFFFU, int32_t{9});
        EXPECT_THAT(log.stop(), HasSubstr("[ERROR]: TypedArray: element 4294967295 written "
                                          "outside the view (2 elements)\n"));
    }
    {
        ks::TypedArray three = make<ks::Uint8Array>("new Uint8Array([9, 9, 9])");
        CapturedLog log;
        // A copy that does not fit is refused whole; the two elements that would fit are not
        // written either. In the second call 4294967295 + 3 wraps to 2 in 32 bits, which would
        // look like an exact fit for two elements.
        ks::copyTypedArray(u8, 0, three);
        ks::copyTypedArray(u8, 0xFFFFFFFFU, three);
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr("[ERROR]: TypedArray: 3 elements copied at element 0 do not "
                                   "fit the destination (2 elements)\n"));
        EXPECT_THAT(out, HasSubstr("3 elements copied at element 4294967295 do not fit"));
    }
    se::Value seen;
    // Reading through the full array shows the view's neighbours too, so a stray write outside the
    // view would appear here.
    ASSERT_TRUE(eval("Array.from(all).join(',')", &seen));
    EXPECT_EQ(seen.toString(), "1,2,3,4,5,6");
}

TEST_F(TypedArrayTest, ViewPropertiesAScriptRedefinedAreChecked) {
    // One script array whose own property hides the built-in one, with the log line that attaching
    // it must produce.
    struct LieCase {
        const char* code;
        const char* line;
    };
    // The numbers reported by script cannot be relied on to describe the real memory. The offset
    // -8 must stay negative in the message instead of turning into a huge unsigned value. The last
    // row gives the string '2': it prints like the number 2, which would fit in 4 bytes, but it is
    // refused because it is not a number.
    const LieCase cases[] = {
        {"var a = new Uint8Array(4); Object.defineProperty(a, 'byteLength', {value: 4096}); a",
         "[ERROR]: TypedArray: view (offset 0, length 4096) does not fit its buffer of 4 bytes\n"},
        {"var b = new Uint8Array(4); Object.defineProperty(b, 'byteOffset', {value: -8}); b",
         "[ERROR]: TypedArray: view (offset -8, length 4) does not fit its buffer of 4 bytes\n"},
        {"var c = new Uint8Array(4); Object.defineProperty(c, 'buffer', {value: {}}); c",
         "[ERROR]: ArrayBuffer: the script object is not an ArrayBuffer\n"},
        {"var d = new Uint8Array(4); Object.defineProperty(d, 'byteLength', {value: '2'}); d",
         "[ERROR]: TypedArray: view (offset 0, length 2) does not fit its buffer of 4 bytes\n"},
    };
    for (const LieCase& c : cases) {
        SCOPED_TRACE(c.code);
        se::Value value;
        ASSERT_TRUE(eval(c.code, &value));
        ks::Uint8Array arr;
        // Taken before the attempt, so the check at the end of the loop compares against whatever
        // roots the evaluated value already has.
        const uint32_t roots = value.toObject()->getRootCount();
        CapturedLog log;
        arr.setScriptTypedArray(value.toObject());
        EXPECT_THAT(log.stop(), HasSubstr(c.line));
        EXPECT_EQ(arr.getScriptTypedArray(), nullptr);
        EXPECT_EQ(arr.data(), nullptr);
        EXPECT_EQ(arr.length(), 0U);
        EXPECT_EQ(value.toObject()->getRootCount(), roots); // let go again
    }
}

TEST_F(TypedArrayTest, MadeNativelyFromACountOrOverABuffer) {
    // With only a count, the array makes its own script object and buffer: 5 floats of 4 bytes
    // give 20 bytes, all zero.
    ks::Float32Array floats(5);
    ASSERT_NE(floats.buffer(), nullptr);
    EXPECT_EQ(floats.length(), 5U);
    EXPECT_EQ(floats.byteLength(), 20U);
    EXPECT_TRUE(floats.getScriptTypedArray()->isRooted());
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(floats.data()[i], 0);

    ks::IntrusivePtr<ks::ArrayBuffer> buffer = new ks::ArrayBuffer(16);
    // The arguments are a byte offset and a byte length, so 6 means three 16-bit elements, not
    // six.
    ks::Uint16Array view(buffer.get(), 4, 6);
    ASSERT_EQ(view.buffer(), buffer.get());
    EXPECT_EQ(view.data(), buffer->getData() + 4);
    EXPECT_EQ(view.length(), 3U);
    EXPECT_EQ(view.bufferLength(), 16U);
    // The script array sees the same bytes.
    view.data()[0] = 0x34;
    // Typed arrays use the machine's byte order, so on a little-endian machine the bytes 0x34,
    // 0x12 form 0x1234.
    view.data()[1] = 0x12;
    global()->setProperty("nativeView", se::Value(view.getScriptTypedArray()));
    se::Value seen;
    // Packs two facts into one number: the length 3 in the upper half and the first element,
    // 0x1234, in the lower half, 201268 in total.
    ASSERT_TRUE(eval("nativeView.length * 0x10000 + nativeView[0]", &seen));
    EXPECT_EQ(seen.toInt32(), 3 * 0x10000 + 0x1234);

    CapturedLog log;
    // Three ways to fail: bytes 10 to 16 run one past a 16-byte buffer, offset 2 is no multiple of
    // the 4-byte element although 2 + 8 fits, and there is no buffer at all. Each constructor
    // still completes and leaves a view without a buffer.
    ks::Uint8Array outside(buffer.get(), 10, 7);
    ks::Uint32Array unaligned(buffer.get(), 2, 8);
    ks::Uint8Array none(nullptr, 0, 0);
    const std::string captured = log.stop();
    EXPECT_EQ(outside.buffer(), nullptr);
    EXPECT_EQ(unaligned.buffer(), nullptr);
    EXPECT_EQ(none.buffer(), nullptr);
    EXPECT_THAT(captured, HasSubstr("does not fit its buffer of 16 bytes"));
}
