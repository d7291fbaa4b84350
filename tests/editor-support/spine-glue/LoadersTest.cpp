/*
 * Follows textures from the provider callback through atlas pages into the vertices bound to
 * skeleton attachments, and checks that each reference comes back. The texture loader asks the
 * provider once per page while an atlas is parsed; the attachment loader then replaces an
 * attachment's atlas region with an AttachmentVertices holding the page's texture. The provider
 * and the skeleton registry are process-wide, so the fixture resets both after each test.
 * Reference counts are the main evidence: 1 means that only the test still holds the texture.
 */
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dAtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dTextureLoader.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"

#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace spine;
using ks::middleware::Texture2D;

namespace {

// Two pages whose declared sizes differ from the textures', with filters and wraps whose atlas
// values differ from the graphics layer's.
constexpr const char* ATLAS =
    "first.png\nsize: 64, 32\nformat: RGBA8888\nfilter: MipMapLinearLinear,Linear\n"
    "repeat: xy\n"
    "a\n  rotate: false\n  xy: 0, 0\n  size: 8, 8\n  orig: 8, 8\n  offset: 0, 0\n  index: -1\n"
    "\nsecond.png\nsize: 16, 16\nformat: RGBA8888\nfilter: Nearest,Nearest\nrepeat: none\n"
    "b\n  rotate: false\n  xy: 0, 0\n  size: 4, 4\n  orig: 4, 4\n  offset: 0, 0\n  index: -1\n";

// A recorded sampling call; params holds min filter, mag filter, wrap s and wrap t, in that order.
struct SamplingCall {
    int32_t index;
    std::array<uint32_t, 4> params;
};

// A middleware texture as the script side makes it: a size, an index, a sampling callback.
ks::IntrusivePtr<Texture2D> makeTexture(int32_t index, int32_t wide, int32_t high,
                                        std::vector<SamplingCall>* calls) {
    // The callback keeps the raw calls pointer, so the vector has to outlive every use of the
    // texture. The tests declare it first for that reason.
    ks::IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->setRealTextureIndex(index);
    texture->setPixelsWide(wide);
    texture->setPixelsHigh(high);
    texture->setTexParamCallback(
        [calls](int32_t i, uint32_t min, uint32_t mag, uint32_t s, uint32_t t) {
            calls->push_back({i, {min, mag, s, t}});
        });
    return texture;
}

class LoaderTest : public testing::Test {
protected:
    void TearDown() override {
        // Providers set by the tests capture locals by reference, so one left installed would
        // reach into a finished test.
        setAtlasTextureProvider(nullptr);
        SkeletonDataMgr::destroyInstance();
    }
    // The atlas gives its textures back through _textureLoader, so it must be destroyed before the
    // fixture is.
    std::unique_ptr<Atlas> loadAtlas(const char* text) {
        return std::make_unique<Atlas>(text, int(std::string(text).size()), "", &_textureLoader);
    }

