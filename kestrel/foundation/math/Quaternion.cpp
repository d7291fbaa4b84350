#include "kestrel/foundation/math/Quaternion.h"

#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cmath>

namespace ks {

namespace {

// Half-angle factor: degrees to radians, halved.
constexpr double HALF_DEG_TO_RAD = 0.008726646259971648;

double signOf(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

} // namespace

Quaternion::Quaternion(const Mat4& m) { Mat4::getRotation(m, this); }

Quaternion::Quaternion(const Vec3& axis, float angle) {
    const Vec3 n = axis.getNormalized();
    const float half = angle * 0.5F;
    const float s = std::sin(half);
    set(n.x * s, n.y * s, n.z * s, std::cos(half));
}

const Quaternion& Quaternion::identity() {
    static const Quaternion IDENTITY(0.0F, 0.0F, 0.0F, 1.0F);
    return IDENTITY;
}

void Quaternion::multiply(const Quaternion& q) {
    const float ax = x, ay = y, az = z, aw = w;
    const float bx = q.x, by = q.y, bz = q.z, bw = q.w;
    x = aw * bx + ax * bw + ay * bz - az * by;
    y = aw * by - ax * bz + ay * bw + az * bx;
    z = aw * bz + ax * by - ay * bx + az * bw;
    w = aw * bw - ax * bx - ay * by - az * bz;
}

void Quaternion::inverse() {
    const float d = x * x + y * y + z * z + w * w;
    if (d > 0.0F) {
        const float inv = 1.0F / d;
        set(-x * inv, -y * inv, -z * inv, w * inv);
    } else {
        set(0.0F, 0.0F, 0.0F, 0.0F);
    }
}

void Quaternion::normalize() {
    const float d = x * x + y * y + z * z + w * w;
    if (d > 0.0F) {
        const float inv = 1.0F / std::sqrt(d);
        set(x * inv, y * inv, z * inv, w * inv);
    } else {
        set(0.0F, 0.0F, 0.0F, 0.0F);
    }
}

void Quaternion::fromAngleZ(float degrees, Quaternion& out) {
    const double half = static_cast<double>(degrees) * HALF_DEG_TO_RAD;
    out.set(0.0F, 0.0F, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half)));
}

void Quaternion::fromEuler(float ex, float ey, float ez, Quaternion& out) {
    constexpr auto HALF = static_cast<float>(HALF_DEG_TO_RAD);
    const float hx = ex * HALF;
    const float hy = ey * HALF;
    const float hz = ez * HALF;
    const float sx = std::sin(hx), cx = std::cos(hx);
    const float sy = std::sin(hy), cy = std::cos(hy);
    const float sz = std::sin(hz), cz = std::cos(hz);
    out.set(sx * cy * cz + cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
            cx * cy * cz - sx * sy * sz);
}

void Quaternion::toEuler(const Quaternion& q, bool outerZ, Vec3& out) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const double test = static_cast<double>(x) * y + static_cast<double>(z) * w;
    // Poles: bank is arbitrary there, so it is fixed at 0 and never adjusted.
    if (test > 0.499999) {
        out.set(0.0F, 2.0F * std::atan2(x, w) * RAD_TO_DEG, 90.0F);
        return;
    }
    if (test < -0.499999) {
        out.set(0.0F, -2.0F * std::atan2(x, w) * RAD_TO_DEG, -90.0F);
        return;
    }
    float bank =
        std::atan2(2.0F * x * w - 2.0F * y * z, 1.0F - 2.0F * x * x - 2.0F * z * z) * RAD_TO_DEG;
    float heading =
        std::atan2(2.0F * y * w - 2.0F * x * z, 1.0F - 2.0F * y * y - 2.0F * z * z) * RAD_TO_DEG;
    float attitude = static_cast<float>(std::asin(2.0 * test)) * RAD_TO_DEG;
    if (outerZ) {
        const double b = bank, h = heading, a = attitude;
        bank = static_cast<float>(b - 180.0 * signOf(b + 1e-6));
        heading = static_cast<float>(h - 180.0 * signOf(h + 1e-6));
        attitude = static_cast<float>(180.0 * signOf(a + 1e-6) - a);
    }
    out.set(bank, heading, attitude);
}

void Quaternion::fromMat3(const Mat3& mat, Quaternion& out) {
    const float* m = mat.m;
    const float fw = m[0] + m[4] + m[8];
    const float fx = m[0] - m[4] - m[8];
    const float fy = m[4] - m[0] - m[8];
    const float fz = m[8] - m[0] - m[4];

    // Later candidates win only when strictly greater.
    int largest = 0;
    float biggest = fw;
    if (fx > biggest) {
        biggest = fx;
        largest = 1;
    }
    if (fy > biggest) {
        biggest = fy;
        largest = 2;
    }
    if (fz > biggest) {
        biggest = fz;
        largest = 3;
    }

    const float r = std::sqrt(biggest + 1.0F) * 0.5F;
    const float t = 0.25F / r;
    switch (largest) {
    case 0: out.set((m[5] - m[7]) * t, (m[6] - m[2]) * t, (m[1] - m[3]) * t, r); break;
    case 1: out.set(r, (m[1] + m[3]) * t, (m[2] + m[6]) * t, (m[5] - m[7]) * t); break;
    case 2: out.set((m[1] + m[3]) * t, r, (m[5] + m[7]) * t, (m[6] - m[2]) * t); break;
    default: out.set((m[2] + m[6]) * t, (m[5] + m[7]) * t, r, (m[1] - m[3]) * t); break;
    }
}

void Quaternion::fromViewDirection(const Vec3& view, Quaternion& out) {
    fromViewDirection(view, Vec3(0.0F, 1.0F, 0.0F), out);
}

void Quaternion::fromViewDirection(const Vec3& view, const Vec3& up, Quaternion& out) {
    Mat3 basis;
    Mat3::fromViewDirection(view, up, basis);
    fromMat3(basis, out);
    out.normalize();
}

} // namespace ks
