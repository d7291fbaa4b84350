/*
 * Plays one sound on one OpenAL source, either whole from a static buffer or streamed through a
 * short queue of buffers. For a streamed cache, play2d queues the pre-read pieces and starts a
 * thread in streamThreadMain, which opens its own decoder and refills each buffer the source has
 * finished. Position, loop flag, seek and stop requests reach that thread through atomics.
 * _playMutex lets destroy wait out a running play2d, and _wakeMutex covers the start and the
 * thread's sleep. The cache and the source must be set before play2d runs.
 */
#include "kestrel/audio/apple/AudioPlayer.h"

#include "kestrel/audio/apple/AudioCache.h"
#include "kestrel/audio/apple/AudioDecoder.h"
#include "kestrel/audio/apple/AudioLog.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <AL/al.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

namespace ks {

namespace {
constexpr const char* TAG = "AudioPlayer";
constexpr const char* PLAY_SIGNATURE = "bool ks::AudioPlayer::play2d()";
} // namespace

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer() {
    destroy();
    // destroy has already emptied the source's queue; OpenAL refuses to delete buffers that are
    // still attached to a source.
    if (_streaming) alDeleteBuffers(QUEUEBUFFER_NUM, _buffers);
}

// Does not wait for the cache: anything but READY is a failure. Each failure path sets
// _removeRequested besides returning false.
bool AudioPlayer::play2d() {
    std::lock_guard<std::mutex> playLock(_playMutex);
    if (_cache == nullptr || _cache->getState() != AudioCache::State::READY) {
        audio::printLine('E', TAG, 151, "alBuffer isn't ready for play!");
        _removeRequested = true;
        return false;
    }
    alGetError(); // what follows is checked on its own
    alSourcei(_source, AL_BUFFER, 0);
    alSourcef(_source, AL_PITCH, 1.0f);
    alSourcef(_source, AL_GAIN, _volume);
    // A streamed sound keeps this off even when _loop is set: a looping source never reports its
    // buffers as processed, so nothing would be refilled. There the stream thread loops by seeking
    // the decoder to frame 0.
    alSourcei(_source, AL_LOOPING, AL_FALSE);

    const uint32_t queBufferFrames = _cache->getQueueBufferFrames();
    if (queBufferFrames != 0) {
        if (_currentTime > _cache->getDuration()) _currentTime = 0.0f;
        alGenBuffers(QUEUEBUFFER_NUM, _buffers);
        const ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            audio::printLine('E', TAG, 182, "%s:alGenBuffers error code:%x", PLAY_SIGNATURE,
                             static_cast<unsigned>(error));
            _removeRequested = true;
            return false;
        }
        for (uint32_t index = 0; index < QUEUEBUFFER_NUM; ++index) {
            alBufferData(_buffers[index], _cache->getFormat(), _cache->getQueueBuffer(index),
                         static_cast<ALsizei>(_cache->getQueueBufferSize(index)),
                         static_cast<ALsizei>(_cache->getSampleRate()));
        }
        // Set only once the four buffer names exist, because the destructor deletes them on the
        // strength of this flag.
        _streaming = true;
    } else if (_loop) {
        alSourcei(_source, AL_LOOPING, AL_TRUE);
    }

    {
        // The new stream thread may look at the source before it plays. It then finds neither
        // playing, paused nor stopped, skips the refill and blocks on this mutex until the start
        // is done.
        std::unique_lock<std::mutex> wakeLock(_wakeMutex);
        if (_destroyed) {
            _removeRequested = true;
            return false;
        }
        if (_streaming) {
            alSourceQueueBuffers(_source, QUEUEBUFFER_NUM, _buffers);
            // The thread goes on right after the pre-read frames.
            const uint32_t startFrame = QUEUEBUFFER_NUM * queBufferFrames;
            // With 50 ms buffers at 44100 Hz, each holds 2205 frames and the thread starts
            // decoding at frame 8820. If the allocation yields null, the queued buffers still play
            // and isStreamEnded counts the stream as ended.
            _streamThread.reset(new (std::nothrow) std::thread([this, startFrame] {
                ks::setCurrentThreadName("audio stream");
                streamThreadMain(startFrame);
            }));
        } else {
            alSourcei(_source, AL_BUFFER, static_cast<ALint>(_cache->getBufferId()));
        }
        alSourcePlay(_source);
    }

    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audio::printLine('E', TAG, 208, "%s:alSourcePlay error code:%x", PLAY_SIGNATURE,
                         static_cast<unsigned>(error));
        _removeRequested = true;
        return false;
    }
    _started = true;
    return true;
}

