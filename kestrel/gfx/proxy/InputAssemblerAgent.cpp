#include "kestrel/gfx/proxy/InputAssemblerAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/BufferAgent.h"

#include <utility>

namespace ks::gfx {

InputAssemblerAgent::InputAssemblerAgent(InputAssembler* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

InputAssemblerAgent::~InputAssemblerAgent() {
    agent::destructActor("InputAssemblerDestruct", _actor);
}

void InputAssemblerAgent::doInit(const InputAssemblerInfo& info) {
    InputAssemblerInfo copy;
    copy.attributes = info.attributes;
    copy.vertexBuffers.reserve(info.vertexBuffers.size());
    for (size_t i = 0; i < info.vertexBuffers.size(); ++i) {
        KS_FAIL_IF(info.vertexBuffers[i] == nullptr, ,
                   "InputAssemblerAgent %u: initialize refused, vertex buffer %zu is null",
                   _objectID, i);
        copy.vertexBuffers.push_back(agent::actorOf<BufferAgent>(info.vertexBuffers[i]));
    }
    copy.indexBuffer = agent::actorOf<BufferAgent>(info.indexBuffer);
    copy.indirectBuffer = agent::actorOf<BufferAgent>(info.indirectBuffer);
    InputAssembler* actor = _actor;
    agent::record(agent::mainQueue(), "InputAssemblerInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void InputAssemblerAgent::doDestroy() {
    InputAssembler* actor = _actor;
    agent::record(agent::mainQueue(), "InputAssemblerDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
