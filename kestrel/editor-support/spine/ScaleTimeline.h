#pragma once

#include "kestrel/editor-support/spine/TranslateTimeline.h"

namespace spine {

// A bone's scale, keyed as factors of the setup scale.
class ScaleTimeline : public TranslateTimeline {
    SPINE_RTTI_DECL
public:
    explicit ScaleTimeline(int frameCount);
    ~ScaleTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
};

} // namespace spine
