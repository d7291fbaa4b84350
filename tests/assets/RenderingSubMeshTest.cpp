/*
 * Checks what a rendering sub-mesh derives from its mesh's CPU bytes and from its own vertex
 * buffers. The fixture writes a small quad by hand, so positions and indices have known values.
 * Geometric info, flat buffers and joint-mapped buffers are built on request from the mesh, so
 * setMesh and setSubMeshIdx must come first; the vertex id stream needs only the vertex buffers.
 * Changed mesh bytes show in the geometric info only after its cache is dropped. destroy frees the
 * buffer made for joint mapping and leaves those the sub-mesh was given.
 */
#include "kestrel/assets/RenderingSubMesh.h"

#include "kestrel/foundation/math/MathBase.h"
#include "tests/support/LogLines.h"
#include "tests/support/MeshFixtures.h"

#include <gmock/gmock.h>

namespace {

using ks::gfx::Format;
using kstest::attribute;
using kstest::bundle;
using kstest::CapturedLog;
using kstest::put;
using testing::ElementsAre;
using testing::HasSubstr;

class RenderingSubMeshTest : public kstest::MeshDeviceTest {
protected:
    // Four vertices of stride 12 at 0 (positions (i, 2i, -i)), six 16-bit indices at 48.
    ks::IntrusivePtr<ks::Mesh> quadMesh(Format format = Format::RGB32F, bool indexed = true) {
        std::vector<uint8_t> bytes(60, 0);
        for (uint32_t v = 0; v < 4; ++v) {
            const float p[3] = {float(v), float(2 * v), -float(v)};
            for (uint32_t c = 0; c < 3; ++c) put(bytes, v * 12 + c * 4, p[c]);
        }
        const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
        for (uint32_t i = 0; i < 6; ++i) put(bytes, 48 + i * 2, indices[i]);
        ks::Mesh::IStruct layout;
        layout.vertexBundles.push_back(bundle(0, 4, 12, {attribute("a_position", format)}));
        ks::Mesh::ISubMesh primitive;
        primitive.vertexBundelIndices = {0};
        if (indexed) primitive.indexView = ks::IMeshBufferView{48, 12, 6, 2};
        layout.primitives.push_back(primitive);
        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset({layout, kstest::blobOf(bytes)});
        return mesh;
    }

    ks::IntrusivePtr<ks::gfx::Buffer> buffer(uint32_t size, uint32_t stride) {
        ks::gfx::BufferInfo info;
        info.usage = ks::gfx::BufferUsageBit::VERTEX;
        info.memUsage = ks::gfx::MemoryUsageBit::DEVICE;
        info.size = size;
        info.stride = stride;
        return device->createBuffer(info);
    }

