// The device agent's recording path: draws recorded, flushed and executed on the render thread
// over a backend that does nothing, and buffer uploads through the staging and queue paths.
// "baseline" runs the same calls straight on the backend, as immediate mode would.

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"
#include "kestrel/renderer/gfx-base/GFXCommandBuffer.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/gfx-proxy/DeviceAgent.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// Heap allocations made through operator new, on any thread.
std::atomic<uint64_t> allocationCount{0};

} // namespace

// Counted on the way in, handed straight to malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace ks::gfx;

constexpr uint32_t DRAWS_PER_FRAME = 10000;
constexpr uint32_t UPDATES_PER_FRAME = 1000;
constexpr uint32_t UPDATE_BYTES = 256;

// The Empty device without its display pacing.
class NoOpDevice final : public EmptyDevice {
public:
    void present() override {}
};

// A device agent (render thread running) or the bare backend.
struct Harness {
    explicit Harness(bool agent) {
        auto* backend = new NoOpDevice();
        if (agent) {
            owner = new DeviceAgent(backend);
        } else {
            owner = backend;
        }
        owner->initialize(DeviceInfo());
    }
    ~Harness() {
        owner->destroy();
        delete owner;
    }
    Device* owner{nullptr};
};

template <bool OURS>
void BM_Draws(benchmark::State& state) {
    Harness harness(OURS);
    Device* device = harness.owner;
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    DrawInfo draw;
    draw.vertexCount = 3;
    draw.instanceCount = 1;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = allocationCount.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < DRAWS_PER_FRAME; ++i) cmdBuff->draw(draw);
        device->flushCommands(&cmdBuff, 1);
        device->present();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * DRAWS_PER_FRAME);
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}
BENCHMARK_TEMPLATE(BM_Draws, false)->Name("draws_10k_per_frame/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Draws, true)->Name("draws_10k_per_frame/ours")->UseRealTime();

void BM_Updates(benchmark::State& state, bool ours, BufferFlagBit flags) {
    Harness harness(ours);
    Device* device = harness.owner;
    BufferInfo info;
    info.usage = BufferUsageBit::UNIFORM;
    info.memUsage = MemoryUsageBit::DEVICE;
    info.size = UPDATE_BYTES;
    info.flags = flags;
    std::vector<Buffer*> buffers;
    for (uint32_t i = 0; i < UPDATES_PER_FRAME; ++i) buffers.push_back(device->createBuffer(info));
    std::vector<uint8_t> data(UPDATE_BYTES, 0x5A);
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = allocationCount.load(std::memory_order_relaxed);
        for (Buffer* buffer : buffers) buffer->update(data.data(), UPDATE_BYTES);
        device->present();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    for (Buffer* buffer : buffers) {
        buffer->destroy();
        delete buffer;
    }
    state.SetItemsProcessed(state.iterations() * UPDATES_PER_FRAME);
    state.SetBytesProcessed(state.iterations() * UPDATES_PER_FRAME * UPDATE_BYTES);
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}
BENCHMARK_CAPTURE(BM_Updates, staging, false, BufferFlagBit::ENABLE_STAGING_WRITE)
    ->Name("updates_1k_256B_staging/baseline")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Updates, staging, true, BufferFlagBit::ENABLE_STAGING_WRITE)
    ->Name("updates_1k_256B_staging/ours")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Updates, queue, false, BufferFlagBit::NONE)
    ->Name("updates_1k_256B_queue_block/baseline")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Updates, queue, true, BufferFlagBit::NONE)
    ->Name("updates_1k_256B_queue_block/ours")
    ->UseRealTime();


} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
