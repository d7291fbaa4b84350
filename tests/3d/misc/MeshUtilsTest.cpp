/*
 * Exercises the path mesh data takes: geometry is laid out into one blob plus views that describe
 * it, sub-meshes are later overwritten in place, and packed blobs are inflated or decoded back
 * into that form. The expected offsets are worked out by hand from strides, counts and alignment,
 * so a change in layout shows up as a changed number. Failure cases capture the log and then
 * compare bytes and views with their earlier state, because a refused operation must leave its
 * input as it was. Dynamic meshes need their layout set by reset, then initialize, before
 * updateSubMesh accepts data.
 */
#include "kestrel/3d/misc/MeshUtils.h"

#include "kestrel/3d/misc/BufferAssembler.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/MeshFixtures.h"

#include <gmock/gmock.h>

#include <meshoptimizer.h>
#include <zlib.h>

#include <cmath>
#include <limits>

namespace {

using ks::IMeshBufferView;
using ks::gfx::Format;
using kstest::attribute;
using kstest::bundle;
using kstest::CapturedLog;
using kstest::get;
using testing::ElementsAre;
using testing::HasSubstr;

bool sameView(const IMeshBufferView& a, const IMeshBufferView& b) {
    return a.offset == b.offset && a.length == b.length && a.count == b.count &&
           a.stride == b.stride;
}

// The arguments keep the types of their literals, and brace initialization refuses to narrow a
// signed int to an unsigned field, so call sites write the U suffix.
MATCHER_P4(ViewIs, offset, length, count, stride, "") {
    return sameView(arg, IMeshBufferView{offset, length, count, stride});
}

class MeshUtilsTest : public kstest::MeshDeviceTest {};

TEST_F(MeshUtilsTest, AssemblerPadsWithZeros) {
    ks::BufferAssembler assembler;
    // An alignment of 0 must be accepted as no alignment, not used as a divisor.
    assembler.alignTo(0);
    EXPECT_EQ(assembler.append(ks::Uint8Array(3).buffer()), 0U);
    ks::IntrusivePtr<ks::ArrayBuffer> ones =
        new ks::ArrayBuffer(std::vector<uint8_t>(5, 1).data(), 5);
    // Three bytes are in, so one zero is added and the next block starts at 4. After its five
    // bytes the length is 9, and appending null reports that offset without adding anything.
    assembler.alignTo(4);
    EXPECT_EQ(assembler.append(ones.get()), 4U);
    assembler.alignTo(3); // 9 is a multiple of 3 already
    EXPECT_EQ(assembler.length(), 9U);
    EXPECT_EQ(assembler.append(nullptr), 9U);
    const ks::IntrusivePtr<ks::ArrayBuffer> blob = assembler.combine();
    ASSERT_TRUE(blob);
    EXPECT_THAT(std::vector<uint8_t>(blob->getData(), blob->getData() + blob->byteLength()),
                ElementsAre(0, 0, 0, 0, 1, 1, 1, 1, 1));
}

TEST_F(MeshUtilsTest, CreateMeshInfoInterleavesTheChannels) {
    ks::IGeometry geometry;
    geometry.positions = {1, 2, 3, 4, 5, 6};
    geometry.uvs = std::vector<float>{0.5F, 0.25F, 1, 1, 7, 7}; // three vertices: the longest
    ks::CustomAttribute color{attribute("a_custom", Format::RGBA8), {1.0F, 255.0F, 1.9F, -1.0F}};
    geometry.customAttributes = std::vector<ks::CustomAttribute>{color};
    geometry.indices = std::vector<uint32_t>{0, 1, 2};

    const ks::Mesh::ICreateInfo info = ks::MeshUtils::createMeshInfo(geometry);
    ASSERT_EQ(info.structInfo.vertexBundles.size(), 1U);
    const ks::Mesh::IVertexBundle& b = info.structInfo.vertexBundles[0];
    // One vertex takes 12 bytes of position, 8 of texture coordinates and 4 of color, so the
    // stride is 24 and three vertices fill 72 bytes. The indices follow at 72 with 3 * 2 bytes,
    // which makes the blob 78 long.
    EXPECT_THAT(b.view, ViewIs(0U, 72U, 3U, 24U));
    ASSERT_EQ(b.attributes.size(), 3U);
    EXPECT_EQ(b.attributes[0].name, "a_position");
    EXPECT_EQ(b.attributes[1].name, "a_texCoord");
    EXPECT_EQ(b.attributes[2].format, Format::RGBA8);
    ASSERT_EQ(info.structInfo.primitives.size(), 1U);
    const ks::Mesh::ISubMesh& p = info.structInfo.primitives[0];
    EXPECT_THAT(p.vertexBundelIndices, ElementsAre(0U));
    EXPECT_EQ(p.primitiveMode, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
    EXPECT_THAT(*p.indexView, ViewIs(72U, 6U, 3U, 2U));
    EXPECT_FALSE(info.structInfo.minPosition.has_value());
    EXPECT_FALSE(info.structInfo.maxPosition.has_value());

    const uint8_t* data = info.data.data();
    ASSERT_EQ(info.data.byteLength(), 78U);
    // Byte 24 starts the second vertex and byte 48 the third. Only the texture coordinates reach
    // the third vertex; channels that run out early leave zeros there. Within a vertex, texture
    // coordinates begin at 12 and color at 20.
    EXPECT_EQ(get<float>(data, 24), 4.0F);
    EXPECT_EQ(get<float>(data, 48), 0.0F); // the third vertex has no position
    EXPECT_EQ(get<float>(data, 48 + 12), 7.0F);
    // Values are truncated, never scaled; a negative one keeps its low bits.
    EXPECT_THAT(std::vector<uint8_t>(data + 20, data + 24), ElementsAre(1, 255, 1, 255));
    EXPECT_EQ(get<uint16_t>(data, 76), 2);
}

TEST_F(MeshUtilsTest, CreateMeshInfoAlignsIndicesAndWidensThemWhenNeeded) {
    ks::IGeometry oddVertex;
    oddVertex.customAttributes =
        std::vector<ks::CustomAttribute>{{attribute("a_rgb", Format::RGB8), {9, 8, 7}}};
    oddVertex.indices = std::vector<uint32_t>{0, 0, 0};
    const ks::Mesh::ICreateInfo odd = ks::MeshUtils::createMeshInfo(oddVertex);
    // A single three-byte vertex ends at 3, so one zero byte is inserted to put the 16-bit indices
    // at 4, and the blob ends at 10. Without it the index offset would not be a multiple of the
    // index size.
    EXPECT_THAT(*odd.structInfo.primitives[0].indexView, ViewIs(4U, 6U, 3U, 2U));
    EXPECT_THAT(kstest::bytesOf(odd.data), ElementsAre(9, 8, 7, 0, 0, 0, 0, 0, 0, 0));

    // 70000 does not fit 16 bits: the list becomes 32-bit, aligned to 4, instead of wrapping.
    ks::IGeometry big = oddVertex;
    big.indices = std::vector<uint32_t>{0, 70000, 1};
    const ks::Mesh::ICreateInfo wide = ks::MeshUtils::createMeshInfo(big);
    // As a 16-bit index 70000 would wrap to 4464 and point at the wrong vertex. The one large
    // value widens the whole list, so the second index is read at 4 + 4.
    EXPECT_THAT(*wide.structInfo.primitives[0].indexView, ViewIs(4U, 12U, 3U, 4U));
    EXPECT_EQ(get<uint32_t>(wide.data.data(), 8), 70000U);

    ks::IGeometry empty;
    empty.indices = std::vector<uint32_t>{};
    const ks::Mesh::ICreateInfo none = ks::MeshUtils::createMeshInfo(empty);
    // Empty geometry still yields one bundle and one primitive, both with empty views, so code
    // that takes the first of each keeps working. The index stride stays 2 even with no indices.
    EXPECT_THAT(none.structInfo.vertexBundles[0].view, ViewIs(0U, 0U, 0U, 0U));
    EXPECT_TRUE(none.structInfo.vertexBundles[0].attributes.empty());
    EXPECT_THAT(*none.structInfo.primitives[0].indexView, ViewIs(0U, 0U, 0U, 2U));
}

TEST_F(MeshUtilsTest, EachBoundIsDecidedAlone) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> positions;
        std::optional<ks::Vec3> minPos;
        std::optional<ks::Vec3> maxPos;
        std::optional<bool> calculate;
        std::optional<ks::Vec3> expectedMin;
        std::optional<ks::Vec3> expectedMax;
        const char* what;
    };
    // The columns are positions, given minimum, given maximum, the calculate option, and the two
    // expected bounds. A given bound wins over a calculated one, and a bound neither given nor
    // calculated stays absent; an unset option acts like false. With no vertices the calculation
    // keeps its starting values, infinities of opposite sign, so the minimum exceeds the maximum.
    const Case cases[] = {
        {{1, 2, 3, -1, 5, 0}, {}, {}, {}, {}, {}, "no bounds asked"},
        {{1, 2, 3, -1, 5, 0}, {}, {}, false, {}, {}, "calculation off"},
        {{1, 2, 3, -1, 5, 0}, {}, {}, true, ks::Vec3(-1, 2, 0), ks::Vec3(1, 5, 3), "calculated"},
        {{1, 2, 3, -1, 5, 0},
         ks::Vec3(-9, -9, -9),
         {},
         true,
         ks::Vec3(-9, -9, -9),
         ks::Vec3(1, 5, 3),
         "min given, max calculated"},
        {{1, 2, 3}, {}, ks::Vec3(4, 4, 4), {}, {}, ks::Vec3(4, 4, 4), "max given only"},
        {{}, {}, {}, true, ks::Vec3(INF, INF, INF), ks::Vec3(-INF, -INF, -INF), "no vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::IGeometry geometry;
        geometry.positions = c.positions;
        geometry.minPos = c.minPos;
        geometry.maxPos = c.maxPos;
        const ks::Mesh::ICreateInfo info =
            ks::MeshUtils::createMeshInfo(geometry, ks::ICreateMeshOptions{c.calculate});
        EXPECT_EQ(info.structInfo.minPosition, c.expectedMin);
        EXPECT_EQ(info.structInfo.maxPosition, c.expectedMax);
    }
}

TEST_F(MeshUtilsTest, DynamicLayoutReservesEverySubMesh) {
    ks::IDynamicGeometry geometry;
    geometry.positions = ks::Float32Array(6);
    geometry.uvs = ks::Float32Array(4);
    geometry.normals = ks::Float32Array(0); // present but empty: no channel
    geometry.indices16 = ks::Uint16Array(3);
    geometry.indices32 = ks::Uint32Array(3); // 16-bit indices win
    // The options are sub-meshes, vertices per sub-mesh and indices per sub-mesh. Array lengths in
    // the geometry only tell which channels exist; the space comes from the options. Four vertices
    // need 48 bytes of positions and 32 of texture coordinates, six indices need 12, so each
    // sub-mesh takes 92 bytes and the second starts there.
    const ks::Mesh::ICreateInfo info = ks::MeshUtils::createDynamicMeshInfo(geometry, {2, 4, 6});
    const ks::Mesh::IStruct& s = info.structInfo;
    ASSERT_EQ(s.vertexBundles.size(), 4U);
    // View lengths state reserved space while counts stay 0 until an update fills the sub-mesh.
    // Unlike createMeshInfo, each channel has a bundle of its own here, so sub-mesh 1 owns bundles
    // 2 and 3.
    EXPECT_THAT(s.vertexBundles[0].view, ViewIs(0U, 48U, 0U, 12U));
    EXPECT_THAT(s.vertexBundles[1].view, ViewIs(48U, 32U, 0U, 8U));
    EXPECT_THAT(s.vertexBundles[2].view, ViewIs(92U, 48U, 0U, 12U));
    EXPECT_THAT(s.vertexBundles[3].view, ViewIs(140U, 32U, 0U, 8U));
    EXPECT_EQ(s.vertexBundles[0].attributes[0].name, "a_position");
    EXPECT_EQ(s.vertexBundles[1].attributes[0].name, "a_texCoord");
    EXPECT_EQ(s.vertexBundles[1].attributes[0].stream, 1U);
    EXPECT_EQ(s.vertexBundles[1]._padding, std::optional<uint8_t>(0));
    ASSERT_EQ(s.primitives.size(), 2U);
    EXPECT_THAT(s.primitives[1].vertexBundelIndices, ElementsAre(2U, 3U));
    EXPECT_THAT(*s.primitives[0].indexView, ViewIs(80U, 12U, 0U, 2U));
    EXPECT_THAT(*s.primitives[1].indexView, ViewIs(172U, 12U, 0U, 2U));
    EXPECT_EQ(info.data.byteLength(), 184U);
    ASSERT_TRUE(s.dynamic.has_value());
    EXPECT_EQ(s.dynamic->info.maxSubMeshIndices, 6U);
    EXPECT_EQ(s.dynamic->bounds.size(), 2U);
    EXPECT_FALSE(s.dynamic->bounds[0].has_value());
    EXPECT_FALSE(s.minPosition.has_value());

    const ks::Mesh::ICreateInfo empty = ks::MeshUtils::createDynamicMeshInfo(geometry, {0, 4, 6});
    EXPECT_TRUE(empty.structInfo.vertexBundles.empty());
    EXPECT_TRUE(empty.structInfo.primitives.empty());
    EXPECT_EQ(empty.data.byteLength(), 0U);
}

TEST_F(MeshUtilsTest, DynamicLayoutsPast4GiBAreRefused) {
    ks::IDynamicGeometry geometry;
    geometry.positions = ks::Float32Array(3);
    geometry.indices32 = ks::Uint32Array(3);
    // Sizes must be summed in more than 32 bits: 12 GiB and 65536 * 1 MiB are both multiples of 4
    // GiB, so a 32-bit product would wrap to 0 and look small. The third entry reserves no bytes
    // at all, so a size check alone would let it through and the number of sub-meshes needs its
    // own limit.
    const ks::ICreateDynamicMeshOptions options[] = {
        {1, 0x40000000U, 1},            // 12 GiB of positions in one sub-mesh
        {0x10000U, 0x10000U, 0x10000U}, // 65536 sub-meshes of 1 MiB
        {0xFFFFFFFFU, 0, 0},            // more sub-meshes than a record should hold
    };
    for (const auto& o : options) {
        CapturedLog log;
        const ks::Mesh::ICreateInfo info = ks::MeshUtils::createDynamicMeshInfo(geometry, o);
        const std::string captured = log.stop();
        EXPECT_THAT(captured, HasSubstr("MeshUtils::createDynamicMeshInfo"));
        EXPECT_TRUE(info.structInfo.primitives.empty());
        EXPECT_EQ(info.data.buffer(), nullptr);
    }
}

TEST_F(MeshUtilsTest, DynamicMeshTakesItsFirstSubMesh) {
    se::Value positions;
    ASSERT_TRUE(eval("new Float32Array([0, 0, 0, 1, 1, 1, 2, 0, 0])", &positions));
    se::Value indices;
    ASSERT_TRUE(eval("new Uint16Array([0, 1, 2])", &indices));
    ks::IDynamicGeometry geometry;
    geometry.positions.setScriptTypedArray(positions.toObject());
    geometry.indices16 = ks::Uint16Array();
    geometry.indices16->setScriptTypedArray(indices.toObject());
    geometry.minPos = ks::Vec3(0, 0, 0);
    geometry.maxPos = ks::Vec3(1, 1, 1);

    // The first argument is the sub-mesh to fill, here the second of two. With a single channel,
    // bundle index and sub-mesh index coincide, so sub-mesh 0 keeps a count of 0 while bundle 1
    // receives three vertices.
    ks::IntrusivePtr<ks::Mesh> mesh =
        ks::MeshUtils::createDynamicMesh(1, geometry, nullptr, {2, 4, 6});
    const ks::Mesh::IStruct& s = mesh->getStruct();
    EXPECT_TRUE(mesh->isInitialized());
    EXPECT_EQ(s.vertexBundles[0].view.count, 0U);
    EXPECT_EQ(s.vertexBundles[1].view.count, 3U);
    EXPECT_EQ(s.primitives[1].indexView->count, 3U);
    const uint8_t* data = mesh->getData().data();
    // Sub-mesh 1: positions at 60 (after sub-mesh 0's 48 + 12 bytes), indices at 108.
    EXPECT_EQ(get<float>(data, 60 + 24), 2.0F);
    EXPECT_EQ(get<uint16_t>(data, 108 + 4), 2);
    EXPECT_EQ(*s.minPosition, ks::Vec3(0, 0, 0));
    EXPECT_EQ(*s.maxPosition, ks::Vec3(1, 1, 1));
    // The index view reads what was written.
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint16Array>(mesh->readIndices(1))),
                ElementsAre(0, 1, 2));

    // Bounds are the union over sub-meshes that have bounds.
    geometry.minPos = ks::Vec3(-1, -1, -1);
    geometry.maxPos = ks::Vec3(0, 0, 0);
    mesh->updateSubMesh(0, geometry);
    // Sub-mesh 0 spans -1 to 0 and sub-mesh 1 still spans 0 to 1. If the latest update simply
    // replaced the mesh bounds, the maximum would drop to 0 and geometry of sub-mesh 1 would fall
    // outside them.
    EXPECT_EQ(*mesh->getStruct().minPosition, ks::Vec3(-1, -1, -1));
    EXPECT_EQ(*mesh->getStruct().maxPosition, ks::Vec3(1, 1, 1));
}

