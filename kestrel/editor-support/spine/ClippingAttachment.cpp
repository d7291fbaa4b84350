/*
 * Defines the clipping polygon attachment and how it is copied.
 */
#include "kestrel/editor-support/spine/ClippingAttachment.h"

namespace spine {

SPINE_RTTI_IMPL(ClippingAttachment, VertexAttachment)

ClippingAttachment::ClippingAttachment(const String& name) : VertexAttachment(name) {}
ClippingAttachment::~ClippingAttachment() = default;

Attachment* ClippingAttachment::copy() {
    ClippingAttachment* copy = new (__FILE__, __LINE__) ClippingAttachment(getName());
    copyTo(copy);
    // This class's own field has to be carried over here; both attachments then point to the same
    // SlotData.
    copy->_endSlot = _endSlot;
    return copy;
}

} // namespace spine
