#pragma once

namespace ks {

// Whether the wide vector paths the engine chooses at run time (AVX2, fused multiply-add) may
// run. The portable paths are the ones the devices' ARM processors run; a build configured with
// KS_PORTABLE_SIMD (a build option, never a setting a game reads) runs only them.
bool wideVectorPathsAllowed();

// For tests: forces the portable paths from here on, so that tests here cover them too. The
// callers keep the answer they read first, so a test program calls it before any test runs
// (tests/support/PortableSimdSwitch.cpp).
void forcePortableVectorPaths();

} // namespace ks