TEST_F(MeshUtilsTest, UpdateSubMeshRefusesWhatDoesNotFit) {
    ks::IDynamicGeometry layout;
    layout.positions = ks::Float32Array(3);
    layout.indices16 = ks::Uint16Array(3);
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset(ks::MeshUtils::createDynamicMeshInfo(layout, {1, 2, 3}));
    const std::vector<uint8_t> zeros = kstest::bytesOf(mesh->getData());

    struct Case {
        std::function<void(ks::IDynamicGeometry&)> change;
        bool initialize;
        const char* message;
    };
    // The uninitialized case must come first, since the same mesh is initialized by the later rows
    // and stays so. The layout reserves two vertices, 24 bytes, and three indices, 6 bytes; nine
    // floats need 36 and four indices need 8.
    const Case cases[] = {
        {[](ks::IDynamicGeometry&) {}, false, "of a mesh not initialized"},
        {[](ks::IDynamicGeometry& g) { g.positions = ks::Float32Array(9); }, true,
         "passes its reserved 24 bytes"},
        {[](ks::IDynamicGeometry& g) { g.indices16 = ks::Uint16Array(4); }, true,
         "4 indices of sub-mesh 0 pass its reserved 6 bytes"},
        {[](ks::IDynamicGeometry& g) { g.indices16.reset(); }, true, "no indices16"},
        {[](ks::IDynamicGeometry& g) { g.uvs = ks::Float32Array(2); }, true,
         "2 channels for the 1 vertex bundles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.initialize) mesh->initialize();
        ks::IDynamicGeometry geometry;
        geometry.positions = ks::Float32Array(6);
        // Non-zero positions expose a partial write. In the index cases the positions themselves
        // fit, so an update that copied them before checking the indices would leave ones in the
        // blob and fail the comparison with zeros.
        for (uint32_t i = 0; i < 6; ++i) {
            ks::TypedArray values = geometry.positions;
            ks::writeTypedArrayElement(values, i, ks::TypedArrayElementValue(1.0F));
        }
        geometry.indices16 = ks::Uint16Array(3);
        c.change(geometry);
        CapturedLog log;
        mesh->updateSubMesh(0, geometry);
        const std::string captured = log.stop();
        EXPECT_THAT(captured, HasSubstr(c.message));
        EXPECT_EQ(kstest::bytesOf(mesh->getData()), zeros);
        EXPECT_EQ(mesh->getStruct().vertexBundles[0].view.count, 0U);
    }
    // Ignored without a word: another primitive, a static mesh.
    CapturedLog log;
    ks::IDynamicGeometry geometry;
    // The mesh has one sub-mesh, so 1 is just past the end and -1 just before it; a negative index
    // must not be converted into a large unsigned one and used.
    mesh->updateSubMesh(1, geometry);
    mesh->updateSubMesh(-1, geometry);
    EXPECT_EQ(log.stop(), "");
}

std::vector<uint8_t> deflate(const std::vector<uint8_t>& plain) {
    // The size goes in as the capacity, which compressBound makes large enough for the worst case,
    // and comes back as the length actually written. Without the later resize the packed data
    // would carry unused trailing bytes.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
    packed.resize(size);
    return packed;
}

TEST_F(MeshUtilsTest, InflateMeshGivesWhatZlibProduced) {
    ks::Mesh::IStruct layout;
    // Four vertices of 12 bytes and six indices of 2 bytes announce 48 + 12 = 60 bytes, the length
    // of the plain data.
    layout.vertexBundles.push_back(bundle(0, 4, 12, {attribute("a_position", Format::RGB32F)}));
    ks::Mesh::ISubMesh primitive;
    primitive.indexView = IMeshBufferView{48, 12, 6, 2};
    layout.primitives.push_back(primitive);
    std::vector<uint8_t> plain(60);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);

    ks::Uint8Array data = kstest::blobOf(deflate(plain));
    ASSERT_TRUE(ks::MeshUtils::inflateMesh(layout, data));
    EXPECT_EQ(kstest::bytesOf(data), plain); // 60 bytes, not the capacity of 74
    // The buffer keeps slack behind the visible bytes, equal here to one vertex of 12 and one
    // index of 2, so readers must go by the array's length and not by its buffer's.
    EXPECT_EQ(data.bufferLength(), 60U + 12 + 2);

    // Damaged, or larger than announced: refused, data kept.
    struct Case {
        std::vector<uint8_t> packed;
        const char* what;
    };
    std::vector<uint8_t> damaged = deflate(plain);
    // Flipping bits in the middle leaves the header intact, so the damage shows only while
    // decoding or in the checksum that ends a zlib stream.
    damaged[damaged.size() / 2] ^= 0x5A;
    // 200 bytes pass even the capacity of 74, so inflation runs out of room and must stop there.
    std::vector<uint8_t> large(200, 3);
    const Case cases[] = {
        {damaged, "a damaged stream"},
        {deflate(large), "more bytes than the layout announces"},
        {std::vector<uint8_t>(plain.begin(), plain.begin() + 10), "no zlib stream"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::Uint8Array kept = kstest::blobOf(c.packed);
        ks::ArrayBuffer* before = kept.buffer();
        CapturedLog log;
        const bool inflated = ks::MeshUtils::inflateMesh(layout, kept);
        const std::string captured = log.stop();
        EXPECT_FALSE(inflated);
        EXPECT_THAT(captured, HasSubstr("MeshUtils::inflateMesh: zlib error"));
        // The same buffer object must remain, not merely equal bytes: output is built aside and
        // replaces the input only after success.
        EXPECT_EQ(kept.buffer(), before);
        EXPECT_EQ(kstest::bytesOf(kept), c.packed);
    }

    // A layout announcing more than 4 GiB is refused before anything is allocated.
    ks::Mesh::IStruct huge;
    for (int i = 0; i < 3; ++i) huge.vertexBundles.push_back(bundle(0, 0x40000000U, 1, {}));
    // This length is one byte short of 4 GiB and still fits 32 bits. Only the sum with the other
    // bundles passes the limit, so a 32-bit total would wrap to a small, plausible size.
    huge.vertexBundles[0].view.length = 0xFFFFFFFFU;
    CapturedLog log;
    EXPECT_FALSE(ks::MeshUtils::inflateMesh(huge, data));
    EXPECT_THAT(log.stop(), HasSubstr("past 4 GiB"));
    EXPECT_EQ(kstest::bytesOf(data), plain);
}

TEST_F(MeshUtilsTest, DecodeMeshLaysTheStreamsOutAligned) {
    std::vector<float> first(9);
    std::vector<float> second(20);
    for (size_t i = 0; i < first.size(); ++i) first[i] = float(i);
    for (size_t i = 0; i < second.size(); ++i) second[i] = float(100 + i);
    const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};

    std::vector<uint8_t> encoded;
    auto appendVertices = [&](const std::vector<float>& values, size_t count, size_t stride) {
        std::vector<uint8_t> out(meshopt_encodeVertexBufferBound(count, stride));
        out.resize(
            meshopt_encodeVertexBuffer(out.data(), out.size(), values.data(), count, stride));
        // In a packed layout the length is that of the encoded stream, while count and stride
        // describe the vertices it decodes to. The offset is taken before the stream is appended,
        // so it marks where the stream begins.
        const IMeshBufferView view{uint32_t(encoded.size()), uint32_t(out.size()), uint32_t(count),
                                   uint32_t(stride)};
        encoded.insert(encoded.end(), out.begin(), out.end());
        return view;
    };
    ks::Mesh::IStruct layout;
    layout.vertexBundles.push_back({});
    layout.vertexBundles[0].view = appendVertices(first, 3, 12);
    layout.vertexBundles.push_back({});
    layout.vertexBundles[1].view = appendVertices(second, 5, 16);
    // The bound depends on the number of indices and of vertices; the highest index is 3, hence
    // four vertices.
    std::vector<uint8_t> packedIndices(meshopt_encodeIndexBufferBound(6, 4));
    packedIndices.resize(
        meshopt_encodeIndexBuffer(packedIndices.data(), packedIndices.size(), indices.data(), 6));
    ks::Mesh::ISubMesh primitive;
    primitive.indexView =
        IMeshBufferView{uint32_t(encoded.size()), uint32_t(packedIndices.size()), 6, 2};
    encoded.insert(encoded.end(), packedIndices.begin(), packedIndices.end());
    // The second primitive has no index view, so decoding must pass over primitives without
    // indices.
    layout.primitives = {primitive, ks::Mesh::ISubMesh{}};

    // Limits the decoder would assert on, and views outside the blob: refused, nothing changed.
    struct Case {
        std::function<void(ks::Mesh::IStruct&)> damage;
        const char* message;
    };
    // The vertex codec takes sizes that are multiples of 4 up to 256: 6 breaks the first rule and
    // 260 the second. Its index codec takes 2-byte or 4-byte indices in groups of three. The
    // offset near the top of the 32-bit range would wrap to a low address if offset and length
    // were added in 32 bits.
    const Case cases[] = {
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].view.stride = 6; }, "vertex size 6"},
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].view.stride = 260; }, "vertex size 260"},
        {[](ks::Mesh::IStruct& s) { s.primitives[0].indexView->stride = 1; }, "index size 1"},
        {[](ks::Mesh::IStruct& s) { s.primitives[0].indexView->count = 5; }, "no whole triangles"},
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[1].view.offset = 0xFFFFFFF0U; },
         "passes the data"},
        {[](ks::Mesh::IStruct& s) {
             // The index stream read as vertices: its header is not a vertex header.
             s.vertexBundles[1].view.offset = s.primitives[0].indexView->offset;
             s.vertexBundles[1].view.length = s.primitives[0].indexView->length;
         },
         "does not decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ks::Mesh::IStruct damaged = layout;
        c.damage(damaged);
        // The snapshot is taken after the damage, so it shows what decodeMesh itself changed. In
        // the last case bundle 0 decodes well before bundle 1 fails, so results may be published
        // only once all streams have decoded.
        const ks::Mesh::IStruct before = damaged;
        ks::Uint8Array data = kstest::blobOf(encoded);
        CapturedLog log;
        const bool decoded = ks::MeshUtils::decodeMesh(damaged, data);
        const std::string captured = log.stop();
        EXPECT_FALSE(decoded);
        EXPECT_THAT(captured, HasSubstr(c.message));
        EXPECT_EQ(kstest::bytesOf(data), encoded);
        EXPECT_TRUE(sameView(damaged.vertexBundles[1].view, before.vertexBundles[1].view));
    }

    ks::Uint8Array data = kstest::blobOf(encoded);
    ASSERT_TRUE(ks::MeshUtils::decodeMesh(layout, data));
    // Lengths now count decoded bytes. The first stream ends at 36 and is padded to 48, a multiple
    // of 16; the second takes 5 * 16 bytes up to 128, where the indices add 12 for a total of 140.
    EXPECT_THAT(layout.vertexBundles[0].view, ViewIs(0U, 36U, 3U, 12U));
    EXPECT_THAT(layout.vertexBundles[1].view, ViewIs(48U, 80U, 5U, 16U));
    EXPECT_THAT(*layout.primitives[0].indexView, ViewIs(128U, 12U, 6U, 2U));
    ASSERT_EQ(data.byteLength(), 140U);
    const uint8_t* bytes = data.data();
    // These read the last element of each stream: the ninth float at 8 * 4, the twentieth at 48 +
    // 19 * 4, and the sixth index at 128 + 5 * 2. Agreement there shows that count, stride and
    // offset all fit together.
    EXPECT_EQ(get<float>(bytes, 32), 8.0F);
    for (uint32_t i = 36; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << "padding byte " << i;
    EXPECT_EQ(get<float>(bytes, 48 + 76), 119.0F);
    EXPECT_EQ(get<uint16_t>(bytes, 128 + 10), 3);
}

