/*
 * Binds an event to its definition and its fixed time.
 */
#include "kestrel/editor-support/spine/Event.h"

namespace spine {

Event::Event(float time, const EventData& data) : _data(data), _time(time) {}
Event::~Event() = default;

} // namespace spine
