/*
 * Checks how submodels with matching geometry are merged into instanced items and how a queue
 * turns those items into commands. Merging writes a submodel's instance data into the memory block
 * of a matching item or opens a new item, uploading copies the blocks to the items' vertex
 * buffers, and the queue then records one draw per item. Clearing sets the instance counts to zero
 * but keeps the items for the next frame, while destroying drops them. The tests read the items'
 * fields, count created buffers, and compare recorded commands as text in exact order.
 */
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"

#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "tests/renderer/pipeline/classic/DrawFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::pipeline::InstancedBuffer;
using ks::pipeline::InstancedItem;
using ks::pipeline::RenderInstancedQueue;
using testing::ElementsAre;

// Reads the first float of one instance from the item's memory block. Instances lie stride bytes
// apart, so with a stride of 16, instance 32 starts at byte 512. Copying the bytes avoids needing
// that address to be aligned for a float.
float tintAt(const InstancedItem& item, uint32_t instance) {
    float value = 0.0F;
    std::memcpy(&value, item.data + static_cast<size_t>(instance) * item.stride, 4);
    return value;
}

class InstancedBufferTest : public kstest::DrawTest {
protected:
    void SetUp() override {
        kstest::DrawTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked here before anything is built on what the base was meant to prepare.
        if (HasFatalFailure()) return;
        pass = makePass("instanced");
        buffer = new InstancedBuffer(pass.get());
    }
    void TearDown() override {
        // The fixture's references go before the base teardown runs. Left alone, they would last
        // until the fixture's destructor, which is after it.
        buffer = nullptr;
        pass = nullptr;
        textures.clear();
        kstest::DrawTest::TearDown();
    }

    // Each call makes a new submodel on the fixture's pass, and the tint marks its instance so
    // that tintAt can find it again after merging.
    ks::scene::SubModel* instanced(ks::RenderingSubMesh* mesh, float tint) {
        ks::scene::SubModel* subModel = makeSubModel({pass}, mesh);
        giveInstanceData(subModel, tint);
        return subModel;
    }
    ks::gfx::Texture* texture() {
        ks::gfx::TextureInfo info;
        info.usage = ks::gfx::TextureUsageBit::SAMPLED;
        info.format = ks::gfx::Format::RGBA8;
        info.width = 4;
        info.height = 4;
        // The list holds a reference, so the raw pointer returned stays valid until TearDown, even
        // if the list moves its elements while growing.
        textures.emplace_back(device->createTexture(info));
        return textures.back().get();
    }

    IntrusivePtr<ks::scene::Pass> pass;
    IntrusivePtr<InstancedBuffer> buffer;
    std::vector<IntrusivePtr<ks::gfx::Texture>> textures;
};

