#include "kestrel/gfx/proxy/PipelineLayoutAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/DescriptorSetLayoutAgent.h"

#include <utility>

namespace ks::gfx {

PipelineLayoutAgent::PipelineLayoutAgent(PipelineLayout* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

PipelineLayoutAgent::~PipelineLayoutAgent() {
    agent::destructActor("PipelineLayoutDestruct", _actor);
}

void PipelineLayoutAgent::doInit(const PipelineLayoutInfo& info) {
    PipelineLayoutInfo copy;
    copy.setLayouts.reserve(info.setLayouts.size());
    for (size_t i = 0; i < info.setLayouts.size(); ++i) {
        KS_FAIL_IF(info.setLayouts[i] == nullptr, ,
                   "PipelineLayoutAgent %u: initialize refused, set layout %zu is null", _objectID,
                   i);
        copy.setLayouts.push_back(agent::actorOf<DescriptorSetLayoutAgent>(info.setLayouts[i]));
    }
    PipelineLayout* actor = _actor;
    agent::record(agent::mainQueue(), "PipelineLayoutInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void PipelineLayoutAgent::doDestroy() {
    PipelineLayout* actor = _actor;
    agent::record(agent::mainQueue(), "PipelineLayoutDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
