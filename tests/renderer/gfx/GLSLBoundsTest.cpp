/*
 * Tests two guards that refuse shader text too costly to process: one estimates macro expansion in
 * raw GLSL, the other limits expression and struct depth in preprocessed GLSL. Both tests build
 * small or repetitive texts, run each through its check and compare the verdict, with the reported
 * cause shown on failure. Accepted cases sit beside refused ones, so a limit that is too strict
 * fails as well.
 */
#include "kestrel/renderer/gfx-base/detail/GLSLBounds.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::gfx::test {
namespace {

using detail::checkGLSLSource;
using detail::checkPreprocessedGLSL;

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The counted expansion refuses texts that grow without bound and keeps the ordinary ones,
// macros that name themselves or each other included.
TEST(GLSLBounds, SourceChecksCountMacroExpansion) {
    std::string chain = "#define A0 x\n";
    // Each macro names the one before it twice, so A1 gives 2 copies of x, A2 gives 4 and A30
    // gives 2^30, from about thirty short lines. The definitions alone cost nothing; the case that
    // never uses A30 is accepted.
    for (int i = 1; i <= 30; ++i) {
        chain += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                 std::to_string(i - 1) + "\n";
    }
    // Every macro names every other: each expansion path is a new ordering of them.
    std::string cycle;
    std::string names;
    for (int i = 0; i < 12; ++i) names += " M" + std::to_string(i);
    // A macro is not expanded again inside its own expansion, so the text is finite but huge: from
    // M0 the other eleven can follow in 11! = 39,916,800 orders.
    for (int i = 0; i < 12; ++i) cycle += "#define M" + std::to_string(i) + names + "\n";
    struct Case {
        const char* name;
        std::string source;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", "#define USE_FOG 1\n#if USE_FOG\nvoid main() {}\n#endif\n", true},
        {"self", "#define foo foo + 1\n#define a b\n#define b a\nfloat x = foo + a;\n", true},
        {"call over lines", "#define MUL(a, b) ((a) * (b))\nfloat y = MUL(\n 2.0,\n 3.0);\n", true},
        {"comments hide", "// #define X X X X\n/* #define Y\n Y Y */ float z;\n", true},
        {"doubling chain", chain + "float v = A30;\n", false},
        {"chain unused", chain, true},
        {"undefined first", chain + "#undef A30\n#define A30 1\nfloat v = A30;\n", true},
        {"nested calls",
         "#define D(x) x x\nfloat w = " + repeat("D(", 40) + "1" + repeat(")", 40) + ";\n", false},
        {"cycle", cycle + "float c = M0;\n", false},
        {"over a megabyte", std::string((1 << 20) + 1, ' '), false},
    };
    for (const Case& c : cases) {
        std::string cause;
        EXPECT_EQ(checkGLSLSource(c.source, cause), c.accepted) << c.name << ": " << cause;
        // The cause is filled exactly when the source is refused.
        EXPECT_EQ(cause.empty(), c.accepted) << c.name;
    }
}

TEST(GLSLBounds, PreprocessedChecksBoundDepthAndNesting) {
    // S0 is one level deep and each later struct wraps the previous one, so S63 reaches 64 levels
    // and is accepted. S64 adds level 65 and is refused.
    std::string structs = "struct S0 { float f; };\n";
    for (int i = 1; i < 64; ++i) {
        structs += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " s; };\n";
    }
    const std::string lastStruct = "struct S64 { S63 s; };\n";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Each operator in a sum deepens the expression by one level, and the bound lies between the
    // 8000 and 8200 terms used here. A semicolon starts over just as a comma does, so ten thousand
    // short statements pass.
    const Case cases[] = {
        {"long sum", "float a = b" + repeat(" + b", 8000) + ";", true},
        {"too long sum", "float a = b" + repeat(" + b", 8200) + ";", false},
        // Commas start over: a long table is shallow.
        {"table", "const float k[] = float[](" + repeat("-1.0, ", 20000) + "1.0);", true},
        {"statements", repeat("a = a + b + c;\n", 10000), true},
        {"brackets", "float a = " + repeat("(", 9000) + "b" + repeat(")", 9000) + ";", false},
        {"structs at the limit", structs, true},
        {"structs past it", structs + lastStruct, false},
        {"directives skipped", "#line 1 \"+++++\"\n#extension GL_x : enable\nvoid main() {}\n",
         true},
    };
    for (const Case& c : cases) {
        std::string cause;
        EXPECT_EQ(checkPreprocessedGLSL(c.text, cause), c.accepted) << c.name << ": " << cause;
    }
}

} // namespace
} // namespace ks::gfx::test
