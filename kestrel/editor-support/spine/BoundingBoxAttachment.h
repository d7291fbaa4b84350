#pragma once

#include "kestrel/editor-support/spine/VertexAttachment.h"

namespace spine {

// A polygon for hit tests (read by the skeleton bounds).
class BoundingBoxAttachment : public VertexAttachment {
    SPINE_RTTI_DECL
public:
    explicit BoundingBoxAttachment(const String& name);
    ~BoundingBoxAttachment() override;
    Attachment* copy() override;
};

} // namespace spine
