/*
 * Plays sounds through a fixed set of OpenAL sources. play2d() takes a free source, ties it to a
 * new player and to the cache of the file, and returns an id at once; play2dImpl() starts the
 * player when the cache reports its load, possibly on a pool thread. The update() timer then
 * watches the players, reports those that finished and puts their sources back in the free list.
 * The main thread alone changes the player map, under _playersMutex, because pool and notification
 * threads look players up in it. init() has to succeed before anything can play. The PCM queries
 * at the end decode files on the calling thread, apart from playback.
 */
#include "kestrel/audio/apple/AudioEngine-inl.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/audio/apple/AudioCache.h"
#include "kestrel/audio/apple/AudioDecoder.h"
#include "kestrel/audio/apple/AudioEngineSessionHandler.h"
#include "kestrel/audio/apple/AudioLog.h"
#include "kestrel/audio/apple/AudioPlayer.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Scheduler.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <new>

namespace ks {

namespace {

constexpr const char* TAG = "AudioEngine-inl";
// Where the PCM queries say their failures come from.
constexpr const char* SOURCE_PATH = "kestrel/audio/apple/AudioEngine-inl.cpp";

constexpr const char* INIT_SIGNATURE = "bool ks::AudioEngineImpl::init()";
constexpr const char* SET_VOLUME_SIGNATURE = "void ks::AudioEngineImpl::setVolume(int, float)";
constexpr const char* SET_LOOP_SIGNATURE = "void ks::AudioEngineImpl::setLoop(int, bool)";
constexpr const char* PAUSE_SIGNATURE = "bool ks::AudioEngineImpl::pause(int)";
constexpr const char* RESUME_SIGNATURE = "bool ks::AudioEngineImpl::resume(int)";
constexpr const char* GET_TIME_SIGNATURE = "float ks::AudioEngineImpl::getCurrentTime(int)";
constexpr const char* SET_TIME_SIGNATURE = "bool ks::AudioEngineImpl::setCurrentTime(int, float)";

using SourceNotificationProc = void (*)(ALuint source, ALuint notification, ALvoid* userData);
using SourceAddNotificationProc = ALenum (*)(ALuint source, ALuint notification,
                                             SourceNotificationProc proc, ALvoid* userData);

// Process-wide: one back end at a time, and the OpenAL objects it made.
struct BackEndGlobals {
    ALCdevice* device{nullptr};
    ALCcontext* context{nullptr};
    std::unique_ptr<AudioEngineSessionHandler> sessionHandler;
    // Atomic because the notification callback may read it on another thread while the main thread
    // sets or clears it.
    std::atomic<AudioEngineImpl*> instance{nullptr};
    SourceAddNotificationProc addNotification{nullptr};
    // Kept apart from the pointer so that a lookup that found nothing is not repeated by the next
    // back end.
    bool addNotificationLookedUp{false};
};

BackEndGlobals& globals() {
    static BackEndGlobals* const instance =
        new BackEndGlobals(); // notification thread may outlive exit
    return *instance;
}

void notificationTrampoline(ALuint source, ALuint notification, ALvoid* userData) {
    AudioEngineImpl::onBuffersProcessed(source, notification, userData);
}

// A read task that owns its right to end the cache's wait: when the pool drops it without
// running it (at shutdown), its destruction counts as a skipped read.
class ReadTask final {
public:
    // The flag is shared with the cache, so it can still be read after the cache itself has been
    // freed.
    ReadTask(AudioCache* cache, uint32_t cacheId, std::shared_ptr<std::atomic<bool>> destroyed)
        : _cache(cache), _cacheId(cacheId), _destroyed(std::move(destroyed)) {}
    ~ReadTask() {
        if (!_ran) _cache->markReadSkipped();
    }
    // A copy would have its own _ran and could report a skipped read a second time from its
    // destructor.
    ReadTask(const ReadTask&) = delete;
    ReadTask& operator=(const ReadTask&) = delete;

