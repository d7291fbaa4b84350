/*
 * Checks how the pipeline's pooled and per-frame records create, reuse and release device objects
 * and memory. Uniform blocks and descriptor sets follow a cycle of setup or reset, then acquire or
 * allocate, then recycle, and the first tests walk it on a recording device that counts creations.
 * The culling and ownership tests watch reference counts, a counting memory resource and logs
 * written by destructors, to show that growth keeps contents and that teardown releases things in
 * a fixed order. The last tests run the light buffer's init, which looks up its declaration in the
 * program library before it creates a buffer.
 */
#include "kestrel/renderer/render-graph/NativePipelineTypes.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"

#include "tests/support/CountingMemoryResource.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/NamedGfxObjects.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using gfx::test::RecordingBuffer;

// gtest builds a new fixture, and so a new device, for each test. Within one test the creation
// counts only grow, so a loop has to compare against a starting value.
class LayoutPools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.initialize(gfx::DeviceInfo())); }
    void TearDown() override { device.destroy(); }

    // Buffer views count as buffers here too, which is why the pool test expects twice as many
    // creations when views are on.
    uint32_t buffersMade() const { return device.createdCount(gfx::ObjectType::BUFFER); }

    gfx::test::RecordingDevice device;
};

// Runs the same acquire, recycle, acquire cycle with and without views, because with views the
// pool hands out the view and keeps the real buffer beside it.
TEST_F(LayoutPools, BuffersAreMadeOnlyWhenNoneIsFreeAndComeBackLastFirst) {
    for (const bool views : {false, true}) {
        SCOPED_TRACE(views ? "views" : "buffers");
        const auto before = buffersMade();
        UniformBlockData block;
        block.setup(&device, 48, views);
        gfx::Buffer* a = block.pool.acquire();
        gfx::Buffer* b = block.pool.acquire();
        // Two acquires on an empty pool make two buffers, or two buffers plus two views, so 4.
        EXPECT_EQ(buffersMade() - before, views ? 4U : 2U);
        ASSERT_NE(a, b);
        // With views on, a is the view, so usage, memory and stride are read from the buffer the
        // pool holds.
        const auto* underlying = block.pool.usedBuffers.front().get();
        EXPECT_EQ(underlying->getUsage(),
                  gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST);
        EXPECT_EQ(underlying->getMemUsage(),
                  gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST);
        EXPECT_EQ(underlying->getSize(), 48U);
        EXPECT_EQ(underlying->getStride(), 48U);
        EXPECT_EQ(a->isBufferView(), views);
        // The view spans the whole 48-byte buffer from offset 0.
        if (views) {
            EXPECT_EQ(a->getSize(), 48U);
            EXPECT_EQ(a->getOffset(), 0U);
        }

        block.pool.recycle();
        EXPECT_TRUE(block.pool.usedBuffers.empty());
        EXPECT_TRUE(block.pool.usedViews.empty());
        // The next frame gets the previous frame's buffers, last handed out first.
        EXPECT_EQ(block.pool.acquire(), b);
        // Recycling turns the order round: a then b went out, b then a come back. The creation
        // count below must not move, since both requests were met from the free list.
        EXPECT_EQ(block.pool.acquire(), a);
        EXPECT_EQ(buffersMade() - before, views ? 4U : 2U);
        // The pool's own reference is the only one: acquire returns a raw pointer that does not
        // keep the buffer alive, so the pool must outlive its users.
        EXPECT_EQ(a->getRefCount(), 1);
    }
}

