/*
 * Checks typed reads and writes through a view over memory that belongs to a script ArrayBuffer.
 * Each test starts from the bytes 1 to 8, so the byte at position i holds i + 1 and expected
 * values can be worked out by hand. Access goes through the view's named methods or through the
 * tables that map a script method name to an accessor. Out-of-range access must log an error, read
 * as 0 and leave the memory alone.
 */
#include "kestrel/core/data/DataView.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <cstring>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

// A script ArrayBuffer holding 01 02 03 04 05 06 07 08, seen through a ks::ArrayBuffer.
class DataViewTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        se::Value value;
        ASSERT_TRUE(eval("new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]).buffer", &value));
        _buffer = new ks::ArrayBuffer();
        // The buffer roots the script object, so the bytes outlive the local value that ends with
        // this method.
        _buffer->setJSArrayBuffer(value.toObject());
        ASSERT_EQ(_buffer->byteLength(), 8U);
    }
    void TearDown() override {
        _buffer = nullptr; // unroots the script buffer while the engine runs
        kstest::ScriptTest::TearDown();
    }
    // Reads the memory without the view, so checks on a write do not depend on the view's getters.
    uint8_t byteAt(uint32_t i) const { return _buffer->getData()[i]; }

    ks::IntrusivePtr<ks::ArrayBuffer> _buffer;
};

} // namespace

TEST_F(DataViewTest, ReadsLittleEndianAtAnyBytePosition) {
    ks::DataView view(_buffer);
    // Positions 1 and 2 hold 02 and 03. With the low byte first that is 3 * 256 + 2 = 770, read
    // from an odd position.
    EXPECT_EQ(view.getUint16(1), 3 * 256 + 2);
    EXPECT_EQ(view.getUint32(4), 0x08070605U);
    EXPECT_EQ(view.getInt32(0), 0x04030201);

    _buffer->getData()[2] = 0xFF;
    EXPECT_EQ(view.getInt8(2), -1);
    EXPECT_EQ(view.getUint8(2), 255);

    ks::DataView shifted(_buffer, 4);
    EXPECT_EQ(shifted.getUint8(0), 5);
    // The end is a position in the buffer, not a length: offset 4 without a length runs to 8,
    // while offset 2 with length 4 ends at 6.
    EXPECT_EQ(shifted.byteEnd(), 8U);
    ks::DataView window(_buffer, 2, 4);
    EXPECT_EQ(window.byteEnd(), 6U);
}

TEST_F(DataViewTest, WritesOnlyTheLowBitsLowByteFirst) {
    ks::DataView view(_buffer);
    // Only 0x2345 of the value fits, so 0x45 goes to position 1 and 0x23 to position 2.
    view.setInt16(1, 0x12345);
    EXPECT_EQ(byteAt(1), 0x45);
    EXPECT_EQ(byteAt(2), 0x23);
    EXPECT_EQ(byteAt(3), 4); // untouched
    view.setUint8(0, -1);
    EXPECT_EQ(byteAt(0), 0xFF);
    view.setFloat32(4, 1.0F);
    // The bits of 1.0 as an IEEE single, read back as an integer to check the byte order as well
    // as the value.
    EXPECT_EQ(view.getUint32(4), 0x3F800000U);
    EXPECT_EQ(view.getFloat32(4), 1.0F);

    // The script sees the native write at once: the memory is the script buffer's.
    se::Value seen;
    ASSERT_TRUE(global()->setProperty("buf", se::Value(_buffer->getJSArrayBuffer())));
    ASSERT_TRUE(eval("new Uint8Array(buf)[2]", &seen));
    EXPECT_EQ(seen.toInt32(), 0x23);
}

TEST_F(DataViewTest, NameTablesPickTheAccessor) {
    _buffer->getData()[0] = 0xFE; // bytes FE FF ... read as -2 in every signed width
    _buffer->getData()[1] = 0xFF;
    _buffer->getData()[2] = 0xFF;
    _buffer->getData()[3] = 0xFF;
    ks::DataView view(_buffer);
    struct ReaderCase {
        const char* name;
        size_t alternative;
        int32_t expected;
    };
    // Alternative 0 stands for a name without an integer reader, and reading with it gives 0. For
    // getUint32 the bits 0xFFFFFFFE come back in a signed result, hence -2, while the narrower
    // unsigned reads keep their positive values.
    const ReaderCase cases[] = {
        {"getInt32", 1, -2},      {"getUint32", 2, -2}, {"getInt16", 3, -2},
        {"getUint16", 4, 0xFFFE}, {"getInt8", 5, -2},   {"getUint8", 6, 0xFE},
        {"getFloat64", 0, 0},     {"getFloat32", 0, 0}, {"", 0, 0},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ks::DataView::ReaderVariant reader = ks::DataView::findReader(c.name);
        EXPECT_EQ(reader.index(), c.alternative);
        EXPECT_EQ(ks::DataView::readWithReader(view, reader, 0), c.expected);
    }
    EXPECT_EQ(ks::DataView::intReaderMap().size(), 6U);

    struct WriterCase {
        const char* name;
        uint32_t width; // bytes written by 0x7F7F7F7F
    };
    const WriterCase writers[] = {{"setUint8", 1}, {"setInt8", 1},   {"setUint16", 2},
                                  {"setInt16", 2}, {"setUint32", 4}, {"setInt32", 4}};
    for (const WriterCase& c : writers) {
        SCOPED_TRACE(c.name);
        // Cleared for each writer, so bytes left by a wider one cannot be taken for its own.
        std::memset(_buffer->getData(), 0, 8);
        const ks::DataView::IntWriter writer = ks::DataView::findWriter(c.name);
        ASSERT_NE(writer, nullptr);
        (view.*writer)(1, 0x7F7F7F7F);
        // Writing starts at position 1, so a width of 2 must change positions 1 and 2 and leave
        // the other six at 0.
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(byteAt(i), i >= 1 && i <= c.width ? 0x7F : 0);
    }
    EXPECT_EQ(ks::DataView::findWriter("setFloat32"), nullptr);
    EXPECT_EQ(ks::DataView::intWriterMap().size(), 6U);
}

