/*
 * Rotates one or two bones so that the chain points at or reaches a target bone. The constructor
 * copies the adjustable settings from the shared data and finds the bones by name; update() then
 * picks a solver by bone count. Both solvers move the target into the space above the chain, find
 * the angles and write them back blended by the mix, so world transforms there must already be
 * current.
 */
#include "kestrel/editor-support/spine/IkConstraint.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Skeleton.h"

namespace spine {

SPINE_RTTI_IMPL(IkConstraint, Updatable)

IkConstraint::IkConstraint(IkConstraintData& data, Skeleton& skeleton)
    : _data(&data),
      _bendDirection(data.getBendDirection()),
      _compress(data.getCompress()),
      _stretch(data.getStretch()),
      _mix(data.getMix()),
      _softness(data.getSoftness()),
      _target(data.getTarget() != nullptr ? skeleton.findBone(data.getTarget()->getName())
                                          : nullptr) {
    _bones.ensureCapacity(data.getBones().size());
    for (size_t i = 0; i < data.getBones().size(); ++i) {
        // A null entry still counts towards the choice of solver; apply() tests each bone before
        // use.
        _bones.add(skeleton.findBone(data.getBones()[i]->getName()));
    }
}

IkConstraint::~IkConstraint() = default;

size_t IkConstraint::getOrder() { return _data->getOrder(); }

void IkConstraint::update() { apply(); }

void IkConstraint::apply() {
    if (_target == nullptr) return;
    switch (_bones.size()) {
    case 1:
        if (_bones[0] != nullptr) {
            apply(*_bones[0], _target->getWorldX(), _target->getWorldY(), _compress, _stretch,
                  _data->getUniform(), _mix);
        }
        break;
    case 2:
        if (_bones[0] != nullptr && _bones[1] != nullptr) {
            apply(*_bones[0], *_bones[1], _target->getWorldX(), _target->getWorldY(),
                  _bendDirection, _stretch, _softness, _mix);
        }
        break;
    default: break;
    }
}

namespace {
// Corrects by one turn at most, so the input must lie within -540 to 540: 190 becomes -170.
float wrapDegrees(float degrees) {
    if (degrees > 180) return degrees - 360;
    if (degrees < -180) return degrees + 360;
    return degrees;
}
} // namespace

void IkConstraint::apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch,
                         bool uniform, float alpha) {
    Bone* parentBone = bone.getParent();
    if (parentBone == nullptr) return; // a root has no space to solve in
    Bone& p = *parentBone;
    float pa = p.getA(), pb = p.getB(), pc = p.getC(), pd = p.getD();
    float rotationIK = -bone.getAShearX() - bone.getAppliedRotation();
    if (!bone.isAppliedValid()) bone.updateAppliedTransform();
    float tx, ty;
    switch (bone.getData().getTransformMode()) {
    case TransformMode_OnlyTranslation:
        tx = targetX - bone.getWorldX();
        ty = targetY - bone.getWorldY();
        break;
    case TransformMode_NoRotationOrReflection: {
        rotationIK += MathUtil::atan2(pc, pa) * RAD_DEG;
        // Keeps the parent's x axis and rebuilds y at a right angle to it. The absolute value
        // drops mirroring: pa = 2, pd = -3 with pb = pc = 0 gives ps = 1.5 and pd = 3.
        const float ps = MathUtil::abs(pa * pd - pb * pc) / (pa * pa + pc * pc);
        pb = -pc * ps;
        pd = pa * ps;
    }
        [[fallthrough]];
    default: {
        const float x = targetX - p.getWorldX(), y = targetY - p.getWorldY();
        const float det = pa * pd - pb * pc;
        // The inverse of the parent's matrix, less the bone's local position, gives the vector
        // from bone to target.
        tx = (x * pd - y * pb) / det - bone.getAX();
        ty = (y * pa - x * pc) / det - bone.getAY();
    }
    }
    rotationIK += MathUtil::atan2(ty, tx) * RAD_DEG;
    // A negative x scale points the bone backwards, hence the half turn.
    if (bone.getAScaleX() < 0) rotationIK += 180;
    rotationIK = wrapDegrees(rotationIK);
    float sx = bone.getAScaleX(), sy = bone.getAScaleY();
    if (compress || stretch) {
        switch (bone.getData().getTransformMode()) {
        case TransformMode_NoScale:
        case TransformMode_NoScaleOrReflection:
            tx = targetX - bone.getWorldX();
            ty = targetY - bone.getWorldY();
            break;
        default: break;
        }
        const float b = bone.getData().getLength() * sx;
        const float dd = MathUtil::sqrt(tx * tx + ty * ty);
        // The threshold keeps zero and negative lengths out of the division. With b = 100, dd =
        // 150 and alpha = 0.5, s is 1.25.
        if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001f) {
            const float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone.updateWorldTransform(bone.getAX(), bone.getAY(),
                              bone.getAppliedRotation() + rotationIK * alpha, sx, sy,
                              bone.getAShearX(), bone.getAShearY());
}

void IkConstraint::apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDir,
                         bool stretch, float softness, float alpha) {
    if (alpha == 0) {
        child.updateWorldTransform();
        return;
    }
    Bone* grandparent = parent.getParent();
    if (grandparent == nullptr) return; // the chain needs a space above its first bone
    if (!parent.isAppliedValid()) parent.updateAppliedTransform();
    if (!child.isAppliedValid()) child.updateAppliedTransform();
    const float px = parent.getAX(), py = parent.getAY();
    float psx = parent.getAScaleX(), sx = psx, psy = parent.getAScaleY();
    float csx = child.getAScaleX();
    int os1, os2, s2;
    // The solver works with absolute scales; os1 and os2 put back the half turns, and s2 flips the
    // bend for one mirrored parent axis, while two cancel out.
    if (psx < 0) {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    } else {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0) {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0) {
        csx = -csx;
        os2 = 180;
    } else {
        os2 = 0;
    }
    const float cx = child.getAX();
    float cy, cwx, cwy;
    const float a = parent.getA(), b = parent.getB(), c = parent.getC(), d = parent.getD();
    // With equal parent scales the child's tip traces a circle around the joint. Otherwise it
    // traces an ellipse, and the child's y offset is dropped so that the joint lies on the
    // parent's x axis.
    const bool u = MathUtil::abs(psx - psy) <= 0.0001f;
    if (!u) {
        cy = 0;
        cwx = a * cx + parent.getWorldX();
        cwy = c * cx + parent.getWorldY();
    } else {
        cy = child.getAY();
        cwx = a * cx + b * cy + parent.getWorldX();
        cwy = c * cx + d * cy + parent.getWorldY();
    }
    Bone& pp = *grandparent;
    const float ppa = pp.getA(), ppb = pp.getB(), ppc = pp.getC(), ppd = pp.getD();
    const float id = 1 / (ppa * ppd - ppb * ppc);
    float x = cwx - pp.getWorldX(), y = cwy - pp.getWorldY();
    const float dx = (x * ppd - y * ppb) * id - px, dy = (y * ppa - x * ppc) * id - py;
    const float l1 = MathUtil::sqrt(dx * dx + dy * dy);
    float l2 = child.getData().getLength() * csx;
    float a1, a2;
    // Compared in double precision: a length of exactly 0.0001f counts as below.
    if (double(l1) < 0.0001) {
        // The joint sits on the parent's origin, so there is no triangle to solve: the parent
        // alone aims and the child is straightened.
        apply(parent, targetX, targetY, false, stretch, false, alpha);
        child.updateWorldTransform(cx, cy, 0, child.getAScaleX(), child.getAScaleY(),
                                   child.getAShearX(), child.getAShearY());
        return;
    }
    x = targetX - pp.getWorldX();
    y = targetY - pp.getWorldY();
    float tx = (x * ppd - y * ppb) * id - px, ty = (y * ppa - x * ppc) * id - py;
    float dd = tx * tx + ty * ty;
    if (softness != 0) {
        softness *= psx * (csx + 1) / 2;
        const float td = MathUtil::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0) {
            // Pulls the target in smoothly near full reach. With a scaled softness of 10, a reach
            // of 100 and td = 100, sd is 10 and the final p is 0.025, so the chain aims at 97.5.
            float p = (sd / (softness * 2) < 1 ? sd / (softness * 2) : 1) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u) {
        l2 *= psx;
        // Law of cosines for the bend: lengths 3 and 4 with dd = 25 give 0, a right angle. The
        // clamps below cover targets too near or too far, where acos has no answer.
        float cosine = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (cosine < -1) {
            cosine = -1;
        } else if (cosine > 1) {
            cosine = 1;
            // Only the parent's x scale grows: a reach of 7 and a distance of 14 double it at full
            // alpha.
            if (stretch) sx *= (MathUtil::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
        }
        a2 = MathUtil::acos(cosine) * float(bendDir);
        const float aa = l1 + l2 * cosine, bb = l2 * MathUtil::sin(a2);
        a1 = MathUtil::atan2(ty * aa - tx * bb, tx * aa + ty * bb);
    } else {
        const float sa = psx * l2, sb = psy * l2;
        const float aa = sa * sa, bb = sb * sb, ll = l1 * l1, ta = MathUtil::atan2(ty, tx);
        // Intersects the ellipse of the child's tip, with half axes sa and sb and its centre at
        // l1, with the circle of the target's distance. Eliminating y leaves c2 * r * r + c1 * r +
        // c0 = 0, where r is the tip's x.
        float c0 = bb * ll + aa * dd - aa * bb;
        const float c1 = -2 * bb * l1, c2 = bb - aa;
        const float disc = c1 * c1 - 4 * c2 * c0;
        bool solved = false;
        if (disc >= 0) {
            float q = MathUtil::sqrt(disc);
            // Matching the sign of c1 avoids subtracting nearly equal numbers in q.
            if (c1 < 0) q = -q;
            q = -(c1 + q) / 2;
            const float r0 = q / c2, r1 = c0 / q;
            const float r = MathUtil::abs(r0) < MathUtil::abs(r1) ? r0 : r1;
            if (r * r <= dd) {
                y = MathUtil::sqrt(dd - r * r) * float(bendDir);
                a1 = ta - MathUtil::atan2(y, r);
                a2 = MathUtil::atan2(y / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            // No intersection: compare the ellipse's points at angles PI and 0, and the one where
            // the distance's derivative vanishes, to find its nearest and farthest points from the
            // parent.
            float minAngle = PI, minX = l1 - sa, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + sa, maxDist = maxX * maxX, maxY = 0;
            c0 = -sa * l1 / (aa - bb);
            if (c0 >= -1 && c0 <= 1) {
                c0 = MathUtil::acos(c0);
                x = sa * MathUtil::cos(c0) + l1;
                y = sb * MathUtil::sin(c0);
                const float dist = x * x + y * y;
                if (dist < minDist) {
                    minAngle = c0;
                    minDist = dist;
                    minX = x;
                    minY = y;
                }
                if (dist > maxDist) {
                    maxAngle = c0;
                    maxDist = dist;
                    maxX = x;
                    maxY = y;
                }
            }
            if (dd <= (minDist + maxDist) / 2) {
                a1 = ta - MathUtil::atan2(minY * float(bendDir), minX);
                a2 = minAngle * float(bendDir);
            } else {
                a1 = ta - MathUtil::atan2(maxY * float(bendDir), maxX);
                a2 = maxAngle * float(bendDir);
            }
        }
    }
    // Angle of the joint off the parent's x axis; what is taken from the parent's rotation is
    // given back to the child's.
    const float os = MathUtil::atan2(cy, cx) * float(s2);
    float rotation = parent.getAppliedRotation();
    a1 = wrapDegrees((a1 - os) * RAD_DEG + float(os1) - rotation);
    // The parent goes first because the child's world transform builds on it. It takes sx, which
    // has kept its sign and any stretch, and not the absolute psx.
    parent.updateWorldTransform(px, py, rotation + a1 * alpha, sx, parent.getAScaleY(), 0, 0);
    rotation = child.getAppliedRotation();
    a2 =
        wrapDegrees(((a2 + os) * RAD_DEG - child.getAShearX()) * float(s2) + float(os2) - rotation);
    child.updateWorldTransform(cx, cy, rotation + a2 * alpha, child.getAScaleX(),
                               child.getAScaleY(), child.getAShearX(), child.getAShearY());
}

} // namespace spine
