#pragma once

namespace ks {

struct Mat3;
struct Mat4;
struct Quaternion;

struct Vec3 {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;

    constexpr Vec3() = default;
    constexpr Vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
    explicit Vec3(const float* array) : x(array[0]), y(array[1]), z(array[2]) {}
    // The vector from p1 to p2.
    Vec3(const Vec3& p1, const Vec3& p2) : x(p2.x - p1.x), y(p2.y - p1.y), z(p2.z - p1.z) {}
    constexpr Vec3(const Vec3&) = default;
    constexpr Vec3& operator=(const Vec3&) = default;

    void set(float xx, float yy, float zz) {
        x = xx;
        y = yy;
        z = zz;
    }
    void set(const Vec3& v) { *this = v; }

    static void add(const Vec3& a, const Vec3& b, Vec3& out);
    static void subtract(const Vec3& a, const Vec3& b, Vec3& out);
    static void cross(const Vec3& a, const Vec3& b, Vec3& out);
    static float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    float dot(const Vec3& v) const { return dot(*this, v); }

    float lengthSquared() const { return dot(*this, *this); }
    float length() const;
    static float distance(const Vec3& a, const Vec3& b);
    static float squaredDistance(const Vec3& a, const Vec3& b);

    // A vector whose squared length is not above 0 stays as it is.
    void normalize();
    Vec3 getNormalized() const;

    // Component-wise; a NaN component loses to a number.
    static void max(const Vec3& a, const Vec3& b, Vec3& out);
    static void min(const Vec3& a, const Vec3& b, Vec3& out);

    // Point transforms with the perspective divide (skipped when w is about 0).
    void transformMat4(const Vec3& v, const Mat4& m);
    static void transformMat4(const Vec3& v, const Mat4& m, Vec3& out);
    static void transformMat3(const Vec3& v, const Mat3& m, Vec3& out);
    // Rotates this vector in place: q * v * conjugate(q).
    void transformQuat(const Quaternion& q);
    // Undoes rotation-translation-scale: ((v - translation) rotated by conj(rotation)) / scale.
    static void transformInverseRTS(const Vec3& v, const Quaternion& rotation,
                                    const Vec3& translation, const Vec3& scale, Vec3& out);

    constexpr bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
    constexpr bool operator!=(const Vec3& v) const { return !(*this == v); }
};

} // namespace ks