    void run() {
        // Set before either branch, so the destructor leaves the cache alone afterwards: once the
        // read is reported as done or skipped, the pointer may be stale.
        _ran = true;
        if (*_destroyed) {
            _cache->markReadSkipped(); // the cache may be freed from here on
        } else {
            _cache->readDataTask(_cacheId);
        }
    }

private:
    AudioCache* _cache;
    uint32_t _cacheId;
    std::shared_ptr<std::atomic<bool>> _destroyed;
    bool _ran{false};
};

// 200 ms of frames, as the single-precision product gives it.
uint32_t chunkFrames(uint32_t totalFrames, uint32_t sampleRate) {
    // At 44100 Hz this is 2205 * 4 = 8820 frames, and a file of 5000 frames gives 5000. The cast
    // drops the fraction, so a rate below 5 Hz gives 0, which the caller has to handle.
    const auto twoHundredMs = static_cast<uint32_t>(static_cast<float>(sampleRate) * 0.05f * 4);
    return totalFrames < twoHundredMs ? totalFrames : twoHundredMs;
}

// An empty result means the file was not found or there is no FileUtils; callers test for empty
// alone.
std::string fullPathOf(const std::string& filePath) {
    FileUtils* files = FileUtils::getInstance();
    return files ? files->fullPathForFilename(filePath) : std::string();
}

// One OpenAL call on an instance's source, with the error flag cleared first; a failure prints
// "<signature>: audio id = <id>, error = <code>" under the caller's line number.
template <typename Call>
bool sourceCall(int32_t audioId, int line, const char* signature, Call&& call) {
    // OpenAL holds an error until it is read, so one left by an earlier call would otherwise be
    // blamed on this one.
    alGetError();
    call();
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR) return true;
    audio::printLine('E', TAG, line, "%s: audio id = %d, error = %x", signature, audioId,
                     static_cast<unsigned>(error));
    return false;
}

} // namespace

AudioEngineImpl::AudioEngineImpl() { globals().instance = this; }

AudioEngineImpl::~AudioEngineImpl() {
    BackEndGlobals& g = globals();
    // The timer's callback captures this, so it is removed before anything it uses is torn down.
    // The weak pointer is empty if the scheduler has already gone.
    if (std::shared_ptr<Scheduler> scheduler = _scheduler.lock()) {
        scheduler->unschedule(TIMER_KEY, this);
    }
    if (g.context) {
        // OpenAL refuses to delete a buffer that a source still uses, so the sources go before the
        // caches. Both go while the context is still current, as OpenAL calls need one.
        alDeleteSources(MAX_AUDIOINSTANCES, _sources);
        _caches.clear();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g.context);
        g.context = nullptr;
    }
    if (g.device) {
        // A device can't be closed while it still has a context, so this follows the context's
        // destruction.
        alcCloseDevice(g.device);
        g.device = nullptr;
    }
    g.sessionHandler.reset();
    g.instance = nullptr;
}

// A false return leaves what was already made in the globals, and the destructor releases it. The
// free list is still empty then, so play2d() answers -1.
bool AudioEngineImpl::init() {
    BackEndGlobals& g = globals();
    g.sessionHandler.reset(new (std::nothrow) AudioEngineSessionHandler());
    g.device = alcOpenDevice(nullptr);
    if (!g.device) return false;
    g.context = alcCreateContext(g.device, nullptr);
    alcMakeContextCurrent(g.context);
    // The session handler needs the context to make it current again after an interruption; it may
    // be null here, as it was made with nothrow.
    if (g.sessionHandler) g.sessionHandler->setContext(g.context);

    alGetError();
    alGenSources(MAX_AUDIOINSTANCES, _sources);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audio::printLine('E', TAG, 204, "%s:generating sources failed! error = %x", INIT_SIGNATURE,
                         static_cast<unsigned>(error));
        return false;
    }
    if (!g.addNotificationLookedUp) {
        g.addNotification = reinterpret_cast<SourceAddNotificationProc>(
            alcGetProcAddress(nullptr, "alSourceAddNotification"));
        // Marked even when the function was not found; the sources then get no notification
        // callback.
        g.addNotificationLookedUp = true;
    }
    for (ALuint source : _sources) {
        _freeSources.push_back(source);
        if (g.addNotification) {
            // No user data is passed: the callback finds the back end through the globals, so it
            // gets null once that is destroyed.
            g.addNotification(source, AL_BUFFERS_PROCESSED, notificationTrampoline, nullptr);
        }
    }
    // The first buffer is slow to make on some implementations: make one now.
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alDeleteBuffers(1, &buffer);

    _scheduler = mainThreadScheduler();
    audio::printLine('I', TAG, 276, "OpenAL was initialized successfully!");
    return true;
}

