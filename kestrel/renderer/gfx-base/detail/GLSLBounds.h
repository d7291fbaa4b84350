#pragma once

#include <cstddef>
#include <string>

namespace ks::gfx::detail {

// Limits on shader text before glslang sees it: its recursion, its macro expansion and the
// SPIR-V optimiser's work all grow with the text, so a hostile one could crash or stall.
// Shaders of any real use stay far below each.
constexpr size_t MAX_GLSL_SOURCE_BYTES = size_t(1) << 20;
constexpr size_t MAX_GLSL_PREPROCESSED_BYTES = size_t(4) << 20;
// Operators chained in one expression, plus the brackets around them: glslang takes about
// 1 KiB of stack per level, which the translation thread's stack holds many times over.
constexpr size_t MAX_GLSL_EXPRESSION_DEPTH = 8192;
// Structs within structs: the SPIR-V optimiser's cost grows steeply with this depth.
constexpr size_t MAX_GLSL_STRUCT_NESTING = 64;

// Checks the raw text: its length, and how long its macros would make it once expanded
// (counted, never expanded). False with the cause in `cause`.
bool checkGLSLSource(const std::string& source, std::string& cause);

// Checks preprocessed text: its length, expression depth and struct nesting.
bool checkPreprocessedGLSL(const std::string& text, std::string& cause);

} // namespace ks::gfx::detail
