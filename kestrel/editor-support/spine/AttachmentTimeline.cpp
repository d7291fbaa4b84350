/*
 * Switches a slot's attachment by name as the time passes its keys. setFrame fills two parallel
 * arrays, times and names; apply picks the last key at or before the time and hands its name to
 * setAttachment, which looks it up in the skeleton. Names can't be blended, so alpha is ignored.
 */
#include "kestrel/editor-support/spine/AttachmentTimeline.h"

#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TimelineType.h"
#include "kestrel/editor-support/spine/detail/TimelineSupport.h"

namespace spine {

SPINE_RTTI_IMPL(AttachmentTimeline, Timeline)

AttachmentTimeline::AttachmentTimeline(int frameCount) {
    const size_t count = frameCount > 0 ? size_t(frameCount) : 0;
    _frames.setSize(count, 0);
    _attachmentNames.ensureCapacity(count);
    // Empty names are added up front so that setFrame can assign by index.
    for (size_t i = 0; i < count; ++i) _attachmentNames.add(String());
}

AttachmentTimeline::~AttachmentTimeline() = default;

int AttachmentTimeline::getPropertyId() {
    return (int(TimelineType_Attachment) << 24) + int(_slotIndex);
}

void AttachmentTimeline::setFrame(int frameIndex, float time, const String& attachmentName) {
    // Keys must be in ascending time order, because apply tests the first and last and searches
    // between them.
    _frames[size_t(frameIndex)] = time;
    _attachmentNames[size_t(frameIndex)] = attachmentName;
}

void AttachmentTimeline::setAttachment(Skeleton& skeleton, Slot& slot, const String& name) {
    slot.setAttachment(name.isEmpty() ? nullptr : skeleton.getAttachment(int(_slotIndex), name));
}

void AttachmentTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float,
                               MixBlend blend, MixDirection direction) {
    if (_slotIndex >= skeleton.getSlots().size()) return;
    Slot* slot = detail::activeSlot(skeleton, int(_slotIndex));
    if (slot == nullptr) return;
    // Mixing out to the setup pose restores the setup attachment whatever the keys say.
    if (direction == MixDirection_Out && blend == MixBlend_Setup) {
        setAttachment(skeleton, *slot, slot->getData().getAttachmentName());
        return;
    }
    if (_frames.size() == 0) return;
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup || blend == MixBlend_First) {
            setAttachment(skeleton, *slot, slot->getData().getAttachmentName());
        }
        return;
    }
    size_t frameIndex;
    if (time >= _frames[_frames.size() - 1]) {
        frameIndex = _frames.size() - 1;
    } else {
        // The search gives the first key after the time: with keys at 0, 0.5 and 1, time 0.7 gives
        // 2, so the key in force is 1.
        frameIndex = size_t(Animation::searchFrame(_frames, time) - 1);
    }
    setAttachment(skeleton, *slot, _attachmentNames[frameIndex]);
}

} // namespace spine