// A view has no storage of its own, so upload must write to the underlying buffer yet return the
// view, which is what gets bound.
TEST_F(LayoutPools, UploadWritesTheBufferBehindTheView) {
    UniformBlockData block;
    block.setup(&device, 8, true);
    // The setup call above has already sized cpuData to 8 bytes, so indexing it is in range.
    for (char i = 0; i != 8; ++i) block.cpuData[i] = static_cast<char>(i + 1);
    gfx::Buffer* bound = block.upload();
    ASSERT_TRUE(bound->isBufferView());
    EXPECT_EQ(bound->getSize(), 8U);
    auto* written = static_cast<RecordingBuffer*>(block.pool.usedBuffers.back().get());
    EXPECT_EQ(written->lastUpdate, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // An update sent to the view instead of the buffer would show up here.
    EXPECT_TRUE(static_cast<RecordingBuffer*>(bound)->lastUpdate.empty());

    UniformBlockData plain;
    plain.setup(&device, 4, false);
    plain.cpuData[3] = 9;
    auto* direct = static_cast<RecordingBuffer*>(plain.upload());
    // Only byte 3 was set; the three zeros show that setup fills a new copy with zeros.
    EXPECT_EQ(direct->lastUpdate, (std::vector<uint8_t>{0, 0, 0, 9}));
}

// Calling setup again changes the CPU copy and the size of future buffers, but not buffers already
// in the pool. A caller that changes the size can therefore still be handed a buffer of the old
// one.
TEST_F(LayoutPools, SetupResizesTheCopyButLeavesPooledBuffersAtTheirSize) {
    UniformBlockData block;
    block.setup(&device, 4, false);
    block.cpuData.assign({1, 2, 3, 4});
    gfx::Buffer* old = block.pool.acquire();
    block.pool.recycle();

    struct Row {
        uint32_t size;
        std::vector<char> bytes;
    };
    // The rows build on each other. Shrinking from 4 to 2 bytes drops 3 and 4 for good, so growing
    // to 5 keeps 1, 2 and adds three zeros.
    const Row rows[] = {{2, {1, 2}}, {5, {1, 2, 0, 0, 0}}};
    for (const auto& row : rows) {
        block.setup(&device, row.size, false);
        EXPECT_EQ(std::vector<char>(block.cpuData.begin(), block.cpuData.end()), row.bytes);
        EXPECT_EQ(block.pool.bufferSize, row.size);
    }
    // The free 4-byte buffer is handed out first although bufferSize is now 5; only the next
    // acquire, with nothing free, makes one of 5 bytes.
    EXPECT_EQ(block.pool.acquire(), old);
    EXPECT_EQ(old->getSize(), 4U);
    EXPECT_EQ(block.pool.acquire()->getSize(), 5U);
}

TEST_F(LayoutPools, DescriptorSetsKeepTheirOldLayoutAcrossAReset) {
    gfx::DescriptorSetLayoutInfo info;
    IntrusivePtr<gfx::DescriptorSetLayout> first(device.createDescriptorSetLayout(info));
    IntrusivePtr<gfx::DescriptorSetLayout> second(device.createDescriptorSetLayout(info));
    DescriptorSetRecycler sets;
    sets.reset(&device, first);
    // One reference is held here and one by the recycler; no set exists yet.
    EXPECT_EQ(first->getRefCount(), 2);
    gfx::DescriptorSet* a = sets.allocate();
    gfx::DescriptorSet* b = sets.allocate();
    EXPECT_EQ(sets.current(), b);
    EXPECT_EQ(a->getLayout(), first.get());
    sets.recycle();
    // current() looks only at sets handed out since the last recycle, so it is null until the next
    // allocate.
    EXPECT_EQ(sets.current(), nullptr);

    sets.reset(&device, second);
    EXPECT_EQ(first->getRefCount(), 3); // here, and by the two sets pooled under it
    EXPECT_EQ(sets.allocate(), b);      // pooled under the old layout, handed out as it is
    EXPECT_EQ(sets.allocate(), a);
    gfx::DescriptorSet* fresh = sets.allocate();
    // Only a set made after the reset uses the new layout. Code that resets to a different layout
    // cannot assume that a reused set matches it.
    EXPECT_EQ(fresh->getLayout(), second.get());
    // Two sets from before the reset and one fresh one: the two reused sets added nothing.
    EXPECT_EQ(device.createdCount(gfx::ObjectType::DESCRIPTOR_SET), 3U);
}

// The memory resource is given to the outer vector only; the last check shows that it reaches a
// block's byte copy two levels down.
TEST_F(LayoutPools, FindOrAddReturnsAnExistingBlockUnchangedAndGrowthKeepsThePools) {
    kstest::CountingMemoryResource counting;
    LastFirstVector<LayoutNodeResources> nodes{PmrAllocator(&counting)};
    nodes.emplace_back();
    auto& block = nodes[0].findOrAddBlock(7);
    block.setup(&device, 16, false);
    block.cpuData[0] = 5;
    gfx::Buffer* buffer = block.pool.acquire();
    auto& again = nodes[0].findOrAddBlock(7);
    // The second lookup of key 7 must return the same object. A replaced block would lose its 16
    // bytes and its pooled buffer.
    EXPECT_EQ(&again, &block);
    EXPECT_EQ(again.cpuData.size(), 16U);
    EXPECT_EQ(nodes[0].uniformBlocks.max_load_factor(), 1.0F);

    // Twenty more nodes make the vector reallocate. The block is looked up again afterwards
    // instead of through the earlier references, which growth may invalidate.
    for (int i = 0; i != 20; ++i) nodes.emplace_back();
    auto& moved = nodes[0].uniformBlocks.at(7);
    EXPECT_EQ(moved.cpuData[0], 5);
    EXPECT_EQ(moved.pool.usedBuffers.front().get(), buffer);
    // Still one owner after the move: the pool's reference was neither dropped nor duplicated.
    EXPECT_EQ(buffer->getRefCount(), 1);
    EXPECT_EQ(moved.cpuData.get_allocator().resource(), &counting);
}

// ---------------------------------------------------------------------------------------------

TEST(SceneCullingRecords, NewRecordsStartWithTheirDefaults) {
    FrameCulling culling;
    EXPECT_EQ(culling.indirectDrawID, 0xFFFFFFFFU);
    EXPECT_TRUE(culling.lightCullingEnabled);
    // The three counters are unsigned, so a sum of zero stands in for three separate checks.
    EXPECT_EQ(culling.numCullingQueries + culling.numLightCullingQueries + culling.numDrawQueues,
              0U);
    EXPECT_EQ(culling.drawQueueIndex.max_load_factor(), 1.0F);
    culling.drawQueues.emplace_back();
    const auto& queue = culling.drawQueues.back();
    EXPECT_EQ(queue.lightIndex, 0xFFFFFFFFU);
    EXPECT_EQ(queue.cullingFlags, 0U);
    EXPECT_EQ(queue.camera, nullptr);
    EXPECT_EQ(queue.opaqueInstancing.passIndex.max_load_factor(), 1.0F);
}

// Each of the three queues co-owns two instanced buffers, so a reference lost or released twice
// while the queues move shows in the counts.
TEST(SceneCullingRecords, GrowingTheQueuesKeepsDrawsAndOwnedBuffersAndDestructionReleasesOnce) {
    kstest::CountingMemoryResource counting;
    std::vector<IntrusivePtr<pipeline::InstancedBuffer>> buffers;
    // Queue q takes buffers 2q and 2q + 1, so queue 2 holds 4 and 5. The vector keeps its own
    // reference, which lets the counts be read after the queues are gone.
    for (int i = 0; i != 6; ++i) buffers.emplace_back(new pipeline::InstancedBuffer(nullptr));
    {
        FrameCulling culling{PmrAllocator(&counting)};
        for (uint32_t q = 0; q != 3; ++q) {
            auto& queue = culling.drawQueues.emplace_back();
            DrawEntry draw;
            draw.sortKey = q;
            queue.opaqueDraws.emplace_back(draw);
            queue.opaqueInstancing.ownedBuffers.emplace_back(buffers[2 * q]);
            queue.blendInstancing.ownedBuffers.emplace_back(buffers[2 * q + 1]);
            // A null key is enough here: the map only has to carry its entry through the move.
            queue.opaqueInstancing.passIndex.emplace(nullptr, 0);
            queue.lightIndex = 256 * q;
        }
        // One reference from the vector and one from the queue.
        for (const auto& b : buffers) EXPECT_EQ(b->getRefCount(), 2);
        culling.drawQueues.reserve(culling.drawQueues.capacity() * 4); // forces a move
        for (uint32_t q = 0; q != 3; ++q) {
            const auto& queue = culling.drawQueues[q];
            ASSERT_EQ(queue.opaqueDraws.size(), 1U);
            EXPECT_EQ(queue.opaqueDraws[0].sortKey, q);
            EXPECT_EQ(queue.opaqueInstancing.ownedBuffers[0].get(), buffers[2 * q].get());
            EXPECT_EQ(queue.blendInstancing.ownedBuffers[0].get(), buffers[2 * q + 1].get());
            EXPECT_EQ(queue.opaqueInstancing.passIndex.count(nullptr), 1U);
            EXPECT_EQ(queue.lightIndex, 256 * q);
        }
        // A count of 3 would mean the old storage kept its reference, and 1 that the move lost the
        // queue's.
        for (const auto& b : buffers) EXPECT_EQ(b->getRefCount(), 2);
    }
    for (const auto& b : buffers) EXPECT_EQ(b->getRefCount(), 1);
    // All memory taken from the resource has been given back, including the storage left behind by
    // the forced growth.
    EXPECT_EQ(counting.blocksOut(), 0U);
}

// ---------------------------------------------------------------------------------------------

// A frame's group clears its instanced buffers before it lets them go, on erase and on
// replacement alike; buffers held elsewhere survive.
TEST(OwnedRecords, AFrameGroupClearsItsInstancedBuffersWhenItGoes) {
    // Makes a buffer with a single instance entry whose count is non-zero, so that clearing it can
    // be observed.
    auto counted = [](uint32_t instances) {
        IntrusivePtr<pipeline::InstancedBuffer> buffer(new pipeline::InstancedBuffer(nullptr));
        buffer->getInstances().emplace_back();
        buffer->getInstances().back().drawInfo.instanceCount = instances;
        return buffer;
    };
    IntrusivePtr<pipeline::InstancedBuffer> first = counted(3);
    IntrusivePtr<pipeline::InstancedBuffer> second = counted(5);
    {
        FrameResourceGroup group;
        group.instancingBuffers.insert(first);
        FrameResourceGroup next;
        next.instancingBuffers.insert(second);
        // Replacement has two sides: the buffer that group held before must be cleared, while the
        // one moved in from next must keep its count of 5.
        group = std::move(next);
        // Clearing sets the count to zero but leaves the entry in place, so index 0 is still
        // valid.
        EXPECT_EQ(first->getInstances()[0].drawInfo.instanceCount, 0U);
        EXPECT_EQ(second->getInstances()[0].drawInfo.instanceCount, 5U);
    }
    // Leaving the scope destroys the group that now holds second, and its count drops from 5 to 0.
    EXPECT_EQ(second->getInstances()[0].drawInfo.instanceCount, 0U);
    EXPECT_EQ(first->getRefCount(), 1U);
    EXPECT_EQ(second->getRefCount(), 1U);
}

TEST(OwnedRecords, ContextAndRegistryStartEmpty) {
    kstest::CountingMemoryResource counting;
    PipelineContext context(nullptr, PmrAllocator(&counting));
    EXPECT_EQ(context.fence, 0U);
    EXPECT_EQ(context.forwardLights.capacity, 16U);
    EXPECT_EQ(context.forwardLights.binding, 0xFFFFFFFFU);
    EXPECT_EQ(context.forwardLights.elementSize, 0U);
    EXPECT_FALSE(context.forwardLights.rebindNeeded);
    EXPECT_EQ(context.quadVertexBuffer, nullptr);
    EXPECT_EQ(context.quadIndexBuffer, nullptr);
    EXPECT_EQ(context.quadInputAssembler, nullptr);
    EXPECT_TRUE(context.layoutResources.empty());
    EXPECT_TRUE(context.frameCulling.lightCullingEnabled);
    CustomBehaviorRegistry registry{PmrAllocator(&counting)};
    EXPECT_EQ(registry.customContext, nullptr);
    // Constructing both records must not take memory from the resource, even though both were
    // given it.
    EXPECT_EQ(counting.allocations, 0U);
}

// Behaviours are held by shared_ptr, so the registry's end deletes just those without another
// owner. Each object logs its name as it dies, which also exposes the order.
TEST(OwnedRecords, TheRegistryDeletesOnlyBehavioursNobodyElseHolds) {
    struct Counted : CustomBehavior {
        explicit Counted(std::vector<std::string>& log, std::string name)
            : log(log), name(std::move(name)) {}
        ~Counted() override { log.push_back(name); }
        // Refers to the test's own vector, which is declared before shared and so outlives it;
        // shared logs its name only after the checks.
        std::vector<std::string>& log;
        std::string name;
    };
    std::vector<std::string> deleted;
    auto shared = std::make_shared<Counted>(deleted, "shared");
    {
        CustomBehaviorRegistry registry{PmrAllocator(ksstd::pmr::new_delete_resource())};
        registry.customContext = std::make_shared<Counted>(deleted, "context");
        registry.customContexts.emplace("c", std::make_shared<Counted>(deleted, "contexts"));
        registry.renderPassBehaviors.emplace("pass", shared);
        registry.renderQueueBehaviors.emplace("queue", std::make_shared<Counted>(deleted, "queue"));
        registry.renderCommandBehaviors.emplace("cmd", std::make_shared<Counted>(deleted, "cmd"));
    }
    // The maps from the last to the first, then the context.
    EXPECT_EQ(deleted, (std::vector<std::string>{"cmd", "queue", "contexts", "context"}));
    // The registry's reference is gone and this one remains, which is why "shared" is missing from
    // the log.
    EXPECT_EQ(shared.use_count(), 1);
}

using gfx::test::NamedBuffer;

// The buffers log their names when released. They are created in a different order from the one
// expected, so the result reflects the context's teardown and not the order of assignment.
TEST(OwnedRecords, TheContextReleasesItsObjectsInTeardownOrder) {
    std::vector<std::string> order;
    {
        PipelineContext context(nullptr, PmrAllocator(ksstd::pmr::new_delete_resource()));
        context.quadVertexBuffer = new NamedBuffer("quad vertices", order);
        context.quadIndexBuffer = new NamedBuffer("quad indices", order);
        context.forwardLights.lightBuffer = new NamedBuffer("light buffer", order);
        context.forwardLights.firstElementView = new NamedBuffer("light view", order);
        for (const char* name : {"layout 0", "layout 1"}) {
            auto& node = context.layoutResources.emplace_back();
            node.findOrAddBlock(1).pool.usedBuffers.emplace_back(new NamedBuffer(name, order));
        }
    }
    // The view goes before the buffer it looks into, and the layout nodes go last, from the back
    // to the front.
    EXPECT_EQ(order, (std::vector<std::string>{"light view", "light buffer", "quad indices",
                                               "quad vertices", "layout 1", "layout 0"}));
}

// ---------------------------------------------------------------------------------------------

class ForwardLights : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is installed before initialize, so the alignment of 256 is in place when init
        // later reads it to size its elements.
        device.configure = [](gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
        };
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    }
    void TearDown() override { device.destroy(); }

    // Declares the block in the library's local set: 12 four-float members and one
    // two-float member, 200 bytes.
    void declareBlock(bool name, bool block, bool binding) {
        auto& g = library.layoutGraph;
        const uint32_t id = 3;
        // The other two maps are keyed by this id, not by the name, so a lookup has to resolve the
        // name first. Each flag leaves out one link of that chain.
        if (name) g.descriptorIds.emplace(ksstd::pmr::string("KSForwardLight"), id);
        if (block) {
            gfx::UniformBlock ubo;
            ubo.members = {{"ks_lightPos", gfx::Type::FLOAT4, 12},
                           {"ks_extra", gfx::Type::FLOAT2, 1}};
            ubo.count = 1;
            library.builtinLocalLayoutData.uniformBlockMap.emplace(id, ubo);
        }
        if (binding) library.builtinLocalLayoutData.bindingIndex.emplace(id, 4);
    }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
};

