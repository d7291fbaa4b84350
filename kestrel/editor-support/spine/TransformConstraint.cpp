/*
 * Pulls a list of bones towards a target bone, by the amounts of four separate mixes. The
 * constructor finds the bones in the skeleton by name and copies the mixes from the data; update
 * then calls apply, which picks one of four variants from the local and relative flags. World
 * variants edit bone matrices directly and mark the applied values stale, while local variants
 * refresh stale applied values first and rebuild the bone through updateWorldTransform. Absolute
 * variants close the gap to the target, and relative ones add the target's transform to the bone's
 * own.
 */
#include "kestrel/editor-support/spine/TransformConstraint.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"

#include <cmath>

namespace spine {

SPINE_RTTI_IMPL(TransformConstraint, Updatable)

TransformConstraint::TransformConstraint(TransformConstraintData& data, Skeleton& skeleton)
    : _data(&data),
      _target(data.getTarget() != nullptr ? skeleton.findBone(data.getTarget()->getName())
                                          : nullptr),
      _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()),
      _scaleMix(data.getScaleMix()),
      _shearMix(data.getShearMix()) {
    // The bones go in by the data's order, and a lookup that yields null keeps its place, so the
    // loops below test each entry.
    _bones.ensureCapacity(data.getBones().size());
    for (size_t i = 0; i < data.getBones().size(); ++i) {
        _bones.add(skeleton.findBone(data.getBones()[i]->getName()));
    }
}

TransformConstraint::~TransformConstraint() = default;

size_t TransformConstraint::getOrder() { return _data->getOrder(); }

void TransformConstraint::update() { apply(); }

void TransformConstraint::apply() {
    // Without a target there is nothing to follow, and each variant dereferences it unchecked.
    if (_target == nullptr) return;
    if (_data->isLocal()) {
        if (_data->isRelative()) {
            applyRelativeLocal();
        } else {
            applyAbsoluteLocal();
        }
    } else if (_data->isRelative()) {
        applyRelativeWorld();
    } else {
        applyAbsoluteWorld();
    }
}

// One turn is enough for the difference of two atan2 results, which stays within two PI either
// way: 3 - (-3) = 6 becomes about -0.283. An input further out is still moved by one turn only.
float TransformConstraint::wrapWorld(float r) {
    if (r > PI) return r - PI_2;
    if (r < -PI) return r + PI_2;
    return r;
}

float TransformConstraint::wrapLocal(float r) {
    // As CurveTimeline::wrapAngle: nothing to take off a NaN or infinite angle, turns in double.
    if (!std::isfinite(r)) return r;
    const float turns = r / 360;
    // Truncating after the shift by 16384 rounds to the nearest turn. For 270, turns is 0.75, the
    // truncated value is 16383, one turn comes off and -90 is left. The constant just under
    // 16384.5 sends 180 to -180, so the upper end stays excluded.
    return float(double(r) - (16384 - std::trunc(16384.499999999996 - double(turns))) * 360);
}

namespace {
// Turns both matrix columns, (a, c) and (b, d), by r radians. A quarter turn takes (1, 0) to (0,
// 1).
void rotateMatrix(Bone& bone, float r) {
    const float cs = MathUtil::cos(r), sn = MathUtil::sin(r);
    // All four values are read before any is set, since each result needs two of the old ones.
    const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
    bone.setA(cs * a - sn * c);
    bone.setB(cs * b - sn * d);
    bone.setC(sn * a + cs * c);
    bone.setD(sn * b + cs * d);
}
} // namespace

