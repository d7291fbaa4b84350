/*
 * Checks how a sub-model turns a sub-mesh and a list of passes into draw objects, and when it
 * rebuilds or refuses. The fixture defines the program "sp" first, since the passes it makes name
 * that program when they are initialised. A case usually builds a list with passes(), hands it to
 * ready() for an initialised sub-model, then changes patches, global macros, instanced data or the
 * window size. Results are read back as shaders, descriptor sets, raw view contents and the number
 * of compile calls.
 */
#include "kestrel/scene/SubModel.h"

#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::scene::IMacroPatch;
using ks::scene::SubModel;
using Patches = std::vector<IMacroPatch>;

// Its own names: the test programs compile several files as one unit.
namespace sub_model_test {
namespace {

// Counts how often the sub-model asks a pass to compile again.
class CountingPass final : public ks::scene::Pass {
public:
    using Pass::Pass;
    using Pass::tryCompile;
    // Counts the call before forwarding it, so a compile that fails is counted too. The
    // using-declaration above keeps inherited overloads of the same name visible, which this
    // override would otherwise hide.
    bool tryCompile() override {
        ++compiles;
        return Pass::tryCompile();
    }
    int compiles{0};
};

// Stream 1, location 5 and the instanced flag are chosen to be told apart later: packing is
// expected to change the stream to 0 and clear the flag, but to keep the location.
gfx::Attribute attribute(const char* name, gfx::Format format, bool instanced = true) {
    gfx::Attribute a;
    a.name = name;
    a.format = format;
    a.isInstanced = instanced;
    a.stream = 1;
    a.location = 5;
    return a;
}

// Copies the values out, so a result does not change with later writes to the view. std::get
// throws if the view is not a float array, which makes a wrong view type fail the case.
std::vector<float> floatsOf(const ks::TypedArray& view) {
    const auto& floats = std::get<ks::Float32Array>(view);
    const auto* data = reinterpret_cast<const float*>(floats.data());
    return {data, data + floats.length()};
}

// The buffer is sized in bytes, four for each float: 28 values give 112 bytes.
ks::Float32Array floats(const std::vector<float>& values) {
    IntrusivePtr<ks::ArrayBuffer> buffer(new ks::ArrayBuffer(
        reinterpret_cast<const uint8_t*>(values.data()), static_cast<uint32_t>(values.size() * 4)));
    return ks::Float32Array(buffer.get(), 0, buffer->byteLength());
}

class SubModelTest : public kstest::RenderCoreTest {
protected:
    // The program has to be defined before passes() is called. Like any fatal failure, one in the
    // base set-up ends only that function, so it is checked before programLib is used.
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        if (HasFatalFailure()) return;
        programLib->define(program("sp", 400));
        subMesh = new ks::RenderingSubMesh({}, {}, gfx::PrimitiveMode::TRIANGLE_LIST);
    }
    void TearDown() override {
        subMesh = nullptr;
        kstest::RenderCoreTest::TearDown();
    }

    // Each entry is a separate CountingPass, so compile calls are counted pass by pass. The phase
    // name is a parameter because a "reflection" pass makes the sub-model create a texture. Log
    // lines from initialising are dropped.
    std::shared_ptr<SubModel::PassList> passes(size_t count, const std::string& phase = "default") {
        auto list = std::make_shared<SubModel::PassList>();
        for (size_t i = 0; i < count; ++i) {
            IntrusivePtr<CountingPass> pass(new CountingPass(root.get()));
            ks::IPassInfoFull description;
            description.program = "sp";
            description.phase = phase;
            capture([&] { pass->initialize(description); });
            list->push_back(pass);
        }
        return list;
    }

    // The cast is valid only for lists made by passes(), which holds nothing but CountingPass. The
    // count includes compile calls made during initialisation, so callers compare against a value
    // taken beforehand.
    static int compiles(const SubModel::PassList& list) {
        int total = 0;
        for (const auto& pass : list) total += static_cast<CountingPass*>(pass.get())->compiles;
        return total;
    }

    // Drops the log lines of the initialisation. Where a refusal message matters, initialize is
    // called directly inside a capture.
    IntrusivePtr<SubModel> ready(const std::shared_ptr<SubModel::PassList>& list,
                                 const Patches& patches = {}) {
        IntrusivePtr<SubModel> sub(new SubModel());
        capture([&] { sub->initialize(subMesh.get(), list, patches); });
        return sub;
    }

