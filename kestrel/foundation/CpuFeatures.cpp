#include "kestrel/foundation/CpuFeatures.h"

#include <atomic>

namespace ks {

namespace {
constinit std::atomic<bool> gPortableForced{false};
} // namespace

bool wideVectorPathsAllowed() {
#ifdef KS_PORTABLE_SIMD_ONLY
    return false;
#else
    return !gPortableForced.load(std::memory_order_relaxed);
#endif
}

void forcePortableVectorPaths() { gPortableForced.store(true, std::memory_order_relaxed); }

} // namespace ks
