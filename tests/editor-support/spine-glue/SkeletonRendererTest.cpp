/*
 * Drives a skeleton renderer and compares what it leaves behind: bones and log lines after
 * binding, then vertices, indices, draw records, bone matrices and debug floats after a frame. One
 * fixture binds renderers to files and registry entries. The other builds a skeleton in code,
 * hands it over in bind(), runs the middleware manager's update and render through frame(), and
 * reads the raw bytes of the shared buffers back with vertices(), indices() and records().
 * Attachments are added before bind(), because it takes the data out of the builder. The manager
 * is a singleton, so loops that need empty buffers drop the renderer, destroy the manager and make
 * a new builder.
 */
#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine-glue/VertexEffectDelegate.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/TempDir.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/scene/NodeBuilders.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace spine;
using ks::IntrusivePtr;
using ks::middleware::IOTypedArray;
using ks::middleware::MeshBuffer;
using ks::middleware::MiddlewareManager;

namespace {

// Two triangles sharing the edge between corners 0 and 2. The expected index lists repeat this
// pattern, raised by the vertices written before: after one quad it reads 4, 5, 6, 6, 7, 4.
uint16_t QUAD[6] = {0, 1, 2, 2, 3, 0};

// Opens the renderer's buffers to the tests.
class TestRenderer final : public SkeletonRenderer {
public:
    using SkeletonRenderer::SkeletonRenderer;
    // The tests read two 32 bit words from this record; the first is where the renderer's matrices
    // start in the attach-info buffer, counted in floats.
    IOTypedArray* sharedOffset() const { return _sharedBufferOffset; }
    // Stays null until a frame has run with a debug option on, so tests check it before reading
    // through it.
    IOTypedArray* debugBuffer() const { return _debugBuffer; }
};

// Bone transforms carry rounding (cos 90 degrees is not quite 0).
void expectNear(const std::vector<float>& got, const std::vector<float>& expected) {
    // A failed ASSERT leaves only this helper, not the calling test. It has to come before the
    // loop, which indexes both vectors by the length of the first.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5) << i;
}

// Filled by memcpy from the vertex stage, so the order and sizes of the fields are the buffer's
// layout: 5 floats (20 bytes), 4 light bytes and, in format 7, 4 dark bytes, 24 or 28 in all.
struct Vertex {
    float x, y, z, u, v;
    std::array<uint8_t, 4> light;
    std::array<uint8_t, 4> dark; // format 7 only
};

// ---- binding ------------------------------------------------------------------------------

class SkeletonRendererBindTest : public kstest::ScriptTest {
protected:
    // Both singletons would otherwise carry registry entries and registered renderers over into
    // the next test.
    void TearDown() override {
        SkeletonDataMgr::destroyInstance();
        MiddlewareManager::destroyInstance();
        kstest::ScriptTest::TearDown();
    }
    // With the root at the origin, the arm's offset (3, 4) is also its world position, which the
    // key binding test relies on.
    static SkeletonData* smallData() {
        kstest::spine::SkeletonBuilder b;
        b.bone("root");
        b.bone("arm", "root", 3, 4);
        b.slot("body", "root", "quad");
        b.region(b.defaultSkin(), "body", "quad", 10, 20);
        return b.take();
    }
};

// Four ways for a binding to fail: unreadable JSON, a file that does not exist, unreadable binary
// and an unknown key. Each must end in an error line and leave a renderer whose methods can still
// be called.
TEST_F(SkeletonRendererBindTest, BindingsWithoutDataRefuseAndLeaveNoSkeleton) {
    const std::filesystem::path dir = kstest::makeTempDir("skeleton-renderer");
    ASSERT_FALSE(dir.empty());
    ks::FileUtilsApple files;
    // The text stops right after a colon, so the parser meets the end of input where a value has
    // to be. The file missing.json is deliberately not written.
    kstest::writeFile(dir / "broken.json", "{\"skeleton\": ");
    kstest::writeFile(dir / "broken.skel", "not a skeleton");
    kstest::writeFile(dir / "a.atlas", "");
    const std::string atlas = (dir / "a.atlas").string();
    struct Case {
        const char* what;
        std::function<void(SkeletonRenderer&)> bind;
    };
    const Case cases[] = {
        {"JSON reader fails",
         [&](SkeletonRenderer& r) { r.initFromJsonFile((dir / "broken.json").string(), atlas); }},
        {"JSON file missing",
         [&](SkeletonRenderer& r) { r.initFromJsonFile((dir / "missing.json").string(), atlas); }},
        {"binary reader fails",
         [&](SkeletonRenderer& r) { r.initFromBinaryFile((dir / "broken.skel").string(), atlas); }},
        {"no registry entry", [](SkeletonRenderer& r) { r.initWithUUID("nobody"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntrusivePtr<TestRenderer> renderer(new TestRenderer());
        std::vector<std::string> lines = kstest::captureLogLines([&] { c.bind(*renderer); });
        // Guards lines.back() below, which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty());
        // rfind with start position 0 can match only at the beginning of the line, so 0 means that
        // the line starts with the prefix; a match further on would not count.
        EXPECT_EQ(lines.back().rfind("[ERROR]: Spine: ", 0), 0U) << lines.back();
        EXPECT_EQ(renderer->getSkeleton(), nullptr);
        // Every operation copes with the missing skeleton.
        EXPECT_EQ(renderer->findBone("root"), nullptr);
        EXPECT_EQ(renderer->findSlot("body"), nullptr);
        EXPECT_EQ(renderer->getAttachment("body", "quad"), nullptr);
        // An empty name means "show nothing", which holds trivially without a skeleton, so the
        // answer is true where the lookups above answer null.
        EXPECT_TRUE(renderer->setAttachment("body", ""));
        renderer->setSkin("default");
        renderer->setToSetupPose();
        renderer->updateWorldTransform();
        EXPECT_EQ(renderer->getBoundingBox(), ks::Rect(0, 0, 0, 0));
        renderer->render(0);
    }
    std::filesystem::remove_all(dir);
}

// The entry has two holders, the registry's list and the bound renderer. The data may be destroyed
// only when both have let go, so the test lets go in either order and watches the destroy
// callback.
TEST_F(SkeletonRendererBindTest, ARendererBoundByKeyHoldsTheRegistryEntry) {
    std::vector<int32_t> destroyed;
    SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
    registry->setDestroyCallback([&](int32_t index) { destroyed.push_back(index); });
    for (const bool removeFirst : {true, false}) {
        SCOPED_TRACE(removeFirst ? "entry removed while bound" : "renderer gone first");
        destroyed.clear();
        // The 7 is the index that the destroy callback reports, which is how the test recognises
        // the end of this entry.
        registry->addData("hero", smallData(), nullptr, nullptr, {7});
        // A plain pointer with addRef and release by hand, so that the test decides the exact
        // moment at which the renderer goes away.
        auto* renderer = new TestRenderer();
        renderer->addRef();
        renderer->initWithUUID("hero");
        ASSERT_NE(renderer->getSkeleton(), nullptr);
        EXPECT_EQ(renderer->getSkeleton()->getData(), registry->getData("hero"));
        // Bound in the setup pose.
        ASSERT_NE(renderer->findBone("arm"), nullptr);
        EXPECT_FLOAT_EQ(renderer->findBone("arm")->getWorldX(), 3);
        if (removeFirst) {
            registry->removeData("hero");
            EXPECT_TRUE(destroyed.empty()); // still held
            // Works on the data after its key has left the registry; only the renderer's hold
            // keeps it alive here.
            renderer->updateWorldTransform();
            EXPECT_FLOAT_EQ(renderer->findBone("arm")->getWorldY(), 4);
            renderer->release();
            EXPECT_EQ(destroyed, std::vector<int32_t>{7});
        } else {
            renderer->release();
            EXPECT_TRUE(destroyed.empty()); // still listed
            registry->removeData("hero");
            EXPECT_EQ(destroyed, std::vector<int32_t>{7});
        }
    }
}

// Covers the whole path from files to posed bones: JSON and atlas are read, the scale is applied,
// and the world transform is ready without a further call.
TEST_F(SkeletonRendererBindTest, CreateReadsJsonAndAtlasFiles) {
    const std::filesystem::path dir = kstest::makeTempDir("skeleton-renderer");
    ASSERT_FALSE(dir.empty());
    ks::FileUtilsApple files;
    kstest::spine::SkeletonDesc d;
    // The arm hangs on bone 0, is turned by 90 degrees and sits at (5, 6). With scale 2 that
    // becomes (10, 12).
    d.bones = {{"root"}, {"arm", 0, 90, 5, 6}};
    d.slots = {{"body", 1, {255, 255, 255, 255}, false, {0, 0, 0}, "quad", 0}};
    kstest::spine::SkinDesc skin;
    skin.name = "default";
    kstest::spine::AttachmentDesc quad;
    // The key has to match both the attachment name in the slot above and the region name in the
    // atlas text below.
    quad.key = "quad";
    quad.width = 4;
    quad.height = 2;
    skin.attachments = {{0, quad}};
    d.skins = {skin};
    kstest::writeFile(dir / "s.json", kstest::spine::writeJson(d));
    kstest::writeFile(dir / "s.atlas",
                      "s.png\nsize: 16, 16\nformat: RGBA8888\nfilter: Linear,Linear\n"
                      "repeat: none\nquad\n  rotate: false\n  xy: 0, 0\n  size: 4, 2\n"
                      "  orig: 4, 2\n  offset: 0, 0\n  index: -1\n");
    IntrusivePtr<SkeletonRenderer> renderer(
        SkeletonRenderer::create((dir / "s.json").string(), (dir / "s.atlas").string(), 2));
    ASSERT_NE(renderer->getSkeleton(), nullptr);
    // Scaled by 2, posed and transformed.
    EXPECT_FLOAT_EQ(renderer->findBone("arm")->getWorldX(), 10);
    EXPECT_FLOAT_EQ(renderer->findBone("arm")->getWorldY(), 12);
    EXPECT_NE(renderer->getAttachment("body", "quad"), nullptr);
    // A quad 8 x 4 (scaled) turned by 90 degrees around (10, 12).
    const ks::Rect box = renderer->getBoundingBox();
    // The quad is 4 x 2, scaled 8 x 4, and after the quarter turn 4 wide and 8 high. Centred on
    // (10, 12) it starts at x = 10 - 2 = 8 and y = 12 - 4 = 8.
    EXPECT_NEAR(box.x, 8, 1e-4);
    EXPECT_NEAR(box.y, 8, 1e-4);
    EXPECT_NEAR(box.width, 4, 1e-4);
    EXPECT_NEAR(box.height, 8, 1e-4);
    // Lets go of the renderer before the files it was made from are deleted.
    renderer = nullptr;
    std::filesystem::remove_all(dir);
}

// ---- rendering ----------------------------------------------------------------------------

// A skeleton made in code whose regions and meshes carry render vertices on test textures, a
// node with a render entity, the renderer registered with the manager, and a material whose
// program knows the renderer's defines.
class SkeletonRendererTest : public kstest::RenderCoreTest {
protected:
    // The entity is given a plain pointer to the node, so the fixture keeps the node alive beside
    // it. Only the root bone is added here; a test that replaces the builder has to add its own.
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        node = kstest::makeNode("skeleton");
        entity = new ks::RenderEntity(ks::EntityStorage::LISTED);
        entity->setNode(node.get());
        // Two textures, so that a test can force a texture change between attachments. The real
        // ones are kept as well, because draw records are compared by their graphics texture.
        for (int i = 0; i < 2; ++i) {
            IntrusivePtr<ks::Texture2D> real(new ks::Texture2D());
            real->create(8, 8);
            IntrusivePtr<ks::middleware::Texture2D> texture(new ks::middleware::Texture2D());
            texture->setRealTexture(real.get());
            realTextures.push_back(real);
            textures.push_back(texture);
        }
        builder->bone("root");
    }
    // Takes things down from user to used: the renderer while the manager still exists, the entity
    // after it is detached from its node, the materials before their effect, and the base fixture
    // with the render core last.
    void TearDown() override {
        renderer = nullptr;
        MiddlewareManager::destroyInstance();
        entity->setNode(nullptr);
        entity = nullptr;
        node = nullptr;
        materials.clear();
        effect = nullptr;
        for (auto& texture : textures) texture = nullptr;
        realTextures.clear();
        kstest::RenderCoreTest::TearDown();
    }

    // Slot and attachment share one name, which is why region() and mesh() need only the slot's
    // name. The reference points into the builder's data, so use it before bind().
    SlotData& slot(const char* name, BlendMode blend = BlendMode_Normal) {
        SlotData& data = builder->slot(name, "root", name);
        data.setBlendMode(blend);
        return data;
    }
    // A w x h region centred on the bone, shown by its slot (named like it).
    RegionAttachment* region(const char* slotName, float w = 2, float h = 2, int texture = 0) {
        RegionAttachment* r = builder->region(builder->defaultSkin(), slotName, slotName, w, h);
        // The whole texture, unrotated. In vertex order this gives (1, 1), (0, 1), (0, 0), (1, 0)
        // for bottom right, bottom left, upper left and upper right.
        r->setUVs(0, 0, 1, 1, false);
        auto* vertices = new AttachmentVertices(textures[size_t(texture)].get(), 4, QUAD, 6);
        // The attachment keeps its coordinates as a flat list of pairs, so vertex i takes entries
        // 2i and 2i + 1; vertex 3 takes entries 6 and 7.
        for (int i = 0; i < 4; ++i) {
            vertices->_triangles->verts[i].u = r->getUVs()[size_t(2 * i)];
            vertices->_triangles->verts[i].v = r->getUVs()[size_t(2 * i + 1)];
        }
        // The dispose function goes in together with the object, so the attachment can free the
        // vertices when it is done with them.
        r->setRendererObject(vertices, disposeAttachmentVertices);
        return r;
    }
    // A mesh of the given x, y pairs and triangles.
    MeshAttachment* mesh(const char* slotName, std::initializer_list<float> xy,
                         const std::vector<uint16_t>& triangles) {
        MeshAttachment* m = builder->mesh(builder->defaultSkin(), slotName, slotName, xy);
        // Filled before the render vertices are made, since their constructor is handed the
        // address and length of this array.
        for (uint16_t t : triangles) m->getTriangles().add(t);
        // One value for each coordinate, so the list has u and v for each vertex. The values
        // themselves do not matter to the tests that use plain meshes.
        for (std::size_t i = 0; i < xy.size(); ++i) m->getUVs().add(0.5F);
        auto* vertices =
            new AttachmentVertices(textures[0].get(), int(xy.size() / 2),
                                   m->getTriangles().buffer(), int(m->getTriangles().size()));
        m->setRendererObject(vertices, disposeAttachmentVertices);
        return m;
    }
    // Binds a renderer to what the builder holds and registers it.
    void bind() {
        // take() empties the builder, so slots, attachments and colours set through it have to be
        // in place by now. A test that binds again starts with a new builder.
        renderer = new TestRenderer(new Skeleton(builder->take()), true, true);
        renderer->setRenderEntity(entity.get());
        renderer->setMaterial(makeMaterial());
        // Registers the renderer with the manager; without it frame() would pass the renderer by.
        renderer->onEnable();
    }
    // A new material on the test effect.
    ks::Material* makeMaterial() {
        // Made on first use and then shared, so that two materials of one test differ in identity
        // but not in effect.
        if (!effect) makeEffect();
        IntrusivePtr<ks::Material> made(new ks::Material());
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        // Captures the log lines of the initialisation so that they do not mix with the lines a
        // test looks at.
        capture([&] { made->initialize(info); });
        // The fixture's reference keeps the returned plain pointer valid until TearDown.
        materials.push_back(made);
        return made.get();
    }
    void makeEffect() {
        effect = new ks::EffectAsset();
        effect->setName("skeleton-fx");
        ks::IShaderInfo shader = program();
        // The two switches that the renderer sets on its material instances. They have to be
        // declared by the shader for the defines test to find them in the pass.
        for (const char* define : {"TWO_COLORED", "USE_LOCAL"})
            shader.defines.push_back({define, "boolean", {}, {}, {}, {}, {}});
        effect->shaders = {shader};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(1);
        effect->techniques[0].passes[0].program = "p";
        // Comes last, once shaders, technique and pass are complete.
        programLib->registerEffect(effect);
    }

    // One frame as the manager runs it, update before render. The stages and the entity's records
    // are then left as they are, for the helpers below to read.
    void frame() {
        MiddlewareManager* manager = MiddlewareManager::getInstance();
        manager->update(0.016F);
        manager->render(0.016F);
    }
    // Format 6 carries one colour per vertex, format 7 a light and a dark one. Each has its own
    // buffer, so the helpers need to be told which one the renderer wrote to.
    MeshBuffer& meshBuffer(int format = 6) {
        return *MiddlewareManager::getInstance()->meshBufferFor(format);
    }
    std::vector<Vertex> vertices(int format = 6) {
        MeshBuffer& buffer = meshBuffer(format);
        const std::size_t stride = format == 7 ? 28 : 24;
        // The write position counts bytes: 96 bytes at stride 24 are 4 vertices. The elements
        // start zeroed, so the dark bytes stay 0 in format 6, whose copies end before them.
        std::vector<Vertex> result(buffer.vertexStage().writePosition() / stride);
        for (std::size_t i = 0; i < result.size(); ++i) {
            std::memcpy(&result[i], buffer.vertexStage().data() + i * stride, stride);
        }
        return result;
    }
    std::vector<uint16_t> indices(int format = 6) {
        MeshBuffer& buffer = meshBuffer(format);
        // Indices are 16 bits wide, so the 12 bytes of one quad make 6 entries.
        std::vector<uint16_t> result(buffer.indexStage().writePosition() / 2);
        std::memcpy(result.data(), buffer.indexStage().data(), result.size() * 2);
        return result;
    }
    // The part of a draw info that the tests compare: which stretch of the index buffer it draws
    // and with which texture. Textures are equal only if they are the same object.
    struct Record {
        uint32_t indexOffset, ibCount;
        ks::gfx::Texture* texture;
        bool operator==(const Record&) const = default;
    };
    // Reads the entity's list in draw order and checks on the way that each entry draws a range of
    // a middleware buffer.
    std::vector<Record> records() const {
        std::vector<Record> result;
        for (ks::RenderDrawInfo* info : entity->getDynamicRenderDrawInfos()) {
            EXPECT_EQ(info->getDrawInfoType(), ks::DrawInfoKind::MIDDLEWARE_RANGE);
            result.push_back({info->getIndexOffset(), info->getIbCount(), info->getTexture()});
        }
        return result;
    }
    // Copies only what was written, not the whole capacity. The division turns the byte position
    // into a number of floats.
    static std::vector<float> floats(const ks::middleware::IOBuffer& buffer) {
        std::vector<float> result(buffer.writePosition() / 4);
        std::memcpy(result.data(), buffer.data(), result.size() * 4);
        return result;
    }
    ks::gfx::Texture* gfxTexture(int i) const { return realTextures[size_t(i)]->getGFXTexture(); }
    static const ks::scene::Pass& pass(ks::Material* m) { return *(*m->getPasses())[0]; }

    // Replaced by tests that bind once per case, since bind() leaves it without data.
    std::unique_ptr<kstest::spine::SkeletonBuilder> builder =
        std::make_unique<kstest::spine::SkeletonBuilder>();
    kstest::NodePtr node;
    IntrusivePtr<ks::RenderEntity> entity;
    std::vector<IntrusivePtr<ks::Texture2D>> realTextures;
    std::vector<IntrusivePtr<ks::middleware::Texture2D>> textures;
    IntrusivePtr<ks::EffectAsset> effect;
    std::vector<IntrusivePtr<ks::Material>> materials;
    IntrusivePtr<TestRenderer> renderer;
};

// Runs one quad through both vertex formats, with and without premultiplied alpha, and checks
// positions, texture coordinates and the exact colour bytes.
TEST_F(SkeletonRendererTest, VertexRecordsCarryPositionsUVsAndColours) {
    // Skeleton colour K = 1; slot S = (0.5, 1, 0.25, 0.5), dark D = (0.5, 1, 0.25); attachment
    // A = (1, 0.5, 1, 1); renderer R = (1, 1, 1, 0), whose alpha is not used; opacity 1.
    struct Case {
        const char* what;
        bool useTint, premultiplied, dark;
        std::array<uint8_t, 4> light, darkBytes;
    };
    // Products are cut, not rounded, to bytes. Red is 0.5 x 1 x 255 = 127.5, so 127; blue 0.25 x 1
    // x 255 = 63.75, so 63; alpha 0.5 x 255 gives 127. Premultiplied, red is halved again by that
    // alpha to 63 and blue to 31. Dark colours are multiplied by the attachment colour too (green
    // 1 x 0.5 gives 127), and their fourth byte is 255 when premultiplied and 0 otherwise.
    const Case cases[] = {
        {"format 6", false, false, true, {127, 127, 63, 127}, {}},
        {"format 6 premultiplied", false, true, true, {63, 63, 31, 127}, {}},
        {"format 7 with dark", true, false, true, {127, 127, 63, 127}, {127, 127, 63, 0}},
        {"format 7 premultiplied", true, true, true, {63, 63, 31, 127}, {63, 63, 31, 255}},
        {"format 7 without dark", true, true, false, {63, 63, 31, 127}, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        builder = std::make_unique<kstest::spine::SkeletonBuilder>();
        builder->bone("root", nullptr, 10, 20);
        SlotData& s = slot("body");
        s.getColor().set(0.5F, 1, 0.25F, 0.5F);
        s.setHasDarkColor(c.dark);
        // Half sizes 2 and 1 around the bone at (10, 20) put the corners at x = 8 or 12 and y = 19
        // or 21.
        region("body", 4, 2)->getColor().set(1, 0.5F, 1, 1);
        bind();
        // Set on the live slot after binding, in the case without a dark colour too. There the
        // written dark bytes must still be 0, because the slot data says that it has none.
        renderer->findSlot("body")->getDarkColor().set(0.5F, 1, 0.25F, 1);
        renderer->setUseTint(c.useTint);
        renderer->setOpacityModifyRGB(c.premultiplied);
        renderer->setColor(255, 255, 255, 0);
        // Something else in the attach-info buffer before this renderer.
        MiddlewareManager::getInstance()->getAttachInfoMgr()->writer()->rewind();
        MiddlewareManager::getInstance()->getAttachInfoMgr()->writer()->appendFloat(0);
        MiddlewareManager::getInstance()->getAttachInfoMgr()->writer()->appendFloat(0);
        // Called directly instead of through frame(), so that no update comes between the two
        // floats and the renderer's pass.
        MiddlewareManager::getInstance()->render(0);

        const int format = c.useTint ? 7 : 6;
        const std::vector<Vertex> written = vertices(format);
        ASSERT_EQ(written.size(), 4U);
        // Four vertices of 28 or 24 bytes.
        EXPECT_EQ(meshBuffer(format).vertexStage().writePosition(), c.useTint ? 112U : 96U);
        // Corners BR, BL, UL, UR around the bone at (10, 20), local space.
        const std::array<std::array<float, 4>, 4> expected{
            {{12, 19, 1, 1}, {8, 19, 0, 1}, {8, 21, 0, 0}, {12, 21, 1, 0}}};
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(written[i].x, expected[i][0]);
            EXPECT_FLOAT_EQ(written[i].y, expected[i][1]);
            EXPECT_EQ(written[i].z, 0);
            EXPECT_EQ(written[i].u, expected[i][2]);
            EXPECT_EQ(written[i].v, expected[i][3]);
            EXPECT_EQ(written[i].light, c.light);
            if (c.useTint) {
                EXPECT_EQ(written[i].dark, c.darkBytes);
            }
        }
        EXPECT_EQ(indices(format), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
        EXPECT_EQ(records(), (std::vector<Record>{{0, 6, gfxTexture(0)}}));
        // The shared offset record points past the two floats already there.
        IOTypedArray* offset = renderer->sharedOffset();
        ASSERT_NE(offset->data(), nullptr);
        uint32_t words[2] = {9, 9};
        std::memcpy(words, offset->data(), 8);
        // Counted in floats, not bytes: the 8 bytes written earlier give 2.
        EXPECT_EQ(words[0], 2U);
        EXPECT_EQ(words[1], 0U);
        renderer->onDisable();
        renderer = nullptr;
        // The next case gets a new manager with empty stages, so its sizes and offsets start from
        // 0 again.
        MiddlewareManager::destroyInstance();
    }
}

// Neighbouring attachments share a draw record as long as texture and blend mode stay the same; a
// change of either one opens a new record.
TEST_F(SkeletonRendererTest, DrawRecordsBreakOnTextureOrBlendAndSumTheirIndices) {
    struct Case {
        const char* what;
        int secondTexture;
        BlendMode secondBlend;
        std::vector<std::pair<uint32_t, uint32_t>> expected; // index offset, count
    };
    // Two quads have 12 indices: one record of 12 if merged, otherwise 6 from index 0 and 6 from
    // index 6. The index data is the same in each case, only its division changes.
    const Case cases[] = {
        {"same texture and blend", 0, BlendMode_Normal, {{0, 12}}},
        {"other texture", 1, BlendMode_Normal, {{0, 6}, {6, 6}}},
        {"other blend", 0, BlendMode_Additive, {{0, 6}, {6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        builder = std::make_unique<kstest::spine::SkeletonBuilder>();
        builder->bone("root");
        slot("a");
        slot("b", c.secondBlend);
        region("a");
        region("b", 2, 2, c.secondTexture);
        bind();
        frame();
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const Record& r : records()) got.emplace_back(r.indexOffset, r.ibCount);
        EXPECT_EQ(got, c.expected);
        // The second quad's indices are raised by the first's four vertices.
        EXPECT_EQ(indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
        // Holds for the merged case as well, where both quads use texture 0.
        EXPECT_EQ(records().back().texture, gfxTexture(c.secondTexture));
        for (ks::RenderDrawInfo* info : entity->getDynamicRenderDrawInfos())
            EXPECT_EQ(info->getMeshBuffer(), meshBuffer().currentUIMeshBuffer());
        // The next frame reuses the records.
        const std::vector<ks::RenderDrawInfo*> first = entity->getDynamicRenderDrawInfos();
        frame();
        // Compares pointers, so it demands the same record objects and not just equal contents.
        EXPECT_EQ(entity->getDynamicRenderDrawInfos(), first);
        renderer = nullptr;
        MiddlewareManager::destroyInstance();
    }
}

// Invisible attachments between two visible ones must not cut the record, even though they name
// another texture.
TEST_F(SkeletonRendererTest, TransparentAttachmentsWriteNothingAndKeepTheRecord) {
    slot("a");
    slot("hidden");
    slot("faded");
    slot("c");
    region("a");
    region("hidden", 2, 2, 1)->getColor().a = 0; // attachment alpha 0, another texture
    region("faded", 2, 2, 1);
    // Set in the slot data before binding, so the slot comes up in its setup pose already
    // transparent.
    builder->data().findSlot("faded")->getColor().a = 0; // slot alpha 0
    region("c");
    bind();
    frame();
    // Only "a" and "c" are written, with 4 vertices each.
    EXPECT_EQ(vertices().size(), 8U);
    EXPECT_EQ(indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
    EXPECT_EQ(records(), (std::vector<Record>{{0, 12, gfxTexture(0)}}));

    // A skeleton at alpha 0 or a render entity at opacity 0 draws nothing.
    renderer->getSkeleton()->getColor().a = 0;
    frame();
    EXPECT_TRUE(vertices().empty());
    EXPECT_TRUE(records().empty());
    // Restored first, so that the entity's opacity is the only reason left for drawing nothing.
    renderer->getSkeleton()->getColor().a = 1;
    entity->setOpacity(0);
    frame();
    EXPECT_TRUE(vertices().empty());
    EXPECT_TRUE(records().empty());
}

// A mesh whose triangles name vertices it does not have is left out with one line naming it;
// the attachments around it still draw, and the line does not come back every frame.
TEST_F(SkeletonRendererTest, AMeshWithIndicesPastItsVerticesIsLeftOutAndNamed) {
    slot("a");
    slot("bad");
    slot("c");
    region("a");
    // Six coordinates make 3 vertices, so 0 to 2 are valid and the last index is the first one out
    // of range.
    mesh("bad", {0, 0, 4, 0, 0, 4}, {0, 1, 3});
    region("c");
    bind();
    // The log is captured for this frame alone, as the next one has to be quiet.
    std::vector<std::string> lines = capture([&] { frame(); });
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[ERROR]: SkeletonRenderer: mesh \"bad\" of slot \"bad\" names vertex 3 of "
                  "its 3 vertices; the attachment is not drawn"}));
    EXPECT_EQ(vertices().size(), 8U);
    EXPECT_EQ(indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
    // The skipped mesh does not split the record: both quads still go out as one run of 12
    // indices.
    EXPECT_EQ(records(), (std::vector<Record>{{0, 12, gfxTexture(0)}}));
    lines = capture([&] { frame(); });
    // The macro evaluates the streamed part only on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(records(), (std::vector<Record>{{0, 12, gfxTexture(0)}}));

    // Other vertices on that attachment (as another mesh taking up the freed one's memory
    // would be) are another mesh: named again.
    auto* mesh = static_cast<MeshAttachment*>(renderer->findSlot("bad")->getAttachment());
    // The same mesh object now gets render vertices with a count of 2. Indices 0 and 1 fit and 3
    // again does not. A report remembered by the mesh's address alone would swallow this line.
    mesh->setRendererObject(
        new AttachmentVertices(textures[0].get(), 2, mesh->getTriangles().buffer(), 3),
        disposeAttachmentVertices);
    lines = capture([&] { frame(); });
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[ERROR]: SkeletonRenderer: mesh \"bad\" of slot \"bad\" names vertex 3 of "
                  "its 2 vertices; the attachment is not drawn"}));
    EXPECT_EQ(records(), (std::vector<Record>{{0, 12, gfxTexture(0)}}));
}

// A region or mesh that no engine loader configured (made by the runtime's own loader, as a script
// can) still carries its atlas region as renderer object: that is no render vertices, so the
// attachment is left out of the frame and setSlotTexture leaves it alone, the rest draws.
TEST_F(SkeletonRendererTest, AnAttachmentWhoseRendererObjectIsNoRenderVerticesIsLeftOut) {
    // Page and region live on the stack, so they are set below without a dispose function.
    AtlasPage page("page.png");
    AtlasRegion atlasRegion;
    atlasRegion.page = &page;
    atlasRegion.name = "unconfigured";
    slot("a");
    slot("raw");
    slot("rawMesh");
    slot("c");
    region("a");
    builder->region(builder->defaultSkin(), "raw", "raw", 2, 2)->setRendererObject(&atlasRegion);
    MeshAttachment* rawMesh =
        builder->mesh(builder->defaultSkin(), "rawMesh", "rawMesh", {0, 0, 4, 0, 0, 4});
    // A valid triangle, so the renderer object is the only reason for leaving this mesh out.
    rawMesh->getTriangles().add(0);
    rawMesh->getTriangles().add(1);
    rawMesh->getTriangles().add(2);
    rawMesh->setRendererObject(&atlasRegion);
    region("c");
    bind();
    // Unlike a mesh with bad indices, such an attachment is skipped without a log line.
    const std::vector<std::string> lines = capture([&] { frame(); });
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(vertices().size(), 8U);
    EXPECT_EQ(indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
    EXPECT_EQ(records(), (std::vector<Record>{{0, 12, gfxTexture(0)}}));

    IntrusivePtr<ks::Texture2D> picture(new ks::Texture2D());
    picture->create(64, 32);
    // Both ways of setting a texture are tried, in place and on a copy, for the region and for the
    // mesh.
    for (const bool createAttachment : {false, true}) {
        for (const char* name : {"raw", "rawMesh"}) {
            renderer->setSlotTexture(name, picture.get(), createAttachment);
            EXPECT_NE(renderer->findSlot(name)->getAttachment(), nullptr);
        }
    }
    frame();
    // The frame after setSlotTexture looks the same as before, so neither attachment became
    // drawable or broke the record.
    EXPECT_EQ(records(), (std::vector<Record>{{0, 12, gfxTexture(0)}}));
}

// Output needs a registered renderer, a render entity and the manager's own render pass. The test
// takes these away one at a time and then puts them back.
TEST_F(SkeletonRendererTest, NothingIsWrittenWithoutEntityOrOutsideTheManagersRender) {
    slot("a");
    region("a");
    bind();
    // Outside the manager's render.
    renderer->render(0);
    // The direct call leaves the shared vertex stage untouched.
    EXPECT_EQ(meshBuffer().vertexStage().writePosition(), 0U);
    EXPECT_TRUE(records().empty());
    // Without a render entity.
    renderer->setRenderEntity(nullptr);
    frame();
    EXPECT_EQ(meshBuffer().vertexStage().writePosition(), 0U);
    EXPECT_TRUE(records().empty());
    // Unregistered: the shared offset record and the debug data are emptied.
    renderer->setRenderEntity(entity.get());
    // Gives the debug buffer and the offset record some content, so that their emptying by
    // onDisable() can be seen.
    renderer->setDebugBonesEnabled(true);
    frame();
    ASSERT_NE(renderer->debugBuffer(), nullptr);
    EXPECT_GT(renderer->debugBuffer()->writePosition(), 0U);
    renderer->onDisable();
    EXPECT_EQ(renderer->debugBuffer()->writePosition(), 0U);
    EXPECT_EQ(renderer->sharedOffset()->writePosition(), 0U);
    // Reads the bytes under the rewound position. They have to be cleared as well, because a
    // reader that goes by the address would otherwise still find the old offset.
    uint32_t first = 9;
    std::memcpy(&first, renderer->sharedOffset()->data(), 4);
    EXPECT_EQ(first, 0U);
    frame();
    EXPECT_EQ(meshBuffer().vertexStage().writePosition(), 0U);
    renderer->onEnable();
    frame();
    // One quad of 4 x 24 bytes: enabling again is enough to be drawn, without a new binding.
    EXPECT_EQ(meshBuffer().vertexStage().writePosition(), 96U);
    EXPECT_EQ(records().size(), 1U);
}

TEST_F(SkeletonRendererTest, SlotRangesDrawFromStartThroughEnd) {
    const char* names[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6"};
    for (const char* name : names) slot(name);
    for (int i = 0; i < 7; ++i) {
        RegionAttachment* r = region(names[i], 2, 2);
        // Spreads the quads along x so that a vertex position tells which slot it came from. The
        // corner offsets are derived from x, so updateOffset() has to follow the change.
        r->setX(float(i * 10)); // slot i right of x = 10 i
        r->updateOffset();
    }
    bind();
    struct Case {
        int32_t start, end;
        std::vector<int> drawn;
    };
    // Both ends are included, so 5 to 5 draws one slot. An end of -1 means up to the last slot. A
    // start of -1 draws from the beginning only when the end is -1 too; with a real end nothing is
    // drawn.
    const Case cases[] = {
        {-1, -1, {0, 1, 2, 3, 4, 5, 6}},
        {3, 5, {3, 4, 5}},
        {3, -1, {3, 4, 5, 6}},
        {-1, 5, {}},
        {5, 5, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.end);
        renderer->setSlotsRange(c.start, c.end);
        frame();
        const std::vector<Vertex> written = vertices();
        std::vector<int> drawn;
        // The first vertex of a quad is its bottom right corner at 10 i + 1, half the width being
        // 1. Slot 3 gives 31, and (31 - 1) / 10 is 3 again.
        for (std::size_t q = 0; q < written.size() / 4; ++q)
            drawn.push_back(int(std::lround((written[q * 4].x - 1) / 10)));
        EXPECT_EQ(drawn, c.drawn);
    }
}

// Each blend mode selects a pair of blend factors, and the renderer keeps one material instance
// per choice instead of altering the material it was given.
TEST_F(SkeletonRendererTest, BlendModesPickCachedMaterialInstances) {
    struct Case {
        BlendMode mode;
        bool premultiplied;
        int src, dst;
    };
    // Source and destination are the numeric values of the blend factors. Premultiplied alpha
    // changes the source from 2 to 1 except for Multiply, which keeps 7; the destination depends
    // on the mode alone.
    const Case cases[] = {
        {BlendMode_Normal, false, 2, 4},   {BlendMode_Normal, true, 1, 4},
        {BlendMode_Additive, false, 2, 1}, {BlendMode_Additive, true, 1, 1},
        {BlendMode_Multiply, false, 7, 4}, {BlendMode_Multiply, true, 7, 4},
        {BlendMode_Screen, false, 2, 8},   {BlendMode_Screen, true, 1, 8},
    };
    slot("a");
    region("a");
    bind();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << (c.premultiplied ? " premul" : ""));
        // Changes the slot data of the bound skeleton; the next frame picks the mode up without
        // another bind.
        renderer->getSkeleton()->getSlots()[0]->getData().setBlendMode(c.mode);
        renderer->setOpacityModifyRGB(c.premultiplied);
        frame();
        ASSERT_EQ(entity->getDynamicRenderDrawInfos().size(), 1U);
        // The cast fails if the record carries the material itself and not an instance of it.
        auto* instance = dynamic_cast<ks::MaterialInstance*>(
            entity->getDynamicRenderDrawInfos()[0]->getMaterial());
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->getParent(), materials.back().get());
        const ks::gfx::BlendState& blend = pass(instance).getBlendState();
        ASSERT_EQ(blend.targets.size(), 1U);
        EXPECT_EQ(int(blend.targets[0].blendSrc), c.src);
        // Colour and alpha use the same pair of factors.
        EXPECT_EQ(int(blend.targets[0].blendSrcAlpha), c.src);
        EXPECT_EQ(int(blend.targets[0].blendDst), c.dst);
        EXPECT_EQ(int(blend.targets[0].blendDstAlpha), c.dst);
        EXPECT_EQ(int(blend.targets[0].blendEq), 0);
        EXPECT_EQ(blend.blendColor.x, 1);
        EXPECT_EQ(blend.blendColor.w, 1);
        // The same factors next frame: the same instance.
        frame();
        EXPECT_EQ(entity->getDynamicRenderDrawInfos()[0]->getMaterial(), instance);
    }
}

// Tint turns TWO_COLORED on, and batching turns USE_LOCAL off, since batched vertices are already
// in world space. Instances are rebuilt when such a setting or the material changes, and kept
// otherwise.
TEST_F(SkeletonRendererTest, DefinesFollowTintAndBatchingAndRebuildOnChange) {
    slot("a");
    region("a");
    bind();
    // at() throws on an empty list, so a frame that drew nothing is reported as a failure and not
    // read out of bounds.
    auto current = [&] { return entity->getDynamicRenderDrawInfos().at(0)->getMaterial(); };
    frame();
    ks::Material* first = current();
    EXPECT_EQ(pass(first).getDefines().at("TWO_COLORED"), ks::MacroValue(false));
    EXPECT_EQ(pass(first).getDefines().at("USE_LOCAL"), ks::MacroValue(true));

    renderer->setBatchEnabled(true);
    renderer->setUseTint(true);
    frame();
    ks::Material* batched = current();
    EXPECT_EQ(pass(batched).getDefines().at("TWO_COLORED"), ks::MacroValue(true));
    EXPECT_EQ(pass(batched).getDefines().at("USE_LOCAL"), ks::MacroValue(false));

    // Setting the same value again keeps the instances.
    renderer->setBatchEnabled(true);
    frame();
    // Pointer equality: a setter that threw its cache away on an unchanged value could hand out
    // another instance here.
    EXPECT_EQ(current(), batched);
    // A new material rebuilds them on it.
    ks::Material* other = makeMaterial();
    renderer->setMaterial(other);
    frame();
    // The parent tells which material the instance was built from.
    EXPECT_EQ(static_cast<ks::MaterialInstance*>(current())->getParent(), other);
}

TEST_F(SkeletonRendererTest, BatchedVerticesAreInWorldSpace) {
    slot("a");
    region("a", 2, 2);
    bind();
    // With scale 2 the corner (1, -1) goes to (100 + 2, 50 - 2) = (102, 48) and (-1, 1) to (98,
    // 52). Unbatched, the vertices stay in the skeleton's own space and ignore the node.
    node->setPosition(100, 50, 0);
    node->setScale(2, 2, 1);
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched);
        renderer->setBatchEnabled(batched);
        frame();
        const std::vector<Vertex> written = vertices();
        ASSERT_EQ(written.size(), 4U);
        // Bottom right, then upper left.
        EXPECT_FLOAT_EQ(written[0].x, batched ? 102 : 1);
        EXPECT_FLOAT_EQ(written[0].y, batched ? 48 : -1);
        EXPECT_FLOAT_EQ(written[2].x, batched ? 98 : -1);
        EXPECT_FLOAT_EQ(written[2].y, batched ? 52 : 1);
    }
}

