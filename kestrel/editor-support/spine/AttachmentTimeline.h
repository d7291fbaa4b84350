/*
 * Declares a timeline that swaps a slot's attachment at keyed times. Set the slot index and fill
 * the frames before applying it; the slot index starts at 0.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Timeline.h"

#include <cstddef>

namespace spine {

class Skeleton;
class Slot;

// Which attachment a slot shows (an empty name shows none).
class AttachmentTimeline : public Timeline {
    SPINE_RTTI_DECL
public:
    explicit AttachmentTimeline(int frameCount);
    ~AttachmentTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, const String& attachmentName);

    size_t getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(size_t v) { _slotIndex = v; }
    size_t getFrameCount() const { return _frames.size(); }
    // Both vectors are handed out by mutable reference; a resize of one must be matched in the
    // other, since the same index reads both.
    Vector<float>& getFrames() { return _frames; }
    Vector<String>& getAttachmentNames() { return _attachmentNames; }

private:
    void setAttachment(Skeleton& skeleton, Slot& slot, const String& name);

    size_t _slotIndex = 0;
    Vector<float> _frames;
    Vector<String> _attachmentNames;
};

} // namespace spine
