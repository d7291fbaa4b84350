#include "kestrel/gfx/proxy/QueryPoolAgent.h"

#include "kestrel/gfx/proxy/AgentMessage.h"

namespace ks::gfx {

using agent::record;

QueryPoolAgent::QueryPoolAgent(QueryPool* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) {
        _typedID = actor->getTypedID();
        _type = actor->getType();
        _maxQueryObjects = actor->getMaxQueryObjects();
    }
}

QueryPoolAgent::~QueryPoolAgent() { agent::destructActor("QueryDestruct", _actor); }

void QueryPoolAgent::copyResultsFromActor() {
    if (_actor == nullptr || _actor == this) return;
    // The base's protected lock and table, reached on the actor by member pointer.
    std::mutex QueryPool::*mutex = &QueryPoolAgent::_mutex;
    auto QueryPool::*results = &QueryPoolAgent::_results;
    std::lock_guard<std::mutex> actorLock(_actor->*mutex);
    std::lock_guard<std::mutex> ownLock(_mutex);
    _results = _actor->*results;
}

void QueryPoolAgent::doInit(const QueryPoolInfo& info) {
    QueryPool* actor = _actor;
    record(agent::mainQueue(), "QueryInit", [actor, info] { actor->initialize(info); });
}

void QueryPoolAgent::doDestroy() {
    QueryPool* actor = _actor;
    record(agent::mainQueue(), "QueryDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
