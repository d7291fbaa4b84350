/*
 * Plays keyed rotation, translation, scale and shear onto bones. The constructors size one flat
 * float array, setFrame writes a key into it, and apply finds the keys around the time,
 * interpolates and mixes the result into the bone's local pose. Scale and shear inherit the key
 * storage and valueAt from translate and differ in how they write. Keys are relative to the setup
 * pose and must be in ascending time order. The world matrix is not touched, so the bone needs an
 * update afterwards.
 */
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/ScaleTimeline.h"
#include "kestrel/editor-support/spine/ShearTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/TimelineType.h"

namespace spine {

SPINE_RTTI_IMPL(RotateTimeline, CurveTimeline)
SPINE_RTTI_IMPL(TranslateTimeline, CurveTimeline)
SPINE_RTTI_IMPL(ScaleTimeline, TranslateTimeline)
SPINE_RTTI_IMPL(ShearTimeline, TranslateTimeline)

namespace {
// The active bone at a script-settable index, or null.
Bone* activeBone(Skeleton& skeleton, int index) {
    Vector<Bone*>& bones = skeleton.getBones();
    // A bad index makes apply do nothing instead of reading outside the vector.
    if (index < 0 || size_t(index) >= bones.size()) return nullptr;
    Bone* bone = bones[size_t(index)];
    return bone->isActive() ? bone : nullptr;
}
} // namespace

RotateTimeline::RotateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

RotateTimeline::~RotateTimeline() = default;

// Puts the type in the bits from 24 up and the bone index below, so timelines of one type on
// different bones get different ids.
int RotateTimeline::getPropertyId() { return (int(TimelineType_Rotate) << 24) + _boneIndex; }

void RotateTimeline::setFrame(int frameIndex, float time, float degrees) {
    // Keys are interleaved, ENTRIES floats each, so the key number becomes an array offset.
    frameIndex *= ENTRIES;
    _frames[size_t(frameIndex)] = time;
    _frames[size_t(frameIndex + ROTATION)] = degrees;
}

void RotateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                           MixBlend blend, MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    // The code below reads the first and last key, so it needs at least one.
    if (bone == nullptr || _frames.size() == 0) return;
    const float setup = bone->getData().getRotation();
    if (time < _frames[0]) {
        switch (blend) {
        // Setup resets fully, whatever alpha is.
        case MixBlend_Setup: bone->setRotation(setup); return;
        case MixBlend_First: {
            const float r = bone->getRotation();
            bone->setRotation(r + wrapAngle(setup - r) * alpha);
            return;
        }
        // Replace and Add leave the bone as it is before the first key.
        default: return;
        }
    }
    // Handled before the search, which needs a later key to find; a lone key ends here too.
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // PREV_ROTATION is negative, so this is the last key's angle.
        float r = _frames[_frames.size() + PREV_ROTATION];
        switch (blend) {
        case MixBlend_Setup: bone->setRotation(setup + r * alpha); break;
        case MixBlend_First:
        case MixBlend_Replace:
            // Turns the key into the distance still to go. Setup 10, key 30 and current rotation
            // 20 give 20, and alpha 0.5 then moves the bone to 30.
            r += setup - bone->getRotation();
            bone->setRotation(bone->getRotation() + wrapAngle(r) * alpha);
            break;
        case MixBlend_Add: bone->setRotation(bone->getRotation() + r * alpha); break;
        }
        return;
    }
    const int frame = Animation::searchFrame(_frames, time, ENTRIES);
    const float prevRotation = _frames[size_t(frame + PREV_ROTATION)];
    const float frameTime = _frames[size_t(frame)];
    // The fraction of the way from the previous key, passed through that key's curve: keys at 1
    // and 2 with time 1.25 give 1 - 0.75 = 0.25. A key takes two floats, so frame >> 1 is its
    // number.
    const float percent =
        getCurvePercent(size_t((frame >> 1) - 1),
                        1 - (time - frameTime) / (_frames[size_t(frame + PREV_TIME)] - frameTime));
    // The difference is wrapped so that the bone turns the short way: from 170 to -170, -340
    // becomes 20, and halfway is 180, not 0.
    float r = _frames[size_t(frame + ROTATION)] - prevRotation;
    r = prevRotation + wrapAngle(r) * percent;
    switch (blend) {
    case MixBlend_Setup: bone->setRotation(setup + wrapAngle(r) * alpha); break;
    case MixBlend_First:
    case MixBlend_Replace:
        r += setup - bone->getRotation();
        bone->setRotation(bone->getRotation() + wrapAngle(r) * alpha);
        break;
    case MixBlend_Add: bone->setRotation(bone->getRotation() + wrapAngle(r) * alpha); break;
    }
}

