/*
 * Follows real-time skinning from joint nodes to the GPU. The helpers build meshes and rigs whose
 * joint positions are small known numbers; bindSkeleton turns them into joint records,
 * updateTransform works out matrices and bounds, and updateUBOs then uploads the matrices to
 * uniform buffers or to a joint texture. Uploads are read back from recording buffers and devices.
 * Joint transforms sit in a cache keyed by node and shared between models, so some tests also
 * check that no entries remain once their users are gone.
 */
#include "kestrel/scene/models/SkinningModel.h"

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/MorphRendering.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene-graph/Node.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::SkinningModel;
using kstest::NodePtr;
using Patches = std::vector<ks::scene::IMacroPatch>;

namespace {

// A mesh of one vertex per joint, vertex j at (j, 0, 0) weighted fully on joint j, so each
// joint's bone-space box is the point (j, 0, 0) under identity bind poses.
IntrusivePtr<ks::Mesh> skinnedMesh(uint32_t joints,
                                   std::optional<std::vector<std::vector<uint32_t>>> maps = {}) {
    // Three streams lie one after another: positions at 12 bytes a vertex, joint indexes at 8,
    // weights at 16. For three joints they start at bytes 0, 36 and 60, and the blob ends at 108.
    std::vector<uint8_t> bytes;
    for (uint32_t j = 0; j < joints; ++j) {
        kstest::put(bytes, j * 12, float(j));
        kstest::put(bytes, j * 12 + 4, 0.0F);
        kstest::put(bytes, j * 12 + 8, 0.0F);
    }
    const uint32_t jointsAt = joints * 12;
    for (uint32_t j = 0; j < joints; ++j) {
        // The first of the four influences names joint j. The other three name joint 0, which is
        // harmless because their weights are zero.
        kstest::put(bytes, jointsAt + j * 8, uint16_t(j));
        for (uint32_t c = 1; c < 4; ++c) kstest::put(bytes, jointsAt + j * 8 + c * 2, uint16_t(0));
    }
    const uint32_t weightsAt = jointsAt + joints * 8;
    for (uint32_t j = 0; j < joints; ++j) {
        for (uint32_t c = 0; c < 4; ++c) {
            // The weights of a vertex add up to 1, all of it on the first influence, so no vertex
            // widens another joint's box.
            kstest::put(bytes, weightsAt + j * 16 + c * 4, c == 0 ? 1.0F : 0.0F);
        }
    }
    ks::Mesh::IStruct layout;
    // Each stream gets a bundle of its own, whose offset and stride must match the byte layout
    // written above.
    layout.vertexBundles.push_back(
        kstest::bundle(0, joints, 12, {kstest::attribute("a_position", gfx::Format::RGB32F)}));
    layout.vertexBundles.push_back(kstest::bundle(
        jointsAt, joints, 8, {kstest::attribute("a_joints", gfx::Format::RGBA16UI)}));
    layout.vertexBundles.push_back(kstest::bundle(
        weightsAt, joints, 16, {kstest::attribute("a_weights", gfx::Format::RGBA32F)}));
    ks::Mesh::ISubMesh primitive;
    // These are positions in vertexBundles, in the order of the pushes above: position, joints,
    // weights.
    primitive.vertexBundelIndices = {0, 1, 2};
    layout.primitives.push_back(primitive);
    // Left empty by default, in which case the model treats the whole skeleton as one map and
    // makes a single buffer or texture.
    layout.jointMaps = std::move(maps);
    IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, kstest::blobOf(bytes)});
    return mesh;
}

// Joints "j0", "j0/j1", ... : a chain under the root, joint k moved one unit up y.
struct Rig {
    NodePtr root;
    std::vector<NodePtr> joints;
    IntrusivePtr<ks::Skeleton> skeleton;
};

