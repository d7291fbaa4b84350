#pragma once

#include "kestrel/editor-support/spine/VertexAttachment.h"

namespace spine {

// A cubic Bézier path: per point the incoming control, the anchor and the outgoing control.
class PathAttachment : public VertexAttachment {
    SPINE_RTTI_DECL
public:
    explicit PathAttachment(const String& name);
    ~PathAttachment() override;
    Attachment* copy() override;

    Vector<float>& getLengths() { return _lengths; }
    bool isClosed() const { return _closed; }
    void setClosed(bool v) { _closed = v; }
    bool isConstantSpeed() const { return _constantSpeed; }
    void setConstantSpeed(bool v) { _constantSpeed = v; }

private:
    Vector<float> _lengths;
    bool _closed = false;
    bool _constantSpeed = false;
};

} // namespace spine
