#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ks::render {

KS_FAST_THREAD_LOCAL constinit thread_local BuilderBlockPool* tBuilderBlocks = nullptr;

namespace {

// Set once the thread's pool is gone: later frees go straight to the heap.
thread_local bool poolGone = false;

// Owns the thread's pool; touched only when the pool is made, so the pointer the inline paths
// read needs no guard of its own.
struct PoolOwner {
    ~PoolOwner() {
        BuilderBlockPool* p = tBuilderBlocks;
        tBuilderBlocks = nullptr;
        delete p; // sets poolGone
    }
    void take(BuilderBlockPool* p) noexcept { tBuilderBlocks = p; }
};
thread_local PoolOwner poolOwner;

} // namespace

BuilderBlockPool::~BuilderBlockPool() {
    for (size_t c = 0; c != CLASSES; ++c) {
        while (counts[c] != 0) {
            void* block = blocks[c][--counts[c]];
            KS_POOL_UNPOISON(block, (c + 1) * GRAIN);
            ::operator delete(block);
        }
    }
    poolGone = true;
}

void* NativeRenderNode::newBlock(size_t size) {
    const size_t c = BuilderBlockPool::classOf(size);
    if (c >= BuilderBlockPool::CLASSES || poolGone) return ::operator new(size);
    if (tBuilderBlocks == nullptr) poolOwner.take(new BuilderBlockPool());
    // At the class's full size, so the block can serve any builder of its class later.
    return ::operator new((c + 1) * BuilderBlockPool::GRAIN);
}

// Never makes a pool: a thread that only frees builders gives them to the heap.
void NativeRenderNode::deleteBlock(void* p) noexcept { ::operator delete(p); }

void* NativeRenderNode::operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

const uint64_t* setupCounterOf(const PipelineRuntime* pipelineRuntime) {
    const auto* pipeline = dynamic_cast<const NativePipeline*>(pipelineRuntime);
    return pipeline ? pipeline->setupCounter() : &kNoSetupCounter;
}

} // namespace

uint64_t currentSetupGeneration(const PipelineRuntime* pipelineRuntime) {
    return *setupCounterOf(pipelineRuntime);
}

NativeRenderNode::NativeRenderNode(PipelineRuntime* pipelineRuntimeIn, RenderGraph* renderGraphIn,
                                   uint32_t nodeIDIn) noexcept
    : NativeRenderNode(pipelineRuntimeIn, renderGraphIn, nodeIDIn,
                       SetupCounter{setupCounterOf(pipelineRuntimeIn)}) {}

void NativeRenderNode::leaveScriptPool() noexcept { _scriptPool->forget(*this); }

NativeRenderNode& NativeRenderNode::operator=(const NativeRenderNode& other) noexcept {
    pipelineRuntime = other.pipelineRuntime;
    renderGraph = other.renderGraph;
    nodeID = other.nodeID;
    setupCounter = other.setupCounter;
    setupGeneration = other.setupGeneration;
    return *this;
}

bool NativeRenderNode::reportUnusable(const char* operation, uint32_t vertex) const {
    KS_FAIL_IF(!renderGraph, false, "render graph builder without a graph: %s ignored", operation);
    KS_FAIL_IF(setupGeneration != *setupCounter, false,
               "render graph builder kept past its setup: %s ignored", operation);
    KS_FAIL_IF(vertex >= renderGraph->numVertices(), false,
               "render graph builder names no vertex (%u): %s ignored", vertex, operation);
    return false;
}

std::string NativeRenderNode::getName() const {
    if (!isUsable("getName")) return {};
    const auto& name = renderGraph->names[nodeID];
    return {name.data(), name.size()};
}

void NativeRenderNode::setName(const std::string& name) {
    if (!isUsable("setName")) return;
    renderGraph->names.assign(nodeID, name);
}

void NativeRenderNode::setCustomBehavior(const std::string& name) {
    if (!isUsable("setCustomBehavior")) return;
    renderGraph->data[nodeID].custom.assign(name.data(), name.size());
}

// ---- builders kept for scripts -------------------------------------------------------------

ScriptBuilderPool::~ScriptBuilderPool() {
    // The pipeline goes: what scripts still hold is left without a graph.
    for (Kind& kind : _kinds) {
        for (Kept& kept : kind.kept) {
            if (kept.node == nullptr) continue;
            NativeSetter& native = *kept.native;
            native._scriptPool = nullptr;
            native.pipelineRuntime = nullptr;
            native.renderGraph = nullptr;
            native.setupCounter = &kNoSetupCounter;
            native.setupGeneration = 0;
            native.layoutGraph = nullptr;
        }
    }
}

ScriptBuilderPool::Kind& ScriptBuilderPool::kindOf(const std::type_info& type,
                                                   uint64_t generation) {
    Kind* found = nullptr;
    for (Kind& kind : _kinds) {
        if (*kind.type == type) {
            found = &kind;
            break;
        }
    }
    if (found == nullptr) {
        found = &_kinds.emplace_back();
        found->type = &type;
        found->generation = generation;
    }
    if (found->generation != generation) {
        // A new setup: nothing is handed out yet; the builders that went leave their places.
        std::erase_if(found->kept, [](const Kept& kept) { return kept.node == nullptr; });
        found->handed = 0;
        found->generation = generation;
    }
    return *found;
}

RenderNode* ScriptBuilderPool::reuse(const RenderNode& fresh) {
    const auto* from = dynamic_cast<const NativeSetter*>(&fresh);
    if (from == nullptr) return nullptr;
    Kind& kind = kindOf(typeid(fresh), from->setupGeneration);
    while (kind.handed < kind.kept.size()) {
        Kept& kept = kind.kept[kind.handed++];
        if (kept.node == nullptr) continue;
        // Same kind, so the same fields: the handle, and a multisample pass's subpass.
        *kept.native = *from;
        if (*kind.type == typeid(NativeMultisampleRenderPassBuilder)) {
            const auto& pass = static_cast<const NativeMultisampleRenderPassBuilder&>(fresh);
            auto& to = static_cast<NativeMultisampleRenderPassBuilder&>(*kept.node);
            to.subpassNodeID = pass.subpassNodeID;
            to.subpassLayoutID = pass.subpassLayoutID;
        }
        return kept.node;
    }
    return nullptr;
}

void ScriptBuilderPool::adopt(RenderNode& builder) {
    auto* native = dynamic_cast<NativeSetter*>(&builder);
    if (native == nullptr || native->_scriptPool != nullptr) return;
    Kind& kind = kindOf(typeid(builder), native->setupGeneration);
    kind.kept.push_back({&builder, native});
    // Counted as handed out in this setup: it goes before the ones still waiting.
    std::swap(kind.kept[kind.handed], kind.kept.back());
    ++kind.handed;
    native->_scriptPool = this;
}

size_t ScriptBuilderPool::size() const {
    size_t count = 0;
    for (const Kind& kind : _kinds) {
        for (const Kept& kept : kind.kept) count += kept.node != nullptr ? 1 : 0;
    }
    return count;
}

void ScriptBuilderPool::forget(const NativeRenderNode& builder) noexcept {
    for (Kind& kind : _kinds) {
        for (Kept& kept : kind.kept) {
            if (kept.node != nullptr &&
                static_cast<const NativeRenderNode*>(kept.native) == &builder) {
                kept.node = nullptr;
                kept.native = nullptr;
                return;
            }
        }
    }
}

} // namespace ks::render
