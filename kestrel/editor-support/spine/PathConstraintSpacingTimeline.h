/*
 * Reuses the frame storage, setFrame and constraint index of the position timeline, and overrides
 * apply and getPropertyId so that the keyed value is handled as spacing.
 */
#pragma once

#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"

namespace spine {

// A path constraint's spacing, keyed like the position.
class PathConstraintSpacingTimeline : public PathConstraintPositionTimeline {
    SPINE_RTTI_DECL
public:
    explicit PathConstraintSpacingTimeline(int frameCount);
    ~PathConstraintSpacingTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
};

} // namespace spine
