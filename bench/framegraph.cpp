// A steady camera frame of the deferred shape through the frame graph on the Empty device:
// build, compile, execute and reset (ours), against building and resetting the same graph plus
// the device calls its execution makes, issued from objects made beforehand: as many render
// passes begun and ended and as many barrier calls as one frame of ours records (counted once on
// the recording device). The device creations counted after warm-up must stay 0: the pools
// serve every device object.

#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "bench/RatioReporter.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "tests/support/framegraph/DeferredFrame.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using ks::framegraph::FrameGraph;
using ks::framegraph::test::buildDeferredFrame;
using ks::framegraph::test::DeferredFrameNames;
using ks::gfx::ObjectType;
using ks::gfx::test::RecordingCommandBuffer;
using ks::gfx::test::RecordingDevice;

struct CallCounts {
    uint32_t renderPasses{0};
    uint32_t barriers{0};
    uint32_t creations{0};
};

ks::gfx::TextureInfo targetInfo() {
    ks::gfx::TextureInfo info;
    info.usage = ks::gfx::TextureUsageBit::COLOR_ATTACHMENT;
    info.format = ks::gfx::Format::RGBA8;
    info.width = 1280;
    info.height = 720;
    return info;
}

// One warm frame on the recording device: what its execution records.
CallCounts countCalls() {
    CallCounts counts;
    RecordingDevice device;
    if (!device.initialize(ks::gfx::DeviceInfo())) return counts;
    auto& commands = static_cast<RecordingCommandBuffer*>(device.getCommandBuffer())->commands;
    ks::gfx::Texture* target = device.createTexture(targetInfo());
    target->addRef();
    const DeferredFrameNames names;
    ks::framegraph::DeviceObjectPools pools(&device);
    FrameGraph graph(&pools);
    for (int i = 0; i != 2; ++i) {
        commands.clear();
        buildDeferredFrame(graph, names, target, 1280, 720);
        graph.compile();
        graph.execute();
        graph.reset();
    }
    for (const std::string& command : commands) {
        if (command.rfind("beginRenderPass", 0) == 0) ++counts.renderPasses;
        if (command.rfind("pipelineBarrier", 0) == 0) ++counts.barriers;
    }
    ks::gfx::test::CallLog::clear();
    target->release();
    pools.clear();
    device.destroy();
    return counts;
}

// Counts what the Empty device makes, for the steady-frame check.
class CountingDevice final : public ks::gfx::EmptyDevice {
public:
    using EmptyDevice::createBuffer;
    using EmptyDevice::createDescriptorSet;
    using EmptyDevice::createFramebuffer;
    using EmptyDevice::createRenderPass;
    using EmptyDevice::createTexture;
    uint32_t created{0};

protected:
    ks::gfx::Texture* createTexture() override {
        ++created;
        return EmptyDevice::createTexture();
    }
    ks::gfx::Buffer* createBuffer() override {
        ++created;
        return EmptyDevice::createBuffer();
    }
    ks::gfx::RenderPass* createRenderPass() override {
        ++created;
        return EmptyDevice::createRenderPass();
    }
    ks::gfx::Framebuffer* createFramebuffer() override {
        ++created;
        return EmptyDevice::createFramebuffer();
    }
};

template <bool OURS>
void BM_DeferredFrame(benchmark::State& state) {
    static const CallCounts counts = countCalls();
    CountingDevice device;
    if (!device.initialize(ks::gfx::DeviceInfo())) {
        state.SkipWithError("device failed to initialise");
        return;
    }
    ks::gfx::CommandBuffer* cmd = device.getCommandBuffer();
    ks::gfx::Texture* target = device.createTexture(targetInfo());
    target->addRef();
    // The baseline's objects: a colour pass over the target.
    ks::gfx::RenderPassInfo passInfo;
    ks::gfx::ColorAttachment color;
    color.format = ks::gfx::Format::RGBA8;
    passInfo.colorAttachments.push_back(color);
    ks::IntrusivePtr<ks::gfx::RenderPass> renderPass(device.createRenderPass(passInfo));
    ks::gfx::FramebufferInfo fbInfo;
    fbInfo.renderPass = renderPass.get();
    fbInfo.colorTextures = {target};
    ks::IntrusivePtr<ks::gfx::Framebuffer> framebuffer(device.createFramebuffer(fbInfo));
    const ks::gfx::Rect area{0, 0, 1280, 720};
    const ks::gfx::Color clear{};
    const DeferredFrameNames names;
    ks::framegraph::DeviceObjectPools pools(&device);
    FrameGraph graph(&pools);

    const auto frame = [&]() {
        buildDeferredFrame(graph, names, target, 1280, 720);
        if constexpr (OURS) {
            graph.compile();
            graph.execute();
        } else {
            for (uint32_t i = 0; i != counts.renderPasses; ++i) {
                cmd->beginRenderPass(renderPass.get(), framebuffer.get(), area, &clear, 1.0F, 0,
                                     nullptr, 0);
                cmd->endRenderPass();
            }
            for (uint32_t i = 0; i != counts.barriers; ++i) {
                cmd->pipelineBarrier(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
            }
        }
        graph.reset();
    };
    frame(); // warm-up: the pools make their objects here
    const uint32_t warm = device.created;
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    state.counters["device creations after warm-up"] = static_cast<double>(device.created - warm);
    state.counters["render passes"] = static_cast<double>(counts.renderPasses);
    state.counters["barrier calls"] = static_cast<double>(counts.barriers);

    framebuffer = nullptr;
    renderPass = nullptr;
    target->release();
    pools.clear();
    device.destroy();
}
BENCHMARK_TEMPLATE(BM_DeferredFrame, false)->Name("deferred_frame/baseline");
BENCHMARK_TEMPLATE(BM_DeferredFrame, true)->Name("deferred_frame/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
