#pragma once

#include "kestrel/audio/PCMHeader.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace ks {

class AudioEngineImpl;

// The limits that a group of sounds shares: at most `maxInstances` live at once (0 = no limit)
// and at least `minDelay` seconds between two plays (up to 0.0001: no check).
class AudioProfile {
public:
    std::string name;
    uint32_t maxInstances{0};
    double minDelay{0.0};
};

// One profile in use. The profile comes first: a pointer to the state is one to its profile.
struct AudioProfileState {
    AudioProfile profile;
    std::list<int32_t> instanceIds; // live instances played with it, in play order
    std::chrono::steady_clock::time_point lastPlayTime{}; // the epoch: never played
};

enum class AudioInstanceState : int32_t {
    UNKNOWN = -1,
    INITIALIZING = 0,
    PLAYING = 1,
    PAUSED = 2,
};

// One live instance, keyed by its id.
struct AudioInstanceRecord {
    const std::string* filePath{nullptr}; // the key of its entry in the path table
    AudioProfileState* profileState{nullptr};
    float volume{1.0f}; // its own volume, without the volume factor
    bool loop{false};
    float duration{-1.0f}; // -1 until asked
    AudioInstanceState state{AudioInstanceState::INITIALIZING};
};

// The audio facility as scripts see it: sounds played by integer id (-1: none), instance and
// profile limits, a global volume factor, pausing in the background. Every operation is static
// and runs on the main thread; playing is delegated to the OpenAL back end, created on first
// need and destroyed by end.
class AudioEngine final {
public:
    static constexpr uint32_t MAX_INSTANCES = 24;
    static constexpr int32_t INVALID_AUDIO_ID = -1;
    static constexpr float TIME_UNKNOWN = -1.0f;

    using FinishCallback = std::function<void(int32_t audioId, const std::string& filePath)>;
    using LoadCallback = std::function<void(bool isSuccess)>;

    static bool lazyInit();
    // Stops everything and shuts the back end and the decode threads down; the next call that
    // needs them starts them again.
    static void end();

    static AudioProfile* getDefaultProfile();
    static int32_t play2d(const std::string& filePath, bool loop = false, float volume = 1.0f,
                          const AudioProfile* profile = nullptr);

    static void setLoop(int32_t audioId, bool loop);
    static bool isLoop(int32_t audioId);
    static void setVolume(int32_t audioId, float volume);
    static void setVolumeFactor(float factor);
    static float getVolume(int32_t audioId);
    static void pause(int32_t audioId);
    static void pauseAll();
    static void resume(int32_t audioId);
    static void resumeAll();
    static void stop(int32_t audioId);
    static void stopAll();
    static bool setCurrentTime(int32_t audioId, float seconds);
    static float getCurrentTime(int32_t audioId);
    static float getDuration(int32_t audioId);
    static float getDurationFromFile(const std::string& filePath);
    static AudioInstanceState getState(int32_t audioId);
    static void setFinishCallback(int32_t audioId, const FinishCallback& callback);
    static int32_t getMaxAudioInstance();
    static bool setMaxAudioInstance(int32_t maxInstances);
    static void uncache(const std::string& filePath);
    static void uncacheAll();
    static AudioProfile* getProfile(int32_t audioId);
    static AudioProfile* getProfile(const std::string& profileName);
    static void preload(const std::string& filePath, const LoadCallback& callback = nullptr);
    static int32_t getPlayingAudioCount();
    static void setEnabled(bool isEnabled);
    static bool isEnabled();
    static PCMHeader getPCMHeader(const std::string& filePath);
    static std::vector<uint8_t> getOriginalPCMBuffer(const std::string& filePath,
                                                     uint32_t channelId);

    // Used by the back end: forget a finished, failed or stopped instance; queue a decode task
    // on the audio threads (dropped when there are none); the path an instance was played with
    // (empty for an unknown id).
    static void forgetInstance(int32_t audioId);
    static void queueTask(const std::function<void()>& task);
    static std::string getInstanceFilePath(int32_t audioId);

    // Observation.
    static AudioEngineImpl* getImpl();
    static float getVolumeFactor();

    AudioEngine() = default; // scripts may construct one; it holds nothing

private:
    static void handleEnterBackground();
    static void handleEnterForeground();
};

} // namespace ks
