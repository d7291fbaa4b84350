/*
 * Builds small meshes byte by byte and checks what becomes of them: device buffers, widened or
 * narrowed data, merged geometry and per-joint bounds. A typical test packs a blob, describes it
 * in a layout of bundles and primitives, hands both to a mesh through reset, and lets initialize
 * or the first sub-mesh query do the building. Results are read back from the bytes the device
 * recorded or through the mesh's own readers. Layout and blob are tied together by byte offsets
 * alone, so a change in the blob's order has to be repeated in the views.
 */
#include "kestrel/assets/Mesh.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "tests/support/LogLines.h"
#include "tests/support/MeshFixtures.h"

#include <gmock/gmock.h>

#include <cmath>

namespace {

using ks::gfx::Format;
using kstest::attribute;
using kstest::bundle;
using kstest::CapturedLog;
using kstest::get;
using kstest::put;
using testing::ElementsAre;
using testing::HasSubstr;

class MeshBuildTest : public kstest::MeshDeviceTest {
protected:
    // One bundle {a_position RGB32F, a_normal RGB32F} of `vertices` vertices at 0 (position
    // (v, 10 + v, 20 + v), normal (1, 0, 0)), then 16-bit indices.
    static ks::Mesh::ICreateInfo positionsAndNormals(uint32_t vertices,
                                                     const std::vector<uint16_t>& indices) {
        // The vector starts with room for the vertices alone; writing the indices relies on put to
        // grow it. With 3 vertices and 3 indices it goes from 72 to 78 bytes.
        std::vector<uint8_t> bytes(vertices * 24, 0);
        for (uint32_t v = 0; v < vertices; ++v) {
            put(bytes, v * 24, float(v));
            put(bytes, v * 24 + 4, float(10 + v));
            put(bytes, v * 24 + 8, float(20 + v));
            put(bytes, v * 24 + 12, 1.0F);
        }
        const uint32_t indexOffset = static_cast<uint32_t>(bytes.size());
        for (size_t i = 0; i < indices.size(); ++i) put(bytes, indexOffset + i * 2, indices[i]);
        ks::Mesh::IStruct layout;
        layout.vertexBundles.push_back(bundle(
            0, vertices, 24,
            {attribute("a_position", Format::RGB32F), attribute("a_normal", Format::RGB32F)}));
        ks::Mesh::ISubMesh primitive;
        primitive.vertexBundelIndices = {0};
        if (!indices.empty()) {
            primitive.indexView = ks::IMeshBufferView{indexOffset, uint32_t(indices.size() * 2),
                                                      uint32_t(indices.size()), 2};
        }
        layout.primitives.push_back(primitive);
        // The bounds are written from the position formula instead of being measured: 3 vertices
        // give (0, 10, 20) to (2, 12, 22). At least one vertex is needed, since vertices - 1 is
        // unsigned and wraps at 0.
        layout.minPosition = ks::Vec3(0, 10, 20);
        layout.maxPosition =
            ks::Vec3(float(vertices - 1), float(9 + vertices), float(19 + vertices));
        return {layout, kstest::blobOf(bytes)};
    }

    // Stops after reset and does not initialize, so a test can still change device features or
    // start a log capture before the buffers are built.
    static ks::IntrusivePtr<ks::Mesh> meshOf(ks::Mesh::ICreateInfo info) {
        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset(std::move(info));
        return mesh;
    }

