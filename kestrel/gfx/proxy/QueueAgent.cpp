#include "kestrel/gfx/proxy/QueueAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/CommandBufferAgent.h"

namespace ks::gfx {

using agent::record;

QueueAgent::QueueAgent(Queue* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

QueueAgent::~QueueAgent() { agent::destructActor("QueueDestruct", _actor); }

void QueueAgent::submit(CommandBuffer* const* cmdBuffs, uint32_t count) {
    if (count == 0) return;
    KS_FAIL_IF(cmdBuffs == nullptr, , "QueueAgent::submit refused: no command buffers");
    for (uint32_t i = 0; i < count; ++i) {
        KS_FAIL_IF(cmdBuffs[i] == nullptr, ,
                   "QueueAgent::submit refused: command buffer %u is null", i);
    }
    MessageQueue* queue = agent::mainQueue();
    CommandBuffer** actors =
        agent::allocateArray<CommandBuffer*>(queue, count, "QueueAgent::submit");
    if (actors == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        actors[i] = agent::actorOf<CommandBufferAgent>(cmdBuffs[i]);
    }
    Queue* actor = _actor;
    record(queue, "QueueSubmit", [actor, actors, count] { actor->submit(actors, count); });
}

void QueueAgent::doInit(const QueueInfo& info) {
    Queue* actor = _actor;
    record(agent::mainQueue(), "QueueInit", [actor, info] { actor->initialize(info); });
}

void QueueAgent::doDestroy() {
    Queue* actor = _actor;
    record(agent::mainQueue(), "QueueDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
