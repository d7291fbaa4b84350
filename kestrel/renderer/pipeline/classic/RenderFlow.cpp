/*
 * Keeps a list of stages and passes activation, rendering and destruction on to them, in priority
 * order once activated. Stages are reference counted and can outlive the flow, so those that leave
 * the list, or remain when the flow dies, are told to forget it.
 */
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"

#include <algorithm>

namespace ks::pipeline {

RenderFlow::RenderFlow() = default;

RenderFlow::~RenderFlow() {
    for (const auto& stage : _stages) {
        if (stage) stage->forgetFlow(this);
    }
}

void RenderFlow::forgetPipeline(const RenderPipeline* pipeline) {
    // A null pipeline, or one this flow is not attached to, changes nothing.
    if (pipeline == nullptr || _pipeline != pipeline) return;
    _pipeline = nullptr;
    for (const auto& stage : _stages) {
        if (stage) stage->forgetPipeline(pipeline);
    }
}

void RenderFlow::setStages(std::vector<IntrusivePtr<RenderStage>> stages) {
    for (const auto& stage : _stages) {
        if (!stage) continue;
        // Going from {A, B} to {B, C}, only A forgets the flow.
        const bool stays = std::find(stages.begin(), stages.end(), stage) != stages.end();
        if (!stays) stage->forgetFlow(this);
    }
    _stages = std::move(stages);
}

bool RenderFlow::initialize(const RenderFlowInfo& info) {
    _name = info.name;
    _priority = info.priority;
    _tag = info.tag;
    // Skips the call when the info's list is this flow's own.
    if (&info.stages != &_stages) setStages(info.stages);
    return true;
}

void RenderFlow::activate(RenderPipeline* pipeline) {
    _pipeline = pipeline;
    // Stable, so stages of equal priority keep the order the script gave them; null entries
    // (which only destroy expects) sort last.
    std::stable_sort(_stages.begin(), _stages.end(),
                     [](const IntrusivePtr<RenderStage>& a, const IntrusivePtr<RenderStage>& b) {
                         // Orders a null after a non-null and treats two nulls as equal, so
                         // getPriority is never reached through a null.
                         if (!a || !b) return a && !b;
                         return a->getPriority() < b->getPriority();
                     });
    for (const auto& stage : _stages) {
        if (stage) stage->activate(pipeline, this);
    }
}

void RenderFlow::render(scene::Camera* camera) {
    for (const auto& stage : _stages) {
        if (stage) stage->render(camera);
    }
}

void RenderFlow::destroy() {
    for (const auto& stage : _stages) {
        if (stage) stage->destroy();
    }
    // Runs after the stages are destroyed, and also cuts their links to this flow.
    setStages({});
}

// The first match in list order wins, and the flow keeps ownership.
RenderStage* RenderFlow::getRenderstageByName(std::string_view name) const {
    for (const auto& stage : _stages) {
        if (stage && stage->getName() == name) return stage.get();
    }
    return nullptr;
}

} // namespace ks::pipeline
