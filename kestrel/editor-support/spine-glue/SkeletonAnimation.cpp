/*
 * Drives a skeleton from an animation state and hands the state's notifications on to callables.
 * Each update scales the time, advances and applies the state, then recomputes the world
 * transforms. The state's renderer object points back to the animation, and both listener
 * functions find their target through it. A callable may replace the state or the skeleton in the
 * middle of a delivery, so a state that is still delivering moves to a list shared by the whole
 * process instead of being deleted. Code that calls into a state therefore looks at _state and
 * _skeleton again afterwards and calls releaseRetiredStates last.
 */
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/foundation/Log.h"

#include <memory>
#include <vector>

namespace spine {

namespace {

// Read anew in each update, so a change reaches running animations with their next frame.
float globalTimeScale = 1;

void stateListener(AnimationState* state, EventType type, TrackEntry* entry, Event* event) {
    // A retired state outliving its animation tells no one.
    if (auto* animation = static_cast<SkeletonAnimation*>(state->getRendererObject()))
        animation->onStateEvent(entry, type, event);
}

// Listener of a silenced state: a notification that still arrives ends in a function that does
// nothing.
void noListener(AnimationState*, EventType, TrackEntry*, Event*) {}

// Also frees the records of entries that go with their state without a dispose notification.
void disposeTrackListeners(void* listeners) {
    delete static_cast<SkeletonAnimation::TrackListeners*>(listeners);
}

// Hooked to an entry once it has a record. The callables run before the record is dropped, so a
// dispose callable is still reached. On a silenced state the callables are skipped, but the record
// still ends at the dispose.
void trackEntryListener(AnimationState* state, EventType type, TrackEntry* entry, Event* event) {
    if (auto* animation = static_cast<SkeletonAnimation*>(state->getRendererObject()))
        animation->onEntryEvent(entry, type, event);
    // Pooled entries come back for other animations: the record ends here.
    if (type == EventType_Dispose) entry->setRendererObject(nullptr);
}

// Calls the callable of the notification's kind, when set.
template <typename Listeners>
void dispatch(const Listeners& listeners, TrackEntry* entry, EventType type, Event* event) {
    // Both listener structs use the same field names, which is what lets one template serve them.
    // Only the Event kind passes the event on.
    switch (type) {
    case EventType_Start:
        if (listeners.startListener) listeners.startListener(entry);
        break;
    case EventType_Interrupt:
        if (listeners.interruptListener) listeners.interruptListener(entry);
        break;
    case EventType_End:
        if (listeners.endListener) listeners.endListener(entry);
        break;
    case EventType_Dispose:
        if (listeners.disposeListener) listeners.disposeListener(entry);
        break;
    case EventType_Complete:
        if (listeners.completeListener) listeners.completeListener(entry);
        break;
    case EventType_Event:
        if (listeners.eventListener) listeners.eventListener(entry, event);
        break;
    }
}

// The renderer-wide callables seen through the record's field names.
struct RendererListeners {
    // Built by position in onStateEvent. The first five callable types are the same std::function
    // type, so a changed field order would still compile and send notifications to the wrong
    // callable.
    const SkeletonAnimation::StartListener& startListener;
    const SkeletonAnimation::InterruptListener& interruptListener;
    const SkeletonAnimation::EndListener& endListener;
    const SkeletonAnimation::DisposeListener& disposeListener;
    const SkeletonAnimation::CompleteListener& completeListener;
    const SkeletonAnimation::EventListener& eventListener;
};

// Reached from no animation any more: nothing of it tells anyone again.
void silence(AnimationState* state) {
    // Entries keep their own listener, which setListener on the state does not touch; the null
    // renderer object is what stops those.
    state->setRendererObject(nullptr);
    state->setListener(noListener);
}

} // namespace

// A state replaced while it delivered notifications, with its data when owned and the skeleton
// let go of meanwhile: its delivery still reads them.
struct SkeletonAnimation::RetiredState {
    // Compared with an animation's address to find its records; set to null when that animation is
    // destroyed.
    const SkeletonAnimation* owner{nullptr};
    // Null in a record that only keeps a skeleton waiting.
    AnimationState* state{nullptr};
    // Null when the caller owns the data, so that deleting the record leaves it alone.
    AnimationStateData* data{nullptr};
    SkeletonHold skeleton;
};

// One list for all animations, without a lock: it relies on the main-thread rule of the class.
std::vector<std::unique_ptr<SkeletonAnimation::RetiredState>>& SkeletonAnimation::retiredStates() {
    static std::vector<std::unique_ptr<RetiredState>> states;
    return states;
}

// Frees all records or none. With two retired states of which one still delivers, both stay until
// a later call finds neither delivering.
void SkeletonAnimation::releaseRetiredStates() {
    auto& retired = retiredStates();
    // A hold may be read by any state still delivering: all wait until none is.
    for (const auto& record : retired) {
        if (record->state != nullptr && record->state->isDraining()) return;
    }
    // The list is emptied before anything is deleted: code that gets back here during the deletes
    // finds no record that is already half freed.
    std::vector<std::unique_ptr<RetiredState>> done;
    done.swap(retired);
    // States first: their entries name animations of the skeletons' data.
    for (const auto& record : done) {
        if (record->state != nullptr) {
            silence(record->state);
            delete record->state;
        }
        delete record->data;
    }
    // Skeletons go in a second pass because a skeleton's record may stand apart from the record of
    // the state that reads its data.
    for (const auto& record : done) freeSkeleton(record->skeleton);
}

// Needed besides the check on _state: after a listener has replaced the state, the new one is idle
// while the old one still delivers entries that name this skeleton's data.
bool SkeletonAnimation::hasDrainingRetiredState() const {
    for (const auto& record : retiredStates()) {
        if (record->owner == this && record->state != nullptr && record->state->isDraining())
            return true;
    }
    return false;
}

// The object is made with new and nothing here keeps it: freeing it is up to the caller.
SkeletonAnimation* SkeletonAnimation::createWithJsonFile(const std::string& skeletonDataFile,
                                                         const std::string& atlasFile,
                                                         float scale) {
    auto* animation = new SkeletonAnimation();
    animation->initFromJsonFile(skeletonDataFile, atlasFile, scale);
    return animation;
}

SkeletonAnimation* SkeletonAnimation::createWithBinaryFile(const std::string& skeletonDataFile,
                                                           const std::string& atlasFile,
                                                           float scale) {
    auto* animation = new SkeletonAnimation();
    animation->initFromBinaryFile(skeletonDataFile, atlasFile, scale);
    return animation;
}

void SkeletonAnimation::setGlobalTimeScale(float scale) { globalTimeScale = scale; }

float SkeletonAnimation::getGlobalTimeScale() { return globalTimeScale; }

SkeletonAnimation::SkeletonAnimation() = default;

// The state has to go here: once the base destructor runs, virtual calls no longer reach this
// class's overrides. The walk over the list comes after deleteState, because that call may itself
// add a record with this owner.
SkeletonAnimation::~SkeletonAnimation() {
    _startListener = nullptr;
    _interruptListener = nullptr;
    _endListener = nullptr;
    _disposeListener = nullptr;
    _completeListener = nullptr;
    _eventListener = nullptr;
    deleteState();
    // Retired states may outlive this object: they deliver to no one from now on.
    for (const auto& record : retiredStates()) {
        if (record->owner != this) continue;
        record->owner = nullptr;
        if (record->state != nullptr) silence(record->state);
    }
    releaseRetiredStates();
}

// Leaves _state null on both paths, whether the state was deleted or retired. The ownership flag
// is read for the old state, so callers set it for the new state only after this call.
void SkeletonAnimation::deleteState() {
    if (_state == nullptr) return;
    // Fetched while the state still exists, since the state is the only way to its data.
    AnimationStateData* data = _ownsAnimationStateData ? _state->getData() : nullptr;
    if (_state->isDraining()) {
        // A listener of this state replaces it: the delivery goes on reading it.
        auto record = std::make_unique<RetiredState>();
        record->owner = this;
        record->state = _state;
        record->data = data;
        retiredStates().push_back(std::move(record));
        _state = nullptr;
        return;
    }
    // The state's teardown may still notify: let nothing reach this object.
    silence(_state);
    delete _state;
    _state = nullptr;
    // After the state, which was built on it; null when the caller owns the data.
    delete data;
}

// Two outcomes: with no delivery going on, the base frees the skeleton at once; otherwise the
// skeleton moves into a record without a state and is freed by releaseRetiredStates.
void SkeletonAnimation::releaseSkeleton() {
    // Asked before deleteState, which sets _state to null.
    const bool draining = (_state != nullptr && _state->isDraining()) || hasDrainingRetiredState();
    deleteState();
    if (!draining) {
        SkeletonRenderer::releaseSkeleton();
        return;
    }
    // The entries being delivered name animations of this skeleton's data.
    auto record = std::make_unique<RetiredState>();
    record->owner = this;
    record->skeleton = takeSkeleton();
    retiredStates().push_back(std::move(record));
}

// Without a skeleton after the base's set-up, the present state is left as it is. Otherwise a new
// state on new data replaces it, and the data belongs to this object.
void SkeletonAnimation::initialize() {
    SkeletonRenderer::initialize();
    if (_skeleton == nullptr) return;
    deleteState();
    _ownsAnimationStateData = true;
    _state = new AnimationState(new AnimationStateData(_skeleton->getData()));
    _state->setRendererObject(this);
    _state->setListener(stateListener);
}

// Null data leaves the animation without a state. Data from outside stays the caller's and must
// outlive the state built on it.
void SkeletonAnimation::setAnimationStateData(AnimationStateData* data) {
    // The state's own data given again stays, owned as before, under the new state.
    const bool keepsOwnData = _state != nullptr && _ownsAnimationStateData && data != nullptr &&
                              data == _state->getData();
    // Cleared for the length of deleteState, which would otherwise delete the very data the new
    // state is about to use; the next lines give the ownership back.
    if (keepsOwnData) _ownsAnimationStateData = false;
    deleteState();
    _ownsAnimationStateData = keepsOwnData;
    if (data == nullptr) return;
    _state = new AnimationState(data);
    _state->setRendererObject(this);
    _state->setListener(stateListener);
}

void SkeletonAnimation::update(float dt) {
    if (_skeleton == nullptr || _paused) return;
    // The factors multiply: a frame of 0.02 s with _timeScale 0.5 and a global scale of 4 advances
    // by 0.04 s.
    const float delta = dt * _timeScale * globalTimeScale;
    // A skeleton owned elsewhere does not have its time advanced from here.
    if (_ownsSkeleton) _skeleton->update(delta);
    if (_state != nullptr) {
        _state->update(delta);
        // Its listeners may have replaced the state or the skeleton, or left none.
        if (_state != nullptr && _skeleton != nullptr) _state->apply(*_skeleton);
        // After apply, which changes the bones' local pose that the world transforms are computed
        // from.
        if (_skeleton != nullptr) _skeleton->updateWorldTransform();
    }
    releaseRetiredStates();
}

Animation* SkeletonAnimation::findAnimation(const std::string& name) const {
    if (_skeleton == nullptr) return nullptr;
    return _skeleton->getData()->findAnimation(String(name.c_str()));
}

// Sets the mix for one direction only: from A to B says nothing about B to A. An unknown name is
// ignored without a warning. The mix is stored in the state's data, so on data the caller shares
// between states it counts for all of them.
void SkeletonAnimation::setMix(const std::string& fromAnimation, const std::string& toAnimation,
                               float duration) {
    Animation* from = findAnimation(fromAnimation);
    Animation* to = findAnimation(toAnimation);
    if (from == nullptr || to == nullptr || _state == nullptr) return;
    _state->getData()->setMix(from, to, duration);
}

// Needs a non-null _state, which the callers check. Comparing pointers is enough to notice a
// replacement: a state replaced during its own delivery is retired, not freed, so a new state
// cannot have taken its address.
template <typename Call>
TrackEntry* SkeletonAnimation::entryOf(Call call, bool apply) {
    AnimationState* state = _state;
    TrackEntry* entry = call(*state);
    // Applying can notify as well, hence the second comparison after it.
    if (apply && _state == state && _skeleton != nullptr) _state->apply(*_skeleton);
    // A listener replaced the state meanwhile: the entry went with it.
    if (_state != state) entry = nullptr;
    releaseRetiredStates();
    return entry;
}

// The apply changes the pose at once, but the world transforms follow only with the next update.
TrackEntry* SkeletonAnimation::setAnimation(int trackIndex, const std::string& name, bool loop) {
    if (_skeleton == nullptr || _state == nullptr) return nullptr;
    Animation* animation = findAnimation(name);
    if (animation == nullptr) {
        KS_LOG_WARNING("Spine: Animation not found: %s", name.c_str());
        return nullptr;
    }
    return entryOf(
        [&](AnimationState& state) {
            return state.setAnimation(size_t(trackIndex), animation, loop);
        },
        true);
}

TrackEntry* SkeletonAnimation::addAnimation(int trackIndex, const std::string& name, bool loop,
                                            float delay) {
    if (_skeleton == nullptr || _state == nullptr) return nullptr;
    Animation* animation = findAnimation(name);
    if (animation == nullptr) {
        KS_LOG_WARNING("Spine: Animation not found: %s", name.c_str());
        return nullptr;
    }
    // Not applied here: the pose follows with the next update.
    return entryOf(
        [&](AnimationState& state) {
            return state.addAnimation(size_t(trackIndex), animation, loop, delay);
        },
        false);
}

// Asks for no skeleton, unlike setAnimation, as there is no name to look up in its data.
TrackEntry* SkeletonAnimation::setEmptyAnimation(int trackIndex, float mixDuration) {
    if (_state == nullptr) return nullptr;
    return entryOf(
        [&](AnimationState& state) {
            return state.setEmptyAnimation(size_t(trackIndex), mixDuration);
        },
        false);
}

void SkeletonAnimation::setEmptyAnimations(float mixDuration) {
    if (_state != nullptr) _state->setEmptyAnimations(mixDuration);
    // No entry is returned, so entryOf is not used, but listeners may have replaced the state
    // during the call all the same.
    releaseRetiredStates();
}

TrackEntry* SkeletonAnimation::addEmptyAnimation(int trackIndex, float mixDuration, float delay) {
    if (_state == nullptr) return nullptr;
    return entryOf(
        [&](AnimationState& state) {
            return state.addEmptyAnimation(size_t(trackIndex), mixDuration, delay);
        },
        false);
}

TrackEntry* SkeletonAnimation::getCurrent(int trackIndex) {
    return _state != nullptr ? _state->getCurrent(size_t(trackIndex)) : nullptr;
}

void SkeletonAnimation::clearTracks() {
    if (_state == nullptr) return;
    _state->clearTracks();
    // Clearing the tracks leaves the bones where the last apply put them, so the setup pose is
    // restored here; clearTrack leaves the pose alone. The skeleton is checked only now because a
    // listener may have dropped it.
    if (_skeleton != nullptr) _skeleton->setToSetupPose();
    releaseRetiredStates();
}

void SkeletonAnimation::clearTrack(int trackIndex) {
    if (_state != nullptr) _state->clearTrack(size_t(trackIndex));
    releaseRetiredStates();
}

void SkeletonAnimation::onStateEvent(TrackEntry* entry, EventType type, Event* event) {
    dispatch(RendererListeners{_startListener, _interruptListener, _endListener, _disposeListener,
                               _completeListener, _eventListener},
             entry, type, event);
}

void SkeletonAnimation::onEntryEvent(TrackEntry* entry, EventType type, Event* event) {
    // The cast relies on trackListenersOf being what fills this slot: an entry given another kind
    // of renderer object would be misread here.
    auto* listeners = static_cast<TrackListeners*>(entry->getRendererObject());
    if (listeners == nullptr) return;
    // A callable may replace itself while it runs: call a copy of the record.
    const TrackListeners current = *listeners;
    dispatch(current, entry, type, event);
}

// This setter and the five after it replace the previous callable with a copy; an empty function
// turns that notification off.
void SkeletonAnimation::setStartListener(const StartListener& listener) {
    _startListener = listener;
}
void SkeletonAnimation::setInterruptListener(const InterruptListener& listener) {
    _interruptListener = listener;
}
void SkeletonAnimation::setEndListener(const EndListener& listener) { _endListener = listener; }
void SkeletonAnimation::setDisposeListener(const DisposeListener& listener) {
    _disposeListener = listener;
}
void SkeletonAnimation::setCompleteListenerNative(const CompleteListener& listener) {
    _completeListener = listener;
}
void SkeletonAnimation::setEventListener(const EventListener& listener) {
    _eventListener = listener;
}

// The record and the listener are set together: a record without the listener would never be
// called. This takes over the entry's own listener slot. After a dispose the slot is null again,
// so a pooled entry that comes back gets a fresh record.
SkeletonAnimation::TrackListeners* SkeletonAnimation::trackListenersOf(TrackEntry* entry) {
    if (entry == nullptr) return nullptr;
    auto* listeners = static_cast<TrackListeners*>(entry->getRendererObject());
    if (listeners == nullptr) {
        listeners = new TrackListeners();
        entry->setRendererObject(listeners, disposeTrackListeners);
        entry->setListener(trackEntryListener);
    }
    return listeners;
}

// The track setters share one record per entry: a start callable and then an end callable fill two
// fields of the same record. A null entry is ignored.
void SkeletonAnimation::setTrackStartListener(TrackEntry* entry, const StartListener& listener) {
    if (TrackListeners* listeners = trackListenersOf(entry)) listeners->startListener = listener;
}
void SkeletonAnimation::setTrackInterruptListener(TrackEntry* entry,
                                                  const InterruptListener& listener) {
    if (TrackListeners* listeners = trackListenersOf(entry))
        listeners->interruptListener = listener;
}
void SkeletonAnimation::setTrackEndListener(TrackEntry* entry, const EndListener& listener) {
    if (TrackListeners* listeners = trackListenersOf(entry)) listeners->endListener = listener;
}
void SkeletonAnimation::setTrackDisposeListener(TrackEntry* entry,
                                                const DisposeListener& listener) {
    if (TrackListeners* listeners = trackListenersOf(entry)) listeners->disposeListener = listener;
}
void SkeletonAnimation::setTrackCompleteListenerNative(TrackEntry* entry,
                                                       const CompleteListener& listener) {
    if (TrackListeners* listeners = trackListenersOf(entry)) listeners->completeListener = listener;
}
void SkeletonAnimation::setTrackEventListener(TrackEntry* entry, const EventListener& listener) {
    if (TrackListeners* listeners = trackListenersOf(entry)) listeners->eventListener = listener;
}

} // namespace spine
