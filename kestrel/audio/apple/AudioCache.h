#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ks {

class Scheduler;

// What the back end needs to play one file: the whole file decoded into one OpenAL buffer, or,
// above 1 MiB of PCM, its first 200 ms in four queue buffers for streaming. Filled by one read
// task on an audio pool thread; created, queried and destroyed on the main thread (the
// destructor waits for the read task). Play callbacks run on the thread that ends the read,
// load callbacks on the main thread.
class AudioCache final {
public:
    enum class State : int32_t { INITIAL = 0, LOADING = 1, READY = 2, FAILED = 3 };

    static constexpr uint32_t QUEUEBUFFER_NUM = 4;
    static constexpr uint32_t INVALID_BUFFER = 0xFFFFFFFFu;
    // PCM above this many bytes is streamed.
    static constexpr uint64_t STREAMING_THRESHOLD = 0x100000;

    AudioCache();
    ~AudioCache();
    AudioCache(const AudioCache&) = delete;
    AudioCache& operator=(const AudioCache&) = delete;

    // The read task's body (pool thread).
    void readDataTask(uint32_t selfId);

    void addPlayCallback(const std::function<void()>& callback);
    void addLoadCallback(const std::function<void(bool)>& callback);

    // The read task was dropped (or found the cache destroyed) and will not read.
    void markReadSkipped() { finishRead(_readSkipped); }

    State getState() const { return _state; }
    uint32_t getId() const { return _id; }
    const std::string& getFullPath() const { return _fullPath; }
    void setFullPath(std::string fullPath) { _fullPath = std::move(fullPath); }
    const std::shared_ptr<std::atomic<bool>>& getDestroyedFlag() const { return _destroyed; }
    bool isLoadingFinished() const { return _loadingFinished; }
    bool isReadSkipped() const { return _readSkipped; }

    int32_t getFormat() const { return _format; }
    uint32_t getSampleRate() const { return _sampleRate; }
    // 0 while the read task may still be writing it.
    float getDuration() const {
        return (_state == State::READY || _loadingFinished) ? _duration : 0.0f;
    }
    uint32_t getTotalFrames() const { return _totalFrames; }
    uint32_t getFramesRead() const { return _framesRead; }
    uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    uint32_t getChannelCount() const { return _channelCount; }
    uint32_t getBufferId() const { return _bufferId; }
    uint32_t getQueueBufferFrames() const { return _queBufferFrames; }
    const char* getQueueBuffer(uint32_t index) const { return _queBuffers[index]; }
    uint32_t getQueueBufferSize(uint32_t index) const { return _queBufferSizes[index]; }

private:
    void invokingPlayCallbacks();
    void invokingLoadCallbacks();
    void deleteBuffer();
    // Sets the flag and wakes the destructor; the cache may be freed once this returns.
    void finishRead(std::atomic<bool>& flag);

    int32_t _format{-1};
    uint32_t _sampleRate{0};
    float _duration{0.0f};
    uint32_t _totalFrames{0};
    uint32_t _framesRead{0};
    uint32_t _bytesPerFrame{0};
    uint32_t _channelCount{1};
    uint32_t _bufferId{INVALID_BUFFER};
    char* _pcmData{nullptr};
    char* _queBuffers[QUEUEBUFFER_NUM]{};
    uint32_t _queBufferSizes[QUEUEBUFFER_NUM]{};
    uint32_t _queBufferFrames{0};

    std::mutex _playCallbacksMutex;
    std::vector<std::function<void()>> _playCallbacks;
    std::vector<std::function<void(bool)>> _loadCallbacks; // main thread only

    std::mutex _readMutex;
    std::atomic<State> _state{State::INITIAL};
    std::shared_ptr<std::atomic<bool>> _destroyed;
    std::string _fullPath;
    uint32_t _id;
    std::atomic<bool> _loadingFinished{false};
    std::atomic<bool> _readSkipped{false};
    std::mutex _finishMutex;
    std::condition_variable _readFinished; // the destructor waits on it
    std::weak_ptr<Scheduler> _scheduler;   // the current engine's, taken at creation
};

} // namespace ks
