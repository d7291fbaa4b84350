/*
 * Feeds GLSL texts to two checks and compares the verdicts. The source check takes raw text, with
 * its macros and conditions still in place, and must stay cheap however far the macros would
 * expand; the preprocessed check takes text as it stands after expansion and bounds its tokens and
 * struct nesting. Each test builds its large inputs in loops, lists them in a table of named cases
 * and runs the table. The source tests also rely on the cause string being empty exactly when a
 * text is accepted.
 */
#include "kestrel/gfx/base/detail/GLSLBounds.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::gfx::test {
namespace {

using detail::checkPreprocessedGLSL;
using detail::CompilerMacros;

// Moves the macros to the end so that they can default to none: the first test leaves them out,
// the second passes its own table.
bool checkGLSLSource(const std::string& source, std::string& cause,
                     const CompilerMacros& compilerMacros = {}) {
    return detail::checkGLSLSource(source, compilerMacros, cause);
}

// Used in pairs to write deep nesting, once for the openings and once for as many closings. A
// count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The bounded run of the preprocessing refuses texts that grow without bound and keeps the
// ordinary ones, macros that name themselves or each other included.
TEST(GLSLBounds, SourceChecksCountMacroExpansion) {
    // Each level names the one below twice, so A30 stands for 2^30 copies of x, about a thousand
    // million tokens from roughly thirty short lines.
    std::string chain = "#define A0 x\n";
    for (int i = 1; i <= 30; ++i) {
        chain += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                 std::to_string(i - 1) + "\n";
    }
    // Every macro names every other: each expansion path is a new ordering of them.
    std::string cycle;
    // With 12 macros, a path that may not enter the same name twice can still run through 12! =
    // 479001600 orderings, so stopping self-reference alone does not bound the work.
    std::string names;
    for (int i = 0; i < 12; ++i) names += " M" + std::to_string(i);
    for (int i = 0; i < 12; ++i) cycle += "#define M" + std::to_string(i) + names + "\n";
    struct Case {
        const char* name;
        std::string source;
        bool accepted;
    };
    // The chain appears three times because cost must come from use, not definition: it passes
    // unused, and passes again once A30 is undefined and redefined as 1. In "self", foo yields
    // "foo + 1" and stops, as a name is not replaced inside its own expansion. The 40 nested D
    // calls would give 2^40 ones. The last text is only spaces, one byte over 2^20, so it is
    // refused by size alone.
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
        // A refusal must say why, and an accepted text must leave no cause behind.
        EXPECT_EQ(cause.empty(), c.accepted) << c.name;
    }
}

