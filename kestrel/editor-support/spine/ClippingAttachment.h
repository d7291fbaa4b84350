#pragma once

#include "kestrel/editor-support/spine/VertexAttachment.h"

namespace spine {

class SlotData;

// A clipping polygon that applies from its slot up to endSlot.
class ClippingAttachment : public VertexAttachment {
    SPINE_RTTI_DECL
public:
    explicit ClippingAttachment(const String& name);
    ~ClippingAttachment() override;
    Attachment* copy() override;

    SlotData* getEndSlot() const { return _endSlot; }
    void setEndSlot(SlotData* v) { _endSlot = v; }

private:
    SlotData* _endSlot = nullptr;
};

} // namespace spine