    // std::get throws when the array holds another element type, so a call also checks that the
    // attribute came back as floats.
    static std::vector<float> floatsOf(const ks::TypedArray& arr) {
        return kstest::elementsOf(std::get<ks::Float32Array>(arr));
    }
};

TEST_F(MeshBuildTest, StaticMeshUploadsOneBufferPerBundle) {
    ks::Mesh::ICreateInfo info = positionsAndNormals(3, {0, 1, 2});
    // The extra bundle has zero vertices and starts at byte 72, where the indices begin. It
    // contributes no attribute to the second sub-mesh, which is why the count below is 2 and not
    // 3.
    info.structInfo.vertexBundles.push_back(bundle(72, 0, 4, {attribute("a_extra", Format::R32F)}));
    ks::Mesh::ISubMesh second = info.structInfo.primitives[0];
    second.vertexBundelIndices = {0, 1};
    info.structInfo.primitives.push_back(second);
    info.structInfo.primitives.push_back(ks::Mesh::ISubMesh{}); // no bundles: no sub-mesh
    const std::vector<uint8_t> blob = kstest::bytesOf(info.data);
    ks::IntrusivePtr<ks::Mesh> mesh = meshOf(std::move(info));

    const auto& subMeshes = mesh->getRenderingSubMeshes(); // initializes
    ASSERT_EQ(subMeshes.size(), 2U);
    // Both primitives name bundle 0, so they have to share one buffer object; comparing addresses
    // catches an upload made per primitive.
    EXPECT_EQ(subMeshes[0]->getVertexBuffers()[0].get(), subMeshes[1]->getVertexBuffers()[0].get());
    EXPECT_EQ(subMeshes[1]->getAttributes().size(), 2U); // the first bundle's only
    EXPECT_EQ(subMeshes[1]->getSubMeshIdx(), std::optional<uint32_t>(1));
    EXPECT_EQ(subMeshes[0]->getMesh(), mesh.get());
    ks::gfx::Buffer* vertices = subMeshes[0]->getVertexBuffers()[0].get();
    EXPECT_EQ(vertices->getUsage(), ks::gfx::BufferUsageBit::VERTEX);
    EXPECT_EQ(recorded(vertices)->contents, std::vector<uint8_t>(blob.begin(), blob.begin() + 72));
    ks::gfx::Buffer* indices = subMeshes[0]->getIndexBuffer();
    EXPECT_EQ(indices->getUsage(), ks::gfx::BufferUsageBit::INDEX);
    EXPECT_EQ(indices->getStride(), 2U);
    EXPECT_TRUE(mesh->isDataUploaded());
    EXPECT_EQ(mesh->getData().byteLength(), blob.size()); // access allowed: kept

    // Access off: the blob goes at once now that it was uploaded.
    mesh->setAllowDataAccess(false);
    EXPECT_EQ(mesh->getData().byteLength(), 0U);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mesh->readAttribute(0, "a_position")));

    // Dropped sub-meshes forget the mesh; the next initialize runs again.
    ks::IntrusivePtr<ks::RenderingSubMesh> kept = subMeshes[0];
    // kept holds its own reference, so the sub-mesh outlives the mesh's list and its cleared mesh
    // pointer can be read without touching a destroyed object.
    mesh->destroyRenderingMesh();
    EXPECT_EQ(kept->getMesh(), nullptr);
    EXPECT_EQ(mesh->getSubMeshCount(), 0U);
}

// Runs the same two primitives on either side of the 16-bit limit. With 65535 vertices the largest
// valid index is 65534 and fits; at 65536 the 32-bit primitive is dropped with a log line while
// its neighbour is still built.
TEST_F(MeshBuildTest, ThirtyTwoBitIndicesNarrowOrSkipWithoutDeviceSupport) {
    device->setFeature(ks::gfx::Feature::ELEMENT_INDEX_UINT, false);
    for (const uint32_t vertices : {65535U, 65536U}) {
        SCOPED_TRACE(vertices);
        std::vector<uint8_t> bytes(size_t(vertices) * 4 + 12 + 3, 0);
        // 0x12345 is past the last vertex in both rounds; it shows that narrowing cuts bits and
        // does not clamp or check the range.
        const uint32_t indices[] = {0, 65534, 0x12345};
        for (uint32_t i = 0; i < 3; ++i) put(bytes, size_t(vertices) * 4 + i * 4, indices[i]);
        bytes[size_t(vertices) * 4 + 12] = 7; // 8-bit indices of the second primitive
        ks::Mesh::IStruct layout;
        layout.vertexBundles.push_back(
            bundle(0, vertices, 4, {attribute("a_position", Format::R32F)}));
        ks::Mesh::ISubMesh wide;
        wide.vertexBundelIndices = {0};
        wide.indexView = ks::IMeshBufferView{vertices * 4, 12, 3, 4};
        ks::Mesh::ISubMesh bytesWide = wide;
        bytesWide.indexView = ks::IMeshBufferView{vertices * 4 + 12, 3, 3, 1};
        layout.primitives = {wide, bytesWide};
        ks::IntrusivePtr<ks::Mesh> mesh = meshOf({layout, kstest::blobOf(bytes)});
        CapturedLog log;
        mesh->initialize();
        const std::string captured = log.stop();
        const auto& subMeshes = mesh->getRenderingSubMeshes();
        if (vertices == 65535) {
            ASSERT_EQ(subMeshes.size(), 2U);
            EXPECT_EQ(captured, "");
            ks::gfx::Buffer* narrow = subMeshes[0]->getIndexBuffer();
            EXPECT_EQ(narrow->getStride(), 2U);
            EXPECT_EQ(narrow->getSize(), 6U);
            const std::vector<uint8_t>& got = recorded(narrow)->contents;
            EXPECT_EQ(get<uint16_t>(got.data(), 2), 65534);
            EXPECT_EQ(get<uint16_t>(got.data(), 4), 0x2345); // the low 16 bits
        } else {
            ASSERT_EQ(subMeshes.size(), 1U);
            EXPECT_THAT(captured, HasSubstr("Device does not support UINT element index type and "
                                            "vertexCount (65536) is larger than ushort"));
            // The index names the primitive in the layout, not the place in the list: the survivor
            // sits at place 0 but reports 1.
            EXPECT_EQ(subMeshes[0]->getSubMeshIdx(), std::optional<uint32_t>(1));
        }
        // 8-bit indices are widened to 16 bits: the device takes no 1-byte index stride.
        ks::gfx::Buffer* widened = subMeshes.back()->getIndexBuffer();
        EXPECT_EQ(widened->getStride(), 2U);
        EXPECT_EQ(get<uint16_t>(recorded(widened)->contents.data(), 0), 7);
    }
}