void TransformConstraint::applyAbsoluteWorld() {
    Bone& target = *_target;
    const float ta = target.getA(), tb = target.getB(), tc = target.getC(), td = target.getD();
    // The offsets are stored in degrees and used here in radians. A target with a negative
    // determinant is mirrored, so its angles run the other way and the offsets change sign with
    // it; a zero determinant takes the negative branch too.
    const float reflect = ta * td - tb * tc > 0 ? DEG_RAD : -DEG_RAD;
    const float offsetRotation = _data->getOffsetRotation() * reflect;
    const float offsetShearY = _data->getOffsetShearY() * reflect;
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone* bone = _bones[i];
        if (bone == nullptr) continue;
        bool modified = false;
        if (_rotateMix != 0) {
            // The wrapped gap between the two (a, c) directions makes the bone turn the short way
            // round, and the mix then takes a share of it.
            const float r =
                wrapWorld(MathUtil::atan2(tc, ta) - MathUtil::atan2(bone->getC(), bone->getA()) +
                          offsetRotation) *
                _rotateMix;
            rotateMatrix(*bone, r);
            modified = true;
        }
        if (_translateMix != 0) {
            float tx, ty;
            // The offset lies in the target's own space, so it turns and scales with the target
            // before the bone moves towards that point.
            target.localToWorld(_data->getOffsetX(), _data->getOffsetY(), tx, ty);
            bone->setWorldX(bone->getWorldX() + (tx - bone->getWorldX()) * _translateMix);
            bone->setWorldY(bone->getWorldY() + (ty - bone->getWorldY()) * _translateMix);
            modified = true;
        }
        // Scale and shear run only for a mix above zero, unlike rotation and translation, which
        // also accept a negative one.
        if (_scaleMix > 0) {
            const float a = bone->getA(), c = bone->getC();
            float s = MathUtil::sqrt(a * a + c * c);
            // Guards the division by the column length. The result is a factor, not a length: with
            // bone length 2, target length 3, mix 0.5 and no offset, s is (2 + 0.5) / 2 = 1.25,
            // which makes the column 2.5 long.
            if (s > 0.00001f)
                s = (s + (MathUtil::sqrt(ta * ta + tc * tc) - s + _data->getOffsetScaleX()) *
                             _scaleMix) /
                    s;
            bone->setA(a * s);
            bone->setC(c * s);
            const float b = bone->getB(), d = bone->getD();
            s = MathUtil::sqrt(b * b + d * d);
            if (s > 0.00001f)
                s = (s + (MathUtil::sqrt(tb * tb + td * td) - s + _data->getOffsetScaleY()) *
                             _scaleMix) /
                    s;
            bone->setB(b * s);
            bone->setD(d * s);
            modified = true;
        }
        if (_shearMix > 0) {
            // Read again after the rotation and scale steps, so that shear works on their results.
            const float b = bone->getB(), d = bone->getD();
            const float by = MathUtil::atan2(d, b);
            // Compares the angle between the target's two columns with the angle between the
            // bone's. If the target's are 90 degrees apart and the bone's 60, the gap is 30, and a
            // mix of 0.5 turns the bone's second column by 15.
            float r = wrapWorld(MathUtil::atan2(td, tb) - MathUtil::atan2(tc, ta) -
                                (by - MathUtil::atan2(bone->getC(), bone->getA())));
            r = by + (r + offsetShearY) * _shearMix;
            // Keeping the old length makes this step change only the direction of (b, d); (a, c)
            // is left alone.
            const float s = MathUtil::sqrt(b * b + d * d);
            bone->setB(MathUtil::cos(r) * s);
            bone->setD(MathUtil::sin(r) * s);
            modified = true;
        }
        // The matrix no longer matches the applied local values. Without this mark, a later local
        // constraint would start from the old ones.
        if (modified) bone->setAppliedValid(false);
    }
}

void TransformConstraint::applyRelativeWorld() {
    Bone& target = *_target;
    const float ta = target.getA(), tb = target.getB(), tc = target.getC(), td = target.getD();
    const float reflect = ta * td - tb * tc > 0 ? DEG_RAD : -DEG_RAD;
    const float offsetRotation = _data->getOffsetRotation() * reflect;
    const float offsetShearY = _data->getOffsetShearY() * reflect;
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone* bone = _bones[i];
        if (bone == nullptr) continue;
        bool modified = false;
        if (_rotateMix != 0) {
            // The target's whole angle is added, not the gap to it, so the bone keeps its own
            // rotation underneath.
            rotateMatrix(*bone, wrapWorld(MathUtil::atan2(tc, ta) + offsetRotation) * _rotateMix);
            modified = true;
        }
        if (_translateMix != 0) {
            float tx, ty;
            target.localToWorld(_data->getOffsetX(), _data->getOffsetY(), tx, ty);
            // The target point itself is added: a bone at 10 with a point at 30 and mix 0.5 ends
            // at 25.
            bone->setWorldX(bone->getWorldX() + tx * _translateMix);
            bone->setWorldY(bone->getWorldY() + ty * _translateMix);
            modified = true;
        }
        if (_scaleMix > 0) {
            // Measures how far the target's column length is from 1, so a target of length 1 with
            // no offset changes nothing. Length 3 with mix 0.5 gives (3 - 1) * 0.5 + 1 = 2,
            // doubling the bone's column.
            float s =
                (MathUtil::sqrt(ta * ta + tc * tc) - 1 + _data->getOffsetScaleX()) * _scaleMix + 1;
            bone->setA(bone->getA() * s);
            bone->setC(bone->getC() * s);
            s = (MathUtil::sqrt(tb * tb + td * td) - 1 + _data->getOffsetScaleY()) * _scaleMix + 1;
            bone->setB(bone->getB() * s);
            bone->setD(bone->getD() * s);
            modified = true;
        }
        if (_shearMix > 0) {
            float r = wrapWorld(MathUtil::atan2(td, tb) - MathUtil::atan2(tc, ta));
            const float b = bone->getB(), d = bone->getD();
            // Taking off HALF_PI leaves only the shear, as the columns of an unsheared, unmirrored
            // target are a right angle apart.
            r = MathUtil::atan2(d, b) + (r - HALF_PI + offsetShearY) * _shearMix;
            const float s = MathUtil::sqrt(b * b + d * d);
            bone->setB(MathUtil::cos(r) * s);
            bone->setD(MathUtil::sin(r) * s);
            modified = true;
        }
        if (modified) bone->setAppliedValid(false);
    }
}

