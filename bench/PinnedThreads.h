#pragma once

// Two-thread benchmarks (a producer and its consumer) measure where the scheduler puts the
// threads as much as the code: the same loop runs at one speed on two cores sharing a cache and
// at another across them, and the placement changes from repetition to repetition. Each side of
// such a pair pins its producer to the first core the program may use and its consumer to the
// second, so both sides and every repetition run on the same two cores.

#include "kestrel/foundation/threading/MessageQueue.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <vector>

namespace ks::bench {

// The cores the program was started on (taskset), read once before any thread is pinned.
inline const std::vector<int>& allowedCores() {
    static const std::vector<int> cores = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
            }
        }
        return list;
    }();
    return cores;
}

// KS_BENCH_UNPINNED=1 leaves every thread to the scheduler, as the programs ran before they
// pinned: for comparing figures taken either way.
inline bool pinningOff() {
    static const bool off = [] {
        const char* value = std::getenv("KS_BENCH_UNPINNED");
        return value != nullptr && value[0] == '1';
    }();
    return off;
}

// Pins the calling thread to the index-th allowed core; does nothing with fewer cores than that.
inline void pinThisThread(size_t index) {
    const auto& cores = allowedCores();
    if (index >= cores.size() || pinningOff()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores[index], &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Gives the thread back every allowed core (after a pinned benchmark, for the next one).
inline void unpinThisThread() {
    const auto& cores = allowedCores();
    if (cores.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cores) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Pins the consumer thread of an engine queue, whose thread the queue makes itself: the pin
// runs there as a message.
class PinConsumerMessage final : public Message {
public:
    explicit PinConsumerMessage(size_t index) : _index(index) {}
    void execute() override { pinThisThread(_index); }
    const char* getName() const noexcept override { return "PinConsumer"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(PinConsumerMessage)

private:
    size_t _index;
};

// The queue's consumer on the second allowed core.
inline void pinConsumer(MessageQueue& queue) {
    queue.enqueue<PinConsumerMessage>(size_t{1});
    queue.kickAndWait();
}

// For the duration of one benchmark run: the producer on the first allowed core, its mask given
// back at the end.
struct PinnedProducer {
    PinnedProducer() {
        allowedCores(); // read before this thread narrows its own mask
        pinThisThread(0);
    }
    ~PinnedProducer() { unpinThisThread(); }
    PinnedProducer(const PinnedProducer&) = delete;
    PinnedProducer& operator=(const PinnedProducer&) = delete;
};

} // namespace ks::bench
