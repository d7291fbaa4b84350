/*
 * Checks the data side of a mesh: reading and copying attributes and indices out of its blob,
 * hashing, replacing the bytes, and refusing views that do not fit. Most tests start from
 * makeMesh, whose 123-byte blob has two bundles and two index widths, and some then alter the live
 * record through getStruct, which is why the damage cases build a fresh mesh for each change. A
 * refusal shows as an empty variant from the readers and false from the copiers, with a log line
 * where a view does not fit the blob.
 */
#include "kestrel/assets/Mesh.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/MeshFixtures.h"

#include <gmock/gmock.h>

#include <variant>

namespace {

using ks::gfx::Format;
using kstest::attribute;
using kstest::bundle;
using kstest::CapturedLog;
using kstest::put;
using testing::ElementsAre;
using testing::HasSubstr;

class MeshTest : public kstest::MeshDeviceTest {
protected:
    // Primitive 0: bundle 0 {a_position RGB32F, a_color RGBA8 normalized, a_uv RG16F, 4 spare
    // bytes} x 3 vertices at 0, 16-bit indices at 108. Primitive 1: bundle 1 {a_joints
    // RGBA16UI, a_position R32F} x 3 at 72, 8-bit indices at 120. 123 bytes.
    ks::IntrusivePtr<ks::Mesh> makeMesh() {
        ks::Mesh::IStruct layout;
        // The three attributes take 12 + 4 + 4 bytes, but the stride is 24. The 4 spare bytes
        // expose a reader that steps by the sum of the attribute sizes instead of the stride.
        layout.vertexBundles.push_back(
            bundle(0, 3, 24,
                   {attribute("a_position", Format::RGB32F),
                    attribute("a_color", Format::RGBA8, true), attribute("a_uv", Format::RG16F)}));
        layout.vertexBundles.push_back(bundle(
            72, 3, 12,
            {attribute("a_joints", Format::RGBA16UI), attribute("a_position", Format::R32F)}));
        ks::Mesh::ISubMesh first;
        first.vertexBundelIndices = {0, 1};
        first.indexView = ks::IMeshBufferView{108, 12, 6, 2};
        first.jointMapIndex = 2;
        ks::Mesh::ISubMesh second;
        second.vertexBundelIndices = {1};
        second.indexView = ks::IMeshBufferView{120, 3, 3, 1};
        second.jointMapIndex = 5;
        ks::Mesh::ISubMesh third; // neither bundles nor indices
        // The empty primitive goes in the middle, so the one with 8-bit indices is primitive 2,
        // and primitive 1 is the one without bundles or indices that the tests ask for.
        layout.primitives = {first, third, second};

        std::vector<uint8_t> bytes(123, 0);
        for (uint32_t v = 0; v < 3; ++v) {
            for (uint32_t c = 0; c < 3; ++c) put(bytes, v * 24 + c * 4, float(v * 10 + c));
            for (uint32_t c = 0; c < 4; ++c) put(bytes, v * 24 + 12 + c, uint8_t(250 + v + c));
            put(bytes, v * 24 + 16, uint16_t(0x3C00 + v));
            put(bytes, v * 24 + 18, uint16_t(0xC000));
            for (uint32_t c = 0; c < 4; ++c) put(bytes, 72 + v * 12 + c * 2, uint16_t(v * 4 + c));
            // 7.5 occurs nowhere in the first bundle's a_position, so a lookup that picks the
            // wrong bundle is seen at once.
            put(bytes, 72 + v * 12 + 8, 7.5F);
        }
        const uint16_t indices16[] = {0, 1, 2, 2, 1, 0};
        for (uint32_t i = 0; i < 6; ++i) put(bytes, 108 + i * 2, indices16[i]);
        for (uint32_t i = 0; i < 3; ++i) bytes[120 + i] = uint8_t(2 - i);

        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset({layout, kstest::blobOf(bytes)});
        return mesh;
    }
};

TEST_F(MeshTest, AFreshMeshIsEmpty) {
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    EXPECT_EQ(mesh->getSubMeshCount(), 0U);
    EXPECT_EQ(mesh->getMinPosition(), nullptr);
    EXPECT_TRUE(mesh->getAllowDataAccess());
    // A mesh without bytes has this fixed hash, which differs from the 666 that a zero-length blob
    // gives in the next test.
    EXPECT_EQ(mesh->getHash(), 974970688U);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mesh->readAttribute(0, "a_position")));
}