// An item starts with room for 32 instances and doubles when full. The 33rd merge takes it to 64,
// which is 1024 bytes at 16 bytes each. At 1024 instances it grows no further and the next merge
// opens another item.
TEST_F(InstancedBufferTest, ItemsDoubleTheirCapacityAndCloseAt1024) {
    ks::RenderingSubMesh* mesh = makeMesh();
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(buffer->merge(instanced(mesh, float(i)), 0));
    ASSERT_EQ(buffer->getInstances().size(), 1U);
    // This reference is used only while there is one item; the checks after the second is added
    // index the list afresh.
    const InstancedItem& item = buffer->getInstances()[0];
    EXPECT_EQ(item.capacity, 64);
    EXPECT_EQ(item.drawInfo.instanceCount, 33U);
    EXPECT_EQ(item.stride, 16U);
    EXPECT_EQ(item.vb->getSize(), 64U * 16U);
    // The bytes written before the block grew survive it.
    EXPECT_EQ(tintAt(item, 0), 0.0F);
    // Instance 31 is the last one written before the block grew and 32 the first one after, so the
    // two checks cover both sides of the copy.
    EXPECT_EQ(tintAt(item, 31), 31.0F);
    EXPECT_EQ(tintAt(item, 32), 32.0F);
    EXPECT_TRUE(buffer->hasPendingModels());

    // The instance stream follows the mesh's streams in the item's own input assembler.
    const auto& attributes = item.ia->getAttributes();
    ASSERT_EQ(attributes.size(), 2U);
    EXPECT_EQ(attributes[1].name, "a_tint");
    EXPECT_TRUE(attributes[1].isInstanced);
    // The stream number selects an entry in the vertex buffer list, so it has to agree with the
    // instance buffer's place at the end of that list.
    EXPECT_EQ(attributes[1].stream, 1U);
    EXPECT_EQ(item.ia->getVertexBuffers().back(), item.vb.get());

    ks::scene::SubModel* same = instanced(mesh, 7.0F);
    // Merging one submodel repeatedly adds an instance each time; duplicates are not folded. These
    // 991 merges take the count from 33 to 1024 and double the room four times, from 64.
    for (int i = 33; i < 1024; ++i) ASSERT_TRUE(buffer->merge(same, 0));
    EXPECT_EQ(buffer->getInstances().size(), 1U);
    EXPECT_EQ(buffer->getInstances()[0].capacity, 1024);
    ASSERT_TRUE(buffer->merge(same, 0)); // the 1025th
    ASSERT_EQ(buffer->getInstances().size(), 2U);
    EXPECT_EQ(buffer->getInstances()[0].drawInfo.instanceCount, 1024U);
    EXPECT_EQ(buffer->getInstances()[1].drawInfo.instanceCount, 1U);
    // The new item starts at the small size again and does not take over the size the first one
    // reached.
    EXPECT_EQ(buffer->getInstances()[1].capacity, 32);
}

