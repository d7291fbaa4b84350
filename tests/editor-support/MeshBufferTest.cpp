/*
 * Checks how staged vertex and index bytes travel through a MeshBuffer to the UI mesh buffers that
 * point at them. Data is appended to two stages, publishIndices and publishVertices copy it into
 * the arrays of the current position, and that position's UI mesh buffer is then pointed at those
 * arrays. A vertex stage that runs full publishes its position and moves on to the next one by
 * itself. rewind returns to position 0 and keeps the arrays made so far. The last case carries the
 * result on to a recording device.
 */
#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using ks::UIMeshBuffer;
using ks::middleware::IOTypedArray;
using ks::middleware::MeshBuffer;
using Kind = se::Object::TypedArrayType;

// Vertex i of a format: every float of it is i, so a misplaced block shows.
std::vector<float> vertices(uint32_t first, uint32_t count, int32_t format) {
    // Each vertex contributes format floats, so vertices(7, 1, 6) is six times 7.0. Vertex numbers
    // up to 65534 are exact in a float, so no two vertices of a full block look alike.
    std::vector<float> result;
    for (uint32_t v = first; v < first + count; ++v) {
        result.insert(result.end(), static_cast<std::size_t>(format), static_cast<float>(v));
    }
    return result;
}

// What a skeleton renderer does: make room (maybe moving on to the next position), then append.
void stage(MeshBuffer& buffer, const std::vector<float>& data, const std::vector<uint16_t>& idx) {
    const std::size_t vertexBytes = data.size() * sizeof(float);
    // The append must follow ensureRoom: that call can publish the current position and start a
    // new one, and appendBytes does not make room by itself.
    buffer.vertexStage().ensureRoom(vertexBytes, true);
    buffer.vertexStage().appendBytes(data.data(), vertexBytes);
    buffer.indexStage().ensureRoom(idx.size() * sizeof(uint16_t), true);
    buffer.indexStage().appendBytes(idx.data(), idx.size() * sizeof(uint16_t));
}

// Reads back what was published, from the start of the array to its write position and not to its
// capacity: 12 written bytes give six uint16_t. The write position has to be a multiple of
// sizeof(T), since the copy takes every written byte.
template <typename T>
std::vector<T> contents(const IOTypedArray& array) {
    std::vector<T> out(array.writePosition() / sizeof(T));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), array.data(), array.writePosition());
    return out;
}

class MeshBufferTest : public kstest::ScriptTest {};

