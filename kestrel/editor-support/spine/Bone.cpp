/*
 * Turns a bone's local pose into a 2x2 world matrix plus a position, and back again. A child reads
 * its parent's matrix, so the parent must be updated first; a root uses the skeleton's scale and
 * position instead. Each update also stores the pose it used as the applied pose. rotateWorld
 * alters the matrix alone, and updateAppliedTransform then rebuilds the applied pose from it. The
 * conversion methods use the matrix as it stood after the last change.
 */
#include "kestrel/editor-support/spine/Bone.h"

#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Skeleton.h"

namespace spine {

SPINE_RTTI_IMPL(Bone, Updatable)

bool Bone::yDown = false;

Bone::Bone(BoneData& data, Skeleton& skeleton, Bone* parent)
    : _data(&data), _skeleton(&skeleton), _parent(parent) {
    setToSetupPose();
}

Bone::~Bone() = default;

void Bone::update() { updateWorldTransform(_x, _y, _rotation, _scaleX, _scaleY, _shearX, _shearY); }

void Bone::updateWorldTransform() {
    updateWorldTransform(_x, _y, _rotation, _scaleX, _scaleY, _shearX, _shearY);
}

void Bone::updateWorldTransform(float x, float y, float rotation, float scaleX, float scaleY,
                                float shearX, float shearY) {
    // Kept so that later readers see the pose really used, which may differ from the local one.
    _ax = x;
    _ay = y;
    _arotation = rotation;
    _ascaleX = scaleX;
    _ascaleY = scaleY;
    _ashearX = shearX;
    _ashearY = shearY;
    _appliedValid = true;
    const float sx = _skeleton->getScaleX();
    const float sy = _skeleton->getScaleY();

    if (_parent == nullptr) {
        // (a, c) is the bone's x axis and (b, d) its y axis, which lies 90 degrees further on plus
        // its shear. Rotation 90 with unit scales gives a=0, b=-1, c=1, d=0.
        const float rotationY = rotation + 90 + shearY;
        _a = MathUtil::cosDeg(rotation + shearX) * scaleX * sx;
        _b = MathUtil::cosDeg(rotationY) * scaleY * sx;
        _c = MathUtil::sinDeg(rotation + shearX) * scaleX * sy;
        _d = MathUtil::sinDeg(rotationY) * scaleY * sy;
        _worldX = x * sx + _skeleton->getX();
        _worldY = y * sy + _skeleton->getY();
        return;
    }

    // Not const, because NoRotationOrReflection rewrites them. The position is worked out first,
    // so each mode places the bone with the parent's full matrix.
    float pa = _parent->_a, pb = _parent->_b, pc = _parent->_c, pd = _parent->_d;
    _worldX = pa * x + pb * y + _parent->_worldX;
    _worldY = pc * x + pd * y + _parent->_worldY;

    switch (_data->getTransformMode()) {
    case TransformMode_Normal: {
        const float rotationY = rotation + 90 + shearY;
        const float la = MathUtil::cosDeg(rotation + shearX) * scaleX;
        const float lb = MathUtil::cosDeg(rotationY) * scaleY;
        const float lc = MathUtil::sinDeg(rotation + shearX) * scaleX;
        const float ld = MathUtil::sinDeg(rotationY) * scaleY;
        // Parent matrix times local matrix. The skeleton scale is already in the parent's matrix,
        // so this case returns before the scaling at the end.
        _a = pa * la + pb * lc;
        _b = pa * lb + pb * ld;
        _c = pc * la + pd * lc;
        _d = pc * lb + pd * ld;
        return;
    }
    case TransformMode_OnlyTranslation: {
        const float rotationY = rotation + 90 + shearY;
        _a = MathUtil::cosDeg(rotation + shearX) * scaleX;
        _b = MathUtil::cosDeg(rotationY) * scaleY;
        _c = MathUtil::sinDeg(rotation + shearX) * scaleX;
        _d = MathUtil::sinDeg(rotationY) * scaleY;
        break;
    }
    case TransformMode_NoRotationOrReflection: {
        // Rebuilds the parent's y axis from its x axis and the absolute determinant, then takes
        // the parent's angle out of the child's. With a parent turned 90 degrees and a child at 0,
        // prx is 90, rx is -90 and ry is 0, and the result is the identity matrix.
        float s = pa * pa + pc * pc;
        float prx;
        if (s > 0.0001f) {
            s = MathUtil::abs(pa * pd - pb * pc) / s;
            pb = pc * s;
            pd = pa * s;
            prx = MathUtil::atan2(pc, pa) * RAD_DEG;
        } else {
            // The parent's x axis has almost no length here, so the angle comes from its y axis.
            pa = 0;
            pc = 0;
            prx = 90 - MathUtil::atan2(pd, pb) * RAD_DEG;
        }
        const float rx = rotation + shearX - prx;
        const float ry = rotation + shearY - prx + 90;
        const float la = MathUtil::cosDeg(rx) * scaleX;
        const float lb = MathUtil::cosDeg(ry) * scaleY;
        const float lc = MathUtil::sinDeg(rx) * scaleX;
        const float ld = MathUtil::sinDeg(ry) * scaleY;
        _a = pa * la - pb * lc;
        _b = pa * lb - pb * ld;
        _c = pc * la + pd * lc;
        _d = pc * lb + pd * ld;
        break;
    }
    case TransformMode_NoScale:
    case TransformMode_NoScaleOrReflection: {
        const float cs = MathUtil::cosDeg(rotation);
        const float sn = MathUtil::sinDeg(rotation);
        // The child's x direction as seen through the parent, with the skeleton scale divided out.
        // It is normalised below, which removes the parent's scale.
        float za = (pa * cs + pb * sn) / sx;
        float zc = (pc * cs + pd * sn) / sy;
        float s = MathUtil::sqrt(za * za + zc * zc);
        if (s > 0.00001f) s = 1 / s;
        za *= s;
        zc *= s;
        s = MathUtil::sqrt(za * za + zc * zc);
        // NoScale keeps a reflection: when the sign of the parent's determinant is not explained
        // by the skeleton's own flips, the y axis is negated.
        if (_data->getTransformMode() == TransformMode_NoScale &&
            (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))) {
            s = -s;
        }
        // The y axis is set square to the x axis, so the parent's shear is dropped as well.
        const float r = HALF_PI + MathUtil::atan2(zc, za);
        const float zb = MathUtil::cos(r) * s;
        const float zd = MathUtil::sin(r) * s;
        const float la = MathUtil::cosDeg(shearX) * scaleX;
        const float lb = MathUtil::cosDeg(90 + shearY) * scaleY;
        const float lc = MathUtil::sinDeg(shearX) * scaleX;
        const float ld = MathUtil::sinDeg(90 + shearY) * scaleY;
        _a = za * la + zb * lc;
        _b = za * lb + zb * ld;
        _c = zc * la + zd * lc;
        _d = zc * lb + zd * ld;
        break;
    }
    default: break;
    }
    // Modes that break out of the switch get the skeleton scale here.
    _a *= sx;
    _b *= sx;
    _c *= sy;
    _d *= sy;
}

