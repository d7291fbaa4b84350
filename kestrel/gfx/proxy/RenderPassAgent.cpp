#include "kestrel/gfx/proxy/RenderPassAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"

#include <utility>

namespace ks::gfx {

RenderPassAgent::RenderPassAgent(RenderPass* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

RenderPassAgent::~RenderPassAgent() { agent::destructActor("RenderPassDestruct", _actor); }

void RenderPassAgent::doInit(const RenderPassInfo& info) {
    // Attachments, subpasses and dependencies copied; barriers are backend objects already.
    RenderPassInfo copy = info;
    RenderPass* actor = _actor;
    agent::record(agent::mainQueue(), "RenderPassInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void RenderPassAgent::doDestroy() {
    RenderPass* actor = _actor;
    agent::record(agent::mainQueue(), "RenderPassDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