// The 200-byte block is rounded up to the 256-byte offset alignment, so each element can be bound
// at its own offset. Sixteen elements then take 16 * 256 = 4096 bytes.
TEST_F(ForwardLights, InitSizesTheElementToTheAlignmentAndMakesBufferAndView) {
    declareBlock(true, true, true);
    ForwardLightData lights;
    lights.init(&library, &device, 16);
    EXPECT_EQ(lights.elementSize, 256U);
    EXPECT_EQ(lights.capacity, 16U);
    EXPECT_EQ(lights.binding, 4U);
    // A fresh record has this false; init sets it because the buffer has just been made.
    EXPECT_TRUE(lights.rebindNeeded);
    ASSERT_NE(lights.lightBuffer, nullptr);
    EXPECT_EQ(lights.lightBuffer->getSize(), 4096U);
    EXPECT_EQ(lights.lightBuffer->getStride(), 256U);
    EXPECT_EQ(static_cast<uint32_t>(lights.lightBuffer->getUsage()), 0x12U);
    EXPECT_EQ(static_cast<uint32_t>(lights.lightBuffer->getMemUsage()), 3U);
    ASSERT_NE(lights.firstElementView, nullptr);
    EXPECT_TRUE(lights.firstElementView->isBufferView());
    // The view covers one element, not the whole 4096-byte buffer.
    EXPECT_EQ(lights.firstElementView->getSize(), 256U);
    // The CPU copy is as large as the buffer, with the same padding between elements.
    EXPECT_EQ(lights.bytes.size(), 4096U);
}

