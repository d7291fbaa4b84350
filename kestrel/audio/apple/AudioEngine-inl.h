#pragma once

#include "kestrel/audio/PCMHeader.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {

class AudioCache;
class AudioPlayer;
class Scheduler;

// The OpenAL back end behind ks::AudioEngine: the device and context, 24 sources, one cache per
// file path and one player per playing instance, watched by a 0.05 s scheduler timer that
// reports finished sounds and recycles their sources. At most one exists at a time; created
// and used on the main thread (a cache that finishes loading starts its players on the pool
// thread that decoded it).
class AudioEngineImpl final : public RefCounted {
public:
    static constexpr uint32_t MAX_AUDIOINSTANCES = 24;
    static constexpr const char* TIMER_KEY = "AudioEngine";
    static constexpr float UPDATE_INTERVAL = 0.05f;

    using FinishCallback = std::function<void(int32_t audioId, const std::string& filePath)>;

    AudioEngineImpl();
    ~AudioEngineImpl() override;

    bool init();
    int32_t play2d(const std::string& filePath, bool loop, float volume);
    void play2dImpl(AudioCache* cache, int32_t audioId);
    void update(float dt);

    void setVolume(int32_t audioId, float volume);
    void setLoop(int32_t audioId, bool loop);
    bool pause(int32_t audioId);
    bool resume(int32_t audioId);
    void stop(int32_t audioId);
    void stopAll();
    float getDuration(int32_t audioId);
    float getDurationFromFile(const std::string& filePath);
    float getCurrentTime(int32_t audioId);
    bool setCurrentTime(int32_t audioId, float seconds);
    void setFinishCallback(int32_t audioId, const FinishCallback& callback);

    AudioCache* preload(const std::string& filePath, const std::function<void(bool)>& callback);
    void uncache(const std::string& filePath);
    void uncacheAll();

    PCMHeader getPCMHeader(const std::string& filePath);
    std::vector<uint8_t> getOriginalPCMBuffer(const std::string& filePath, uint32_t channelId);

    // OpenAL's buffer-processed notification, where the implementation has one.
    static void onBuffersProcessed(uint32_t source, uint32_t notification, void* userData);

    // Observation.
    AudioPlayer* findPlayer(int32_t audioId) const;
    size_t getPlayerCount() const { return _players.size(); }
    AudioCache* findCache(const std::string& filePath);
    bool isUpdateScheduled() const { return _updateScheduled; }
    const std::list<uint32_t>& getFreeSources() const { return _freeSources; }
    const uint32_t* getSources() const { return _sources; }

private:
    uint32_t _sources[MAX_AUDIOINSTANCES]{};
    std::list<uint32_t> _freeSources;
    std::unordered_map<std::string, AudioCache> _caches;
    std::unordered_map<int32_t, std::unique_ptr<AudioPlayer>> _players;
    std::mutex _playersMutex;
    bool _updateScheduled{false};
    int32_t _nextAudioId{0};
    std::weak_ptr<Scheduler> _scheduler;
};

} // namespace ks
