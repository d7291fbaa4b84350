// The device agent's recording path: draws recorded, flushed and executed on the render thread
// over a backend that does nothing, buffer uploads through the staging and queue paths, and
// texture uploads (one 1024 x 1024 RGBA image, 256 tiles of 64 x 64) into a backend that stages
// them as the Metal backend does ("unstaged": one that copies the texels on the CPU itself).
// "baseline" runs the same calls straight on the backend, as immediate mode would; the texture
// uploads are also set against memcpy of the same bytes. The calling thread and the render
// thread run on the first two cores the program is given.

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"

#include "bench/HeapCounter.h"
#include "bench/PinnedThreads.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace ks::gfx;

constexpr uint32_t DRAWS_PER_FRAME = 10000;
constexpr uint32_t UPDATES_PER_FRAME = 1000;
constexpr uint32_t UPDATE_BYTES = 256;

constexpr uint32_t TEXTURE_SIDE = 1024;
constexpr uint32_t TILE_SIDE = 64;
constexpr uint32_t TEXEL_BYTES = 4;

// The Empty device without its display pacing. Texture uploads go the way of the Metal backend:
// a direct call copies the texels into the frame's staging memory (three frames rotate) and
// leaves the copy into the texture to the GPU; the agent packs them into an upload buffer the
// backend hands out, which the GPU copies from, held for three frames as if in flight. With
// `staging` off the backend has no upload buffers and copies the texels into its one texel store
// row by row, as a CPU backend does.
class NoOpDevice final : public EmptyDevice {
public:
    explicit NoOpDevice(bool staging) : _staging(staging) {}

    void present() override {
        _frame = (_frame + 1) % FRAMES;
        _inFlight[_frame] = {};
    }
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* /*dst*/,
                              const BufferTextureCopy* regions, uint32_t count) override {
        std::vector<uint8_t>& target = _staging ? _frameStaging[_frame] : texels;
        target.resize(size_t(TEXTURE_SIDE) * TEXTURE_SIDE * TEXEL_BYTES);
        size_t staged = 0;
        for (uint32_t r = 0; r < count; ++r) {
            const BufferTextureCopy& region = regions[r];
            const size_t rowBytes = size_t(region.texExtent.width) * TEXEL_BYTES;
            if (_staging) {
                // Tight rows: one run into the frame's staging.
                const size_t bytes = rowBytes * region.texExtent.height;
                std::memcpy(target.data() + staged, buffers[r] + region.buffOffset, bytes);
                staged += bytes;
                continue;
            }
            for (uint32_t y = 0; y < region.texExtent.height; ++y) {
                const size_t to =
                    (size_t(region.texOffset.y + y) * TEXTURE_SIDE + size_t(region.texOffset.x)) *
                    TEXEL_BYTES;
                std::memcpy(target.data() + to, buffers[r] + region.buffOffset + y * rowBytes,
                            rowBytes);
            }
        }
    }
    UploadStaging allocateUploadStaging(size_t size) override {
        if (!_staging) return {};
        std::shared_ptr<std::vector<uint8_t>> block;
        {
            std::lock_guard<std::mutex> lock(_poolMutex);
            if (!_idle.empty()) {
                block = std::move(_idle.back());
                _idle.pop_back();
            }
        }
        if (!block) block = std::make_shared<std::vector<uint8_t>>();
        if (block->size() < size) block->resize(size);
        UploadStaging staging;
        staging.data = block->data();
        staging.size = block->size();
        // Back to the idle list when the last holder lets go.
        staging.owner = std::shared_ptr<void>(block.get(), [this, block](void*) mutable {
            std::lock_guard<std::mutex> lock(_poolMutex);
            _idle.push_back(std::move(block));
        });
        staging.issuer = this;
        return staging;
    }
    void copyStagedBuffersToTexture(const UploadStaging& staging, const uint8_t* const* /*buffers*/,
                                    Texture* /*dst*/, const BufferTextureCopy* /*regions*/,
                                    uint32_t /*count*/) override {
        // The GPU reads the upload buffer; it stays taken while the frame is in flight.
        _inFlight[_frame] = staging.owner;
    }

    std::vector<uint8_t> texels;

private:
    static constexpr uint32_t FRAMES = 3;
    bool _staging;
    uint32_t _frame{0};
    std::vector<uint8_t> _frameStaging[FRAMES];
    std::mutex _poolMutex;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> _idle;
    std::shared_ptr<void> _inFlight[FRAMES]; // last: their blocks go back to the list above
};

