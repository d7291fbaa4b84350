/*
 * Holds a colour as four public floats that are changed in place. The set and add overloads write
 * the channels raw, then finish in clamp and return the object for chaining.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

// RGBA colour; set, add, clamp and construction clamp to [0, 1], channel writes do not.
class Color : public SpineObject {
public:
    Color() = default;
    Color(float r, float g, float b, float a) { set(r, g, b, a); }
    // Copying takes the channels as they are, so an out-of-range value survives here and in
    // operator=, whereas set would limit it.
    Color(const Color& other) : SpineObject(), r(other.r), g(other.g), b(other.b), a(other.a) {}
    Color& operator=(const Color& other) {
        r = other.r;
        g = other.g;
        b = other.b;
        a = other.a;
        return *this;
    }

    Color& set(float red, float green, float blue, float alpha) {
        r = red;
        g = green;
        b = blue;
        a = alpha;
        return clamp();
    }
    Color& set(const Color& other) { return set(other.r, other.g, other.b, other.a); }
    Color& setFromColor(const Color& other) { return set(other); }
    Color& add(float red, float green, float blue, float alpha) {
        r += red;
        g += green;
        b += blue;
        a += alpha;
        // The limit applies after each call: 0.9 plus 0.3 gives 1, and adding -0.3 to that gives
        // 0.7, not 0.9.
        return clamp();
    }
    Color& add(const Color& other) { return add(other.r, other.g, other.b, other.a); }
    Color& clamp();

    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

} // namespace spine