// The blob hash made by hand, one byte at a time, each byte taken unsigned.
uint32_t hashByHand(const std::vector<uint8_t>& bytes) {
    uint32_t h = 666U;
    for (const uint8_t byte : bytes) {
        // byte promotes to a non-negative int before the multiplication, so 0xFF counts as 255; as
        // a signed char it would enter as 0xFFFFFFFF. The unsigned product wraps modulo 2^32,
        // which the hash relies on.
        uint32_t k = byte * 0xCC9E2D51U;
        // A rotation left by 15 (15 + 17 = 32), so the top bits come back at the bottom instead of
        // being lost.
        k = (k << 15) | (k >> 17);
        k *= 0x1B873593U;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5U + 0xE6546B64U;
    }
    return h;
}

TEST_F(MeshTest, HashesTheBlobBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t hash;
        const char* what;
    };
    const Case cases[] = {
        {{}, 666U, "an empty blob"},
        {{0, 0, 0}, 336408138U, "three zero bytes"},
        {{1, 2, 3}, 744209678U, "bytes 1, 2, 3"},
        {{0xFF, 0x80}, hashByHand({0xFF, 0x80}), "bytes above 127 are taken unsigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset({ks::Mesh::IStruct{}, kstest::blobOf(c.bytes)});
        const uint32_t hash = mesh->getHash();
        EXPECT_EQ(hash, c.hash);
        // The same bytes under another record hash the same.
        ks::IntrusivePtr<ks::Mesh> other = new ks::Mesh();
        ks::Mesh::IStruct layout;
        // Only the layout differs here. The record takes no part in the hash, so two meshes with
        // the same bytes and different layouts share one.
        layout.vertexBundles.push_back(bundle(0, 1, 3, {}));
        other->reset({layout, kstest::blobOf(c.bytes)});
        EXPECT_EQ(other->getHash(), hash);
    }
    // Bytes above 127 must not be sign-extended: compare with a sum made unsigned by hand.
    ks::IntrusivePtr<ks::Mesh> high = new ks::Mesh();
    high->reset({ks::Mesh::IStruct{}, kstest::blobOf({0xFF})});
    uint32_t k = 0xFFU * 0xCC9E2D51U;
    k = (k << 15) | (k >> 17);
    k *= 0x1B873593U;
    uint32_t h = 666U ^ k;
    h = (h << 13) | (h >> 19);
    h = h * 5U + 0xE6546B64U;
    EXPECT_EQ(high->getHash(), h);

    // A stored value is returned as it is; 0 means "compute".
    high->_hash = 7;
    EXPECT_EQ(high->getHash(), 7U);
    high->_hash = 0;
    EXPECT_EQ(high->getHash(), h);

    // A new layout or new bytes drop the stored hash; the next read hashes the bytes then held.
    struct Replace {
        void (*apply)(ks::Mesh& mesh);
        uint32_t hash;
        const char* what;
    };
    // setStruct leaves the byte 0xFF in place, so the hash is h again; what the case shows is that
    // the stored value is dropped and computed anew.
    const Replace replaces[] = {
        {[](ks::Mesh& m) { m.setStruct(ks::Mesh::IStruct{}); }, h, "setStruct"},
        {[](ks::Mesh& m) {
             m.setData(kstest::blobOf({1, 2, 3}));
         },
         744209678U, "setData"},
        {[](ks::Mesh& m) { m.setData(ks::Uint8Array()); }, 974970688U, "setData without bytes"},
    };
    for (const Replace& r : replaces) {
        SCOPED_TRACE(r.what);
        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset({ks::Mesh::IStruct{}, kstest::blobOf({0xFF})});
        // 7 is planted as a stale value that none of the cases expects, so a setter that forgets
        // to clear it is caught.
        mesh->_hash = 7;
        r.apply(*mesh);
        EXPECT_EQ(mesh->_hash, 0U);
        EXPECT_EQ(mesh->getHash(), r.hash);
    }
}

