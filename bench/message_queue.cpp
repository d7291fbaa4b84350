// Producer -> consumer throughput of the render-command queue against two baselines moving the
// same payloads with the same batch signalling (the producer publishes 1,024 messages, then wakes
// the consumer; at the end of an iteration it waits for the consumer to drain): concurrentqueue
// with tokens and bulk dequeue, and a plain single-producer single-consumer ring. Messages of 16,
// 64 and 256 bytes; the time is wall time, as the work is split over two threads. The "paired"
// rows run ours and concurrentqueue in one process, iteration by iteration, and give the median
// of the iterations' ratios. Also the cost of chunk recycling over 1,000 frames. Producer and
// consumer run on the first two cores the program is given, on every side of a pair
// (bench/PinnedThreads.h).
#include "kestrel/foundation/threading/MessageQueue.h"

#include "bench/PinnedThreads.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <concurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Our queue with its consumer thread on the second core. One iteration: 64 batches, each
// published as a frame is, then the wait for the consumer to catch up.
template <size_t N>
class OursSide {
public:
    OursSide() {
        _queue.setImmediateMode(false);
        _queue.runConsumerThread();
        ks::bench::pinConsumer(_queue);
    }
    ~OursSide() {
        _queue.terminateConsumerThread();
        benchmark::DoNotOptimize(_sink);
    }
    void iteration() {
        for (uint32_t b = 0; b < BATCHES_PER_ITERATION; ++b) {
            for (uint32_t i = 0; i < BATCH; ++i) {
                _queue.enqueue<PayloadMessage<N>>(_payload, &_sink);
            }
            _queue.freeChunksInFreeQueue();
            _queue.finishWriting();
        }
        _queue.kickAndWait(); // the time includes the consumer catching up
    }

private:
    ks::MessageQueue _queue;
    uint64_t _sink{0}; // touched by the consumer only, read after it has stopped
    const Payload<N> _payload = makePayload<N>(7);
};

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

// concurrentqueue with tokens and bulk dequeue, its consumer on the second core; the same
// iteration as ours.
template <size_t N>
class ConcurrentQueueSide {
public:
    ConcurrentQueueSide() : _consumer([this] { consume(); }) {}
    ~ConcurrentQueueSide() {
        _side.stop.store(true);
        _side.published.raise(++_batches);
        _consumer.join();
        benchmark::DoNotOptimize(_side.sink);
    }
    void iteration() {
        for (uint32_t b = 0; b < BATCHES_PER_ITERATION; ++b) {
            for (uint32_t i = 0; i < BATCH; ++i) _queue.enqueue(_token, _payload);
            _side.published.raise(++_batches);
        }
        _produced += MESSAGES_PER_ITERATION;
        _side.drained.waitFor(_produced);
    }

private:
    void consume() {
        ks::bench::pinThisThread(1);
        moodycamel::ConsumerToken token(_queue);
        Payload<N> items[256];
        uint64_t consumed = 0;
        uint64_t seenBatches = 0;
        for (;;) {
            const size_t count = _queue.try_dequeue_bulk(token, items, 256);
            for (size_t i = 0; i < count; ++i) {
                _side.sink += items[i].bytes[0] + items[i].bytes[N - 1];
            }
            consumed += count;
            if (count > 0) continue;
            _side.drained.raise(consumed);
            if (_side.stop.load()) break;
            seenBatches = _side.published.waitFor(seenBatches + 1);
        }
    }

    moodycamel::ConcurrentQueue<Payload<N>> _queue{BATCH * 4};
    moodycamel::ProducerToken _token{_queue};
    ConsumerSide _side;
    const Payload<N> _payload = makePayload<N>(7);
    uint64_t _produced{0};
    uint64_t _batches{0};
    std::thread _consumer; // last: starts once everything it uses is built
};

// One side on its own: ours or the concurrentqueue baseline.
template <typename Side>
void BM_Side(benchmark::State& state) {
    ks::bench::PinnedProducer pinned;
    Side side;
    for (auto _ : state) side.iteration();
    state.SetItemsProcessed(int64_t(state.iterations()) * MESSAGES_PER_ITERATION);
}

// Both sides in one run, an iteration of each back to back (in turns, which one goes first):
// the cost of moving a line between the two cores changes from minute to minute on a virtual
// machine, by up to 4x for the same work, and two iterations a millisecond apart pay the same.
// The counters give the median, first and third quartile of the iterations' ratios.
template <size_t N>
void BM_Paired(benchmark::State& state) {
    ks::bench::PinnedProducer pinned;
    OursSide<N> ours;
    ConcurrentQueueSide<N> baseline;
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto& side) {
        const Clock::time_point start = Clock::now();
        side.iteration();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> ratios;
    for (auto _ : state) {
        double oursTime = 0;
        double baselineTime = 0;
        if (ratios.size() % 2 == 0) {
            oursTime = timed(ours);
            baselineTime = timed(baseline);
        } else {
            baselineTime = timed(baseline);
            oursTime = timed(ours);
        }
        ratios.push_back(oursTime / baselineTime);
    }
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&](double q) { return ratios[size_t(q * double(ratios.size() - 1))]; };
    if (!ratios.empty()) {
        state.counters["ratio_median"] = at(0.5);
        state.counters["ratio_q1"] = at(0.25);
        state.counters["ratio_q3"] = at(0.75);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * MESSAGES_PER_ITERATION);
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

BENCHMARK_TEMPLATE(BM_Paired, 16)->Name("payload16_paired")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Paired, 64)->Name("payload64_paired")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Paired, 256)->Name("payload256_paired")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, ConcurrentQueueSide<16>)->Name("payload16/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, OursSide<16>)->Name("payload16/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Ring, 16)->Name("payload16_over_ring/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, OursSide<16>)->Name("payload16_over_ring/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, ConcurrentQueueSide<64>)->Name("payload64/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, OursSide<64>)->Name("payload64/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Ring, 64)->Name("payload64_over_ring/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, OursSide<64>)->Name("payload64_over_ring/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, ConcurrentQueueSide<256>)->Name("payload256/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, OursSide<256>)->Name("payload256/ours")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Ring, 256)->Name("payload256_over_ring/baseline")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Side, OursSide<256>)->Name("payload256_over_ring/ours")->UseRealTime();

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
