/*
 * Declares the playback side of the Spine runtime: a state holds entries by track, and an entry
 * can link to the next one and to those it is mixing from and to. Entries come from a pool that
 * the state shares with its notification queue, so an entry pointer is good only until the dispose
 * notification. Operations on the state collect notifications in the queue, and draining it calls
 * the listeners, which may call back into the state. In a frame, update moves the times first and
 * apply then poses the skeleton.
 */
#pragma once

#include "kestrel/editor-support/spine/HasRendererObject.h"
#include "kestrel/editor-support/spine/HashMap.h"
#include "kestrel/editor-support/spine/MixBlend.h"
#include "kestrel/editor-support/spine/Pool.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Animation;
class AnimationState;
class AnimationStateData;
class Event;
class Skeleton;
class String;
class Timeline;
class TrackEntry;

// Notification kinds of an animation state.
enum EventType : int {
    // Numbering runs from 0 to 5 in this order, so a kind inserted in the middle renumbers those
    // after it.
    EventType_Start = 0,
    EventType_Interrupt,
    EventType_End,
    EventType_Dispose,
    EventType_Complete,
    EventType_Event
};

// The event may be null: a queued notification carries one only if it was built with one.
typedef void (*AnimationStateListener)(AnimationState* state, EventType type, TrackEntry* entry,
                                       Event* event);

// A listener with state of its own; when set it is called in place of the listener function.
class AnimationStateListenerObject {
public:
    // Virtual so that a derived listener can be deleted through a pointer to this class.
    virtual ~AnimationStateListenerObject() = default;
    virtual void callback(AnimationState* state, EventType type, TrackEntry* entry,
                          Event* event) = 0;
};

// One animation played on a track. Owned by its state; valid until its dispose notification,
// after which it is reset and reused.
class TrackEntry : public HasRendererObject {
    // Both friends can write the private fields directly, past setters such as setAnimationLast
    // that keep two fields in step.
    friend class AnimationState;
    friend class EventQueue;

public:
    TrackEntry();
    ~TrackEntry() override;

    int getTrackIndex() const { return _trackIndex; }
    Animation* getAnimation() { return _animation; }
    // Null when no further entry is queued behind this one; the two mixing links start out null as
    // well.
    TrackEntry* getNext() { return _next; }
    TrackEntry* getMixingFrom() { return _mixingFrom; }
    TrackEntry* getMixingTo() { return _mixingTo; }
    bool getLoop() const { return _loop; }
    // Like the other one-line setters here, this stores the value as given: no range check, and no
    // change to linked entries.
    void setLoop(bool v) { _loop = v; }
    bool getHoldPrevious() const { return _holdPrevious; }
    void setHoldPrevious(bool v) { _holdPrevious = v; }
    float getDelay() const { return _delay; }
    void setDelay(float v) { _delay = v; }
    float getTrackTime() const { return _trackTime; }
    void setTrackTime(float v) { _trackTime = v; }
    float getTrackEnd() const { return _trackEnd; }
    void setTrackEnd(float v) { _trackEnd = v; }
    float getAnimationStart() const { return _animationStart; }
    void setAnimationStart(float v) { _animationStart = v; }
    float getAnimationEnd() const { return _animationEnd; }
    void setAnimationEnd(float v) { _animationEnd = v; }
    float getAnimationLast() const { return _animationLast; }
    // Writes the pending value too; otherwise _nextAnimationLast would still hold a time from
    // before the call.
    void setAnimationLast(float v) {
        _animationLast = v;
        _nextAnimationLast = v;
    }
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    float getAlpha() const { return _alpha; }
    void setAlpha(float v) { _alpha = v; }
    float getEventThreshold() const { return _eventThreshold; }
    void setEventThreshold(float v) { _eventThreshold = v; }
    float getAttachmentThreshold() const { return _attachmentThreshold; }
    void setAttachmentThreshold(float v) { _attachmentThreshold = v; }
    float getDrawOrderThreshold() const { return _drawOrderThreshold; }
    void setDrawOrderThreshold(float v) { _drawOrderThreshold = v; }
    float getMixTime() const { return _mixTime; }
    void setMixTime(float v) { _mixTime = v; }
    float getMixDuration() const { return _mixDuration; }
    void setMixDuration(float v) { _mixDuration = v; }
    MixBlend getMixBlend() const { return _mixBlend; }
    void setMixBlend(MixBlend v) { _mixBlend = v; }

