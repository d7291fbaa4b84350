#include "kestrel/foundation/math/Vec3.h"

#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"

#include <cmath>

namespace ks {

void Vec3::add(const Vec3& a, const Vec3& b, Vec3& out) {
    out.set(a.x + b.x, a.y + b.y, a.z + b.z);
}

void Vec3::subtract(const Vec3& a, const Vec3& b, Vec3& out) {
    out.set(a.x - b.x, a.y - b.y, a.z - b.z);
}

void Vec3::cross(const Vec3& a, const Vec3& b, Vec3& out) {
    // Locals first: out may alias a or b.
    const float cx = a.y * b.z - a.z * b.y;
    const float cy = a.z * b.x - a.x * b.z;
    const float cz = a.x * b.y - a.y * b.x;
    out.set(cx, cy, cz);
}

float Vec3::length() const { return std::sqrt(lengthSquared()); }

float Vec3::squaredDistance(const Vec3& a, const Vec3& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz;
}

float Vec3::distance(const Vec3& a, const Vec3& b) { return std::sqrt(squaredDistance(a, b)); }

void Vec3::normalize() {
    const float lenSq = lengthSquared();
    if (!(lenSq > 0.0F)) return;
    const float inv = 1.0F / std::sqrt(lenSq);
    x *= inv;
    y *= inv;
    z *= inv;
}

Vec3 Vec3::getNormalized() const {
    Vec3 v(*this);
    v.normalize();
    return v;
}

void Vec3::max(const Vec3& a, const Vec3& b, Vec3& out) {
    out.set(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z));
}

void Vec3::min(const Vec3& a, const Vec3& b, Vec3& out) {
    out.set(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z));
}

void Vec3::transformMat4(const Vec3& v, const Mat4& m) { transformMat4(v, m, *this); }

void Vec3::transformMat4(const Vec3& v, const Mat4& m, Vec3& out) {
    const float* e = m.m;
    float rx = e[0] * v.x + e[4] * v.y + e[8] * v.z + e[12];
    float ry = e[1] * v.x + e[5] * v.y + e[9] * v.z + e[13];
    float rz = e[2] * v.x + e[6] * v.y + e[10] * v.z + e[14];
    const float rw = e[3] * v.x + e[7] * v.y + e[11] * v.z + e[15];
    const float absW = std::fabs(rw);
    // A w of about zero (a point on the eye plane) is left undivided rather than blown up.
    if (absW > 1e-6F * std::fmax(absW, 1.0F) || std::isinf(rw)) {
        const float inv = 1.0F / rw;
        rx *= inv;
        ry *= inv;
        rz *= inv;
    }
    out.set(rx, ry, rz);
}

void Vec3::transformMat3(const Vec3& v, const Mat3& m, Vec3& out) {
    const float* e = m.m;
    const float rx = e[0] * v.x + e[3] * v.y + e[6] * v.z;
    const float ry = e[1] * v.x + e[4] * v.y + e[7] * v.z;
    const float rz = e[2] * v.x + e[5] * v.y + e[8] * v.z;
    out.set(rx, ry, rz);
}

void Vec3::transformQuat(const Quaternion& q) {
    // t = q * (v, 0), then t * conj(q).
    const float ix = q.w * x + q.y * z - q.z * y;
    const float iy = q.w * y + q.z * x - q.x * z;
    const float iz = q.w * z + q.x * y - q.y * x;
    const float iw = -q.x * x - q.y * y - q.z * z;
    x = ix * q.w - iw * q.x - iy * q.z + iz * q.y;
    y = iy * q.w - iw * q.y - iz * q.x + ix * q.z;
    z = iz * q.w - iw * q.z - ix * q.y + iy * q.x;
}

void Vec3::transformInverseRTS(const Vec3& v, const Quaternion& rotation, const Vec3& translation,
                               const Vec3& scale, Vec3& out) {
    Vec3 p(v.x - translation.x, v.y - translation.y, v.z - translation.z);
    p.transformQuat(rotation.getConjugated());
    out.set(p.x / scale.x, p.y / scale.y, p.z / scale.z);
}

} // namespace ks
