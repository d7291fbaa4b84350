/*
 * Tracks what a slot shows and since when. The attachment time is stored as a point on the
 * skeleton's clock, so its age grows without updates to the slot.
 */
#include "kestrel/editor-support/spine/Slot.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SlotData.h"

namespace spine {

Slot::Slot(SlotData& data, Bone& bone)
    : _data(&data),
      _bone(&bone),
      _skeleton(&bone.getSkeleton()),
      _hasDarkColor(data.hasDarkColor()) {
    setToSetupPose();
}

Slot::~Slot() = default;

void Slot::setToSetupPose() {
    _color.set(_data->getColor());
    const String& attachmentName = _data->getAttachmentName();
    if (attachmentName.isEmpty()) {
        setAttachment(nullptr);
        return;
    }
    // Cleared first, or setAttachment would return early when the setup attachment is already
    // showing and keep its old deform and time.
    _attachment = nullptr;
    setAttachment(_skeleton->getAttachment(_data->getIndex(), attachmentName));
}

void Slot::setAttachment(Attachment* attachment) {
    if (_attachment == attachment) return;
    _attachment = attachment;
    _attachmentTime = _skeleton->getTime();
    _deform.clear();
}

float Slot::getAttachmentTime() { return _skeleton->getTime() - _attachmentTime; }

// At skeleton time 5, an age of 2 stores 3; at time 6 the getter returns 3.
void Slot::setAttachmentTime(float time) { _attachmentTime = _skeleton->getTime() - time; }

} // namespace spine
