#pragma once

#include <cstdint>
#include <string>

namespace ks {

struct CSSColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    float a = 1.0f; // 0.0 to 1.0
};

// Names, #rgb, #rrggbb, rgb(), rgba(), hsl() and hsla(); anything else gives opaque black.
CSSColor parseCSSColor(const std::string& text);

} // namespace ks