// Each node hangs under the one before it, so chainRig(3) gives the paths "j0", "j0/j1" and
// "j0/j1/j2" and puts the last joint at y = 3 relative to the root.
Rig chainRig(uint32_t count) {
    Rig rig;
    rig.root = kstest::makeNode("root");
    rig.skeleton = new ks::Skeleton();
    std::vector<std::string> paths;
    ks::Node* parent = rig.root.get();
    std::string path;
    for (uint32_t k = 0; k < count; ++k) {
        const std::string name = "j" + std::to_string(k);
        NodePtr node = kstest::makeNode(name, parent);
        node->setPosition(0, 1, 0);
        // Paths are relative to the root, so the root's own name must not appear in them.
        path = path.empty() ? name : path + "/" + name;
        paths.push_back(path);
        rig.joints.push_back(node);
        // A raw pointer is enough here, since rig.joints already holds a reference to the node.
        parent = node.get();
    }
    rig.skeleton->setJoints(paths);
    rig.skeleton->setBindposes(std::vector<ks::Mat4>(count));
    // The hash differs by joint count, and flatRig starts from 5000 instead, so the skeletons
    // built in these tests do not share one: three joints give 1003 here and 5003 there.
    rig.skeleton->setHash(1000 + count);
    return rig;
}

// Joints "j0" ... side by side under the root (so the chain stays short for large skeletons).
Rig flatRig(uint32_t count) {
    Rig rig;
    rig.root = kstest::makeNode("root");
    rig.skeleton = new ks::Skeleton();
    std::vector<std::string> paths;
    for (uint32_t k = 0; k < count; ++k) {
        const std::string name = "j" + std::to_string(k);
        NodePtr node = kstest::makeNode(name, rig.root.get());
        // Joint k sits at x = k, so a joint's translation in an upload tells which joint it is.
        node->setPosition(float(k), 0, 0);
        paths.push_back(name);
        rig.joints.push_back(node);
    }
    rig.skeleton->setJoints(paths);
    rig.skeleton->setBindposes(std::vector<ks::Mat4>(count));
    rig.skeleton->setHash(5000 + count);
    return rig;
}

class SkinningModelTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        savedCapacity = ks::pipeline::SkinningJointCapacity::jointUniformCapacity;
        // Both the capacity and the layout are set, as the model's choice of mode and the size of
        // its uniform buffers depend on them. TearDown restores both.
        ks::pipeline::SkinningJointCapacity::jointUniformCapacity = CAPACITY;
        ks::pipeline::UBOSkinning::initLayout(CAPACITY);
        // Change flags are shared by all nodes; clearing them keeps marks left by earlier work out
        // of the tests on matrix reuse.
        ks::Node::resetChangedFlags();
    }
    void TearDown() override {
        ks::pipeline::SkinningJointCapacity::jointUniformCapacity = savedCapacity;
        ks::pipeline::UBOSkinning::initLayout(savedCapacity);
        kstest::RenderCoreTest::TearDown();
    }

    static std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
        // Whole floats only: the division drops up to three trailing bytes, and the copy uses the
        // rounded size.
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    // A set with the skinning bindings: the uniform block at 3, the joint texture at 7.
    IntrusivePtr<gfx::DescriptorSet> localSet() {
        gfx::DescriptorSetLayoutInfo info;
        info.bindings = {
            {3, gfx::DescriptorType::UNIFORM_BUFFER, 1, gfx::ShaderStageFlagBit::VERTEX, {}},
            {7, gfx::DescriptorType::SAMPLER_TEXTURE, 1, gfx::ShaderStageFlagBit::VERTEX, {}}};
        // Kept in a member because the set is created from a raw pointer, and the layout must
        // outlive this method.
        layout = device->createDescriptorSetLayout(info);
        return device->createDescriptorSet({layout.get()});
    }

    // Small on purpose: five joints are enough to go over it and switch a model to the joint
    // texture.
    static constexpr uint32_t CAPACITY = 4;
    uint32_t savedCapacity{0};
    IntrusivePtr<gfx::DescriptorSetLayout> layout;
};