TEST_F(MeshTest, JointBufferIndicesAreBuiltOnceAndOutliveReset) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    // One entry per primitive in layout order; the empty primitive in the middle sets no
    // jointMapIndex and counts as 0.
    EXPECT_THAT(mesh->getJointBufferIndices(), ElementsAre(2U, 0U, 5U));
    mesh->reset({ks::Mesh::IStruct{}, ks::Uint8Array()});
    // The list is kept from the first call, so even a reset to a layout without primitives returns
    // the old three entries. The hash, by contrast, is computed again.
    EXPECT_THAT(mesh->getJointBufferIndices(), ElementsAre(2U, 0U, 5U));
    EXPECT_EQ(mesh->getHash(), 974970688U); // reset cleared the hash
}

TEST_F(MeshTest, NativeAssetTakesOnlyAnArrayBuffer) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    const uint8_t* before = mesh->getData().data();
    {
        CapturedLog log;
        mesh->setNativeAsset(std::any(42));
        const auto lines = kstest::logLines(log.stop());
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_THAT(lines[1], HasSubstr("Mesh::setNativeAsset: expected an ArrayBuffer"));
    }
    EXPECT_EQ(mesh->getData().data(), before);
    // The cast matters: std::any matches exact types, and a plain nullptr would be stored as
    // nullptr_t. A null buffer of the right pointer type leaves the old blob in place.
    mesh->setNativeAsset(std::any(static_cast<ks::ArrayBuffer*>(nullptr)));
    EXPECT_EQ(mesh->getData().data(), before);

    ks::IntrusivePtr<ks::ArrayBuffer> buffer = new ks::ArrayBuffer(16);
    mesh->setNativeAsset(std::any(buffer.get()));
    // The mesh wraps the given buffer without copying it, and the buffer's 16 bytes become the
    // whole blob.
    EXPECT_EQ(mesh->getData().buffer(), buffer.get());
    EXPECT_EQ(mesh->getData().byteOffset(), 0U);
    EXPECT_EQ(mesh->getData().byteLength(), 16U);
    // Setter and getter are not symmetric: an ArrayBuffer goes in, a Uint8Array comes out, and
    // any_cast throws on another type.
    const auto native = std::any_cast<ks::Uint8Array>(mesh->getNativeAsset());
    EXPECT_EQ(native.getScriptTypedArray(), mesh->getData().getScriptTypedArray());
}

TEST_F(MeshTest, ReadAttributeGivesTheStoredComponents) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    const ks::TypedArray positions = mesh->readAttribute(0, "a_position");
    ASSERT_TRUE(std::holds_alternative<ks::Float32Array>(positions));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Float32Array>(positions)),
                ElementsAre(0, 1, 2, 10, 11, 12, 20, 21, 22));

    // Normalized bytes stay raw bytes; half floats stay their bit patterns.
    const ks::TypedArray colors = mesh->readAttribute(0, "a_color");
    ASSERT_TRUE(std::holds_alternative<ks::Uint8Array>(colors));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint8Array>(colors)),
                ElementsAre(250, 251, 252, 253, 251, 252, 253, 254, 252, 253, 254, 255));
    const ks::TypedArray uvs = mesh->readAttribute(0, "a_uv");
    ASSERT_TRUE(std::holds_alternative<ks::Uint16Array>(uvs));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint16Array>(uvs)),
                ElementsAre(0x3C00, 0xC000, 0x3C01, 0xC000, 0x3C02, 0xC000));

    // Found in the primitive's second bundle; a name in both bundles comes from the first.
    const ks::TypedArray joints = mesh->readAttribute(0, "a_joints");
    ASSERT_TRUE(std::holds_alternative<ks::Uint16Array>(joints));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint16Array>(joints)),
                ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
    EXPECT_EQ(mesh->readAttributeFormat(0, "a_position")->name, "RGB32F");
    // Primitive 2 lists bundle 1 alone, so the same name resolves to that bundle's single float.
    EXPECT_EQ(mesh->readAttributeFormat(2, "a_position")->name, "R32F");
}

