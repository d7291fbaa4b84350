#include "kestrel/foundation/threading/DummyJobGraph.h"

#include "kestrel/foundation/Log.h"

namespace ks {

namespace {

struct NodePool {
    DummyGraphNode* freeList{nullptr};
    std::vector<std::unique_ptr<DummyGraphNode[]>> blocks;
};

// Never destroyed: graphs owned by other process-wide objects may return nodes at exit.
NodePool& nodePool() {
    static NodePool* pool = new NodePool();
    return *pool;
}

} // namespace

DummyGraphNode::DummyGraphNode() {
    _successors.max_load_factor(1.0f);
    _predecessors.max_load_factor(1.0f);
}

DummyGraphNode::~DummyGraphNode() = default;

DummyGraphNode* DummyGraphNode::alloc() {
    NodePool& pool = nodePool();
    if (pool.freeList == nullptr) {
        auto block = std::make_unique<DummyGraphNode[]>(NODES_PER_BLOCK);
        for (uint32_t i = 0; i + 1 < NODES_PER_BLOCK; ++i) block[i]._next = &block[i + 1];
        block[NODES_PER_BLOCK - 1]._next = nullptr;
        pool.freeList = &block[0];
        pool.blocks.push_back(std::move(block));
    }
    DummyGraphNode* node = pool.freeList;
    pool.freeList = node->_next;
    node->_next = nullptr;
    // clear() keeps the bucket arrays for the next use.
    node->_successors.clear();
    node->_predecessors.clear();
    node->_task.reset();
    node->_visitingChain = 0;
    return node;
}

void DummyGraphNode::free(DummyGraphNode* node) {
    if (node == nullptr) return;
    NodePool& pool = nodePool();
    node->_next = pool.freeList;
    pool.freeList = node;
}

size_t DummyGraphNode::getBlockCount() { return nodePool().blocks.size(); }

size_t DummyGraphNode::getFreeNodeCount() {
    size_t count = 0;
    for (const DummyGraphNode* node = nodePool().freeList; node != nullptr; node = node->_next)
        ++count;
    return count;
}

DummyJobGraph::~DummyJobGraph() {
    for (DummyGraphNode* node : _nodes) DummyGraphNode::free(node);
}

bool DummyJobGraph::isValidStep(uint32_t step) {
    if (step == 0) {
        KS_LOG_ERROR_POS("DummyJobGraph: a for-each-index job needs a step above 0");
        return false;
    }
    return true;
}

uint32_t DummyJobGraph::addNode(std::unique_ptr<DummyGraphNodeTaskItf> task) {
    DummyGraphNode* node = DummyGraphNode::alloc();
    node->_task = std::move(task);
    node->_generation = _generation;
    _nodes.push_back(node);
    return static_cast<uint32_t>(_nodes.size() - 1);
}

bool DummyJobGraph::makeEdge(uint32_t before, uint32_t after) {
    const auto count = static_cast<uint32_t>(_nodes.size());
    if (before >= count || after >= count || before == after) {
        KS_LOG_ERROR_POS("DummyJobGraph: no edge from job %u to job %u (%u jobs)", before, after,
                         count);
        return false;
    }
    _nodes[before]->_successors.insert(_nodes[after]);
    _nodes[after]->_predecessors.insert(_nodes[before]);
    return true;
}

void DummyJobGraph::runNode(DummyGraphNode* node, uint64_t chain) {
    // A node may be re-entered through a successor loop while it still walks its predecessors;
    // only a walk through predecessors alone (the same chain) that comes back is a cycle, and
    // it would recurse forever.
    if (node->_visitingChain == chain) {
        KS_LOG_WARNING("DummyJobGraph: dependency cycle, a job runs out of order");
        return;
    }
    const uint64_t outerChain = node->_visitingChain;
    node->_visitingChain = chain;
    for (DummyGraphNode* predecessor : node->_predecessors) {
        if (predecessor->_generation == _generation) runNode(predecessor, chain);
    }
    if (node->_generation == _generation) {
        if (node->_task) node->_task->execute();
        node->_generation = _generation + 1;
    }
    node->_visitingChain = outerChain;
    for (DummyGraphNode* successor : node->_successors) {
        if (successor->_generation == _generation) runNode(successor, ++_chainCount);
    }
}

void DummyJobGraph::run() {
    for (DummyGraphNode* node : _nodes) {
        if (node->_generation == _generation) runNode(node, ++_chainCount);
    }
    ++_generation;
    for (DummyGraphNode* node : _nodes) DummyGraphNode::free(node);
    _nodes.clear();
}

} // namespace ks
