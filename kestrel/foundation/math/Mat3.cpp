/*
 * Builds, inverts and multiplies 3x3 matrices stored column by column. Conversions from a Mat4, a
 * quaternion or a view direction write their result through set, and the two converting
 * constructors simply call the matching static function. Transposing and inverting work in place,
 * while the static functions write to an out argument.
 */
#include "kestrel/foundation/math/Mat3.h"

#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"

#include <algorithm>

namespace ks {

Mat3::Mat3(const Mat4& mat4) { fromMat4(mat4, *this); }

Mat3::Mat3(const Quaternion& q) { fromQuat(q, *this); }

void Mat3::set(float m00, float m01, float m02, float m03, float m04, float m05, float m06,
               float m07, float m08) {
    m[0] = m00;
    m[1] = m01;
    m[2] = m02;
    m[3] = m03;
    m[4] = m04;
    m[5] = m05;
    m[6] = m06;
    m[7] = m07;
    m[8] = m08;
}

void Mat3::set(const float* array) { std::copy(array, array + 9, m); }

void Mat3::fromMat4(const Mat4& mat4, Mat3& out) {
    const float* s = mat4.m;
    // Skips indices 3, 7 and 11, the fourth row of the larger matrix, and its whole last column.
    out.set(s[0], s[1], s[2], s[4], s[5], s[6], s[8], s[9], s[10]);
}

void Mat3::fromQuat(const Quaternion& q, Mat3& out) {
    // q must be unit length: nothing normalizes it here, and another length would give a matrix
    // that is not a pure rotation.
    const float x2 = q.x * 2.0F, y2 = q.y * 2.0F, z2 = q.z * 2.0F;
    out.set(1.0F - q.y * y2 - q.z * z2, q.x * y2 + q.w * z2, q.x * z2 - q.w * y2,
            q.x * y2 - q.w * z2, 1.0F - q.x * x2 - q.z * z2, q.y * z2 + q.w * x2,
            q.x * z2 + q.w * y2, q.y * z2 - q.w * x2, 1.0F - q.x * x2 - q.y * y2);
}

void Mat3::transpose() {
    std::swap(m[1], m[3]);
    std::swap(m[2], m[6]);
    std::swap(m[5], m[7]);
}

void Mat3::inverse() {
    const float a00 = m[0], a01 = m[1], a02 = m[2];
    const float a10 = m[3], a11 = m[4], a12 = m[5];
    const float a20 = m[6], a21 = m[7], a22 = m[8];

    const float b01 = a22 * a11 - a12 * a21;
    const float b11 = -a22 * a10 + a12 * a20;
    const float b21 = a21 * a10 - a11 * a20;
    // Expands along the first column. The same three cofactors, divided by det, become entries 0,
    // 3 and 6 of the inverse.
    const float det = a00 * b01 + a01 * b11 + a02 * b21;
    if (det == 0.0F) {
        std::fill(m, m + 9, 0.0F);
        return;
    }
    const float inv = 1.0F / det;
    set(b01 * inv, (-a22 * a01 + a02 * a21) * inv, (a12 * a01 - a02 * a11) * inv, b11 * inv,
        (a22 * a00 - a02 * a20) * inv, (-a12 * a00 + a02 * a10) * inv, b21 * inv,
        (-a21 * a00 + a01 * a20) * inv, (a11 * a00 - a01 * a10) * inv);
}

void Mat3::multiply(const Mat3& a, const Mat3& b, Mat3& out) {
    // Read both inputs fully before writing: out may alias either.
    const Mat3 l = a;
    const Mat3 r = b;
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) {
            out.m[c * 3 + row] = l.m[row] * r.m[c * 3] + l.m[3 + row] * r.m[c * 3 + 1] +
                                 l.m[6 + row] * r.m[c * 3 + 2];
        }
    }
}

// Columns are right, newUp and view. With view = (0, 0, 1) and up = (0, 1, 0), right is (1, 0, 0)
// and newUp is (0, 1, 0), the identity. view is stored as given, so pass it at unit length; up
// need not be unit or perpendicular to view.
void Mat3::fromViewDirection(const Vec3& view, const Vec3& up, Mat3& out) {
    if (view.lengthSquared() < EPSILON_SQUARED) {
        out = Mat3();
        return;
    }
    Vec3 right;
    Vec3::cross(up, view, right);
    // Tested before normalizing: a tiny cross product means up is parallel to view.
    if (right.lengthSquared() < EPSILON_SQUARED) {
        out = Mat3();
        return;
    }
    right.normalize();
    Vec3 newUp;
    Vec3::cross(view, right, newUp);
    out.set(right.x, right.y, right.z, newUp.x, newUp.y, newUp.z, view.x, view.y, view.z);
}

bool Mat3::operator==(const Mat3& o) const { return std::equal(m, m + 9, o.m); }

} // namespace ks
