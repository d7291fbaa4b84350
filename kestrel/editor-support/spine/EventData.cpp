/*
 * Builds an event definition from its name, leaving the rest at defaults.
 */
#include "kestrel/editor-support/spine/EventData.h"

namespace spine {

EventData::EventData(const String& name) : _name(name) {}
EventData::~EventData() = default;

} // namespace spine
