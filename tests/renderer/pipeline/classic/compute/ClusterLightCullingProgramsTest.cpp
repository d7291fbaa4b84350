// Every variant of the cluster programs compiles with glslang, and declares the resources at the
// bindings the culling object describes to the device.

#include "kestrel/renderer/pipeline/classic/ClusterLightCullingPrograms.h"

#include "tests/renderer/pipeline/classic/compute/GlslCompile.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using ks::pipeline::clusterProgramSources;
using ks::pipeline::ClusterProgramSources;
using kstest::compile;
using kstest::Compiled;

// One shader dialect to test: the label for failure messages, the API number that selects it, and
// whether glslang should treat the source as GLES.
struct Variant {
    const char* form;
    ks::gfx::API api;
    bool gles;
};
constexpr Variant VARIANTS[] = {
    {"explicit (Metal)", ks::gfx::API::METAL, false},
    {"explicit (unknown API)", ks::gfx::API::UNKNOWN, false},
    {"GLES 3", ks::pipeline::CLUSTER_API_GLES3, true},
};
constexpr uint32_t Z_THREADS[] = {1, 2, 4};

// Three dialects, three work-group depths and three programs give 27 compilations. The trace names
// the exact one, and a failure prints the compiler log together with the source.
TEST(ClusterLightCullingPrograms, EveryVariantCompiles) {
    for (const Variant& variant : VARIANTS) {
        for (const uint32_t z : Z_THREADS) {
            const ClusterProgramSources sources = clusterProgramSources(variant.api, z);
            // Pointers avoid copying the sources, which live until the end of this loop pass.
            const std::pair<const char*, const std::string*> programs[] = {
                {"build", &sources.build},
                {"reset", &sources.reset},
                {"culling", &sources.culling}};
            for (const auto& [name, source] : programs) {
                SCOPED_TRACE(std::string(variant.form) + " z=" + std::to_string(z) + " " + name);
                const Compiled compiled = compile(*source, variant.gles);
                EXPECT_TRUE(compiled.ok) << compiled.log << "\n" << *source;
                // SPIR-V is expected only from the explicit form; for GLES a clean compile is
                // enough.
                if (!variant.gles) {
                    EXPECT_FALSE(compiled.spirv.empty());
                }
            }
        }
    }
}

// Whole maps are compared, so an extra, missing or renamed block fails just as a wrong binding
// does.
TEST(ClusterLightCullingPrograms, ResourcesSitAtTheDescribedBindings) {
    // Binding per block; the GLES 3 form leaves the constants block without one.
    using Bindings = std::map<std::string, int>;
    for (const Variant& variant : VARIANTS) {
        SCOPED_TRACE(variant.form);
        // A block without a binding is reported as -1, which is what the GLES 3 constants block
        // must show.
        const int constants = variant.gles ? -1 : 0;
        const ClusterProgramSources sources = clusterProgramSources(variant.api, 2);
        EXPECT_EQ(compile(sources.build, variant.gles).blocks,
                  (Bindings{{"KSConst", constants}, {"b_clustersBuffer", 1}}));
        EXPECT_EQ(compile(sources.reset, variant.gles).blocks,
                  (Bindings{{"b_globalIndexBuffer", 0}}));
        EXPECT_EQ(compile(sources.culling, variant.gles).blocks,
                  (Bindings{{"KSConst", constants},
                            {"b_ksLightsBuffer", 1},
                            {"b_clusterLightIndicesBuffer", 2},
                            {"b_clusterLightGridBuffer", 3},
                            {"b_clustersBuffer", 4},
                            {"b_globalIndexBuffer", 5}}));
    }
}

// The depth is written into the source text, so the test searches for the finished line. The
// closing bracket in the pattern makes sure the number ends there.
TEST(ClusterLightCullingPrograms, WorkGroupDepthIsFormattedIn) {
    for (const uint32_t z : Z_THREADS) {
        SCOPED_TRACE(z);
        for (const ks::gfx::API api : {ks::gfx::API::METAL, ks::pipeline::CLUSTER_API_GLES3}) {
            const ClusterProgramSources sources = clusterProgramSources(api, z);
            const std::string size =
                "local_size_x = 16, local_size_y = 8, local_size_z = " + std::to_string(z) + ")";
            // The reset program is left out, as its work group does not follow the depth.
            EXPECT_NE(sources.build.find(size), std::string::npos);
            EXPECT_NE(sources.culling.find(size), std::string::npos);
            // The shared light array and the batch both hold one light per invocation.
            EXPECT_NE(
                sources.culling.find("#define LIGHTS_PER_BATCH " + std::to_string(128 * z) + "u"),
                std::string::npos);
            EXPECT_NE(sources.culling.find("shared CCLight lights[LIGHTS_PER_BATCH];"),
                      std::string::npos);
        }
    }
}

// The API number picks one of three results: empty sources for GLES 2, bindings without a set for
// GLES 3, and explicit set and binding for the others tried here.
TEST(ClusterLightCullingPrograms, FormFollowsTheGraphicsApiNumber) {
    // Empty strings are how a caller learns that there are no cluster programs for this API.
    const ClusterProgramSources gles2 = clusterProgramSources(ks::pipeline::CLUSTER_API_GLES2, 2);
    EXPECT_TRUE(gles2.build.empty());
    EXPECT_TRUE(gles2.reset.empty());
    EXPECT_TRUE(gles2.culling.empty());
    const ClusterProgramSources gles3 = clusterProgramSources(ks::pipeline::CLUSTER_API_GLES3, 2);
    // GLES has no descriptor sets in its layout syntax, so a single "layout(set" would break the
    // compile.
    EXPECT_EQ(gles3.culling.find("layout(set"), std::string::npos);
    EXPECT_NE(gles3.culling.find("layout(std140) uniform KSConst"), std::string::npos);
    EXPECT_NE(gles3.culling.find("layout(std430, binding = 5) buffer b_globalIndexBuffer"),
              std::string::npos);
    // An unknown API gets the explicit form too, so it acts as the fallback and not as an error.
    for (const auto api : {ks::gfx::API::METAL, ks::gfx::API(4), ks::gfx::API::UNKNOWN}) {
        SCOPED_TRACE(static_cast<uint32_t>(api));
        const ClusterProgramSources sources = clusterProgramSources(api, 2);
        EXPECT_NE(sources.culling.find("layout(set = 0, binding = 0, std140) uniform KSConst"),
                  std::string::npos);
        EXPECT_NE(sources.reset.find("layout(set = 0, binding = 0, std430)"), std::string::npos);
    }
}

} // namespace
