#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ks {

class DummyGraphNodeTaskItf {
public:
    virtual ~DummyGraphNodeTaskItf() = default;
    virtual void execute() = 0;
};

template <typename Function>
class DummyGraphNodeTaskImpl final : public DummyGraphNodeTaskItf {
public:
    explicit DummyGraphNodeTaskImpl(Function function) : _function(std::move(function)) {}
    void execute() override { _function(); }

private:
    Function _function;
};

// A job of a DummyJobGraph. Nodes come from a process-wide pool, 64 per block, recycled through
// a free list; the pool is not locked, so graphs are built and run on one thread at a time.
class DummyGraphNode final {
public:
    static constexpr uint32_t NODES_PER_BLOCK = 64;

    DummyGraphNode();
    ~DummyGraphNode();
    DummyGraphNode(const DummyGraphNode&) = delete;
    DummyGraphNode& operator=(const DummyGraphNode&) = delete;

    // The first free node with empty edge sets and no task.
    static DummyGraphNode* alloc();
    // Pushes the node onto the front of the free list; its task is deleted at its next alloc.
    static void free(DummyGraphNode* node);

private:
    static size_t getBlockCount();
    static size_t getFreeNodeCount();

    friend class DummyJobGraph;
    friend struct DummyJobGraphTestAccess;

    std::unique_ptr<DummyGraphNodeTaskItf> _task;
    std::unordered_set<DummyGraphNode*> _successors;
    std::unordered_set<DummyGraphNode*> _predecessors;
    DummyGraphNode* _next{nullptr};
    uint32_t _generation{0};
    uint64_t _visitingChain{0}; // the walk through predecessors it is in; breaks cycles
};

// The job graph in its single-threaded form: run() executes every job inline on the calling
// thread, each after its predecessors and before its successors, then empties the graph.
class DummyJobGraph final {
public:
    static constexpr uint32_t INVALID_JOB = UINT32_MAX;

    DummyJobGraph() = default;
    ~DummyJobGraph();
    DummyJobGraph(const DummyJobGraph&) = delete;
    DummyJobGraph& operator=(const DummyJobGraph&) = delete;

    // A job that calls function(). Returns its id in this graph.
    template <typename Function>
    uint32_t createJob(Function&& function);

    // A job that calls function(index) for index = begin, begin + step, ... below end.
    // INVALID_JOB (and a log line) for a step of 0.
    template <typename Function>
    uint32_t createForEachIndexJob(uint32_t begin, uint32_t end, uint32_t step,
                                   Function&& function);

    // `after` runs after `before`; an unknown id or an edge from a job to itself is refused.
    bool makeEdge(uint32_t before, uint32_t after);

    void run();

    uint32_t getJobCount() const { return static_cast<uint32_t>(_nodes.size()); }

private:
    friend struct DummyJobGraphTestAccess;

    uint32_t addNode(std::unique_ptr<DummyGraphNodeTaskItf> task);
    void runNode(DummyGraphNode* node, uint64_t chain);
    static bool isValidStep(uint32_t step);

    std::vector<DummyGraphNode*> _nodes;
    uint32_t _generation{0};
    uint64_t _chainCount{0};
};

template <typename Function>
uint32_t DummyJobGraph::createJob(Function&& function) {
    using Impl = DummyGraphNodeTaskImpl<std::decay_t<Function>>;
    return addNode(std::make_unique<Impl>(std::forward<Function>(function)));
}

template <typename Function>
uint32_t DummyJobGraph::createForEachIndexJob(uint32_t begin, uint32_t end, uint32_t step,
                                              Function&& function) {
    if (!isValidStep(step)) return INVALID_JOB;
    return createJob([begin, end, step, function = std::forward<Function>(function)]() mutable {
        // Stepping by the distance left, so an index near UINT32_MAX cannot wrap around.
        for (uint32_t index = begin; index < end; index += step) {
            function(index);
            if (end - index <= step) break;
        }
    });
}

} // namespace ks