void TransformConstraint::applyAbsoluteLocal() {
    Bone& target = *_target;
    // Done once before the loop, because each bone reads the target's applied values, which a
    // world constraint may have left stale.
    if (!target.isAppliedValid()) target.updateAppliedTransform();
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone* bone = _bones[i];
        if (bone == nullptr) continue;
        if (!bone->isAppliedValid()) bone->updateAppliedTransform();
        float rotation = bone->getAppliedRotation();
        if (_rotateMix != 0) {
            // Degrees here, with no reflection sign. From 170 to a target of -170 the raw gap of
            // -340 wraps to 20, so mix 0.5 gives 180 and not a long turn back.
            const float r =
                wrapLocal(target.getAppliedRotation() - rotation + _data->getOffsetRotation());
            rotation += r * _rotateMix;
        }
        float x = bone->getAX(), y = bone->getAY();
        if (_translateMix != 0) {
            // The offset widens the gap before mixing: from 10 to a target of 30 with no offset,
            // mix 0.25 gives 15.
            x += (target.getAX() - x + _data->getOffsetX()) * _translateMix;
            y += (target.getAY() - y + _data->getOffsetY()) * _translateMix;
        }
        float scaleX = bone->getAScaleX(), scaleY = bone->getAScaleY();
        if (_scaleMix != 0) {
            if (scaleX > 0.00001f) {
                scaleX = (scaleX +
                          (target.getAScaleX() - scaleX + _data->getOffsetScaleX()) * _scaleMix) /
                         scaleX;
            }
            if (scaleY > 0.00001f) {
                scaleY = (scaleY +
                          (target.getAScaleY() - scaleY + _data->getOffsetScaleY()) * _scaleMix) /
                         scaleY;
            }
        }
        float shearY = bone->getAShearY();
        if (_shearMix != 0) {
            const float r = wrapLocal(target.getAShearY() - shearY + _data->getOffsetShearY());
            shearY += r * _shearMix;
        }
        // Shear X has no mix of its own, so the bone's current value is passed through.
        bone->updateWorldTransform(x, y, rotation, scaleX, scaleY, bone->getAShearX(), shearY);
    }
}

void TransformConstraint::applyRelativeLocal() {
    Bone& target = *_target;
    if (!target.isAppliedValid()) target.updateAppliedTransform();
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone* bone = _bones[i];
        if (bone == nullptr) continue;
        if (!bone->isAppliedValid()) bone->updateAppliedTransform();
        float rotation = bone->getAppliedRotation();
        // The sum is added without wrapping, so the rotation may leave the range of one turn.
        if (_rotateMix != 0)
            rotation += (target.getAppliedRotation() + _data->getOffsetRotation()) * _rotateMix;
        float x = bone->getAX(), y = bone->getAY();
        if (_translateMix != 0) {
            // With x 10, target 4, offset 1 and mix 0.5, the bone moves to 12.5.
            x += (target.getAX() + _data->getOffsetX()) * _translateMix;
            y += (target.getAY() + _data->getOffsetY()) * _translateMix;
        }
        float scaleX = bone->getAScaleX(), scaleY = bone->getAScaleY();
        if (_scaleMix != 0) {
            // A target scale of 1 with no offset gives the factor 1. Bone scales at or below the
            // threshold, negative ones included, stay as they are.
            if (scaleX > 0.00001f)
                scaleX *= (target.getAScaleX() - 1 + _data->getOffsetScaleX()) * _scaleMix + 1;
            if (scaleY > 0.00001f)
                scaleY *= (target.getAScaleY() - 1 + _data->getOffsetScaleY()) * _scaleMix + 1;
        }
        float shearY = bone->getAShearY();
        if (_shearMix != 0) shearY += (target.getAShearY() + _data->getOffsetShearY()) * _shearMix;
        bone->updateWorldTransform(x, y, rotation, scaleX, scaleY, bone->getAShearX(), shearY);
    }
}

} // namespace spine
