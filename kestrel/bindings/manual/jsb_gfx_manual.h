#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written methods of the graphics classes on "gfx".
// A register callback of the script engine start: makes "gfx" when absent; always true.
bool register_all_gfx_manual(se::Object* global);
