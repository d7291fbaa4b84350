// The Metal device's frame loop and staging uploads over our Metal layer. "baseline" is the
// same frame loop on the Empty device (without its display pacing), and a bare 4 KiB copy for
// the staging path.

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace ks::gfx;

// One templated body serves both sides of each pair, with OURS choosing the side at compile time.
// BM_EmptyFrame drives either device through the Device interface, so the sequence of calls is
// identical; the override of present here keeps any waiting done by EmptyDevice's version out of
// the time. BM_StagingUpload needs no frames: it takes blocks straight from a staging pool, fills
// them, and resets the pool itself.
class NoPacingDevice final : public EmptyDevice {
public:
    void present() override {}
};

template <bool OURS>
void BM_EmptyFrame(benchmark::State& state) {
    // Both arms are cast to the base because pointers to two sibling classes have no common type
    // for the conditional operator.
    Device* device =
        OURS ? static_cast<Device*>(new KSMTLDevice()) : static_cast<Device*>(new NoPacingDevice());
    device->initialize(DeviceInfo());
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    for (auto _ : state) {
        device->frameSync();
        device->acquire(nullptr, 0);
        cmdBuff->begin(nullptr, 0, nullptr);
        cmdBuff->end();
        device->getQueue()->submit(&cmdBuff, 1);
        device->present();
    }
    device->destroy();
    delete device;
}
BENCHMARK_TEMPLATE(BM_EmptyFrame, false)->Name("empty_frame/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_EmptyFrame, true)->Name("empty_frame/ours")->UseRealTime();

constexpr uint32_t UPLOAD_BYTES = 4096;

template <bool OURS>
void BM_StagingUpload(benchmark::State& state) {
    auto* device = new KSMTLDevice();
    device->initialize(DeviceInfo());
    // The loop never advances the device's frame, so one pool, fetched once, serves the whole run.
    KSMTLGPUStagingBufferPool* pool = device->gpuStagingBufferPool(0);
    std::vector<uint8_t> source(UPLOAD_BYTES, 7);
    std::vector<uint8_t> target(UPLOAD_BYTES);
    uint32_t uploads = 0;
    for (auto _ : state) {
        if constexpr (OURS) {
            KSMTLStagingAllocation allocation;
            pool->alloc(UPLOAD_BYTES, 1, allocation);
            std::memcpy(allocation.mappedData, source.data(), UPLOAD_BYTES);
            benchmark::DoNotOptimize(allocation.mappedData);
            // The reset falls on the 200th block, after 200 * 4,096 = 819,200 bytes, and its cost
            // is spread over those uploads. Without it the blocks handed out would pile up for as
            // long as the benchmark runs.
            if (++uploads == 200) { // a frame's worth, then the frame completes
                pool->reset();
                uploads = 0;
            }
        } else {
            std::memcpy(target.data(), source.data(), UPLOAD_BYTES);
            benchmark::DoNotOptimize(target.data());
        }
        // Makes the compiler treat memory as read and changed here, so it cannot drop a copy that
        // repeats the previous one.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * UPLOAD_BYTES);
    device->destroy();
    delete device;
}
BENCHMARK_TEMPLATE(BM_StagingUpload, false)->Name("staging_4KiB/baseline");
BENCHMARK_TEMPLATE(BM_StagingUpload, true)->Name("staging_4KiB/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
