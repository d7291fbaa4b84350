#pragma once

// Stores that go past the writer's caches, for memory that another thread reads next. A queue
// chunk or upload block comes back from the consumer's core with its lines still cached there;
// plain stores into it wait for every line to be fetched back first. Streaming stores write
// whole lines without fetching them. Where the processor has none, and in sanitized builds
// (whose checks do not see them), they are plain copies.

#include "kestrel/foundation/Sanitized.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(KS_SANITIZED_BUILD)
#include <emmintrin.h>
#define KS_STREAMING_STORES 1
#else
#define KS_STREAMING_STORES 0
#endif

namespace ks {

// Copies `bytes` (a multiple of 16) from `source` to `destination`, both 16-byte aligned.
inline void streamStore16(void* destination, const void* source, size_t bytes) noexcept {
#if KS_STREAMING_STORES
    auto* to = static_cast<__m128i*>(destination);
    const auto* from = static_cast<const __m128i*>(source);
    for (size_t i = 0; i < bytes / 16; ++i) _mm_stream_si128(to + i, _mm_load_si128(from + i));
#else
    std::memcpy(destination, source, bytes);
#endif
}

// Copies any run of bytes; the part of `destination` on whole 16-byte units is streamed.
inline void streamCopy(void* destination, const void* source, size_t bytes) noexcept {
#if KS_STREAMING_STORES
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
    if (bytes < head + 64) {
        std::memcpy(to, from, bytes);
        return;
    }
    std::memcpy(to, from, head);
    to += head;
    from += head;
    bytes -= head;
    auto* line = reinterpret_cast<__m128i*>(to);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    size_t units = bytes / 16;
    for (; units >= 4; units -= 4, line += 4, in += 4) {
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        _mm_stream_si128(line, a);
        _mm_stream_si128(line + 1, b);
        _mm_stream_si128(line + 2, c);
        _mm_stream_si128(line + 3, d);
    }
    for (; units > 0; --units, ++line, ++in) _mm_stream_si128(line, _mm_loadu_si128(in));
    std::memcpy(line, in, bytes & 15);
#else
    std::memcpy(destination, source, bytes);
#endif
}

// Orders the streamed stores before the stores that follow (the release that publishes them):
// streaming stores are not ordered with plain ones.
inline void streamFence() noexcept {
#if KS_STREAMING_STORES
    _mm_sfence();
#endif
}

} // namespace ks
