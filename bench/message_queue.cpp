// Producer -> consumer throughput of the render-command queue beside raw concurrentqueue moving
// the same payloads, and the cost of chunk recycling over 1,000 frames.
#include "kestrel/foundation/threading/MessageQueue.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t BATCH = 1024; // messages published together, as one frame's worth
constexpr uint32_t BATCHES_PER_ITERATION = 64;
constexpr uint32_t MESSAGES_PER_ITERATION = BATCH * BATCHES_PER_ITERATION;

template <size_t N>
struct Payload {
    uint8_t bytes[N];
};

template <size_t N>
Payload<N> makePayload(uint32_t i) {
    Payload<N> payload;
    for (size_t b = 0; b < N; ++b) payload.bytes[b] = static_cast<uint8_t>(i + b);
    return payload;
}

template <size_t N>
class PayloadMessage final : public ks::Message {
public:
    PayloadMessage(const Payload<N>& payload, uint64_t* sink) : _payload(payload), _sink(sink) {}
    void execute() override { *_sink += _payload.bytes[0] + _payload.bytes[N - 1]; }
    const char* getName() const noexcept override { return "Payload"; }

private:
    Payload<N> _payload;
    uint64_t* _sink;
};

template <size_t N>
void BM_MessageQueue(benchmark::State& state) {
    ks::MessageQueue queue;
    queue.setImmediateMode(false);
    queue.runConsumerThread();
    uint64_t sink = 0; // touched by the consumer only, read after the final wait
    const Payload<N> payload = makePayload<N>(7);
    for (auto _ : state) {
        for (uint32_t b = 0; b < BATCHES_PER_ITERATION; ++b) {
            for (uint32_t i = 0; i < BATCH; ++i) queue.enqueue<PayloadMessage<N>>(payload, &sink);
            queue.freeChunksInFreeQueue();
            queue.finishWriting();
        }
        queue.kickAndWait(); // the time includes the consumer catching up
    }
    queue.terminateConsumerThread();
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * MESSAGES_PER_ITERATION);
}

template <size_t N>
void BM_ConcurrentQueue(benchmark::State& state) {
    moodycamel::ConcurrentQueue<Payload<N>> queue(BATCH * 4);
    std::atomic<uint64_t> consumed{0};
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        moodycamel::ConsumerToken token(queue);
        uint64_t sink = 0;
        Payload<N> item;
        while (!stop.load(std::memory_order_relaxed)) {
            if (queue.try_dequeue(token, item)) {
                sink += item.bytes[0] + item.bytes[N - 1];
                consumed.fetch_add(1, std::memory_order_release);
            } else {
                std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(sink);
    });
    moodycamel::ProducerToken token(queue);
    const Payload<N> payload = makePayload<N>(7);
    uint64_t produced = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < MESSAGES_PER_ITERATION; ++i) queue.enqueue(token, payload);
        produced += MESSAGES_PER_ITERATION;
        while (consumed.load(std::memory_order_acquire) < produced) std::this_thread::yield();
    }
    stop.store(true);
    consumer.join();
    state.SetItemsProcessed(int64_t(state.iterations()) * MESSAGES_PER_ITERATION);
}

BENCHMARK_TEMPLATE(BM_ConcurrentQueue, 16)->Name("payload16/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 16)->Name("payload16/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_ConcurrentQueue, 64)->Name("payload64/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 64)->Name("payload64/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_ConcurrentQueue, 256)->Name("payload256/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 256)->Name("payload256/ours")->UseRealTime();

// 1,000 frames of 256 KiB each: every frame leaves four chunks that must come back through the
// pool rather than from malloc.
void BM_ChunkRecycling(benchmark::State& state) {
    constexpr uint32_t FRAMES = 1000;
    constexpr uint32_t BLOCKS_PER_FRAME = 64;
    constexpr uint32_t BLOCK_SIZE = 4096;
    ks::MessageQueue queue;
    queue.setImmediateMode(false);
    queue.runConsumerThread();
    for (auto _ : state) {
        for (uint32_t frame = 0; frame < FRAMES; ++frame) {
            for (uint32_t i = 0; i < BLOCKS_PER_FRAME; ++i) {
                benchmark::DoNotOptimize(queue.allocateBlock(BLOCK_SIZE));
            }
            queue.freeChunksInFreeQueue();
            queue.finishWriting();
        }
        queue.kickAndWait();
    }
    queue.terminateConsumerThread();
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
    state.SetLabel("items = frames");
}
BENCHMARK(BM_ChunkRecycling)
    ->Name("chunkRecycling/1000frames")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