TEST_F(MeshBuildTest, QuantizedMeshesAreWidenedOnlyWithoutHalfAttributes) {
    // {a_position RGB16F, a_normal RGB16F, a_uv RG16F} stride 16, an RGBA8 colour in a second
    // bundle, 2 vertices, then 3 indices.
    std::vector<uint8_t> bytes(40, 0);
    // As half floats these are 1, -2, 0, -0, 1, 0.5, 2, 1. Vertex 0 takes them in order; vertex 1
    // starts one entry later, so its position is (-2, 0, -0).
    const uint16_t halves[] = {0x3C00, 0xC000, 0x0000, 0x8000, 0x3C00, 0x3800, 0x4000, 0x3C00};
    for (uint32_t v = 0; v < 2; ++v) {
        for (uint32_t c = 0; c < 8; ++c) put(bytes, v * 16 + c * 2, halves[(c + v) % 8]);
    }
    for (uint32_t i = 0; i < 8; ++i) bytes[32 + i] = uint8_t(200 + i);
    put(bytes, 40, uint16_t(1));
    put(bytes, 42, uint16_t(0));
    put(bytes, 44, uint16_t(1));
    ks::Mesh::IStruct layout;
    layout.vertexBundles.push_back(
        bundle(0, 2, 16,
               {attribute("a_position", Format::RGB16F), attribute("a_normal", Format::RGB16F),
                attribute("a_uv", Format::RG16F)}));
    layout.vertexBundles.push_back(bundle(32, 2, 4, {attribute("a_color", Format::RGBA8, true)}));
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0, 1};
    primitive.indexView = ks::IMeshBufferView{40, 6, 3, 2};
    layout.primitives.push_back(primitive);
    layout.quantized = true;

    {
        ks::IntrusivePtr<ks::Mesh> kept = meshOf({layout, kstest::blobOf(bytes)});
        kept->initialize(); // the device draws half floats: nothing changes
        EXPECT_EQ(kept->getStruct().vertexBundles[0].view.stride, 16U);
        EXPECT_EQ(kstest::bytesOf(kept->getData()), bytes);
    }

    // Leaves RG16F usable for sampling but not as a vertex attribute. Withdrawing this one format
    // is enough to widen the RGB16F attributes as well.
    device->setFormatFeatures(Format::RG16F, ks::gfx::FormatFeatureBit::SAMPLED_TEXTURE);
    ks::IntrusivePtr<ks::Mesh> mesh = meshOf({layout, kstest::blobOf(bytes)});
    mesh->initialize();
    const ks::Mesh::IStruct& s = mesh->getStruct();
    EXPECT_EQ(s.quantized, std::optional<bool>(false));
    EXPECT_EQ(s.vertexBundles[0].view.stride, 32U);
    EXPECT_EQ(s.vertexBundles[0].attributes[0].format, Format::RGB32F);
    EXPECT_EQ(s.vertexBundles[0].attributes[2].format, Format::RG32F);
    EXPECT_EQ(s.vertexBundles[1].attributes[0].format, Format::RGBA8);
    EXPECT_EQ(s.vertexBundles[1].view.offset, 64U); // 64 is a multiple of 4
    // Two vertices of 32 bytes push the colours from 32 to 64, and their 8 bytes push the indices
    // from 40 to 72. A view left at its old offset would read float data.
    EXPECT_EQ(s.primitives[0].indexView->offset, 72U);
    const std::vector<float> positions = floatsOf(mesh->readAttribute(0, "a_position"));
    ASSERT_EQ(positions.size(), 6U);
    EXPECT_EQ(positions[0], 1.0F);
    EXPECT_EQ(positions[1], -2.0F);
    // The normal's first half float is 0x8000, negative zero. It compares equal to 0, so only the
    // sign bit shows that widening kept it.
    EXPECT_TRUE(std::signbit(floatsOf(mesh->readAttribute(0, "a_normal"))[0]));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint8Array>(mesh->readAttribute(0, "a_color"))),
                ElementsAre(200, 201, 202, 203, 204, 205, 206, 207));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint16Array>(mesh->readIndices(0))),
                ElementsAre(1, 0, 1));
}