// A clipping area over the right half cuts "a" and ends there, so "after" must come out whole.
TEST_F(SkeletonRendererTest, ClippedAttachmentsWriteTheClippedTriangles) {
    slot("clip");
    slot("a");
    slot("after");
    region("a", 4, 4);
    region("after", 4, 4);
    auto* clip = new ClippingAttachment("clip");
    // Corners (0, -10), (10, -10), (10, 10) and (0, 10). The quads reach from -2 to 2, so only the
    // edge at x = 0 cuts them.
    for (float v : {0.0F, -10.0F, 10.0F, -10.0F, 10.0F, 10.0F, 0.0F, 10.0F})
        clip->getVertices().add(v);
    // Counts floats, not corners: 4 corners of 2 coordinates.
    clip->setWorldVerticesLength(8);
    // Looked up in the builder's data, which is only possible before bind() takes it. Clipping
    // covers the slots up to and including this one.
    clip->setEndSlot(builder->data().findSlot("a"));
    // Slot index 0 is "clip", the first one made; it comes before "a" so that the area is active
    // when "a" is drawn.
    builder->defaultSkin().setAttachment(0, "clip", clip);
    bind();
    frame();
    const std::vector<Vertex> written = vertices();
    const std::vector<uint16_t> idx = indices();
    // The clipped half of "a" (x from 0 to 2), then "after" whole (the clip ended at "a").
    ASSERT_GE(written.size(), 8U);
    // How many vertices the clipper makes is left open. The uncut quad is known to be the last 4,
    // so the rest belongs to the cut one.
    const std::size_t clipped = written.size() - 4;
    for (std::size_t i = 0; i < clipped; ++i) {
        EXPECT_GE(written[i].x, -1e-4F);
        EXPECT_EQ(written[i].light, (std::array<uint8_t, 4>{255, 255, 255, 255}));
        // Texture coordinates follow the cut: u = 0.5 at x = 0.
        EXPECT_NEAR(written[i].u, (written[i].x + 2) / 4, 1e-4);
    }
    // The bottom right corner of "after", again in plain quad order.
    EXPECT_FLOAT_EQ(written[clipped].x, 2);
    ASSERT_EQ(idx.size() % 3, 0U);
    // The last quad follows the usual pattern, raised by however many vertices the cut one took:
    // with 4 of them it would read 4, 5, 6, 6, 7, 4.
    const std::vector<uint16_t> last(idx.end() - 6, idx.end());
    const auto c = uint16_t(clipped);
    EXPECT_EQ(last, (std::vector<uint16_t>{c, uint16_t(c + 1), uint16_t(c + 2), uint16_t(c + 2),
                                           uint16_t(c + 3), c}));
    // Clipping changes the geometry but not the texture or blend mode, so both attachments still
    // share one record.
    EXPECT_EQ(records(), (std::vector<Record>{{0, uint32_t(idx.size()), gfxTexture(0)}}));
}

