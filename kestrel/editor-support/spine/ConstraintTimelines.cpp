/*
 * Animates the mixes of transform constraints and the position, spacing and mixes of path
 * constraints. Each apply looks up its constraint by index, gathers setup values from the
 * constraint's data and current values from the constraint, lets mixValues blend them with the
 * keyed ones, and writes the results back through the setters. mixValues works on local arrays
 * only, so the order of the values must agree between setFrame, the setup array, the current array
 * and the setters.
 */
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraintMixTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintSpacingTimeline.h"
#include "kestrel/editor-support/spine/TimelineType.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/detail/TimelineSupport.h"

namespace spine {

SPINE_RTTI_IMPL(TransformConstraintTimeline, CurveTimeline)
SPINE_RTTI_IMPL(PathConstraintPositionTimeline, CurveTimeline)
SPINE_RTTI_IMPL(PathConstraintSpacingTimeline, PathConstraintPositionTimeline)
SPINE_RTTI_IMPL(PathConstraintMixTimeline, CurveTimeline)

namespace {

// The mix pattern shared by these timelines over a group of count values.
template <int COUNT>
void mixValues(CurveTimeline& timeline, Vector<float>& frames, int entries, float time, float alpha,
               MixBlend blend, float* current, const float* setup) {
    // Works in place on current, which must hold COUNT values, as must setup. The keys must store
    // their values in that same order after the time.
    float value[COUNT];
    if (!detail::keyedValues(timeline, frames, entries, time, value, COUNT)) {
        // With no keys current stays as it came in, so the caller writes back the values it read.
        if (frames.size() == 0) return;
        for (int i = 0; i < COUNT; ++i) {
            if (blend == MixBlend_Setup) {
                // Setup drops straight to the setup value here, whatever alpha is.
                current[i] = setup[i];
            } else if (blend == MixBlend_First) {
                // First covers only part of the way: from 0.8 towards a setup of 0 with alpha 0.25
                // gives 0.6. Replace and Add fall through both tests and keep the current value.
                current[i] += (setup[i] - current[i]) * alpha;
            }
        }
        return;
    }
    for (int i = 0; i < COUNT; ++i) {
        if (blend == MixBlend_Setup) {
            // Mixing from setup ignores the current value, so repeated calls give the same result:
            // setup 1, key 0 and alpha 0.25 give 0.75 each time.
            current[i] = setup[i] + (value[i] - setup[i]) * alpha;
        } else {
            // The remaining blends, Add included, move from the current value towards the key, so
            // the result depends on what earlier timelines left there. Nothing is clamped, unlike
            // with colours.
            current[i] += (value[i] - current[i]) * alpha;
        }
    }
}

} // namespace

TransformConstraintTimeline::TransformConstraintTimeline(int frameCount)
    : CurveTimeline(frameCount) {
    // keyCount turns a count below 1 into 0, so the size_t product cannot wrap to a huge size.
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

TransformConstraintTimeline::~TransformConstraintTimeline() = default;

int TransformConstraintTimeline::getPropertyId() {
    // The constraint index fills the low 24 bits and the type the bits above, which keeps
    // timelines of different constraints apart.
    return (int(TimelineType_TransformConstraint) << 24) + _constraintIndex;
}

void TransformConstraintTimeline::setFrame(size_t frameIndex, float time, float rotateMix,
                                           float translateMix, float scaleMix, float shearMix) {
    // A key is a run of ENTRIES floats, the time first; frameIndex must be below the constructor's
    // count.
    const size_t i = frameIndex * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = rotateMix;
    _frames[i + 2] = translateMix;
    _frames[i + 3] = scaleMix;
    _frames[i + 4] = shearMix;
}

void TransformConstraintTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*,
                                        float alpha, MixBlend blend, MixDirection) {
    TransformConstraint* constraint =
        detail::activeConstraint(skeleton.getTransformConstraints(), _constraintIndex);
    // With no constraint to drive, the timeline has no effect.
    if (constraint == nullptr) return;
    TransformConstraintData& data = constraint->getData();
    // This order is the one setFrame stores: rotate, translate, scale, shear.
    const float setup[4] = {data.getRotateMix(), data.getTranslateMix(), data.getScaleMix(),
                            data.getShearMix()};
    float current[4] = {constraint->getRotateMix(), constraint->getTranslateMix(),
                        constraint->getScaleMix(), constraint->getShearMix()};
    mixValues<4>(*this, _frames, ENTRIES, time, alpha, blend, current, setup);
    // The setters run even when mixValues changed nothing; they then store the values just read.
    constraint->setRotateMix(current[0]);
    constraint->setTranslateMix(current[1]);
    constraint->setScaleMix(current[2]);
    constraint->setShearMix(current[3]);
}

PathConstraintPositionTimeline::PathConstraintPositionTimeline(int frameCount)
    : CurveTimeline(frameCount) {
    // Sized here for the spacing timeline too, which derives from this class and uses the same
    // two-float keys.
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

PathConstraintPositionTimeline::~PathConstraintPositionTimeline() = default;

int PathConstraintPositionTimeline::getPropertyId() {
    // The spacing timeline overrides this with its own type; otherwise both timelines of one
    // constraint would share an id.
    return (int(TimelineType_PathConstraintPosition) << 24) + _constraintIndex;
}

void PathConstraintPositionTimeline::setFrame(int frameIndex, float time, float value) {
    // Spacing keys are also written through this method, where value then means the spacing.
    const size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = value;
}

void PathConstraintPositionTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*,
                                           float alpha, MixBlend blend, MixDirection) {
    PathConstraint* constraint =
        detail::activeConstraint(skeleton.getPathConstraints(), _constraintIndex);
    if (constraint == nullptr) return;
    const float setup = constraint->getData().getPosition();
    float current = constraint->getPosition();
    // Passing the addresses of two single floats treats them as arrays of length 1, which is what
    // COUNT 1 asks for.
    mixValues<1>(*this, _frames, ENTRIES, time, alpha, blend, &current, &setup);
    constraint->setPosition(current);
}

// Only the id and apply differ from the position timeline; the key storage, setFrame and
// constraint index are inherited.
PathConstraintSpacingTimeline::PathConstraintSpacingTimeline(int frameCount)
    : PathConstraintPositionTimeline(frameCount) {}

PathConstraintSpacingTimeline::~PathConstraintSpacingTimeline() = default;

int PathConstraintSpacingTimeline::getPropertyId() {
    return (int(TimelineType_PathConstraintSpacing) << 24) + _constraintIndex;
}

void PathConstraintSpacingTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*,
                                          float alpha, MixBlend blend, MixDirection) {
    // The index refers to the skeleton's path constraints, the same list the position timeline
    // uses.
    PathConstraint* constraint =
        detail::activeConstraint(skeleton.getPathConstraints(), _constraintIndex);
    if (constraint == nullptr) return;
    const float setup = constraint->getData().getSpacing();
    float current = constraint->getSpacing();
    // From here on only the setup and current values make this a spacing timeline: the keys are
    // read exactly as position keys are.
    mixValues<1>(*this, _frames, ENTRIES, time, alpha, blend, &current, &setup);
    constraint->setSpacing(current);
}

