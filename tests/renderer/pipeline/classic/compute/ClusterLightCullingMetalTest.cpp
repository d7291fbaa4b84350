// The cluster programs on the Metal device: the explicit form goes through its GLSL to SPIR-V to
// MSL translation and comes out as kernels of the formatted work-group size.

#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"
#include "tests/gfx/metal/MetalTestSupport.h"
#include "tests/renderer/pipeline/classic/compute/ClusterLightCullingAccess.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using ks::gfx::KSMTLShader;
using ks::pipeline::ClusterLightCulling;
using ks::pipeline::ClusterLightCullingAccess;

class ClusterLightCullingMetalTest : public ks::gfx::test::MetalDeviceTest {};

TEST_F(ClusterLightCullingMetalTest, ProgramsTranslateToKernelsOfTheirWorkGroupSize) {
    ClusterLightCulling culling(nullptr);
    culling.initialize(device);
    ASSERT_TRUE(culling.isInitialized());
    const uint32_t z = culling.getClusterZThreads();
    const std::array<uint32_t, 3> sizes[] = {{16, 8, z}, {1, 1, 1}, {16, 8, z}};
    const char* names[] = {"build", "reset", "culling"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        auto* shader = static_cast<KSMTLShader*>(ClusterLightCullingAccess::shader(culling, i));
        ASSERT_NE(shader, nullptr);
        ks::gfx::KSMTLGPUShader* translated = shader->getGPUShader(nullptr, 0).get();
        ASSERT_NE(translated, nullptr);
        EXPECT_EQ(translated->workGroupSize, sizes[i]);
        ASSERT_NE(shader->getComputeMTLFunction(), nullptr);
        EXPECT_EQ(shader->getComputeMTLFunction()->functionType(), mtl::FunctionType::Kernel);
    }
}

} // namespace
