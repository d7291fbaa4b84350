#pragma once

#include <string>

// The platform-to-script direction of the string channel between scripts and native code, kept
// apart from both ends so that neither end's unit calls into the other's: the script end that
// listens registers here, the platform end (JsbBridge) dispatches here. Script thread only.
class ScriptChannelListener {
public:
    virtual void receiveFromPlatform(const std::string& name, const std::string& arg) = 0;

protected:
    ~ScriptChannelListener() = default;
};

namespace bridge_channel {

// The listening script end, or null.
ScriptChannelListener* listener();
// The newest script end listens; an older one is no longer reached.
void listen(ScriptChannelListener* listener);
// Forgets `listener` if it is the one listening (a newer one keeps listening).
void stopListening(const ScriptChannelListener* listener);
// To the listening end; dropped when none listens.
void dispatchToScript(const std::string& name, const std::string& arg);

} // namespace bridge_channel
