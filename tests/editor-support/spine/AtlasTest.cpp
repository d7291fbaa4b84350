/*
 * Feeds small atlas texts and files to the Atlas parser, checks the pages, regions and texture
 * calls that come out, and then builds attachments from such an atlas. Tests on text in memory
 * mainly go through parse, whose buffer is gone once it returns, so an Atlas has to copy whatever
 * it keeps. Where a test passes a RecordingLoader, the loader notes load paths and unloaded
 * pointers; the Atlas calls it again on destruction, so the loader must outlive the atlas.
 * Attachments refer back to regions inside the atlas, which therefore has to outlive them too.
 */
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/TextureLoader.h"

#include "tests/support/TempDir.h"
#include "tests/support/spine/AtlasTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace spine;

namespace {

// Records the paths it is asked to load; each page gets a distinct texture pointer.
class RecordingLoader : public TextureLoader {
public:
    void load(AtlasPage& page, const String& path) override {
        // The push comes before the index is taken, so the first page gets textures[1], the second
        // textures[2], and the fourth wraps round to textures[0]. From the fifth page on pointers
        // repeat, so a test that tells pages apart by pointer can use at most four.
        loaded.emplace_back(path.buffer());
        page.setRendererObject(&textures[loaded.size() % 4]);
    }
    void unload(void* texture) override { unloaded.push_back(texture); }
    std::vector<std::string> loaded;
    std::vector<void*> unloaded;
    int textures[4] = {};
};

// Parses text from a block of exactly its length, so that ASan sees any read past it.
std::unique_ptr<Atlas> parse(const std::string& text, TextureLoader* loader = nullptr,
                             const char* dir = "") {
    std::vector<char> exact(text.begin(), text.end());
    return std::make_unique<Atlas>(exact.data(), int(exact.size()), dir, loader);
}

const char* const TWO_PAGES = kstest::spine::TWO_PAGE_ATLAS;

} // namespace

TEST(SpineAtlas, ReadsPagesAndRegionsInFixedOrder) {
    RecordingLoader loader;
    auto atlas = parse(TWO_PAGES, &loader, "assets");
    ASSERT_EQ(atlas->getPages().size(), 2u);
    ASSERT_EQ(atlas->getRegions().size(), 3u);
    EXPECT_EQ(loader.loaded, (std::vector<std::string>{"assets/hero.png", "assets/extra.png"}));

    AtlasPage& hero = *atlas->getPages()[0];
    EXPECT_STREQ(hero.name.buffer(), "hero.png");
    EXPECT_EQ(hero.width, 64);
    EXPECT_EQ(hero.height, 32);
    EXPECT_EQ(hero.format, Format_RGBA8888);
    EXPECT_EQ(hero.minFilter, TextureFilter_MipMapLinearLinear); // "MipMap" leads the longest name
    EXPECT_EQ(hero.magFilter, TextureFilter_Linear);
    EXPECT_EQ(hero.uWrap, TextureWrap_Repeat);
    EXPECT_EQ(hero.vWrap, TextureWrap_ClampToEdge);
    AtlasPage& extra = *atlas->getPages()[1];
    EXPECT_EQ(extra.format, Format_RGBA8888); // "RGB" leads "RGBA8888", tried first
    EXPECT_EQ(extra.uWrap, TextureWrap_ClampToEdge);

    AtlasRegion& arm = *atlas->getRegions()[0];
    EXPECT_EQ(arm.page, &hero);
    EXPECT_TRUE(arm.rotate);
    EXPECT_EQ(arm.degrees, 90);
    // Arm starts at x 2, y 4 and is 10 wide and 20 high. Turned by 90 degrees it takes 20 pixels
    // across and 10 down, which makes u2 = 22 / 64 and v2 = 14 / 32.
    EXPECT_FLOAT_EQ(arm.u, 2.0f / 64);
    EXPECT_FLOAT_EQ(arm.u2, (2.0f + 20) / 64); // rotated: the height runs along u
    EXPECT_FLOAT_EQ(arm.v2, (4.0f + 10) / 32);
    EXPECT_EQ(arm.splits.size(), 4u);
    EXPECT_EQ(arm.pads.size(), 0u);
    EXPECT_EQ(arm.originalWidth, 12); // orig read from the line after split
    EXPECT_EQ(arm.offsetX, 1);
    EXPECT_EQ(arm.index, -1);

    AtlasRegion& leg = *atlas->getRegions()[1];
    EXPECT_STREQ(leg.name.buffer(), "leg "); // trailing blanks stay
    // A turn of 270 degrees leaves the rotate flag false and shows in degrees alone, so code that
    // has to handle such a region must read degrees.
    EXPECT_FALSE(leg.rotate);
    EXPECT_EQ(leg.degrees, 270);
    EXPECT_FLOAT_EQ(leg.u2, 8.0f / 64);
    EXPECT_EQ(leg.pads[3], 8);
    EXPECT_EQ(leg.originalHeight, 16);
    EXPECT_EQ(leg.index, 3);

    EXPECT_EQ(atlas->findRegion("arm"), &arm); // the first of two in file order
    // The lookup compares whole names: the region is stored as "leg " with its blank, and "leg"
    // does not find it.
    EXPECT_EQ(atlas->findRegion("leg"), nullptr);
    EXPECT_EQ(atlas->getRegions()[2]->page, &extra);
    EXPECT_EQ(atlas->getRegions()[2]->index, 7);

    // Flipping changes the regions in place, so the reference taken earlier sees it: v goes from
    // 0.125 to 0.875.
    atlas->flipV();
    EXPECT_FLOAT_EQ(arm.v, 1 - 4.0f / 32);
    // From here on hero, extra, arm and leg dangle; only the loader may still be looked at.
    atlas.reset();
    ASSERT_EQ(loader.unloaded.size(), 2u); // every page, in page order
    EXPECT_EQ(loader.unloaded[0], &loader.textures[1]);
}

