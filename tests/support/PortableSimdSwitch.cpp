// Compiled into the test programs that CTest runs a second time on the portable vector paths
// (tests/CMakeLists.txt, <program>_portable_simd). KS_PORTABLE_SIMD=1 in a test's environment
// forces those paths before any test runs; the engine itself reads no such setting.
#include "kestrel/foundation/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace {

[[maybe_unused]] const bool gPortableSimdFromEnvironment = [] {
    const char* portable = std::getenv("KS_PORTABLE_SIMD");
    const bool forced = portable != nullptr && *portable != '\0' && std::strcmp(portable, "0") != 0;
    if (forced) ks::forcePortableVectorPaths();
    return forced;
}();

} // namespace