TEST_F(SkinningModelTest, TransformCacheBuildsChainsUpToTheRootAndSharesThem) {
    Rig rig = chainRig(3);
    // The root is the frame of reference, so it gets no transform of its own.
    EXPECT_EQ(ks::getTransform(rig.root.get(), rig.root.get()), nullptr);

    IntrusivePtr<ks::IJointTransform> first = ks::getTransform(rig.joints[0].get(), rig.root.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parent, nullptr); // a child of the root ends the chain

    IntrusivePtr<ks::IJointTransform> leaf = ks::getTransform(rig.joints[2].get(), rig.root.get());
    ASSERT_TRUE(leaf && leaf->parent && leaf->parent->parent);
    EXPECT_EQ(leaf->parent->node, rig.joints[1].get());
    EXPECT_EQ(leaf->parent->parent.get(), first.get()); // the existing entry is reused
    // A second request for the same node returns the same record rather than a copy.
    EXPECT_EQ(ks::getTransform(rig.joints[2].get(), rig.root.get()), leaf.get());

    // World relative to the root: three unit steps up y.
    const ks::Mat4& world = ks::getWorldMatrix(leaf.get(), 1);
    EXPECT_FLOAT_EQ(world.m[13], 3.0F);
    // A null transform yields the default matrix, the value that stands for the root itself.
    EXPECT_EQ(ks::getWorldMatrix(nullptr, 1), ks::Mat4());

    // Deleting the leaf's entry also removes those of its ancestors, so one call empties the cache
    // for the whole chain.
    ks::deleteTransform(rig.joints[2].get());
    for (const NodePtr& joint : rig.joints) EXPECT_FALSE(ks::hasCachedTransform(joint.get()));
    EXPECT_EQ(leaf->parent->parent.get(), first.get()); // records keep their own chains
}

TEST_F(SkinningModelTest, WorldMatricesAreReusedForOneStampGapOnly) {
    Rig rig = chainRig(2);
    IntrusivePtr<ks::IJointTransform> leaf = ks::getTransform(rig.joints[1].get(), rig.root.get());
    // Building the rig moved its nodes and so marked them changed. Without this reset, the
    // unchanged-node case below would recompute.
    ks::Node::resetChangedFlags();
    const int32_t s = 10;
    ks::getWorldMatrix(leaf.get(), s);
    // A poisoned local shows whether the next call recomputed it.
    const ks::Mat4 poison(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    leaf->local = poison;
    ks::getWorldMatrix(leaf.get(), s); // same stamp: nothing recomputed
    EXPECT_EQ(leaf->local, poison);
    ks::getWorldMatrix(leaf.get(), s + 1); // next stamp, node unchanged: reused
    EXPECT_EQ(leaf->local, poison);
    EXPECT_EQ(leaf->stamp, s + 1);
    // From s + 1 to s + 3 the gap is two. An unchanged node is not enough for reuse then, since
    // the matrix was not checked at the stamp in between.
    ks::getWorldMatrix(leaf.get(), s + 3); // a skipped stamp: recomputed
    EXPECT_NE(leaf->local, poison);
    EXPECT_EQ(leaf->stamp, s + 3);

    // A moved parent recomputes the chain below it.
    leaf->parent->local = poison;
    // Only the parent moves. Its new y = 5 plus the leaf's own y = 1 gives the 6 expected below,
    // so the leaf has to pick up a change made above it.
    rig.joints[0]->setPosition(0, 5, 0);
    const ks::Mat4& world = ks::getWorldMatrix(leaf.get(), s + 4);
    EXPECT_NE(leaf->parent->local, poison);
    EXPECT_FLOAT_EQ(world.m[13], 6.0F);
    // The local reference does not clear the cache, so the entries are removed by hand before the
    // rig goes away.
    ks::deleteTransform(rig.joints[1].get());
}

TEST_F(SkinningModelTest, UniformModeAtCapacityTextureModeAbove) {
    struct Case {
        uint32_t joints;
        bool textureMode;
    };
    // Four joints still fit the uniform block, and the fifth tips the model into texture mode; the
    // limit itself counts as fitting.
    for (const Case c : {Case{CAPACITY, false}, Case{CAPACITY + 1, true}}) {
        Rig rig = flatRig(c.joints);
        IntrusivePtr<ks::Mesh> mesh = skinnedMesh(c.joints);
        IntrusivePtr<SkinningModel> model = new SkinningModel();
        EXPECT_EQ(model->getType(), 1U);
        model->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get());
        EXPECT_EQ(model->isJointTextureMode(), c.textureMode) << c.joints;
        EXPECT_EQ(model->getJoints().size(), c.joints);
        const Patches patches = model->getMacroPatches(0);
        ASSERT_GE(patches.size(), 2U);
        EXPECT_EQ(patches[0], (ks::scene::IMacroPatch{"KS_USE_SKINNING", true}));
        EXPECT_EQ(patches[1],
                  (ks::scene::IMacroPatch{"KS_USE_REAL_TIME_JOINT_TEXTURE", c.textureMode}));
        if (c.textureMode) {
            ASSERT_NE(model->getJointTextureSet(), nullptr);
            ASSERT_EQ(model->getJointTextureSet()->textures.size(), 1U);
            EXPECT_TRUE(model->getJointBuffers().empty());
        } else {
            ASSERT_EQ(model->getJointBuffers().size(), 1U);
            const gfx::Buffer* buffer = model->getJointBuffers()[0].get();
            // Sized by the capacity and not by the joint count: 48 bytes, or 12 floats, for each
            // of 4 slots makes 192.
            EXPECT_EQ(buffer->getSize(), CAPACITY * 48);
            EXPECT_EQ(buffer->getUsage(),
                      gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST);
            EXPECT_EQ(buffer->getMemUsage(),
                      gfx::MemoryUsageBit::HOST | gfx::MemoryUsageBit::DEVICE);
            EXPECT_EQ(model->getJointTextureSet(), nullptr);
        }
        model->destroy();
        // The rig still holds the nodes here, so entries can be gone only because destroy()
        // released them.
        for (const NodePtr& joint : rig.joints) EXPECT_FALSE(ks::hasCachedTransform(joint.get()));
    }
}