TEST_F(DataViewTest, AccessOutsideTheViewIsRefused) {
    ks::DataView view(_buffer, 4);
    {
        CapturedLog log;
        // The view covers the last four bytes, and index 1 plus 4 bytes makes 5, one more than it
        // has.
        EXPECT_EQ(view.getUint32(1), 0U); // bytes 5 to 8 of an 8-byte buffer
        EXPECT_THAT(log.stop(), HasSubstr("[ERROR]: DataView: read of 4 bytes at byte index 1 "
                                          "is outside the view (4 bytes)\n"));
    }
    {
        // 4 + 0xFFFFFFFC wraps to 0 in 32 bits: it must not reach byte 0.
        CapturedLog log;
        view.setUint8(0xFFFFFFFCU, 0x55);
        EXPECT_THAT(log.stop(), HasSubstr("[ERROR]: DataView: write of 1 bytes at byte index "
                                          "4294967292 is outside the view (4 bytes)\n"));
        // The whole buffer is compared, so a write that landed anywhere else would show too.
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(byteAt(i), i + 1);
    }
    {
        CapturedLog log;
        const ks::DataView::ReaderVariant reader = ks::DataView::findReader("getUint16");
        // Readers picked by name keep the same bounds: index 3 plus 2 bytes is again 5 of 4.
        EXPECT_EQ(ks::DataView::readWithReader(view, reader, 3), 0);
        EXPECT_THAT(log.stop(), HasSubstr("is outside the view"));
    }
    EXPECT_EQ(view.getUint8(3), 8); // the last byte is still inside
}

TEST_F(DataViewTest, ImpossibleRangesGiveAnEmptyView) {
    struct RangeCase {
        uint32_t offset;
        uint32_t length;
        const char* line;
    };
    // An empty range still has to start inside the buffer, so 9 with length 0 is refused. In the
    // last case the end is 4294967297; summed in 32 bits it would wrap to 1 and seem to fit.
    const RangeCase cases[] = {
        {9, 0, "[ERROR]: DataView: bytes 9 to 9 are outside the buffer (8 bytes)\n"},
        {4, 5, "[ERROR]: DataView: bytes 4 to 9 are outside the buffer (8 bytes)\n"},
        {0xFFFFFFFFU, 2,
         "[ERROR]: DataView: bytes 4294967295 to 4294967297 are outside the "
         "buffer (8 bytes)\n"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.line);
        CapturedLog log;
        ks::DataView view(_buffer, c.offset, c.length);
        // A refused range leaves the view at 0 to 0 instead of cutting it to fit, so even a read
        // at index 0 is outside and gives 0.
        EXPECT_EQ(view.byteOffset(), 0U);
        EXPECT_EQ(view.byteEnd(), 0U);
        EXPECT_EQ(view.getUint8(0), 0);
        EXPECT_THAT(log.stop(), HasSubstr(c.line));
    }

    ks::DataView none(nullptr);
    {
        CapturedLog log;
        EXPECT_EQ(none.getUint8(0), 0); // refused, nothing dereferenced
        EXPECT_THAT(log.stop(), HasSubstr("outside the view (0 bytes)\n"));
    }
    // Without a range the view takes in the whole buffer, so index 7 is its last byte.
    none.setBuffer(_buffer);
    EXPECT_EQ(none.getUint8(7), 8);
    none.setBuffer(nullptr);
    EXPECT_EQ(none.getBuffer(), nullptr);
    EXPECT_EQ(none.byteEnd(), 0U);
}

TEST_F(DataViewTest, KeepsTheScriptBufferAlive) {
    se::Object* script = _buffer->getJSArrayBuffer();
    EXPECT_TRUE(script->isRooted());
    ks::DataView view(_buffer);
    // One reference is the fixture's, the other the view's.
    EXPECT_EQ(_buffer->getRefCount(), 2);
    _buffer = nullptr; // the view's reference keeps the buffer and its root
    collectGarbage();
    EXPECT_EQ(view.getUint8(7), 8);
    EXPECT_TRUE(view.getBuffer()->getJSArrayBuffer()->isRooted());
    view.setBuffer(nullptr); // last reference: the script buffer is let go
}
