/*
 * Copies a path attachment with its own list of curve lengths and its flags, leaving the vertex
 * data to the base class's copyTo, so edits to the copy's lengths do not touch this path.
 */
#include "kestrel/editor-support/spine/PathAttachment.h"

namespace spine {

SPINE_RTTI_IMPL(PathAttachment, VertexAttachment)

PathAttachment::PathAttachment(const String& name) : VertexAttachment(name) {}
PathAttachment::~PathAttachment() = default;

Attachment* PathAttachment::copy() {
    PathAttachment* copy = new (__FILE__, __LINE__) PathAttachment(getName());
    copyTo(copy);
    copy->_lengths.clearAndAddAll(_lengths);
    copy->_closed = _closed;
    copy->_constantSpeed = _constantSpeed;
    return copy;
}

} // namespace spine
