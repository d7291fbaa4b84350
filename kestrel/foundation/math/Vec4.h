#pragma once

#include <cstddef>

namespace ks {

struct Vec4 {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
    float w = 0.0F;

    constexpr Vec4() = default;
    constexpr Vec4(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
    explicit Vec4(const float* array) : x(array[0]), y(array[1]), z(array[2]), w(array[3]) {}
    // The vector from p1 to p2.
    Vec4(const Vec4& p1, const Vec4& p2)
        : x(p2.x - p1.x), y(p2.y - p1.y), z(p2.z - p1.z), w(p2.w - p1.w) {}
    constexpr Vec4(const Vec4&) = default;
    constexpr Vec4& operator=(const Vec4&) = default;

    void set(float xx, float yy, float zz, float ww) {
        x = xx;
        y = yy;
        z = zz;
        w = ww;
    }
    void set(const Vec4& v) { *this = v; }

    float dot(const Vec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }

    void scale(float s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
    }

    void subtract(const Vec4& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        w -= v.w;
    }

    // Exact float equality: viewport caches key on these.
    bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const Vec4& v) const { return !(*this == v); }
};

// Hash of a Vec4 key (exact bit patterns of the four floats).
struct Vec4Hasher {
    std::size_t operator()(const Vec4& v) const;
};

} // namespace ks
