#include "kestrel/assets/Skeleton.h"

#include <iomanip>
#include <sstream>

namespace ks {

const std::vector<Mat4>& Skeleton::getInvBindposes() {
    if (!_invBindposes) {
        _invBindposes.emplace();
        _invBindposes->reserve(_bindposes.size());
        // A singular pose comes back unchanged from the inverse.
        for (const Mat4& pose : _bindposes) _invBindposes->push_back(pose.inverted());
    }
    return *_invBindposes;
}

uint32_t Skeleton::getHash() {
    if (_hash != 0) return _hash;
    std::ostringstream text;
    for (const Mat4& pose : _bindposes) {
        text << std::fixed << std::setprecision(2);
        for (int i = 0; i < 16; ++i) {
            text << static_cast<double>(pose.m[i]) << (i == 15 ? "\n" : " ");
        }
    }
    const std::string bytes = text.str();
    uint32_t h = 666U;
    for (const char c : bytes) {
        // Characters are taken signed, as the text's bytes were hashed where this began.
        uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        k *= 0xCC9E2D51U;
        k = (k << 15) | (k >> 17);
        k *= 0x1B873593U;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5U + 0xE6546B64U;
    }
    _hash = h;
    return h;
}

} // namespace ks
