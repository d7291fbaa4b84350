/*
 * Plays animations on numbered tracks, with queued entries and crossfades. Each frame, update
 * moves the track times, switches to queued entries that are due and ends finished fades; apply
 * then poses the skeleton from track 0 up, every fading-out entry before the one that replaces it.
 * In an entry, _next links what is queued behind it and _mixingFrom what it fades from.
 * Notifications go into the EventQueue, whose drain calls the listeners and returns ended entries
 * to the pool. Since update works from the times the last apply wrote, both must run for queued
 * entries and track ends to be reached.
 */
#include "kestrel/editor-support/spine/AnimationState.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/AttachmentTimeline.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SpineExtension.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"

#include <cfloat>
#include <cstdio>
#include <memory>
#include <unordered_set>

namespace spine {

namespace {

// Default listener of entries and of the state, so drain can call through the function pointer
// with no null test.
void doNothing(AnimationState*, EventType, TrackEntry*, Event*) {}

// Made on first use and kept for the life of the process.
struct EmptyAnimation {
    Animation* animation;
    EmptyAnimation() {
        Vector<Timeline*> timelines;
        // No timelines and a duration of 0: it keys nothing, so fading to it only fades out what
        // came before.
        animation = new (__FILE__, __LINE__) Animation(String("<empty>"), timelines, 0);
    }
    ~EmptyAnimation() { delete animation; }
};

} // namespace

// --- TrackEntry ---

TrackEntry::TrackEntry() : _listener(doNothing) {}

TrackEntry::~TrackEntry() = default;

// Maps track time into the animation's range. With start 1, end 3 and track time 5, a loop gives 5
// mod 2 + 1 = 2, while a single play gives 5 + 1 = 6, capped at the end, 3.
float TrackEntry::getAnimationTime() {
    if (_loop) {
        const float duration = _animationEnd - _animationStart;
        if (duration == 0) return _animationStart;
        return MathUtil::fmod(_trackTime, duration) + _animationStart;
    }
    const float time = _trackTime + _animationStart;
    return time < _animationEnd ? time : _animationEnd;
}

// Run by drain before an entry is pooled. newTrackEntry does not write these links, lists and
// listeners, so anything left here would turn up in the entry's next use: a stale
// _timelinesRotation, for one, would make the first frame of a fade look like a later one.
void TrackEntry::reset() {
    _animation = nullptr;
    _next = nullptr;
    _mixingFrom = nullptr;
    _mixingTo = nullptr;
    setRendererObject(nullptr);
    _timelineMode.clear();
    _timelineHoldMix.clear();
    _timelinesRotation.clear();
    _listener = doNothing;
    _listenerObject = nullptr;
}

// --- EventQueue ---

EventQueue::EventQueue(AnimationState& state, Pool<TrackEntry>& trackEntryPool)
    : _state(state), _trackEntryPool(trackEntryPool) {}

EventQueue::~EventQueue() = default;

// Marks the timeline modes stale: a new entry changes which timeline is first to key a property,
// so the next apply recomputes them.
void EventQueue::start(TrackEntry* entry) {
    _eventQueueEntries.add(EventQueueEntry(EventType_Start, entry));
    _state._animationsChanged = true;
}

void EventQueue::interrupt(TrackEntry* entry) {
    _eventQueueEntries.add(EventQueueEntry(EventType_Interrupt, entry));
}

void EventQueue::end(TrackEntry* entry) {
    _eventQueueEntries.add(EventQueueEntry(EventType_End, entry));
    _state._animationsChanged = true;
}

// Used for entries that were queued behind another and never became current. They had no part in
// the timeline modes, so those stay valid.
void EventQueue::dispose(TrackEntry* entry) {
    _eventQueueEntries.add(EventQueueEntry(EventType_Dispose, entry));
}

void EventQueue::complete(TrackEntry* entry) {
    _eventQueueEntries.add(EventQueueEntry(EventType_Complete, entry));
}

void EventQueue::event(TrackEntry* entry, Event* event) {
    _eventQueueEntries.add(EventQueueEntry(EventType_Event, entry, event));
}

// The flag makes a nested call return at once: a listener that calls setAnimation gets here again,
// and what it queued is picked up by the loop already running.
void EventQueue::drain() {
    if (_drainDisabled) return;
    _drainDisabled = true;
    _draining = true;
    AnimationState& state = _state;
    auto notify = [&state](TrackEntry* entry, EventType type, Event* event) {
        // The entry's own listener first, then the state's; an object replaces the function.
        if (entry->_listenerObject != nullptr) {
            entry->_listenerObject->callback(&state, type, entry, event);
        } else {
            entry->_listener(&state, type, entry, event);
        }
        if (state._listenerObject != nullptr) {
            state._listenerObject->callback(&state, type, entry, event);
        } else {
            state._listener(&state, type, entry, event);
        }
    };
    // Listeners may queue more while this runs: they are delivered in this same drain.
    for (size_t i = 0; i < _eventQueueEntries.size(); ++i) {
        // A copy, since a listener may add to the vector and move its storage while this element
        // is in use.
        const EventQueueEntry queued = _eventQueueEntries[i];
        TrackEntry* entry = queued._entry;
        switch (queued._type) {
        case EventType_Start:
        case EventType_Interrupt:
        case EventType_Complete:
        case EventType_Event: notify(entry, queued._type, queued._event); break;
        // An ended entry is told End and then, by falling through, Dispose, after which it is
        // pooled. An entry must therefore be queued for End or Dispose just once, or it would be
        // freed twice.
        case EventType_End: notify(entry, EventType_End, nullptr); [[fallthrough]];
        case EventType_Dispose:
            notify(entry, EventType_Dispose, nullptr);
            // Comes after the last notification, because reset drops the entry's own listener.
            entry->reset();
            // Pooled, the entry comes back as another one: whoever still names it must stop.
            SpineExtension::recycled(entry);
            _trackEntryPool.free(entry);
            break;
        }
    }
    _eventQueueEntries.clear();
    _draining = false;
    _drainDisabled = false;
}

// --- AnimationState ---

Animation* AnimationState::getEmptyAnimation() {
    static EmptyAnimation empty;
    return empty.animation;
}

// data may be null: lookups by name then find no animation and mixOf gives 0.
AnimationState::AnimationState(AnimationStateData* data)
    : _data(data),
      _queue(new (__FILE__, __LINE__) EventQueue(*this, _trackEntryPool)),
      _listener(doNothing) {}

AnimationState::~AnimationState() {
    // Every entry is freed once: the tracks' chains, then the ended or dropped entries that a
    // disabled queue still holds (they are in no track and not yet pooled).
    // Queued entries may be many (a script's addAnimation calls): seen in a set, not a walk.
    Vector<TrackEntry*> owned;
    std::unordered_set<TrackEntry*> seen;
    auto own = [&owned, &seen](TrackEntry* entry) {
        if (entry != nullptr && seen.insert(entry).second) owned.add(entry);
    };
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry* current = _tracks[i];
        if (current == nullptr) continue;
        for (TrackEntry* from = current->_mixingFrom; from != nullptr; from = from->_mixingFrom)
            own(from);
        for (TrackEntry* next = current->_next; next != nullptr; next = next->_next) own(next);
        own(current);
    }
    for (size_t i = 0; i < _queue->_eventQueueEntries.size(); ++i) {
        const EventQueueEntry& queued = _queue->_eventQueueEntries[i];
        // These two types mark an entry that has left its track. Entries under the other types are
        // found through the tracks or through their own End.
        if (queued._type == EventType_End || queued._type == EventType_Dispose) own(queued._entry);
    }
    for (size_t i = 0; i < owned.size(); ++i) {
        delete owned[i];
    }
    delete _queue;
}