TEST_F(MeshBuildTest, DynamicMeshReservesAndUpdatesItsBuffers) {
    ks::IDynamicGeometry geometry;
    geometry.positions = ks::Float32Array(6);
    geometry.normals = ks::Float32Array(6);
    geometry.indices32 = ks::Uint32Array(3);
    // The geometry fills sub-mesh 0 alone, while the options reserve two; the second exists from
    // the start with nothing to draw.
    ks::IntrusivePtr<ks::Mesh> mesh =
        ks::MeshUtils::createDynamicMesh(0, geometry, nullptr, {2, 4, 6});
    const auto& subMeshes = mesh->getRenderingSubMeshes();
    ASSERT_EQ(subMeshes.size(), 2U);
    const ks::RenderingSubMesh& first = *subMeshes[0];
    EXPECT_EQ(first.getAttributes().size(), 2U); // both bundles' attributes
    // TRANSFER_DST is what lets later updates copy into an existing buffer; the static mesh's
    // buffers above have VERTEX or INDEX alone.
    EXPECT_EQ(first.getVertexBuffers()[0]->getUsage(),
              ks::gfx::BufferUsageBit::VERTEX | ks::gfx::BufferUsageBit::TRANSFER_DST);
    EXPECT_EQ(first.getIndexBuffer()->getUsage(),
              ks::gfx::BufferUsageBit::INDEX | ks::gfx::BufferUsageBit::TRANSFER_DST);
    EXPECT_EQ(first.getIndexBuffer()->getStride(), 4U);
    EXPECT_EQ(subMeshes[1]->getDrawInfo()->vertexCount, 0U);
    EXPECT_EQ(subMeshes[1]->getDrawInfo()->indexCount, 0U);
    EXPECT_EQ(first.getDrawInfo()->vertexCount, 2U);
    EXPECT_EQ(first.getDrawInfo()->indexCount, 3U);
    EXPECT_FALSE(mesh->isDataUploaded());

    // A last custom attribute without values sets the vertex count to 0.
    ks::IDynamicGeometry custom;
    custom.positions = ks::Float32Array(3);
    custom.customAttributes = std::vector<ks::DynamicCustomAttribute>{
        {attribute("a_extra", Format::R32F), ks::Float32Array(1)}};
    ks::IntrusivePtr<ks::Mesh> withCustom = ks::MeshUtils::createDynamicMesh(0, custom);
    EXPECT_EQ(withCustom->getRenderingSubMeshes()[0]->getDrawInfo()->vertexCount, 1U);
    // Now 9 floats give 3 vertices while the custom attribute has none. The last attribute handled
    // sets the count, so it drops to 0.
    custom.positions = ks::Float32Array(9);
    custom.customAttributes->at(0).values = ks::Float32Array(0);
    withCustom->updateSubMesh(0, custom);
    EXPECT_EQ(withCustom->getRenderingSubMeshes()[0]->getDrawInfo()->vertexCount, 0U);
    const auto& positionBuffer = withCustom->getRenderingSubMeshes()[0]->getVertexBuffers()[0];
    // The positions were still sent, 9 floats of 4 bytes, although nothing is drawn: the vertex
    // count does not limit the upload.
    EXPECT_EQ(recorded(positionBuffer.get())->lastUpdate.size(), 36U);
}

