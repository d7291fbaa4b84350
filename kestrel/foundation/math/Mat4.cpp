/*
 * Implements 4x4 matrix arithmetic on column-major floats, where m[c * 4 + row] is one entry and
 * m[12] to m[14] hold the translation. Products, transforms and in-place edits treat vectors as
 * columns, so the right-hand factor acts first. The determinant and both inverses share one set of
 * 2x2 minors. fromRTS composes a transform from rotation, translation and scale, and decompose
 * takes one apart again, with toRTS and getRotation as thin wrappers. The projection builders also
 * handle clip depth range, Y direction and surface rotation.
 */
#include "kestrel/foundation/math/Mat4.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ks {

namespace {

// Below this a determinant or scale counts as singular: about 2e-37.
constexpr float SINGULAR_BOUND = std::bit_cast<float>(0x02881CEAU);

// Surface pre-transform rows (a, b, c, d), one per quarter turn.
constexpr float PRE_TRANSFORM[4][4] = {
    {1.0F, 0.0F, 0.0F, 1.0F},
    {0.0F, 1.0F, -1.0F, 0.0F},
    {-1.0F, 0.0F, 0.0F, -1.0F},
    {0.0F, -1.0F, 1.0F, 0.0F},
};

// Guards the index into PRE_TRANSFORM. Both projection builders call it before writing, so a bad
// value leaves their out matrix as it was.
bool validOrientation(int32_t orientation) {
    if (orientation >= 0 && orientation < 4) return true;
    KS_LOG_ERROR("Projection orientation %d is not 0 to 3: matrix not built.", orientation);
    return false;
}

// The 12 2x2 sub-determinants shared by the determinant and the inverse.
struct Minors {
    // b00 to b05 come from columns 0 and 1, b06 to b11 from columns 2 and 3. Within each half the
    // row pairs run 01, 02, 03, 12, 13, 23.
    float b00, b01, b02, b03, b04, b05, b06, b07, b08, b09, b10, b11;

    explicit Minors(const float* a) {
        b00 = a[0] * a[5] - a[1] * a[4];
        b01 = a[0] * a[6] - a[2] * a[4];
        b02 = a[0] * a[7] - a[3] * a[4];
        b03 = a[1] * a[6] - a[2] * a[5];
        b04 = a[1] * a[7] - a[3] * a[5];
        b05 = a[2] * a[7] - a[3] * a[6];
        b06 = a[8] * a[13] - a[9] * a[12];
        b07 = a[8] * a[14] - a[10] * a[12];
        b08 = a[8] * a[15] - a[11] * a[12];
        b09 = a[9] * a[14] - a[10] * a[13];
        b10 = a[9] * a[15] - a[11] * a[13];
        b11 = a[10] * a[15] - a[11] * a[14];
    }

    float determinant() const {
        // Each minor of the first two columns is paired with the one using the other two rows of
        // the last two columns. For the identity only b00 * b11 = 1 remains.
        return b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
    }

    // Adjugate divided by det.
    void inverse(const float* a, float invDet, float* out) const {
        // out must not be a: later entries still read elements of a that earlier ones would have
        // overwritten. Callers pass a local array.
        out[0] = (a[5] * b11 - a[6] * b10 + a[7] * b09) * invDet;
        out[1] = (a[2] * b10 - a[1] * b11 - a[3] * b09) * invDet;
        out[2] = (a[13] * b05 - a[14] * b04 + a[15] * b03) * invDet;
        out[3] = (a[10] * b04 - a[9] * b05 - a[11] * b03) * invDet;
        out[4] = (a[6] * b08 - a[4] * b11 - a[7] * b07) * invDet;
        out[5] = (a[0] * b11 - a[2] * b08 + a[3] * b07) * invDet;
        out[6] = (a[14] * b02 - a[12] * b05 - a[15] * b01) * invDet;
        out[7] = (a[8] * b05 - a[10] * b02 + a[11] * b01) * invDet;
        out[8] = (a[4] * b10 - a[5] * b08 + a[7] * b06) * invDet;
        out[9] = (a[1] * b08 - a[0] * b10 - a[3] * b06) * invDet;
        out[10] = (a[12] * b04 - a[13] * b02 + a[15] * b00) * invDet;
        out[11] = (a[9] * b02 - a[8] * b04 - a[11] * b00) * invDet;
        out[12] = (a[5] * b07 - a[4] * b09 - a[6] * b06) * invDet;
        out[13] = (a[0] * b09 - a[1] * b07 + a[2] * b06) * invDet;
        out[14] = (a[13] * b01 - a[12] * b03 - a[14] * b00) * invDet;
        out[15] = (a[8] * b03 - a[9] * b01 + a[10] * b00) * invDet;
    }
};

} // namespace

