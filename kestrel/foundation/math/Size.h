#pragma once

namespace ks {

struct Size {
    float width = 0.0F;
    float height = 0.0F;

    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}
    constexpr Size(const Size&) = default;
    constexpr Size& operator=(const Size&) = default;

    constexpr bool operator==(const Size& s) const {
        return width == s.width && height == s.height;
    }
    constexpr bool operator!=(const Size& s) const { return !(*this == s); }
};

} // namespace ks
