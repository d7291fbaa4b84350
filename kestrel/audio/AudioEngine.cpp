/*
 * Keeps the records of playing sounds in front of a back end, which does the actual playback.
 * play2d checks the limits, starts the sound and files its id under the instance map, its path
 * and, if it has one, its profile; stopping must take it out of all three. The back end and the
 * task pool are made on demand by lazyInit and given up by end, after which a later call can start
 * them again. Sounds paused on entering the background are remembered and resumed on return.
 */
#include "kestrel/audio/AudioEngine.h"

#include "kestrel/audio/AudioTaskPool.h"
#include "kestrel/audio/apple/AudioEngine-inl.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_map>

namespace ks {

namespace {

// The process-wide state of the front end. Made on first use and kept to the end of the process:
// whatever it still owns then is left to the process's exit.
struct FrontEnd {
    uint32_t maxInstances{AudioEngine::MAX_INSTANCES};
    // Multiplied into the volumes sent to the back end; the records keep the volume without it.
    float volumeFactor{1.0f};
    bool enabled{true};
    // Null until lazyInit succeeds and again after end(). A record exists only while this is set,
    // so code that has found a record uses it without a check.
    AudioEngineImpl* impl{nullptr};
    AudioTaskPool* pool{nullptr};
    // Ids by file path. Records point at the keys, which stay in place when the map grows, so an
    // entry has to outlive the records that point to it.
    std::unordered_map<std::string, std::list<int32_t>> paths;
    // By profile name. Records point at these states; end() leaves them, with their last play
    // time.
    std::unordered_map<std::string, AudioProfileState> profiles;
    // Null until getDefaultProfile is first called; until then, sounds without a profile have no
    // profile limits.
    AudioProfileState* defaultProfile{nullptr};
    std::unordered_map<int32_t, AudioInstanceRecord> instances;
    // Sounds paused by entering the background, as opposed to those the caller paused.
    std::vector<int32_t> breakAudioIds;
    events::EnterBackground::Listener backgroundListener;
    events::EnterForeground::Listener foregroundListener;
};

// The state has no lock of its own; calls such as play2d and stop check for the main thread
// instead.
FrontEnd& frontEnd() {
    static FrontEnd* const state = new FrontEnd();
    return *state;
}

// The pointer survives insertions into the map but not the erasing of this record, so look the id
// up again after a call that may stop the sound.
AudioInstanceRecord* findRecord(int32_t audioId) {
    auto& instances = frontEnd().instances;
    const auto found = instances.find(audioId);
    return found == instances.end() ? nullptr : &found->second;
}

// Frees the sound's place under the profile's instance limit. It must run before the record is
// erased, because the record holds the link to the profile.
void removeFromProfile(AudioInstanceRecord& record, int32_t audioId) {
    if (record.profileState) record.profileState->instanceIds.remove(audioId);
}

// Pausing and resuming: an instance in state `from` is handed to the back end's `call` and
// moves to `to`; one in any other state is left alone.
void moveState(int32_t audioId, AudioInstanceRecord& record, AudioInstanceState from,
               AudioInstanceState to, bool (AudioEngineImpl::*call)(int32_t)) {
    // Makes a repeated pause or resume harmless: the second call finds the new state and does not
    // reach the back end.
    if (record.state != from) return;
    (frontEnd().impl->*call)(audioId);
    record.state = to;
}

} // namespace

// Can be called any number of times. A failed start puts `impl` back to null, so the next call
// tries again; listeners are bound once per started back end.
bool AudioEngine::lazyInit() {
    KS_CHECK_MAIN_THREAD("AudioEngine::lazyInit");
    FrontEnd& s = frontEnd();
    if (!s.impl) {
        s.impl = new (std::nothrow) AudioEngineImpl();
        if (!s.impl) return false;
        // The front end's own reference, given back by release() here on failure or in end().
        s.impl->addRef();
        if (!s.impl->init()) {
            s.impl->release();
            s.impl = nullptr;
            return false;
        }
        s.backgroundListener.bind(&AudioEngine::handleEnterBackground);
        s.foregroundListener.bind(&AudioEngine::handleEnterForeground);
    }
    // Checked apart from the back end, so a pool that could not be allocated is tried again next
    // time; its absence does not make lazyInit fail.
    if (s.impl && !s.pool)
        s.pool = new (std::nothrow) AudioTaskPool(AudioTaskPool::DEFAULT_THREAD_COUNT);
    return true;
}

// Sounds go first, while the back end and the profiles they point to still exist. The volume
// factor, the limits, the enabled flag and the named profiles stay for the next start.
void AudioEngine::end() {
    KS_CHECK_MAIN_THREAD("AudioEngine::end");
    FrontEnd& s = frontEnd();
    stopAll();
    delete s.pool; // drops queued reads: each counts as skipped, so no cache waits for it
    s.pool = nullptr;
    if (s.impl) {
        s.impl->release();
        s.impl = nullptr;
    }
    // Not before stopAll, which reaches this state through the records. Pointers from
    // getDefaultProfile end here.
    delete s.defaultProfile;
    s.defaultProfile = nullptr;
    // The next back end gives out ids from 0 again: old ones must not be resumed.
    s.breakAudioIds.clear();
    s.backgroundListener.reset();
    s.foregroundListener.reset();
}

// Returns the live settings, so a change applies to the next play2d. Once made, it also governs
// sounds played without a profile.
AudioProfile* AudioEngine::getDefaultProfile() {
    FrontEnd& s = frontEnd();
    if (!s.defaultProfile) s.defaultProfile = new (std::nothrow) AudioProfileState();
    return s.defaultProfile ? &s.defaultProfile->profile : nullptr;
}

// Refusals come before the back end is asked, and the records are written after it has given an
// id, so a failed play leaves no instance behind.
int32_t AudioEngine::play2d(const std::string& filePath, bool loop, float volume,
                            const AudioProfile* profile) {
    KS_CHECK_MAIN_THREAD("AudioEngine::play2d");
    FrontEnd& s = frontEnd();
    if (!s.enabled || !lazyInit()) return INVALID_AUDIO_ID;
    FileUtils* files = FileUtils::getInstance();
    if (!files || !files->isFileExist(filePath)) return INVALID_AUDIO_ID;

    AudioProfileState* profileState = nullptr;
    // The default profile is known by its address, others by name. Two profiles of the same name
    // share one state, and the limits of the latest call replace the earlier ones.
    if (profile && (!s.defaultProfile || profile != &s.defaultProfile->profile)) {
        profileState = &s.profiles[profile->name];
        profileState->profile.name = profile->name;
        profileState->profile.maxInstances = profile->maxInstances;
        profileState->profile.minDelay = profile->minDelay;
    } else {
        profileState = s.defaultProfile;
    }

    // Paused sounds count too, since they keep their records.
    if (s.instances.size() >= s.maxInstances) {
        KS_LOG_INFO("Fail to play %s cause by limited max instance of AudioEngine",
                    filePath.c_str());
        return INVALID_AUDIO_ID;
    }
    if (profileState) {
        const AudioProfile& limits = profileState->profile;
        // A limit of 0 means no limit for the profile.
        if (limits.maxInstances != 0 && profileState->instanceIds.size() >= limits.maxInstances) {
            KS_LOG_INFO("Fail to play %s cause by limited max instance of AudioProfile",
                        filePath.c_str());
            return INVALID_AUDIO_ID;
        }
        // A time still at its default value means the profile has not played yet, so the first
        // sound never waits.
        if (limits.minDelay > 0.0001 &&
            profileState->lastPlayTime != std::chrono::steady_clock::time_point{}) {
            const auto elapsedUs =
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - profileState->lastPlayTime)
                    .count();
            // With a minimum delay of 0.5 s, a sound asked for 300000 microseconds after the last
            // gives 0.3 and is refused; an interval equal to the delay is refused as well.
            const double interval = static_cast<double>(static_cast<float>(elapsedUs)) / 1000000.0;
            if (interval <= limits.minDelay) {
                KS_LOG_INFO("Fail to play %s cause by limited minimum delay", filePath.c_str());
                return INVALID_AUDIO_ID;
            }
        }
    }

