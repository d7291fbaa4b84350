/*
 * Exercises a mesh buffer between script arrays and GPU buffers. The fixture hands over vertex and
 * index arrays, marks how much of them was written, and reads the recording device's log to see
 * what an upload sent. Uploads need a dirty mark and written data, stay within the arrays and let
 * the GPU buffers only grow. A separate test lays a block of script memory under the offsets and
 * the dirty mark, without a device.
 */
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/UIMeshBuffer.h"

#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ks::UIMeshBuffer;
using ks::gfx::Format;
using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingBuffer;

std::vector<std::string> meshBufferCalls() {
    std::vector<std::string> calls;
    for (const std::string& name : CallLog::names()) {
        if (name.rfind("Buffer.", 0) == 0) calls.push_back(name);
    }
    return calls;
}

class UIMeshBufferGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        // Three floats, two floats and four bytes make a vertex of 12 + 8 + 4 = 24 bytes.
        buffer.initialize({{"a_position", Format::RGB32F},
                           {"a_texCoord", Format::RG32F},
                           {"a_color", Format::RGBA8}},
                          true);
        // These lengths are the upload limits: 1024 floats are 4096 bytes, and 600 indices are
        // 1200 bytes.
        vertices.assign(1024, 0.5F);
        indices.assign(600, 3);
        buffer.setVData(vertices.data(), static_cast<uint32_t>(vertices.size()));
        buffer.setIData(indices.data(), static_cast<uint32_t>(indices.size()));
    }
    void TearDown() override {
        // The buffer's GPU objects must go before the device that made them.
        buffer.destroy();
        device.destroy();
    }
    void written(uint32_t bytes, uint32_t indexCount) {
        buffer.setByteOffset(bytes);
        buffer.setIndexOffset(indexCount);
        buffer.setDirtyMark(1);
    }
    ks::gfx::test::RecordingDevice device;
    UIMeshBuffer buffer;
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
};

TEST_F(UIMeshBufferGpu, OneAssemblerSizedByTheVertexFormats) {
    EXPECT_EQ(buffer.getVertexFormatBytes(), 24U);
    ks::gfx::InputAssembler* ia = buffer.acquireInputAssembler(&device);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(buffer.acquireInputAssembler(&device), ia);
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::INPUT_ASSEMBLER), 1U);
    EXPECT_EQ(ia->getVertexBuffers().at(0)->getSize(), 72U);
    EXPECT_EQ(ia->getVertexBuffers().at(0)->getStride(), 24U);
    EXPECT_EQ(ia->getIndexBuffer()->getSize(), 6U);
    EXPECT_EQ(ia->getAttributes().size(), 3U);
}

TEST_F(UIMeshBufferGpu, UploadsOnlyWrittenDirtyDataAndBuffersOnlyGrow) {
    ks::gfx::InputAssembler* ia = buffer.acquireInputAssembler(&device);
    auto* vb = static_cast<RecordingBuffer*>(ia->getVertexBuffers()[0]);
    CallLog::clear();

    struct Case {
        uint32_t bytes, indexCount, dirty;
    };
    // Nothing is sent when no vertex bytes were written, even if dirty, or when data was written
    // but the dirty mark is 0.
    for (const Case& c : {Case{0, 6, 1}, Case{96, 6, 0}}) {
        buffer.setByteOffset(c.bytes);
        buffer.setIndexOffset(c.indexCount);
        buffer.setDirtyMark(c.dirty);
        buffer.uploadBuffers();
        EXPECT_TRUE(meshBufferCalls().empty()) << c.bytes << " " << c.dirty;
    }

    written(4096, 600);
    buffer.uploadBuffers();
    EXPECT_EQ(buffer.getDirtyMark(), 0U);
    EXPECT_EQ(meshBufferCalls(),
              (std::vector<std::string>{"Buffer.resize 4096", "Buffer.update 4096",
                                        "Buffer.resize 1200", "Buffer.update 1200"}));
    // A smaller frame keeps the sizes and sends only what was written.
    CallLog::clear();
    written(1024, 6);
    buffer.uploadBuffers();
    EXPECT_EQ(vb->getSize(), 4096U);
    EXPECT_EQ(ia->getIndexBuffer()->getSize(), 1200U);
    EXPECT_EQ(meshBufferCalls(),
              (std::vector<std::string>{"Buffer.update 1024", "Buffer.update 12"}));

    // More than the script arrays hold: nothing read past their ends.
    CallLog::clear();
    // One float more than the 4096 bytes available, and then one index more than the 600. Either
    // excess stops both uploads.
    written(4100, 6);
    buffer.uploadBuffers();
    written(96, 601);
    buffer.uploadBuffers();
    EXPECT_TRUE(meshBufferCalls().empty());
    // A refused upload clears the dirty mark too, so it is not tried again until something marks
    // the buffer dirty.
    EXPECT_EQ(buffer.getDirtyMark(), 0U);

    buffer.reset();
    EXPECT_EQ(buffer.getIndexOffset(), 0U);
    EXPECT_EQ(buffer.getByteOffset(), 96U); // vertices written by scripts stay
}

TEST(UIMeshBuffer, SharedLayoutIsScriptMemoryOfSixteenBytes) {
    UIMeshBuffer buffer;
    // Unlike in the fixture, the second argument is left out, and the layout stays null until a
    // block is synced.
    buffer.initialize({{"a_position", Format::RGB32F}});
    uint32_t block[4] = {10, 2, 3, 1};
    EXPECT_FALSE(buffer.syncSharedBufferToNative(block, 12));
    EXPECT_EQ(buffer.getLayout(), nullptr);
    ASSERT_TRUE(buffer.syncSharedBufferToNative(block, 16));
    EXPECT_EQ(buffer.getByteOffset(), 10U);
    // The setter writes straight into the script's block, with no copy in between.
    buffer.setIndexOffset(42);
    EXPECT_EQ(block[2], 42U);
    buffer.destroy();
    EXPECT_EQ(buffer.getLayout(), nullptr);
    EXPECT_EQ(block[2], 0U); // destroy resets the index offset first
}

} // namespace