TEST_F(SkeletonRendererTest, BoneMatricesGoToTheAttachInfoBuffer) {
    builder->bone("arm", "root", 3, 4, 90, 5);
    slot("a");
    region("a");
    bind();
    struct Case {
        const char* what;
        bool attach, debugBones;
        bool written;
    };
    // Either option alone causes the matrices to be written.
    const Case cases[] = {
        {"neither", false, false, false},
        {"attach", true, false, true},
        {"debug bones only", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renderer->setAttachEnabled(c.attach);
        renderer->setDebugBonesEnabled(c.debugBones);
        frame();
        IOTypedArray* info = MiddlewareManager::getInstance()->getAttachInfoMgr()->writer();
        // The offset record says where this renderer's part begins, in floats, so it serves
        // directly as an index into the float vector.
        uint32_t start = 0;
        std::memcpy(&start, renderer->sharedOffset()->data(), 4);
        const std::vector<float> all = floats(*info);
        ASSERT_GE(all.size(), start);
        const std::vector<float> mine(all.begin() + start, all.end());
        if (!c.written) {
            EXPECT_TRUE(mine.empty());
            continue;
        }
        // Two bones with 16 floats each, laid out by columns: a and c at 0 and 1, b and d at 4 and
        // 5, the world position at 12 and 13. For the arm that is 0, 1, then -1, 0, then 3, 4.
        ASSERT_EQ(mine.size(), 32U);
        // The root unturned, then the arm turned by 90 degrees: a = 0, b = -1, c = 1, d = 0.
        expectNear(mine, {1, 0, 0, 0, 0,  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                          0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1});
    }
}

TEST_F(SkeletonRendererTest, DebugDataListsSlotsMeshesAndBones) {
    builder->bone("arm", "root", 3, 4, 0, 5);
    slot("a");
    slot("m");
    region("a", 2, 2);
    mesh("m", {0, 0, 4, 0, 0, 4}, {0, 1, 2});
    bind();
    // No debug buffer is made until a frame runs with an option switched on.
    EXPECT_EQ(renderer->getDebugData(), nullptr);
    renderer->setDebugSlotsEnabled(true);
    renderer->setDebugMeshEnabled(true);
    renderer->setDebugBonesEnabled(true);
    frame();
    // The data is a run of sections, each a tag, the number of floats that follow, and those
    // floats; a single 0 ends it. Slots have tag 1, meshes 2 and bones 3. The bone section holds 8
    // floats, a start and an end point for each of the two bones.
    ASSERT_NE(renderer->getDebugData(), nullptr);
    EXPECT_EQ(renderer->debugBuffer()->capacity(), 409600U);
    // Region corners in vertex order (BR, BL, UL, UR), the mesh's triangle corners, then the
    // bones: root (0, 0) of length 0, arm at (3, 4) reaching to (8, 4).
    expectNear(floats(*renderer->debugBuffer()), {1, 8, 1, -1, -1, -1, -1, 1, 1, 1, 2, 6, 0, 0, 4,
                                                  0, 0, 4, 3,  8,  0,  0,  0, 0, 3, 4, 8, 4, 0});
}

// Too much debug data must cost only the debug data of that frame: the mesh is still drawn, and
// the next frame that fits is written as usual.
TEST_F(SkeletonRendererTest, DebugDataThatDoesNotFitIsDroppedForThatFrameOnly) {
    slot("m");
    // A triangle listed 70000 times: more corners than the debug buffer holds.
    std::vector<uint16_t> many;
    // Each corner takes two floats, so the list needs 70000 x 8 = 560000 bytes against the 409600
    // that the debug buffer holds.
    for (int i = 0; i < 70000; ++i) many.push_back(uint16_t(i % 3));
    MeshAttachment* big = mesh("m", {0, 0, 4, 0, 0, 4}, many);
    auto* small = static_cast<MeshAttachment*>(big->copy());
    // The copy brings the long index list along. It is replaced, and the copy gets render vertices
    // of its own with just 3 indices.
    small->getTriangles().clear();
    for (uint16_t t : {0, 1, 2}) small->getTriangles().add(t);
    auto* smallVertices =
        new AttachmentVertices(textures[0].get(), 3, small->getTriangles().buffer(), 3);
    small->setRendererObject(smallVertices, disposeAttachmentVertices);
    // Filed under slot 0 with its own key, so setAttachment can find it by name later on.
    builder->defaultSkin().setAttachment(0, "small", small);
    bind();
    frame(); // materials made, no debug data yet
    renderer->setDebugMeshEnabled(true);
    std::vector<std::string> lines = kstest::captureLogLines([&] { frame(); });
    // Only the closing 0 is left, so a reader finds a valid, empty list and no half-written
    // section.
    EXPECT_EQ(floats(*renderer->debugBuffer()), std::vector<float>{0});
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[INFO]: Spine debug data is too large, debug buffer has no space to put in "
                  "it!!!!!!!!!!",
                  "[INFO]: You can adjust MAX_DEBUG_BUFFER_SIZE macro"}));
    // The mesh itself was still drawn.
    EXPECT_EQ(indices().size(), 70000U);

    renderer->setAttachment("m", "small");
    lines = kstest::captureLogLines([&] { frame(); });
    EXPECT_TRUE(lines.empty());
    // One mesh section of 6 floats and the closing 0, with nothing left of the dropped frame.
    expectNear(floats(*renderer->debugBuffer()), {2, 6, 0, 0, 4, 0, 0, 4, 0});
}

