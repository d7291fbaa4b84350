// libFuzzer target: arbitrary bytes through the KSZ reader and the zlib/gzip inflater.
#include "kestrel/core/platform/ZipUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

unsigned char g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const auto length = static_cast<uint32_t>(size);

    unsigned char* out = nullptr;
    const int32_t kszLength = ks::ZipUtils::inflateKSZBuffer(data, length, &out);
    if (kszLength > 0) g_sink ^= out[kszLength - 1];
    free(out);

    // The KSZ payload and the whole input as a zlib or gzip stream, from a tiny starting
    // buffer so that the growth path runs.
    const uint32_t skip = ks::ZipUtils::isKSZBuffer(data, length) ? 16 : 0;
    out = nullptr;
    const uint32_t inflated =
        ks::ZipUtils::inflateMemoryWithHint(data + skip, length - skip, &out, 1 + (length & 63));
    if (inflated > 0) g_sink ^= out[inflated - 1];
    free(out);
    return 0;
}