TEST_F(MeshBuildTest, MergingIntoAnEmptyMeshCopiesAndMoves) {
    ks::IntrusivePtr<ks::Mesh> source = meshOf(positionsAndNormals(3, {0, 1, 2}));
    ks::IntrusivePtr<ks::Mesh> copy = new ks::Mesh();
    ASSERT_TRUE(copy->merge(source.get()));
    EXPECT_EQ(kstest::bytesOf(copy->getData()), kstest::bytesOf(source->getData()));
    EXPECT_NE(copy->getData().buffer(), source->getData().buffer());
    EXPECT_TRUE(copy->isInitialized());

    // A quarter turn about z and a move by (100, 0, 0): positions move, normals turn.
    ks::Mat4 matrix;
    // The turn takes (x, y, z) to (-y, x, z). Normals get this part only, so (1, 0, 0) becomes (0,
    // 1, 0) and the move by 100 does not reach them.
    ks::Mat4::fromRotationTranslation(ks::Quaternion(ks::Vec3(0, 0, 1), ks::PI / 2),
                                      ks::Vec3(100, 0, 0), matrix);
    ks::IntrusivePtr<ks::Mesh> moved = new ks::Mesh();
    ASSERT_TRUE(moved->merge(source.get(), &matrix));
    const std::vector<float> p = floatsOf(moved->readAttribute(0, "a_position"));
    EXPECT_NEAR(p[3], 100.0F - 11.0F, 1e-4F); // (1, 11, 21) -> (100 - 11, 1, 21)
    EXPECT_NEAR(p[4], 1.0F, 1e-4F);
    const std::vector<float> n = floatsOf(moved->readAttribute(0, "a_normal"));
    EXPECT_NEAR(n[0], 0.0F, 1e-6F);
    EXPECT_NEAR(n[1], 1.0F, 1e-6F);
    // The bounds cannot be had by moving the two corners alone, since the turn changes which is
    // smaller: (0, 10, 20) lands at x = 90 and (2, 12, 22) at x = 88, so the new minimum x comes
    // from the old maximum y.
    EXPECT_NEAR(moved->getMinPosition()->x, 100.0F - 12.0F, 1e-4F);
    EXPECT_NEAR(moved->getMaxPosition()->y, 2.0F, 1e-4F);
    // The source is untouched.
    EXPECT_EQ(floatsOf(source->readAttribute(0, "a_position"))[3], 1.0F);
}

TEST_F(MeshBuildTest, MergingAppendsVerticesAndShiftsIndices) {
    ks::IntrusivePtr<ks::Mesh> mesh = meshOf(positionsAndNormals(3, {0, 1, 2}));
    ks::Mesh::ICreateInfo otherInfo = positionsAndNormals(4, {0, 1, 3});
    // The other mesh's normals in another format: they do not match, and stay zero.
    otherInfo.structInfo.vertexBundles[0].attributes[1].format = Format::RGB32I;
    ks::IntrusivePtr<ks::Mesh> other = meshOf(std::move(otherInfo));
    mesh->initialize();
    // merge is called here without asking for validation; a differing format like this one is what
    // validateMergingMesh rejects.
    ASSERT_TRUE(mesh->merge(other.get()));
    const ks::Mesh::IStruct& s = mesh->getStruct();
    EXPECT_EQ(s.vertexBundles[0].view.count, 7U);
    const std::vector<float> p = floatsOf(mesh->readAttribute(0, "a_position"));
    EXPECT_EQ(p[3 * 4], 1.0F); // the other's vertex 1
    const std::vector<float> n = floatsOf(mesh->readAttribute(0, "a_normal"));
    EXPECT_EQ(n[3 * 2], 1.0F);
    EXPECT_EQ(n[3 * 3], 0.0F);
    // The other's 0, 1, 3 are raised by the target's 3 vertices to 3, 4, 6. Both inputs had 16-bit
    // indices, but the largest merged value is 6, so the result is stored in single bytes.
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint8Array>(mesh->readIndices(0))),
                ElementsAre(0, 1, 2, 3, 4, 6));
    EXPECT_EQ(*mesh->getMaxPosition(), ks::Vec3(3, 13, 23));
    // The primitives are joined one to one; appending the other's primitive to the list would give
    // 2 here.
    EXPECT_EQ(mesh->getSubMeshCount(), 1U);
}