    // The sub-mesh gets its own 48-byte buffer, separate from the mesh's bytes and not filled from
    // them. mesh may be null.
    ks::IntrusivePtr<ks::RenderingSubMesh> subMeshOf(ks::Mesh* mesh, Format format) {
        ks::IntrusivePtr<ks::RenderingSubMesh> sub =
            new ks::RenderingSubMesh({buffer(48, 12)}, {attribute("a_position", format)},
                                     ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        sub->setMesh(mesh);
        sub->setSubMeshIdx(0);
        return sub;
    }
};

TEST_F(RenderingSubMeshTest, GeometricInfoNeedsTheMeshAndUsablePositions) {
    ks::IntrusivePtr<ks::Mesh> mesh = quadMesh();
    ks::IntrusivePtr<ks::RenderingSubMesh> sub = subMeshOf(nullptr, Format::RGB32F);
    // Without a mesh the shared empty info comes back, and asking must not cache it: after setMesh
    // the next call has to build the real one.
    const ks::IGeometricInfo& empty = sub->getGeometricInfo();
    EXPECT_EQ(empty.positions.length(), 0U);
    EXPECT_FALSE(empty.indices.has_value());

    sub->setMesh(mesh.get());
    const ks::IGeometricInfo& info = sub->getGeometricInfo();
    EXPECT_NE(&info, &empty);
    EXPECT_EQ(info.positions.length(), 12U);
    EXPECT_EQ(info.boundingBox.min, ks::Vec3(0, 0, -3));
    EXPECT_EQ(info.boundingBox.max, ks::Vec3(3, 6, 0));
    ASSERT_TRUE(info.indices.has_value());
    EXPECT_TRUE(std::holds_alternative<ks::Uint16Array>(*info.indices));
    EXPECT_EQ(&sub->getGeometricInfo(), &info); // cached

    // The cache is dropped and rebuilt from the mesh's current bytes.
    float moved = 9.0F;
    // Overwrites the x of vertex 0. 9 exceeds the old maximum of 3, so the box shows whether the
    // new bytes were read.
    std::memcpy(mesh->getData().data(), &moved, 4);
    sub->invalidateGeometricInfo();
    EXPECT_EQ(sub->getGeometricInfo().boundingBox.max.x, 9.0F);

    // Unindexed: the indices hold the empty alternative.
    ks::IntrusivePtr<ks::Mesh> plain = quadMesh(Format::RGB32F, false);
    ks::IntrusivePtr<ks::RenderingSubMesh> unindexed = subMeshOf(plain.get(), Format::RGB32F);
    ASSERT_TRUE(unindexed->getGeometricInfo().indices.has_value());
    // There are two kinds of missing indices: the optional is unset when there was no mesh to
    // read, and holds monostate when the mesh simply has none.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*unindexed->getGeometricInfo().indices));
}

TEST_F(RenderingSubMeshTest, PositionsFollowTheirFormat) {
    struct Case {
        Format format;
        uint32_t floats; // 0: the shared empty info
        ks::Vec3 max;
        const char* what;
    };
    // The same 48 bytes read as each format: 4 x RGB32F, 6 x RG32F, 3 x RGBA32F, halves.
    const Case cases[] = {
        {Format::RG32F, 12, ks::Vec3(6, 4, 0), "two floats per vertex, z 0"},
        {Format::RGBA32F, 9, ks::Vec3(2, 3, 6), "the fourth float dropped"},
        {Format::R32F, 0, ks::Vec3(), "a format outside the six"},
        {Format::RGB8, 0, ks::Vec3(), "bytes"},
    };
    // The floats are 0 0 0 1 2 -1 2 4 -2 3 6 -3, the sign of zero aside. As RG32F the pairs reach
    // x 6 and y 4; as RGBA32F the triples (0, 0, 0), (2, -1, 2) and (-2, 3, 6) reach 2, 3 and 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::IntrusivePtr<ks::Mesh> mesh = quadMesh(c.format);
        // The view is refitted to the same 48 bytes: RG32F takes 8 bytes per vertex and gives 6
        // vertices, RGBA32F takes 16 and gives 3.
        mesh->getStruct().vertexBundles[0].view.stride = ks::gfx::getFormatInfo(c.format).size;
        mesh->getStruct().vertexBundles[0].view.count = 48 / ks::gfx::getFormatInfo(c.format).size;
        ks::IntrusivePtr<ks::RenderingSubMesh> sub = subMeshOf(mesh.get(), c.format);
        const ks::IGeometricInfo& info = sub->getGeometricInfo();
        EXPECT_EQ(info.positions.length(), c.floats);
        if (c.floats > 0) {
            EXPECT_EQ(info.boundingBox.max, c.max);
        }
    }

    // Halves are widened exactly.
    std::vector<uint8_t> bytes;
    // A half has a sign bit, five exponent bits biased by 15 and ten fraction bits: 0xC000 is
    // negative with exponent 16, so -2, and 0x3800 has exponent 14, so 0.5.
    const uint16_t halves[] = {0x3C00, 0xC000, 0x8000, 0x0000, 0x4000, 0x3800};
    for (uint32_t i = 0; i < 6; ++i) put(bytes, i * 2, halves[i]);
    ks::Mesh::IStruct layout;
    layout.vertexBundles.push_back(bundle(0, 2, 6, {attribute("a_position", Format::RGB16F)}));
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0};
    layout.primitives.push_back(primitive);
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, kstest::blobOf(bytes)});
    ks::IntrusivePtr<ks::RenderingSubMesh> sub = subMeshOf(mesh.get(), Format::RGB16F);
    EXPECT_THAT(kstest::elementsOf(sub->getGeometricInfo().positions),
                ElementsAre(1.0F, -2.0F, -0.0F, 0.0F, 2.0F, 0.5F));
    EXPECT_EQ(sub->getGeometricInfo().boundingBox.min, ks::Vec3(0, -2, -0.0F));
}