// expandToIndex sizes the list to the index plus one, so a stray huge index would allocate that
// many slots. setAnimation and addAnimation return nullptr when this refuses.
bool AnimationState::trackIndexAllowed(size_t trackIndex) {
    if (trackIndex < MAX_TRACKS) return true;
    std::printf("AnimationState: track index %zu refused, tracks go up to %zu\n", trackIndex,
                MAX_TRACKS - 1);
    return false;
}

// Listeners run after the loop, in the drain at the end, so they cannot change the tracks while it
// walks them.
void AnimationState::update(float delta) {
    delta *= _timeScale;
    for (size_t i = 0, n = _tracks.size(); i < n; ++i) {
        TrackEntry* current = _tracks[i];
        if (current == nullptr) continue;
        // Taking over the times of the last apply makes the next one cover the span from there to
        // the new time. With no apply in between they do not move.
        current->_animationLast = current->_nextAnimationLast;
        current->_trackLast = current->_nextTrackLast;
        float currentDelta = delta * current->_timeScale;
        // A running delay holds the entry still. When it runs out, the surplus is played: a delay
        // of 0.1 and a step of 0.25 leave -0.15, so the entry advances by 0.15.
        if (current->_delay > 0) {
            current->_delay -= currentDelta;
            if (current->_delay > 0) continue;
            currentDelta = -current->_delay;
            current->_delay = 0;
        }
        TrackEntry* next = current->_next;
        if (next != nullptr) {
            // When the next entry's delay has passed, switch to it, carrying the leftover time.
            const float nextTime = current->_trackLast - next->_delay;
            // A queued entry's delay counts in the track time of the entry before it, as of the
            // last apply.
            if (nextTime >= 0) {
                next->_delay = 0;
                // The leftover is turned back into unscaled time before the new entry's scale is
                // used: 0.1 over at a time scale of 2 is 0.05, plus this frame's delta. A scale of
                // 0 cannot be divided by, so nothing is carried.
                next->_trackTime +=
                    current->_timeScale == 0
                        ? 0
                        : (nextTime / current->_timeScale + delta) * next->_timeScale;
                current->_trackTime += currentDelta;
                setCurrent(i, next, true);
                // The continue below skips updateMixingFrom, so each fade in the chain gets its
                // delta here.
                while (next->_mixingFrom != nullptr) {
                    next->_mixTime += delta;
                    next = next->_mixingFrom;
                }
                continue;
            }
        } else if (current->_trackLast >= current->_trackEnd && current->_mixingFrom == nullptr) {
            // The test uses the last applied time, not the new one, so the entry has been applied
            // at or past its end before it goes. A fade still under way keeps it alive.
            _tracks[i] = nullptr;
            // The entry is about to be pooled, so the remembered queue end must not keep pointing
            // at it.
            forgetQueueEnd(i);
            _queue->end(current);
            continue;
        }
        // True means that every fade in the chain is over. Entries that updateMixingFrom had kept
        // are unlinked and ended together here.
        if (current->_mixingFrom != nullptr && updateMixingFrom(current, delta)) {
            TrackEntry* from = current->_mixingFrom;
            current->_mixingFrom = nullptr;
            if (from != nullptr) from->_mixingTo = nullptr;
            while (from != nullptr) {
                _queue->end(from);
                from = from->_mixingFrom;
            }
        }
        current->_trackTime += currentDelta;
    }
    _queue->drain();
}

