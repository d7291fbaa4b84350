/*
 * Decodes a sound file on a pool thread into memory that OpenAL can play. readDataTask moves
 * _state from LOADING to READY or FAILED and picks a whole buffer or queue buffers by the decoded
 * size. Callbacks added before that wait in a list, and later ones run at once. The end of the
 * read runs the play callbacks, posts the load callbacks and then signals _readFinished, which the
 * destructor awaits before it releases the buffers.
 */
#include "kestrel/audio/apple/AudioCache.h"

#include "kestrel/audio/apple/AudioDecoder.h"
#include "kestrel/audio/apple/AudioLog.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/Scheduler.h"

#include <AL/al.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ks {

namespace {

constexpr const char* TAG = "AudioCache";
constexpr const char* READ_TASK_SIGNATURE = "void ks::AudioCache::readDataTask(unsigned int)";

std::atomic<uint32_t> gNextCacheId{1};

// 200 ms of frames, as the single-precision product the decoder is fed in.
uint32_t chunkFrames(uint32_t totalFrames, uint32_t sampleRate) {
    // At 44100 Hz this is 44100 * 0.05 * 4 = 8820 frames; a file of 3000 frames gets a chunk of
    // 3000, and an empty one a chunk of 0.
    const auto twoHundredMs = static_cast<uint32_t>(static_cast<float>(sampleRate) * 0.05f * 4);
    return totalFrames < twoHundredMs ? totalFrames : twoHundredMs;
}

} // namespace

AudioCache::AudioCache()
    : _destroyed(std::make_shared<std::atomic<bool>>(false)),
      _id(gNextCacheId++),
      _scheduler(mainThreadScheduler()) {}

// Raising the flag first lets a running whole-file decode stop at its next check. A read must have
// been queued or marked as skipped beforehand, since otherwise neither flag is ever set and the
// wait does not end.
AudioCache::~AudioCache() {
    *_destroyed = true;
    // The read task may still be queued or running: it ends the wait by finishing or by
    // finding the cache destroyed (a dropped task counts as skipped, see the back end).
    {
        std::unique_lock<std::mutex> finish(_finishMutex);
        _readFinished.wait(finish, [this] { return _loadingFinished || _readSkipped; });
    }
    // finishRead is called with _readMutex still held, so this lock waits until readDataTask has
    // destroyed its decoder and left.
    std::lock_guard<std::mutex> lock(_readMutex);
    if (_state == State::READY) {
        deleteBuffer();
    } else {
        audio::printLine('W', TAG, 117, "AudioCache (%p), id=%u, buffer isn't ready, state=%d",
                         static_cast<void*>(this), _id, static_cast<int>(_state.load()));
    }
    if (_queBufferFrames != 0) {
        for (char*& buffer : _queBuffers) {
            free(buffer);
            buffer = nullptr;
        }
    }
}

// Resetting the id makes a second call harmless; a streamed cache never generates a buffer, so
// nothing is deleted for it.
void AudioCache::deleteBuffer() {
    if (_bufferId != INVALID_BUFFER && alIsBuffer(_bufferId)) alDeleteBuffers(1, &_bufferId);
    _bufferId = INVALID_BUFFER;
}