TEST_F(SkinningModelTest, UniformUploadWritesEachJointIntoEveryMapHoldingIt) {
    // Joint 1 is in both maps: at position 1 of map 0 and position 0 of map 1. Joint 2's path
    // does not resolve: its slots stay zero.
    Rig rig = flatRig(3);
    std::vector<std::string> paths = rig.skeleton->getJoints();
    paths[2] = "missing";
    rig.skeleton->setJoints(paths);
    // Map 0 lists joints 0 and 1, map 1 joints 1 and 2. A joint's place within a map is its slot
    // in that map's buffer.
    IntrusivePtr<ks::Mesh> mesh =
        skinnedMesh(3, std::vector<std::vector<uint32_t>>{{0, 1}, {1, 2}});
    IntrusivePtr<SkinningModel> model = new SkinningModel();
    model->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get());
    // Two records for three joints: the one whose path finds no node is left out, while the maps
    // still reserve its slot.
    ASSERT_EQ(model->getJoints().size(), 2U);
    ASSERT_EQ(model->getJointBuffers().size(), 2U);
    // buffers and indices run in parallel: joint 1 goes to slot 1 of buffer 0 and to slot 0 of
    // buffer 1.
    EXPECT_EQ(model->getJoints()[1].buffers, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(model->getJoints()[1].indices, (std::vector<uint32_t>{1, 0}));

    // The order matters: updateTransform computes the joint matrices, and updateUBOs packs and
    // uploads what it finds.
    model->updateTransform(1);
    model->updateUBOs(1);
    const auto* map0 = static_cast<gfx::test::RecordingBuffer*>(model->getJointBuffers()[0].get());
    const auto* map1 = static_cast<gfx::test::RecordingBuffer*>(model->getJointBuffers()[1].get());
    const std::vector<float> a = floatsOf(map0->lastUpdate);
    const std::vector<float> b = floatsOf(map1->lastUpdate);
    // The whole block goes up, 4 slots of 12 floats, although each map uses only two of them.
    ASSERT_EQ(a.size(), CAPACITY * 12);
    // Joint 0 at x = 0, joint 1 at x = 1: rows (m0, m1, m2, m12), (m4, ..., m13), (m8, ..., m14).
    const std::vector<float> joint0 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::vector<float> joint1 = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + 12), joint0);
    EXPECT_EQ(std::vector<float>(a.begin() + 12, a.begin() + 24), joint1);
    EXPECT_EQ(std::vector<float>(b.begin(), b.begin() + 12), joint1);
    // Slot 1 of map 1 belongs to the unresolved joint 2, so nothing is ever written over its
    // zeros.
    EXPECT_EQ(std::vector<float>(b.begin() + 12, b.begin() + 24), std::vector<float>(12, 0.0F));

    // Sub-mesh 0 uses map 0 (no joint-map index): bound at 3.
    IntrusivePtr<gfx::DescriptorSet> set = localSet();
    model->updateLocalDescriptors(0, set.get());
    EXPECT_EQ(set->getBuffer(3), model->getJointBuffers()[0].get());
}

