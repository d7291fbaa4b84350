/*
 * Checks a wrapper that turns GLSL stages into SPIR-V words: which versions a selector picks, what
 * a good and a failed compile leave in the output, and how vertex input locations are renumbered.
 * The fixture works on the shared instance, set up anew before each test, and one test builds its
 * own. Compiling comes first in the flow: the words it leaves in the instance are what the output
 * checks and the location compression then read.
 */
#include "kestrel/gfx/base/SPIRVUtils.h"

#include "GfxTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class SPIRVUtilsTest : public ::testing::Test {
protected:
    // Selector 2 is the table row {2, 120, 0x402000, 0x10500} below, which is why the compile test
    // expects 0x10500 as the version word.
    void SetUp() override { compiler->initialize(2); }
    SPIRVUtils* compiler = SPIRVUtils::getInstance();
};

TEST(SPIRVUtils, VersionSelectorPicksVulkanAndSPIRV) {
    struct Case {
        int selector;
        int semantics;
        uint32_t client;
        uint32_t target;
    };
    // Selector 3 changes the GLSL semantics to 130 but keeps the client and target of selector 2.
    // Selector 5 still gives 150, with the client and target falling back to those of selector 0.
    const Case cases[] = {
        {0, 100, 0x400000, 0x10000}, {1, 110, 0x401000, 0x10300}, {2, 120, 0x402000, 0x10500},
        {3, 130, 0x402000, 0x10500}, {5, 150, 0x400000, 0x10000},
    };
    // A separate instance, so walking through the selectors leaves the shared one alone.
    SPIRVUtils compiler;
    for (const Case& c : cases) {
        compiler.initialize(c.selector);
        EXPECT_EQ(compiler.clientInputSemanticsVersion(), c.semantics) << c.selector;
        EXPECT_EQ(compiler.clientVersion(), c.client) << c.selector;
        EXPECT_EQ(compiler.targetVersion(), c.target) << c.selector;
    }
}

TEST_F(SPIRVUtilsTest, CompilesAStageToSPIRV) {
    compiler->compileGLSL(ShaderStageFlagBit::FRAGMENT, R"(#version 450
        layout(location = 0) out vec4 color;
        void main() { color = vec4(1.0); })");
    // A SPIR-V header is five words long, so a sixth word means that at least one instruction
    // followed it.
    ASSERT_GT(compiler->output().size(), 5U);
    EXPECT_EQ(compiler->output()[0], 0x07230203U);
    EXPECT_EQ(compiler->output()[1], 0x10500U);
}

TEST_F(SPIRVUtilsTest, ParseFailuresAreLoggedAndLeaveNoWords) {
    CaptureStdout();
    compiler->compileGLSL(ShaderStageFlagBit::VERTEX, "#version 450\nvoid main() { oops }\n");
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] file kestrel/renderer/gfx-base/SPIRVUtils: line "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[ERROR]: GLSL Parsing Failed:\n"), std::string::npos) << out;
    EXPECT_TRUE(compiler->output().empty());

    // The #include directive has to fail in the same way as a syntax error, again without leaving
    // words behind.
    CaptureStdout();
    compiler->compileGLSL(ShaderStageFlagBit::VERTEX,
                          "#version 450\n#include \"other.glsl\"\nvoid main() {}\n");
    EXPECT_NE(GetCapturedStdout().find("GLSL Parsing Failed:"), std::string::npos);
    EXPECT_TRUE(compiler->output().empty());
}

TEST_F(SPIRVUtilsTest, InputLocationsBecomeDenseAndFollowTheAttributes) {
    compiler->compileGLSL(ShaderStageFlagBit::VERTEX, R"(#version 450
        layout(location = 3) in vec4 a_position;
        layout(location = 5) in vec4 a_unused;
        layout(location = 7) in vec4 a_color;
        layout(location = 0) out vec4 v_color;
        void main() { gl_Position = a_position; v_color = a_color; })");
    ASSERT_FALSE(compiler->output().empty());
    std::vector<Attribute> attributes(4);
    attributes[0].name = "a_color";
    attributes[0].location = 7;
    attributes[1].name = "a_position";
    attributes[1].location = 3;
    attributes[2].name = "a_missing";
    attributes[2].location = 9;
    attributes[3].name = "a_unused";
    attributes[3].location = 5;
    // Of the shader locations 3, 5 and 7, the two that are read become 0 and 1 in ascending order:
    // a_position goes from 3 to 0 and a_color from 7 to 1. The vector shrinks in place and keeps
    // its own order, so a_color still comes first.
    compiler->compressInputLocations(attributes);
    // a_missing has no shader input; the optimiser drops the unused input, so a_unused has
    // none left either.
    ASSERT_EQ(attributes.size(), 2U);
    EXPECT_EQ(attributes[0].name, "a_color");
    EXPECT_EQ(attributes[0].location, 1U);
    EXPECT_EQ(attributes[1].name, "a_position");
    EXPECT_EQ(attributes[1].location, 0U);
}

} // namespace
} // namespace ks::gfx::test
