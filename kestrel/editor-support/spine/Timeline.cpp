/*
 * Defines the root of the timeline type information, without a parent.
 */
#include "kestrel/editor-support/spine/Timeline.h"

namespace spine {

SPINE_RTTI_IMPL_NOPARENT(Timeline)

Timeline::Timeline() = default;
Timeline::~Timeline() = default;

} // namespace spine
