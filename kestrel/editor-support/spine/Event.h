/*
 * Holds one occurrence of a named event: a reference to the shared definition, a fixed time, and
 * payload values that start at defaults until the setters fill them.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"

namespace spine {

class EventData;

// One keyed event, owned by its event timeline; it does not copy its definition's values.
class Event : public SpineObject {
public:
    Event(float time, const EventData& data);
    ~Event() override;

    const EventData& getData() const { return _data; }
    float getTime() const { return _time; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String& getStringValue() const { return _stringValue; }
    void setStringValue(const String& v) { _stringValue = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    // A reference, not a copy: the definition must outlive the event.
    const EventData& _data;
    // Fixed for life, because the timeline copies it into its key array when the event is set.
    const float _time;
    int _intValue = 0;
    float _floatValue = 0;
    String _stringValue;
    float _volume = 1;
    float _balance = 0;
};

} // namespace spine
