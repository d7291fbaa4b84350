#include "kestrel/foundation/CSSColorParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

namespace ks {

namespace {

struct NamedColor {
    const char* name;
    uint8_t r, g, b;
    float a;
};

// "transparent", then the CSS Color Level 3 keywords in alphabetical order.
constexpr NamedColor NAMED_COLORS[] = {
    {"transparent", 0, 0, 0, 0.0f},
    {"aliceblue", 240, 248, 255, 1.0f},
    {"antiquewhite", 250, 235, 215, 1.0f},
    {"aqua", 0, 255, 255, 1.0f},
    {"aquamarine", 127, 255, 212, 1.0f},
    {"azure", 240, 255, 255, 1.0f},
    {"beige", 245, 245, 220, 1.0f},
    {"bisque", 255, 228, 196, 1.0f},
    {"black", 0, 0, 0, 1.0f},
    {"blanchedalmond", 255, 235, 205, 1.0f},
    {"blue", 0, 0, 255, 1.0f},
    {"blueviolet", 138, 43, 226, 1.0f},
    {"brown", 165, 42, 42, 1.0f},
    {"burlywood", 222, 184, 135, 1.0f},
    {"cadetblue", 95, 158, 160, 1.0f},
    {"chartreuse", 127, 255, 0, 1.0f},
    {"chocolate", 210, 105, 30, 1.0f},
    {"coral", 255, 127, 80, 1.0f},
    {"cornflowerblue", 100, 149, 237, 1.0f},
    {"cornsilk", 255, 248, 220, 1.0f},
    {"crimson", 220, 20, 60, 1.0f},
    {"cyan", 0, 255, 255, 1.0f},
    {"darkblue", 0, 0, 139, 1.0f},
    {"darkcyan", 0, 139, 139, 1.0f},
    {"darkgoldenrod", 184, 134, 11, 1.0f},
    {"darkgray", 169, 169, 169, 1.0f},
    {"darkgreen", 0, 100, 0, 1.0f},
    {"darkgrey", 169, 169, 169, 1.0f},
    {"darkkhaki", 189, 183, 107, 1.0f},
    {"darkmagenta", 139, 0, 139, 1.0f},
    {"darkolivegreen", 85, 107, 47, 1.0f},
    {"darkorange", 255, 140, 0, 1.0f},
    {"darkorchid", 153, 50, 204, 1.0f},
    {"darkred", 139, 0, 0, 1.0f},
    {"darksalmon", 233, 150, 122, 1.0f},
    {"darkseagreen", 143, 188, 143, 1.0f},
    {"darkslateblue", 72, 61, 139, 1.0f},
    {"darkslategray", 47, 79, 79, 1.0f},
    {"darkslategrey", 47, 79, 79, 1.0f},
    {"darkturquoise", 0, 206, 209, 1.0f},
    {"darkviolet", 148, 0, 211, 1.0f},
    {"deeppink", 255, 20, 147, 1.0f},
    {"deepskyblue", 0, 191, 255, 1.0f},
    {"dimgray", 105, 105, 105, 1.0f},
    {"dimgrey", 105, 105, 105, 1.0f},
    {"dodgerblue", 30, 144, 255, 1.0f},
    {"firebrick", 178, 34, 34, 1.0f},
    {"floralwhite", 255, 250, 240, 1.0f},
    {"forestgreen", 34, 139, 34, 1.0f},
    {"fuchsia", 255, 0, 255, 1.0f},
    {"gainsboro", 220, 220, 220, 1.0f},
    {"ghostwhite", 248, 248, 255, 1.0f},
    {"gold", 255, 215, 0, 1.0f},
    {"goldenrod", 218, 165, 32, 1.0f},
    {"gray", 128, 128, 128, 1.0f},
    {"green", 0, 128, 0, 1.0f},
    {"greenyellow", 173, 255, 47, 1.0f},
    {"grey", 128, 128, 128, 1.0f},
    {"honeydew", 240, 255, 240, 1.0f},
    {"hotpink", 255, 105, 180, 1.0f},
    {"indianred", 205, 92, 92, 1.0f},
    {"indigo", 75, 0, 130, 1.0f},
    {"ivory", 255, 255, 240, 1.0f},
    {"khaki", 240, 230, 140, 1.0f},
    {"lavender", 230, 230, 250, 1.0f},
    {"lavenderblush", 255, 240, 245, 1.0f},
    {"lawngreen", 124, 252, 0, 1.0f},
    {"lemonchiffon", 255, 250, 205, 1.0f},
    {"lightblue", 173, 216, 230, 1.0f},
    {"lightcoral", 240, 128, 128, 1.0f},
    {"lightcyan", 224, 255, 255, 1.0f},
    {"lightgoldenrodyellow", 250, 250, 210, 1.0f},
    {"lightgray", 211, 211, 211, 1.0f},
    {"lightgreen", 144, 238, 144, 1.0f},
    {"lightgrey", 211, 211, 211, 1.0f},
    {"lightpink", 255, 182, 193, 1.0f},
    {"lightsalmon", 255, 160, 122, 1.0f},
    {"lightseagreen", 32, 178, 170, 1.0f},
    {"lightskyblue", 135, 206, 250, 1.0f},
    {"lightslategray", 119, 136, 153, 1.0f},
    {"lightslategrey", 119, 136, 153, 1.0f},
    {"lightsteelblue", 176, 196, 222, 1.0f},
    {"lightyellow", 255, 255, 224, 1.0f},
    {"lime", 0, 255, 0, 1.0f},
    {"limegreen", 50, 205, 50, 1.0f},
    {"linen", 250, 240, 230, 1.0f},
    {"magenta", 255, 0, 255, 1.0f},
    {"maroon", 128, 0, 0, 1.0f},
    {"mediumaquamarine", 102, 205, 170, 1.0f},
    {"mediumblue", 0, 0, 205, 1.0f},
    {"mediumorchid", 186, 85, 211, 1.0f},
    {"mediumpurple", 147, 112, 219, 1.0f},
    {"mediumseagreen", 60, 179, 113, 1.0f},
    {"mediumslateblue", 123, 104, 238, 1.0f},
    {"mediumspringgreen", 0, 250, 154, 1.0f},
    {"mediumturquoise", 72, 209, 204, 1.0f},
    {"mediumvioletred", 199, 21, 133, 1.0f},
    {"midnightblue", 25, 25, 112, 1.0f},
    {"mintcream", 245, 255, 250, 1.0f},
    {"mistyrose", 255, 228, 225, 1.0f},
    {"moccasin", 255, 228, 181, 1.0f},
    {"navajowhite", 255, 222, 173, 1.0f},
    {"navy", 0, 0, 128, 1.0f},
    {"oldlace", 253, 245, 230, 1.0f},
    {"olive", 128, 128, 0, 1.0f},
    {"olivedrab", 107, 142, 35, 1.0f},
    {"orange", 255, 165, 0, 1.0f},
    {"orangered", 255, 69, 0, 1.0f},
    {"orchid", 218, 112, 214, 1.0f},
    {"palegoldenrod", 238, 232, 170, 1.0f},
    {"palegreen", 152, 251, 152, 1.0f},
    {"paleturquoise", 175, 238, 238, 1.0f},
    {"palevioletred", 219, 112, 147, 1.0f},
    {"papayawhip", 255, 239, 213, 1.0f},
    {"peachpuff", 255, 218, 185, 1.0f},
    {"peru", 205, 133, 63, 1.0f},
    {"pink", 255, 192, 203, 1.0f},
    {"plum", 221, 160, 221, 1.0f},
    {"powderblue", 176, 224, 230, 1.0f},
    {"purple", 128, 0, 128, 1.0f},
    {"red", 255, 0, 0, 1.0f},
    {"rosybrown", 188, 143, 143, 1.0f},
    {"royalblue", 65, 105, 225, 1.0f},
    {"saddlebrown", 139, 69, 19, 1.0f},
    {"salmon", 250, 128, 114, 1.0f},
    {"sandybrown", 244, 164, 96, 1.0f},
    {"seagreen", 46, 139, 87, 1.0f},
    {"seashell", 255, 245, 238, 1.0f},
    {"sienna", 160, 82, 45, 1.0f},
    {"silver", 192, 192, 192, 1.0f},
    {"skyblue", 135, 206, 235, 1.0f},
    {"slateblue", 106, 90, 205, 1.0f},
    {"slategray", 112, 128, 144, 1.0f},
    {"slategrey", 112, 128, 144, 1.0f},
    {"snow", 255, 250, 250, 1.0f},
    {"springgreen", 0, 255, 127, 1.0f},
    {"steelblue", 70, 130, 180, 1.0f},
    {"tan", 210, 180, 140, 1.0f},
    {"teal", 0, 128, 128, 1.0f},
    {"thistle", 216, 191, 216, 1.0f},
    {"tomato", 255, 99, 71, 1.0f},
    {"turquoise", 64, 224, 208, 1.0f},
    {"violet", 238, 130, 238, 1.0f},
    {"wheat", 245, 222, 179, 1.0f},
    {"white", 255, 255, 255, 1.0f},
    {"whitesmoke", 245, 245, 245, 1.0f},
    {"yellow", 255, 255, 0, 1.0f},
    {"yellowgreen", 154, 205, 50, 1.0f},
};
static_assert(std::size(NAMED_COLORS) == 148);

uint8_t clampToByte(long v) { return static_cast<uint8_t>(std::clamp(v, 0L, 255L)); }

// Rounds halves away from zero; NaN counts as 0.
uint8_t unitToByte(float unit) {
    if (std::isnan(unit)) return 0;
    const float scaled = std::clamp(unit * 255.0f, 0.0f, 255.0f);
    return static_cast<uint8_t>(std::lround(scaled));
}

bool endsWithPercent(const std::string& param) { return !param.empty() && param.back() == '%'; }

uint8_t parseByte(const std::string& param) {
    if (endsWithPercent(param)) return unitToByte(strtof(param.c_str(), nullptr) / 100.0f);
    return clampToByte(strtol(param.c_str(), nullptr, 10));
}

float parseAlpha(const std::string& param) {
    float value = strtof(param.c_str(), nullptr);
    if (endsWithPercent(param)) value /= 100.0f;
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

// Brings a hue into [0, 1] the way repeated steps of 1 would, in constant time: a huge value
// must not spin. Not-finite hues count as 0.
float wrapHue(float h) {
    if (!std::isfinite(h)) return 0.0f;
    if (h < 0.0f) return h - std::floor(h);
    if (h > 1.0f) return h - (std::ceil(h) - 1.0f);
    return h;
}

float hue(float m1, float m2, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t * 6.0f < 1.0f) return m1 + (m2 - m1) * t * 6.0f;
    if (t * 2.0f < 1.0f) return m2;
    if (t * 3.0f < 2.0f) return m1 + (m2 - m1) * (2.0f / 3.0f - t) * 6.0f;
    return m1;
}

// Empty parts between commas count; a trailing comma adds none.
std::vector<std::string> splitParams(std::string_view text) {
    std::vector<std::string> params;
    size_t start = 0;
    while (start < text.size()) {
        const size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            params.emplace_back(text.substr(start));
            break;
        }
        params.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return params;
}

// Reads the digits after '#' as a signed hexadecimal number, stopping at the first misfit.
long parseHex(const std::string& digits) { return strtol(digits.c_str(), nullptr, 16); }

} // namespace

CSSColor parseCSSColor(const std::string& text) {
    std::string str;
    str.reserve(text.size());
    for (const char c : text) {
        if (c == ' ') continue;
        str.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }

    for (const NamedColor& named : NAMED_COLORS) {
        if (str == named.name) return CSSColor{named.r, named.g, named.b, named.a};
    }

    CSSColor color;
    if (!str.empty() && str[0] == '#') {
        if (str.size() == 4) {
            const long v = parseHex(str.substr(1));
            if (v >= 0 && v <= 0xFFF) {
                color.r = static_cast<uint8_t>(((v & 0xF00) >> 8) * 17);
                color.g = static_cast<uint8_t>(((v & 0x0F0) >> 4) * 17);
                color.b = static_cast<uint8_t>((v & 0x00F) * 17);
            }
        } else if (str.size() == 7) {
            const long v = parseHex(str.substr(1));
            if (v >= 0 && v <= 0xFFFFFF) {
                color.r = static_cast<uint8_t>((v >> 16) & 0xFF);
                color.g = static_cast<uint8_t>((v >> 8) & 0xFF);
                color.b = static_cast<uint8_t>(v & 0xFF);
            }
        }
        return color;
    }

    const size_t open = str.find('(');
    const size_t close = str.find(')');
    if (open == std::string::npos || close == std::string::npos || close != str.size() - 1) {
        return color;
    }
    const std::string name = str.substr(0, open);
    const std::vector<std::string> params =
        splitParams(std::string_view(str).substr(open + 1, close - open - 1));

    if (name == "rgba" || name == "rgb") {
        const size_t expected = name == "rgba" ? 4 : 3;
        if (params.size() != expected) return color;
        color.r = parseByte(params[0]);
        color.g = parseByte(params[1]);
        color.b = parseByte(params[2]);
        color.a = expected == 4 ? parseAlpha(params[3]) : 1.0f;
        return color;
    }
    if (name == "hsla" || name == "hsl") {
        const size_t expected = name == "hsla" ? 4 : 3;
        if (params.size() != expected) return color;
        const float h = wrapHue(strtof(params[0].c_str(), nullptr) / 360.0f);
        const float s = parseAlpha(params[1]);
        const float l = parseAlpha(params[2]);
        const float m2 = l <= 0.5f ? l * (s + 1.0f) : l + s - l * s;
        const float m1 = l * 2.0f - m2;
        color.r = unitToByte(hue(m1, m2, h + 1.0f / 3.0f));
        color.g = unitToByte(hue(m1, m2, h));
        color.b = unitToByte(hue(m1, m2, h - 1.0f / 3.0f));
        color.a = expected == 4 ? parseAlpha(params[3]) : 1.0f;
        return color;
    }
    return color;
}

} // namespace ks
