// Producer -> consumer throughput of the render-command queue against two baselines moving the
// same payloads with the same batch signalling (the producer publishes 1,024 messages, then wakes
// the consumer; at the end of an iteration it waits for the consumer to drain): concurrentqueue
// with tokens and bulk dequeue, and a plain single-producer single-consumer ring. Messages of 16,
// 64 and 256 bytes; the time is wall time, as the work is split over two threads. Also the cost
// of chunk recycling over 1,000 frames. Producer and consumer run on the first two cores the
// program is given, on every side of a pair (bench/PinnedThreads.h).
#include "kestrel/foundation/threading/MessageQueue.h"

#include "bench/PinnedThreads.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <concurrentqueue.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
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
    // Written as the engine's own messages are: run and destroyed in one virtual call.
    KS_MESSAGE_EXECUTE_AND_DESTROY(PayloadMessage)

private:
    Payload<N> _payload;
    uint64_t* _sink;
};

template <size_t N>
void BM_MessageQueue(benchmark::State& state) {
    ks::bench::PinnedProducer pinned;
    ks::MessageQueue queue;
    queue.setImmediateMode(false);
    queue.runConsumerThread();
    ks::bench::pinConsumer(queue);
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

// A counter one thread raises and another waits on: the batch wake-up and the drain wait.
class Signal {
public:
    void raise(uint64_t value) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _value = value;
        }
        _condition.notify_all();
    }
    // Waits until the counter reaches at least value; returns the counter.
    uint64_t waitFor(uint64_t value) {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [&] { return _value >= value; });
        return _value;
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    uint64_t _value{0};
};

// The consumer of both baselines: takes what is there, sleeps on the batch signal when nothing
// is, and tells the producer how far it got once it has caught up with a drain request.
struct ConsumerSide {
    Signal published; // batches published so far
    Signal drained;   // messages consumed, raised when the consumer runs dry
    std::atomic<bool> stop{false};
    uint64_t sink{0};
};

template <size_t N>
void BM_ConcurrentQueue(benchmark::State& state) {
    moodycamel::ConcurrentQueue<Payload<N>> queue(BATCH * 4);
    ks::bench::PinnedProducer pinned;
    ConsumerSide side;
    std::thread consumer([&] {
        ks::bench::pinThisThread(1);
        moodycamel::ConsumerToken token(queue);
        Payload<N> items[256];
        uint64_t consumed = 0;
        uint64_t seenBatches = 0;
        for (;;) {
            const size_t count = queue.try_dequeue_bulk(token, items, 256);
            for (size_t i = 0; i < count; ++i)
                side.sink += items[i].bytes[0] + items[i].bytes[N - 1];
            consumed += count;
            if (count > 0) continue;
            side.drained.raise(consumed);
            if (side.stop.load()) break;
            seenBatches = side.published.waitFor(seenBatches + 1);
        }
    });
    moodycamel::ProducerToken token(queue);
    const Payload<N> payload = makePayload<N>(7);
    uint64_t produced = 0;
    uint64_t batches = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < BATCHES_PER_ITERATION; ++b) {
            for (uint32_t i = 0; i < BATCH; ++i) queue.enqueue(token, payload);
            side.published.raise(++batches);
        }
        produced += MESSAGES_PER_ITERATION;
        side.drained.waitFor(produced);
    }
    side.stop.store(true);
    side.published.raise(++batches);
    consumer.join();
    benchmark::DoNotOptimize(side.sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * MESSAGES_PER_ITERATION);
}

// A fixed ring of payload slots: the producer publishes its write position once per batch.
template <size_t N>
void BM_Ring(benchmark::State& state) {
    constexpr uint64_t SLOTS = 8192;
    std::vector<Payload<N>> slots(SLOTS);
    alignas(64) std::atomic<uint64_t> head{0}; // next slot the consumer reads
    alignas(64) std::atomic<uint64_t> tail{0}; // slots published by the producer
    ks::bench::PinnedProducer pinned;
    ConsumerSide side;
    std::thread consumer([&] {
        ks::bench::pinThisThread(1);
        uint64_t at = 0;
        uint64_t seenBatches = 0;
        for (;;) {
            const uint64_t end = tail.load(std::memory_order_acquire);
            for (; at < end; ++at) {
                const Payload<N>& item = slots[at % SLOTS];
                side.sink += item.bytes[0] + item.bytes[N - 1];
            }
            head.store(at, std::memory_order_release);
            if (tail.load(std::memory_order_acquire) != at) continue;
            side.drained.raise(at);
            if (side.stop.load()) break;
            seenBatches = side.published.waitFor(seenBatches + 1);
        }
    });
    const Payload<N> payload = makePayload<N>(7);
    uint64_t written = 0;
    uint64_t knownHead = 0;
    uint64_t batches = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < BATCHES_PER_ITERATION; ++b) {
            for (uint32_t i = 0; i < BATCH; ++i) {
                while (written - knownHead == SLOTS) { // full: publish, wake, wait for room
                    tail.store(written, std::memory_order_release);
                    side.published.raise(++batches);
                    std::this_thread::yield();
                    knownHead = head.load(std::memory_order_acquire);
                }
                slots[written % SLOTS] = payload;
                ++written;
            }
            tail.store(written, std::memory_order_release);
            side.published.raise(++batches);
        }
        side.drained.waitFor(written);
    }
    side.stop.store(true);
    side.published.raise(++batches);
    consumer.join();
    benchmark::DoNotOptimize(side.sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * MESSAGES_PER_ITERATION);
}

BENCHMARK_TEMPLATE(BM_ConcurrentQueue, 16)->Name("payload16/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 16)->Name("payload16/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Ring, 16)->Name("payload16_over_ring/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 16)->Name("payload16_over_ring/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_ConcurrentQueue, 64)->Name("payload64/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 64)->Name("payload64/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Ring, 64)->Name("payload64_over_ring/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 64)->Name("payload64_over_ring/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_ConcurrentQueue, 256)->Name("payload256/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 256)->Name("payload256/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Ring, 256)->Name("payload256_over_ring/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MessageQueue, 256)->Name("payload256_over_ring/ours")->UseRealTime();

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
