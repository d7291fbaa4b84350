#pragma once

#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

// What a skeleton's update cache runs each frame: bones and constraints.
class Updatable : public SpineObject {
    SPINE_RTTI_DECL_BASE
public:
    Updatable();
    ~Updatable() override;
    virtual void update() = 0;
    virtual bool isActive() = 0;
    virtual void setActive(bool value) = 0;
};

} // namespace spine
