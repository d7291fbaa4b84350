// Ten identical frames of the forward pipeline on the Empty device (two windows, a camera each,
// a scene of opaque models in front of both), under a counting operator new: after the first
// frame, which warms the queues, the frame graph's pools and the device's caches, a frame takes
// nothing from the heap. The hook counts the test thread's allocations only, so this program's
// other tests and threads are not disturbed.

#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/CountingOperatorNew.h"
#include "tests/support/LogLines.h"
#include "tests/support/render/ForwardFrameWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

class ForwardFrameAllocations : public kstest::ScriptTest {};

TEST_F(ForwardFrameAllocations, SteadyFramesReachNoHeap) {
    kstest::ForwardFrameWorld world(200, false);
    std::vector<uint64_t> frames;
    const auto lines = kstest::captureLogLines([&] {
        for (int i = 0; i != 10; ++i) {
            countedAllocations = 0;
            countingOn = true;
            world.render();
            countingOn = false;
            frames.push_back(countedAllocations);
        }
    });
    EXPECT_EQ(kstest::withoutInfoLines(lines), std::vector<std::string>{});
    ASSERT_EQ(frames.size(), 10U);
    EXPECT_GT(frames[0], 0U); // the hook sees the warm-up frame's allocations
    for (size_t i = 1; i != frames.size(); ++i) EXPECT_EQ(frames[i], 0U) << "frame " << i;
}

} // namespace
