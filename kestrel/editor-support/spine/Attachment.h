#pragma once

#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"

namespace spine {

// What a slot shows or uses. Counted: owners delete it when their dereference reaches 0.
class Attachment : public SpineObject {
    SPINE_RTTI_DECL_BASE
public:
    explicit Attachment(const String& name);
    ~Attachment() override;

    const String& getName() const { return _name; }
    virtual Attachment* copy() = 0;

    int getRefCount() const { return _refCount; }
    void reference() { ++_refCount; }
    void dereference() { --_refCount; }

private:
    const String _name;
    int _refCount = 0;
};

} // namespace spine
