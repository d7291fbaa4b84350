/*
 * Fills two caches on demand from the bind poses, the inverse matrices and a hash of their printed
 * text; setBindposes empties both.
 */
#include "kestrel/assets/Skeleton.h"

#include "kestrel/foundation/Hash.h"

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
    // Zero marks a hash not yet computed, so text that hashes to 0 is hashed again on the next
    // call.
    if (_hash != 0) return _hash;
    std::ostringstream text;
    for (const Mat4& pose : _bindposes) {
        text << std::fixed << std::setprecision(2);
        for (int i = 0; i < 16; ++i) {
            text << static_cast<double>(pose.m[i]) << (i == 15 ? "\n" : " ");
        }
    }
    const std::string bytes = text.str();
    const uint32_t h = hashText(666U, bytes);
    _hash = h;
    return h;
}

} // namespace ks