TEST_F(MeshBuildTest, MergedIndicesAreWideEnoughForTheirLargestValue) {
    std::vector<uint16_t> many(100);
    for (uint16_t i = 0; i < 100; ++i) many[i] = i % 3;
    ks::IntrusivePtr<ks::Mesh> mesh = meshOf(positionsAndNormals(300, many));
    ks::IntrusivePtr<ks::Mesh> other = meshOf(positionsAndNormals(3, many));
    mesh->initialize();
    ASSERT_TRUE(mesh->merge(other.get()));
    // 200 indices: a width of 1 by their number, but 300 + 2 needs 2 bytes.
    const ks::IMeshBufferView& view = *mesh->getStruct().primitives[0].indexView;
    EXPECT_EQ(view.stride, 2U);
    EXPECT_EQ(view.count, 200U);
    EXPECT_EQ(view.offset % 2, 0U);
    const auto merged = kstest::elementsOf(std::get<ks::Uint16Array>(mesh->readIndices(0)));
    // Entry 102 is the other mesh's entry 2: its value 2 plus the 300 vertices ahead of it. Held
    // in one byte it would have become 46.
    EXPECT_EQ(merged[102], 302);
}

TEST_F(MeshBuildTest, ValidationComparesFormatsAndRefusalsChangeNothing) {
    // Changes the layout only; the 78-byte blob stays the same, so a variant differs from the base
    // mesh in a single respect.
    const auto make = [](auto change) {
        ks::Mesh::ICreateInfo info = positionsAndNormals(3, {0, 1, 2});
        change(info.structInfo);
        return meshOf(std::move(info));
    };
    ks::IntrusivePtr<ks::Mesh> mesh = make([](ks::Mesh::IStruct&) {});
    struct Case {
        std::function<void(ks::Mesh::IStruct&)> change;
        bool valid;
        const char* what;
    };
    // Formats are compared by place in the bundle: renaming an attribute keeps the pair mergeable,
    // changing its format does not.
    const Case cases[] = {
        {[](ks::Mesh::IStruct&) {}, true, "the same layout"},
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].attributes[1].name = "a_other"; }, true,
         "names differ only"},
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].attributes[1].format = Format::RGB32I; },
         false, "a format differs"},
        {[](ks::Mesh::IStruct& s) { s.primitives[0].indexView.reset(); }, false, "no indices"},
        {[](ks::Mesh::IStruct& s) { s.dynamic = ks::Mesh::IDynamicStruct{}; }, false, "dynamic"},
        {[](ks::Mesh::IStruct& s) {
             s.primitives[0].primitiveMode = ks::gfx::PrimitiveMode::LINE_LIST;
         },
         false, "another topology"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::IntrusivePtr<ks::Mesh> other = make(c.change);
        EXPECT_EQ(mesh->validateMergingMesh(other.get()), c.valid);
    }

    // Without validation, a mesh of fewer bundles or without data is refused with a log line.
    mesh->initialize();
    const std::vector<uint8_t> before = kstest::bytesOf(mesh->getData());
    ks::IntrusivePtr<ks::Mesh> fewer = make([](ks::Mesh::IStruct& s) { s.vertexBundles.clear(); });
    ks::IntrusivePtr<ks::Mesh> empty = new ks::Mesh();
    // A width of 3 bytes matches no index type, so these indices cannot be read even though the
    // rest of the layout fits.
    ks::IntrusivePtr<ks::Mesh> oddIndices =
        make([](ks::Mesh::IStruct& s) { s.primitives[0].indexView->stride = 3; });
    // The target is reused across the three attempts, which works because a refusal leaves its
    // blob byte for byte as it was.
    for (ks::Mesh* other : {fewer.get(), empty.get(), oddIndices.get()}) {
        CapturedLog log;
        const bool merged = mesh->merge(other);
        const std::string captured = log.stop();
        EXPECT_FALSE(merged);
        EXPECT_THAT(captured, HasSubstr("Mesh::merge"));
        EXPECT_EQ(kstest::bytesOf(mesh->getData()), before);
    }
}