void Mat4::set(const float* array) { std::copy(array, array + 16, m); }

// Multiplies on the right, so mat acts on a vector before the existing transform does.
void Mat4::multiply(const Mat4& mat) { multiply(*this, mat, *this); }

void Mat4::multiply(const Mat4& a, const Mat4& b, Mat4& out) {
    // Each result column is a's columns weighted by one column of b (four lanes at a time).
    // The result is built in a local so out may alias either input.
    const float* l = a.m;
    const float* r = b.m;
    float result[16];
    for (int c = 0; c < 4; ++c) {
        const float b0 = r[c * 4], b1 = r[c * 4 + 1], b2 = r[c * 4 + 2], b3 = r[c * 4 + 3];
        for (int row = 0; row < 4; ++row) {
            result[c * 4 + row] =
                l[row] * b0 + l[4 + row] * b1 + l[8 + row] * b2 + l[12 + row] * b3;
        }
    }
    std::copy(result, result + 16, out.m);
}

void Mat4::scale(float x, float y, float z) {
    // Same as multiplying by a scale matrix on the right: the axis columns grow and the
    // translation column stays.
    for (int row = 0; row < 4; ++row) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

void Mat4::scale(const Vec3& v) { scale(v.x, v.y, v.z); }

void Mat4::translate(float x, float y, float z) {
    for (int row = 0; row < 4; ++row) {
        // The offset is measured along the matrix's own axes. After a uniform scale by 2,
        // translate(1, 0, 0) adds 2 to m[12].
        m[12 + row] += m[row] * x + m[4 + row] * y + m[8 + row] * z;
    }
}

void Mat4::transpose() {
    std::swap(m[1], m[4]);
    std::swap(m[2], m[8]);
    std::swap(m[3], m[12]);
    std::swap(m[6], m[9]);
    std::swap(m[7], m[13]);
    std::swap(m[11], m[14]);
}

void Mat4::transpose(const Mat4& mat, Mat4& out) {
    // The copy lets out be mat itself; otherwise entries would be overwritten before they are
    // read.
    const Mat4 src = mat;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) out.m[c * 4 + row] = src.m[row * 4 + c];
    }
}

void Mat4::transformVec4(const Mat4& mat, const Vec4& v, Vec4& out) {
    const float* e = mat.m;
    // Components are read out first because the member overload passes the same vector as v and
    // out.
    const float x = v.x, y = v.y, z = v.z, w = v.w;
    out.set(e[0] * x + e[4] * y + e[8] * z + e[12] * w, e[1] * x + e[5] * y + e[9] * z + e[13] * w,
            e[2] * x + e[6] * y + e[10] * z + e[14] * w,
            e[3] * x + e[7] * y + e[11] * z + e[15] * w);
}

void Mat4::transformVec4(Vec4& v) const { transformVec4(*this, v, v); }

float Mat4::determinant() const { return Minors(m).determinant(); }

bool Mat4::inverse() {
    const Minors minors(m);
    const float det = minors.determinant();
    // Written as a negated comparison so a NaN determinant is refused too. On false the matrix is
    // unchanged.
    if (!(std::fabs(det) > SINGULAR_BOUND)) return false;
    float result[16];
    minors.inverse(m, 1.0F / det, result);
    set(result);
    return true;
}

Mat4 Mat4::inverted() const {
    Mat4 copy(*this);
    // The result is not checked: a singular matrix comes back as an unchanged copy.
    copy.inverse();
    return copy;
}

