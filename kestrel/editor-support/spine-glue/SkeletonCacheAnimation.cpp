/*
 * Advances a playback clock over frames baked by a skeleton cache and copies the chosen frame into
 * the middleware's shared mesh buffer. The update turns elapsed time into a frame number and has
 * the cache bake up to it; the render then reads that frame and gives the render entity one draw
 * info per segment. The cache owns the frames, so a reset through one player empties them for
 * those sharing it, and both steps allow for frames that have gone. Draw infos belong to the
 * player; the entity only lists them.
 */
#include "kestrel/editor-support/spine-glue/SkeletonCacheAnimation.h"

#include "kestrel/assets/Material.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/SkeletonCache.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine/BlendMode.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/scene-graph/Node.h"

#include <cmath>
#include <cstring>

namespace spine {

namespace {

using ks::middleware::IOBuffer;
using ks::middleware::IOTypedArray;
using ks::middleware::MeshBuffer;
using ks::middleware::MiddlewareManager;

constexpr int32_t TWO_COLOR_FORMAT = 7;
constexpr std::size_t VERTEX_BYTES = CACHED_VERTEX_FLOATS * sizeof(float);

// Zeroes the whole capacity as well as rewinding, so a reader of the array finds no offset left
// from an earlier frame.
void emptyBuffer(IOTypedArray* buffer) {
    if (buffer == nullptr) return;
    buffer->rewind();
    buffer->setOverflow(false);
    if (buffer->data() != nullptr) std::memset(buffer->data(), 0, buffer->capacity());
}

// A baked colour as the player draws it: tinted by its colour, faded by the entity's opacity,
// premultiplied when asked.
struct DrawColor {
    std::array<uint8_t, 4> light{};
    std::array<uint8_t, 4> dark{};
};

} // namespace

SkeletonCacheAnimation::SkeletonCacheAnimation(const std::string& uuid, bool isShare) {
    if (isShare) {
        _skeletonCache = SkeletonCacheMgr::getInstance()->buildSkeletonCache(uuid);
    } else {
        _skeletonCache = new SkeletonCache();
        _skeletonCache->initWithUUID(uuid);
    }
    // Taken in both cases and given back by the release in the destructor; _animationData points
    // into the cache and relies on this reference.
    _skeletonCache->addRef();
    _sharedBufferOffset = new IOTypedArray(se::Object::TypedArrayType::UINT32, 8);
}

SkeletonCacheAnimation::~SkeletonCacheAnimation() {
    delete _sharedBufferOffset;
    _sharedBufferOffset = nullptr;
    if (_skeletonCache != nullptr) _skeletonCache->release();
    _skeletonCache = nullptr;
    _animationData = nullptr;
    _animationQueue.clear();
    _pendingAnimation.reset();
    // The entity lists this frame's draw infos: it forgets them before they go.
    if (_renderEntity) _renderEntity->clearDynamicRenderDrawInfos();
    _renderEntity.reset();
    for (ks::RenderDrawInfo* info : _drawInfos) delete info;
    _drawInfos.clear();
    _materials.clear();
    // The manager may already be gone at shutdown; asking only for an existing one keeps it from
    // being created again here.
    if (MiddlewareManager* manager = MiddlewareManager::getInstanceIfExists())
        manager->detach(this);
}

// The entity lists draw infos that this player owns and deletes, so the entity being left must
// forget them first. Setting the same entity again keeps its list.
void SkeletonCacheAnimation::setRenderEntity(ks::RenderEntity* entity) {
    if (_renderEntity && _renderEntity != entity) _renderEntity->clearDynamicRenderDrawInfos();
    _renderEntity = entity;
}

// Resets clock, play count and done flag together, so the next update begins at frame 0. A name
// the data does not hold leaves _animationData null, and update and render then return early.
// Nothing is baked here; the update does that.
void SkeletonCacheAnimation::play(const std::string& name, bool loop) {
    _playLimit = loop ? 0 : 1;
    _animationName = name;
    _animationData = _skeletonCache->prepareAnimation(name);
    _isPlaybackDone = false;
    _frameIndex = 0;
    _elapsedTime = 0;
    _playCount = 0;
}

CachedAnimation* SkeletonCacheAnimation::setAnimation(const std::string& name, bool loop) {
    play(name, loop);
    return _animationData;
}

// The delay counts from the end of the running animation. On a player that has played nothing the
// done flag starts out true, so the next update takes up the queue.
void SkeletonCacheAnimation::addAnimation(const std::string& name, bool loop, float delay) {
    _animationQueue.push_back({name, loop, delay});
}

// Pausing stops the clock in every state, a queue delay included.
void SkeletonCacheAnimation::update(float dt) {
    if (_paused) return;
    const float delta = SkeletonAnimation::getGlobalTimeScale() * _timeScale * dt;

    if (_isPlaybackDone) {
        if (!_animationQueue.empty() && _pendingAnimation == nullptr) {
            _pendingAnimation = std::make_unique<QueuedAnimation>(_animationQueue.front());
            _animationQueue.pop_front();
        }
        if (_pendingAnimation == nullptr) {
            // A reset may have dropped the frames while the last one is being held. The whole
            // animation is baked again, because the held frame is its last.
            if (_animationData != nullptr && !_animationData->isComplete)
                _skeletonCache->bakeUntil(_animationName, -1);
            return;
        }
        _elapsedTime += delta;
        // The comparison is strict: with a delay of 0, a delta of 0.016 starts the animation in
        // this same update, and a delta of 0 does not.
        if (_elapsedTime > _pendingAnimation->delay) {
            const QueuedAnimation next = *_pendingAnimation;
            _pendingAnimation.reset();
            play(next.animationName, next.loop);
        }
        // Still waiting: the finished animation holds its last frame.
        return;
    }

    if (_animationData == nullptr) return;
    // A loop that has wrapped does not get here again: its clock is back at 0, but _playCount is
    // above 0.
    if (_elapsedTime <= 0.00001F && _playCount == 0 && _startListener) {
        // A copy of each: the callable may replace itself, or switch or drop the animation,
        // which then plays from the next update.
        const Listener start = _startListener;
        const std::string name = _animationName;
        const CachedAnimation* playing = _animationData;
        start(name);
        if (_animationData != playing || _animationName != name || _isPlaybackDone) return;
    }

    _elapsedTime += delta;
    // At 60 frames per second 0.04 s gives 2.4, so frame 2, and the cache is asked for frames 0 to
    // 2. A long delta skips frames on screen, but those between are still baked.
    auto frame = int32_t(std::floor(_elapsedTime / SkeletonCache::FRAME_TIME));
    if (!_animationData->isComplete) _skeletonCache->bakeUntil(_animationName, frame);

    // Read after baking, as the call above can complete the animation and so fix its length.
    const auto frameCount = int32_t(_animationData->frames.size());
    // Reaching the last frame ends a run. With 10 frames, frame 9 ends it: a single play stays on
    // frame 9, a loop goes straight to frame 0. The clock restarts at 0, so time beyond the end is
    // not carried into the next run.
    if (_animationData->isComplete && frame >= frameCount - 1) {
        _playCount += 1;
        _elapsedTime = 0;
        if (_playLimit >= 1 && _playCount >= _playLimit) {
            _playCount = 0;
            _isPlaybackDone = true;
            frame = frameCount - 1;
        } else {
            frame = 0;
        }
        // Copies: a callable may set new ones or switch the animation.
        const std::string name = _animationName;
        const Listener end = _endListener;
        const Listener complete = _completeListener;
        if (end) end(name);
        if (complete) complete(name);
    }
    _frameIndex = frame;
}

void SkeletonCacheAnimation::render(float /*dt*/) {
    KS_CHECK_MAIN_THREAD("SkeletonCacheAnimation::render");
    // A reset of the cache can leave the index past the baked frames. Returning before the list is
    // cleared keeps the draw infos of the last render in place.
    if (_animationData == nullptr || _frameIndex < 0 ||
        std::size_t(_frameIndex) >= _animationData->frames.size())
        return;
    if (_renderEntity == nullptr) return;
    // Cleared before the next check, so that a frame without segments shows nothing instead of the
    // previous one.
    _renderEntity->clearDynamicRenderDrawInfos();
    CachedFrame& frame = *_animationData->frames[std::size_t(_frameIndex)];
    if (frame.segments.empty() || frame.colors.empty()) return;

    MiddlewareManager* manager = MiddlewareManager::getInstance();
    if (!manager->isRendering) return;
    emptyBuffer(_sharedBufferOffset);
    IOTypedArray* attachInfo =
        manager->getAttachInfoMgr() != nullptr ? manager->getAttachInfoMgr()->writer() : nullptr;
    if (attachInfo == nullptr) return;
    // Bytes to 32-bit units: position 128 is stored as 32. It is noted before the bones are
    // appended further down, so it marks where this player's matrices begin.
    _sharedBufferOffset->appendUint32(uint32_t(attachInfo->writePosition() / 4));

    MeshBuffer* meshBuffer = manager->meshBufferFor(TWO_COLOR_FORMAT);
    if (meshBuffer == nullptr) return;
    IOBuffer& vertexStage = meshBuffer->vertexStage();
    IOBuffer& indexStage = meshBuffer->indexStage();
    static const ks::Mat4 IDENTITY;
    ks::Node* node = _renderEntity->getNode();
    const ks::Mat4& worldMatrix = node != nullptr ? node->getWorldMatrix() : IDENTITY;

    const auto off = [](float channel) { return std::fabs(channel - 1) > 1e-4F; };
    const bool needColor = off(_nodeColor.r) || off(_nodeColor.g) || off(_nodeColor.b) ||
                           off(_nodeColor.a) || _premultipliedAlpha;
    const float opacity = _renderEntity->getOpacity();
    // With opacity 0.5, a baked alpha of 200 and a baked red of 100 under a white node colour,
    // alpha becomes 100 and red stays 100; when premultiplied, red becomes 100 * 100 / 255 = 39.2,
    // so 39. The dark colour takes the same weight, and its fourth byte is 255 when premultiplied
    // and 0 otherwise.
    const auto convert = [&](const CachedColor& baked) {
        const float alpha = opacity * float(baked.light[3]);
        const float weight = _premultipliedAlpha ? alpha / 255 : 1;
        DrawColor out;
        out.light = {roundColorByte(_nodeColor.r * weight * baked.light[0]),
                     roundColorByte(_nodeColor.g * weight * baked.light[1]),
                     roundColorByte(_nodeColor.b * weight * baked.light[2]), roundColorByte(alpha)};
        out.dark = {roundColorByte(_nodeColor.r * weight * baked.dark[0]),
                    roundColorByte(_nodeColor.g * weight * baked.dark[1]),
                    roundColorByte(_nodeColor.b * weight * baked.dark[2]),
                    uint8_t(_premultipliedAlpha ? 255 : 0)};
        return out;
    };
    std::size_t colorIndex = 0;
    DrawColor color;
    if (needColor) color = convert(frame.colors[0]);

    const auto* sourceVertices = reinterpret_cast<const float*>(frame.vertices.data());
    const auto* sourceIndices = reinterpret_cast<const uint16_t*>(frame.indices.data());
    std::size_t floatOffset = 0;
    std::size_t indexOffset = 0;
    for (std::size_t k = 0; k < frame.segments.size(); ++k) {
        const CachedSegment& segment = frame.segments[k];
        // Draw infos are kept from frame to frame and made only when a frame has more segments
        // than those rendered before it.
        if (k >= _drawInfos.size()) {
            auto* created = new ks::RenderDrawInfo();
            created->setDrawInfoType(ks::DrawInfoKind::MIDDLEWARE_RANGE);
            _drawInfos.push_back(created);
        }
        ks::RenderDrawInfo* drawInfo = _drawInfos[k];
        _renderEntity->addDynamicRenderDrawInfo(drawInfo);
        ks::TextureBase* texture =
            segment.texture != nullptr ? segment.texture->getRealTexture() : nullptr;
        drawInfo->setTexture(texture != nullptr ? texture->getGFXTexture() : nullptr);
        drawInfo->setSampler(texture != nullptr ? texture->getGFXSampler() : nullptr);

        drawInfo->setMaterial(
            _materials.request(_material, blendFactorsFor(segment.blendMode, _premultipliedAlpha),
                               _useTint, _batchEnabled));

        const auto floatCount = std::size_t(segment.vertexFloatCount);
        const std::size_t vertexBytes = floatCount * sizeof(float);
        // Room is made before the position is read, so that the start noted is where the append
        // will write.
        vertexStage.ensureRoom(vertexBytes, true);
        const std::size_t vertexStart = vertexStage.writePosition();
        vertexStage.appendBytes(sourceVertices + floatOffset, vertexBytes);
        // A write that did not fit leaves the stage where it was: nothing of it to touch up.
        const bool vertexWritten = vertexStage.writePosition() == vertexStart + vertexBytes;
        // Changes go to the copy in the stage; the baked frame stays as it is, since other players
        // may read it too.
        auto* target = reinterpret_cast<float*>(vertexStage.data() + vertexStart);
        for (std::size_t v = 0; vertexWritten && v < floatCount; v += CACHED_VERTEX_FLOATS) {
            float* vertex = target + v;
            // With batching on, positions are written in world space; otherwise they stay in the
            // skeleton's own space.
            if (_batchEnabled) {
                ks::Vec3 position(vertex[0], vertex[1], 0);
                ks::Vec3::transformMat4(position, worldMatrix, position);
                vertex[0] = position.x;
                vertex[1] = position.y;
                vertex[2] = position.z;
            }
            if (needColor) {
                const std::size_t source = floatOffset + v;
                // Runs left empty (an attachment clipped away) are passed over too.
                bool advanced = false;
                // vertexFloatOffset is where a run ends, exclusive, counted over the whole frame.
                // With runs ending at 28, 28 and 56, the vertex at float 28 passes the first and
                // the empty second and takes the third. The last run is never left.
                while (colorIndex + 1 < frame.colors.size() &&
                       source >= std::size_t(frame.colors[colorIndex].vertexFloatOffset)) {
                    ++colorIndex;
                    advanced = true;
                }
                if (advanced) color = convert(frame.colors[colorIndex]);
                std::memcpy(vertex + 5, color.light.data(), 4);
                std::memcpy(vertex + 6, color.dark.data(), 4);
            }
        }

        const auto indexCount = std::size_t(segment.indexCount);
        const std::size_t indexBytes = indexCount * sizeof(uint16_t);
        indexStage.ensureRoom(indexBytes, true);
        const std::size_t indexStart = indexStage.writePosition();
        indexStage.appendBytes(sourceIndices + indexOffset, indexBytes);
        // Baked indices count from the first vertex of their segment, so they are raised by the
        // vertices already in the stage: with 28 bytes to a vertex, a start at byte 2800 is vertex
        // 100, and index 3 becomes 103.
        if (indexStage.writePosition() == indexStart + indexBytes) {
            auto* indices = reinterpret_cast<uint16_t*>(indexStage.data() + indexStart);
            const auto raise = uint16_t(vertexStart / VERTEX_BYTES);
            for (std::size_t i = 0; i < indexCount; ++i) indices[i] = uint16_t(indices[i] + raise);
        }
        drawInfo->setMeshBuffer(meshBuffer->currentUIMeshBuffer());
        drawInfo->setIndexOffset(uint32_t(indexStart / 2));
        drawInfo->setIbCount(uint32_t(indexCount));

        // These follow the baked arrays, not the stages, so they move on even when a write did not
        // fit.
        floatOffset += floatCount;
        indexOffset += indexCount;
    }

    if (_attachEnabled) {
        for (const ks::Mat4& bone : frame.bones) {
            attachInfo->ensureRoom(sizeof bone.m, true);
            attachInfo->appendBytes(bone.m, sizeof bone.m);
        }
    }
}

Animation* SkeletonCacheAnimation::findAnimation(const std::string& name) const {
    return _skeletonCache->findAnimation(name);
}
Skeleton* SkeletonCacheAnimation::getSkeleton() const { return _skeletonCache->getSkeleton(); }
Bone* SkeletonCacheAnimation::findBone(const std::string& name) const {
    return _skeletonCache->findBone(name);
}
Slot* SkeletonCacheAnimation::findSlot(const std::string& name) const {
    return _skeletonCache->findSlot(name);
}
Attachment* SkeletonCacheAnimation::getAttachment(const std::string& slotName,
                                                  const std::string& attachmentName) const {
    return _skeletonCache->getAttachment(slotName, attachmentName);
}
// These three pose the cache's own skeleton and drop no frames here, so what is already baked
// still shows, unlike after setSkin.
void SkeletonCacheAnimation::setToSetupPose() { _skeletonCache->setToSetupPose(); }
void SkeletonCacheAnimation::setBonesToSetupPose() { _skeletonCache->setBonesToSetupPose(); }
void SkeletonCacheAnimation::setSlotsToSetupPose() { _skeletonCache->setSlotsToSetupPose(); }

void SkeletonCacheAnimation::setSkin(const std::string& skinName) {
    _skeletonCache->setSkin(skinName);
    _skeletonCache->resetAllCaches();
}

bool SkeletonCacheAnimation::setAttachment(const std::string& slotName,
                                           const std::string& attachmentName) {
    _skeletonCache->setAttachment(slotName, attachmentName);
    _skeletonCache->resetAllCaches();
    return true;
}

// Players of this animation bake it again in their next update, up to the frame they need.
void SkeletonCacheAnimation::updateAnimationCache(const std::string& animationName) {
    _skeletonCache->resetCache(animationName);
}

void SkeletonCacheAnimation::updateAllAnimationCache() { _skeletonCache->resetAllCaches(); }

// Scales to 0..1, so 255 on a channel is exactly 1 and white lets the render skip recolouring.
// Nothing is clamped here; roundColorByte does that when the bytes are made.
void SkeletonCacheAnimation::setColor(float r, float g, float b, float a) {
    _nodeColor.r = r / 255;
    _nodeColor.g = g / 255;
    _nodeColor.b = b / 255;
    _nodeColor.a = a / 255;
}

void SkeletonCacheAnimation::setBatchEnabled(bool enabled) {
    // Cached materials were requested with the old flag, so a real change throws them away;
    // setting the same value keeps them.
    if (enabled != _batchEnabled) _materials.invalidate();
    _batchEnabled = enabled;
}

void SkeletonCacheAnimation::setMaterial(ks::Material* material) {
    _material = material;
    _materials.invalidate();
}

se::Object* SkeletonCacheAnimation::getSharedBufferOffset() const {
    return _sharedBufferOffset != nullptr ? _sharedBufferOffset->scriptArray() : nullptr;
}

void SkeletonCacheAnimation::beginSchedule() { MiddlewareManager::getInstance()->attach(this); }

void SkeletonCacheAnimation::stopSchedule() {
    if (MiddlewareManager* manager = MiddlewareManager::getInstanceIfExists())
        manager->detach(this);
    emptyBuffer(_sharedBufferOffset);
}

} // namespace spine
