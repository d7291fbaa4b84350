#include "kestrel/foundation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>

// A shipped game reads no setting that turns the wide paths off: only the test switch does.
// The environment is set before the first read, as a launcher would set it.
TEST(CpuFeatures, OnlyTheTestSwitchForcesThePortablePaths) {
    ASSERT_EQ(setenv("KS_PORTABLE_SIMD", "1", 1), 0);
#ifdef KS_PORTABLE_SIMD_ONLY
    EXPECT_FALSE(ks::wideVectorPathsAllowed()) << "built to run only the portable paths";
#else
    EXPECT_TRUE(ks::wideVectorPathsAllowed()) << "the environment chose the paths";
#endif
    unsetenv("KS_PORTABLE_SIMD");
    ks::forcePortableVectorPaths();
    EXPECT_FALSE(ks::wideVectorPathsAllowed());
}