// The returned id does not mean the sound is audible yet, or that its file can be loaded. -1 means
// there is no device, all the sources are taken or the player could not be allocated.
int32_t AudioEngineImpl::play2d(const std::string& filePath, bool loop, float volume) {
    if (!globals().device) return -1;
    if (_freeSources.empty()) return -1;
    const ALuint source = _freeSources.front();
    _freeSources.pop_front();
    if (source == 0xFFFFFFFFu) return -1;

    auto* player = new (std::nothrow) AudioPlayer();
    if (player == nullptr) {
        _freeSources.push_front(source); // nothing took it
        return -1;
    }
    player->setSource(source);
    player->setLoopFlag(loop);
    player->setVolume(volume);
    AudioCache* cache = preload(filePath, nullptr);
    player->setCache(cache);

    const int32_t audioId = _nextAudioId;
    {
        // Pool and notification threads may be searching the map. Reads on the main thread need no
        // lock, since no other thread changes it.
        std::lock_guard<std::mutex> lock(_playersMutex);
        _players[audioId].reset(player);
    }
    // The player is already in the map at this point: the callback may run on a pool thread as
    // soon as it is added, and it finds the player by its id.
    cache->addPlayCallback([this, cache, audioId] { play2dImpl(cache, audioId); });

    // The timer runs while there are players. update() stops it when the map is empty, and the
    // next play starts it again.
    if (!_updateScheduled) {
        _updateScheduled = true;
        if (std::shared_ptr<Scheduler> scheduler = _scheduler.lock()) {
            scheduler->schedule([this](float dt) { update(dt); }, this, UPDATE_INTERVAL, false,
                                TIMER_KEY);
        }
    }
    return _nextAudioId++;
}

// Looks the player up by id instead of taking a pointer, because the sound may have been stopped
// while its file was loading; the id is then no longer in the map and nothing happens.
void AudioEngineImpl::play2dImpl(AudioCache* cache, int32_t audioId) {
    if (!*cache->getDestroyedFlag() && cache->getState() == AudioCache::State::READY) {
        std::lock_guard<std::mutex> lock(_playersMutex);
        const auto found = _players.find(audioId);
        if (found != _players.end()) found->second->play2d();
    } else {
        audio::printLine('D', TAG, 364,
                         "AudioEngineImpl::play2dImpl, cache was destroyed or not ready!");
        std::lock_guard<std::mutex> lock(_playersMutex);
        const auto found = _players.find(audioId);
        // The player is just marked here, as this may be a pool thread. The next update() removes
        // it on the main thread and gets its source back.
        if (found != _players.end()) found->second->requestRemove();
    }
}

void AudioEngineImpl::update(float /*dt*/) {
    std::shared_ptr<Scheduler> scheduler = _scheduler.lock();
    // Erasing returns the next entry, so the iterator moves on by itself in the two removal
    // branches and is advanced by hand in the last one.
    for (auto it = _players.begin(); it != _players.end();) {
        const int32_t audioId = it->first;
        AudioPlayer* player = it->second.get();
        const ALuint source = player->getSource();
        ALint sourceState = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &sourceState);

        // A player that was stopped or whose file failed to load leaves here, without its finish
        // callback being called.
        if (player->isRemoveRequested()) {
            AudioEngine::forgetInstance(audioId);
            std::unique_ptr<AudioPlayer> owned;
            {
                std::lock_guard<std::mutex> lock(_playersMutex);
                // The player is moved out under the lock but destroyed after it is released, so
                // its destructor does not hold up threads waiting for the map.
                owned = std::move(it->second);
                it = _players.erase(it);
            }
            owned.reset();
            // The source goes back after its player is gone, so the next play can't be given one
            // that is still in use.
            _freeSources.push_back(source);
        } else if (player->isStarted() && sourceState == AL_STOPPED && player->isStreamEnded()) {
            // All three conditions are needed: a source that was never started is not a finished
            // one, and a streaming source also stops when its queue runs dry while more of the
            // file is to come.
            FinishCallback callback = player->getFinishCallback();
            std::string filePath;
            // Fetched before forgetInstance() drops the record that holds the path.
            if (callback) filePath = AudioEngine::getInstanceFilePath(audioId);
            AudioEngine::forgetInstance(audioId);
            std::unique_ptr<AudioPlayer> owned;
            {
                std::lock_guard<std::mutex> lock(_playersMutex);
                owned = std::move(it->second);
                it = _players.erase(it);
            }
            if (scheduler && callback) {
                // Posted instead of called, so a callback that plays or stops sounds can't change
                // the map in the middle of this loop. It holds copies, as the player is gone by
                // the time it runs.
                scheduler->postToMainThread(
                    [callback, audioId, filePath] { callback(audioId, filePath); });
            }
            owned.reset();
            _freeSources.push_back(source);
        } else {
            ++it;
        }
    }
    if (_players.empty()) {
        _updateScheduled = false;
        if (scheduler) scheduler->unschedule(TIMER_KEY, this);
    }
}