TEST_F(MeshUtilsTest, WriteFormattedValuesTruncatesAndStaysInside) {
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = new ks::ArrayBuffer(12);
    ks::DataView view(buffer.get());
    // Two 16-bit components with a stride of 6 put the pairs at 0 and 6, leaving a gap of two
    // bytes. Truncation goes toward zero, so -1.9 becomes -1, and 70000 keeps its low 16 bits,
    // 4464.
    ks::writeFormattedValues(view, std::vector<float>{-1.9F, 300.0F, 70000.0F, -5.0F},
                             Format::RG16I, 0, 6);
    EXPECT_EQ(get<int16_t>(buffer->getData(), 0), -1);
    EXPECT_EQ(get<int16_t>(buffer->getData(), 2), 300);
    EXPECT_EQ(get<uint16_t>(buffer->getData(), 6), static_cast<uint16_t>(70000));
    // In a 32-bit unsigned format a negative value becomes 0 instead of wrapping, and 4e9 must
    // survive although it exceeds the largest signed 32-bit integer.
    ks::writeFormattedValues(view, std::vector<float>{-3.0F, 4e9F}, Format::R32UI, 4, 4);
    EXPECT_EQ(get<uint32_t>(buffer->getData(), 4), 0U);
    EXPECT_EQ(get<uint32_t>(buffer->getData(), 8), 4000000000U);

    struct Case {
        Format format;
        uint32_t offset;
        const char* message;
    };
    // With no stride given the elements are packed, so four R32F values from offset 10 end at 26.
    // The whole range is checked before the first write, which is why the target must still be all
    // zeros.
    const Case refused[] = {
        {Format::RG16F, 0, "2-byte float components"},
        {Format::RGBA32F, 0, "need 16 bytes of a 12-byte view"},
        {Format::R32F, 10, "need 26 bytes"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        ks::IntrusivePtr<ks::ArrayBuffer> target = new ks::ArrayBuffer(12);
        ks::DataView small(target.get());
        CapturedLog log;
        ks::writeFormattedValues(small, std::vector<float>{1, 2, 3, 4}, c.format, c.offset);
        EXPECT_THAT(log.stop(), HasSubstr(c.message));
        for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(target->getData()[i], 0);
    }
}

} // namespace