TEST_F(MeshTest, CopyAttributeWritesAtTheCallersStride) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    // 4 + 2 x 16 + 12 bytes: the exact fit.
    ks::IntrusivePtr<ks::ArrayBuffer> target = new ks::ArrayBuffer(48);
    // Stride 16 and offset 4 belong to the target. The last vertex needs just its own 12 bytes,
    // not a full stride, so 48 bytes suffice where 4 + 3 x 16 would ask for 52.
    ASSERT_TRUE(mesh->copyAttribute(0, "a_position", target.get(), 16, 4));
    const uint8_t* out = target->getData();
    for (uint32_t v = 0; v < 3; ++v) {
        for (uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(kstest::get<float>(out, 4 + 16 * v + 4 * c), float(v * 10 + c));
        }
    }
    EXPECT_EQ(kstest::get<uint32_t>(out, 0), 0U);

    ks::IntrusivePtr<ks::ArrayBuffer> small = new ks::ArrayBuffer(47);
    CapturedLog log;
    EXPECT_FALSE(mesh->copyAttribute(0, "a_position", small.get(), 16, 4));
    EXPECT_THAT(log.stop(), HasSubstr("do not fit a target of 47 bytes"));
    // The size is tested before the first write, so a refused copy leaves no partial vertices
    // behind; 47 is one byte short.
    for (uint32_t i = 0; i < 47; ++i) ASSERT_EQ(small->getData()[i], 0);

    // No vertices: true and nothing written.
    mesh->getStruct().vertexBundles[0].view.count = 0;
    // With no vertices there is no range to fit, so even this 47-byte target is accepted.
    EXPECT_TRUE(mesh->copyAttribute(0, "a_position", small.get(), 16, 4));
}

TEST_F(MeshTest, IndicesAreSharedOrConverted) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    ks::IndexArray shared = mesh->readIndices(0);
    ASSERT_TRUE(std::holds_alternative<ks::Uint16Array>(shared));
    auto& indices = std::get<ks::Uint16Array>(shared);
    EXPECT_THAT(kstest::elementsOf(indices), ElementsAre(0, 1, 2, 2, 1, 0));
    indices.data()[0] = 9; // the view writes into the blob
    // The indices start at byte 108; the low byte of the 16-bit 9 lands there on a little-endian
    // host.
    EXPECT_EQ(mesh->getData().data()[108], 9);

    ks::IndexArray bytes = mesh->readIndices(2);
    ASSERT_TRUE(std::holds_alternative<ks::Uint8Array>(bytes));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint8Array>(bytes)), ElementsAre(2, 1, 0));

    ks::TypedArray floats = ks::Float32Array(3);
    // copyIndices converts to the output's element type, here from 8-bit values to floats, unlike
    // readIndices, which keeps the stored type.
    ASSERT_TRUE(mesh->copyIndices(2, floats));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Float32Array>(floats)),
                ElementsAre(2.0F, 1.0F, 0.0F));

    ks::TypedArray tooShort = ks::Uint32Array(5);
    CapturedLog log;
    EXPECT_FALSE(mesh->copyIndices(0, tooShort));
    EXPECT_THAT(log.stop(), HasSubstr("6 indices do not fit an output of 5 elements"));
    EXPECT_THAT(kstest::elementsOf(std::get<ks::Uint32Array>(tooShort)),
                ElementsAre(0, 0, 0, 0, 0));
}

