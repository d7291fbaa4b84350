#pragma once

// A native pipeline on the recording device with one pass layout "forward" (phase "default"),
// and one frame's commands between its begin and end.

#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"

#include "tests/support/CountingMemoryResource.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ks::render::recording {

using gfx::test::CallLog;
using gfx::test::RecordingCommandBuffer;
using Commands = std::vector<std::string>;

inline ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }

// Appends a range of one descriptor order, starting at the first binding, to a set layout.
inline void addDescriptorRange(SetLayoutRecord& layout, DescriptorTypeOrder order, uint32_t first,
                               const std::vector<DescriptorEntry>& list) {
    DescriptorRange range(order, 0x1F, static_cast<uint32_t>(list.size()));
    range.firstBinding = first;
    range.descriptorList.assign(list.begin(), list.end());
    layout.ranges.push_back(std::move(range));
}

// One frame of the pipeline seen by the cameras; the commands between the frame's begin and end,
// which must be there.
inline Commands recordFrame(RecordingCommandBuffer& commandBuffer, NativePipeline& pipe,
                            const std::vector<scene::Camera*>& cameras = {}) {
    commandBuffer.commands.clear();
    commandBuffer.copies.clear();
    commandBuffer.barriers.clear();
    pipe.render(cameras);
    const auto& commands = commandBuffer.commands;
    EXPECT_GE(commands.size(), 2U);
    if (commands.size() < 2) return {};
    EXPECT_EQ(commands.front(), "begin subpass=0");
    EXPECT_EQ(commands.back(), "end");
    return Commands(commands.begin() + 1, commands.end() - 1);
}

// Graphics objects the device has made so far, of every kind.
inline uint32_t createdObjects(const gfx::test::RecordingDevice& device) {
    uint32_t total = 0;
    for (uint32_t k = 0; k != gfx::test::RecordingDevice::OBJECT_KINDS; ++k) {
        total += device.createdCount(static_cast<gfx::ObjectType>(k));
    }
    return total;
}

inline AttachmentView colorView(uint32_t loadOp = 1) {
    AttachmentView view;
    view.slotName = "color";
    view.accessType = 2;
    view.loadOp = loadOp;
    view.clearColor = {0.25F, 0.5F, 0.75F, 1.0F};
    return view;
}

class PassRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        CallLog::clear();
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        auto& lg = library.layoutGraph;
        const auto stage = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(str("default"), 0, {}, LayoutPhase{}, stage);
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
        ASSERT_TRUE(pipe->activate(nullptr));
        CallLog::clear();
        commandBuffer().commands.clear();
    }
    void TearDown() override {
        pipe.reset();
        renderCore.destroy(); // what it keeps for the device goes first
        device.destroy();
    }

    RecordingCommandBuffer& commandBuffer() {
        return *static_cast<RecordingCommandBuffer*>(device.getCommandBuffer());
    }
    RenderGraph& graph() { return pipe->renderGraph(); }
    ResourceGraph& resources() { return pipe->resourceGraph(); }

    // One frame; the commands between the frame's begin and end.
    Commands frame() { return recordFrame(commandBuffer(), *pipe); }

    uint32_t createdTotal() const { return createdObjects(device); }

    uint32_t addPass(uint32_t width, uint32_t height, const gfx::Viewport& viewport = {},
                     const char* target = "rt") {
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        pass.viewport = viewport;
        pass.attachmentViews.emplace(str(target), colorView());
        return addPassVertexInOrder("pass", "forward", std::move(pass), kNullVertex, graph());
    }

    uint32_t addTexture(const char* name, uint32_t size, uint32_t mips) {
        return pipe->addTexture(name, gfx::TextureType::TEX2D, gfx::Format::RGBA8, size, size, 1, 1,
                                mips, gfx::SampleCount::X1, 0x4 | 0x8, 2);
    }

    gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    std::unique_ptr<NativePipeline> pipe;
};

} // namespace ks::render::recording
