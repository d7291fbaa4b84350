#pragma once

#include "kestrel/editor-support/IMiddleware.h"
#include "kestrel/editor-support/spine-glue/BlendMaterials.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheFrames.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace se {
class Object;
} // namespace se

namespace ks {
class Material;
class MaterialInstance;
class RenderDrawInfo;
class RenderEntity;
namespace middleware {
class IOTypedArray;
} // namespace middleware
} // namespace ks

namespace spine {

class Animation;
class Attachment;
class Bone;
class Skeleton;
class SkeletonCache;
class Slot;

// Plays an animation from baked frames of a skeleton cache (shared by key or private): the
// update picks the frame, baking ahead as far as needed, and the render copies it into the
// middleware mesh buffer, recolouring only when the player's colour asks for it. Main thread only.
class SkeletonCacheAnimation : public ks::RefCounted, public ks::middleware::IMiddleware {
public:
    using Listener = std::function<void(const std::string& animationName)>;

    SkeletonCacheAnimation(const std::string& uuid, bool isShare);
    ~SkeletonCacheAnimation() override;
    SkeletonCacheAnimation(const SkeletonCacheAnimation&) = delete;
    SkeletonCacheAnimation& operator=(const SkeletonCacheAnimation&) = delete;

    void update(float dt) override;
    void render(float dt) override;

    // Starts the animation at its first frame at once; the queue stays.
    CachedAnimation* setAnimation(const std::string& name, bool loop);
    // Plays after the current animation has finished and the delay has passed.
    void addAnimation(const std::string& name, bool loop, float delay = 0);

    Animation* findAnimation(const std::string& name) const;
    Skeleton* getSkeleton() const;
    Bone* findBone(const std::string& name) const;
    Slot* findSlot(const std::string& name) const;
    Attachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    // Both drop every baked frame of the cache, for every player that shares it.
    void setSkin(const std::string& skinName);
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    void updateAnimationCache(const std::string& animationName);
    void updateAllAnimationCache();

    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    bool isPaused() const { return _paused; }
    // Components 0..255.
    void setColor(float r, float g, float b, float a);
    void setBatchEnabled(bool enabled);
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setAttachEnabled(bool enabled) { _attachEnabled = enabled; }
    // Held while set: the entity lists the draw infos this fills each frame.
    void setRenderEntity(ks::RenderEntity* entity);
    void setMaterial(ks::Material* material);
    se::Object* getSharedBufferOffset() const;
    // Playback always writes two-colour vertices.
    void setUseTint(bool /*enabled*/) {}

    void setStartListener(const Listener& listener) { _startListener = listener; }
    void setEndListener(const Listener& listener) { _endListener = listener; }
    void setCompleteListener(const Listener& listener) { _completeListener = listener; }

    void beginSchedule();
    void stopSchedule();
    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    SkeletonCache* getSkeletonCache() const { return _skeletonCache; }
    CachedAnimation* getAnimationData() const { return _animationData; }
    const std::string& getAnimationName() const { return _animationName; }
    int32_t getFrameIndex() const { return _frameIndex; }
    bool isPlaybackDone() const { return _isPlaybackDone; }

private:
    struct QueuedAnimation {
        std::string animationName;
        bool loop{false};
        float delay{0};
    };

    // Switches playback to an animation from its first frame.
    void play(const std::string& name, bool loop);

    float _timeScale{1};
    bool _paused{false};
    bool _attachEnabled{false};
    struct {
        float r{1}, g{1}, b{1}, a{1};
    } _nodeColor;
    bool _premultipliedAlpha{false};
    Listener _startListener;
    Listener _endListener;
    Listener _completeListener;
    SkeletonCache* _skeletonCache{nullptr};
    CachedAnimation* _animationData{nullptr};
    int32_t _frameIndex{-1};
    float _elapsedTime{0};
    int32_t _playCount{0};
    int32_t _playLimit{0}; // 0 loops for ever
    bool _isPlaybackDone{true};
    std::string _animationName;
    bool _useTint{true};
    bool _batchEnabled{false};
    std::deque<QueuedAnimation> _animationQueue;
    std::unique_ptr<QueuedAnimation> _pendingAnimation;
    ks::middleware::IOTypedArray* _sharedBufferOffset{nullptr};
    ks::IntrusivePtr<ks::RenderEntity> _renderEntity;
    ks::IntrusivePtr<ks::Material> _material; // held: every frame's draws use it
    std::vector<ks::RenderDrawInfo*> _drawInfos;
    BlendMaterialCache _materials;
};

} // namespace spine
