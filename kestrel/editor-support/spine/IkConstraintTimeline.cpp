/*
 * Animates an IK constraint from keys packed into one float array. apply() finds the active
 * constraint, interpolates mix and softness, and takes the bend direction and flags unblended from
 * the key at or before the time. The blend mode decides whether values start from the setup data
 * or from the constraint's current state.
 */
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"

#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/TimelineType.h"
#include "kestrel/editor-support/spine/detail/TimelineSupport.h"

namespace spine {

SPINE_RTTI_IMPL(IkConstraintTimeline, CurveTimeline)

IkConstraintTimeline::IkConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

IkConstraintTimeline::~IkConstraintTimeline() = default;

int IkConstraintTimeline::getPropertyId() {
    // The type fills the top byte and the constraint index the lower 24 bits, so timelines of
    // different constraints get different ids.
    return (int(TimelineType_IkConstraint) << 24) + _constraintIndex;
}

void IkConstraintTimeline::setFrame(int frameIndex, float time, float mix, float softness,
                                    int bendDirection, bool compress, bool stretch) {
    // Key 2 starts at float 12 and fills 12 to 17; apply() relies on this order.
    const size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = mix;
    _frames[i + 2] = softness;
    _frames[i + 3] = float(bendDirection);
    _frames[i + 4] = compress ? 1.0f : 0.0f;
    _frames[i + 5] = stretch ? 1.0f : 0.0f;
}

void IkConstraintTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*,
                                 float alpha, MixBlend blend, MixDirection direction) {
    IkConstraint* constraint =
        detail::activeConstraint(skeleton.getIkConstraints(), _constraintIndex);
    if (constraint == nullptr || _frames.size() == 0) return;
    IkConstraintData& data = constraint->getData();
    auto setupDiscrete = [&] {
        constraint->setBendDirection(data.getBendDirection());
        constraint->setCompress(data.getCompress());
        constraint->setStretch(data.getStretch());
    };
    // Before the first key, Setup resets fully and First moves towards setup by alpha; other
    // blends change nothing.
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup) {
            constraint->setMix(data.getMix());
            constraint->setSoftness(data.getSoftness());
            setupDiscrete();
        } else if (blend == MixBlend_First) {
            constraint->setMix(constraint->getMix() +
                               (data.getMix() - constraint->getMix()) * alpha);
            constraint->setSoftness(constraint->getSoftness() +
                                    (data.getSoftness() - constraint->getSoftness()) * alpha);
            setupDiscrete();
        }
        return;
    }
    float mixAndSoftness[2];
    detail::keyedValues(*this, _frames, ENTRIES, time, mixAndSoftness, 2);
    // The discrete fields of the key at or before time.
    size_t key;
    if (time >= _frames[_frames.size() - ENTRIES]) {
        key = _frames.size() - ENTRIES;
    } else {
        // The search returns the first key after time, so one stride back is the current key: with
        // keys at 0, 1 and 2, time 1.5 gives 12 - 6 = 6.
        key = size_t(Animation::searchFrame(_frames, time, ENTRIES) - ENTRIES);
    }
    auto keyDiscrete = [&] {
        constraint->setBendDirection(int(_frames[key + 3]));
        constraint->setCompress(_frames[key + 4] != 0);
        constraint->setStretch(_frames[key + 5] != 0);
    };
    if (blend == MixBlend_Setup) {
        // Starts from setup, not the current value: setup 1, key 0.2 and alpha 0.5 give 0.6.
        constraint->setMix(data.getMix() + (mixAndSoftness[0] - data.getMix()) * alpha);
        constraint->setSoftness(data.getSoftness() +
                                (mixAndSoftness[1] - data.getSoftness()) * alpha);
        if (direction == MixDirection_Out) {
            setupDiscrete();
        } else {
            keyDiscrete();
        }
    } else {
        constraint->setMix(constraint->getMix() +
                           (mixAndSoftness[0] - constraint->getMix()) * alpha);
        constraint->setSoftness(constraint->getSoftness() +
                                (mixAndSoftness[1] - constraint->getSoftness()) * alpha);
        // When mixing out, the discrete fields stay as they are, since they cannot fade.
        if (direction == MixDirection_In) keyDiscrete();
    }
}

} // namespace spine