// Advances the fades below an entry, oldest first by recursion, and returns true once all of them
// are over.
bool AnimationState::updateMixingFrom(TrackEntry* to, float delta) {
    TrackEntry* from = to->_mixingFrom;
    if (from == nullptr) return true;
    const bool finished = updateMixingFrom(from, delta);
    from->_animationLast = from->_nextAnimationLast;
    from->_trackLast = from->_nextTrackLast;
    // The fade time must also be above 0: with a mix duration of 0 this leaves the outgoing entry
    // one more apply, the one that undoes its pose.
    if (to->_mixTime > 0 && to->_mixTime >= to->_mixDuration) {
        // Applied at least once with the fade over: the entry underneath ends.
        if (from->_totalAlpha == 0 || to->_mixDuration == 0) {
            // Takes a finished entry out of the chain: with A under B under C, C now fades from A
            // directly. An entry whose held timelines still have alpha stays until the whole chain
            // is done.
            to->_mixingFrom = from->_mixingFrom;
            if (from->_mixingFrom != nullptr) from->_mixingFrom->_mixingTo = to;
            // applyMixingFrom takes this share from the upper entry of each pair, so the value
            // that weighted the older entry has to move up with the link.
            to->_interruptAlpha = from->_interruptAlpha;
            _queue->end(from);
        }
        return finished;
    }
    from->_trackTime += delta * from->_timeScale;
    to->_mixTime += delta;
    return false;
}

// Returns true if at least one track was applied. Higher tracks come later and so blend over lower
// ones.
bool AnimationState::apply(Skeleton& skeleton) {
    if (_animationsChanged) animationsChanged();
    bool applied = false;
    for (size_t i = 0, n = _tracks.size(); i < n; ++i) {
        TrackEntry* current = _tracks[i];
        if (current == nullptr || current->_delay > 0) continue;
        const MixBlend blend = i == 0 ? MixBlend_First : current->_mixBlend;
        float mix = current->_alpha;
        if (current->_mixingFrom != nullptr) {
            // The outgoing entries are posed first and the current one over them, weighted by the
            // share of the fade that has passed.
            mix *= applyMixingFrom(current, skeleton, blend);
        } else if (current->_trackTime >= current->_trackEnd && current->_next == nullptr) {
            mix = 0; // the last apply before the entry goes: put back what it keys
        }
        const float animationLast = current->_animationLast,
                    animationTime = current->getAnimationTime();
        Vector<Timeline*>& timelines = current->_animation->getTimelines();
        const size_t timelineCount = timelines.size();
        // At full weight on track 0 there is no partial turn to keep a direction for, and additive
        // entries use no modes, so the timelines are applied straight.
        if ((i == 0 && mix == 1) || blend == MixBlend_Add) {
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                timelines[ii]->apply(skeleton, animationLast, animationTime, &_events, mix, blend,
                                     MixDirection_In);
            }
        } else {
            Vector<int>& timelineMode = current->_timelineMode;
            // An empty list marks the first frame of a partial blend. It then holds two floats per
            // timeline, used by applyRotateTimeline.
            const bool firstFrame = current->_timelinesRotation.size() == 0;
            if (firstFrame) current->_timelinesRotation.setSize(timelineCount << 1, 0);
            Vector<float>& timelinesRotation = current->_timelinesRotation;
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                Timeline* timeline = timelines[ii];
                const int mode = ii < timelineMode.size() ? timelineMode[ii] : Subsequent;
                // A timeline that is first to key its property starts from the setup pose, not
                // from a value left by the last frame; a Subsequent one blends onto what is
                // already there.
                const MixBlend timelineBlend = (mode & 3) == Subsequent ? blend : MixBlend_Setup;
                if (timeline->getRTTI().isExactly(RotateTimeline::rtti)) {
                    applyRotateTimeline(timeline, skeleton, animationTime, mix, timelineBlend,
                                        timelinesRotation, ii << 1, firstFrame);
                } else {
                    timeline->apply(skeleton, animationLast, animationTime, &_events, mix,
                                    timelineBlend, MixDirection_In);
                }
            }
        }
        // _events is one buffer shared by all entries, so it is queued and emptied before the next
        // entry is applied; otherwise events would be reported under the wrong one.
        queueEvents(current, animationTime);
        _events.clear();
        current->_nextAnimationLast = animationTime;
        current->_nextTrackLast = current->_trackTime;
        applied = true;
    }
    _queue->drain();
    return applied;
}