AudioPlayer* AudioEngineImpl::findPlayer(int32_t audioId) const {
    const auto found = _players.find(audioId);
    return found == _players.end() ? nullptr : found->second.get();
}

// The pointer stays good while other files are added, since an unordered_map does not move its
// elements; it ends with the removal of this entry. Players and read tasks depend on that.
AudioCache* AudioEngineImpl::findCache(const std::string& filePath) {
    const auto found = _caches.find(filePath);
    return found == _caches.end() ? nullptr : &found->second;
}

void AudioEngineImpl::setVolume(int32_t audioId, float volume) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return;
    // Stored in the player in both cases, so a sound that is still loading starts with the latest
    // volume.
    player->setVolume(volume);
    if (player->isStarted()) {
        sourceCall(audioId, 394, SET_VOLUME_SIGNATURE,
                   [&] { alSourcef(player->getSource(), AL_GAIN, volume); });
    }
}

void AudioEngineImpl::setLoop(int32_t audioId, bool loop) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return;
    if (!player->isStarted()) {
        player->setLoopFlag(loop); // taken at the start
    } else if (player->isStreaming()) {
        player->setLoop(loop); // read by the stream thread at the end of the file
    } else {
        sourceCall(audioId, 417, SET_LOOP_SIGNATURE,
                   [&] { alSourcei(player->getSource(), AL_LOOPING, loop ? AL_TRUE : AL_FALSE); });
    }
}

bool AudioEngineImpl::pause(int32_t audioId) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return false;
    // True means that OpenAL raised no error, not that the sound was playing.
    return sourceCall(audioId, 435, PAUSE_SIGNATURE, [&] { alSourcePause(player->getSource()); });
}

bool AudioEngineImpl::resume(int32_t audioId) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return false;
    // Playing a paused source continues from where it was paused.
    return sourceCall(audioId, 451, RESUME_SIGNATURE, [&] { alSourcePlay(player->getSource()); });
}

void AudioEngineImpl::stop(int32_t audioId) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return;
    player->destroy();
    // This handles every player, so others that have just finished are reported and recycled in
    // the same call.
    update(0.0f); // cleans the entry, the front end's record and the source now
}

void AudioEngineImpl::stopAll() {
    for (auto& [audioId, player] : _players) player->destroy();
    update(0.0f);
}

// An unknown id gives 0, and a sound that has not started yet gives -1.
float AudioEngineImpl::getDuration(int32_t audioId) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return 0.0f;
    if (!player->isStarted()) return -1.0f;
    return player->getCache()->getDuration();
}

// The first call for a file starts loading it and returns -1, so the caller has to ask again later
// for the real length.
float AudioEngineImpl::getDurationFromFile(const std::string& filePath) {
    if (AudioCache* cache = findCache(filePath)) return cache->getDuration();
    preload(filePath, nullptr);
    return -1.0f;
}

float AudioEngineImpl::getCurrentTime(int32_t audioId) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player || !player->isStarted()) return 0.0f;
    // For a stream, OpenAL's offset covers just the buffers now in the queue, so the player keeps
    // the position in the file.
    if (player->isStreaming()) return player->getCurrentTime();
    float seconds = 0.0f;
    alGetError();
    alGetSourcef(player->getSource(), AL_SEC_OFFSET, &seconds);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        audio::printLine('E', TAG, 513, "%s, audio id:%d,error code:%x", GET_TIME_SIGNATURE,
                         audioId, static_cast<unsigned>(error));
    }
    return seconds;
}

