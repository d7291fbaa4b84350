#pragma once

namespace ks {

struct Mat4;
struct Quaternion;
struct Vec3;

// 3x3 float matrix, column-major: m[c * 3 + r] is row r of column c. Identity by default.
struct Mat3 {
    float m[9] = {1.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 1.0F};

    constexpr Mat3() = default;
    constexpr Mat3(float m00, float m01, float m02, float m03, float m04, float m05, float m06,
                   float m07, float m08)
        : m{m00, m01, m02, m03, m04, m05, m06, m07, m08} {}
    explicit Mat3(const float* array) { set(array); }
    explicit Mat3(const Mat4& mat4);
    explicit Mat3(const Quaternion& q);
    constexpr Mat3(const Mat3&) = default;
    constexpr Mat3& operator=(const Mat3&) = default;

    void set(float m00, float m01, float m02, float m03, float m04, float m05, float m06, float m07,
             float m08);
    void set(const float* array);

    // Upper-left 3x3 of a 4x4.
    static void fromMat4(const Mat4& mat4, Mat3& out);
    static void fromQuat(const Quaternion& q, Mat3& out);

    void transpose();
    // By cofactors; a singular matrix (determinant exactly 0) becomes all zeros.
    void inverse();
    // out := a * b; out may be a or b.
    static void multiply(const Mat3& a, const Mat3& b, Mat3& out);
    // Orthonormal basis with view as its third column (identity when view or up is degenerate).
    static void fromViewDirection(const Vec3& view, const Vec3& up, Mat3& out);

    bool operator==(const Mat3& o) const;
    bool operator!=(const Mat3& o) const { return !(*this == o); }
};

} // namespace ks
