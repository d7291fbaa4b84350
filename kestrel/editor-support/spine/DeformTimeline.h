/*
 * Declares the timeline that keys a slot's vertex deformation. The slot index and attachment must
 * be set before it is applied or asked for its property id, since both methods depend on them.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

class VertexAttachment;

// The vertex offsets (weighted) or positions (unweighted) of one vertex attachment in a slot.
class DeformTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    explicit DeformTimeline(int frameCount);
    ~DeformTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, Vector<float>& vertices);

    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float>& getFrames() { return _frames; }
    // Returns the same list as getFrameVertices, so changes made through one are seen through the
    // other.
    Vector<Vector<float>>& getVertices() { return _frameVertices; }
    Vector<Vector<float>>& getFrameVertices() { return _frameVertices; }
    VertexAttachment* getAttachment() const { return _attachment; }
    void setAttachment(VertexAttachment* v) { _attachment = v; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
    // Entry k belongs to the time at _frames[k], so the two lists must keep equal lengths.
    Vector<Vector<float>> _frameVertices;
    // Not owned: the destructor does not delete it, and the attachment has to outlive its use
    // here.
    VertexAttachment* _attachment = nullptr;
};

} // namespace spine