// Applies what an entry fades from, oldest first, and returns how far the fade has gone, at most
// 1. The entry must have a _mixingFrom.
float AnimationState::applyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend) {
    TrackEntry* from = to->_mixingFrom;
    if (from->_mixingFrom != nullptr) applyMixingFrom(from, skeleton, blend);

    float mix;
    if (to->_mixDuration == 0) {
        mix = 1;
        // A zero-length mix gives alpha 0. For a Subsequent rotation, alpha 0 from the bone's own
        // value would change nothing, while alpha 0 from setup puts the setup rotation back.
        if (blend == MixBlend_First) blend = MixBlend_Setup;
    } else {
        mix = to->_mixTime / to->_mixDuration;
        if (mix > 1) mix = 1;
        if (blend != MixBlend_First) blend = from->_mixBlend;
    }

    // With thresholds of 0, as newTrackEntry sets them, even a mix of 0 fails these tests: the
    // fading-out entry reports no events, and its attachment and draw order timelines take the
    // restricted paths below.
    Vector<Event*>* eventBuffer = mix < from->_eventThreshold ? &_events : nullptr;
    const bool attachments = mix < from->_attachmentThreshold;
    const bool drawOrder = mix < from->_drawOrderThreshold;
    const float animationLast = from->_animationLast, animationTime = from->getAnimationTime();
    Vector<Timeline*>& timelines = from->_animation->getTimelines();
    const size_t timelineCount = timelines.size();
    // alphaHold serves timelines that must not fade, alphaMix those that do. With alpha 1, an
    // interrupt share of 0.25 and a fade half done, they are 0.25 and 0.125.
    const float alphaHold = from->_alpha * to->_interruptAlpha, alphaMix = alphaHold * (1 - mix);

    if (blend == MixBlend_Add) {
        for (size_t i = 0; i < timelineCount; ++i) {
            timelines[i]->apply(skeleton, animationLast, animationTime, eventBuffer, alphaMix,
                                blend, MixDirection_Out);
        }
    } else {
        Vector<int>& timelineMode = from->_timelineMode;
        Vector<TrackEntry*>& timelineHoldMix = from->_timelineHoldMix;
        const bool firstFrame = from->_timelinesRotation.size() == 0;
        if (firstFrame) from->_timelinesRotation.setSize(timelineCount << 1, 0);
        Vector<float>& timelinesRotation = from->_timelinesRotation;
        // Summed over the timelines applied in this pass. updateMixingFrom reads it to see whether
        // the entry still contributes to the pose.
        from->_totalAlpha = 0;
        for (size_t i = 0; i < timelineCount; ++i) {
            Timeline* timeline = timelines[i];
            MixBlend timelineBlend;
            float alpha;
            const int mode = i < timelineMode.size() ? timelineMode[i] : Subsequent;
            const bool isAttachment = timeline->getRTTI().isExactly(AttachmentTimeline::rtti);
            const bool isDrawOrder = timeline->getRTTI().isExactly(DrawOrderTimeline::rtti);
            switch (mode & 3) {
            case Subsequent:
                timelineBlend = blend;
                if (!attachments && isAttachment) {
                    // A timeline applied later keys this slot too, so this one can be left out.
                    // The last one to key it is still applied, from setup and with
                    // MixDirection_Out.
                    if ((mode & NotLast) != 0) continue;
                    timelineBlend = MixBlend_Setup;
                }
                if (!drawOrder && isDrawOrder) continue;
                alpha = alphaMix;
                break;
            case First:
                timelineBlend = MixBlend_Setup;
                alpha = alphaMix;
                break;
            case Hold:
                timelineBlend = MixBlend_Setup;
                alpha = alphaHold;
                break;
            default: {
                timelineBlend = MixBlend_Setup;
                TrackEntry* holdMix = i < timelineHoldMix.size() ? timelineHoldMix[i] : nullptr;
                float fade = 1;
                // computeHold stores holdMix only with a mix duration above 0, so there is a fade
                // to divide by. Past its end the quotient exceeds 1, and the next line stops the
                // alpha at 0.
                if (holdMix != nullptr) fade = 1 - holdMix->_mixTime / holdMix->_mixDuration;
                alpha = alphaHold * (fade > 0 ? fade : 0);
                break;
            }
            }
            from->_totalAlpha += alpha;
            if (timeline->getRTTI().isExactly(RotateTimeline::rtti)) {
                applyRotateTimeline(timeline, skeleton, animationTime, alpha, timelineBlend,
                                    timelinesRotation, i << 1, firstFrame);
            } else {
                MixDirection direction = MixDirection_Out;
                if (timelineBlend == MixBlend_Setup &&
                    ((isAttachment && (attachments || (mode & NotLast) != 0)) ||
                     (isDrawOrder && drawOrder))) {
                    direction = MixDirection_In;
                }
                timeline->apply(skeleton, animationLast, animationTime, eventBuffer, alpha,
                                timelineBlend, direction);
            }
        }
    }

    // A zero-length mix gets its pass only to undo the pose, so it reports neither events nor
    // completion.
    if (to->_mixDuration > 0) queueEvents(from, animationTime);
    _events.clear();
    from->_nextAnimationLast = animationTime;
    from->_nextTrackLast = from->_trackTime;
    return mix;
}

