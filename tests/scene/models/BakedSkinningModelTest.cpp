/*
 * Drives a skinned model that plays baked animation: what binding a skeleton creates, how a frame
 * value picks its bounds, and whether that frame travels in a uniform buffer or in instanced
 * attributes. The fixture supplies a root node, a three-joint skeleton and an empty mesh, which
 * its tests bind before they update the model. The tests play the script side: they hand the model
 * a frame array, overwrite it in place and call the update methods. Results are read from the
 * recording buffer's last update or from the attribute views.
 */
#include "kestrel/scene/models/BakedSkinningModel.h"

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/MorphRendering.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::geometry::AABB;
using ks::scene::IMacroPatch;
using kstest::NodePtr;
using Patches = std::vector<IMacroPatch>;

namespace {

// Sub-models added straight to the list, without materials, for the per-instance paths.
class TestBakedModel final : public ks::BakedSkinningModel {
public:
    // The list keeps the owning reference; the raw pointer returned is good only while the entry
    // stays in it.
    ks::scene::SubModel* addSubModel() {
        _subModels.emplace_back(new ks::scene::SubModel());
        return _subModels.back().get();
    }
};

// RGBA32F means four floats for one instance, which is why the tests pair each of these attributes
// with a Float32Array(4).
gfx::Attribute instanced(const char* name) {
    gfx::Attribute a;
    a.name = name;
    a.format = gfx::Format::RGBA32F;
    a.isInstanced = true;
    return a;
}

class BakedSkinningModelTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        // Read before initLayout(4) so that TearDown can hand the old value back and later tests
        // in the process start from the layout they expect.
        savedCapacity = ks::pipeline::SkinningJointCapacity::jointUniformCapacity;
        ks::pipeline::UBOSkinning::initLayout(4);
        root = kstest::makeNode("root");
        skeleton = new ks::Skeleton();
        skeleton->setJoints({"a", "b", "c"});
        // One bind pose for each of the three joints. The count 3 comes back as the second float
        // of the joint texture info.
        skeleton->setBindposes(std::vector<ks::Mat4>(3));
        mesh = new ks::Mesh();
        model = new TestBakedModel();
    }
    void TearDown() override {
        // The model is destroyed and its reference dropped before the base TearDown runs, so it
        // lets go of its buffers while the fixture is still up.
        model->destroy();
        model = nullptr;
        ks::pipeline::UBOSkinning::initLayout(savedCapacity);
        kstest::RenderCoreTest::TearDown();
    }

    // A uniform buffer the script side would own, with room for `floats` floats.
    IntrusivePtr<gfx::Buffer> animBuffer(uint32_t floats) {
        gfx::BufferInfo info;
        info.usage = gfx::BufferUsageBit::UNIFORM;
        info.memUsage = gfx::MemoryUsageBit::DEVICE;
        // Four bytes a float: animBuffer(2) makes an 8-byte buffer, with the stride equal to the
        // size so that it counts as one element.
        info.size = floats * 4;
        info.stride = info.size;
        return device->createBuffer(info);
    }

    static ks::Float32Array floats(const std::vector<float>& values) {
        ks::Float32Array arr(static_cast<uint32_t>(values.size()));
        // A byte copy keeps the exact bit patterns, so the tests can compare the values with plain
        // equality later.
        std::memcpy(arr.data(), values.data(), values.size() * 4);
        return arr;
    }
    static std::vector<float> elements(const ks::Float32Array& arr) {
        // The vector is sized from the array's length first, so the copy of four bytes an element
        // fits on both sides.
        std::vector<float> out(arr.length());
        std::memcpy(out.data(), arr.data(), out.size() * 4);
        return out;
    }

    uint32_t savedCapacity{0};
    NodePtr root;
    IntrusivePtr<ks::Skeleton> skeleton;
    IntrusivePtr<ks::Mesh> mesh;
    IntrusivePtr<TestBakedModel> model;
};

// Boxes around x = 10 i for frames i = 0 .. 3; frame 1 has none.
std::vector<std::optional<AABB>> frameBoxes() {
    std::vector<std::optional<AABB>> boxes;
    for (int i = 0; i < 4; ++i) {
        if (i == 1) {
            // An empty optional still takes its slot; without it the boxes of frames 2 and 3 would
            // slide down to indexes 1 and 2.
            boxes.emplace_back();
        } else {
            // Centre first, then half extents: frame 3 gives a box centred on (30, 0, 0) that
            // reaches from x = 29 to x = 31.
            boxes.emplace_back(AABB(float(10 * i), 0, 0, 1, 1, 1));
        }
    }
    return boxes;
}