    // Tested first because NaN fails both comparisons below and would pass through unclamped.
    if (std::isnan(volume)) {
        volume = 1.0f;
    } else if (volume > 1.0f) {
        volume = 1.0f;
    } else if (volume < 0.0f) {
        volume = 0.0f;
    }
    // The factor applies to every instance from its start: a muted game starts no sound loud.
    const int32_t audioId = s.impl->play2d(filePath, loop, volume * s.volumeFactor);
    if (audioId == INVALID_AUDIO_ID) return INVALID_AUDIO_ID;

    // Keeps the list of a path that is already playing and adds the new id to it.
    auto pathEntry = s.paths.try_emplace(filePath).first;
    pathEntry->second.push_back(audioId);
    AudioInstanceRecord& record = s.instances[audioId];
    // Overwrites whatever the map may still hold under this id.
    record = AudioInstanceRecord{};
    // Stored without the factor, so that setVolumeFactor can work from it later: 0.8 at factor 0.5
    // plays at 0.4 and returns to 0.8 at factor 1.
    record.volume = volume;
    record.loop = loop;
    // Points at the map's key and not at the caller's string, which may be gone after the call.
    record.filePath = &pathEntry->first;
    record.state = AudioInstanceState::PLAYING;
    if (profileState) {
        // Set after a successful start, so refused attempts do not lengthen the wait.
        profileState->lastPlayTime = std::chrono::steady_clock::now();
        profileState->instanceIds.push_back(audioId);
    }
    record.profileState = profileState;
    return audioId;
}

