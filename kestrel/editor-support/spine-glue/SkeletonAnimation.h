#pragma once

#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"
#include "kestrel/editor-support/spine/AnimationState.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spine {

class Animation;
class AnimationStateData;
class Event;
class TrackEntry;

// A skeleton renderer that owns an animation state: each update advances the state by the scaled
// frame time, applies it and recomputes the world transforms before the render. Turns the
// state's notifications into callables, renderer-wide and per track entry. Main thread only.
class SkeletonAnimation : public SkeletonRenderer {
public:
    using StartListener = std::function<void(TrackEntry*)>;
    using InterruptListener = std::function<void(TrackEntry*)>;
    using EndListener = std::function<void(TrackEntry*)>;
    using DisposeListener = std::function<void(TrackEntry*)>;
    using CompleteListener = std::function<void(TrackEntry*)>;
    using EventListener = std::function<void(TrackEntry*, Event*)>;

    // The callables of one track entry, carried as its renderer object until its dispose.
    struct TrackListeners {
        StartListener startListener;
        InterruptListener interruptListener;
        EndListener endListener;
        DisposeListener disposeListener;
        CompleteListener completeListener;
        EventListener eventListener;
    };

    static SkeletonAnimation* createWithJsonFile(const std::string& skeletonDataFile,
                                                 const std::string& atlasFile, float scale = 1);
    static SkeletonAnimation* createWithBinaryFile(const std::string& skeletonDataFile,
                                                   const std::string& atlasFile, float scale = 1);
    // Scales the time of every animation in the process.
    static void setGlobalTimeScale(float scale);
    static float getGlobalTimeScale();
    // Frees the states (and the skeletons) that listeners replaced while their state delivered
    // notifications, once no such state delivers any more. The animations call it as their
    // calls into a state return; the script engine's clean-up calls it too.
    static void releaseRetiredStates();

    SkeletonAnimation();
    ~SkeletonAnimation() override;

    void update(float dt) override;
    void initialize() override;

    // The state's notifications, renderer-wide and for the entry's own callables.
    virtual void onStateEvent(TrackEntry* entry, EventType type, Event* event);
    virtual void onEntryEvent(TrackEntry* entry, EventType type, Event* event);

    // Replaces the state with one on data the caller keeps.
    void setAnimationStateData(AnimationStateData* data);
    AnimationState* getState() const { return _state; }

    Animation* findAnimation(const std::string& name) const;
    void setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration);
    // Applies at once; null (with a warning) for a name the data lacks.
    TrackEntry* setAnimation(int trackIndex, const std::string& name, bool loop);
    // Queued, not applied; null (with a warning) for a name the data lacks.
    TrackEntry* addAnimation(int trackIndex, const std::string& name, bool loop, float delay = 0);
    TrackEntry* setEmptyAnimation(int trackIndex, float mixDuration);
    void setEmptyAnimations(float mixDuration);
    TrackEntry* addEmptyAnimation(int trackIndex, float mixDuration, float delay = 0);
    TrackEntry* getCurrent(int trackIndex = 0);
    void clearTracks();
    void clearTrack(int trackIndex = 0);

    void setStartListener(const StartListener& listener);
    void setInterruptListener(const InterruptListener& listener);
    void setEndListener(const EndListener& listener);
    void setDisposeListener(const DisposeListener& listener);
    void setCompleteListenerNative(const CompleteListener& listener);
    void setEventListener(const EventListener& listener);

    void setTrackStartListener(TrackEntry* entry, const StartListener& listener);
    void setTrackInterruptListener(TrackEntry* entry, const InterruptListener& listener);
    void setTrackEndListener(TrackEntry* entry, const EndListener& listener);
    void setTrackDisposeListener(TrackEntry* entry, const DisposeListener& listener);
    void setTrackCompleteListenerNative(TrackEntry* entry, const CompleteListener& listener);
    void setTrackEventListener(TrackEntry* entry, const EventListener& listener);

protected:
    // The entry's record, made (and the entry's listener hooked) on first use; null for null.
    TrackListeners* trackListenersOf(TrackEntry* entry);
    // Deletes the state, and its data when owned. A state still delivering notifications (a
    // listener replaced it) delivers the rest of them and is deleted after.
    void deleteState();
    // The animation state reads the skeleton's data: it goes first. While a state of this
    // animation delivers notifications, the skeleton waits for it.
    void releaseSkeleton() override;

    AnimationState* _state{nullptr};
    bool _ownsAnimationStateData{false};
    StartListener _startListener;
    InterruptListener _interruptListener;
    EndListener _endListener;
    DisposeListener _disposeListener;
    CompleteListener _completeListener;
    EventListener _eventListener;

private:
    struct RetiredState;
    static std::vector<std::unique_ptr<RetiredState>>& retiredStates();
    // Runs a state call that returns an entry (applying the state after it when asked); null
    // when a listener replaced the state during the call.
    template <typename Call>
    TrackEntry* entryOf(Call call, bool apply);
    // Whether this animation has a retired state that still delivers notifications.
    bool hasDrainingRetiredState() const;
};

} // namespace spine