// Turns the bone by alpha of the way from r1 to r2 and keeps the direction steady between frames.
// timelinesRotation[i] stores the total turn, which may pass 180, and [i + 1] the last wrapped
// difference, so i is twice the timeline's index.
void AnimationState::applyRotateTimeline(Timeline* timeline, Skeleton& skeleton, float time,
                                         float alpha, MixBlend blend,
                                         Vector<float>& timelinesRotation, size_t i,
                                         bool firstFrame) {
    if (firstFrame) timelinesRotation[i] = 0;
    // Full alpha lands on the keyed rotation whichever way the bone turns, so no direction has to
    // be chosen.
    if (alpha == 1) {
        timeline->apply(skeleton, 0, time, nullptr, 1, blend, MixDirection_In);
        return;
    }
    auto* rotateTimeline = static_cast<RotateTimeline*>(timeline);
    Vector<float>& frames = rotateTimeline->getFrames();
    const int boneIndex = rotateTimeline->getBoneIndex();
    if (boneIndex < 0 || size_t(boneIndex) >= skeleton.getBones().size() || frames.size() == 0)
        return;
    Bone* bone = skeleton.getBones()[size_t(boneIndex)];
    if (!bone->isActive()) return;
    const float setup = bone->getData().getRotation();
    float r1, r2;
    // Before the first key, Setup puts the setup rotation back, First eases toward it by alpha,
    // and the other modes leave the bone alone.
    if (time < frames[0]) {
        switch (blend) {
        case MixBlend_Setup: bone->setRotation(setup); return;
        case MixBlend_First:
            r1 = bone->getRotation();
            r2 = setup;
            break;
        default: return;
        }
    } else {
        r1 = blend == MixBlend_Setup ? setup : bone->getRotation();
        if (time >= frames[frames.size() - RotateTimeline::ENTRIES]) {
            r2 = setup + frames[frames.size() + RotateTimeline::PREV_ROTATION];
        } else {
            // frame is an index into the flat float list, not a key number. The tests above ensure
            // what searchFrame requires: a time at or after the first key and before the last.
            const int frame = Animation::searchFrame(frames, time, RotateTimeline::ENTRIES);
            const float prevRotation = frames[size_t(frame + RotateTimeline::PREV_ROTATION)];
            const float frameTime = frames[size_t(frame)];
            // The second argument is the linear share of the way between two keys: keys at 1 and 2
            // and a time of 1.25 give 1 - (-0.75 / -1) = 0.25. With two floats per key, (frame >>
            // 1) - 1 is the number of the earlier key.
            const float percent = rotateTimeline->getCurvePercent(
                size_t((frame >> 1) - 1),
                1 - (time - frameTime) /
                        (frames[size_t(frame + RotateTimeline::PREV_TIME)] - frameTime));
            // The difference is wrapped before it is scaled, so keys at 170 and -170 are 20
            // degrees apart, not 340.
            r2 = frames[size_t(frame + RotateTimeline::ROTATION)] - prevRotation;
            r2 = prevRotation + CurveTimeline::wrapAngle(r2) * percent + setup;
            r2 = CurveTimeline::wrapAngle(r2);
        }
    }

    // Keep the direction chosen on the fade's first frame, also across 180 degrees.
    float total;
    const float diff = CurveTimeline::wrapAngle(r2 - r1);
    if (diff == 0) {
        total = timelinesRotation[i];
    } else {
        float lastTotal, lastDiff;
        if (firstFrame) {
            lastTotal = 0;
            lastDiff = diff;
        } else {
            lastTotal = timelinesRotation[i];
            lastDiff = timelinesRotation[i + 1];
        }
        const bool current = diff > 0;
        bool dir = lastTotal >= 0;
        // A sign flip from a difference of at most 90 means the target crossed the start, not the
        // far side, so the new direction is taken. Going from total 357, difference -3, to
        // difference 5, lastTotal becomes 717 and the result 5 + 717 - 357 = 365: the turn goes on
        // and does not fall back to 5.
        if (MathUtil::signum(lastDiff) != MathUtil::signum(diff) && MathUtil::abs(lastDiff) <= 90) {
            if (MathUtil::abs(lastTotal) > 180) lastTotal += 360 * MathUtil::signum(lastTotal);
            dir = current;
        }
        // Keeps the whole turns already made. If total and difference were 170 and the difference
        // is now -175, the flip is across 180 and dir stays positive: -175 + 170 - 170 = -175, and
        // the next line adds 360 to give 185.
        total = diff + lastTotal - MathUtil::fmod(lastTotal, 360);
        if (dir != current) total += 360 * MathUtil::signum(lastTotal);
        timelinesRotation[i] = total;
    }
    // Stored for a difference of 0 as well, since the next frame compares its sign and size with
    // this one.
    timelinesRotation[i + 1] = diff;
    bone->setRotation(CurveTimeline::wrapAngle(r1 + total * alpha));
}

