#include "kestrel/foundation/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace ks {

bool wideVectorPathsAllowed() {
    static const bool allowed = [] {
        const char* portable = std::getenv("KS_PORTABLE_SIMD");
        return portable == nullptr || *portable == '\0' || std::strcmp(portable, "0") == 0;
    }();
    return allowed;
}

} // namespace ks