    float getAnimationTime();
    // Looping is not considered, so a looped entry also reports true once its first pass is over.
    // With a range from 0.5 to 2.0 the result is true from track time 1.5 on.
    bool isComplete() const { return _trackTime >= _animationEnd - _animationStart; }
    // Empties only the remembered rotations; times and mix progress stay as they are.
    void resetRotationDirections() { _timelinesRotation.clear(); }
    // Function and object are kept in separate fields, so setting one does not clear the other. A
    // bare nullptr fits both overloads equally well and does not compile; clearing needs a null of
    // the wanted pointer type.
    void setListener(AnimationStateListener listener) { _listener = listener; }
    void setListener(AnimationStateListenerObject* listener) { _listenerObject = listener; }

private:
    void reset();

    Animation* _animation = nullptr;
    TrackEntry* _next = nullptr;
    TrackEntry* _mixingFrom = nullptr;
    TrackEntry* _mixingTo = nullptr;
    int _trackIndex = 0;
    bool _loop = false;
    bool _holdPrevious = false;
    float _eventThreshold = 0, _attachmentThreshold = 0, _drawOrderThreshold = 0;
    // With these defaults isComplete already holds, since 0 >= 0 - 0; the result means something
    // only after a range has been set.
    float _animationStart = 0, _animationEnd = 0, _animationLast = 0, _nextAnimationLast = 0;
    float _delay = 0, _trackTime = 0, _trackLast = 0, _nextTrackLast = 0, _trackEnd = 0;
    float _timeScale = 1;
    float _alpha = 0, _mixTime = 0, _mixDuration = 0, _interruptAlpha = 0, _totalAlpha = 0;
    MixBlend _mixBlend = MixBlend_Replace;
    Vector<int> _timelineMode;
    Vector<TrackEntry*> _timelineHoldMix;
    Vector<float> _timelinesRotation;
    AnimationStateListener _listener;
    AnimationStateListenerObject* _listenerObject = nullptr;
};

// One queued notification.
class EventQueueEntry : public SpineObject {
public:
    EventQueueEntry(EventType eventType, TrackEntry* trackEntry, Event* event = nullptr)
        : _type(eventType), _entry(trackEntry), _event(event) {}
    // Copies refer to the same track entry and event; only the pointers are duplicated. The base
    // part is constructed afresh, not copied.
    EventQueueEntry(const EventQueueEntry& other)
        : SpineObject(), _type(other._type), _entry(other._entry), _event(other._event) {}
    EventQueueEntry& operator=(const EventQueueEntry& other) {
        _type = other._type;
        _entry = other._entry;
        _event = other._event;
        return *this;
    }

    EventType _type;
    TrackEntry* _entry;
    Event* _event;
};

// Notifications collected during a state operation and delivered at its end.
class EventQueue : public SpineObject {
    friend class AnimationState;

public:
    EventQueue(AnimationState& state, Pool<TrackEntry>& trackEntryPool);
    ~EventQueue() override;

    void start(TrackEntry* entry);
    void interrupt(TrackEntry* entry);
    void end(TrackEntry* entry);
    void dispose(TrackEntry* entry);
    void complete(TrackEntry* entry);
    void event(TrackEntry* entry, Event* event);
    void drain();

private:
    // Held by value, so growth can move the elements. As a listener may queue more notifications
    // while one is being delivered, no reference to an element may be kept across a listener call.
    Vector<EventQueueEntry> _eventQueueEntries;
    // This reference and the pool's are bound once at construction, so the queue must not outlive
    // the state that owns both.
    AnimationState& _state;
    Pool<TrackEntry>& _trackEntryPool;
    bool _drainDisabled = false;
    bool _draining = false;
};

// Plays animations on numbered tracks with cross-fades and delivers their notifications.
// Main thread only; listeners may call back into the state.
class AnimationState : public HasRendererObject {
    friend class EventQueue;

public:
    // Track indices at or above this are refused (a script's -1 arrives as the largest size_t).
    static constexpr size_t MAX_TRACKS = 1024;