TEST_F(MeshBuildTest, BoneSpaceBoundsPerJoint) {
    // Two vertices: (1, 2, 3) on joint 0 (weights 1, 0, 0, 0; the others name joints 1, 5, -1),
    // (4, 5, 6) on joint 2 with a weight under the epsilon, and on joint 1.
    std::vector<uint8_t> bytes;
    const float positions[] = {1, 2, 3, 4, 5, 6};
    // The vector grows as it is written: positions fill bytes 0 to 23, joints 24 to 31 and weights
    // 32 to 63, matching the bundle offsets below.
    for (uint32_t i = 0; i < 6; ++i) put(bytes, i * 4, positions[i]);
    const int8_t joints[] = {0, 1, 5, -1, 2, 1, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(joints[i]));
    // Joints 5 and -1 do not exist in a skeleton of three, but their weight is 0, so they are
    // passed over. Vertex 1 also names joint 0 twice with weight 0; counting that would stretch
    // joint 0's box.
    const float weights[] = {1, 0, 0, 0, 1e-8F, 0.5F, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) put(bytes, 32 + i * 4, weights[i]);
    ks::Mesh::IStruct layout;
    layout.vertexBundles.push_back(bundle(0, 2, 12, {attribute("a_position", Format::RGB32F)}));
    layout.vertexBundles.push_back(bundle(24, 2, 4, {attribute("a_joints", Format::RGBA8I)}));
    layout.vertexBundles.push_back(bundle(32, 2, 16, {attribute("a_weights", Format::RGBA32F)}));
    ks::Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0, 1, 2};
    layout.primitives.push_back(primitive);
    ks::IntrusivePtr<ks::Mesh> mesh = meshOf({layout, kstest::blobOf(bytes)});

    ks::IntrusivePtr<ks::Skeleton> skeleton = new ks::Skeleton();
    ks::Mat4 moved;
    moved.translate(10, 0, 0);
    skeleton->setBindposes({ks::Mat4(), moved, ks::Mat4()});
    const auto bounds = mesh->getBoneSpaceBounds(skeleton.get());
    ASSERT_EQ(bounds.size(), 3U);
    ASSERT_TRUE(bounds[0]);
    EXPECT_EQ(bounds[0]->center, ks::Vec3(1, 2, 3));
    EXPECT_EQ(bounds[0]->halfExtents, ks::Vec3(0, 0, 0));
    ASSERT_TRUE(bounds[1]);
    EXPECT_EQ(bounds[1]->center, ks::Vec3(14, 5, 6)); // vertex 1 in joint 1's space
    EXPECT_FALSE(bounds[2]);                          // its only weight is below the epsilon

    // The same boxes for any skeleton of the same hash, whatever the mesh does next.
    ks::IntrusivePtr<ks::Skeleton> twin = new ks::Skeleton();
    // twin gets no bind poses, just the same hash, and the mesh is emptied before it is asked
    // again. A fresh computation could not give these boxes, so they have to come from what the
    // mesh stored under the hash.
    twin->setHash(skeleton->getHash());
    mesh->reset({ks::Mesh::IStruct{}, ks::Uint8Array()});
    const auto again = mesh->getBoneSpaceBounds(twin.get());
    ASSERT_EQ(again.size(), 3U);
    EXPECT_EQ(again[0].get(), bounds[0].get());

    // Half-float positions are widened, not taken as numbers.
    std::vector<uint8_t> halfBytes(bytes);
    // These are 1, 2 and 3 for vertex 0, written over the first 12 bytes. The joints and weights
    // keep their offsets, so just the position bundle is described anew, with a stride of 6.
    const uint16_t halves[] = {0x3C00, 0x4000, 0x4200, 0, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) put(halfBytes, i * 2, halves[i]);
    layout.vertexBundles[0] = bundle(0, 2, 6, {attribute("a_position", Format::RGB16F)});
    // A new mesh is needed because the old one would answer from its stored boxes for this
    // skeleton.
    ks::IntrusivePtr<ks::Mesh> halfMesh = meshOf({layout, kstest::blobOf(halfBytes)});
    const auto halfBounds = halfMesh->getBoneSpaceBounds(skeleton.get());
    ASSERT_TRUE(halfBounds[0]);
    EXPECT_EQ(halfBounds[0]->center, ks::Vec3(1, 2, 3));
}

} // namespace