TEST_F(SkeletonRendererTest, BoundingBoxCoversRegionsAndMeshes) {
    builder->bone("arm", "root", 10, 0);
    slot("a");
    builder->slot("m", "arm", "m");
    // A slot without an attachment, which must not pull the box anywhere.
    builder->slot("none", "root");
    region("a", 4, 2);
    mesh("m", {0, 0, 5, 0, 5, 7}, {0, 1, 2});
    bind();
    // The region covers -2 to 2 by -1 to 1. The mesh hangs on the arm at x = 10 and covers 10 to
    // 15 by 0 to 7. Together that is -2 to 15 and -1 to 7, so 17 wide and 8 high.
    EXPECT_EQ(renderer->getBoundingBox(), ks::Rect(-2, -1, 17, 8));
    renderer->setAttachment("a", "");
    renderer->setAttachment("m", "");
    // With both attachments cleared nothing contributes, and the result is an all-zero box instead
    // of inverted limits.
    EXPECT_EQ(renderer->getBoundingBox(), ks::Rect(0, 0, 0, 0));
}

// Replaces the picture of a region and a mesh, first on the skin's own attachments and then on
// copies, and checks size, texture coordinates, ownership and the drawn result.
TEST_F(SkeletonRendererTest, SlotTextureResizesTheAttachmentAndDrawsTheNewTexture) {
    slot("a");
    slot("m");
    RegionAttachment* original = region("a", 4, 2);
    // Starts from a part of the texture, so that the later check for full unit coordinates proves
    // that they were reset.
    original->setUVs(0.25F, 0.25F, 0.5F, 0.5F, false);
    MeshAttachment* originalMesh = mesh("m", {0, 0, 1, 0, 1, 1}, {0, 1, 2});
    originalMesh->setRegionU(0.5F);
    originalMesh->getRegionUVs().clear();
    // Coordinates within the region, one pair per vertex. Once the region spans the whole picture
    // they become the final ones, so vertex 2 ends at (1, 1).
    for (float uv : {0.0F, 0.0F, 1.0F, 0.0F, 1.0F, 1.0F}) originalMesh->getRegionUVs().add(uv);
    IntrusivePtr<ks::Texture2D> picture(new ks::Texture2D());
    picture->create(64, 32);
    bind();

    // In place comes first: while it runs, the slots must still show the original attachments.
    for (const bool createAttachment : {false, true}) {
        SCOPED_TRACE(createAttachment);
        renderer->setSlotTexture("a", picture.get(), createAttachment);
        renderer->setSlotTexture("m", picture.get(), createAttachment);
        // An unknown slot name is passed over.
        renderer->setSlotTexture("missing", picture.get(), createAttachment);
        Slot* a = renderer->findSlot("a");
        Slot* m = renderer->findSlot("m");
        auto* region = static_cast<RegionAttachment*>(a->getAttachment());
        auto* meshAttachment = static_cast<MeshAttachment*>(m->getAttachment());
        // Only the copying call may put another object into the slot.
        EXPECT_EQ(region != original, createAttachment);
        EXPECT_EQ(meshAttachment != originalMesh, createAttachment);
        EXPECT_EQ(region->getWidth(), 64);
        EXPECT_EQ(region->getHeight(), 32);
        EXPECT_EQ(region->getRegionOriginalWidth(), 64);
        EXPECT_EQ(meshAttachment->getRegionWidth(), 64);
        EXPECT_EQ(meshAttachment->getRegionV2(), 1);
        EXPECT_EQ(meshAttachment->getRegionDegrees(), 0);
        // Unrotated unit coordinates into the vertices.
        auto* regionVertices = static_cast<AttachmentVertices*>(region->getRendererObject());
        const std::array<float, 8> unit{1, 1, 0, 1, 0, 0, 1, 0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(regionVertices->_triangles->verts[i].u, unit[size_t(2 * i)]) << i;
            EXPECT_EQ(regionVertices->_triangles->verts[i].v, unit[size_t(2 * i + 1)]) << i;
        }
        auto* meshVertices = static_cast<AttachmentVertices*>(meshAttachment->getRendererObject());
        EXPECT_EQ(meshVertices->_triangles->verts[2].u, 1);
        EXPECT_EQ(meshVertices->_triangles->verts[2].v, 1);
        for (AttachmentVertices* v : {regionVertices, meshVertices}) {
            ASSERT_NE(v->_texture, nullptr);
            EXPECT_EQ(v->_texture->getRealTexture(), picture.get());
            // The wrapper made for the picture is held by these vertices alone, so it goes away
            // with them. Region and mesh each have their own.
            EXPECT_EQ(v->_texture->getRefCount(), 1);
        }
        // A copied attachment leaves the skin's own vertices as they were.
        auto* originalVertices = static_cast<AttachmentVertices*>(original->getRendererObject());
        EXPECT_EQ(originalVertices != regionVertices, createAttachment);
        frame();
        // Six indices of the quad and three of the mesh, merged because both now use the same
        // graphics texture.
        EXPECT_EQ(records(), (std::vector<Record>{{0, 9, picture->getGFXTexture()}}));
        // The first vertex is the bottom right corner, half of the new width of 64 from the
        // centre.
        EXPECT_FLOAT_EQ(vertices()[0].x, 32);
    }
    // A second copy of a copy: the renderer owns both and deletes them with itself (the leak
    // and double-free checks of the sanitizer builds watch this).
    renderer->setSlotTexture("a", picture.get(), true);
    EXPECT_NE(renderer->findSlot("a")->getAttachment(), original);
}

