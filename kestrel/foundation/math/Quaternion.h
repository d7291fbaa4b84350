#pragma once

namespace ks {

struct Mat3;
struct Mat4;
struct Vec3;

struct Quaternion {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
    float w = 1.0F;

    constexpr Quaternion() = default;
    constexpr Quaternion(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
    constexpr Quaternion(const Quaternion&) = default;
    constexpr Quaternion& operator=(const Quaternion&) = default;
    // The rotation part of a transform (as Mat4::getRotation).
    explicit Quaternion(const Mat4& m);
    // Rotation of angle radians about axis (the axis is normalized first).
    Quaternion(const Vec3& axis, float angle);

    void set(float xx, float yy, float zz, float ww) {
        x = xx;
        y = yy;
        z = zz;
        w = ww;
    }
    void set(const Quaternion& q) { *this = q; }
    void setIdentity() { set(0.0F, 0.0F, 0.0F, 1.0F); }
    // Shared (0, 0, 0, 1), made once on first use and never written.
    static const Quaternion& identity();

    // this := this * q (Hamilton product).
    void multiply(const Quaternion& q);
    Quaternion getConjugated() const { return {-x, -y, -z, w}; }
    // A zero quaternion becomes (0, 0, 0, 0), not the identity.
    void inverse();
    void normalize();

    static void fromAngleZ(float degrees, Quaternion& out);
    // Euler angles in degrees.
    static void fromEuler(float ex, float ey, float ez, Quaternion& out);
    // out.x = bank, out.y = heading, out.z = attitude, in degrees.
    static void toEuler(const Quaternion& q, bool outerZ, Vec3& out);
    static void fromMat3(const Mat3& m, Quaternion& out);
    static void fromViewDirection(const Vec3& view, Quaternion& out);
    static void fromViewDirection(const Vec3& view, const Vec3& up, Quaternion& out);

    constexpr bool operator==(const Quaternion& q) const {
        return x == q.x && y == q.y && z == q.z && w == q.w;
    }
    constexpr bool operator!=(const Quaternion& q) const { return !(*this == q); }
};

} // namespace ks
