#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks::gfx::detail {

// Limits on what shader translation does with a text: its length, the work of its macro
// expansion, the tokens the compiler then parses, and the tree it builds from them. glslang and
// SPIRV-Cross recurse over that tree and hold memory per token, so these bound the stack, the
// memory and the time of a translation whatever shape the text has. Shaders of any real use
// stay far below each.
constexpr size_t MAX_GLSL_SOURCE_BYTES = size_t(1) << 20;
// Tokens the expansion of macros may produce in all (arguments, replacement lists, output),
// and their bytes; glslang keeps most of them until the text is done.
constexpr size_t MAX_GLSL_EXPANSION_TOKENS = size_t(1) << 20;
constexpr size_t MAX_GLSL_EXPANSION_BYTES = size_t(16) << 20;
// Macro calls within the arguments of macro calls: both expanders recurse on them.
constexpr size_t MAX_GLSL_MACRO_NESTING = 256;
// Tokens after preprocessing: the parser takes about 1 KiB per token, and a tree can be no
// deeper than its text is long, so this also bounds the recursion of glslang's own passes over
// the tree before it can be measured.
constexpr size_t MAX_GLSL_TOKENS = size_t(128) << 10;
constexpr size_t MAX_GLSL_PREPROCESSED_BYTES = size_t(4) << 20;
// The parsed tree: nodes, and levels (the SPIR-V generator and SPIRV-Cross recurse per level).
constexpr size_t MAX_GLSL_TREE_NODES = size_t(128) << 10;
constexpr size_t MAX_GLSL_TREE_DEPTH = 8192;
// Structs within structs: the SPIR-V optimiser's cost grows steeply with this depth.
constexpr size_t MAX_GLSL_STRUCT_NESTING = 64;

// What the compiler makes of a name it owns: whether #ifdef sees it, and what it expands to
// (the name itself when it is no macro).
struct CompilerMacro {
    bool defined{false};
    std::string value;
};
// The compiler's own macros among the names a text mentions; a name missing here is neither
// defined nor expanded.
using CompilerMacros = std::unordered_map<std::string, CompilerMacro>;

// The names a text mentions that the compiler may define itself ("GL_" names, "VULKAN",
// "__VERSION__"): the caller asks the compiler which of them it defines, and how.
std::vector<std::string> compilerMacroNames(const std::string& source);

// Runs the text's preprocessing as glslang does (conditionals, macro calls with arguments
// expanded first, rescans, token pasting) without keeping its output, stopping at the limits
// above. False with the cause in `cause` when the text is too long, expands past a limit, or
// holds a condition or definition whose outcome the run cannot be sure to share with glslang.
bool checkGLSLSource(const std::string& source, const CompilerMacros& compilerMacros,
                     std::string& cause);

// Checks preprocessed text: its length, its tokens and its struct nesting.
bool checkPreprocessedGLSL(const std::string& text, std::string& cause);

} // namespace ks::gfx::detail