// When a mesh no longer fits behind the earlier ones, the renderer has to go on in a fresh buffer
// and may not extend the old record.
TEST_F(SkeletonRendererTest, AFullVertexStageOpensARecordInTheNextBuffer) {
    // Two meshes of 40000 vertices: together more than one buffer holds.
    slot("a");
    slot("b");
    for (const char* name : {"a", "b"}) {
        MeshAttachment* m = mesh(name, {0, 0, 1, 0, 0, 1}, {0, 1, 2});
        // Two coordinates per vertex, so 80000 floats for 40000 vertices. Together the meshes have
        // 80000 vertices, more than the 65536 that a 16 bit index can tell apart.
        m->getVertices().setSize(80000, 0.5F);
        m->setWorldVerticesLength(80000);
        // The render vertices from mesh() count only 3, so they are replaced by ones with the new
        // count.
        auto* many =
            new AttachmentVertices(textures[0].get(), 40000, m->getTriangles().buffer(), 3);
        m->setRendererObject(many, disposeAttachmentVertices);
    }
    bind();
    frame();
    const std::vector<ks::RenderDrawInfo*>& infos = entity->getDynamicRenderDrawInfos();
    ASSERT_EQ(infos.size(), 2U);
    ASSERT_EQ(meshBuffer().uiMeshBuffers().size(), 2U);
    EXPECT_EQ(infos[0]->getMeshBuffer(), meshBuffer().uiMeshBuffers()[0]);
    EXPECT_EQ(infos[1]->getMeshBuffer(), meshBuffer().uiMeshBuffers()[1]);
    // Same texture and same blend mode, yet two records, and both start at index 0 because each
    // belongs to its own buffer.
    EXPECT_EQ(records(), (std::vector<Record>{{0, 3, gfxTexture(0)}, {0, 3, gfxTexture(0)}}));
    // The second mesh starts its own buffer: its indices are not raised.
    EXPECT_EQ(indices(), (std::vector<uint16_t>{0, 1, 2}));
    // Counted from 0, so this is the second buffer.
    EXPECT_EQ(meshBuffer().getBufferPos(), 1U);
}