TEST_F(MeshBufferTest, FormatsGiveTheirSizesAndAttributes) {
    static_assert(static_cast<int>(ks::gfx::Format::RGBA8) == 35);
    struct Case {
        int32_t format;
        uint32_t vertexBytes;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {6, 24, {"a_position", "a_texCoord", "a_color"}},
        {7, 28, {"a_position", "a_texCoord", "a_color", "a_color2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        MeshBuffer buffer(c.format);
        // Room for 65535 vertices: 65535 x 6 x 4 = 1572840 bytes for format 6, 1834980 for format
        // 7. Capacity and full limit are equal for vertices, so a need beyond the capacity also
        // counts as full; the index stage can grow to 100 times its first size before that
        // happens.
        const std::size_t stageBytes = 65535U * static_cast<std::size_t>(c.format) * 4U;
        EXPECT_EQ(buffer.vertexStage().capacity(), stageBytes);
        EXPECT_EQ(buffer.vertexStage().fullLimit(), stageBytes);
        EXPECT_EQ(buffer.indexStage().capacity(), 524280U);
        EXPECT_EQ(buffer.indexStage().fullLimit(), 52428000U);
        EXPECT_EQ(buffer.getBufferPos(), 0);
        ASSERT_EQ(buffer.uiMeshBuffers().size(), 1U);
        EXPECT_EQ(buffer.currentUIMeshBuffer(), buffer.uiMeshBuffers()[0]);
        EXPECT_NE(buffer.currentUIMeshBuffer()->getLayout(), nullptr); // its own layout block

        IOTypedArray* vb = buffer.vertexArray(0);
        IOTypedArray* ib = buffer.indexArray(0);
        ASSERT_NE(vb, nullptr);
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(vb->kind(), Kind::FLOAT32);
        EXPECT_EQ(ib->kind(), Kind::UINT16);
        EXPECT_EQ(vb->capacity(), stageBytes);
        EXPECT_EQ(ib->capacity(), 524280U);
        EXPECT_FALSE(vb->isPooled());
        EXPECT_EQ(buffer.vertexArray(1), nullptr);

        const UIMeshBuffer* ui = buffer.currentUIMeshBuffer();
        EXPECT_EQ(ui->getVertexFormatBytes(), c.vertexBytes);
        const std::vector<ks::gfx::Attribute>& attributes = ui->getAttributes();
        ASSERT_EQ(attributes.size(), c.names.size());
        // Both formats share this table; format 6 stops after three entries. The sizes add up as
        // 12 + 8 + 4 = 24 bytes, and the second colour makes 28.
        const ks::gfx::Format formats[] = {ks::gfx::Format::RGB32F, ks::gfx::Format::RG32F,
                                           ks::gfx::Format::RGBA8, ks::gfx::Format::RGBA8};
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            EXPECT_EQ(attributes[i].name, c.names[i]);
            EXPECT_EQ(attributes[i].format, formats[i]);
            EXPECT_EQ(attributes[i].isNormalized, i >= 2) << c.names[i]; // colours only
        }
    }
}

TEST_F(MeshBufferTest, PublishCopiesTheStagesAndPointsTheUIMeshBufferAtThem) {
    MeshBuffer buffer(6);
    UIMeshBuffer* ui = buffer.currentUIMeshBuffer();

    // Nothing staged: nothing changes.
    buffer.publishIndices();
    buffer.publishVertices();
    EXPECT_EQ(ui->getVData(), nullptr);
    EXPECT_EQ(ui->getIData(), nullptr);
    EXPECT_EQ(ui->getByteOffset(), 0U);
    EXPECT_EQ(buffer.vertexArray(0)->writePosition(), 0U);

    const std::vector<float> quad = vertices(0, 4, 6);
    const std::vector<uint16_t> indices = {0, 1, 2, 2, 3, 0};
    stage(buffer, quad, indices);
    buffer.publishIndices();
    buffer.publishVertices();
    IOTypedArray* vb = buffer.vertexArray(0);
    IOTypedArray* ib = buffer.indexArray(0);
    EXPECT_EQ(contents<float>(*vb), quad);
    EXPECT_EQ(contents<uint16_t>(*ib), indices);
    EXPECT_EQ(ui->getVData(), reinterpret_cast<float*>(vb->data()));
    // The length covers the whole array, counted in floats, while the byte offset checked below
    // tells how much of it is in use: 4 vertices x 24 bytes = 96.
    EXPECT_EQ(ui->getVDataLength(), vb->capacity() / 4);
    EXPECT_EQ(ui->getIData(), reinterpret_cast<uint16_t*>(ib->data()));
    EXPECT_EQ(ui->getIDataLength(), ib->capacity() / 2);
    EXPECT_EQ(ui->getByteOffset(), quad.size() * 4);

    // The script arrays are the published memory.
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(vb->scriptArray()->getTypedArrayData(&data, &length));
    EXPECT_EQ(data, vb->data());

    // rewind: back to the start, arrays kept for the next frame.
    buffer.rewind();
    EXPECT_EQ(buffer.vertexStage().writePosition(), 0U);
    EXPECT_EQ(buffer.indexStage().writePosition(), 0U);
    EXPECT_EQ(buffer.vertexArray(0), vb);
    EXPECT_EQ(buffer.vertexArray(0)->scriptArray(), vb->scriptArray());
}

TEST_F(MeshBufferTest, IndicesLongerThanTheArrayGrowIt) {
    MeshBuffer buffer(6, 8, 16); // an 8-byte index array
    const std::vector<uint16_t> indices = {0, 1, 2, 2, 3, 0, 4, 5, 6};
    // Nine indices take 18 bytes against the 8 of the index array, while the 7 vertices fit the 16
    // that the vertex array has room for.
    stage(buffer, vertices(0, 7, 6), indices);
    se::Object* before = buffer.indexArray(0)->scriptArray();
    buffer.publishIndices();
    IOTypedArray* ib = buffer.indexArray(0);
    EXPECT_GE(ib->capacity(), indices.size() * 2);
    EXPECT_NE(ib->scriptArray(), before);
    EXPECT_EQ(contents<uint16_t>(*ib), indices);
    EXPECT_EQ(buffer.currentUIMeshBuffer()->getIData(), reinterpret_cast<uint16_t*>(ib->data()));
}

TEST_F(MeshBufferTest, MoreThan65535VerticesMoveToTheNextPosition) {
    for (const int32_t format : {6, 7}) {
        SCOPED_TRACE(format);
        MeshBuffer buffer(format);
        // One block of the most vertices a UI mesh buffer holds, then one more vertex.
        stage(buffer, vertices(0, 65535, format), {0, 1, 2});
        EXPECT_EQ(buffer.getBufferPos(), 0);
        const std::vector<float> extra = vertices(7, 1, format);
        // For format 6 the need is 1572840 + 24 = 1572864 bytes, past the limit, so ensureRoom
        // moves on and reports full. The first block ended exactly on the limit and did not count
        // as full.
        EXPECT_TRUE(buffer.vertexStage().ensureRoom(extra.size() * 4, true));
        buffer.vertexStage().appendBytes(extra.data(), extra.size() * 4);
        buffer.indexStage().appendUint32(0); // two zero indices

        // Position 0 was published whole; position 1 has arrays and a UI mesh buffer of its own.
        ASSERT_EQ(buffer.getBufferPos(), 1);
        ASSERT_EQ(buffer.uiMeshBuffers().size(), 2U);
        UIMeshBuffer* first = buffer.uiMeshBuffers()[0];
        EXPECT_EQ(first->getByteOffset(), 65535U * static_cast<uint32_t>(format) * 4U);
        // The vertex stage alone ran full, yet the indices staged with it were published too, so
        // position 0 has both halves of its mesh.
        EXPECT_EQ(contents<uint16_t>(*buffer.indexArray(0)), (std::vector<uint16_t>{0, 1, 2}));
        EXPECT_EQ(buffer.currentUIMeshBuffer(), buffer.uiMeshBuffers()[1]);
        ASSERT_NE(buffer.vertexArray(1), nullptr);
        EXPECT_NE(buffer.vertexArray(1)->scriptArray(), buffer.vertexArray(0)->scriptArray());
        EXPECT_NE(buffer.indexArray(1)->scriptArray(), buffer.indexArray(0)->scriptArray());

        buffer.publishIndices();
        buffer.publishVertices();
        EXPECT_EQ(contents<float>(*buffer.vertexArray(1)), extra);
        EXPECT_EQ(buffer.uiMeshBuffers()[1]->getByteOffset(), extra.size() * 4);
        // Position 0 keeps what it published.
        EXPECT_EQ(first->getByteOffset(), 65535U * static_cast<uint32_t>(format) * 4U);

        // The next frame starts at position 0 again; positions stay.
        IOTypedArray* second = buffer.vertexArray(1);
        buffer.rewind();
        EXPECT_EQ(buffer.getBufferPos(), 0);
        EXPECT_EQ(buffer.vertexArray(1), second);
        EXPECT_EQ(buffer.uiMeshBuffers().size(), 2U);
        buffer.advance(); // an existing position is reused, not made again
        EXPECT_EQ(buffer.vertexArray(1), second);
        EXPECT_EQ(buffer.uiMeshBuffers().size(), 2U);
        EXPECT_EQ(buffer.vertexArray(2), nullptr);
    }
}

// A stage larger than its position's array: the array is flagged and the UI mesh buffer must not
// claim bytes that never reached it, so the upload sends nothing instead of reading past it.
TEST_F(MeshBufferTest, VerticesThatDoNotFitTheArrayPublishNoBytes) {
    MeshBuffer buffer(6, 64, 4); // 96-byte vertex arrays
    UIMeshBuffer* ui = buffer.currentUIMeshBuffer();
    stage(buffer, vertices(0, 2, 6), {0, 1, 0});
    // This first publish leaves a byte offset of 48, so the 0 expected later shows that a publish
    // that does not fit resets it rather than leaving the old value.
    buffer.publishVertices();
    ASSERT_EQ(ui->getByteOffset(), 48U);

    buffer.rewind();
    const std::vector<float> many = vertices(0, 10, 6); // 240 bytes: the stage grows, not the array
    stage(buffer, many, {0, 1, 2});
    ASSERT_EQ(buffer.vertexStage().writePosition(), 240U);
    buffer.publishIndices();
    buffer.publishVertices();
    IOTypedArray* vb = buffer.vertexArray(0);
    EXPECT_TRUE(vb->isOverflow());
    EXPECT_EQ(vb->writePosition(), 0U);
    EXPECT_EQ(ui->getByteOffset(), 0U);
    EXPECT_EQ(ui->getVDataLength(), 24U); // the array's own length bounds any upload

    // What the device receives from it: nothing.
    auto* device = new ks::gfx::test::RecordingDevice();
    ASSERT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
    ASSERT_NE(ui->acquireInputAssembler(device), nullptr);
    // An index offset of 3, matching the three staged indices, and a dirty mark ask for an upload,
    // so the lack of updates comes from the zero byte offset.
    ui->setIndexOffset(3);
    ui->setDirtyMark(1);
    ks::gfx::test::CallLog::clear();
    ui->uploadBuffers();
    for (const std::string& call : ks::gfx::test::CallLog::names()) {
        // rfind with position 0 tests for a prefix, so a logged call whose name starts with
        // Buffer.update fails the test.
        EXPECT_EQ(call.rfind("Buffer.update", 0), std::string::npos) << call;
    }
    // The UI mesh buffer is destroyed while the device still exists; the MeshBuffer itself goes
    // later, at the end of the scope.
    ui->destroy();
    device->destroy();
    delete device;
}

} // namespace