void Bone::setToSetupPose() {
    _x = _data->getX();
    _y = _data->getY();
    _rotation = _data->getRotation();
    _scaleX = _data->getScaleX();
    _scaleY = _data->getScaleY();
    _shearX = _data->getShearX();
    _shearY = _data->getShearY();
}

void Bone::updateAppliedTransform() {
    _appliedValid = true;
    if (_parent == nullptr) {
        _ax = _worldX;
        _ay = _worldY;
        _arotation = MathUtil::atan2(_c, _a) * RAD_DEG;
        _ascaleX = MathUtil::sqrt(_a * _a + _c * _c);
        _ascaleY = MathUtil::sqrt(_b * _b + _d * _d);
        _ashearX = 0;
        _ashearY = MathUtil::atan2(_a * _b + _c * _d, _a * _d - _b * _c) * RAD_DEG;
        return;
    }
    // Multiplies the world matrix by the inverse of the parent's, whose determinant must not be
    // zero.
    const float pa = _parent->_a, pb = _parent->_b, pc = _parent->_c, pd = _parent->_d;
    const float pid = 1 / (pa * pd - pb * pc);
    const float dx = _worldX - _parent->_worldX, dy = _worldY - _parent->_worldY;
    _ax = (dx * pd * pid - dy * pb * pid);
    _ay = (dy * pa * pid - dx * pc * pid);
    const float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
    const float ra = ia * _a - ib * _c;
    const float rb = ia * _b - ib * _d;
    const float rc = id * _c - ic * _a;
    const float rd = id * _d - ic * _b;
    // Rotation, two scales and two shears are five values for a matrix of four, so shearX is fixed
    // at 0 and shearY carries the skew. With ra=0, rb=-3, rc=2 and rd=0, scaleX is 2, scaleY is 6
    // / 2 = 3, shearY is 0 and rotation is 90.
    _ashearX = 0;
    _ascaleX = MathUtil::sqrt(ra * ra + rc * rc);
    if (_ascaleX > 0.0001f) {
        const float det = ra * rd - rb * rc;
        _ascaleY = det / _ascaleX;
        _ashearY = MathUtil::atan2(ra * rb + rc * rd, det) * RAD_DEG;
        _arotation = MathUtil::atan2(rc, ra) * RAD_DEG;
    } else {
        _ascaleX = 0;
        _ascaleY = MathUtil::sqrt(rb * rb + rd * rd);
        _ashearY = 0;
        _arotation = 90 - MathUtil::atan2(rd, rb) * RAD_DEG;
    }
}