void AudioEngine::setLoop(int32_t audioId, bool loop) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setLoop");
    AudioInstanceRecord* record = findRecord(audioId);
    if (!record || record->loop == loop) return;
    frontEnd().impl->setLoop(audioId, loop);
    record->loop = loop;
}

bool AudioEngine::isLoop(int32_t audioId) {
    if (AudioInstanceRecord* record = findRecord(audioId)) return record->loop;
    KS_LOG_INFO("AudioEngine::isLoop-->The audio instance %d is non-existent", audioId);
    return false;
}

// Compares after clamping: asking for 1.5 on a sound at 1 changes nothing and does not reach the
// back end.
void AudioEngine::setVolume(int32_t audioId, float volume) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setVolume");
    AudioInstanceRecord* record = findRecord(audioId);
    if (std::isnan(volume)) {
        volume = 1.0f;
    } else if (volume > 1.0f) {
        volume = 1.0f;
    } else if (volume < 0.0f) {
        volume = 0.0f;
    }
    if (!record || record->volume == volume) return;
    frontEnd().impl->setVolume(audioId, volume * frontEnd().volumeFactor);
    record->volume = volume;
}

// Kept even without a back end, for sounds started later. Running sounds are rescaled from their
// stored volumes, so repeated changes do not add up.
void AudioEngine::setVolumeFactor(float factor) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setVolumeFactor");
    FrontEnd& s = frontEnd();
    if (std::isnan(factor)) {
        factor = 1.0f;
    } else if (factor > 1.0f) {
        factor = 1.0f;
    } else if (factor < 0.0f) {
        factor = 0.0f;
    }
    s.volumeFactor = factor;
    if (!s.impl) return;
    for (const auto& [audioId, record] : s.instances) {
        s.impl->setVolume(audioId, record.volume * factor);
    }
}

// The volume as set, without the factor. An unknown id gives 0, the same as a silent sound.
float AudioEngine::getVolume(int32_t audioId) {
    if (AudioInstanceRecord* record = findRecord(audioId)) return record->volume;
    KS_LOG_INFO("AudioEngine::getVolume-->The audio instance %d is non-existent", audioId);
    return 0.0f;
}

// A sound paused here is not noted for the return to the foreground, so it stays paused then.
void AudioEngine::pause(int32_t audioId) {
    KS_CHECK_MAIN_THREAD("AudioEngine::pause");
    if (AudioInstanceRecord* record = findRecord(audioId)) {
        moveState(audioId, *record, AudioInstanceState::PLAYING, AudioInstanceState::PAUSED,
                  &AudioEngineImpl::pause);
    }
}

void AudioEngine::pauseAll() {
    KS_CHECK_MAIN_THREAD("AudioEngine::pauseAll");
    for (auto& [audioId, record] : frontEnd().instances) {
        moveState(audioId, record, AudioInstanceState::PLAYING, AudioInstanceState::PAUSED,
                  &AudioEngineImpl::pause);
    }
}

void AudioEngine::resume(int32_t audioId) {
    KS_CHECK_MAIN_THREAD("AudioEngine::resume");
    if (AudioInstanceRecord* record = findRecord(audioId)) {
        moveState(audioId, *record, AudioInstanceState::PAUSED, AudioInstanceState::PLAYING,
                  &AudioEngineImpl::resume);
    }
}

// Also resumes sounds that were paused one by one.
void AudioEngine::resumeAll() {
    KS_CHECK_MAIN_THREAD("AudioEngine::resumeAll");
    for (auto& [audioId, record] : frontEnd().instances) {
        moveState(audioId, record, AudioInstanceState::PAUSED, AudioInstanceState::PLAYING,
                  &AudioEngineImpl::resume);
    }
}