TEST_F(MeshTest, AccessOutsideTheRecordGivesNothing) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    ks::IntrusivePtr<ks::ArrayBuffer> target = new ks::ArrayBuffer(64);
    ks::TypedArray out = ks::Uint32Array(8);
    struct Case {
        int32_t primitive;
        const char* name;
        const char* what;
    };
    const Case cases[] = {
        {-1, "a_position", "a negative primitive"},
        {3, "a_position", "a primitive past the list"},
        {0, "a_normal", "an attribute nobody has"},
        {1, "a_position", "a primitive without bundles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(
            std::holds_alternative<std::monostate>(mesh->readAttribute(c.primitive, c.name)));
        EXPECT_FALSE(mesh->copyAttribute(c.primitive, c.name, target.get(), 12, 0));
        EXPECT_EQ(mesh->readAttributeFormat(c.primitive, c.name), nullptr);
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mesh->readIndices(-1)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mesh->readIndices(1)));
    EXPECT_FALSE(mesh->copyIndices(-1, out));
    EXPECT_FALSE(mesh->copyIndices(1, out));
}

TEST_F(MeshTest, ViewsPastTheBlobAreRefused) {
    struct Case {
        std::function<void(ks::Mesh::IStruct&)> damage;
        const char* what;
    };
    // The checks have to hold for large numbers too: 12 index bytes from 0xFFFFFFFE would end at
    // 10 in 32-bit arithmetic and look as if they fit. Raising an index view's count leaves its
    // byte length at 12, so the check must go by count.
    const Case cases[] = {
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].view.offset = 100; },
         "bundle moved past the end"},
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].view.count = 1000; }, "too many vertices"},
        {[](ks::Mesh::IStruct& s) { s.vertexBundles[0].view.stride = 0xFFFFFFF0U; },
         "a huge stride"},
        {[](ks::Mesh::IStruct& s) { s.primitives[0].indexView->offset = 0xFFFFFFFEU; },
         "indices at the top"},
        {[](ks::Mesh::IStruct& s) { s.primitives[0].indexView->count = 100; }, "too many indices"},
        {[](ks::Mesh::IStruct& s) { s.primitives[0].vertexBundelIndices = {7}; },
         "a bundle that is not there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
        c.damage(mesh->getStruct());
        // Both outputs are larger than the cases ask for, at most 1000 x 12 bytes and 100 indices,
        // so a refusal comes from the source view.
        ks::IntrusivePtr<ks::ArrayBuffer> target = new ks::ArrayBuffer(1 << 16);
        ks::TypedArray out = ks::Uint32Array(128);
        // Derived from the damaged record rather than listed per case: with bad indices the
        // attributes must still be readable, and the other way round.
        const bool indicesIntact = mesh->getStruct().primitives[0].indexView->offset == 108 &&
                                   mesh->getStruct().primitives[0].indexView->count == 6;
        CapturedLog log;
        const bool attributeRead =
            !std::holds_alternative<std::monostate>(mesh->readAttribute(0, "a_position"));
        const bool attributeCopied = mesh->copyAttribute(0, "a_position", target.get(), 12, 0);
        const bool indicesRead = !std::holds_alternative<std::monostate>(mesh->readIndices(0));
        const bool indicesCopied = mesh->copyIndices(0, out);
        const std::string captured = log.stop();
        const bool attributesIntact = mesh->getStruct().vertexBundles[0].view.count == 3 &&
                                      mesh->getStruct().vertexBundles[0].view.offset == 0 &&
                                      mesh->getStruct().vertexBundles[0].view.stride == 24 &&
                                      mesh->getStruct().primitives[0].vertexBundelIndices[0] == 0;
        EXPECT_EQ(attributeRead, attributesIntact);
        EXPECT_EQ(attributeCopied, attributesIntact);
        EXPECT_EQ(indicesRead, indicesIntact);
        EXPECT_EQ(indicesCopied, indicesIntact);
        EXPECT_THAT(captured, HasSubstr("[ERROR] file"));
    }

    // No blob at all: nothing to read, no log needed.
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    mesh->setData(ks::Uint8Array());
    ks::TypedArray out = ks::Uint32Array(8);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mesh->readAttribute(0, "a_position")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mesh->readIndices(0)));
    EXPECT_FALSE(mesh->copyIndices(0, out));
}

