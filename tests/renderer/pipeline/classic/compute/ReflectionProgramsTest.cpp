// The planar reflection programs compile with glslang in every form and envmap variant, and
// declare their resources at the bindings the reflection compute object describes.

#include "kestrel/renderer/pipeline/classic/deferred/SsprPrograms.h"

#include "tests/renderer/pipeline/classic/compute/GlslCompile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// Its own names: the test programs compile several files as one unit.
namespace reflection_programs_test {
namespace {

using ks::pipeline::ssprDenoiseSource;
using ks::pipeline::ssprReflectSource;
using kstest::compile;
using kstest::Compiled;
using Bindings = std::map<std::string, int>;

constexpr ks::gfx::API GLES2 = ks::gfx::API(1);
constexpr ks::gfx::API GLES3 = ks::gfx::API(2);

struct Variant {
    const char* form;
    ks::gfx::API api;
    bool gles;
};
constexpr Variant VARIANTS[] = {
    {"explicit (Metal)", ks::gfx::API::METAL, false},
    {"explicit (unknown API)", ks::gfx::API::UNKNOWN, false},
    {"GLES 3", GLES3, true},
};

TEST(ReflectionPrograms, EveryVariantCompilesWithItsBindings) {
    for (const Variant& variant : VARIANTS) {
        for (uint32_t envmap = 0; envmap < 2; ++envmap) {
            SCOPED_TRACE(std::string(variant.form) + " envmap=" + std::to_string(envmap));
            const std::string reflect = ssprReflectSource(variant.api, envmap, 8, 8);
            const std::string denoise = ssprDenoiseSource(variant.api, envmap, 8, 8);
            const Compiled r = compile(reflect, variant.gles);
            const Compiled d = compile(denoise, variant.gles);
            ASSERT_TRUE(r.ok) << r.log << "\n" << reflect;
            ASSERT_TRUE(d.ok) << d.log << "\n" << denoise;
            if (variant.gles) continue; // no binding qualifiers to check
            EXPECT_FALSE(r.spirv.empty());
            EXPECT_EQ(r.blocks, (Bindings{{"Constants", 0}, {"KSLocal", 1}}));
            EXPECT_EQ(r.uniforms.at("lightingTex"), 2);
            EXPECT_EQ(r.uniforms.at("depth"), 3);
            EXPECT_EQ(r.uniforms.at("reflectionTex"), 4);
            EXPECT_EQ(d.uniforms.at("reflectionTex"), 1);
            EXPECT_EQ(d.uniforms.at("denoiseTex"), 14);
            if (envmap == 1) {
                EXPECT_EQ(d.blocks, (Bindings{{"Constants", 0}}));
                EXPECT_EQ(d.uniforms.at("envMap"), 2);
                EXPECT_EQ(d.uniforms.at("depth"), 3);
            } else {
                EXPECT_TRUE(d.blocks.empty());
                EXPECT_EQ(d.uniforms.count("envMap"), 0U);
            }
        }
    }
}

TEST(ReflectionPrograms, FormsFollowTheGraphicsApiNumber) {
    EXPECT_TRUE(ssprReflectSource(GLES2, 0, 8, 8).empty());
    EXPECT_TRUE(ssprDenoiseSource(GLES2, 1, 8, 8).empty());

    // GLES 3: no qualifiers, depth mapped to [-1, 1], the miss marker only well above the plane.
    const std::string gles = ssprReflectSource(GLES3, 1, 8, 8);
    EXPECT_EQ(gles.find("set ="), std::string::npos);
    EXPECT_EQ(gles.find("binding"), std::string::npos);
    EXPECT_NE(gles.find("d * 2.0 - 1.0"), std::string::npos);
    EXPECT_NE(
        gles.find("if (P.y - h > 0.5) imageStore(reflectionTex, g, vec4(0.0, 0.0, 0.0, 1.0))"),
        std::string::npos);
    const std::string metal = ssprReflectSource(ks::gfx::API::METAL, 1, 8, 8);
    EXPECT_EQ(metal.find("d * 2.0 - 1.0"), std::string::npos);
    EXPECT_NE(metal.find("if (true) imageStore(reflectionTex, g"), std::string::npos);

    // The envmap flag and the group size are formatted in; the denoise binding is the fourth
    // argument.
    const std::string denoise = ssprDenoiseSource(ks::gfx::API::METAL, 0, 4, 2, 9);
    EXPECT_NE(denoise.find("#define KS_USE_ENVMAP 0"), std::string::npos);
    EXPECT_NE(denoise.find("local_size_x = 4, local_size_y = 2, local_size_z = 1"),
              std::string::npos);
    EXPECT_NE(
        denoise.find("layout(set = 1, binding = 9, rgba8) writeonly uniform image2D denoiseTex"),
        std::string::npos);
    EXPECT_NE(ssprReflectSource(ks::gfx::API::METAL, 1, 8, 8).find("#define KS_USE_ENVMAP 1"),
              std::string::npos);
}

} // namespace

} // namespace reflection_programs_test
