#pragma once

#include <cstdint>

namespace ks {

struct Quaternion;
struct Vec3;
struct Vec4;

// 4x4 float matrix, column-major: m[c * 4 + r] is row r of column c; translation in m[12..14].
// Identity by default.
struct Mat4 {
    float m[16] = {1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F,
                   0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F};

    constexpr Mat4() = default;
    constexpr Mat4(float m00, float m01, float m02, float m03, float m04, float m05, float m06,
                   float m07, float m08, float m09, float m10, float m11, float m12, float m13,
                   float m14, float m15)
        : m{m00, m01, m02, m03, m04, m05, m06, m07, m08, m09, m10, m11, m12, m13, m14, m15} {}
    explicit Mat4(const float* array) { set(array); }
    constexpr Mat4(const Mat4&) = default;
    constexpr Mat4& operator=(const Mat4&) = default;

    void set(const float* array);
    Mat4 clone() const { return *this; }

    // this := this * mat.
    void multiply(const Mat4& mat);
    // out := a * b; out may be a or b.
    static void multiply(const Mat4& a, const Mat4& b, Mat4& out);

    // this := this * S and this := this * T.
    void scale(float x, float y, float z);
    void scale(const Vec3& v);
    void translate(float x, float y, float z);

    void transpose();
    static void transpose(const Mat4& mat, Mat4& out);

    static void transformVec4(const Mat4& mat, const Vec4& v, Vec4& out);
    void transformVec4(Vec4& v) const;

    float determinant() const;
    // False, and the matrix left as it is, when |determinant| <= 2e-37.
    bool inverse();
    Mat4 inverted() const;
    // Normal matrix; out is not written when the determinant is exactly 0.
    static void inverseTranspose(const Mat4& mat, Mat4& out);

    static void fromRotationTranslation(const Quaternion& q, const Vec3& t, Mat4& out);
    static void fromRTS(const Quaternion& q, const Vec3& t, const Vec3& s, Mat4& out);

    // Any output may be null. False when a scale component is degenerate (the rotation is then
    // the identity, the scale still reported).
    static bool decompose(const Mat4& mat, Vec3* scale, Quaternion* rotation, Vec3* translation);
    static bool toRTS(const Mat4& mat, Quaternion* rotation, Vec3* translation, Vec3* scale);
    static bool getRotation(const Mat4& mat, Quaternion* rotation);

    // orientation is the surface pre-rotation in quarter turns (0-3); any other value is
    // refused with a log line and out is left as it was.
    static void createPerspective(float fov, float aspect, float near, float far, bool isFovY,
                                  float minClipZ, float projectionSignY, int32_t orientation,
                                  Mat4& out);
    static void createOrthographic(float left, float right, float bottom, float top, float near,
                                   float far, float minClipZ, float projectionSignY,
                                   int32_t orientation, Mat4& out);

    bool operator==(const Mat4& o) const;
    bool operator!=(const Mat4& o) const { return !(*this == o); }
};

} // namespace ks