PathConstraintMixTimeline::PathConstraintMixTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

PathConstraintMixTimeline::~PathConstraintMixTimeline() = default;

int PathConstraintMixTimeline::getPropertyId() {
    // One id covers both mixes, because a key always sets rotate and translate together.
    return (int(TimelineType_PathConstraintMix) << 24) + _constraintIndex;
}

void PathConstraintMixTimeline::setFrame(int frameIndex, float time, float rotateMix,
                                         float translateMix) {
    // Three floats make up a key, so the key with index 2 starts at 6 and has its translate mix at
    // 8.
    const size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = rotateMix;
    _frames[i + 2] = translateMix;
}

void PathConstraintMixTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*,
                                      float alpha, MixBlend blend, MixDirection) {
    PathConstraint* constraint =
        detail::activeConstraint(skeleton.getPathConstraints(), _constraintIndex);
    if (constraint == nullptr) return;
    PathConstraintData& data = constraint->getData();
    // Rotate comes before translate, as in setFrame; swapping them in one array only would cross
    // the two mixes.
    const float setup[2] = {data.getRotateMix(), data.getTranslateMix()};
    float current[2] = {constraint->getRotateMix(), constraint->getTranslateMix()};
    mixValues<2>(*this, _frames, ENTRIES, time, alpha, blend, current, setup);
    constraint->setRotateMix(current[0]);
    constraint->setTranslateMix(current[1]);
}

} // namespace spine
