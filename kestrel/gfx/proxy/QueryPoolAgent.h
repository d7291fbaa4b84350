#pragma once

#include "kestrel/gfx/base/GFXQueryPool.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend object: getters answer from this object, backend calls run
// on the render thread.
class QueryPoolAgent final : public QueryPool {
public:
    // Takes ownership of the backend object.
    explicit QueryPoolAgent(QueryPool* actor);
    ~QueryPoolAgent() override;

    // Takes the actor's results table, under the actor's lock (the render thread writes it).
    void copyResultsFromActor();

    QueryPool* getActor() const { return _actor; }

protected:
    void doInit(const QueryPoolInfo& info) override;
    void doDestroy() override;

private:
    friend class DeviceAgent; // wraps and unwraps the device's default objects

    QueryPool* _actor{nullptr};
};

} // namespace ks::gfx
