/*
 * Describes a named event once, so that many keyed events can refer to it. The name is fixed at
 * construction, while the payload and audio settings are filled in afterwards through setters.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"

namespace spine {

// Definition of a named event, owned by the skeleton data.
class EventData : public SpineObject {
public:
    explicit EventData(const String& name);
    ~EventData() override;

    const String& getName() const { return _name; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String& getStringValue() const { return _stringValue; }
    void setStringValue(const String& v) { _stringValue = v; }
    const String& getAudioPath() const { return _audioPath; }
    void setAudioPath(const String& v) { _audioPath = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    // Const, so a definition cannot be renamed while events refer to it.
    const String _name;
    int _intValue = 0;
    float _floatValue = 0;
    String _stringValue;
    String _audioPath;
    // Volume starts at 1 and balance at 0, the same defaults an Event starts with.
    float _volume = 1;
    float _balance = 0;
};

} // namespace spine