// The back end may drop the record during its stop, so the record is looked up anew by
// forgetInstance, which accepts an id that is already gone.
void AudioEngine::stop(int32_t audioId) {
    KS_CHECK_MAIN_THREAD("AudioEngine::stop");
    if (!findRecord(audioId)) return;
    frontEnd().impl->stop(audioId);
    forgetInstance(audioId);
}

void AudioEngine::stopAll() {
    KS_CHECK_MAIN_THREAD("AudioEngine::stopAll");
    FrontEnd& s = frontEnd();
    if (!s.impl) return;
    s.impl->stopAll();
    // The profiles outlive the records; ids left in them would go on counting against their
    // limits.
    for (auto& [audioId, record] : s.instances) removeFromProfile(record, audioId);
    s.paths.clear();
    s.instances.clear();
}

bool AudioEngine::setCurrentTime(int32_t audioId, float seconds) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setCurrentTime");
    AudioInstanceRecord* record = findRecord(audioId);
    if (!record || record->state == AudioInstanceState::INITIALIZING) return false;
    return frontEnd().impl->setCurrentTime(audioId, seconds);
}

float AudioEngine::getCurrentTime(int32_t audioId) {
    AudioInstanceRecord* record = findRecord(audioId);
    if (!record || record->state == AudioInstanceState::INITIALIZING) return 0.0f;
    return frontEnd().impl->getCurrentTime(audioId);
}

// A known duration is kept in the record; while the back end answers TIME_UNKNOWN, the next call
// asks again.
float AudioEngine::getDuration(int32_t audioId) {
    AudioInstanceRecord* record = findRecord(audioId);
    if (!record || record->state == AudioInstanceState::INITIALIZING) return TIME_UNKNOWN;
    if (record->duration == TIME_UNKNOWN) record->duration = frontEnd().impl->getDuration(audioId);
    return record->duration;
}

// Needs no playing sound, but starts the back end if it is not running.
float AudioEngine::getDurationFromFile(const std::string& filePath) {
    lazyInit();
    AudioEngineImpl* impl = frontEnd().impl;
    return impl ? impl->getDurationFromFile(filePath) : TIME_UNKNOWN;
}

// UNKNOWN covers ids that were never given out as well as sounds already stopped.
AudioInstanceState AudioEngine::getState(int32_t audioId) {
    AudioInstanceRecord* record = findRecord(audioId);
    return record ? record->state : AudioInstanceState::UNKNOWN;
}

void AudioEngine::setFinishCallback(int32_t audioId, const FinishCallback& callback) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setFinishCallback");
    if (!findRecord(audioId)) return;
    frontEnd().impl->setFinishCallback(audioId, callback);
}

int32_t AudioEngine::getMaxAudioInstance() { return static_cast<int32_t>(frontEnd().maxInstances); }

// Accepts 1 to MAX_INSTANCES. Lowering the limit stops nothing; new sounds are refused until the
// count falls below it.
bool AudioEngine::setMaxAudioInstance(int32_t maxInstances) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setMaxAudioInstance");
    if (maxInstances < 1 || maxInstances > static_cast<int32_t>(MAX_INSTANCES)) return false;
    frontEnd().maxInstances = static_cast<uint32_t>(maxInstances);
    return true;
}

// Stops the sounds of the file before dropping its cached data. The cache is dropped even when no
// sound of the file is playing, as after a preload.
void AudioEngine::uncache(const std::string& filePath) {
    KS_CHECK_MAIN_THREAD("AudioEngine::uncache");
    FrontEnd& s = frontEnd();
    const auto entry = s.paths.find(filePath);
    if (entry != s.paths.end()) {
        const std::list<int32_t> audioIds = entry->second; // the back end's stop changes the list
        for (int32_t audioId : audioIds) {
            if (s.impl) s.impl->stop(audioId);
            // Looked up after the stop, which may already have removed the record.
            const auto record = s.instances.find(audioId);
            if (record != s.instances.end()) {
                removeFromProfile(record->second, audioId);
                s.instances.erase(record);
            }
        }
        // Comes after the records that point at this key have been erased.
        s.paths.erase(filePath);
    }
    if (s.impl) s.impl->uncache(filePath);
}

void AudioEngine::uncacheAll() {
    KS_CHECK_MAIN_THREAD("AudioEngine::uncacheAll");
    FrontEnd& s = frontEnd();
    if (!s.impl) return;
    stopAll();
    s.impl->uncacheAll();
}

// Null for an unknown id and for a sound that was started without a profile.
AudioProfile* AudioEngine::getProfile(int32_t audioId) {
    AudioInstanceRecord* record = findRecord(audioId);
    return record && record->profileState ? &record->profileState->profile : nullptr;
}

