// Ten identical frames of the native pipeline, each built through the builders as scripts build
// it and then rendered on the Empty device, under a counting operator new. The first frame warms
// the builder pool, the graph's arena, the frame's scratch and the pipeline's kept lists; after
// it the setup (beginSetup and every builder call) never reaches the heap, and from the third
// frame on neither does the render: the second frame's barriers start from the state the first
// left the targets in, not from their initial one, and the device makes and caches those once.
// The hook counts the test thread's allocations only, so this program's other tests and threads
// are not disturbed.

#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"

#include "tests/support/CountingOperatorNew.h"
#include "tests/support/LogLines.h"
#include "tests/support/render/BuilderFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace ks::render {
namespace {

uint64_t counted(const std::function<void()>& action) {
    countedAllocations = 0;
    countingOn = true;
    action();
    countingOn = false;
    return countedAllocations;
}

// Six passes into persistent colour and depth-stencil targets, with pass and queue setters, a
// scene and a quad each.
TEST(FrameAllocations, SteadyFramesThroughTheBuildersReachNoHeap) {
    kstest::BuilderFrameShape shape;
    shape.passes = 6;
    shape.depthStencil = true;
    shape.persistentTargets = true;
    shape.passVec4s = 1;
    shape.passMat4s = 1;
    shape.queueFloats = 1;

    gfx::EmptyDevice device;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    ks::RenderCore renderCore(&device);
    std::optional<kstest::BuilderFrame> frame;
    frame.emplace(device, ksstd::pmr::get_default_resource(), shape, true);
    std::vector<uint64_t> setups;
    std::vector<uint64_t> renders;
    const auto lines = kstest::captureLogLines([&] {
        for (int i = 0; i != 10; ++i) {
            setups.push_back(counted([&] { frame->build(); }));
            renders.push_back(counted([&] { frame->pipe->render({}); }));
        }
    });
    EXPECT_EQ(kstest::withoutInfoLines(lines), std::vector<std::string>{});
    EXPECT_EQ(frame->pipe->renderGraph().numVertices(), shape.vertexCount());
    ASSERT_EQ(setups.size(), 10U);
    // The hook sees the warm-up frame's allocations.
    EXPECT_GT(setups[0], 0U);
    EXPECT_GT(renders[0], 0U);
    for (size_t i = 1; i != setups.size(); ++i) {
        EXPECT_EQ(setups[i], 0U) << "setup of frame " << i;
        if (i >= 2) {
            EXPECT_EQ(renders[i], 0U) << "render of frame " << i;
        }
    }
    frame.reset();
    renderCore.destroy();
    device.destroy();
}

} // namespace
} // namespace ks::render
