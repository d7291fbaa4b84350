#include "kestrel/gfx/proxy/PipelineStateAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/PipelineLayoutAgent.h"
#include "kestrel/gfx/proxy/RenderPassAgent.h"
#include "kestrel/gfx/proxy/ShaderAgent.h"

#include <utility>

namespace ks::gfx {

PipelineStateAgent::PipelineStateAgent(PipelineState* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

PipelineStateAgent::~PipelineStateAgent() { agent::destructActor("PipelineStateDestruct", _actor); }

void PipelineStateAgent::doInit(const PipelineStateInfo& info) {
    KS_FAIL_IF(info.shader == nullptr || info.pipelineLayout == nullptr, ,
               "PipelineStateAgent %u: initialize refused, no shader or pipeline layout",
               _objectID);
    PipelineStateInfo copy = info;
    copy.shader = agent::actorOf<ShaderAgent>(info.shader);
    copy.pipelineLayout = agent::actorOf<PipelineLayoutAgent>(info.pipelineLayout);
    copy.renderPass = agent::actorOf<RenderPassAgent>(info.renderPass);
    PipelineState* actor = _actor;
    agent::record(agent::mainQueue(), "PipelineStateInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void PipelineStateAgent::doDestroy() {
    PipelineState* actor = _actor;
    agent::record(agent::mainQueue(), "PipelineStateDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
