#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace se {
class Object;
} // namespace se

// The global classes TextEncoder (text -> UTF-8 bytes) and TextDecoder (UTF-8 or UTF-16LE bytes
// -> text).
bool jsb_global_register_text_codecs(se::Object* global);

// Script strings reach native code as V8 writes them: a lone surrogate becomes the three bytes
// ED A0..BF xx, which is not UTF-8. Each such sequence is replaced by U+FFFD (EF BF BD), as the
// web's encoders do, so that what leaves the engine is well-formed.
void jsb_replace_lone_surrogates(std::string& utf8);

// UTF-16LE bytes as UTF-8; a lone surrogate and an odd last byte become U+FFFD, the rest is kept.
std::string jsb_utf16le_to_utf8(const uint8_t* bytes, size_t length);