bool AudioEngineImpl::setCurrentTime(int32_t audioId, float seconds) {
    AudioPlayer* player = findPlayer(audioId);
    if (!player) return false;
    if (!player->isStarted()) {
        player->setPendingSeek(seconds); // only a stream uses it when it starts
        // False although the position has been stored, because nothing has moved yet.
        return false;
    }
    if (player->isStreaming()) return player->seekTo(seconds);

    const AudioCache* cache = player->getCache();
    // While the file is still being decoded, a position past the decoded part is refused. With
    // 88200 frames read at 44100 Hz, 3 s needs frame 132300 and fails, while 1.5 s needs 66150 and
    // passes. Once all the frames are in, OpenAL judges the offset.
    if (cache->getFramesRead() != cache->getTotalFrames() &&
        static_cast<float>(cache->getSampleRate()) * seconds >
            static_cast<float>(cache->getFramesRead())) {
        audio::printLine('E', TAG, 542, "%s: audio id = %d", SET_TIME_SIGNATURE, audioId);
        return false;
    }
    // A refused offset leaves the position where it was.
    return sourceCall(audioId, 550, SET_TIME_SIGNATURE,
                      [&] { alSourcef(player->getSource(), AL_SEC_OFFSET, seconds); });
}

void AudioEngineImpl::setFinishCallback(int32_t audioId, const FinishCallback& callback) {
    if (AudioPlayer* player = findPlayer(audioId)) player->setFinishCallback(callback);
}

// The result is not null and belongs to _caches; it may still be loading or have failed. A second
// call for the same path joins the existing cache and queues no new read.
AudioCache* AudioEngineImpl::preload(const std::string& filePath,
                                     const std::function<void(bool)>& callback) {
    AudioCache* cache = findCache(filePath);
    if (cache == nullptr) {
        cache = &_caches.try_emplace(filePath).first->second;
        // Set before the task is queued, since that may start on another thread straight away.
        cache->setFullPath(fullPathOf(filePath));
        // The decoder only sees the empty full path ("Invalid path!"): name the file here, once
        // per cache, as the failed cache answers every later call for the path.
        if (cache->getFullPath().empty()) {
            KS_LOG_ERROR("AudioEngine: file %s not found, the sound is not loaded",
                         filePath.c_str());
        }
        // Copies of the lambda share this one task, so its destructor runs once, when the last
        // copy is dropped.
        auto task = std::make_shared<ReadTask>(cache, cache->getId(), cache->getDestroyedFlag());
        AudioEngine::queueTask([task] { task->run(); });
    }
    if (callback) cache->addLoadCallback(callback);
    return cache;
}

// Pointers to this cache obtained from preload() or findCache() are invalid afterwards.
void AudioEngineImpl::uncache(const std::string& filePath) { _caches.erase(filePath); }

void AudioEngineImpl::uncacheAll() { _caches.clear(); }

void AudioEngineImpl::onBuffersProcessed(uint32_t source, uint32_t notification,
                                         void* /*userData*/) {
    if (notification != AL_BUFFERS_PROCESSED) return;
    AudioEngineImpl* self = globals().instance;
    if (!self) return;
    // Held for the whole walk, so update() can't remove a player while it is being woken.
    std::lock_guard<std::mutex> lock(self->_playersMutex);
    for (auto& [audioId, player] : self->_players) {
        if (player->getSource() == source && player->isStreaming()) player->wakeStreamThread();
    }
}

