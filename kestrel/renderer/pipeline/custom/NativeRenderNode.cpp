#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"

#include "kestrel/renderer/pipeline/custom/NativePipeline.h"

#include "kestrel/foundation/Log.h"

namespace ks::render {

uint64_t currentSetupGeneration(const PipelineRuntime* pipelineRuntime) {
    const auto* pipeline = dynamic_cast<const NativePipeline*>(pipelineRuntime);
    return pipeline ? pipeline->setupGeneration : 0;
}

NativeRenderNode::NativeRenderNode(PipelineRuntime* pipelineRuntimeIn, RenderGraph* renderGraphIn,
                                   uint32_t nodeIDIn) noexcept
    : pipelineRuntime(pipelineRuntimeIn),
      renderGraph(renderGraphIn),
      nodeID(nodeIDIn),
      setupGeneration(currentSetupGeneration(pipelineRuntimeIn)) {}

bool NativeRenderNode::isUsable(const char* operation) const { return isUsable(operation, nodeID); }

bool NativeRenderNode::isUsable(const char* operation, uint32_t vertex) const {
    if (!renderGraph) {
        KS_LOG_ERROR("render graph builder without a graph: %s ignored", operation);
        return false;
    }
    if (setupGeneration != currentSetupGeneration(pipelineRuntime)) {
        KS_LOG_ERROR("render graph builder kept past its setup: %s ignored", operation);
        return false;
    }
    if (vertex >= renderGraph->numVertices()) {
        KS_LOG_ERROR("render graph builder names no vertex (%u): %s ignored", vertex, operation);
        return false;
    }
    return true;
}

std::string NativeRenderNode::getName() const {
    if (!isUsable("getName")) return {};
    const auto& name = renderGraph->names[nodeID];
    return {name.data(), name.size()};
}

void NativeRenderNode::setName(const std::string& name) {
    if (!isUsable("setName")) return;
    renderGraph->names[nodeID].assign(name.data(), name.size());
}

void NativeRenderNode::setCustomBehavior(const std::string& name) {
    if (!isUsable("setCustomBehavior")) return;
    renderGraph->data[nodeID].custom.assign(name.data(), name.size());
}

} // namespace ks::render