// Doubling the counting missed: through a second macro, and through "##". Each would take
// gigabytes in glslang; the run stops at its budget. Whatever is in a branch not taken costs
// nothing, and a branch decided by the compiler's own macros follows what the compiler says.
TEST(GLSLBounds, SourceChecksRunThePreprocessingWithinItsBudget) {
    // The argument doubles before each step down and once more in D0, so D30(1.0) would end as
    // 2^31 tokens.
    std::string twice = "#define TWICE(x) x x\n#define D0(x) TWICE(x)\n";
    std::string paste = "#define CAT(a, b) a##b\n#define P0(x) x\n";
    std::string longPaste = "#define CAT(a, b) a##b\n#define L0(x) x\n";
    for (int i = 1; i <= 30; ++i) {
        const std::string n = std::to_string(i);
        const std::string p = std::to_string(i - 1);
        twice += "#define D" + n + "(x) D" + p + "(TWICE(x))\n";
        // Pasting joins only the two tokens that meet at "##", so t tokens become 3t - 1: y gives
        // 1, 2, 5, 14 and so on.
        paste += "#define P" + n + "(x) P" + p + "(CAT(x, x) x)\n";
        // The token count stays at one while the name grows from y to yy to yyyy, 2^30 bytes after
        // 30 steps. A token budget cannot see this, hence the separate byte budget.
        longPaste += "#define L" + n + "(x) L" + p + "(CAT(x, x))\n"; // one token, doubling
    }
    const std::string refuse = "macros expand to more than 1048576 tokens";
    const std::string bytes = "macros expand to more than 16777216 bytes";
    // Each entry holds a flag and a text. The #ifdef cases follow the flag: true takes the branch,
    // false skips it. The __VERSION__ case follows the text, 450, although its flag is false.
    const CompilerMacros vulkan = {{"GL_KHR_vulkan_glsl", {true, "1"}},
                                   {"GL_ES", {false, "GL_ES"}},
                                   {"__VERSION__", {false, "450"}}};
    struct Case {
        const char* name;
        std::string source;
        std::string cause; // "" when accepted
    };
    // "too many tokens" has no macros: each ".x" is two tokens, so 70000 of them make 140000, over
    // 131072. The pasted name is never spelled whole in the source, so the cause can name GL_ES
    // only if the check looks after pasting.
    const Case cases[] = {
        {"indirect doubling", twice + "float a = D30(1.0);\n", refuse},
        {"doubling through pasting", paste + "float a = P30(y);\n", refuse},
        {"a pasted token doubling", longPaste + "float a = L30(y);\n", bytes},
        {"doubling not called", twice + paste, ""},
        {"in a branch not taken", "#if 0\n" + twice + "float a = D30(1.0);\n#endif\n", ""},
        {"in the branch taken",
         "#define ON 2\n#if ON > 1 && defined(ON)\n" + twice + "float a = D30(1.0);\n#endif\n",
         refuse},
        {"after an else", "#ifdef NOPE\n#else\n" + twice + "float a = D30(1.0);\n#endif\n", refuse},
        {"the compiler defines it",
         "#ifdef GL_KHR_vulkan_glsl\n" + twice + "float a = D30(1.0);\n#endif\n", refuse},
        {"the compiler does not", "#ifdef GL_ES\n" + twice + "float a = D30(1.0);\n#endif\n", ""},
        {"the compiler's version",
         "#if __VERSION__ >= 450\n" + twice + "float a = D30(1.0);\n#endif\n", refuse},
        {"calls within calls", "#define F(x) x\n" + repeat("F(", 300) + "1" + repeat(")", 300),
         "macro calls nest deeper than 256 levels"},
        {"calls within calls allowed",
         "#define F(x) x\n" + repeat("F(", 200) + "1" + repeat(")", 200), ""},
        {"too many tokens", "float a = b" + repeat(".x", 70000) + ";\n",
         "the text is more than 131072 tokens after preprocessing"},
        {"a redefinition", "#define A 1\n#define A 2\n",
         "it redefines the macro \"A\" differently"},
        {"the same definition twice", "#define A (1 + 2)\n#define A (1 + 2)\n", ""},
        {"a name of the compiler's", "#define GL_ES 1\n",
         "it defines \"GL_ES\", a name the compiler owns"},
        {"a pasted name of the compiler's", "#define C(a, b) a##b\n#if C(GL_, ES)\n#endif\n",
         "a condition reads \"GL_ES\", which only the compiler knows"},
        {"a condition on the line", "#if __LINE__ > 2\n#endif\n", "a condition reads __LINE__"},
        {"a condition that is not arithmetic", "#if 1.5\n#endif\n",
         "a preprocessor condition it cannot evaluate"},
    };
    for (const Case& c : cases) {
        std::string cause;
        EXPECT_EQ(checkGLSLSource(c.source, cause, vulkan), c.cause.empty()) << c.name;
        // Compares the full text, so rewording a cause in the checker means changing it here too.
        EXPECT_EQ(cause, c.cause) << c.name;
    }
}

TEST(GLSLBounds, PreprocessedChecksBoundTokensAndNesting) {
    // S0 to S63 each hold the one before, 64 levels in all. The text with S64 differs from the
    // accepted one by that struct alone, which pins the exact edge.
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
    // The token counts decide most cases: a table entry "-1.0, " is three tokens, so 20000 entries
    // make about 60000 and pass, while 50000 make about 150000 and do not. The 10000 statements
    // come to 80000.
    const Case cases[] = {
        {"long sum", "float a = b" + repeat(" + b", 8000) + ";", true},
        // Depth is the parsed tree's to bound (the translation checks it): a flat chain within
        // the token bound passes here.
        {"longer sum", "float a = b" + repeat(" + b", 8200) + ";", true},
        {"swizzles past the token bound", "o = v" + repeat(".xyzw", 70000) + ";", false},
        {"commas past the token bound", "o = (a" + repeat(",a", 70000) + ");", false},
        // Commas start over: a long table is shallow.
        {"table", "const float k[] = float[](" + repeat("-1.0, ", 20000) + "1.0);", true},
        {"a longer table", "const float k[] = float[](" + repeat("-1.0, ", 50000) + "1.0);", false},
        {"statements", repeat("a = a + b + c;\n", 10000), true},
        {"brackets", "float a = " + repeat("(", 9000) + "b" + repeat(")", 9000) + ";", true},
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