TEST_F(SkinningModelTest, BoundsFoldEveryJointBoxAndFollowTheRoot) {
    Rig rig = flatRig(3); // joints at x = 0, 1, 2 with boxes at bone-space x = 0, 1, 2
    IntrusivePtr<ks::Mesh> mesh = skinnedMesh(3);
    IntrusivePtr<SkinningModel> model = new SkinningModel();
    // This starting box reaches y = 1, while the joint boxes are flat at y = 0, so the result
    // below cannot come from it.
    model->createBoundingShape(ks::Vec3(0, 0, 0), ks::Vec3(1, 1, 1));
    model->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get());
    // Joint matrices are relative to the root, so its move has to be added when the bounds go to
    // world space; it shows up as z = 10.
    rig.root->setPosition(0, 0, 10);
    model->updateTransform(1);
    ks::Vec3 min;
    ks::Vec3 max;
    model->getWorldBounds()->getMinMax(&min, &max);
    // The three boxes are points at x = 0, 2 and 4, and their union runs from 0 to 4.
    EXPECT_EQ(min, ks::Vec3(0, 0, 10));
    EXPECT_EQ(max, ks::Vec3(4, 0, 10)); // joint k's box at k + k
    model->destroy();
}

TEST_F(SkinningModelTest, TextureModeUploadsTheFirst256JointsOfEachMap) {
    // 300 joints in one map: the arrays hold them all, the texture takes the first 256.
    const uint32_t joints = 300;
    struct Case {
        bool floatSampling;
        gfx::Format format;
        uint32_t width;
    };
    // A joint takes three RGBA32F texels, one in each row. In RGBA8 one float fills a whole texel,
    // so the width grows from 256 to 4 * 256 = 1024.
    for (const Case c :
         {Case{true, gfx::Format::RGBA32F, 256}, Case{false, gfx::Format::RGBA8, 1024}}) {
        // The sampling support reported here decides the format. It must be set before
        // bindSkeleton, which creates the texture.
        device->setFormatFeatures(gfx::Format::RGBA32F, c.floatSampling
                                                            ? gfx::FormatFeatureBit::SAMPLED_TEXTURE
                                                            : gfx::FormatFeatureBit::NONE);
        Rig rig = flatRig(joints);
        IntrusivePtr<ks::Mesh> mesh = skinnedMesh(joints);
        IntrusivePtr<SkinningModel> model = new SkinningModel();
        std::vector<std::string> logged =
            capture([&] { model->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get()); });
        ASSERT_TRUE(model->isJointTextureMode());
        EXPECT_EQ(logged.size(), 1U); // the joints past the texture are reported
        ASSERT_EQ(model->getJointData().size(), 1U);
        // 300 * 12 = 3600 floats: the CPU array is not cut to the texture's 256 joints.
        EXPECT_EQ(model->getJointData()[0].size(), joints * 12U);
        const gfx::Texture* texture = model->getJointTextureSet()->textures[0].get();
        EXPECT_EQ(texture->getFormat(), c.format);
        EXPECT_EQ(texture->getWidth(), c.width);
        EXPECT_EQ(texture->getHeight(), 3U);

        model->updateTransform(1);
        model->updateUBOs(1);
        // The last joint got its slot, past what the texture holds.
        EXPECT_FLOAT_EQ(model->getJointData()[0][(joints - 1) * 12 + 3], float(joints - 1));
        const gfx::test::UploadRecord& upload = device->lastUpload;
        ASSERT_EQ(upload.regions.size(), 1U);
        EXPECT_EQ(upload.regions[0].texExtent.width, c.width);
        EXPECT_EQ(upload.regions[0].texExtent.height, 3U);
        EXPECT_EQ(upload.regions[0].buffStride, c.width);
        // 256 joints of 48 bytes are 12288, the same in both formats: 256 * 16 * 3 or 1024 * 4 *
        // 3.
        ASSERT_EQ(upload.layers[0].size(), 12288U);
        // Row 0, texel of joint 255: (m0, m1, m2, m12); row 1 starts at byte 4096.
        const std::vector<float> staged = floatsOf(upload.layers[0]);
        // Four floats a joint within a row put joint 255 at floats 1020 to 1023, the end of row 0.
        // Its last value is the x translation, 255.
        EXPECT_EQ(std::vector<float>(staged.begin() + 255 * 4, staged.begin() + 256 * 4),
                  (std::vector<float>{1, 0, 0, 255}));
        // Row 1 starts at float 1024, which is byte 4096. It holds the second matrix row, whose
        // translation is y = 0.
        EXPECT_EQ(
            std::vector<float>(staged.begin() + 1024 + 255 * 4, staged.begin() + 1024 + 256 * 4),
            (std::vector<float>{0, 1, 0, 0}));

        IntrusivePtr<gfx::DescriptorSet> set = localSet();
        model->updateLocalDescriptors(0, set.get());
        EXPECT_EQ(set->getTexture(7), texture);
        const gfx::Sampler* sampler = set->getSampler(7);
        ASSERT_NE(sampler, nullptr);
        // Texels are raw matrix values, so filtering between neighbours would mix the matrices of
        // different joints.
        EXPECT_EQ(sampler->getInfo().minFilter, gfx::Filter::POINT);
        EXPECT_EQ(sampler->getInfo().addressU, gfx::Address::CLAMP);
        model->destroy();
    }
}