void AnimationState::queueEvents(TrackEntry* entry, float animationTime) {
    const float animationStart = entry->_animationStart, animationEnd = entry->_animationEnd;
    const float duration = animationEnd - animationStart;
    const float trackLastWrapped = MathUtil::fmod(entry->_trackLast, duration);

    // Events before the loop point come before complete.
    size_t i = 0;
    const size_t n = _events.size();
    for (; i < n; ++i) {
        Event* event = _events[i];
        if (event->getTime() < trackLastWrapped) break;
        if (event->getTime() > animationEnd) continue; // past the played range
        _queue->event(entry, event);
    }

    bool complete;
    if (entry->_loop) {
        complete = duration == 0 || trackLastWrapped > MathUtil::fmod(entry->_trackTime, duration);
    } else {
        // True for the apply that reaches the end; after the next update _animationLast is no
        // longer below the end.
        complete = animationTime >= animationEnd && entry->_animationLast < animationEnd;
    }
    if (complete) _queue->complete(entry);

    for (; i < n; ++i) {
        Event* event = _events[i];
        if (event->getTime() < animationStart) continue;
        _queue->event(entry, event);
    }
}

// Draining is held back so that listeners run once all tracks are empty. The old flag is put back,
// not set to false: if a listener calls this, the outer drain is still running and needs its
// guard.
void AnimationState::clearTracks() {
    const bool oldDrainDisabled = _queue->_drainDisabled;
    _queue->_drainDisabled = true;
    for (size_t i = 0, n = _tracks.size(); i < n; ++i) clearTrack(i);
    _tracks.clear();
    _queueEnds.clear();
    _queue->_drainDisabled = oldDrainDisabled;
    _queue->drain();
}

// The current entry and those it fades from get End; entries queued behind it get only Dispose, as
// they never started.
void AnimationState::clearTrack(size_t trackIndex) {
    if (trackIndex >= _tracks.size()) return;
    TrackEntry* current = _tracks[trackIndex];
    if (current == nullptr) return;
    _queue->end(current);
    disposeNext(current);
    TrackEntry* entry = current;
    for (;;) {
        TrackEntry* from = entry->_mixingFrom;
        if (from == nullptr) break;
        _queue->end(from);
        entry->_mixingFrom = nullptr;
        entry->_mixingTo = nullptr;
        entry = from;
    }
    _tracks[size_t(current->_trackIndex)] = nullptr;
    forgetQueueEnd(size_t(current->_trackIndex));
    // Drained once the track is empty, so an animation that a listener sets on it is not wiped
    // afterwards.
    _queue->drain();
}

// Fades from the replaced entry even when the mix duration is 0, so that its pose gets undone.
// interrupt is false when that entry was already told of an interruption.
void AnimationState::setCurrent(size_t index, TrackEntry* current, bool interrupt) {
    TrackEntry* from = expandToIndex(index);
    _tracks[index] = current;
    if (from != nullptr) {
        if (interrupt) _queue->interrupt(from);
        current->_mixingFrom = from;
        from->_mixingTo = current;
        current->_mixTime = 0;
        // The interrupted fade keeps the share it had reached.
        if (from->_mixingFrom != nullptr && from->_mixDuration > 0) {
            // If the old fade had reached 0.1 of 0.4, its entry had a share of 0.25, so it fades
            // out from 0.25 and does not jump to full.
            const float reached = from->_mixTime / from->_mixDuration;
            current->_interruptAlpha *= reached < 1 ? reached : 1;
        }
        // The old entry now blends from other starting values, so its turning direction is chosen
        // afresh.
        from->_timelinesRotation.clear();
    }
    _queue->start(current);
}

TrackEntry* AnimationState::setAnimation(size_t trackIndex, const String& animationName,
                                         bool loop) {
    Animation* animation = _data != nullptr && _data->getSkeletonData() != nullptr
                               ? _data->getSkeletonData()->findAnimation(animationName)
                               : nullptr;
    return setAnimation(trackIndex, animation, loop);
}

TrackEntry* AnimationState::setAnimation(size_t trackIndex, Animation* animation, bool loop) {
    if (animation == nullptr || !trackIndexAllowed(trackIndex)) return nullptr;
    bool interrupt = true;
    TrackEntry* current = expandToIndex(trackIndex);
    if (current != nullptr) {
        // newTrackEntry sets -1, and it stays until the first apply.
        if (current->_nextTrackLast == -1) {
            // Never applied: drop it and fade from what it faded from.
            _tracks[trackIndex] = current->_mixingFrom;
            _queue->interrupt(current);
            _queue->end(current);
            disposeNext(current);
            // Read before the drain, which resets the dropped entry and its links.
            current = current->_mixingFrom;
            interrupt = false;
        } else {
            disposeNext(current);
        }
    }
    // The mix duration is looked up against the entry that is really faded from, which after a
    // drop is the older one.
    TrackEntry* entry = newTrackEntry(trackIndex, animation, loop, current);
    setCurrent(trackIndex, entry, interrupt);
    _queue->drain();
    return entry;
}

TrackEntry* AnimationState::addAnimation(size_t trackIndex, const String& animationName, bool loop,
                                         float delay) {
    Animation* animation = _data != nullptr && _data->getSkeletonData() != nullptr
                               ? _data->getSkeletonData()->findAnimation(animationName)
                               : nullptr;
    return addAnimation(trackIndex, animation, loop, delay);
}

