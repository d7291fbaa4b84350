#pragma once

#include <cstdint>

namespace ks::bindings {

// The largest script text the engine accepts: V8 holds no string much longer than this.
inline constexpr uint32_t MAX_SCRIPT_SIZE = 1U << 29;

// Inflates a zlib or gzip stream into a malloc'd buffer (the caller frees it) that grows from
// 256 KiB by doubling but never past maxLength, so a small compressed file cannot ask for
// gigabytes. Returns the length, or 0 with a null buffer for a damaged, empty or too long
// stream.
uint32_t inflateScript(const unsigned char* in, uint32_t inLength, unsigned char** out,
                       uint32_t maxLength);

} // namespace ks::bindings