TEST_F(SkinningModelTest, TheJointTextureLivesOnTheModelsDevice) {
    // A device made later is the process-wide one; the model was made under the root's.
    gfx::test::RecordingDevice elsewhere;
    ASSERT_TRUE(elsewhere.initialize(gfx::DeviceInfo()));
    ASSERT_EQ(gfx::Device::getInstance(), &elsewhere);
    {
        // The inner scope releases the rig, mesh, model and set before the second device is
        // destroyed.
        Rig rig = flatRig(CAPACITY + 1);
        IntrusivePtr<ks::Mesh> mesh = skinnedMesh(CAPACITY + 1);
        IntrusivePtr<SkinningModel> model = new SkinningModel();
        ASSERT_EQ(model->getDevice(), device);
        // Taken as a baseline because the fixture's device may have made textures already; only
        // the increase of one counts.
        const uint32_t ours = device->createdCount(gfx::ObjectType::TEXTURE);
        model->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get());
        ASSERT_TRUE(model->isJointTextureMode());
        EXPECT_EQ(device->createdCount(gfx::ObjectType::TEXTURE), ours + 1);
        EXPECT_EQ(elsewhere.createdCount(gfx::ObjectType::TEXTURE), 0U);
        // Cleared so that the region found below can only come from the updateUBOs call that
        // follows.
        device->lastUpload = {};
        model->updateTransform(1);
        model->updateUBOs(1);
        EXPECT_EQ(device->lastUpload.regions.size(), 1U);
        EXPECT_TRUE(elsewhere.lastUpload.regions.empty());
        IntrusivePtr<gfx::DescriptorSet> set = localSet();
        model->updateLocalDescriptors(0, set.get());
        const gfx::Sampler* sampler = set->getSampler(7);
        ASSERT_NE(sampler, nullptr);
        // Asking the model's device for the same sampler info gives back the same object, so equal
        // pointers show which device the sampler came from.
        EXPECT_EQ(sampler, device->getSampler(sampler->getInfo()));
        EXPECT_EQ(elsewhere.createdCount(gfx::ObjectType::SAMPLER), 0U);
        model->destroy();
    }
    elsewhere.destroy();
}

TEST_F(SkinningModelTest, ModelFreedWithoutDestroyLeavesNoCacheEntries) {
    Rig rig = chainRig(2);
    IntrusivePtr<ks::Mesh> mesh = skinnedMesh(2);
    {
        // Neither model is destroyed by hand: leaving the block drops the last references, and the
        // destructor has to release the cached transforms.
        IntrusivePtr<SkinningModel> a = new SkinningModel();
        IntrusivePtr<SkinningModel> b = new SkinningModel();
        a->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get());
        b->bindSkeleton(rig.skeleton.get(), rig.root.get(), mesh.get());
        // Two models on the same nodes share the transforms.
        EXPECT_EQ(a->getJoints()[1].transform.get(), b->getJoints()[1].transform.get());
        EXPECT_TRUE(ks::hasCachedTransform(rig.joints[1].get()));
    }
    // The rig outlives both models, so its nodes are still there to be looked up, and an entry
    // left behind would be found.
    for (const NodePtr& joint : rig.joints) EXPECT_FALSE(ks::hasCachedTransform(joint.get()));
}

} // namespace
