// A steady camera frame of the deferred shape through the frame graph: build, compile, execute
// on the recording device and reset, against building and resetting the same graph alone. The
// device creations counted after warm-up must stay 0: the pools serve every device object.

#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "bench/RatioReporter.h"
#include "tests/support/framegraph/DeferredFrame.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

namespace {

using ks::framegraph::FrameGraph;
using ks::framegraph::test::buildDeferredFrame;
using ks::framegraph::test::DeferredFrameNames;
using ks::gfx::ObjectType;
using ks::gfx::test::RecordingCommandBuffer;
using ks::gfx::test::RecordingDevice;

uint32_t creations(const RecordingDevice& device) {
    uint32_t total = 0;
    for (const ObjectType kind : {ObjectType::TEXTURE, ObjectType::BUFFER, ObjectType::RENDER_PASS,
                                  ObjectType::FRAMEBUFFER, ObjectType::GENERAL_BARRIER}) {
        total += device.createdCount(kind);
    }
    return total;
}

template <bool OURS>
void BM_DeferredFrame(benchmark::State& state) {
    RecordingDevice device;
    if (!device.initialize(ks::gfx::DeviceInfo())) {
        state.SkipWithError("device failed to initialise");
        return;
    }
    auto& commands = static_cast<RecordingCommandBuffer*>(device.getCommandBuffer())->commands;
    ks::gfx::TextureInfo targetInfo;
    targetInfo.usage = ks::gfx::TextureUsageBit::COLOR_ATTACHMENT;
    targetInfo.format = ks::gfx::Format::RGBA8;
    targetInfo.width = 1280;
    targetInfo.height = 720;
    ks::gfx::Texture* target = device.createTexture(targetInfo);
    target->addRef();
    const DeferredFrameNames names;
    FrameGraph graph;

    const auto frame = [&]() {
        buildDeferredFrame(graph, names, target, 1280, 720);
        if constexpr (OURS) {
            graph.compile();
            graph.execute();
        }
        graph.reset();
        // The recording device logs every call: keep its logs from growing across frames.
        commands.clear();
        ks::gfx::test::CallLog::clear();
    };
    frame(); // warm-up: the pools make their objects here
    const uint32_t warm = creations(device);
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    state.counters["device creations after warm-up"] =
        static_cast<double>(creations(device) - warm);

    target->release();
    FrameGraph::gc(0);
    device.destroy();
}
BENCHMARK_TEMPLATE(BM_DeferredFrame, false)->Name("deferred_frame/baseline");
BENCHMARK_TEMPLATE(BM_DeferredFrame, true)->Name("deferred_frame/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
