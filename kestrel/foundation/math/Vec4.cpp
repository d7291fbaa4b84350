#include "kestrel/foundation/math/Vec4.h"

#include "kestrel/foundation/Hash.h"

namespace ks {

std::size_t Vec4Hasher::operator()(const Vec4& v) const {
    // Two words of (x, y) and (z, w); -0.0 == 0.0 as keys, so both hash alike.
    return hashWords(
        {hashWord(hashFloat(v.x), hashFloat(v.y)), hashWord(hashFloat(v.z), hashFloat(v.w))});
}

} // namespace ks
