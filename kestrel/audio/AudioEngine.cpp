#include "kestrel/audio/AudioEngine.h"

namespace ks {

// Nothing is ever started in this build, so there is nothing to stop or shut down.
void AudioEngine::stopAll() {}

void AudioEngine::end() { stopAll(); }

} // namespace ks
