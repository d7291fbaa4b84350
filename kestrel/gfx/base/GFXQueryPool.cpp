/*
 * Stores the pool's settings around the backend hooks and answers result lookups by id under the
 * mutex.
 */
#include "kestrel/gfx/base/GFXQueryPool.h"

namespace ks::gfx {

QueryPool::QueryPool() : GFXObject(ObjectType::QUERY_POOL) {}

QueryPool::~QueryPool() = default;

void QueryPool::initialize(const QueryPoolInfo& info) {
    _type = info.type;
    _maxQueryObjects = info.maxQueryObjects;
    _forceWait = info.forceWait;
    doInit(info);
}

void QueryPool::destroy() {
    doDestroy();
    _type = QueryType(0);
    _maxQueryObjects = 0;
}

bool QueryPool::hasResult(uint32_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _results.count(id) != 0;
}

uint64_t QueryPool::getResult(uint32_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    // operator[] adds a missing id, so hasResult answers true for it from then on; ask hasResult
    // first to tell a real 0 from no result.
    return _results[id];
}

} // namespace ks::gfx