TEST_F(BakedSkinningModelTest, TypePatchesAndBindSkeleton) {
    EXPECT_EQ(model->getType(), 2U);
    ks::scene::Model plain;
    // Starting from a plain model's own list ties the test to the two patches added at its end,
    // whatever the base patches are.
    Patches expected = plain.getMacroPatches(0);
    expected.push_back({"KS_USE_SKINNING", true});
    expected.push_back({"KS_USE_BAKED_ANIMATION", true});
    EXPECT_EQ(model->getMacroPatches(0), expected);

    // The skeleton is stored even though the transform is null, so after this call the model has a
    // skeleton but no info buffer.
    model->bindSkeleton(skeleton.get(), nullptr, mesh.get());
    EXPECT_EQ(model->getJointTextureInfoBuffer(), nullptr); // a null argument stops early
    EXPECT_EQ(model->getSkeleton(), skeleton.get());
    model->bindSkeleton(skeleton.get(), root.get(), mesh.get());
    gfx::Buffer* buffer = model->getJointTextureInfoBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getUsage(), gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST);
    EXPECT_EQ(buffer->getMemUsage(), gfx::MemoryUsageBit::DEVICE);
    EXPECT_EQ(model->getTransform(), root.get());
    model->bindSkeleton(skeleton.get(), root.get(), mesh.get());
    EXPECT_EQ(model->getJointTextureInfoBuffer(), buffer); // kept on rebind

    // A clip at texel 40 of a 64-wide texture: (w, joints, offset + 0.1, 1 / w), uploaded.
    gfx::TextureInfo info;
    info.format = gfx::Format::RGBA32F;
    info.width = 64;
    info.height = 8;
    auto* handle = new ks::IJointTextureHandle();
    handle->clipOffset = 40;
    handle->texture = device->createTexture(info);
    model->applyJointTexture(handle);
    const std::vector<float> jointInfo = {64.0F, 3.0F, 40.1F, 1.0F / 64.0F};
    // Vector equality compares the floats exactly, so the model's third value must be the same
    // float as 40.1F and not just close to it.
    EXPECT_EQ(elements(model->getJointTextureInfo()), jointInfo);
    const auto* recorded = static_cast<gfx::test::RecordingBuffer*>(buffer);
    // Four floats are 16 bytes. The assertion has to stop the test here, because the memcpy below
    // reads that many bytes from the record.
    ASSERT_EQ(recorded->lastUpdate.size(), 16U);
    std::vector<float> uploaded(4);
    std::memcpy(uploaded.data(), recorded->lastUpdate.data(), 16);
    EXPECT_EQ(uploaded, jointInfo);
}

TEST_F(BakedSkinningModelTest, BakedBoundsFollowTheRoundedFrameOnlyOnceUploaded) {
    model->createBoundingShape(ks::Vec3(-1, -1, -1), ks::Vec3(1, 1, 1));
    model->bindSkeleton(skeleton.get(), root.get(), mesh.get());
    root->setPosition(0, 5, 0);
    // The model reads this array again at each update, so the loop below changes the frame by
    // writing into it, with no second sync.
    ks::Float32Array frame = floats({2.6F});
    model->syncDataForJS(frameBoxes(), AABB(0, 0, 0, 1, 1, 1), 0, 0, 0, 0, nullptr, frame);

    struct Case {
        float frame;
        bool uploaded;
        float centreX; // of the world bounds after the update
    };
    // Worked through for 2.6: it rounds to 3, whose box is centred on (30, 0, 0), and the root at
    // y = 5 moves that to (30, 5, 0). Where no box applies, the centre is the model bounds' (0, 0,
    // 0) moved to (0, 5, 0).
    const Case cases[] = {
        {2.6F, false, 0.0F}, // not uploaded: only the transform moves the bounds
        {2.6F, true, 30.0F}, // rounds to frame 3
        {0.2F, true, 0.0F},  {1.0F, true, 0.0F}, // frame 1 has no box: the transform's bounds stay
        {3.5F, true, 0.0F},                      // rounds to 4, past the end
        {-0.7F, true, 0.0F},                     // rounds to -1
    };
    for (const Case& c : cases) {
        std::memcpy(frame.data(), &c.frame, 4);
        model->setUploadedAnimForJS(c.uploaded);
        root->setPosition(0, 5, 0); // mark the root changed so the base update runs
        // No case expects 99, so an update that leaves the bounds untouched fails instead of
        // passing on the previous case's value.
        model->getWorldBounds()->center = ks::Vec3(99, 99, 99);
        model->updateTransform(1);
        EXPECT_EQ(model->getWorldBounds()->center, ks::Vec3(c.centreX, 5, 0))
            << c.frame << " uploaded " << c.uploaded;
    }

    // Without a model bound the model bounds go, and the base update leaves the world bounds.
    model->syncDataForJS(frameBoxes(), std::nullopt, 0, 0, 0, 0, nullptr, frame);
    EXPECT_EQ(model->getModelBounds(), nullptr);
    // With the upload flag off, the frame boxes are out of play and only the base update could
    // write the world bounds.
    model->setUploadedAnimForJS(false);
    model->getWorldBounds()->center = ks::Vec3(7, 7, 7);
    root->setPosition(0, 6, 0);
    model->updateTransform(2);
    EXPECT_EQ(model->getWorldBounds()->center, ks::Vec3(7, 7, 7));
}

