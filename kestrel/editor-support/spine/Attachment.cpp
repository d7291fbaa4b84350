/*
 * Stores the attachment's name and makes Attachment an RTTI root.
 */
#include "kestrel/editor-support/spine/Attachment.h"

namespace spine {

SPINE_RTTI_IMPL_NOPARENT(Attachment)

Attachment::Attachment(const String& name) : _name(name) {}
Attachment::~Attachment() = default;

} // namespace spine