void Mat4::inverseTranspose(const Mat4& mat, Mat4& out) {
    const Minors minors(mat.m);
    const float det = minors.determinant();
    // Only an exact zero is refused here, and out then keeps its earlier contents.
    if (det == 0.0F) return;
    float inv[16];
    minors.inverse(mat.m, 1.0F / det, inv);
    // Keeps the upper 3x3 of the inverse, transposed, and drops translation, the form used for
    // normals. A scale of (2, 1, 1) yields 0.5, 1, 1 on the diagonal.
    out.m[0] = inv[0];
    out.m[1] = inv[4];
    out.m[2] = inv[8];
    out.m[3] = 0.0F;
    out.m[4] = inv[1];
    out.m[5] = inv[5];
    out.m[6] = inv[9];
    out.m[7] = 0.0F;
    out.m[8] = inv[2];
    out.m[9] = inv[6];
    out.m[10] = inv[10];
    out.m[11] = 0.0F;
    out.m[12] = 0.0F;
    out.m[13] = 0.0F;
    out.m[14] = 0.0F;
    out.m[15] = 1.0F;
}

void Mat4::fromRotationTranslation(const Quaternion& q, const Vec3& t, Mat4& out) {
    fromRTS(q, t, Vec3(1.0F, 1.0F, 1.0F), out);
}

void Mat4::fromRTS(const Quaternion& q, const Vec3& t, const Vec3& s, Mat4& out) {
    // The rotation terms match Mat3::fromQuat and need a unit q. Each rotation column is then
    // multiplied by its own scale factor, so scale applies first, then rotation, then translation.
    const float x2 = q.x * 2.0F, y2 = q.y * 2.0F, z2 = q.z * 2.0F;
    out.m[0] = (1.0F - q.y * y2 - q.z * z2) * s.x;
    out.m[1] = (q.x * y2 + q.w * z2) * s.x;
    out.m[2] = (q.x * z2 - q.w * y2) * s.x;
    out.m[3] = 0.0F;
    out.m[4] = (q.x * y2 - q.w * z2) * s.y;
    out.m[5] = (1.0F - q.x * x2 - q.z * z2) * s.y;
    out.m[6] = (q.y * z2 + q.w * x2) * s.y;
    out.m[7] = 0.0F;
    out.m[8] = (q.x * z2 + q.w * y2) * s.z;
    out.m[9] = (q.y * z2 - q.w * x2) * s.z;
    out.m[10] = (1.0F - q.x * x2 - q.y * y2) * s.z;
    out.m[11] = 0.0F;
    out.m[12] = t.x;
    out.m[13] = t.y;
    out.m[14] = t.z;
    out.m[15] = 1.0F;
}

bool Mat4::decompose(const Mat4& mat, Vec3* scale, Quaternion* rotation, Vec3* translation) {
    const float* e = mat.m;
    // Each output pointer may be null. Translation is written before anything can fail, so it is
    // valid even when false is returned.
    if (translation) translation->set(e[12], e[13], e[14]);
    if (!scale && !rotation) return true;

    // For a matrix without shear, the length of each axis column is the scale on that axis.
    float sx = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const float sy = std::sqrt(e[4] * e[4] + e[5] * e[5] + e[6] * e[6]);
    const float sz = std::sqrt(e[8] * e[8] + e[9] * e[9] + e[10] * e[10]);
    // A mirrored transform is reported as a negative X scale.
    if (mat.determinant() < 0.0F) sx = -sx;
    if (scale) scale->set(sx, sy, sz);
    if (!rotation) return true;

    // A collapsed axis has no direction left to recover. Scale has already been stored by now, and
    // rotation falls back to identity.
    if (std::fabs(sx) < SINGULAR_BOUND || std::fabs(sy) < SINGULAR_BOUND ||
        std::fabs(sz) < SINGULAR_BOUND) {
        rotation->setIdentity();
        return false;
    }

    // Dividing by a negative sx also flips the X column back, so a mirrored matrix leaves a proper
    // rotation for the steps below.
    const float ix = 1.0F / sx, iy = 1.0F / sy, iz = 1.0F / sz;
    const float r0 = e[0] * ix, r1 = e[1] * ix, r2 = e[2] * ix;
    const float r4 = e[4] * iy, r5 = e[5] * iy, r6 = e[6] * iy;
    const float r8 = e[8] * iz, r9 = e[9] * iz, r10 = e[10] * iz;
    const float trace = r0 + r5 + r10;
    // The trace equals 4w² - 1 for a unit quaternion. When it is not positive, the largest
    // diagonal entry picks the component to solve first, which keeps the square root away from
    // zero. A half turn about X has diagonal 1, -1, -1, so the next branch gives s = 0.25 and x =
    // 1.
    if (trace > 0.0F) {
        const float s = 0.5F / std::sqrt(trace + 1.0F);
        rotation->set((r6 - r9) * s, (r8 - r2) * s, (r1 - r4) * s, 0.25F / s);
    } else if (r0 > r5 && r0 > r10) {
        const float s = 0.5F / std::sqrt(1.0F + r0 - r5 - r10);
        rotation->set(0.25F / s, (r1 + r4) * s, (r8 + r2) * s, (r6 - r9) * s);
    } else if (r5 > r10) {
        const float s = 0.5F / std::sqrt(1.0F + r5 - r0 - r10);
        rotation->set((r1 + r4) * s, 0.25F / s, (r6 + r9) * s, (r8 - r2) * s);
    } else {
        const float s = 0.5F / std::sqrt(1.0F + r10 - r0 - r5);
        rotation->set((r8 + r2) * s, (r6 + r9) * s, 0.25F / s, (r1 - r4) * s);
    }
    return true;
}

