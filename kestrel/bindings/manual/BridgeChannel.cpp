#include "kestrel/bindings/manual/BridgeChannel.h"

namespace bridge_channel {
namespace {

// Constant-initialised: the listener is set by the script end's constructor and cleared by it.
struct ChannelState {
    ScriptChannelListener* listener = nullptr;
};

constinit ChannelState gChannel;

} // namespace

ScriptChannelListener* listener() { return gChannel.listener; }

void listen(ScriptChannelListener* listener) { gChannel.listener = listener; }

void stopListening(const ScriptChannelListener* listener) {
    if (gChannel.listener == listener) gChannel.listener = nullptr;
}

void dispatchToScript(const std::string& name, const std::string& arg) {
    if (ScriptChannelListener* current = gChannel.listener) current->receiveFromPlatform(name, arg);
}

} // namespace bridge_channel
