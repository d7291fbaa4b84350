/*
 * Forwards a layout's initialisation and destruction to its backend object through the main queue,
 * with no tap in between, unlike the writes of a descriptor set.
 */
#include "kestrel/gfx/proxy/DescriptorSetLayoutAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"

#include <utility>

namespace ks::gfx {

DescriptorSetLayoutAgent::DescriptorSetLayoutAgent(DescriptorSetLayout* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

DescriptorSetLayoutAgent::~DescriptorSetLayoutAgent() {
    agent::destructActor("DescriptorSetLayoutDestruct", _actor);
}

void DescriptorSetLayoutAgent::doInit(const DescriptorSetLayoutInfo& info) {
    // Bindings are copied with their immutable samplers, which are backend objects already.
    DescriptorSetLayoutInfo copy = info;
    // A local pointer is captured instead of this, so the message does not read the agent when it
    // runs.
    DescriptorSetLayout* actor = _actor;
    agent::record(agent::mainQueue(), "DescriptorSetLayoutInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void DescriptorSetLayoutAgent::doDestroy() {
    DescriptorSetLayout* actor = _actor;
    agent::record(agent::mainQueue(), "DescriptorSetLayoutDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