void AudioPlayer::streamThreadMain(uint32_t startFrame) {
    AudioDecoder decoder;
    char* scratch = nullptr;
    do {
        if (!decoder.open(_cache->getFullPath().c_str())) break;
        const uint32_t frames = _cache->getQueueBufferFrames();
        const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
        const uint32_t sampleRate = _cache->getSampleRate();
        const float duration = _cache->getDuration();
        const ALenum format = _cache->getFormat();
        scratch = static_cast<char*>(calloc(frames, bytesPerFrame));
        if (scratch == nullptr) break;
        if (startFrame != 0) decoder.seek(startFrame);

        bool needToExit = false;
        while (!_destroyed) {
            ALint sourceState = 0;
            alGetSourcei(_source, AL_SOURCE_STATE, &sourceState);
            // A stopped source ran dry before its buffers came back (this thread was late): every
            // buffer is processed, and once refilled it plays on from them.
            if (sourceState == AL_PLAYING || sourceState == AL_PAUSED ||
                sourceState == AL_STOPPED) {
                uint32_t refilled = 0;
                ALint processed = 0;
                alGetSourcei(_source, AL_BUFFERS_PROCESSED, &processed);
                for (; processed > 0; --processed) {
                    // A seek takes effect at the next refill, so buffers already queued are heard
                    // first: up to three, or 150 ms. Seeking to 1.5 s at 44100 Hz moves the
                    // decoder to frame 66150.
                    if (_seekPending.exchange(false)) {
                        decoder.seek(
                            static_cast<uint32_t>(_currentTime * static_cast<float>(sampleRate)));
                    } else {
                        // The position advances by one buffer's length per refill. In a 3 s sound,
                        // 2.97 becomes 3.02, which wraps to 0 when looping and otherwise stays at
                        // 3.
                        float time = _currentTime + 0.05f;
                        if (time > duration) time = _loop ? 0.0f : duration;
                        _currentTime = time;
                    }
                    uint32_t framesRead = decoder.readFull(frames, scratch);
                    if (framesRead == 0) {
                        if (!_loop) {
                            // The finished buffer is left in the queue, so the source plays out
                            // what remains and stops by itself.
                            needToExit = true;
                            break;
                        }
                        decoder.seek(0);
                        framesRead = decoder.readFull(frames, scratch);
                    }
                    ALuint buffer = 0;
                    // A buffer must leave the queue before alBufferData may refill it; the source
                    // hands back the oldest processed one.
                    alSourceUnqueueBuffers(_source, 1, &buffer);
                    alBufferData(buffer, format, scratch,
                                 static_cast<ALsizei>(framesRead * bytesPerFrame),
                                 static_cast<ALsizei>(decoder.getSampleRate()));
                    alSourceQueueBuffers(_source, 1, &buffer);
                    ++refilled;
                }
                if (sourceState == AL_STOPPED && refilled != 0) alSourcePlay(_source);
            }
            std::unique_lock<std::mutex> lock(_wakeMutex);
            if (needToExit || _destroyed) break;
            // A wake that came during the refill is remembered in the flag and skips the sleep.
            // Waking early is harmless, since the loop reads the source state afresh.
            if (!_wakeRequested) {
                _wakeCondition.wait_for(lock, std::chrono::milliseconds(STREAM_WAIT_MS));
            }
            _wakeRequested = false;
        }
    } while (false);
    decoder.close();
    free(scratch);
    // Must be set on every way out, failed open included: destroy loops until it sees this flag.
    _streamThreadExited = true;
}

void AudioPlayer::destroy() {
    // Only the first caller does the work; later calls, such as the destructor's, return at once.
    if (_destroyed.exchange(true)) return;
    bool waitForPlay = true;
    if (_cache != nullptr) {
        if (_cache->getState() == AudioCache::State::INITIAL) {
            waitForPlay = false; // never started to load: nothing can be playing
        } else {
            while (!_cache->isLoadingFinished()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    if (waitForPlay) {
        // A play2d running on a pool thread ends before we go on.
        std::lock_guard<std::mutex> playLock(_playMutex);
    }
    if (waitForPlay && _streaming && _streamThread) {
        // Notifies repeatedly, because a single notification is lost when the thread is not
        // waiting at that moment.
        while (!_streamThreadExited) {
            _wakeCondition.notify_one();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (_streamThread->joinable()) _streamThread->join();
        _streamThread.reset();
    }
    alSourceStop(_source);
    alSourcei(_source, AL_BUFFER, 0);
    _removeRequested = true;
    _started = false;
}

bool AudioPlayer::setLoop(bool loop) {
    if (_destroyed) return false;
    _loop = loop;
    return true;
}

bool AudioPlayer::seekTo(float seconds) {
    // Written as a negation so that NaN is refused too. The duration itself is also out of range:
    // 3.0 in a 3 s sound returns false.
    if (!(seconds >= 0.0f) || _destroyed) return false;
    if (_cache == nullptr || !(seconds < _cache->getDuration())) return false;
    // The position is stored before the flag, since the stream thread reads it as soon as it has
    // taken the flag.
    _currentTime = seconds;
    _seekPending = true;
    return true;
}

void AudioPlayer::setPendingSeek(float seconds) {
    std::lock_guard<std::mutex> playLock(_playMutex);
    _currentTime = seconds;
    _seekPending = true;
}

void AudioPlayer::wakeStreamThread() {
    _wakeRequested = true;
    _wakeCondition.notify_all();
}

} // namespace ks
