/*
 * Bakes animations into stored frames by stepping the inherited state in fixed steps. bakeUntil
 * starts an animation, then alternates update and bakeFrame; the completion comes back through
 * onStateEvent during update and ends the loop. The animations share one skeleton and one state,
 * so _curAnimationName records which of them the state is playing.
 */
#include "kestrel/editor-support/spine-glue/SkeletonCache.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SpineString.h"

namespace spine {

SkeletonCache::SkeletonCache() = default;

SkeletonCache::~SkeletonCache() = default;

// Leaves out the pause and both time scales, so that baked frames lie exactly one step apart.
void SkeletonCache::update(float dt) {
    if (_skeleton == nullptr) return;
    if (_ownsSkeleton) _skeleton->update(dt);
    if (_state != nullptr) {
        _state->update(dt);
        // As for a live animation: a listener may have replaced the state or the skeleton.
        if (_state != nullptr && _skeleton != nullptr) _state->apply(*_skeleton);
        if (_skeleton != nullptr) _skeleton->updateWorldTransform();
    }
    releaseRetiredStates();
}

// Nothing is drawn or scheduled: bakeUntil calls update itself, and a step from elsewhere would
// leave a gap between two baked frames.
void SkeletonCache::render(float /*dt*/) {}

void SkeletonCache::beginSchedule() {}

void SkeletonCache::stopSchedule() {}

void SkeletonCache::onStateEvent(TrackEntry* entry, EventType type, Event* event) {
    SkeletonAnimation::onStateEvent(entry, type, event);
    if (type != EventType_Complete || entry == nullptr || entry->getAnimation() == nullptr) return;
    const String& name = entry->getAnimation()->getName();
    // The completion of an entry with another animation must not mark the one being baked.
    if (name.buffer() == nullptr || _curAnimationName != name.buffer()) return;
    if (CachedAnimation* animation = findCachedAnimation(_curAnimationName))
        animation->isComplete = true;
}

// Returns an existing entry with its frames, or null for a name the skeleton's data lacks.
SkeletonCache::CachedAnimation* SkeletonCache::prepareAnimation(const std::string& animationName) {
    if (CachedAnimation* existing = findCachedAnimation(animationName)) return existing;
    if (findAnimation(animationName) == nullptr) return nullptr;
    auto animation = std::make_unique<CachedAnimation>();
    animation->name = animationName;
    CachedAnimation* result = animation.get();
    _animationCaches[animationName] = std::move(animation);
    return result;
}

SkeletonCache::CachedAnimation* SkeletonCache::findCachedAnimation(
    const std::string& animationName) {
    auto it = _animationCaches.find(animationName);
    return it != _animationCaches.end() ? it->second.get() : nullptr;
}

// An index of -1 bakes to the end. With 10 frames stored, index 9 returns at once and index 12
// bakes three more.
void SkeletonCache::bakeUntil(const std::string& animationName, int32_t toFrameIndex) {
    CachedAnimation* animation = findCachedAnimation(animationName);
    if (animation == nullptr || animation->isComplete || animation->totalTime > MAX_CACHE_TIME)
        return;
    if (toFrameIndex != -1 && int32_t(animation->frames.size()) >= toFrameIndex + 1) return;

    // One state poses for every animation: a half-baked other one is finished before the
    // state moves on, or its later frames would start from the wrong pose.
    if (_curAnimationName != animationName) {
        // Goes one level deep at most, as the inner call's name equals _curAnimationName.
        bakeUntil(_curAnimationName, -1);
        _curAnimationName = animationName;
    }
    // With frames already stored, the state simply goes on from where the last call stopped.
    if (animation->frames.empty()) setAnimation(0, animationName, false);

    do {
        update(FRAME_TIME);
        // Runs even when this update completed the animation, so the last pose is stored too.
        bakeFrame(*animation);
        animation->totalTime += FRAME_TIME;
    } while (!animation->isComplete && animation->totalTime <= MAX_CACHE_TIME &&
             (toFrameIndex == -1 || int32_t(animation->frames.size()) < toFrameIndex + 1));
}

void SkeletonCache::bakeFrame(CachedAnimation& animation) {
    if (_clipper == nullptr) {
        // An empty frame still counts, which keeps frame indices and the loop in bakeUntil
        // advancing.
        animation.frames.push_back(std::make_unique<CachedFrame>());
        return;
    }
    bakeSkeletonFrame(_skeleton, *_clipper, animation);
}

// The entry itself stays, so pointers from prepareAnimation hold; without frames, the next
// bakeUntil starts it over.
void SkeletonCache::resetCache(const std::string& animationName) {
    CachedAnimation* animation = findCachedAnimation(animationName);
    if (animation == nullptr) return;
    animation->frames.clear();
    animation->isComplete = false;
    animation->totalTime = 0;
}

void SkeletonCache::resetAllCaches() {
    for (auto& [name, animation] : _animationCaches) {
        animation->frames.clear();
        animation->isComplete = false;
        animation->totalTime = 0;
    }
}

} // namespace spine
