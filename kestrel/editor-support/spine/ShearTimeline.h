/*
 * Animates a bone's shear with the keys, bone index and curves inherited from TranslateTimeline,
 * replacing only how values are applied and identified.
 */
#pragma once

#include "kestrel/editor-support/spine/TranslateTimeline.h"

namespace spine {

// A bone's shear.
class ShearTimeline : public TranslateTimeline {
    SPINE_RTTI_DECL
public:
    explicit ShearTimeline(int frameCount);
    ~ShearTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
};

} // namespace spine