void AudioCache::readDataTask(uint32_t /*selfId*/) {
    std::lock_guard<std::mutex> lock(_readMutex);
    _state = State::LOADING;
    AudioDecoder decoder;
    // Runs once: a break leaves for the shared cleanup below, where _state tells success from
    // failure.
    do {
        if (!decoder.open(_fullPath.c_str())) break;

        const uint32_t originalTotalFrames = decoder.getTotalFrames();
        const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
        const uint32_t sampleRate = decoder.getSampleRate();
        const uint32_t channelCount = decoder.getChannelCount();
        uint32_t totalFrames = originalTotalFrames;
        _channelCount = channelCount;
        _bytesPerFrame = bytesPerFrame;
        _format = channelCount > 1 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        _sampleRate = sampleRate;
        _duration = static_cast<float>(totalFrames) / static_cast<float>(sampleRate);
        _totalFrames = totalFrames;

        // In 64 bits: a length near 4 G frames must not wrap into a small whole buffer.
        const uint64_t wideDataSize = uint64_t{bytesPerFrame} * totalFrames;
        // With 4 bytes a frame, 262144 frames are exactly 1048576 bytes and stay whole; one frame
        // more is streamed.
        if (wideDataSize > STREAMING_THRESHOLD) {
            // One queue buffer holds 50 ms: 2205 frames at 44100 Hz, or 8820 bytes at 4 bytes a
            // frame. Rates below 20 Hz truncate to 0.
            _queBufferFrames = static_cast<uint32_t>(static_cast<float>(sampleRate) * 0.05f);
            if (_queBufferFrames == 0) {
                audio::printLine('E', TAG, 244,
                                 "(_queBufferFrames == 0) failed, message: _queBufferFrames == 0");
                break;
            }
            const uint32_t queBufferBytes = bytesPerFrame * _queBufferFrames;
            bool allocated = true;
            for (uint32_t index = 0; index < QUEUEBUFFER_NUM; ++index) {
                _queBuffers[index] = static_cast<char*>(calloc(1, queBufferBytes));
                if (_queBuffers[index] == nullptr) {
                    allocated = false;
                    break;
                }
                _queBufferSizes[index] = queBufferBytes;
                decoder.readFull(_queBufferFrames, _queBuffers[index]);
            }
            if (!allocated) break;
            _state = State::READY;
            break;
        }

        uint32_t dataSize = static_cast<uint32_t>(wideDataSize);
        // Starts at the reported end and reads until nothing comes, to learn how many frames the
        // file holds beyond it.
        if (!decoder.seek(totalFrames)) {
            audio::printLine('E', TAG, 160,
                             "(!decoder.seek(totalFrames)) failed, message: "
                             "AudioDecoder::seek(%u) error",
                             totalFrames);
            break;
        }
        const uint32_t chunk = chunkFrames(totalFrames, sampleRate);
        // Frames past the reported end: some files report less than they hold.
        std::vector<char> extra;
        uint32_t extraFrames = 0;
        if (chunk > 0) {
            std::vector<char> scratch(size_t(chunk) * bytesPerFrame);
            for (;;) {
                const uint32_t got = decoder.read(chunk, scratch.data());
                if (got == 0) break;
                extra.insert(extra.end(), scratch.begin(),
                             scratch.begin() + ptrdiff_t(size_t(got) * bytesPerFrame));
                extraFrames += got;
            }
        }
        if (extraFrames > 0) {
            totalFrames += extraFrames;
            _totalFrames = totalFrames;
            dataSize = totalFrames * bytesPerFrame;
        }

        if (!decoder.seek(0)) {
            audio::printLine('E', TAG, 189,
                             "(!decoder.seek(0)) failed, message: AudioDecoder::seek(0) failed!");
            break;
        }
        _pcmData = static_cast<char*>(calloc(1, dataSize));
        if (_pcmData == nullptr) break;
        const size_t reportedBytes = size_t(originalTotalFrames) * bytesPerFrame;
        // The extra frames go straight to their final place: with 1000 reported and 24 extra at 4
        // bytes a frame, they fill bytes 4000 to 4095, and the reads below fill what lies before.
        if (!extra.empty()) memcpy(_pcmData + reportedBytes, extra.data(), extra.size());
        if (*_destroyed) break;

        const uint32_t firstChunk = totalFrames < chunk ? totalFrames : chunk;
        if (firstChunk > 0) {
            _framesRead +=
                decoder.readFull(firstChunk, _pcmData + size_t(_framesRead) * bytesPerFrame);
        }
        while (!*_destroyed && _framesRead < originalTotalFrames) {
            const uint32_t left = originalTotalFrames - _framesRead;
            const uint32_t got = decoder.read(left < chunk ? left : chunk,
                                              _pcmData + size_t(_framesRead) * bytesPerFrame);
            if (got == 0) break;
            _framesRead += got;
        }
        if (*_destroyed) break;
        if (_framesRead < originalTotalFrames) {
            // Only up to the reported end: the extra frames after it are real data.
            const size_t readBytes = size_t(_framesRead) * bytesPerFrame;
            // If reading ends at frame 990 of 1000, the 10 missing frames become zeros, which is
            // silence in signed 16-bit PCM.
            memset(_pcmData + readBytes, 0, reportedBytes - readBytes);
        }
        _framesRead += extraFrames;

        // Clears an error left by earlier calls, which the check below would otherwise blame on
        // alGenBuffers.
        alGetError();
        alGenBuffers(1, &_bufferId);
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            audio::printLine('E', TAG, 232, "%s: attaching audio to buffer fail: %x",
                             READ_TASK_SIGNATURE, static_cast<unsigned>(error));
            _bufferId = INVALID_BUFFER; // nothing was generated
            break;
        }
        alBufferData(_bufferId, _format, _pcmData, static_cast<ALsizei>(dataSize),
                     static_cast<ALsizei>(sampleRate));
        _state = State::READY;
        invokingPlayCallbacks();
    } while (false);

    // alBufferData has copied the samples, so the OpenAL buffer does not need this memory; after a
    // streamed read the pointer is null and free does nothing.
    free(_pcmData);
    _pcmData = nullptr;
    decoder.close();
    if (_state != State::READY) {
        // Failed before the callbacks run: one added meanwhile then sees the final state and
        // runs at once instead of waiting in a list that no one empties any more.
        std::lock_guard<std::mutex> callbacksLock(_playCallbacksMutex);
        _state = State::FAILED;
        deleteBuffer();
    }
    invokingPlayCallbacks();
    invokingLoadCallbacks();
    // Must stay last: once the flag is set, only _readMutex holds the destructor back.
    finishRead(_loadingFinished);
}