TEST_F(RenderingSubMeshTest, FlatBuffersFollowTheIndices) {
    ks::IntrusivePtr<ks::Mesh> mesh = quadMesh();
    ks::IntrusivePtr<ks::RenderingSubMesh> sub = subMeshOf(mesh.get(), Format::RGB32F);
    // One entry is written per index, not per vertex, so the 4 vertices become 6 x 12 = 72 bytes
    // and shared corners are repeated.
    sub->genFlatBuffers();
    ASSERT_EQ(sub->getFlatBuffers().size(), 1U);
    const ks::IFlatBuffer& flat = sub->getFlatBuffers()[0];
    EXPECT_EQ(flat.count, 6U);
    EXPECT_EQ(flat.stride, 12U);
    ASSERT_EQ(flat.buffer.byteLength(), 72U);
    EXPECT_EQ(kstest::get<float>(flat.buffer.data(), 5 * 12), 3.0F); // index 3
    sub->genFlatBuffers();                                           // built once
    EXPECT_EQ(sub->getFlatBuffers().size(), 1U);

    ks::IntrusivePtr<ks::Mesh> plain = quadMesh(Format::RGB32F, false);
    ks::IntrusivePtr<ks::RenderingSubMesh> unindexed = subMeshOf(plain.get(), Format::RGB32F);
    unindexed->genFlatBuffers();
    ASSERT_EQ(unindexed->getFlatBuffers().size(), 1U);
    EXPECT_EQ(unindexed->getFlatBuffers()[0].count, 4U);
    EXPECT_EQ(unindexed->getFlatBuffers()[0].buffer.byteLength(), 48U);

    // An index past the data is skipped (its vertex stays zero), with a log line.
    ks::IntrusivePtr<ks::Mesh> damaged = quadMesh();
    const uint16_t far = 1000;
    // Replaces the first index, 0, in the mesh data itself. 1000 x 12 = 12000 lies far beyond the
    // 60 bytes.
    std::memcpy(damaged->getData().data() + 48, &far, 2);
    ks::IntrusivePtr<ks::RenderingSubMesh> bad = subMeshOf(damaged.get(), Format::RGB32F);
    CapturedLog log;
    bad->genFlatBuffers();
    EXPECT_THAT(log.stop(), HasSubstr("1 indices of bundle 0 point past the mesh data"));
    ASSERT_EQ(bad->getFlatBuffers().size(), 1U);
    EXPECT_EQ(kstest::get<float>(bad->getFlatBuffers()[0].buffer.data(), 0), 0.0F);
    // The entry after the skipped one is still vertex 1, so one bad index costs only its own
    // entry.
    EXPECT_EQ(kstest::get<float>(bad->getFlatBuffers()[0].buffer.data(), 12), 1.0F);
}