TEST_F(SkeletonRendererTest, AVertexEffectMovesEveryWrittenVertex) {
    slot("a");
    region("a", 2, 2);
    bind();
    IntrusivePtr<VertexEffectDelegate> effects(new VertexEffectDelegate());
    renderer->setVertexEffectDelegate(effects.get());
    // Setting the same delegate again must not add a reference: the 2 below are the test's own and
    // one of the renderer's.
    renderer->setVertexEffectDelegate(effects.get());
    EXPECT_EQ(effects->getRefCount(), 2);
    // The delegate has no effect chosen yet, so this frame gives the undisturbed positions to
    // compare with.
    frame();
    const std::vector<Vertex> plain = vertices();
    // Jitter moves each vertex by at most its amount per axis.
    effects->initJitter(0.5F, 0.25F);
    frame();
    const std::vector<Vertex> moved = vertices();
    ASSERT_EQ(moved.size(), plain.size());
    bool anyMoved = false;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        EXPECT_LE(std::fabs(moved[i].x - plain[i].x), 0.5F);
        EXPECT_LE(std::fabs(moved[i].y - plain[i].y), 0.25F);
        // The effect moves positions only; colours have to come through unchanged.
        EXPECT_EQ(moved[i].light, plain[i].light);
        anyMoved = anyMoved || moved[i].x != plain[i].x || moved[i].y != plain[i].y;
    }
    // The offsets are random and one of them may be 0, so a single moved vertex is enough.
    EXPECT_TRUE(anyMoved);
    renderer->setVertexEffectDelegate(nullptr);
    // Clearing the delegate gives the renderer's reference back.
    EXPECT_EQ(effects->getRefCount(), 1);
}

