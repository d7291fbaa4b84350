#pragma once

#include "kestrel/gfx/base/GFXQueryPool.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ks::gfx {

struct KSMTLGPUQueryPool;

// Occlusion queries: a visibility-result buffer of 8 bytes per query and the ids recorded since
// the last reset, in recording order. Render thread.
class KSMTLQueryPool final : public QueryPool {
public:
    KSMTLQueryPool();
    ~KSMTLQueryPool() override;

    KSMTLGPUQueryPool* gpuQueryPool() const { return _gpuQueryPool; }
    const std::vector<uint32_t>& getQueryIds() const { return _ids; }
    std::vector<uint32_t>& queryIds() { return _ids; }
    // Publishes a read-back under the pool's mutex.
    void setResults(std::unordered_map<uint32_t, uint64_t> results);

protected:
    void doInit(const QueryPoolInfo& info) override;
    void doDestroy() override;

private:
    KSMTLGPUQueryPool* _gpuQueryPool{nullptr};
    std::vector<uint32_t> _ids;
};

} // namespace ks::gfx