TEST_F(MeshTest, ReadersAndWritersFollowTheComponentType) {
    ks::IntrusivePtr<ks::ArrayBuffer> buffer = new ks::ArrayBuffer(16);
    ks::DataView view(buffer.get());
    struct Case {
        Format format;
        size_t alternative; // index in DataViewValue; 0 = no accessor
    };
    // The alternative follows the type of one stored component, not its meaning: RG16F gives
    // 16-bit unsigned values, its raw half-float bits, and RGBA8 gives plain bytes.
    const Case cases[] = {
        {Format::RGB32F, 7},  {Format::RGBA8, 4},   {Format::RG16F, 5},  {Format::RGBA16UI, 5},
        {Format::RGBA8SN, 1}, {Format::R16I, 2},    {Format::R32I, 3},   {Format::R32UI, 6},
        {Format::RGB10A2, 4}, {Format::LA8, 0},     {Format::R5G6B5, 0}, {Format::R11G11B10F, 0},
        {Format::BC1, 0},     {Format::UNKNOWN, 0}, {Format::RGB8, 4},   {Format::DEPTH, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ks::gfx::getFormatInfo(c.format).name);
        const ks::DataReader reader = ks::getReader(view, c.format);
        ks::DataWriter writer = ks::getWriter(view, c.format);
        EXPECT_EQ(static_cast<bool>(reader), c.alternative != 0);
        EXPECT_EQ(static_cast<bool>(writer), c.alternative != 0);
        if (!reader) continue;
        const ks::DataViewValue value = reader(0);
        EXPECT_EQ(value.index(), c.alternative);
        writer(0, value);
        // Another alternative is the caller's mistake, reported by the variant.
        const ks::DataViewValue other =
            c.alternative == 7 ? ks::DataViewValue(int32_t{1}) : ks::DataViewValue(1.0F);
        // The wrong value is an int32 for the float formats and a float for the others, so it
        // never matches the expected alternative.
        EXPECT_THROW(writer(0, other), std::bad_variant_access);
    }
    // Offsets are in bytes and an accessor handles one component, so an RGB32F writer and an R32F
    // reader agree on the float at 4.
    ks::DataWriter f32 = ks::getWriter(view, Format::RGB32F);
    f32(4, 2.5F);
    EXPECT_EQ(std::get<float>(ks::getReader(view, Format::R32F)(4)), 2.5F);
}

TEST_F(MeshTest, TurningDataAccessOffKeepsABlobNotUploaded) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    mesh->setAllowDataAccess(false);
    EXPECT_FALSE(mesh->getAllowDataAccess());
    // Turning access off frees the bytes only once they have been uploaded; until then initialize
    // still needs them to fill the buffers.
    EXPECT_EQ(mesh->getData().byteLength(), 123U); // nothing was uploaded yet
    mesh->setAllowDataAccess(true);
    EXPECT_TRUE(mesh->getAllowDataAccess());
}

TEST_F(MeshTest, InitializeStopsAtABlobThatFailsToUnpack) {
    ks::IntrusivePtr<ks::Mesh> mesh = makeMesh();
    // The blob is not compressed; it begins with zero bytes, which are no zlib header, so
    // unpacking is bound to fail.
    mesh->getStruct().compressed = true;
    const std::vector<uint8_t> before = kstest::bytesOf(mesh->getData());
    CapturedLog log;
    mesh->initialize();
    const auto lines = kstest::logLines(log.stop());
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[1], HasSubstr("MeshUtils::inflateMesh: zlib error"));
    // A failed unpack still counts as initialized, so calling initialize again does not retry it.
    EXPECT_TRUE(mesh->isInitialized());
    EXPECT_EQ(kstest::bytesOf(mesh->getData()), before);
    mesh->initialize(); // once only until reset
    // Besides dropping the sub-meshes this clears the initialized state, so a later initialize
    // runs again.
    mesh->destroyRenderingMesh();
    EXPECT_FALSE(mesh->isInitialized());
}

} // namespace