TEST_F(BakedSkinningModelTest, FrameIndexGoesPerInstanceOrThroughTheDirtyBuffer) {
    model->bindSkeleton(skeleton.get(), root.get(), mesh.get());
    ks::scene::SubModel* subModel = model->addSubModel();
    IntrusivePtr<gfx::Buffer> buffer = animBuffer(2);
    // The script claims more bytes than the buffer holds: only the buffer's size goes up.
    ks::Float32Array data = floats({5.0F, 1.0F, 2.0F, 3.0F});
    // A one-byte flag shared with the model: nonzero asks for an upload, and updateUBOs sets it
    // back to 0 once the buffer is written.
    ks::Uint8Array dirty(1);
    dirty.data()[0] = 1;
    model->syncAnimInfoForJS(buffer.get(), data, dirty);
    model->updateUBOs(1);
    const auto* recorded = static_cast<gfx::test::RecordingBuffer*>(buffer.get());
    EXPECT_EQ(recorded->lastUpdate.size(), 8U);
    EXPECT_EQ(dirty.data()[0], 0);

    // With "a_jointAnimInfo" instanced, the frame goes into the instance data and the buffer
    // is left alone, dirty or not. (A sub-model without passes keeps the block it is given.)
    ks::scene::InstancedAttributeBlock& block = subModel->getInstancedAttributeBlock();
    // Attributes and views are parallel lists, so "a_jointAnimInfo" at index 1 has its floats in
    // views[1].
    block.attributes = {instanced("a_matWorld0"), instanced("a_jointAnimInfo")};
    block.views = {ks::Float32Array(4), ks::Float32Array(4)};
    model->updateInstancedAttributes({instanced("a_matWorld0"), instanced("a_jointAnimInfo")},
                                     subModel);
    ASSERT_EQ(model->getInstancedAnimInfoIndex(), 1);
    dirty.data()[0] = 1;
    const float next = 6.0F;
    std::memcpy(data.data(), &next, 4);
    const size_t updates = recorded->lastUpdate.size();
    model->updateUBOs(2);
    // The flag still being 1 shows that updateUBOs took the instanced path and never reached the
    // upload that clears it.
    EXPECT_EQ(dirty.data()[0], 1);
    EXPECT_EQ(recorded->lastUpdate.size(), updates);
    const ks::TypedArray& view = subModel->getInstancedAttributeBlock().views[1];
    EXPECT_EQ(ks::readTypedArrayElement<float>(view, 0), 6.0F);

    // syncDataForJS writes (frame, joints, offset) into the view and binds nothing it lacks.
    model->syncDataForJS({}, std::nullopt, 64, 3, 40.1F, 1.0F / 64, nullptr, data);
    // The view now reads (6, 3, 40.1): element 0 is the frame, followed by the joint count and
    // offset passed to the sync.
    EXPECT_EQ(ks::readTypedArrayElement<float>(view, 1), 3.0F);
    EXPECT_FLOAT_EQ(ks::readTypedArrayElement<float>(view, 2), 40.1F);
    // The joint texture is there even though the sync was given a null pointer.
    ASSERT_NE(model->getJointTexture(), nullptr);
}

TEST(BakedMorphPatches, MorphThenModelThenBaked) {
    class Instance final : public ks::MorphRenderingInstance {
    public:
        void setWeights(uint32_t, const std::vector<float>&) override {}
        void adaptPipelineState(uint32_t, gfx::DescriptorSet*) override {}
        Patches requiredPatches(uint32_t) override { return {{"KS_USE_MORPH", true}}; }
        void destroy() override {}
    };
    IntrusivePtr<ks::BakedSkinningModel> model = new ks::BakedSkinningModel();
    model->setMorphRendering(new Instance());
    const Patches patches = model->getMacroPatches(0);
    // Three entries at least, so that the first and the last two are distinct and size() - 2 is a
    // valid index. The base patches in between are not checked.
    ASSERT_GE(patches.size(), 3U);
    EXPECT_EQ(patches.front(), (IMacroPatch{"KS_USE_MORPH", true}));
    EXPECT_EQ(patches[patches.size() - 2], (IMacroPatch{"KS_USE_SKINNING", true}));
    EXPECT_EQ(patches.back(), (IMacroPatch{"KS_USE_BAKED_ANIMATION", true}));
    model->destroy();
}

} // namespace