float AnimationState::mixOf(Animation* from, Animation* to) {
    // A state a script built without data mixes nothing, as the by-name forms find nothing.
    return _data != nullptr ? _data->getMix(from, to) : 0;
}

// Queues behind the track's last entry, or makes the new one current if the track is empty. Behind
// another entry, a delay above 0 counts from that entry's start; 0 or less counts from its end,
// less the mix.
TrackEntry* AnimationState::addAnimation(size_t trackIndex, Animation* animation, bool loop,
                                         float delay) {
    if (animation == nullptr || !trackIndexAllowed(trackIndex)) return nullptr;
    TrackEntry* last = expandToIndex(trackIndex);
    if (last != nullptr) {
        // The end remembered by the last add, while it still ends this track's queue.
        TrackEntry* end = trackIndex < _queueEnds.size() ? _queueEnds[trackIndex] : nullptr;
        // The remembered end is used only if nothing follows it, it has not been reset and it is
        // on this track, as a pooled entry may have come back elsewhere. If not, the walk starts
        // from the current entry.
        if (end != nullptr && end->_next == nullptr && end->_animation != nullptr &&
            size_t(end->_trackIndex) == trackIndex)
            last = end;
        while (last->_next != nullptr) last = last->_next;
    }
    TrackEntry* entry = newTrackEntry(trackIndex, animation, loop, last);
    if (_queueEnds.size() <= trackIndex) _queueEnds.setSize(trackIndex + 1, nullptr);
    _queueEnds[trackIndex] = entry;
    if (last == nullptr) {
        setCurrent(trackIndex, entry, true);
        _queue->drain();
    } else {
        last->_next = entry;
        if (delay <= 0) {
            const float duration = last->_animationEnd - last->_animationStart;
            if (duration != 0) {
                if (last->_loop) {
                    // Aims at the end of the loop now playing: length 2 at track time 4.5 gives 2
                    // * (1 + 2) = 6, and a mix of 0.5 brings the switch to 5.5.
                    delay += duration * float(1 + int(last->_trackTime / duration));
                } else {
                    delay += duration > last->_trackTime ? duration : last->_trackTime;
                }
                delay -= mixOf(last->_animation, animation);
            } else {
                // A zero-length entry has no end to count to, so its present track time replaces
                // the delay asked for.
                delay = last->_trackTime;
            }
        }
    }
    // On an empty track this delay belongs to the current entry itself, and update counts it down
    // before playing.
    entry->_delay = delay;
    return entry;
}

TrackEntry* AnimationState::setEmptyAnimation(size_t trackIndex, float mixDuration) {
    TrackEntry* entry = setAnimation(trackIndex, getEmptyAnimation(), false);
    if (entry == nullptr) return nullptr;
    entry->_mixDuration = mixDuration;
    // Ending at the mix duration lets update clear the track once the fade is over.
    entry->_trackEnd = mixDuration;
    return entry;
}

TrackEntry* AnimationState::addEmptyAnimation(size_t trackIndex, float mixDuration, float delay) {
    // The entry's own fade length is set only after addAnimation has worked out the delay, so it
    // is taken off here. Behind a single play of length 2, with no mix in the table, a delay of 0
    // and a mix of 0.5 start the fade at 1.5.
    if (delay <= 0) delay -= mixDuration;
    TrackEntry* entry = addAnimation(trackIndex, getEmptyAnimation(), false, delay);
    if (entry == nullptr) return nullptr;
    entry->_mixDuration = mixDuration;
    entry->_trackEnd = mixDuration;
    return entry;
}

void AnimationState::setEmptyAnimations(float mixDuration) {
    const bool oldDrainDisabled = _queue->_drainDisabled;
    _queue->_drainDisabled = true;
    for (size_t i = 0, n = _tracks.size(); i < n; ++i) {
        if (_tracks[i] != nullptr) setEmptyAnimation(i, mixDuration);
    }
    _queue->_drainDisabled = oldDrainDisabled;
    _queue->drain();
}

TrackEntry* AnimationState::getCurrent(size_t trackIndex) {
    return trackIndex >= _tracks.size() ? nullptr : _tracks[trackIndex];
}

TrackEntry* AnimationState::expandToIndex(size_t index) {
    if (index < _tracks.size()) return _tracks[index];
    _tracks.setSize(index + 1, nullptr);
    return nullptr;
}

// Last times of -1 mean not applied yet, and a track end of FLT_MAX lets the entry play until it
// is replaced.
TrackEntry* AnimationState::newTrackEntry(size_t trackIndex, Animation* animation, bool loop,
                                          TrackEntry* last) {
    TrackEntry* entry = _trackEntryPool.obtain();
    entry->_trackIndex = int(trackIndex);
    entry->_animation = animation;
    entry->_loop = loop;
    entry->_holdPrevious = false;
    entry->_eventThreshold = 0;
    entry->_attachmentThreshold = 0;
    entry->_drawOrderThreshold = 0;
    entry->_animationStart = 0;
    entry->_animationEnd = animation->getDuration();
    entry->_animationLast = -1;
    entry->_nextAnimationLast = -1;
    entry->_delay = 0;
    entry->_trackTime = 0;
    entry->_trackLast = -1;
    entry->_nextTrackLast = -1;
    entry->_trackEnd = FLT_MAX;
    entry->_timeScale = 1;
    entry->_alpha = 1;
    entry->_interruptAlpha = 1;
    entry->_mixTime = 0;
    entry->_mixDuration = last == nullptr ? 0 : mixOf(last->_animation, animation);
    entry->_mixBlend = MixBlend_Replace;
    return entry;
}