// Setting the flag under the mutex also keeps the destructor from testing it, missing the change
// and then sleeping through the notification.
void AudioCache::finishRead(std::atomic<bool>& flag) {
    // Notified under the lock: the destructor cannot wake, return and free the cache (and this
    // condition) before the notification is done.
    std::lock_guard<std::mutex> lock(_finishMutex);
    flag = true;
    _readFinished.notify_all();
}

// Checking the state and appending under one lock keeps a callback from entering the list after
// the read has emptied it for good. Callbacks run with this mutex held, so one must not add
// another play callback to the same cache: the thread would lock the mutex twice.
void AudioCache::addPlayCallback(const std::function<void()>& callback) {
    std::lock_guard<std::mutex> lock(_playCallbacksMutex);
    switch (_state.load()) {
    case State::INITIAL:
    case State::LOADING: _playCallbacks.push_back(callback); break;
    case State::READY:
    case State::FAILED: callback(); break;
    default:
        audio::printLine('E', TAG, 299, "Invalid state: %d", static_cast<int>(_state.load()));
        break;
    }
}

// Takes no lock because the list belongs to the main thread. If the read ends between the state
// check and the append, the callback is not missed: the task that empties the list runs on this
// same thread, so not before this call returns.
void AudioCache::addLoadCallback(const std::function<void(bool)>& callback) {
    switch (_state.load()) {
    case State::INITIAL:
    case State::LOADING: _loadCallbacks.push_back(callback); break;
    case State::READY: callback(true); break;
    case State::FAILED: callback(false); break;
    default:
        audio::printLine('E', TAG, 329, "Invalid state: %d", static_cast<int>(_state.load()));
        break;
    }
}

void AudioCache::invokingPlayCallbacks() {
    std::lock_guard<std::mutex> lock(_playCallbacksMutex);
    for (const auto& callback : _playCallbacks) callback();
    _playCallbacks.clear();
}

void AudioCache::invokingLoadCallbacks() {
    if (*_destroyed) return;
    // The callbacks themselves stay on the cache (main thread); only the flag and the cache go.
    postToMainThreadOrDrop(
        _scheduler,
        [destroyed = _destroyed, this] {
            // The cache is destroyed on this thread too, so the flag cannot change between this
            // test and the reads of the cache below.
            if (*destroyed) return;
            const bool ready = _state == State::READY;
            // Moved out first: a callback may add another load callback.
            std::vector<std::function<void(bool)>> callbacks;
            callbacks.swap(_loadCallbacks);
            for (const auto& callback : callbacks) callback(ready);
        },
        "AudioCache", "a load's callbacks");
}

} // namespace ks