// Finds a profile after it has been passed to play2d once; the default profile is kept elsewhere
// and is not found by name.
AudioProfile* AudioEngine::getProfile(const std::string& profileName) {
    auto& profiles = frontEnd().profiles;
    const auto found = profiles.find(profileName);
    return found == profiles.end() ? nullptr : &found->second.profile;
}

// When the engine is disabled or the file is missing, the callback gets false before this returns.
void AudioEngine::preload(const std::string& filePath, const LoadCallback& callback) {
    KS_CHECK_MAIN_THREAD("AudioEngine::preload");
    FrontEnd& s = frontEnd();
    if (!s.enabled) {
        if (callback) callback(false);
        return;
    }
    lazyInit();
    if (!s.impl) return;
    FileUtils* files = FileUtils::getInstance();
    if (!files || !files->isFileExist(filePath)) {
        if (callback) callback(false);
        return;
    }
    s.impl->preload(filePath, callback);
}

// Counts paused sounds as well.
int32_t AudioEngine::getPlayingAudioCount() {
    return static_cast<int32_t>(frontEnd().instances.size());
}

// Disabling stops and forgets the running sounds, so enabling again does not bring them back.
// play2d and preload refuse while disabled.
void AudioEngine::setEnabled(bool isEnabled) {
    KS_CHECK_MAIN_THREAD("AudioEngine::setEnabled");
    FrontEnd& s = frontEnd();
    if (s.enabled == isEnabled) return;
    s.enabled = isEnabled;
    if (!isEnabled) stopAll();
}

bool AudioEngine::isEnabled() { return frontEnd().enabled; }

PCMHeader AudioEngine::getPCMHeader(const std::string& filePath) {
    lazyInit();
    AudioEngineImpl* impl = frontEnd().impl;
    return impl ? impl->getPCMHeader(filePath) : PCMHeader{};
}

std::vector<uint8_t> AudioEngine::getOriginalPCMBuffer(const std::string& filePath,
                                                       uint32_t channelId) {
    lazyInit();
    AudioEngineImpl* impl = frontEnd().impl;
    return impl ? impl->getOriginalPCMBuffer(filePath, channelId) : std::vector<uint8_t>{};
}

// Clears the front end's bookkeeping without calling the back end. The path entry stays, even with
// an empty list, and is reused by the next play of the file.
void AudioEngine::forgetInstance(int32_t audioId) {
    FrontEnd& s = frontEnd();
    const auto record = s.instances.find(audioId);
    if (record == s.instances.end()) return;
    removeFromProfile(record->second, audioId);
    if (record->second.filePath) {
        const auto entry = s.paths.find(*record->second.filePath);
        if (entry != s.paths.end()) entry->second.remove(audioId);
    }
    s.instances.erase(record);
}

// The task is dropped when there is no back end or no pool to run it.
void AudioEngine::queueTask(const std::function<void()>& task) {
    lazyInit();
    FrontEnd& s = frontEnd();
    if (s.impl && s.pool) s.pool->addTask(task);
}

// Returns a copy, because the key it reads goes away with stopAll or uncache.
std::string AudioEngine::getInstanceFilePath(int32_t audioId) {
    AudioInstanceRecord* record = findRecord(audioId);
    return record && record->filePath ? *record->filePath : std::string();
}

AudioEngineImpl* AudioEngine::getImpl() { return frontEnd().impl; }

float AudioEngine::getVolumeFactor() { return frontEnd().volumeFactor; }

// Notes the ids it pauses. A second call before the return finds them paused and adds none twice.
void AudioEngine::handleEnterBackground() {
    FrontEnd& s = frontEnd();
    for (auto& [audioId, record] : s.instances) {
        if (record.state != AudioInstanceState::PLAYING) continue;
        s.impl->pause(audioId);
        record.state = AudioInstanceState::PAUSED;
        s.breakAudioIds.push_back(audioId);
    }
}

void AudioEngine::handleEnterForeground() {
    FrontEnd& s = frontEnd();
    for (int32_t audioId : s.breakAudioIds) {
        AudioInstanceRecord* record = findRecord(audioId);
        // Passes over sounds that were stopped or resumed while in the background.
        if (!record || record->state != AudioInstanceState::PAUSED) continue;
        s.impl->resume(audioId);
        record->state = AudioInstanceState::PLAYING;
    }
    s.breakAudioIds.clear();
}

} // namespace ks