// Answers from a loaded cache if there is one; otherwise it opens the file just for its header and
// adds no cache. On failure the header is returned with its default values.
PCMHeader AudioEngineImpl::getPCMHeader(const std::string& filePath) {
    PCMHeader header;
    AudioCache* cache = findCache(filePath);
    if (cache && cache->getState() == AudioCache::State::READY) {
        KS_LOG_DEBUG("file %s found in cache, load header directly", filePath.c_str());
        header.totalFrames = cache->getTotalFrames();
        header.bytesPerFrame = cache->getBytesPerFrame();
        header.sampleRate = cache->getSampleRate();
        header.channelCount = cache->getChannelCount();
        header.audioFormat = PCMHeader::SIGNED_16;
        return header;
    }
    const std::string fullPath = fullPathOf(filePath);
    if (fullPath.empty()) {
        KS_LOG_DEBUG("file %s does not exist or failed to load", filePath.c_str());
        return header;
    }
    AudioDecoder decoder;
    if (!decoder.open(fullPath.c_str())) {
        KS_FAIL_AT(SOURCE_PATH, 656, "[Audio Decoder] File open failed %s", filePath.c_str());
        return header;
    }
    header.totalFrames = decoder.getTotalFrames();
    header.bytesPerFrame = decoder.getBytesPerFrame();
    header.sampleRate = decoder.getSampleRate();
    header.channelCount = decoder.getChannelCount();
    header.audioFormat = PCMHeader::SIGNED_16;
    return header;
}

// Returns the samples of one channel, counted from 0, as packed 16-bit values. The whole file is
// decoded on the calling thread, and a refused request gives an empty vector.
std::vector<uint8_t> AudioEngineImpl::getOriginalPCMBuffer(const std::string& filePath,
                                                           uint32_t channelId) {
    std::vector<uint8_t> pcm;
    const std::string fullPath = fullPathOf(filePath);
    if (fullPath.empty()) {
        KS_LOG_DEBUG("file %s does not exist or failed to load", filePath.c_str());
        return pcm;
    }
    AudioDecoder decoder;
    if (!decoder.open(fullPath.c_str())) {
        KS_FAIL_AT(SOURCE_PATH, 696, "[Audio Decoder] File open failed %s", filePath.c_str());
        return pcm;
    }
    const uint32_t channelCount = decoder.getChannelCount();
    // This also turns away a channel count of 0, which would otherwise be a divisor below.
    if (channelId >= channelCount) {
        KS_FAIL_AT(SOURCE_PATH, 702,
                   "channelID invalid, total channel count is %d but %d is required",
                   static_cast<int>(channelCount), static_cast<int>(channelId));
        return pcm;
    }
    const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
    const uint32_t bytesPerSample = bytesPerFrame / channelCount;
    const uint32_t totalFrames = decoder.getTotalFrames();
    const uint32_t chunk = chunkFrames(totalFrames, decoder.getSampleRate());
    // Filled with zeros at full length, so if reading stops early the rest is silence.
    pcm.resize(size_t(totalFrames) * bytesPerSample, 0);
    if (chunk == 0) return pcm;

    std::vector<char> scratch(size_t(chunk) * bytesPerFrame);
    const size_t channelOffset = size_t(channelId) * bytesPerSample;
    uint32_t frame = 0;
    while (frame < totalFrames) {
        const uint32_t left = totalFrames - frame;
        // The last request is cut to what is left, which keeps the writes inside pcm: 20000 frames
        // in chunks of 8820 are read as 8820, 8820 and 2360.
        const uint32_t got = decoder.read(left < chunk ? left : chunk, scratch.data());
        if (got == 0) break;
        for (uint32_t index = 0; index < got; ++index, ++frame) {
            // In stereo a frame is 4 bytes and a sample 2, so channel 1 starts at offset 2. Its
            // sample in frame 10 of the chunk is at byte 10 * 4 + 2 = 42.
            const char* sample = scratch.data() + size_t(index) * bytesPerFrame + channelOffset;
            std::copy(sample, sample + bytesPerSample,
                      pcm.begin() + ptrdiff_t(size_t(frame) * bytesPerSample));
        }
    }
    // Frames past the reported end.
    if (decoder.seek(totalFrames)) {
        for (;;) {
            const uint32_t got = decoder.read(chunk, scratch.data());
            if (got == 0) break;
            for (uint32_t index = 0; index < got; ++index) {
                const char* sample = scratch.data() + size_t(index) * bytesPerFrame + channelOffset;
                // These frames have no place reserved and are appended, so the result can be
                // longer than the reported frame count implies.
                pcm.insert(pcm.end(), sample, sample + bytesPerSample);
            }
        }
    }
    if (!decoder.seek(0)) {
        audio::printLine('E', TAG, 743,
                         "(!decoder.seek(0)) failed, message: AudioDecoder::seek(0) failed!");
    }
    return pcm;
}

} // namespace ks
