#pragma once

#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ks::gfx {

// Not reference-counted: deleted by its owner. Results are written by the backend's completion
// side and read by the main thread, hence the mutex.
class QueryPool : public GFXObject {
public:
    QueryPool();
    ~QueryPool() override;

    void initialize(const QueryPoolInfo& info);
    void destroy();

    QueryType getType() const { return _type; }
    uint32_t getMaxQueryObjects() const { return _maxQueryObjects; }
    bool getForceWait() const { return _forceWait; }
    bool hasResult(uint32_t id);
    // An id with no result yet is entered with 0.
    uint64_t getResult(uint32_t id);

protected:
    virtual void doInit(const QueryPoolInfo& info) = 0;
    virtual void doDestroy() = 0;

    QueryType _type{QueryType::OCCLUSION};
    uint32_t _maxQueryObjects{0};
    bool _forceWait{true};
    std::mutex _mutex;
    std::unordered_map<uint32_t, uint64_t> _results;
};

} // namespace ks::gfx
