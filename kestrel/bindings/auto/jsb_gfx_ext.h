#pragma once

namespace se {
class State;
} // namespace se

// The gfx members the module's table cannot express.
namespace gfx_ext {

// Rect.copy(other): read by the engine's hand-written Rect conversion into a fresh record of
// zeros, assigned whole; the result is a new plain object of the copied values, not the Rect.
bool js_ks_gfx_Rect_copy(se::State& s);

} // namespace gfx_ext
