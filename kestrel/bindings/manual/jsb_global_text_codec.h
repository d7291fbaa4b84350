#pragma once

namespace se {
class Object;
} // namespace se

// The global classes TextEncoder (text -> UTF-8 bytes) and TextDecoder (UTF-8 or UTF-16LE bytes
// -> text).
bool jsb_global_register_text_codecs(se::Object* global);
