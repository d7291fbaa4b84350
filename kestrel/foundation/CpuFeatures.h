#pragma once

namespace ks {

// Whether the wide vector paths the engine chooses at run time (AVX2, fused multiply-add) may
// run. KS_PORTABLE_SIMD=1 in the environment forces the portable paths, the ones the devices'
// ARM processors run, so that tests here cover them too; read once.
bool wideVectorPathsAllowed();

} // namespace ks
