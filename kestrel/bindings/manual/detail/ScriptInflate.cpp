/*
 * Unpacks a compressed script that is already whole in memory. The loop inflates into the free
 * tail of the buffer and enlarges the buffer when that tail is full. Its exits all meet at one
 * clean-up, where a flag set only at the stream's end decides whether the caller gets the buffer
 * or it is freed.
 */
#include "kestrel/bindings/manual/detail/ScriptInflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace ks::bindings {

namespace {
constexpr uint32_t START_SIZE = 256 * 1024;
constexpr int ZLIB_OR_GZIP_WINDOW_BITS = 15 + 32;
} // namespace

uint32_t inflateScript(const unsigned char* in, uint32_t inLength, unsigned char** out,
                       uint32_t maxLength) {
    *out = nullptr;
    if (in == nullptr || inLength == 0 || maxLength == 0) return 0;
    size_t capacity = std::min<size_t>(START_SIZE, maxLength);
    auto* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    if (buffer == nullptr) return 0;

    z_stream stream{};
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = inLength;
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(capacity);
    if (inflateInit2(&stream, ZLIB_OR_GZIP_WINDOW_BITS) != Z_OK) {
        std::free(buffer);
        return 0;
    }
    bool ok = false;
    for (;;) {
        const int err = inflate(&stream, Z_NO_FLUSH);
        if (err == Z_STREAM_END) {
            ok = stream.total_out > 0;
            break;
        }
        // Z_BUF_ERROR only means no progress was possible, so a full buffer may still be grown.
        if (err != Z_OK && err != Z_BUF_ERROR) break;
        // Room left means the input ran out before the end of the stream.
        if (stream.avail_out > 0) break;
        if (capacity >= maxLength) break; // longer than any script may be
        const size_t grown = std::min<size_t>(capacity * 2, maxLength);
        auto* bigger = static_cast<unsigned char*>(std::realloc(buffer, grown));
        // A failed realloc leaves the old block valid; the clean-up below frees it.
        if (bigger == nullptr) break;
        buffer = bigger;
        // The block may have moved, so the write position is rebuilt from the old capacity:
        // growing 256 KiB to 512 KiB resumes at offset 256 KiB with 256 KiB free.
        stream.next_out = buffer + capacity;
        stream.avail_out = static_cast<uInt>(grown - capacity);
        capacity = grown;
    }
    const auto length = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    if (!ok) {
        std::free(buffer);
        return 0;
    }
    *out = buffer;
    return length;
}

} // namespace ks::bindings
