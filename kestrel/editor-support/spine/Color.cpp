/*
 * Limits the four channels in place and returns the same object, so that calls can be chained.
 */
#include "kestrel/editor-support/spine/Color.h"

#include "kestrel/editor-support/spine/MathUtil.h"

namespace spine {

Color& Color::clamp() {
    r = MathUtil::clamp(r, 0, 1);
    g = MathUtil::clamp(g, 0, 1);
    b = MathUtil::clamp(b, 0, 1);
    a = MathUtil::clamp(a, 0, 1);
    return *this;
}

} // namespace spine
