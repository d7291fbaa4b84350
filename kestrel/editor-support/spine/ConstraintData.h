#pragma once

#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"

#include <cstddef>

namespace spine {

// What the three constraint records share: a name, an update order and the skin flag.
class ConstraintData : public SpineObject {
    SPINE_RTTI_DECL_BASE
public:
    explicit ConstraintData(const String& name);
    ~ConstraintData() override;

    const String& getName() const { return _name; }
    size_t getOrder() const { return _order; }
    void setOrder(size_t v) { _order = v; }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }

private:
    const String _name;
    size_t _order = 0;
    bool _skinRequired = false;
};

} // namespace spine
