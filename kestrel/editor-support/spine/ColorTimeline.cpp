/*
 * Animates a slot's colour, or its light and dark colours together, from keys stored as flat runs
 * of floats. setFrame fills one run; apply finds the slot, asks keyedValues for the channel values
 * at the given time and mixes them into the slot's live colour. The slot data's colour is the
 * setup pose that the Setup and First blends return to. Both apply methods follow the same steps,
 * so a change to one usually belongs in the other.
 */
#include "kestrel/editor-support/spine/ColorTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"

#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TimelineType.h"
#include "kestrel/editor-support/spine/detail/TimelineSupport.h"

namespace spine {

SPINE_RTTI_IMPL(ColorTimeline, CurveTimeline)
SPINE_RTTI_IMPL(TwoColorTimeline, CurveTimeline)

ColorTimeline::ColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Every key is allocated up front, zeroed, so setFrame writes by index and frameIndex must
    // stay below the frame count.
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

ColorTimeline::~ColorTimeline() = default;

// The type sits above bit 24 and the slot index below it, so colour timelines of different slots
// get different ids.
int ColorTimeline::getPropertyId() { return (int(TimelineType_Color) << 24) + _slotIndex; }

void ColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a) {
    const size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = r;
    _frames[i + 2] = g;
    _frames[i + 3] = b;
    _frames[i + 4] = a;
}

void ColorTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                          MixBlend blend, MixDirection) {
    Slot* slot = detail::activeSlot(skeleton, _slotIndex);
    if (slot == nullptr) return;
    Color& color = slot->getColor();
    Color& setup = slot->getData().getColor();
    float v[4];
    if (!detail::keyedValues(*this, _frames, ENTRIES, time, v, 4)) {
        // Without keys the colour is left alone, even under the Setup blend.
        if (_frames.size() == 0) return;
        if (blend == MixBlend_Setup) {
            color.set(setup);
        } else if (blend == MixBlend_First) {
            // First eases towards the setup colour by alpha. The other blends, apart from Setup,
            // keep the current colour.
            color.add((setup.r - color.r) * alpha, (setup.g - color.g) * alpha,
                      (setup.b - color.b) * alpha, (setup.a - color.a) * alpha);
        }
        return;
    }
    // At full alpha the old colour has no influence, so the keyed values replace it for any blend.
    if (alpha == 1) {
        color.set(v[0], v[1], v[2], v[3]);
        return;
    }
    // Setup restarts from the setup colour, so the mix does not build up over repeated calls. With
    // setup red 1, key 0.6 and alpha 0.5 the result is 0.8; from a current red of 0.2 without the
    // reset it would be 0.4.
    if (blend == MixBlend_Setup) color.set(setup);
    color.add((v[0] - color.r) * alpha, (v[1] - color.g) * alpha, (v[2] - color.b) * alpha,
              (v[3] - color.a) * alpha);
}

TwoColorTimeline::TwoColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(keyCount(frameCount) * ENTRIES, 0);
}

TwoColorTimeline::~TwoColorTimeline() = default;

int TwoColorTimeline::getPropertyId() { return (int(TimelineType_TwoColor) << 24) + _slotIndex; }

void TwoColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a,
                                float r2, float g2, float b2) {
    const size_t i = size_t(frameIndex) * ENTRIES;
    // Order matters: apply reads the values after the time as light r, g, b, a and then dark r, g,
    // b.
    const float values[ENTRIES] = {time, r, g, b, a, r2, g2, b2};
    for (size_t k = 0; k < ENTRIES; ++k) _frames[i + k] = values[k];
}

void TwoColorTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                             MixBlend blend, MixDirection) {
    Slot* slot = detail::activeSlot(skeleton, _slotIndex);
    if (slot == nullptr) return;
    Color& light = slot->getColor();
    Color& dark = slot->getDarkColor();
    Color& setupLight = slot->getData().getColor();
    Color& setupDark = slot->getData().getDarkColor();
    float v[7];
    if (!detail::keyedValues(*this, _frames, ENTRIES, time, v, 7)) {
        if (_frames.size() == 0) return;
        if (blend == MixBlend_Setup) {
            light.set(setupLight);
            dark.set(setupDark);
        } else if (blend == MixBlend_First) {
            light.add((setupLight.r - light.r) * alpha, (setupLight.g - light.g) * alpha,
                      (setupLight.b - light.b) * alpha, (setupLight.a - light.a) * alpha);
            // The dark colour's alpha is not keyed, so a zero is added to leave it as it is.
            dark.add((setupDark.r - dark.r) * alpha, (setupDark.g - dark.g) * alpha,
                     (setupDark.b - dark.b) * alpha, 0);
        }
        return;
    }
    if (alpha == 1) {
        light.set(v[0], v[1], v[2], v[3]);
        // Keys hold no dark alpha, so 1 is written here.
        dark.set(v[4], v[5], v[6], 1);
        return;
    }
    if (blend == MixBlend_Setup) {
        light.set(setupLight);
        dark.set(setupDark);
    }
    light.add((v[0] - light.r) * alpha, (v[1] - light.g) * alpha, (v[2] - light.b) * alpha,
              (v[3] - light.a) * alpha);
    dark.add((v[4] - dark.r) * alpha, (v[5] - dark.g) * alpha, (v[6] - dark.b) * alpha, 0);
}

} // namespace spine
