#include "kestrel/gfx/proxy/ShaderAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"

#include <utility>

namespace ks::gfx {

ShaderAgent::ShaderAgent(Shader* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

ShaderAgent::~ShaderAgent() { agent::destructActor("ShaderDestruct", _actor); }

void ShaderAgent::doInit(const ShaderInfo& info) {
    ShaderInfo copy = info;
    Shader* actor = _actor;
    agent::record(agent::mainQueue(), "ShaderInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void ShaderAgent::doDestroy() {
    Shader* actor = _actor;
    agent::record(agent::mainQueue(), "ShaderDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