    Kestrel2dTextureLoader _textureLoader;
};

TEST_F(LoaderTest, PagesWithoutAProviderOrWithoutItsTextureHaveNone) {
    {
        const std::unique_ptr<Atlas> atlas = loadAtlas(ATLAS);
        ASSERT_EQ(atlas->getPages().size(), 2u);
        for (AtlasPage* page : {atlas->getPages()[0], atlas->getPages()[1]})
            EXPECT_EQ(page->getRendererObject(), nullptr);
        // With no texture to take a size from, the page keeps the 64 declared in the atlas text.
        EXPECT_EQ(atlas->getPages()[0]->width, 64); // the atlas's own size stays
    }
    std::vector<std::string> asked;
    setAtlasTextureProvider([&](const char* path) -> Texture2D* {
        asked.emplace_back(path);
        return nullptr;
    });
    const std::unique_ptr<Atlas> atlas = loadAtlas(ATLAS);
    // Each page is asked for once, in atlas order, and a null answer for the first does not stop
    // the second.
    EXPECT_EQ(asked, (std::vector<std::string>{"first.png", "second.png"}));
    for (AtlasPage* page : {atlas->getPages()[0], atlas->getPages()[1]})
        EXPECT_EQ(page->getRendererObject(), nullptr);
}

TEST_F(LoaderTest, PagesHoldTheProvidersTextureWithRawSamplingAndItsSize) {
    std::vector<SamplingCall> calls;
    std::map<std::string, ks::IntrusivePtr<Texture2D>> textures{
        {"first.png", makeTexture(11, 128, 256, &calls)},
        {"second.png", makeTexture(12, 4, 2, &calls)}};
    // The map keeps its own reference to each texture; the provider only lends a raw pointer. A
    // path not in the map would throw, so an unexpected request cannot pass unnoticed.
    setAtlasTextureProvider([&](const char* path) { return textures.at(path).get(); });
    {
        // The inner block ends the atlas's life before the counts are checked again below it.
        const std::unique_ptr<Atlas> atlas = loadAtlas(ATLAS);
        const AtlasPage& first = *atlas->getPages()[0];
        const AtlasPage& second = *atlas->getPages()[1];
        EXPECT_EQ(first.getRendererObject(), textures["first.png"].get());
        EXPECT_EQ(second.getRendererObject(), textures["second.png"].get());
        // The provider's sizes win over the declared ones: 64 x 32 becomes 128 x 256, and 16 x 16
        // becomes 4 x 2.
        EXPECT_EQ((std::array<int, 4>{first.width, first.height, second.width, second.height}),
                  (std::array<int, 4>{128, 256, 4, 2}));
        EXPECT_EQ(textures["first.png"]->getRefCount(), 2); // the test's and the page's
        // The atlas's enumeration values, unconverted: MipMapLinearLinear 7, Linear 2,
        // Repeat 2; Nearest 1, ClampToEdge 1.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].index, 11);
        EXPECT_EQ(calls[0].params, (std::array<uint32_t, 4>{7, 2, 2, 2}));
        EXPECT_EQ(calls[1].index, 12);
        EXPECT_EQ(calls[1].params, (std::array<uint32_t, 4>{1, 1, 1, 1}));
    }
    // The atlas gave its references back through the loader.
    EXPECT_EQ(textures["first.png"]->getRefCount(), 1);
    EXPECT_EQ(textures["second.png"]->getRefCount(), 1);
    // A page without a texture has nothing to give back, so unload has to accept null.
    _textureLoader.unload(nullptr);
}

// An atlas region on a page with the given texture, bound as the base loader binds it.
struct BoundRegion {
    // The region points at the page inside the same object. A copy would still point at the
    // original's page, so instances stay where they were made and have to live through
    // configureAttachment.
    AtlasPage page{"page.png"};
    AtlasRegion region;
    explicit BoundRegion(Texture2D* texture) {
        page.setRendererObject(texture);
        region.page = &page;
    }
};

// The renderer object is an untyped pointer and this cast is unchecked. It holds only once
// configureAttachment has replaced the atlas region with the vertices; before that the same slot
// leads to an AtlasRegion.
AttachmentVertices* verticesOf(HasRendererObject& attachment) {
    return static_cast<AttachmentVertices*>(attachment.getRendererObject());
}

TEST_F(LoaderTest, RegionsGetAQuadWithTheirUVsAndThePageTexture) {
    std::vector<SamplingCall> calls;
    const ks::IntrusivePtr<Texture2D> texture = makeTexture(1, 8, 8, &calls);
    // The second round has no page texture: the quad must be built all the same, only with a null
    // texture.
    for (Texture2D* pageTexture : {texture.get(), static_cast<Texture2D*>(nullptr)}) {
        SCOPED_TRACE(pageTexture != nullptr ? "textured page" : "page without texture");
        BoundRegion bound(pageTexture);
        auto* region = new RegionAttachment("r");
        region->setRendererObject(&bound.region);
        region->setUVs(0.25f, 0.5f, 0.75f, 1.0f, false);
        // Binding reads the region from the attachment itself, so the loader works here without an
        // atlas.
        Kestrel2dAtlasAttachmentLoader loader(nullptr);
        loader.configureAttachment(region);

        AttachmentVertices* vertices = verticesOf(*region);
        ASSERT_NE(vertices, nullptr);
        // The slot that held the region must now hold the vertices; otherwise the cast above would
        // be reading an AtlasRegion.
        ASSERT_NE(static_cast<void*>(vertices), static_cast<void*>(&bound.region));
        EXPECT_EQ(vertices->_texture.get(), pageTexture);
        const Triangles& triangles = *vertices->_triangles;
        ASSERT_EQ(triangles.vertCount, 4);
        ASSERT_EQ(triangles.indexCount, 6);
        EXPECT_EQ(std::vector<uint16_t>(triangles.indices, triangles.indices + 6),
                  (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(triangles.verts[i].u, region->getUVs()[2 * i]);
            EXPECT_EQ(triangles.verts[i].v, region->getUVs()[2 * i + 1]);
            // Binding fills in only the UVs; position and colour stay zero.
            EXPECT_EQ(triangles.verts[i].x + triangles.verts[i].y + triangles.verts[i].z, 0.0f);
            EXPECT_EQ(triangles.verts[i].color.a, 0);
        }
        // With a page texture the vertices add one reference to the test's; without one the count
        // stays at 1.
        EXPECT_EQ(texture->getRefCount(), pageTexture != nullptr ? 2 : 1);
        delete region; // disposes the vertices, which give the texture back
        EXPECT_EQ(texture->getRefCount(), 1);
    }
}

// The world vertices length counts floats, two for each vertex, so it sets the vertex count on its
// own, independent of how many UVs there are.
TEST_F(LoaderTest, MeshesGetHalfTheirWorldVerticesFromTheFirstUVs) {
    std::vector<SamplingCall> calls;
    const ks::IntrusivePtr<Texture2D> texture = makeTexture(1, 8, 8, &calls);
    BoundRegion bound(texture.get());
    struct Case {
        const char* what;
        size_t worldVerticesLength;
        std::vector<float> uvs;
        int expectedVertices;
    };
    // Length 10 gives 5 vertices, so the two trailing 9s are never used. Length 7 gives 3. Length
    // 8 gives 4 vertices with a single UV pair, and vertices 1 to 3 keep zeros rather than values
    // read past the array.
    const Case cases[] = {
        {"five vertices from the first ten uvs",
         10,
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 9, 9},
         5},
        {"odd length rounds down", 7, {1, 2, 3, 4, 5, 6}, 3},
        {"fewer uvs than vertices leave zeros", 8, {0.5f, 0.5f}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* mesh = new MeshAttachment("m");
        mesh->setRendererObject(&bound.region);
        mesh->setWorldVerticesLength(c.worldVerticesLength);
        for (float uv : c.uvs) mesh->getUVs().add(uv);
        for (unsigned short index : {0, 1, 2}) mesh->getTriangles().add(index);
        Kestrel2dAtlasAttachmentLoader loader(nullptr);
        loader.configureAttachment(mesh);

        AttachmentVertices* vertices = verticesOf(*mesh);
        ASSERT_NE(vertices, nullptr);
        EXPECT_EQ(vertices->_texture.get(), texture.get());
        const Triangles& triangles = *vertices->_triangles;
        ASSERT_EQ(triangles.vertCount, c.expectedVertices);
        // Compares addresses, not contents: the triangles borrow the mesh's index array, which
        // therefore has to stay in place for as long as they are used.
        EXPECT_EQ(triangles.indices, mesh->getTriangles().buffer()); // the mesh's own array
        EXPECT_EQ(triangles.indexCount, 3);
        for (int i = 0; i < c.expectedVertices; ++i) {
            SCOPED_TRACE(i);
            // A vertex has UVs only if its second coordinate is in range. With two UVs, vertex 0
            // needs index 1 and has it, while vertex 1 needs index 3 and does not.
            const bool given = size_t(2 * i + 1) < c.uvs.size();
            EXPECT_EQ(triangles.verts[i].u, given ? c.uvs[2 * i] : 0.0f);
            EXPECT_EQ(triangles.verts[i].v, given ? c.uvs[2 * i + 1] : 0.0f);
        }
        delete mesh;
    }
}

TEST_F(LoaderTest, OtherAttachmentKindsAreLeftAlone) {
    Kestrel2dAtlasAttachmentLoader loader(nullptr);
    std::unique_ptr<Attachment> others[] = {
        std::make_unique<BoundingBoxAttachment>("box"), std::make_unique<PathAttachment>("path"),
        std::make_unique<PointAttachment>("point"), std::make_unique<ClippingAttachment>("clip")};
    for (const std::unique_ptr<Attachment>& attachment : others) {
        SCOPED_TRACE(attachment->getRTTI().getClassName());
        // The same entry point receives every kind of attachment, so it has to pick out regions
        // and meshes by type before it touches a renderer object.
        loader.configureAttachment(attachment.get()); // nothing to bind, nothing read
    }
    loader.configureAttachment(nullptr);
    EXPECT_EQ(&loader.getRTTI(), &AtlasAttachmentLoader::rtti); // the base's record
}

TEST(AttachmentVertices, CopyHasNoTextureFreshVerticesAndTheSameIndices) {
    std::vector<SamplingCall> calls;
    const ks::IntrusivePtr<Texture2D> texture = makeTexture(1, 8, 8, &calls);
    // A stack array shared by the original and the copy. Disposing of either must leave it alone,
    // which is possible because the indices are borrowed, not owned.
    uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    auto* original = new AttachmentVertices(texture.get(), 4, indices, 6);
    EXPECT_EQ(texture->getRefCount(), 2);
    // Marks one vertex, so that a copy taking over the vertex contents would show 0.5 and 7
    // instead of zeros.
    original->_triangles->verts[2].u = 0.5f;
    original->_triangles->verts[2].color.r = 7;

    AttachmentVertices* copy = original->copy();
    EXPECT_EQ(copy->_texture.get(), nullptr);
    EXPECT_EQ(texture->getRefCount(), 2); // the copy took no reference
    const Triangles& triangles = *copy->_triangles;
    EXPECT_NE(triangles.verts, original->_triangles->verts);
    EXPECT_EQ(triangles.vertCount, 4);
    EXPECT_EQ(triangles.indices, indices);
    EXPECT_EQ(triangles.indexCount, 6);
    EXPECT_EQ(triangles.verts[2].u, 0.0f);
    EXPECT_EQ(triangles.verts[2].color.r, 0);

    // The original goes first: the copy has vertices of its own and is disposed of separately
    // afterwards. Only the original held a texture reference, so the count is back at 1 already.
    disposeAttachmentVertices(original);
    EXPECT_EQ(texture->getRefCount(), 1);
    disposeAttachmentVertices(copy);
    disposeAttachmentVertices(nullptr);
}

// The registration road: atlas through the provider, skeleton read with the engine loader,
// everything handed to the registry, and all of it given back on removal.
TEST_F(LoaderTest, RegisteredSkeletonsBindEveryRegionAndMeshToThePageTexture) {
    const kstest::spine::SkeletonDesc desc = kstest::spine::fullSkeleton();
    const std::string atlasText = kstest::spine::atlasFor(desc);
    const std::string json = kstest::spine::writeJson(desc);
    std::vector<SamplingCall> calls;
    const ks::IntrusivePtr<Texture2D> texture = makeTexture(5, 256, 256, &calls);
    setAtlasTextureProvider([&](const char*) { return texture.get(); });
    auto* atlas = new Atlas(atlasText.data(), int(atlasText.size()), "", &_textureLoader);
    // The provider is needed only while the atlas is parsed. From here on the pages hold their own
    // references, so later steps cannot depend on it.
    setAtlasTextureProvider(nullptr);
    // Atlas, loader and skeleton data are raw pointers because the registry takes them over
    // further down. The loader keeps using the atlas, so neither may go while the skeleton is
    // being read.
    auto* loader = new Kestrel2dAtlasAttachmentLoader(atlas);
    SkeletonJson reader(loader);
    SkeletonData* data = reader.readSkeletonData(json.data(), json.size());
    ASSERT_NE(data, nullptr) << reader.getError().buffer();

    int regions = 0, meshes = 0;
    // Walks the attachments of every skin, so those outside the first skin are checked for their
    // binding too.
    for (size_t s = 0; s < data->getSkins().size(); ++s) {
        Skin* skin = data->getSkins()[s];
        for (Skin::AttachmentMap::Entries entries = skin->getAttachments(); entries.hasNext();) {
            Attachment* attachment = entries.next()._attachment;
            SCOPED_TRACE(attachment->getName().buffer());
            const RTTI& type = attachment->getRTTI();
            // The exact type check is what makes the static casts below valid; other kinds fall
            // through and are not counted.
            if (type.isExactly(RegionAttachment::rtti)) {
                ++regions;
                AttachmentVertices* v = verticesOf(*static_cast<RegionAttachment*>(attachment));
                EXPECT_EQ(v->_texture.get(), texture.get());
                EXPECT_EQ(v->_triangles->vertCount, 4);
            } else if (type.isExactly(MeshAttachment::rtti)) {
                ++meshes;
                auto* mesh = static_cast<MeshAttachment*>(attachment);
                AttachmentVertices* v = verticesOf(*mesh);
                EXPECT_EQ(v->_texture.get(), texture.get());
                EXPECT_EQ(size_t(v->_triangles->vertCount), mesh->getWorldVerticesLength() / 2);
                EXPECT_EQ(v->_triangles->indices, mesh->getTriangles().buffer());
                // UVs are stored as u, v pairs, so vertex 1 takes its u from index 2.
                EXPECT_EQ(v->_triangles->verts[1].u, mesh->getUVs()[2]);
            }
        }
    }
    // Without these counts, a skeleton with no attachments would skip every check in the loop and
    // still pass.
    EXPECT_GT(regions, 0);
    EXPECT_GE(meshes, 3);                 // plain, weighted and linked
    EXPECT_GT(texture->getRefCount(), 2); // the page and the attachment vertices

    std::vector<int32_t> destroyed;
    SkeletonDataMgr* registry = SkeletonDataMgr::getInstance();
    registry->setDestroyCallback([&](int32_t index) { destroyed.push_back(index); });
    // The last argument lists the texture indices tied to this skeleton, here the 5 given to
    // makeTexture. They come back through the destroy callback on removal, which therefore has to
    // be set beforehand.
    registry->addData("full", data, atlas, loader, {5});
    // Frees the data, the atlas and the loader, so none of the three pointers may be used after
    // this.
    registry->removeData("full");
    EXPECT_EQ(destroyed, (std::vector<int32_t>{5}));
    EXPECT_EQ(texture->getRefCount(), 1); // every page and vertex reference given back
}

} // namespace