TEST_F(RenderingSubMeshTest, JointsAreRemappedThroughTheJointMap) {
    // Bundle 0: a_position RGB32F + a_joints RGBA8UI (stride 16) x 2; bundle 1: no joints.
    std::vector<uint8_t> bytes(32 + 24, 0);
    const uint8_t joints[2][4] = {{5, 7, 9, 5}, {7, 7, 3, 9}};
    for (uint32_t v = 0; v < 2; ++v) {
        for (uint32_t c = 0; c < 4; ++c) bytes[v * 16 + 12 + c] = joints[v][c];
    }
    ks::Mesh::IStruct layout;
    layout.vertexBundles.push_back(
        bundle(0, 2, 16,
               {attribute("a_position", Format::RGB32F), attribute("a_joints", Format::RGBA8UI)}));
    layout.vertexBundles.push_back(bundle(32, 2, 12, {attribute("a_normal", Format::RGB32F)}));
    // A joint's new number is its position in the map, here 9 to 0, 5 to 1 and 7 to 2, so (5, 7,
    // 9, 5) becomes (1, 2, 0, 1). Map 0 is empty, which would show if jointMapIndex were ignored.
    layout.jointMaps = std::vector<std::vector<uint32_t>>{{}, {9, 5, 7}};
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0, 1};
    primitive.jointMapIndex = 1;
    layout.primitives.push_back(primitive);
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, kstest::blobOf(bytes)});
    ks::IntrusivePtr<ks::gfx::Buffer> first = buffer(32, 16);
    ks::IntrusivePtr<ks::gfx::Buffer> second = buffer(24, 12);
    ks::IntrusivePtr<ks::RenderingSubMesh> sub = new ks::RenderingSubMesh(
        {first, second}, layout.vertexBundles[0].attributes, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
    sub->setMesh(mesh.get());
    sub->setSubMeshIdx(0);

    // Held by value: the list keeps the buffers referenced, so their sizes can still be read after
    // destroy.
    const ks::RenderingSubMesh::BufferList mapped = sub->getJointMappedBuffers();
    ASSERT_EQ(mapped.size(), 2U);
    EXPECT_NE(mapped[0].get(), first.get());
    EXPECT_EQ(mapped[1].get(), second.get()); // no joints: the sub-mesh's own buffer
    const std::vector<uint8_t>& contents = recorded(mapped[0].get())->contents;
    ASSERT_EQ(contents.size(), 32U);
    EXPECT_THAT(std::vector<uint8_t>(contents.begin() + 12, contents.begin() + 16),
                ElementsAre(1, 2, 0, 1));
    // 3 is not in the map: -1 through the 8-bit writer.
    EXPECT_THAT(std::vector<uint8_t>(contents.begin() + 28, contents.begin() + 32),
                ElementsAre(2, 2, 255, 0));

    EXPECT_TRUE(sub->destroy());
    EXPECT_EQ(mapped[0]->getSize(), 0U); // made for the mapping: destroyed
    EXPECT_EQ(second->getSize(), 24U);   // the sub-mesh's own: released only
    EXPECT_EQ(sub->getAttributes().size(), 2U);

    // Without a joint map the plain buffers come back, and destroy destroys none of them.
    ks::IntrusivePtr<ks::Mesh> plain = quadMesh();
    ks::IntrusivePtr<ks::RenderingSubMesh> unmapped = subMeshOf(plain.get(), Format::RGB32F);
    ks::IntrusivePtr<ks::gfx::Buffer> own = unmapped->getVertexBuffers()[0];
    EXPECT_EQ(unmapped->getJointMappedBuffers()[0].get(), own.get());
    unmapped->destroy();
    EXPECT_EQ(own->getSize(), 48U);
}

TEST_F(RenderingSubMeshTest, VertexIdChannelIsAddedOnce) {
    ks::IntrusivePtr<ks::RenderingSubMesh> sub = subMeshOf(nullptr, Format::RGB32F);
    // There is no mesh here, so the vertex count comes from the buffer: 48 bytes / stride 12 = 4.
    // The second call must find the channel already present and add nothing.
    sub->enableVertexIdChannel(device);
    sub->enableVertexIdChannel(device);
    ASSERT_EQ(sub->getVertexBuffers().size(), 2U);
    ASSERT_EQ(sub->getAttributes().size(), 2U);
    const ks::gfx::Attribute& id = sub->getAttributes()[1];
    EXPECT_EQ(id.name, "a_vertexId");
    EXPECT_EQ(id.format, Format::R32F);
    EXPECT_EQ(id.stream, 1U);
    const std::vector<uint8_t>& ids = recorded(sub->getVertexBuffers()[1].get())->contents;
    ASSERT_EQ(ids.size(), 16U);
    // Each id is stored half a step up, 0.5 to 3.5, in the middle of the range that truncates to
    // i.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kstest::get<float>(ids.data(), i * 4), i + 0.5F);
    // The input assembler info has to list the new buffer and attribute as well, again once.
    EXPECT_EQ(sub->getIaInfo().vertexBuffers.size(), 2U);
    EXPECT_EQ(sub->getIaInfo().attributes.size(), 2U);
}

} // namespace