    explicit AnimationState(AnimationStateData* data);
    ~AnimationState() override;

    // Gets no skeleton, so it deals with time alone; the pose is written by apply, which is why
    // update comes first in a frame.
    void update(float delta);
    bool apply(Skeleton& skeleton);
    void clearTracks();
    void clearTrack(size_t trackIndex);
    // Null for an unknown name, a null animation or a refused track index; no entry is made.
    TrackEntry* setAnimation(size_t trackIndex, const String& animationName, bool loop);
    TrackEntry* setAnimation(size_t trackIndex, Animation* animation, bool loop);
    TrackEntry* addAnimation(size_t trackIndex, const String& animationName, bool loop,
                             float delay);
    TrackEntry* addAnimation(size_t trackIndex, Animation* animation, bool loop, float delay);
    TrackEntry* setEmptyAnimation(size_t trackIndex, float mixDuration);
    TrackEntry* addEmptyAnimation(size_t trackIndex, float mixDuration, float delay);
    void setEmptyAnimations(float mixDuration);
    TrackEntry* getCurrent(size_t trackIndex);

    AnimationStateData* getData() { return _data; }
    // Hands out the live vector, not a copy: a caller that changes it changes the state's own
    // tracks.
    Vector<TrackEntry*>& getTracks() { return _tracks; }
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    void setListener(AnimationStateListener listener) { _listener = listener; }
    void setListener(AnimationStateListenerObject* listener) { _listenerObject = listener; }
    // Both calls only flip a flag. Enabling delivers nothing by itself, so whatever was collected
    // meanwhile waits for a later drain.
    void disableQueue() { _queue->_drainDisabled = true; }
    void enableQueue() { _queue->_drainDisabled = false; }
    // True while the queue delivers notifications: a listener that wants the state gone must
    // leave the deleting to after the delivery, which still reads the state.
    bool isDraining() const { return _queue->_draining; }

    // The process-wide "<empty>" animation that fades a track out.
    static Animation* getEmptyAnimation();

private:
    // The first four values fit in the two low bits and NotLast is a bit of its own, so it can be
    // combined with any of them: Hold with NotLast is 6, and 6 & 3 gives Hold back.
    static constexpr int Subsequent = 0, First = 1, Hold = 2, HoldMix = 3, NotLast = 4;

    bool trackIndexAllowed(size_t trackIndex);
    float mixOf(Animation* from, Animation* to);
    // Being static, it reaches an entry's remembered rotations only through the vector passed in
    // by reference.
    static void applyRotateTimeline(Timeline* timeline, Skeleton& skeleton, float time, float alpha,
                                    MixBlend blend, Vector<float>& timelinesRotation, size_t i,
                                    bool firstFrame);
    bool updateMixingFrom(TrackEntry* to, float delta);
    float applyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend currentBlend);
    void queueEvents(TrackEntry* entry, float animationTime);
    void setCurrent(size_t index, TrackEntry* current, bool interrupt);
    TrackEntry* expandToIndex(size_t index);
    TrackEntry* newTrackEntry(size_t trackIndex, Animation* animation, bool loop, TrackEntry* last);
    void disposeNext(TrackEntry* entry);
    // A remembered queue end must not survive its entry: entries are reset and reused after
    // disposal, so a stale pointer could link a new animation behind an unrelated one. Null is a
    // valid value there, as it means unknown.
    void forgetQueueEnd(size_t trackIndex);
    void animationsChanged();
    void computeHold(TrackEntry* entry);
    void computeNotLast(TrackEntry* entry);

    AnimationStateData* _data;
    // The queue keeps a reference to this pool, so the pool has to exist for as long as the queue
    // does.
    Pool<TrackEntry> _trackEntryPool;
    Vector<TrackEntry*> _tracks;
    // Per track, the last entry queued by addAnimation (null when unknown): finding the end by
    // a walk made queueing n entries on a track quadratic.
    Vector<TrackEntry*> _queueEnds;
    Vector<Event*> _events;
    EventQueue* _queue;
    HashMap<int, bool> _propertyIDs;
    bool _animationsChanged = false;
    AnimationStateListener _listener;
    AnimationStateListenerObject* _listenerObject = nullptr;
    float _timeScale = 1;
};

} // namespace spine
