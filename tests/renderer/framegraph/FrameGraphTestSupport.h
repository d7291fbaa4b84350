/*
 * Gives the render graph tests a fixture, attachment builders and a device that can be told to
 * refuse textures. A test adds passes through the fixture, whose setup callbacks run at once while
 * the execute callbacks wait for `run()`. Execution then leaves two traces to compare: the command
 * buffer's text log and the `seen` list. The graph draws on the pools and the pools on the device,
 * so they are built in that order and torn down in reverse.
 */
#pragma once

#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/framegraph/PassGroup.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ks::framegraph::test {

using gfx::test::CallLog;
using gfx::test::RecordingCommandBuffer;
using gfx::test::RecordingDevice;
using Usage = TargetAttachment::Usage;

// Handles a test pass keeps; what each one means is up to the test.
struct TestData {
    Handle a;
    Handle b;
    Handle c;
    Handle d;
};

// What one execute saw.
struct Seen {
    std::string name;
    bool inRenderPass{false};
    uint32_t subpassIndex{0};
    PassResources table;
};

inline gfx::TextureInfo colorInfo(uint32_t width = 800, uint32_t height = 600,
                                  gfx::Format format = gfx::Format::RGBA8) {
    gfx::TextureInfo info;
    info.usage = gfx::TextureUsageBit::COLOR_ATTACHMENT | gfx::TextureUsageBit::SAMPLED;
    info.format = format;
    info.width = width;
    info.height = height;
    return info;
}

inline gfx::TextureInfo depthInfo(uint32_t width = 800, uint32_t height = 600) {
    gfx::TextureInfo info;
    info.usage = gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT;
    info.format = gfx::Format::DEPTH_STENCIL;
    info.width = width;
    info.height = height;
    return info;
}

inline TargetAttachment::Descriptor color(gfx::LoadOp loadOp = gfx::LoadOp::CLEAR,
                                          uint8_t slot = TargetAttachment::AUTO_SLOT) {
    TargetAttachment::Descriptor desc;
    desc.usage = Usage::COLOR;
    desc.slot = slot;
    desc.loadOp = loadOp;
    return desc;
}

inline TargetAttachment::Descriptor depthStencil(gfx::LoadOp loadOp = gfx::LoadOp::CLEAR) {
    TargetAttachment::Descriptor desc;
    desc.usage = Usage::DEPTH_STENCIL;
    desc.loadOp = loadOp;
    return desc;
}

// An Empty device (its textures unnumbered: typed id 0) that records commands and can refuse
// to make textures.
class TextureFailingDevice final : public gfx::EmptyDevice {
public:
    using gfx::EmptyDevice::createCommandBuffer;
    using gfx::EmptyDevice::createTexture;
    gfx::CommandBuffer* createCommandBuffer(const gfx::CommandBufferInfo&, bool) override {
        return new RecordingCommandBuffer();
    }
    // Overriding this overload alone would hide the inherited ones, such as the form taking a
    // `TextureInfo`; the using declarations above keep them callable.
    gfx::Texture* createTexture() override {
        return failTextures ? nullptr : gfx::EmptyDevice::createTexture();
    }
    // Starts true, so a test that needs textures must switch it off before creating the first one.
    bool failTextures{true};
};

inline NameHandle name(const char* text) { return FrameGraph::internName(text); }

// A recording device, its frame-graph pools, a graph on them, and passes whose execute leaves a
// marker in the command buffer and a note of what it saw.
class FrameGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        // Initialization may leave entries behind; tests compare the whole command log, so it has
        // to start empty.
        commands().clear();
        CallLog::clear();
    }
    void TearDown() override {
        graph.reset();
        pools.clear();
        device.destroy();
    }

    RecordingCommandBuffer& cmdBuff() {
        return *static_cast<RecordingCommandBuffer*>(device.getCommandBuffer());
    }
    std::vector<std::string>& commands() { return cmdBuff().commands; }

    template <typename Setup>
    TestData& addPass(uint16_t insertPoint, const char* passName, Setup&& setup) {
        // The execute callback keeps the `passName` pointer, not a copy, so the text must live
        // until the graph has executed. String literals do.
        return graph.addPass<TestData>(
            insertPoint, name(passName), std::forward<Setup>(setup),
            [this, passName](const TestData& /*data*/, const PassResources& table) {
                // The table is stored by value, which lets a test look up handles in it once
                // `run()` has returned.
                seen.push_back(
                    {passName, table.getRenderPass() != nullptr, table.getSubpassIndex(), table});
                device.getCommandBuffer()->insertMarker({passName, {}});
            });
    }

    // Compile and execute the graph as built.
    void run() {
        graph.compile();
        graph.execute();
    }

    std::vector<std::string> executedNames() const {
        std::vector<std::string> names;
        for (const Seen& s : seen) names.push_back(s.name);
        return names;
    }

    uint32_t created(gfx::ObjectType type) const { return device.createdCount(type); }

    // Finds the first pass with this interned name, or returns null if there is none. The graph
    // still owns the record.
    const PassRecord* pass(const char* passName) const {
        for (const auto& record : graph.getPasses()) {
            if (record->name == name(passName)) return record.get();
        }
        return nullptr;
    }

    // Declaration order matters: `pools` takes the address of `device`, and `graph` that of
    // `pools`. Members are destroyed in reverse, so neither pointer outlives its object.
    RecordingDevice device;
    DeviceObjectPools pools{&device};
    FrameGraph graph{&pools};
    std::vector<Seen> seen;
};

} // namespace ks::framegraph::test