// Follows the data one step further than the other tests, from the stages through the mesh buffer
// into the buffers of the recording test device.
TEST_F(SkeletonRendererTest, TheDeviceReceivesTheWrittenVertices) {
    slot("a");
    slot("b");
    region("a", 2, 2);
    region("b", 4, 4, 1);
    bind();
    frame();
    const std::vector<Vertex> written = vertices();
    const std::vector<uint16_t> idx = indices();
    ks::UIMeshBuffer* ui = meshBuffer().currentUIMeshBuffer();
    ASSERT_NE(ui, nullptr);
    ks::gfx::InputAssembler* ia = ui->acquireInputAssembler(device);
    ASSERT_NE(ia, nullptr);
    // The index count and the dirty mark are set by hand, as the test uploads directly and does
    // not go through a draw pass.
    ui->setIndexOffset(uint32_t(idx.size()));
    ui->setDirtyMark(1);
    ui->uploadBuffers();
    // The test device's buffers keep the bytes of their last update, which makes the upload
    // comparable.
    auto* vb = static_cast<ks::gfx::test::RecordingBuffer*>(ia->getVertexBuffers()[0]);
    auto* ib = static_cast<ks::gfx::test::RecordingBuffer*>(ia->getIndexBuffer());
    // Two quads of 4 vertices at 24 bytes make 192 bytes. The size is asserted before memcmp,
    // which compares that many bytes of the stage.
    ASSERT_EQ(vb->lastUpdate.size(), written.size() * 24);
    EXPECT_EQ(std::memcmp(vb->lastUpdate.data(), meshBuffer().vertexStage().data(),
                          vb->lastUpdate.size()),
              0);
    std::vector<uint16_t> uploaded(ib->lastUpdate.size() / 2);
    std::memcpy(uploaded.data(), ib->lastUpdate.data(), ib->lastUpdate.size());
    EXPECT_EQ(uploaded, idx);
    // The two textures split the uploaded index buffer into two records of 6, the second starting
    // where the first ends.
    EXPECT_EQ(records(), (std::vector<Record>{{0, 6, gfxTexture(0)}, {6, 6, gfxTexture(1)}}));
}

} // namespace