TranslateTimeline::TranslateTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

TranslateTimeline::~TranslateTimeline() = default;

int TranslateTimeline::getPropertyId() { return (int(TimelineType_Translate) << 24) + _boneIndex; }

void TranslateTimeline::setFrame(int frameIndex, float time, float x, float y) {
    frameIndex *= ENTRIES;
    _frames[size_t(frameIndex)] = time;
    _frames[size_t(frameIndex + X)] = x;
    _frames[size_t(frameIndex + Y)] = y;
}

// Shared with scale and shear. Before the first key it returns false and leaves x and y unset, so
// callers must not read them then. The array must not be empty.
bool TranslateTimeline::valueAt(float time, float& x, float& y) {
    if (time < _frames[0]) return false;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        x = _frames[_frames.size() + PREV_X];
        y = _frames[_frames.size() + PREV_Y];
        return true;
    }
    const int frame = Animation::searchFrame(_frames, time, ENTRIES);
    x = _frames[size_t(frame + PREV_X)];
    y = _frames[size_t(frame + PREV_Y)];
    const float frameTime = _frames[size_t(frame)];
    const float percent =
        getCurvePercent(size_t(frame / ENTRIES - 1),
                        1 - (time - frameTime) / (_frames[size_t(frame + PREV_TIME)] - frameTime));
    // x and y hold the previous key's values here and move toward the next key's.
    x += (_frames[size_t(frame + X)] - x) * percent;
    y += (_frames[size_t(frame + Y)] - y) * percent;
    return true;
}

void TranslateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                              MixBlend blend, MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (bone == nullptr || _frames.size() == 0) return;
    BoneData& data = bone->getData();
    float x, y;
    if (!valueAt(time, x, y)) {
        // Before the first key, Setup resets, First eases back by alpha, and the other modes
        // change nothing.
        if (blend == MixBlend_Setup) {
            bone->setX(data.getX());
            bone->setY(data.getY());
        } else if (blend == MixBlend_First) {
            bone->setX(bone->getX() + (data.getX() - bone->getX()) * alpha);
            bone->setY(bone->getY() + (data.getY() - bone->getY()) * alpha);
        }
        return;
    }
    switch (blend) {
    case MixBlend_Setup:
        bone->setX(data.getX() + x * alpha);
        bone->setY(data.getY() + y * alpha);
        break;
    case MixBlend_First:
    case MixBlend_Replace:
        // Setup 10, key 5, current 11 and alpha 0.5 give 11 + (15 - 11) * 0.5 = 13.
        bone->setX(bone->getX() + (data.getX() + x - bone->getX()) * alpha);
        bone->setY(bone->getY() + (data.getY() + y - bone->getY()) * alpha);
        break;
    case MixBlend_Add:
        bone->setX(bone->getX() + x * alpha);
        bone->setY(bone->getY() + y * alpha);
        break;
    }
}

ScaleTimeline::ScaleTimeline(int frameCount) : TranslateTimeline(frameCount) {}
ScaleTimeline::~ScaleTimeline() = default;

// Overridden so that scale does not report translate's id for the same bone.
int ScaleTimeline::getPropertyId() { return (int(TimelineType_Scale) << 24) + _boneIndex; }

void ScaleTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                          MixBlend blend, MixDirection direction) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (bone == nullptr || _frames.size() == 0) return;
    BoneData& data = bone->getData();
    const float setupX = data.getScaleX(), setupY = data.getScaleY();
    float x, y;
    if (!valueAt(time, x, y)) {
        if (blend == MixBlend_Setup) {
            bone->setScaleX(setupX);
            bone->setScaleY(setupY);
        } else if (blend == MixBlend_First) {
            bone->setScaleX(bone->getScaleX() + (setupX - bone->getScaleX()) * alpha);
            bone->setScaleY(bone->getScaleY() + (setupY - bone->getScaleY()) * alpha);
        }
        return;
    }
    // Scale keys are factors on the setup scale: key 1.5 on setup 2 means 3.
    x *= setupX;
    y *= setupY;
    // At full alpha the target is written with its own sign, so the sign handling below is not
    // needed. Add puts on just the excess over setup: current 2, setup 1 and x 1.5 give 2.5.
    if (alpha == 1) {
        if (blend == MixBlend_Add) {
            bone->setScaleX(bone->getScaleX() + x - setupX);
            bone->setScaleY(bone->getScaleY() + y - setupY);
        } else {
            bone->setScaleX(x);
            bone->setScaleY(y);
        }
        return;
    }
    float bx, by;
    // Mixing between scales of opposite sign would pass through zero and flatten the bone. Mixing
    // out therefore gives the key the sign of the scale it starts from: setup 1, x -2 and alpha
    // 0.5 give 1 + (2 - 1) * 0.5 = 1.5.
    if (direction == MixDirection_Out) {
        switch (blend) {
        case MixBlend_Setup:
            bx = setupX;
            by = setupY;
            bone->setScaleX(bx + (MathUtil::abs(x) * MathUtil::signum(bx) - bx) * alpha);
            bone->setScaleY(by + (MathUtil::abs(y) * MathUtil::signum(by) - by) * alpha);
            break;
        case MixBlend_First:
        case MixBlend_Replace:
            bx = bone->getScaleX();
            by = bone->getScaleY();
            bone->setScaleX(bx + (MathUtil::abs(x) * MathUtil::signum(bx) - bx) * alpha);
            bone->setScaleY(by + (MathUtil::abs(y) * MathUtil::signum(by) - by) * alpha);
            break;
        case MixBlend_Add:
            bx = bone->getScaleX();
            by = bone->getScaleY();
            bone->setScaleX(bx + (MathUtil::abs(x) * MathUtil::signum(bx) - setupX) * alpha);
            bone->setScaleY(by + (MathUtil::abs(y) * MathUtil::signum(by) - setupY) * alpha);
            break;
        }
        return;
    }
    // Mixing in takes the key's sign instead: the same numbers start from -1 and give -1 + (-2 +
    // 1) * 0.5 = -1.5.
    switch (blend) {
    case MixBlend_Setup:
        bx = MathUtil::abs(setupX) * MathUtil::signum(x);
        by = MathUtil::abs(setupY) * MathUtil::signum(y);
        bone->setScaleX(bx + (x - bx) * alpha);
        bone->setScaleY(by + (y - by) * alpha);
        break;
    case MixBlend_First:
    case MixBlend_Replace:
        bx = MathUtil::abs(bone->getScaleX()) * MathUtil::signum(x);
        by = MathUtil::abs(bone->getScaleY()) * MathUtil::signum(y);
        bone->setScaleX(bx + (x - bx) * alpha);
        bone->setScaleY(by + (y - by) * alpha);
        break;
    case MixBlend_Add: {
        const float sx = MathUtil::signum(x), sy = MathUtil::signum(y);
        // The current scale keeps its size and gains alpha times the excess over setup: current 2,
        // setup 1, x 1.5 and alpha 0.5 give 2.25.
        bone->setScaleX(MathUtil::abs(bone->getScaleX()) * sx +
                        (x - MathUtil::abs(setupX) * sx) * alpha);
        bone->setScaleY(MathUtil::abs(bone->getScaleY()) * sy +
                        (y - MathUtil::abs(setupY) * sy) * alpha);
        break;
    }
    }
}

ShearTimeline::ShearTimeline(int frameCount) : TranslateTimeline(frameCount) {}
ShearTimeline::~ShearTimeline() = default;

int ShearTimeline::getPropertyId() { return (int(TimelineType_Shear) << 24) + _boneIndex; }

void ShearTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                          MixBlend blend, MixDirection) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (bone == nullptr || _frames.size() == 0) return;
    BoneData& data = bone->getData();
    float x, y;
    if (!valueAt(time, x, y)) {
        if (blend == MixBlend_Setup) {
            bone->setShearX(data.getShearX());
            bone->setShearY(data.getShearY());
        } else if (blend == MixBlend_First) {
            bone->setShearX(bone->getShearX() + (data.getShearX() - bone->getShearX()) * alpha);
            bone->setShearY(bone->getShearY() + (data.getShearY() - bone->getShearY()) * alpha);
        }
        return;
    }
    // Shear keys are degrees added to the setup shear and are mixed in the same way as
    // translation.
    switch (blend) {
    case MixBlend_Setup:
        bone->setShearX(data.getShearX() + x * alpha);
        bone->setShearY(data.getShearY() + y * alpha);
        break;
    case MixBlend_First:
    case MixBlend_Replace:
        bone->setShearX(bone->getShearX() + (data.getShearX() + x - bone->getShearX()) * alpha);
        bone->setShearY(bone->getShearY() + (data.getShearY() + y - bone->getShearY()) * alpha);
        break;
    case MixBlend_Add:
        bone->setShearX(bone->getShearX() + x * alpha);
        bone->setShearY(bone->getShearY() + y * alpha);
        break;
    }
}

} // namespace spine
