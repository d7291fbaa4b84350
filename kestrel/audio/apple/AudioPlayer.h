#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ks {

class AudioCache;

// One playing instance: one OpenAL source playing one AudioCache. A streamed cache plays through
// four queued buffers that the player's own stream thread refills, 50 ms each. Created, queried
// and deleted by the back end on the main thread; play2d may run on an audio pool thread.
class AudioPlayer final {
public:
    using FinishCallback = std::function<void(int32_t audioId, const std::string& filePath)>;

    static constexpr uint32_t QUEUEBUFFER_NUM = 4;
    // How long the stream thread sleeps when nothing wakes it.
    static constexpr int32_t STREAM_WAIT_MS = 25;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    bool play2d();
    // Stops for good (waiting for the decode, a running play2d and the stream thread) and marks
    // the player for removal.
    void destroy();
    bool setLoop(bool loop);
    bool seekTo(float seconds);
    // From OpenAL's notification thread: refill now instead of at the next timeout.
    void wakeStreamThread();

    // Set by the back end before the start.
    void setCache(AudioCache* cache) { _cache = cache; }
    AudioCache* getCache() const { return _cache; }
    void setSource(uint32_t source) { _source = source; }
    uint32_t getSource() const { return _source; }
    void setVolume(float volume) { _volume = volume; }
    float getVolume() const { return _volume; }
    void setLoopFlag(bool loop) { _loop = loop; }
    bool isLoop() const { return _loop; }
    void setFinishCallback(FinishCallback callback) { _finishCallback = std::move(callback); }
    const FinishCallback& getFinishCallback() const { return _finishCallback; }

    bool isDestroyed() const { return _destroyed; }
    bool isRemoveRequested() const { return _removeRequested; }
    void requestRemove() { _removeRequested = true; }
    bool isStarted() const { return _started; }
    bool isStreaming() const { return _streaming; }
    float getCurrentTime() const { return _currentTime; }
    // A position for a player not started yet; the stream thread applies it at the start.
    void setPendingSeek(float seconds);
    std::mutex& playMutex() { return _playMutex; }
    bool hasStreamThread() const { return _streamThread != nullptr; }
    // A stopped source has ended its sound only when its stream has ended too: a stream thread
    // that came late finds its source run dry and plays it on.
    bool isStreamEnded() const {
        return !_streaming || _streamThread == nullptr || _streamThreadExited;
    }

private:
    void streamThreadMain(uint32_t startFrame);

    AudioCache* _cache{nullptr};
    std::atomic<float> _volume{1.0f};
    std::atomic<bool> _loop{false};
    FinishCallback _finishCallback;
    std::atomic<bool> _destroyed{false};
    std::atomic<bool> _removeRequested{false};
    std::atomic<bool> _started{false};
    uint32_t _source{0};
    std::atomic<float> _currentTime{0.0f};
    std::atomic<bool> _streaming{false};
    uint32_t _buffers[QUEUEBUFFER_NUM]{};
    std::unique_ptr<std::thread> _streamThread;
    std::condition_variable _wakeCondition;
    std::mutex _wakeMutex;
    std::atomic<bool> _seekPending{false};
    std::atomic<bool> _streamThreadExited{false};
    std::atomic<bool> _wakeRequested{false};
    std::mutex _playMutex;
};

} // namespace ks
