#pragma once

#include "kestrel/editor-support/spine/Timeline.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

// A timeline whose segments between keys each carry a curve: linear, stepped or a Bézier
// sampled at nine points. A frame count below 1 makes a timeline without keys.
class CurveTimeline : public Timeline {
    SPINE_RTTI_DECL
public:
    explicit CurveTimeline(int frameCount);
    ~CurveTimeline() override;

    size_t getFrameCount() const;
    void setLinear(size_t frameIndex);
    void setStepped(size_t frameIndex);
    void setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2);
    float getCurvePercent(size_t frameIndex, float percent);
    float getCurveType(size_t frameIndex);

    // Maps degrees into [-180, 180).
    static float wrapAngle(float degrees);

protected:
    static constexpr int LINEAR = 0, STEPPED = 1, BEZIER = 2, BEZIER_SIZE = 10 * 2 - 1;
    // Frame count from a constructor argument that may be below 1.
    static size_t keyCount(int frameCount) { return frameCount > 0 ? size_t(frameCount) : 0; }

private:
    Vector<float> _curves;
};

} // namespace spine
