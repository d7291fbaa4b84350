/*
 * Defines a vertex attachment with no fields of its own, so copying one takes just its name and
 * then copyTo.
 */
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"

namespace spine {

SPINE_RTTI_IMPL(BoundingBoxAttachment, VertexAttachment)

BoundingBoxAttachment::BoundingBoxAttachment(const String& name) : VertexAttachment(name) {}
BoundingBoxAttachment::~BoundingBoxAttachment() = default;

Attachment* BoundingBoxAttachment::copy() {
    BoundingBoxAttachment* copy = new (__FILE__, __LINE__) BoundingBoxAttachment(getName());
    copyTo(copy);
    return copy;
}

} // namespace spine