    IntrusivePtr<ks::RenderingSubMesh> subMesh;
};

TEST_F(SubModelTest, InitialiseSortsPatchesAndBuildsTheDrawObjects) {
    IntrusivePtr<SubModel> a(new SubModel());
    IntrusivePtr<SubModel> b(new SubModel());
    // Ids come from a running number, so this holds because no other sub-model is made between the
    // two.
    EXPECT_EQ(b->getId(), a->getId() + 1);
    EXPECT_EQ(a->getPriority(), 128U);

    auto list = passes(2);
    // Set before initialising to show that initialize puts the priority back to 128.
    a->setPriority(3);
    capture([&] {
        a->initialize(subMesh.get(), list,
                      {{"KS_USE_SKINNING", true}, {"KS_RECEIVE_SHADOW", true}});
    });
    // The patches were passed in the other order and come back sorted by name. That sorting lets
    // later patch lists be compared without regard to their order.
    EXPECT_EQ(a->getPatches(), (Patches{{"KS_RECEIVE_SHADOW", true}, {"KS_USE_SKINNING", true}}));
    EXPECT_EQ(a->getPriority(), 128U);
    EXPECT_NE(a->getInputAssembler(), nullptr);
    EXPECT_NE(a->getDescriptorSet(), nullptr);
    EXPECT_EQ(a->getWorldBoundDescriptorSet(), nullptr); // no occlusion-query pass
    EXPECT_EQ(a->getReflectionTexture(), nullptr);
    ASSERT_EQ(a->getShaders().size(), 2U);
    EXPECT_NE(a->getShader(1), nullptr);
    // Two passes give indices 0 and 1. An index past the end returns null for shaders and passes
    // alike.
    EXPECT_EQ(a->getShader(2), nullptr);
    EXPECT_EQ(a->getPass(2), nullptr);

    // After destroy the getters still work and report null or empty.
    a->destroy();
    EXPECT_EQ(a->getDescriptorSet(), nullptr);
    EXPECT_EQ(a->getInputAssembler(), nullptr);
    EXPECT_TRUE(a->getPatches().empty());
    EXPECT_TRUE(a->getShaders().empty());
    EXPECT_EQ(a->getPasses(), nullptr);
}

TEST_F(SubModelTest, PassListsWithoutAPassOrWithTooManyAreRefused) {
    auto original = passes(1);
    IntrusivePtr<SubModel> sub = ready(original);
    // Kept to show that a refused list leaves the compiled shaders alone: the same pointer is
    // expected after each refusal.
    gfx::Shader* shader = sub->getShader(0);
    struct Case {
        const char* what;
        std::shared_ptr<SubModel::PassList> list;
    };
    // At most eight passes are accepted, and the error message ends with that limit. Nine is the
    // smallest list that is too long, while null and empty cover the lists without a pass.
    const Case cases[] = {
        {"null", nullptr},
        {"empty", std::make_shared<SubModel::PassList>()},
        {"nine", passes(9)},
    };
    for (const Case& c : cases) {
        const auto lines = capture([&] { sub->setPasses(c.list); });
        // Stops here unless there is exactly one line, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1U) << c.what;
        EXPECT_THAT(lines[0], testing::HasSubstr("error 12004")) << c.what;
        EXPECT_THAT(lines[0], testing::EndsWith(" 8")) << c.what;
        EXPECT_EQ(sub->getPasses(), original) << c.what;
        EXPECT_EQ(sub->getShader(0), shader) << c.what;
    }
    // Initialising with no pass is refused the same way and leaves nothing half-made.
    IntrusivePtr<SubModel> empty(new SubModel());
    const auto lines = capture(
        [&] { empty->initialize(subMesh.get(), std::make_shared<SubModel::PassList>(), {}); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], testing::HasSubstr("error 12004"));
    EXPECT_EQ(empty->getDescriptorSet(), nullptr);

    // A good list replaces the passes and the descriptor set.
    auto replacement = passes(2);
    // The count is taken before the swap. Exactly one more set is expected although the new list
    // has two passes, so the set belongs to the sub-model and not to a pass.
    const uint32_t sets = device->createdCount(gfx::ObjectType::DESCRIPTOR_SET);
    capture([&] { sub->setPasses(replacement); });
    EXPECT_EQ(sub->getPasses(), replacement);
    EXPECT_EQ(sub->getShaders().size(), 2U);
    EXPECT_NE(sub->getDescriptorSet(), nullptr);
    EXPECT_EQ(device->createdCount(gfx::ObjectType::DESCRIPTOR_SET), sets + 1);
}

TEST_F(SubModelTest, PassesRecompileOnlyWhenPatchesOrGlobalMacrosReallyChange) {
    auto list = passes(2);
    IntrusivePtr<SubModel> sub = ready(list, {{"A", true}, {"B", int32_t{2}}});
    // Taken after initialisation, so only compile calls caused by the changes below are added.
    const int before = compiles(*list);

    // The same patches in another order are no change once sorted. Changing B from 2 to 3 is one,
    // and it compiles each of the two passes once, which adds 2.
    capture([&] { sub->onMacroPatchesStateChanged({{"B", int32_t{2}}, {"A", true}}); });
    EXPECT_EQ(compiles(*list), before);
    capture([&] { sub->onMacroPatchesStateChanged({{"B", int32_t{3}}, {"A", true}}); });
    EXPECT_EQ(compiles(*list), before + 2);
    EXPECT_EQ(sub->getPatches(), (Patches{{"A", true}, {"B", int32_t{3}}}));

    ks::MacroRecord& macros = root->getPipeline()->getMacros();
    // Starts from an empty global record, for which no compile is expected. Adding KS_USE_HDR then
    // adds 2, and a second notice with the same record adds nothing: the sub-model compares the
    // macros and does not take the notice itself as a change.
    macros.clear();
    capture([&] { sub->onPipelineStateChanged(); });
    EXPECT_EQ(compiles(*list), before + 2);
    macros["KS_USE_HDR"] = true;
    capture([&] { sub->onPipelineStateChanged(); });
    EXPECT_EQ(compiles(*list), before + 4);
    capture([&] { sub->onPipelineStateChanged(); });
    EXPECT_EQ(compiles(*list), before + 4);
}

TEST_F(SubModelTest, InstancedAttributesArePackedIntoOneBlockOfViews) {
    IntrusivePtr<SubModel> sub = ready(passes(1));
    // The attribute that is not instanced sits between the matrix rows on purpose. It is left out
    // of the block, so a_matWorld1, third in this list, becomes view 1.
    const std::vector<gfx::Attribute> attributes = {
        attribute("a_matWorld0", gfx::Format::RGBA32F),
        attribute("a_position", gfx::Format::RGB32F, false),
        attribute("a_matWorld1", gfx::Format::RGBA32F),
        attribute("a_matWorld2", gfx::Format::RGBA32F),
    };
    sub->updateInstancedAttributes(attributes);
    // Held by reference, so the check after the second update sees the block as it is then.
    auto& block = sub->getInstancedAttributeBlock();
    // Three RGBA32F attributes of 16 bytes each make 48 bytes, laid out in one buffer.
    EXPECT_EQ(block.buffer.length(), 48U);
    ASSERT_EQ(block.views.size(), 3U);
    for (const auto& view : block.views) EXPECT_EQ(floatsOf(view).size(), 4U);
    ASSERT_EQ(block.attributes.size(), 3U);
    EXPECT_EQ(block.attributes[2].name, "a_matWorld2");
    EXPECT_EQ(block.attributes[2].stream, 0U);
    EXPECT_FALSE(block.attributes[2].isInstanced);
    EXPECT_EQ(block.attributes[2].location, 5U);
    // The matrix index is the view where a_matWorld0 landed. No attribute here matches the SH
    // data, so that index is -1.
    EXPECT_EQ(sub->getInstancedWorldMatrixIndex(), 0);
    EXPECT_EQ(sub->getInstancedSHIndex(), -1);

    // Without instanced arrays the indices drop and the block stays as it was.
    device->setFeature(gfx::Feature::INSTANCED_ARRAYS, false);
    sub->updateInstancedAttributes(attributes);
    EXPECT_EQ(sub->getInstancedWorldMatrixIndex(), -1);
    EXPECT_EQ(block.views.size(), 3U);
}

TEST_F(SubModelTest, InstanceRowsAreWrittenOnlyInsideThreeFloatViews) {
    IntrusivePtr<SubModel> sub = ready(passes(1));
    // The fourth view holds unsigned integers, so only a write starting at view 0 finds three
    // float views in a row.
    sub->updateInstancedAttributes({attribute("a_matWorld0", gfx::Format::RGBA32F),
                                    attribute("a_matWorld1", gfx::Format::RGBA32F),
                                    attribute("a_matWorld2", gfx::Format::RGBA32F),
                                    attribute("a_id", gfx::Format::RGBA32UI)});
    ks::Mat4 m;
    // Numbered 1 to 16, so a value read back tells which matrix element it came from.
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i + 1);
    const std::vector<float> zero(4, 0.0F);
    auto& views = sub->getInstancedAttributeBlock().views;
    // A write needs views index to index + 2. Index -1 is below the range, 1 would reach the
    // integer view 3, 2 would need a view 4 that does not exist, and 4 starts past the end. Each
    // is refused as a whole: the float views stay zero instead of being partly written.
    for (const int32_t index : {-1, 1, 2, 4}) {
        sub->updateInstancedWorldMatrix(m, index);
        sub->updateInstancedSH(floats(std::vector<float>(28, 7.0F)), index);
        for (size_t v = 0; v < 3; ++v) EXPECT_EQ(floatsOf(views[v]), zero) << index;
    }
    sub->updateInstancedWorldMatrix(m, 0);
    // Each view takes three elements of one matrix column and, as its fourth value, one component
    // of the translation: elements 0, 1, 2 and 12 hold 1, 2, 3 and 13. Elements 3, 7, 11 and 15
    // are not stored.
    EXPECT_EQ(floatsOf(views[0]), (std::vector<float>{1, 2, 3, 13}));
    EXPECT_EQ(floatsOf(views[1]), (std::vector<float>{5, 6, 7, 14}));
    EXPECT_EQ(floatsOf(views[2]), (std::vector<float>{9, 10, 11, 15}));