void Bone::worldToLocal(float worldX, float worldY, float& outLocalX, float& outLocalY) {
    // Undoes localToWorld and needs a non-zero determinant. With a=d=2, b=c=0 and the bone at (10,
    // 0), world (14, 6) gives local (2, 3).
    const float invDet = 1 / (_a * _d - _b * _c);
    const float x = worldX - _worldX, y = worldY - _worldY;
    outLocalX = (x * _d * invDet - y * _b * invDet);
    outLocalY = (y * _a * invDet - x * _c * invDet);
}

void Bone::localToWorld(float localX, float localY, float& outWorldX, float& outWorldY) {
    outWorldX = localX * _a + localY * _b + _worldX;
    outWorldY = localX * _c + localY * _d + _worldY;
}

float Bone::worldToLocalRotation(float worldRotation) {
    const float sn = MathUtil::sinDeg(worldRotation);
    const float cs = MathUtil::cosDeg(worldRotation);
    // The arctangent gives the angle within the bone's own axes; adding rotation minus shearX puts
    // it in the same terms as the local rotation. localToWorldRotation takes that amount off
    // first.
    return MathUtil::atan2(_a * sn - _c * cs, _d * cs - _b * sn) * RAD_DEG + _rotation - _shearX;
}

float Bone::localToWorldRotation(float localRotation) {
    localRotation -= _rotation - _shearX;
    const float sn = MathUtil::sinDeg(localRotation);
    const float cs = MathUtil::cosDeg(localRotation);
    return MathUtil::atan2(cs * _c + sn * _d, cs * _a + sn * _b) * RAD_DEG;
}

void Bone::rotateWorld(float degrees) {
    // The old values are copied because each new one mixes two of them. The position stays put,
    // and the applied pose no longer matches the matrix, so it is marked invalid.
    const float a = _a, b = _b, c = _c, d = _d;
    const float cs = MathUtil::cosDeg(degrees), sn = MathUtil::sinDeg(degrees);
    _a = cs * a - sn * c;
    _b = cs * b - sn * d;
    _c = sn * a + cs * c;
    _d = sn * b + cs * d;
    _appliedValid = false;
}

float Bone::getWorldToLocalRotationX() {
    if (_parent == nullptr) return _arotation;
    const float pa = _parent->_a, pb = _parent->_b, pc = _parent->_c, pd = _parent->_d;
    return MathUtil::atan2(pa * _c - pc * _a, pd * _a - pb * _c) * RAD_DEG;
}

float Bone::getWorldToLocalRotationY() {
    if (_parent == nullptr) return _arotation;
    const float pa = _parent->_a, pb = _parent->_b, pc = _parent->_c, pd = _parent->_d;
    return MathUtil::atan2(pa * _d - pc * _b, pd * _b - pb * _d) * RAD_DEG;
}

float Bone::getWorldRotationX() { return MathUtil::atan2(_c, _a) * RAD_DEG; }
// An unrotated bone gives 90, as this measures the y axis.
float Bone::getWorldRotationY() { return MathUtil::atan2(_d, _b) * RAD_DEG; }
// This is a length, so a reflected bone does not report a negative scale.
float Bone::getWorldScaleX() { return MathUtil::sqrt(_a * _a + _c * _c); }
float Bone::getWorldScaleY() { return MathUtil::sqrt(_b * _b + _d * _d); }

} // namespace spine
