#pragma once

#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheFrames.h"

#include <map>
#include <memory>
#include <string>

namespace spine {

// Bakes a skeleton's animations once, frame by frame at 60 frames per second, into ready
// vertices, indices, colours and bone matrices that cache players copy out. A cache never
// draws and is never scheduled; players sharing it see each other's bakes and resets.
class SkeletonCache : public SkeletonAnimation {
public:
    using CachedColor = spine::CachedColor;
    using CachedSegment = spine::CachedSegment;
    using CachedFrame = spine::CachedFrame;
    using CachedAnimation = spine::CachedAnimation;

    // Seconds per baked frame; the float nearest 1/60.
    static constexpr float FRAME_TIME = 1.0F / 60;
    // Baking stops past this many seconds of one animation.
    static constexpr float MAX_CACHE_TIME = 120;

    SkeletonCache();
    ~SkeletonCache() override;

    // Poses without time scale or pause.
    void update(float dt) override;
    void render(float dt) override;
    void beginSchedule() override;
    void stopSchedule() override;
    void onStateEvent(TrackEntry* entry, EventType type, Event* event) override;

    // The entry of that animation, made empty when the data holds it; null otherwise.
    CachedAnimation* prepareAnimation(const std::string& animationName);
    CachedAnimation* findCachedAnimation(const std::string& animationName);
    // Bakes until the animation has toFrameIndex + 1 frames (-1: until it completes or reaches
    // the time limit). Another animation half baked is finished first.
    void bakeUntil(const std::string& animationName, int32_t toFrameIndex = -1);
    void bakeFrame(CachedAnimation& animation);
    // Drops the baked frames of one animation or of all of them.
    void resetCache(const std::string& animationName);
    void resetAllCaches();

private:
    std::string _curAnimationName;
    std::map<std::string, std::unique_ptr<CachedAnimation>> _animationCaches;
};

} // namespace spine