TEST_F(InstancedBufferTest, OnlyTheSameGeometryRangeAndTexturesShareAnItem) {
    struct Case {
        const char* what;
        // Receives the first submodel's mesh, so a row can share everything with it except the one
        // thing under test.
        std::function<ks::scene::SubModel*(ks::RenderingSubMesh* firstMesh)> second;
        bool shares;
    };
    const Case cases[] = {
        {"same mesh", [&](ks::RenderingSubMesh* m) { return instanced(m, 2.0F); }, true},
        {"other vertex buffer, same index buffer",
         [&](ks::RenderingSubMesh* m) {
             return instanced(makeMesh(6, 0, m->getIndexBuffer()), 2.0F);
         },
         false},
        {"same buffers, other index range",
         [&](ks::RenderingSubMesh* m) {
             ks::IntrusivePtr<ks::RenderingSubMesh> other = new ks::RenderingSubMesh(
                 m->getVertexBuffers(), m->getAttributes(), m->getPrimitiveMode(),
                 m->getIndexBuffer(), nullptr, false);
             ks::gfx::DrawInfo draw;
             // Selects indices 3 to 5 of the shared index buffer. Buffers, attributes and
             // primitive mode are the first mesh's, so only the range can keep the two apart.
             draw.indexCount = 3;
             draw.firstIndex = 3;
             other->setDrawInfo(draw);
             // The pointer named other ends with the lambda, so the fixture's list takes a
             // reference that keeps the mesh alive.
             meshes.push_back(other);
             return instanced(other.get(), 2.0F);
         },
         false},
        {"other lighting map",
         [&](ks::RenderingSubMesh* m) {
             ks::scene::SubModel* s = instanced(m, 2.0F);
             // Both submodels use the same mesh here; the difference lies in the second one's own
             // descriptor set, at binding 11.
             s->getDescriptorSet()->bindTexture(11, texture(), 0);
             return s;
         },
         false},
        {"other reflection-probe type",
         [&](ks::RenderingSubMesh* m) {
             ks::scene::SubModel* s = instanced(m, 2.0F);
             s->setReflectionProbeType(1);
             return s;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new buffer for each row, since items left by an earlier row would add to the count.
        IntrusivePtr<InstancedBuffer> fresh = new InstancedBuffer(pass.get());
        ks::RenderingSubMesh* mesh = makeMesh();
        ASSERT_TRUE(fresh->merge(instanced(mesh, 1.0F), 0));
        // A mismatch is not a refusal: merge still returns true and opens a second item, so the
        // item count is what tells the two outcomes apart.
        ASSERT_TRUE(fresh->merge(c.second(mesh), 0));
        EXPECT_EQ(fresh->getInstances().size(), c.shares ? 1U : 2U);
    }

    // Meshes without index buffers match only on their vertex streams.
    IntrusivePtr<InstancedBuffer> unindexed = new InstancedBuffer(pass.get());
    // Neither mesh has an index buffer, so that comparison finds them equal and their separate
    // vertex buffers have to keep them apart.
    ASSERT_TRUE(unindexed->merge(instanced(makeMesh(6, 0, nullptr, false), 1.0F), 0));
    ASSERT_TRUE(unindexed->merge(instanced(makeMesh(6, 0, nullptr, false), 2.0F), 0));
    EXPECT_EQ(unindexed->getInstances().size(), 2U);
}

TEST_F(InstancedBufferTest, MergeRefusesWhatItCannotDraw) {
    ks::scene::SubModel* plain = makeSubModel({pass}); // no instanced attributes
    EXPECT_FALSE(buffer->merge(plain, 0));
    ks::scene::SubModel* subModel = instanced(makeMesh(), 1.0F);
    // The submodel has instance data and would merge at pass index 0, so the index alone causes
    // this refusal.
    EXPECT_FALSE(buffer->merge(subModel, 1)); // one pass only
    EXPECT_FALSE(buffer->merge(nullptr, 0));
    // A refused merge must not leave an empty item behind.
    EXPECT_TRUE(buffer->getInstances().empty());
    EXPECT_FALSE(buffer->hasPendingModels());
}

TEST_F(InstancedBufferTest, ClearKeepsItemsForTheNextFrame) {
    ks::RenderingSubMesh* mesh = makeMesh();
    ASSERT_TRUE(buffer->merge(instanced(mesh, 1.0F), 0));
    ASSERT_TRUE(buffer->merge(instanced(mesh, 2.0F), 0));
    buffer->uploadBuffers(commandBuffer.get());
    // The whole block is uploaded, not just the two instances written: 32 slots of 16 bytes make
    // 512.
    EXPECT_THAT(recorded(), ElementsAre("updateBuffer 512"));
    // The input assembler has its own draw info, which has to carry the item's instance count by
    // the time it is drawn.
    EXPECT_EQ(buffer->getInstances()[0].ia->getDrawInfo().instanceCount, 2U);

    const ks::gfx::Buffer* vb = buffer->getInstances()[0].vb.get();
    buffer->clear();
    EXPECT_FALSE(buffer->hasPendingModels());
    ASSERT_EQ(buffer->getInstances().size(), 1U);
    EXPECT_EQ(buffer->getInstances()[0].drawInfo.instanceCount, 0U);
    recorded().clear();
    // Items without instances are skipped, so an item kept from an earlier frame causes no upload
    // while unused.
    buffer->uploadBuffers(commandBuffer.get());
    EXPECT_TRUE(recorded().empty());

    ASSERT_TRUE(buffer->merge(instanced(mesh, 5.0F), 0));
    ASSERT_EQ(buffer->getInstances().size(), 1U);
    EXPECT_EQ(buffer->getInstances()[0].vb.get(), vb);
    EXPECT_EQ(buffer->getInstances()[0].drawInfo.instanceCount, 1U);
    // Writing starts again at slot 0, over the 1.0 left from before the clear.
    EXPECT_EQ(tintAt(buffer->getInstances()[0], 0), 5.0F);

    buffer->destroy();
    EXPECT_TRUE(buffer->getInstances().empty());
}

TEST_F(InstancedBufferTest, DynamicOffsetsGrowToTheIndex) {
    // Setting index 3 on an empty list makes it four long, with zeros in the gap. The later write
    // to index 1 leaves the length as it is.
    buffer->setDynamicOffset(3, 40);
    EXPECT_THAT(buffer->dynamicOffsets(), ElementsAre(0U, 0U, 0U, 40U));
    buffer->setDynamicOffset(1, 8);
    EXPECT_THAT(buffer->dynamicOffsets(), ElementsAre(0U, 8U, 0U, 40U));
}

// A buffer names its pass without holding it (the pass holds its buffers): once the pass has
// gone the buffer reads no pass, and a queue that lists it records nothing for it.
TEST_F(InstancedBufferTest, ABufferOutlivingItsPassReadsNoPass) {
    IntrusivePtr<ks::scene::Pass> other = makePass("instanced");
    IntrusivePtr<InstancedBuffer> orphan = new InstancedBuffer(other.get());
    EXPECT_EQ(orphan->getPass(), other.get());
    // Moves the buffer to another pass and back, so the link that has to turn null below was set
    // by setPass and not by the constructor.
    orphan->setPass(pass.get());
    orphan->setPass(other.get());
    // The submodel is built on the fixture's pass, so it does not keep the other pass alive. The
    // item now has an instance, so an empty recording cannot be put down to having nothing to
    // draw.
    ASSERT_TRUE(orphan->merge(instanced(makeMesh(6), 1.0F), 0));
    other = nullptr;
    EXPECT_EQ(orphan->getPass(), nullptr);
    RenderInstancedQueue queue;
    queue.add(orphan.get());
    queue.uploadBuffers(commandBuffer.get());
    recorded().clear();
    queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get(), nullptr);
    EXPECT_TRUE(recorded().empty());
}

TEST_F(InstancedBufferTest, ItemsAreMadeOnThePasssDeviceElseOnTheProcessDevice) {
    // A device made later is the process-wide one; the fixture's pass was made for the root.
    ks::gfx::test::RecordingDevice elsewhere;
    ASSERT_TRUE(elsewhere.initialize(ks::gfx::DeviceInfo()));
    ASSERT_EQ(ks::gfx::Device::getInstance(), &elsewhere);
    const auto buffers = [](const ks::gfx::test::RecordingDevice& d) {
        return d.createdCount(ks::gfx::ObjectType::BUFFER);
    };
    {
        ks::scene::SubModel* first = instanced(makeMesh(), 1.0F);
        ks::scene::SubModel* second = instanced(makeMesh(), 2.0F);
        // Counted once both submodels exist, so that buffers made for them are not mixed up with
        // the instance buffers made by merge.
        const uint32_t ours = buffers(*device);
        const uint32_t theirs = buffers(elsewhere);
        IntrusivePtr<InstancedBuffer> onPass = new InstancedBuffer(pass.get());
        ASSERT_TRUE(onPass->merge(first, 0));
        EXPECT_EQ(buffers(*device), ours + 1); // the item's instance buffer
        EXPECT_EQ(buffers(elsewhere), theirs);
        // No pass: the process device.
        IntrusivePtr<InstancedBuffer> noPass = new InstancedBuffer(nullptr);
        // Naming a pass afterwards does not move the buffer to that pass's device: the item is
        // still made on the process-wide one.
        noPass->setPass(pass.get());
        ASSERT_TRUE(noPass->merge(second, 0));
        EXPECT_EQ(buffers(*device), ours + 1);
        EXPECT_EQ(buffers(elsewhere), theirs + 1);
    }
    // Comes after the inner block, whose end releases the InstancedBuffer that has an item on this
    // device.
    elsewhere.destroy();
}

TEST_F(InstancedBufferTest, QueueDrawsOpaqueBuffersFirstOneDrawPerItem) {
    IntrusivePtr<ks::scene::Pass> blended = makePass("instanced", true);
    IntrusivePtr<ks::scene::Pass> opaque = makePass("instanced");
    IntrusivePtr<InstancedBuffer> buffers[3] = {new InstancedBuffer(blended.get()),
                                                new InstancedBuffer(pass.get()),
                                                new InstancedBuffer(opaque.get())};
    RenderInstancedQueue queue;
    for (auto& b : buffers) {
        queue.add(b.get());
        queue.add(b.get()); // once only
    }
    EXPECT_EQ(queue.getQueue().size(), 3U);
    queue.sort();
    // The order within the queue's set depends on addresses, so the expected order is read from
    // the set itself, with the blended buffer taken out.
    const std::vector<InstancedBuffer*> byAddress(queue.getQueue().begin(), queue.getQueue().end());
    std::vector<InstancedBuffer*> opaqueInSetOrder;
    for (InstancedBuffer* b : byAddress) {
        if (b != buffers[0].get()) opaqueInSetOrder.push_back(b);
    }
    EXPECT_THAT(queue.getSortedQueue(),
                ElementsAre(opaqueInSetOrder[0], opaqueInSetOrder[1], buffers[0].get()));

    // One buffer with two items (two meshes) records: set 1, then per item the state (once, it
    // is the same), the global set, set 2 with the offsets, the input assembler and one draw.
    queue.clear();
    EXPECT_TRUE(queue.empty());
    // Index counts of 6 and 3 make the two draws distinguishable in the recorded text.
    ks::RenderingSubMesh* meshA = makeMesh(6);
    ks::RenderingSubMesh* meshB = makeMesh(3);
    for (float tint : {1.0F, 2.0F, 3.0F}) ASSERT_TRUE(buffer->merge(instanced(meshA, tint), 0));
    ASSERT_TRUE(buffer->merge(instanced(meshB, 4.0F), 0));
    buffer->setDynamicOffset(0, 256);
    queue.add(buffer.get());
    queue.uploadBuffers(commandBuffer.get());
    recorded().clear();
    queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get(), nullptr);
    const std::string drawA =
        "draw vertices=0 firstVertex=0 indices=6 firstIndex=0 "
        "vertexOffset=0 instances=3 firstInstance=0";
    const std::string drawB =
        "draw vertices=0 firstVertex=0 indices=3 firstIndex=0 "
        "vertexOffset=0 instances=1 firstInstance=0";
    // The second item needs no bindPipelineState because its state is already bound. No set=0
    // appears, as the caller passed a null global set.
    EXPECT_THAT(recorded(),
                ElementsAre("bindDescriptorSet set=1", "bindPipelineState",
                            "bindDescriptorSet set=2 256", "bindInputAssembler", drawA,
                            "bindDescriptorSet set=2 256", "bindInputAssembler", drawB));

    // A global set and offsets from the caller.
    IntrusivePtr<ks::gfx::DescriptorSet> global =
        device->createDescriptorSet(ks::gfx::DescriptorSetInfo());
    const std::vector<uint32_t> offsets = {16, 32};
    recorded().clear();
    // The 768 goes with the global set, and the caller's offsets 16 and 32 replace the buffer's
    // own 256 at set 2. Both sets are bound again for each item.
    queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get(), global.get(), 768,
                              &offsets);
    EXPECT_THAT(recorded(),
                ElementsAre("bindDescriptorSet set=1", "bindPipelineState",
                            "bindDescriptorSet set=0 768", "bindDescriptorSet set=2 16 32",
                            "bindInputAssembler", drawA, "bindDescriptorSet set=0 768",
                            "bindDescriptorSet set=2 16 32", "bindInputAssembler", drawB));

    // Clearing the queue clears its buffers: nothing pending, nothing drawn.
    queue.clear();
    EXPECT_FALSE(buffer->hasPendingModels());
}

} // namespace