// A device agent (render thread running) or the bare backend. The calling thread runs on the
// first core the program is given and the render thread on the second, on both sides alike.
struct Harness {
    explicit Harness(bool agent, bool staging = true) {
        auto* backend = new NoOpDevice(staging);
        if (agent) {
            auto* proxy = new DeviceAgent(backend);
            owner = proxy;
            owner->initialize(DeviceInfo());
            if (proxy->getMessageQueue()) ks::bench::pinConsumer(*proxy->getMessageQueue());
        } else {
            owner = backend;
            owner->initialize(DeviceInfo());
        }
    }
    ~Harness() {
        owner->destroy();
        delete owner;
    }
    ks::bench::PinnedProducer pinned;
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

enum class Upload { Memcpy, Direct, Agent };

// One frame uploads the whole texture: as one region, or as tiles each from its own buffer.
void BM_TextureUpload(benchmark::State& state, Upload how, bool tiles, bool staging = true) {
    const size_t imageBytes = size_t(TEXTURE_SIDE) * TEXTURE_SIDE * TEXEL_BYTES;
    std::vector<uint8_t> image(imageBytes, 0x3C);
    // Half a page past the source's page offset: a destination at the same offset within its
    // page as its source makes every small memcpy stall on 4 KiB address aliasing.
    std::vector<uint8_t> destinationBlock(imageBytes + 4096);
    uint8_t* const destination =
        destinationBlock.data() + (2048 + reinterpret_cast<uintptr_t>(image.data()) -
                                   reinterpret_cast<uintptr_t>(destinationBlock.data())) %
                                      4096;
    std::vector<const uint8_t*> buffers;
    std::vector<BufferTextureCopy> regions;
    if (tiles) {
        const size_t tileBytes = size_t(TILE_SIDE) * TILE_SIDE * TEXEL_BYTES;
        for (uint32_t y = 0; y < TEXTURE_SIDE; y += TILE_SIDE) {
            for (uint32_t x = 0; x < TEXTURE_SIDE; x += TILE_SIDE) {
                buffers.push_back(image.data() + buffers.size() * tileBytes);
                BufferTextureCopy region;
                region.texOffset = {int32_t(x), int32_t(y), 0};
                region.texExtent = {TILE_SIDE, TILE_SIDE, 1};
                regions.push_back(region);
            }
        }
    } else {
        buffers.push_back(image.data());
        BufferTextureCopy region;
        region.texExtent = {TEXTURE_SIDE, TEXTURE_SIDE, 1};
        regions.push_back(region);
    }
    Harness harness(how == Upload::Agent, staging);
    Device* device = harness.owner;
    TextureInfo info;
    info.usage = TextureUsageBit::TRANSFER_DST | TextureUsageBit::SAMPLED;
    info.format = Format::RGBA8;
    info.width = TEXTURE_SIDE;
    info.height = TEXTURE_SIDE;
    Texture* texture = device->createTexture(info);
    for (auto _ : state) {
        if (how == Upload::Memcpy) {
            for (size_t r = 0; r < regions.size(); ++r) {
                const size_t bytes =
                    size_t(regions[r].texExtent.width) * regions[r].texExtent.height * TEXEL_BYTES;
                std::memcpy(destination + r * bytes, buffers[r], bytes);
            }
            benchmark::ClobberMemory();
        } else {
            device->copyBuffersToTexture(buffers.data(), texture, regions.data(),
                                         uint32_t(regions.size()));
            device->present();
        }
    }
    texture->destroy();
    delete texture;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imageBytes));
}
BENCHMARK_CAPTURE(BM_TextureUpload, memcpy, Upload::Memcpy, false)
    ->Name("texture_upload_1024_over_memcpy/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, agent, Upload::Agent, false)
    ->Name("texture_upload_1024_over_memcpy/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, direct, Upload::Direct, false)
    ->Name("texture_upload_1024_over_backend/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, agent, Upload::Agent, false)
    ->Name("texture_upload_1024_over_backend/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, direct, Upload::Direct, false, false)
    ->Name("texture_upload_1024_unstaged_over_backend/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, agent, Upload::Agent, false, false)
    ->Name("texture_upload_1024_unstaged_over_backend/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, memcpy, Upload::Memcpy, true)
    ->Name("texture_upload_256_tiles_over_memcpy/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, agent, Upload::Agent, true)
    ->Name("texture_upload_256_tiles_over_memcpy/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, direct, Upload::Direct, true)
    ->Name("texture_upload_256_tiles_over_backend/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextureUpload, agent, Upload::Agent, true)
    ->Name("texture_upload_256_tiles_over_backend/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