TEST_F(ForwardLights, AMissingDeclarationRaisesItsTextBeforeAnythingIsMade) {
    struct Row {
        bool name, block, binding;
        const char* text;
    };
    // Each row leaves out one declaration and expects the exact text of the failed lookup, so the
    // messages are part of what callers can rely on.
    const Row rows[] = {
        {false, true, true, "at(boost::container::flat_map) out of range"},
        {true, false, true, "unordered_map::at: key not found"},
        {true, true, false, "flat_map::at key not found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The library is shared by the rows, so entries from the row before would otherwise
        // satisfy the lookup that is meant to fail.
        library.layoutGraph.descriptorIds.clear();
        library.builtinLocalLayoutData.uniformBlockMap.clear();
        library.builtinLocalLayoutData.bindingIndex.clear();
        declareBlock(row.name, row.block, row.binding);
        ForwardLightData lights;
        const auto made = device.createdCount(gfx::ObjectType::BUFFER);
        try {
            lights.init(&library, &device, 16);
            // Reached only if init returns normally; without it a row that raised nothing would
            // pass the text check unnoticed.
            ADD_FAILURE() << "no error raised";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), row.text);
        }
        EXPECT_EQ(device.createdCount(gfx::ObjectType::BUFFER), made);
        // The binding keeps its initial value even in the first two rows, where 4 was declared, so
        // a failed init does not leave it half set.
        EXPECT_EQ(lights.binding, 0xFFFFFFFFU);
    }
}

} // namespace
} // namespace ks::render