bool Mat4::toRTS(const Mat4& mat, Quaternion* rotation, Vec3* translation, Vec3* scale) {
    return decompose(mat, scale, rotation, translation);
}

bool Mat4::getRotation(const Mat4& mat, Quaternion* rotation) {
    return decompose(mat, nullptr, rotation, nullptr);
}

void Mat4::createPerspective(float fov, float aspect, float near, float far, bool isFovY,
                             float minClipZ, float projectionSignY, int32_t orientation,
                             Mat4& out) {
    if (!validOrientation(orientation)) return;
    const float* row = PRE_TRANSFORM[orientation];
    const float f = 1.0F / std::tan(fov * 0.5F);
    // aspect is width over height, and fov spans height or width as isFovY says. With a fov of 90
    // degrees and aspect 2, x and y are 0.5 and 1 when vertical, 1 and 2 when horizontal, before
    // the Y sign.
    const float x = isFovY ? f / aspect : f;
    const float y = (isFovY ? f : f * aspect) * projectionSignY;
    const float nf = 1.0F / (near - far);

    std::fill(out.m, out.m + 16, 0.0F);
    // The quarter turn acts on the projected x and y, after the Y sign. Orientation 1 sends x to
    // clip Y and y to negative clip X.
    out.m[0] = row[0] * x;
    out.m[1] = row[1] * x;
    out.m[4] = row[2] * y;
    out.m[5] = row[3] * y;
    // With the perspective divide by -z, near maps to minClipZ and far to 1. For near 1, far 3 and
    // minClipZ 0, both this entry and m[14] are -1.5: z = -1 gives 0 and z = -3 gives 3 / 3 = 1.
    out.m[10] = (far - minClipZ * near) * nf;
    out.m[11] = -1.0F;
    out.m[14] = near * far * nf * (1.0F - minClipZ);
}

void Mat4::createOrthographic(float left, float right, float bottom, float top, float near,
                              float far, float minClipZ, float projectionSignY, int32_t orientation,
                              Mat4& out) {
    if (!validOrientation(orientation)) return;
    const float* row = PRE_TRANSFORM[orientation];
    const float lr = 1.0F / (left - right);
    const float bt = projectionSignY / (bottom - top);
    const float nf = 1.0F / (near - far);
    // lr is negative, so x comes out as 2 / (right - left). For left 0 and right 4, x is 0.5 and
    // tx is -1, which maps 0 to -1 and 4 to 1.
    const float x = -2.0F * lr;
    const float y = -2.0F * bt;
    const float tx = (left + right) * lr;
    const float ty = (bottom + top) * bt;

    std::fill(out.m, out.m + 16, 0.0F);
    out.m[0] = row[0] * x;
    out.m[1] = row[1] * x;
    out.m[4] = row[2] * y;
    out.m[5] = row[3] * y;
    // Together with m[14] this maps z = -near to minClipZ and z = -far to 1, linearly, since w
    // stays 1.
    out.m[10] = nf * (1.0F - minClipZ);
    // The centring offset has to be turned like the axes, or an off-centre volume would shift the
    // wrong way on a rotated surface.
    out.m[12] = row[0] * tx + row[2] * ty;
    out.m[13] = row[1] * tx + row[3] * ty;
    out.m[14] = (near - minClipZ * far) * nf;
    out.m[15] = 1.0F;
}

// Exact comparison without tolerance: a matrix holding a NaN differs even from itself.
bool Mat4::operator==(const Mat4& o) const { return std::equal(m, m + 16, o.m); }

} // namespace ks
