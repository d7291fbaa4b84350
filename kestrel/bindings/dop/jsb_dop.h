#pragma once

namespace se {
class Object;
} // namespace se

// Installs "NativeBufferAllocator" and "NativeBufferPool" on the global object jsb (made when
// absent). A register callback of the script engine start; always true.
bool jsb_register_dop(se::Object* global);
