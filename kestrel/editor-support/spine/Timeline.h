/*
 * Declares the common interface by which an animation writes one property into a skeleton at a
 * given time. Subclasses supply both the write and an id for the property they drive.
 */
#pragma once

#include "kestrel/editor-support/spine/MixBlend.h"
#include "kestrel/editor-support/spine/MixDirection.h"
#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class Event;
class Skeleton;

// One animated property of an animation.
class Timeline : public SpineObject {
    SPINE_RTTI_DECL_BASE
public:
    Timeline();
    ~Timeline() override;

    virtual void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events,
                       float alpha, MixBlend blend, MixDirection direction) = 0;
    // The high byte holds the TimelineType.
    virtual int getPropertyId() = 0;
};

} // namespace spine