void AnimationState::forgetQueueEnd(size_t trackIndex) {
    if (trackIndex < _queueEnds.size()) _queueEnds[trackIndex] = nullptr;
}

void AnimationState::disposeNext(TrackEntry* entry) {
    forgetQueueEnd(size_t(entry->_trackIndex));
    for (TrackEntry* next = entry->_next; next != nullptr; next = next->_next)
        _queue->dispose(next);
    // An entry that goes on fading out must not keep a link to entries about to be pooled.
    entry->_next = nullptr;
}

// Works in two passes. The first follows the order of application, so the first timeline to meet a
// property claims it; the second runs backwards, so the first one met for a slot is the last
// applied.
void AnimationState::animationsChanged() {
    _animationsChanged = false;
    _propertyIDs.clear();
    for (size_t i = 0, n = _tracks.size(); i < n; ++i) {
        TrackEntry* entry = _tracks[i];
        if (entry == nullptr) continue;
        while (entry->_mixingFrom != nullptr) entry = entry->_mixingFrom;
        do {
            // An additive entry below another is skipped and claims no property, so an entry above
            // it can still be First.
            if (entry->_mixingTo == nullptr || entry->_mixBlend != MixBlend_Add) computeHold(entry);
            entry = entry->_mixingTo;
        } while (entry != nullptr);
    }
    // Emptied for reuse: the first pass stores property ids, the second slot indexes, and the two
    // must not mix.
    _propertyIDs.clear();
    for (size_t i = _tracks.size(); i > 0; --i) {
        for (TrackEntry* entry = _tracks[i - 1]; entry != nullptr; entry = entry->_mixingFrom)
            computeNotLast(entry);
    }
}

void AnimationState::computeHold(TrackEntry* entry) {
    TrackEntry* to = entry->_mixingTo;
    Vector<Timeline*>& timelines = entry->_animation->getTimelines();
    const size_t timelinesCount = timelines.size();
    Vector<int>& timelineMode = entry->_timelineMode;
    timelineMode.setSize(timelinesCount, 0);
    Vector<TrackEntry*>& timelineHoldMix = entry->_timelineHoldMix;
    timelineHoldMix.setSize(timelinesCount, nullptr);

    if (to != nullptr && to->_holdPrevious) {
        for (size_t i = 0; i < timelinesCount; ++i) {
            _propertyIDs.put(timelines[i]->getPropertyId(), true);
            // With _holdPrevious on the entry above, every timeline is held, even where the
            // property was already claimed. The ids are still recorded, so later entries blend
            // onto them.
            timelineMode[i] = Hold;
        }
        return;
    }
    for (size_t i = 0; i < timelinesCount; ++i) {
        Timeline* timeline = timelines[i];
        const int id = timeline->getPropertyId();
        if (_propertyIDs.containsKey(id)) {
            timelineMode[i] = Subsequent;
            continue;
        }
        _propertyIDs.put(id, true);
        const RTTI& type = timeline->getRTTI();
        if (to == nullptr || type.isExactly(AttachmentTimeline::rtti) ||
            type.isExactly(DrawOrderTimeline::rtti) || type.isExactly(EventTimeline::rtti) ||
            !to->_animation->hasTimeline(id)) {
            // These types are not held, and neither is a property the entry above does not key:
            // that one has to fade out.
            timelineMode[i] = First;
            continue;
        }
        // Holding avoids a dip when both entries key the property. With setup 0 and both at 40,
        // halfway through, fading both would give 20 and then 30; held, the lower one gives 40 and
        // the upper one stays there.
        timelineMode[i] = Hold;
        for (TrackEntry* next = to->_mixingTo; next != nullptr; next = next->_mixingTo) {
            if (next->_animation->hasTimeline(id)) continue;
            if (entry->_mixDuration > 0) {
                timelineMode[i] = HoldMix;
                timelineHoldMix[i] = entry;
            }
            break;
        }
    }
}

// Flags attachment timelines whose slot is keyed again by one applied later. The flag is added to
// the mode, which is why its readers mask with 3.
void AnimationState::computeNotLast(TrackEntry* entry) {
    Vector<Timeline*>& timelines = entry->_animation->getTimelines();
    Vector<int>& timelineMode = entry->_timelineMode;
    // The mode list can be shorter than the timelines where computeHold was skipped.
    for (size_t i = 0, n = timelines.size(); i < n && i < timelineMode.size(); ++i) {
        if (!timelines[i]->getRTTI().isExactly(AttachmentTimeline::rtti)) continue;
        const int slotIndex = int(static_cast<AttachmentTimeline*>(timelines[i])->getSlotIndex());
        if (_propertyIDs.containsKey(slotIndex)) {
            timelineMode[i] |= NotLast;
        } else {
            _propertyIDs.put(slotIndex, true);
        }
    }
}

} // namespace spine