// Format and filter words need only be a leading part of a name, as "Near" is of Nearest. A word
// that fits no name gives 0, as "BGRA" and "Cubic" do. The empty word is a leading part of every
// name and so takes the first one tried, which has the value 7 in both lists.
TEST(SpineAtlas, KeywordsMatchByLeadingPart) {
    struct Case {
        const char* format;
        const char* filter;
        const char* repeat;
        // The repeat word is matched as a whole instead: "y" changes v alone and "xy" both, while
        // "yx" and "q" leave both at 1, just as "n" does.
        int expectedFormat, expectedMin, uWrap, vWrap;
    };
    const Case cases[] = {
        {"RGB565", "Linear,Linear", "y", 4, 2, 1, 2},
        {"", "", "xy", 7, 7, 2, 2},
        {"Alpha", "Near,Near", "n", 1, 1, 1, 1},
        {"BGRA", "Cubic,Cubic", "yx", 0, 0, 1, 1},
        {"LuminanceAlpha", "MipMapNearestNearest,Nearest", "q", 3, 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string text = std::string("page.png\nsize: 8,8\nformat: ") + c.format +
                                 "\nfilter: " + c.filter + "\nrepeat: " + c.repeat + "\n";
        auto atlas = parse(text);
        ASSERT_EQ(atlas->getPages().size(), 1u);
        AtlasPage& page = *atlas->getPages()[0];
        EXPECT_EQ(int(page.format), c.expectedFormat);
        EXPECT_EQ(int(page.minFilter), c.expectedMin);
        EXPECT_EQ(int(page.uWrap), c.uWrap);
        EXPECT_EQ(int(page.vWrap), c.vWrap);
    }
}

TEST(SpineAtlas, BadInputReadsNothingOrZeros) {
    EXPECT_EQ(parse("")->getPages().size(), 0u);
    // A negative length or a null pointer counts as no text at all: the atlas is built, but empty.
    // A positive length does not make the null pointer readable, so the pointer has to be checked
    // as well.
    EXPECT_EQ(Atlas("page.png\n", -3, "", nullptr).getPages().size(), 0u);
    EXPECT_EQ(Atlas(nullptr, 10, "", nullptr).getPages().size(), 0u);

    // Lines without ":" from the very first tuple on: empty elements, numbers 0.
    auto atlas = parse("page.png\nno tuple here\nnor here\n");
    ASSERT_EQ(atlas->getPages().size(), 1u);
    // Lines are taken by position, not by keyword: "no tuple here" stands where the size belongs
    // and "nor here" where the format belongs. The page is still added, with zeros for the
    // numbers.
    EXPECT_EQ(atlas->getPages()[0]->width, 0);
    EXPECT_EQ(atlas->getPages()[0]->format, Format_RGBA8888); // the empty element matches first

    // A page of width 0: non-finite texture coordinates, no trap.
    auto zero = parse(
        "page.png\nsize: 0,0\nformat: A\nfilter: L,L\nrepeat: none\nr\nrotate: false\n"
        "xy: 1, 1\nsize: 1, 1\norig: 1, 1\noffset: 0, 0\nindex: 0");
    ASSERT_EQ(zero->getRegions().size(), 1u);
    // The coordinate is 1 / 0, which is infinity in IEEE float arithmetic; the same division on
    // integers would stop the program.
    EXPECT_FALSE(std::isfinite(zero->getRegions()[0]->u));

    // A text cut in the middle of a region still gives the region, the rest zero.
    auto cut = parse("page.png\nsize: 4,4\nformat: A\nfilter: L,L\nrepeat: none\nr\nrotate: 90");
    ASSERT_EQ(cut->getRegions().size(), 1u);
    // The text ends right after "90" with no newline, and that last value still counts.
    EXPECT_EQ(cut->getRegions()[0]->degrees, 90);
}

TEST(SpineAtlas, FileFormUsesTheFolderOfItsPath) {
    const std::filesystem::path root = kstest::makeTempDir("spine-atlas");
    ASSERT_FALSE(root.empty());
    const std::string text = "a.png\nsize: 4,4\nformat: A\nfilter: L,L\nrepeat: none\n";
    kstest::writeFile(root / "sub" / "x.atlas", text);
    kstest::writeFile(root / "sub\\back" / "y.atlas", text);
    struct Case {
        std::string path;
        std::string texture;
    };
    const std::string r = root.string();
    const Case cases[] = {
        {r + "/sub/x.atlas", r + "/sub/a.png"},
        {r + "/sub\\back/y.atlas", r + "/sub\\back/a.png"},
    };
    for (const Case& c : cases) {
        RecordingLoader loader;
        // This form reads the file itself and puts the file's folder in front of each page name.
        // In the second case the backslash sits inside the folder part, so only the last "/" may
        // end the folder; cutting elsewhere would lose "back".
        Atlas atlas(String(c.path.c_str()), &loader);
        EXPECT_EQ(loader.loaded, (std::vector<std::string>{c.texture}));
    }
    // Without textures the path is kept instead.
    Atlas lazy(String((r + "/sub/x.atlas").c_str()), nullptr, false);
    ASSERT_EQ(lazy.getPages().size(), 1u);
    // With loading switched off no loader is needed, and the joined path stays on the page for
    // whoever loads the texture later.
    EXPECT_EQ(std::string(lazy.getPages()[0]->texturePath.buffer()), r + "/sub/a.png");
    Atlas missing(String((r + "/none.atlas").c_str()), nullptr);
    EXPECT_EQ(missing.getPages().size(), 0u);
    // The files are read during construction, so the folder can go while lazy and missing are
    // still alive.
    std::filesystem::remove_all(root);

    // The directory rules on memory text: "/" stays one slash, a trailing one is not doubled.
    for (const char* dir : {"/", "dir/", "dir\\"}) {
        RecordingLoader loader;
        // The returned atlas dies at the end of this statement, while the recorded paths live on
        // in the loader. A backslash at the end counts as a separator too, so no "/" is added
        // after it.
        parse(text, &loader, dir);
        EXPECT_EQ(loader.loaded[0], std::string(dir) + "a.png");
    }
}

TEST(SpineAtlasAttachmentLoader, BindsRegionsByPath) {
    auto atlas = parse(TWO_PAGES);
    AtlasAttachmentLoader loader(atlas.get());
    EXPECT_STREQ(loader.getRTTI().getParent()->getClassName(), "AttachmentLoader");
    Skin skin("s");
    // The third argument is the path looked up in the atlas; the second only names the attachment.
    // The caller owns the result, since the skin is not given it here.
    std::unique_ptr<RegionAttachment> region(loader.newRegionAttachment(skin, "name", "arm"));
    ASSERT_NE(region, nullptr);
    AtlasRegion& arm = *atlas->getRegions()[0];
    EXPECT_EQ(region->getRendererObject(), &arm);
    EXPECT_STREQ(region->getName().buffer(), "name");
    // Rotated: setUVs with rotate puts (u2, v) at BL.
    EXPECT_FLOAT_EQ(region->getUVs()[RegionAttachment::BLX], arm.u2);
    EXPECT_EQ(region->getRegionOriginalWidth(), 12);
    EXPECT_EQ(region->getRegionOffsetX(), 1);

    std::unique_ptr<MeshAttachment> mesh(loader.newMeshAttachment(skin, "m", "leg "));
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->getRegionRotate());
    EXPECT_EQ(mesh->getRegionDegrees(), 270);
    EXPECT_FLOAT_EQ(mesh->getRegionU2(), atlas->getRegions()[1]->u2);

    // An unknown path yields null rather than an attachment without a region, so callers have to
    // check the result before use.
    EXPECT_EQ(loader.newRegionAttachment(skin, "n", "missing"), nullptr);
    EXPECT_EQ(loader.newMeshAttachment(skin, "n", "missing"), nullptr);

    // These four kinds draw no texture region, so creating them must not touch the atlas, which is
    // null here.
    AtlasAttachmentLoader empty(nullptr);
    std::unique_ptr<Attachment> kinds[] = {
        std::unique_ptr<Attachment>(empty.newBoundingBoxAttachment(skin, "b")),
        std::unique_ptr<Attachment>(empty.newPathAttachment(skin, "p")),
        std::unique_ptr<Attachment>(empty.newPointAttachment(skin, "pt")),
        std::unique_ptr<Attachment>(empty.newClippingAttachment(skin, "c")),
    };
    for (auto& kind : kinds) EXPECT_NE(kind, nullptr);
    empty.configureAttachment(kinds[0].get());
}

TEST(SpineAtlas, HugeNumbersDoNotOverflow) {
    auto atlas = parse(
        "page.png\nsize: 1,1\nformat: A\nfilter: L,L\nrepeat: none\nr\nrotate: false\n"
        "xy: 2147483647, 2147483647\nsize: 2147483647, 2147483647\norig: 1, 1\noffset: 0, "
        "0\nindex: 0");
    ASSERT_EQ(atlas->getRegions().size(), 1u);
    // The end coordinate is 2147483647 + 2147483647, too large for a 32-bit int, so the sum has to
    // be formed in a wider type or in float. The page is 1 wide, so the division leaves the sum as
    // it is.
    EXPECT_FLOAT_EQ(atlas->getRegions()[0]->u2, 4294967294.0f);
}
