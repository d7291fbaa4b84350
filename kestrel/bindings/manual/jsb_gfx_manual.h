#pragma once

#include <cstdint>

namespace se {
class Object;
} // namespace se

// The hand-written methods of the graphics classes on "gfx".
// A register callback of the script engine start: makes "gfx" when absent; always true.
// Generated from the rows naming their hand-written functions in jsb_gfx_auto.toml.
bool register_all_gfx_manual(se::Object* global);

// Whether `handle` is the handle one of the platform's system windows reports. A handle from a
// script is only a number: the device dereferences it, so nothing else may reach a swapchain.
bool jsb_gfx_isSystemWindowHandle(uint64_t handle);
