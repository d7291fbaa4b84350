#pragma once

namespace ks {

// The game's sound playback. There is no back end yet: nothing plays.
class AudioEngine final {
public:
    AudioEngine() = delete;

    // Stops every playing instance; nothing when the audio engine was never started.
    static void stopAll();
    // stopAll, then shuts the back end down; the next audio call starts it again.
    static void end();
};

} // namespace ks