    // A longer value stops at the view; the next view keeps its bytes.
    sub->setInstancedAttribute("a_matWorld1", floats({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(floatsOf(views[1]), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(floatsOf(views[2]), (std::vector<float>{9, 10, 11, 15}));
    // The float is converted to the view's type, which cuts 3.7 down to 3, and not copied bit by
    // bit.
    sub->setInstancedAttribute("a_id", floats({3.7F, 1}));
    const auto& ids = std::get<ks::Uint32Array>(views[3]);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(ids.data())[0], 3U);
}

TEST_F(SubModelTest, ViewTypeFollowsTheFormatKindAndComponentSize) {
    IntrusivePtr<ks::ArrayBuffer> buffer(new ks::ArrayBuffer(64));
    struct Case {
        gfx::Format format;
        size_t alternative;
    };
    // The expected index is taken from a sample of each array type, so the table does not depend
    // on the order of the variant's alternatives. A 16-bit float format still gets a 32-bit float
    // view, and so does an unknown format.
    const Case cases[] = {
        {gfx::Format::RGBA8, ks::TypedArray(ks::Uint8Array()).index()},
        {gfx::Format::RG16UI, ks::TypedArray(ks::Uint16Array()).index()},
        {gfx::Format::R32UI, ks::TypedArray(ks::Uint32Array()).index()},
        {gfx::Format::R8SN, ks::TypedArray(ks::Int8Array()).index()},
        {gfx::Format::RG16I, ks::TypedArray(ks::Int16Array()).index()},
        {gfx::Format::RGBA32I, ks::TypedArray(ks::Int32Array()).index()},
        {gfx::Format::R16F, ks::TypedArray(ks::Float32Array()).index()},
        {gfx::Format::RGBA32F, ks::TypedArray(ks::Float32Array()).index()},
        {gfx::Format::UNKNOWN, ks::TypedArray(ks::Float32Array()).index()},
    };
    for (const Case& c : cases) {
        const gfx::FormatInfo& info = gfx::getFormatInfo(c.format);
        // Byte offset 4 suits each element size used here, and the length 2 counts elements. The
        // largest view ends at 4 + 2 * 4 = 12 bytes, well within the 64.
        const ks::TypedArray view = ks::scene::getTypedArrayConstructor(info, buffer.get(), 4, 2);
        EXPECT_EQ(view.index(), c.alternative) << info.name;
        EXPECT_EQ(ks::getTypedArrayLength(view), 2U) << info.name;
    }
}

TEST_F(SubModelTest, ReflectionPassesGetATextureWithAShortSideOf512) {
    struct Case {
        uint32_t width;
        uint32_t height;
        uint32_t textureWidth;
        uint32_t textureHeight;
    };
    // The short side becomes 512 and the long side is scaled by the same factor: 2532 * 512 / 1170
    // is about 1108.02, which gives 1108. The second row swaps the sides, and a square window
    // gives a square texture.
    const Case cases[] = {{1170, 2532, 512, 1108}, {2532, 1170, 1108, 512}, {600, 600, 512, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Has to come before ready(), because the texture is sized from the window while the
        // sub-model initialises.
        root->getMainWindow()->resize(c.width, c.height);
        IntrusivePtr<SubModel> sub = ready(passes(1, "reflection"));
        gfx::Texture* texture = sub->getReflectionTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getWidth(), c.textureWidth);
        EXPECT_EQ(texture->getHeight(), c.textureHeight);
        EXPECT_EQ(texture->getFormat(), gfx::Format::RGBA8);
        // The same texture is bound at both slots.
        EXPECT_EQ(sub->getDescriptorSet()->getTexture(13), texture);
        EXPECT_EQ(sub->getDescriptorSet()->getTexture(14), texture);
        EXPECT_EQ(sub->getDescriptorSet()->getSampler(13), sub->getReflectionSampler());
        // The comparison above would also hold for two null samplers, so the pointer is checked
        // before it is read.
        ASSERT_NE(sub->getReflectionSampler(), nullptr);
        EXPECT_EQ(sub->getReflectionSampler()->getInfo().mipFilter, gfx::Filter::NONE);
        EXPECT_EQ(sub->getReflectionSampler()->getInfo().addressU, gfx::Address::CLAMP);
    }
    // Another phase gets none.
    EXPECT_EQ(ready(passes(1))->getReflectionTexture(), nullptr);
}

} // namespace

} // namespace sub_model_test
