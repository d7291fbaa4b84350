/*
 * Draws a posed skeleton by appending its vertices and indices to shared middleware buffers and
 * describing them with draw infos on the render entity. An init method supplies the skeleton
 * together with flags or a registry hold saying what to free later, and initialize makes the
 * clipper that render uses unchecked. render walks the slots in draw order: it computes world
 * vertices, clips them, applies colours and the vertex effect, then groups runs of equal texture
 * and blend mode. Replacing or dropping a skeleton goes through takeSkeleton, which empties the
 * members, and freeSkeleton, which deletes.
 */
#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dAtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine-glue/Kestrel2dTextureLoader.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine-glue/VertexEffectDelegate.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonClipping.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/VertexEffect.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/renderer/core/MaterialInstance.h"

#include <algorithm>
#include <cstring>

namespace spine {

namespace {

using ks::middleware::IOBuffer;
using ks::middleware::IOTypedArray;
using ks::middleware::MeshBuffer;
using ks::middleware::MiddlewareManager;

// Position takes three floats, texture coordinates two, and the four colour bytes share the space
// of one float. The second stride adds one more such slot for the dark colour, giving 28 bytes
// instead of 24.
constexpr std::size_t STRIDE_ONE_COLOR = 6; // floats per vertex
constexpr std::size_t STRIDE_TWO_COLOR = 7;

// A string without a buffer becomes empty text, so a %s in the log calls never receives null.
const char* textOf(const String& text) { return text.buffer() != nullptr ? text.buffer() : ""; }

// Drops the fraction, so 127.5 becomes 127. Going through int32 keeps values just above 255
// defined; they wrap rather than clamp, 256 giving 0.
uint8_t toByte(float value) { return static_cast<uint8_t>(static_cast<int32_t>(value)); }

Kestrel2dTextureLoader* textureLoader() {
    // Built on first use and shared by the atlases that initFromFile opens, so no renderer owns or
    // deletes it.
    static Kestrel2dTextureLoader loader;
    return &loader;
}

// Scratch space of the bounding-box queries, shared by all renderers.
IOBuffer& boundsScratch() {
    static IOBuffer buffer(1024);
    return buffer;
}

// A debug record that does not fit is skipped whole and flags the buffer.
void appendDebugRecord(IOTypedArray* buffer, float type, const float* values, std::size_t count) {
    if (buffer == nullptr) return;
    // The two extra floats are the type and the value count that precede the values. A region's 8
    // corner values need (8 + 2) * 4 = 40 bytes.
    const std::size_t bytes = (count + 2) * sizeof(float);
    if (buffer->writePosition() + bytes > buffer->capacity()) {
        buffer->setOverflow(true);
        return;
    }
    buffer->appendFloat(type);
    buffer->appendFloat(static_cast<float>(count));
    buffer->appendBytes(values, count * sizeof(float));
}

// The light and dark colours of one vertex, as written into the vertex records.
struct VertexColors {
    uint8_t light[4];
    uint8_t dark[4];
};

void writeColors(float* vertex, std::size_t stride, const VertexColors& colors) {
    // The bytes are copied as they are, not converted to a number. Slot 6 exists only in the
    // two-colour layout; in the other one it would be the next vertex's x.
    std::memcpy(vertex + 5, colors.light, 4);
    if (stride == STRIDE_TWO_COLOR) std::memcpy(vertex + 6, colors.dark, 4);
}

} // namespace

SkeletonRenderer* SkeletonRenderer::create(const std::string& skeletonDataFile,
                                           const std::string& atlasFile, float scale) {
    auto* renderer = new SkeletonRenderer();
    // A failed load is only logged, so the renderer is returned even then, without a skeleton. The
    // methods here check for that.
    renderer->initFromJsonFile(skeletonDataFile, atlasFile, scale);
    return renderer;
}

SkeletonRenderer::SkeletonRenderer() = default;

SkeletonRenderer::SkeletonRenderer(Skeleton* skeleton, bool ownsSkeleton, bool ownsSkeletonData,
                                   bool ownsAtlas)
    : _ownsSkeletonData(ownsSkeletonData),
      _ownsSkeleton(ownsSkeleton),
      _ownsAtlas(ownsAtlas),
      _skeleton(skeleton) {
    // Qualified with the class name: a subclass is not yet constructed at this point, so none of
    // its overrides could run.
    SkeletonRenderer::initialize();
}

SkeletonRenderer::~SkeletonRenderer() {
    if (_effectDelegate != nullptr) _effectDelegate->release();
    _effectDelegate = nullptr;
    // Goes through the same path as replacing a skeleton, so owned objects are deleted and a
    // registry hold is given back.
    releaseSkeleton();
    delete _clipper;
    _clipper = nullptr;
    // The entity lists this frame's draw infos: it forgets them before they go.
    if (_renderEntity) _renderEntity->clearDynamicRenderDrawInfos();
    _renderEntity.reset();
    for (ks::RenderDrawInfo* info : _drawInfos) delete info;
    _drawInfos.clear();
    _materials.clear();
    // Must come before the two buffers are deleted, because it empties them after leaving the
    // manager.
    SkeletonRenderer::stopSchedule();
    delete _debugBuffer;
    _debugBuffer = nullptr;
    delete _sharedBufferOffset;
    _sharedBufferOffset = nullptr;
}

void SkeletonRenderer::releaseSkeleton() {
    // The members are already cleared when the deletes start, so code reached from them, such as
    // the registry's destroy callback, does not meet half-freed pointers in this renderer.
    SkeletonHold hold = takeSkeleton();
    freeSkeleton(hold);
}

// Moves what this renderer must free into the hold and forgets the rest. The ownership flags are
// read here, so an init method has to release the old skeleton before it sets flags for the new
// one.
SkeletonRenderer::SkeletonHold SkeletonRenderer::takeSkeleton() {
    SkeletonHold hold;
    if (_skeleton != nullptr && !_ownsSkeleton) {
        // A skeleton that stays must not keep showing the copies deleted with the hold.
        for (Slot* slot : _skeleton->getSlots()) {
            for (const auto& created : _createdAttachments) {
                if (slot->getAttachment() == created.first) slot->setAttachment(nullptr);
            }
        }
    }
    if (_skeleton != nullptr) {
        if (_ownsSkeleton) hold.skeleton = _skeleton;
        // The data is reached through the skeleton, so it has to be fetched before the skeleton
        // pointer is cleared.
        if (_ownsSkeletonData) hold.data = _skeleton->getData();
    }
    _skeleton = nullptr;
    hold.createdAttachments = std::move(_createdAttachments);
    // A moved-from vector has no promised content; clearing it makes sure that no copy is listed
    // twice.
    _createdAttachments.clear();
    _reportedMeshes.clear(); // their attachments go with the skeleton
    hold.heldData = _heldData;
    _heldData = nullptr;
    if (_ownsAtlas) hold.atlas = _atlas;
    _atlas = nullptr;
    hold.loader = _attachmentLoader;
    _attachmentLoader = nullptr;
    return hold;
}

// The order follows who points at whom: the skeleton goes before the data it was built on, the
// attachment copies after the slots that showed them, and the atlas and loader last. Null members
// are harmless to delete.
void SkeletonRenderer::freeSkeleton(SkeletonHold& hold) {
    delete hold.skeleton;
    delete hold.data;
    for (const auto& [attachment, vertices] : hold.createdAttachments) {
        delete vertices;
        delete attachment;
    }
    if (hold.heldData != nullptr) {
        // When the registry no longer exists, its teardown has already deleted the held entry.
        // Should a new registry have been made since, it ignores data it does not know.
        if (SkeletonDataMgr* registry = SkeletonDataMgr::getInstanceIfExists())
            registry->releaseData(hold.heldData);
    }
    delete hold.atlas;
    delete hold.loader;
    // Leaves nothing in the hold, so a second call with it would delete nothing twice.
    hold = SkeletonHold{};
}

void SkeletonRenderer::setRenderEntity(ks::RenderEntity* entity) {
    // The old entity lists draw infos that belong to this renderer and are refilled or deleted
    // later, so it must forget them before the switch.
    if (_renderEntity && _renderEntity != entity) _renderEntity->clearDynamicRenderDrawInfos();
    _renderEntity = entity;
}

void SkeletonRenderer::update(float /*dt*/) {}

void SkeletonRenderer::initialize() {
    // The null checks let the init methods call this repeatedly; clipper and offset buffer are
    // made once and then kept across skeleton changes.
    if (_clipper == nullptr) _clipper = new SkeletonClipping();
    if (_sharedBufferOffset == nullptr) {
        _sharedBufferOffset = new IOTypedArray(se::Object::TypedArrayType::UINT32, 8);
    }
    if (_skeleton == nullptr) return;
    _skeleton->setToSetupPose();
    // The setup pose changes local bone values only. Drawing and the bounds read world values, so
    // these are computed at once.
    _skeleton->updateWorldTransform();
}

void SkeletonRenderer::initWithSkeleton(Skeleton* skeleton, bool ownsSkeleton,
                                        bool ownsSkeletonData, bool ownsAtlas) {
    // Passing the current skeleton again only changes the flags and resets the pose. Releasing it
    // first could delete the very object being set.
    if (skeleton != _skeleton) releaseSkeleton(); // a second init replaces what the first made
    _skeleton = skeleton;
    _ownsSkeleton = ownsSkeleton;
    _ownsSkeletonData = ownsSkeletonData;
    _ownsAtlas = ownsAtlas;
    initialize();
}

void SkeletonRenderer::initWithUUID(const std::string& uuid) {
    _uuid = uuid;
    // The hold is taken before the old skeleton is released, so an unknown key leaves the renderer
    // with the skeleton it had.
    SkeletonData* data = SkeletonDataMgr::getInstance()->retainData(uuid);
    if (data == nullptr) {
        KS_LOG_ERROR("Spine: no skeleton data registered under %s", uuid.c_str());
        return;
    }
    releaseSkeleton();
    _ownsSkeleton = true;
    // Set after releaseSkeleton, which clears this member. Keeping the data pointer rather than
    // the key lets the hold go back to the right entry even if the key has since been replaced.
    _heldData = data;
    _skeleton = new Skeleton(data);
    // The registry owns the data; this renderer gives back its hold instead of deleting it.
    _ownsSkeletonData = false;
    initialize();
}

template <typename Reader>
void SkeletonRenderer::initFromFile(const std::string& skeletonDataFile,
                                    const std::string& atlasFile, float scale, const char* what) {
    // Atlas, loader and data are built in locals first, so a file that cannot be read leaves the
    // present skeleton untouched.
    auto* atlas = new Atlas(String(atlasFile.c_str()), textureLoader(), true);
    auto* loader = new Kestrel2dAtlasAttachmentLoader(atlas);
    Reader reader(loader);
    reader.setScale(scale);
    SkeletonData* data = reader.readSkeletonDataFile(String(skeletonDataFile.c_str()));
    if (data == nullptr) {
        const char* error = reader.getError().buffer();
        KS_LOG_ERROR("Spine: cannot read %s skeleton data %s: %s", what, skeletonDataFile.c_str(),
                     error != nullptr ? error : "");
        // The loader was built on the atlas, so it goes first, in reverse order of creation.
        delete loader;
        delete atlas;
        return;
    }
    // Only now, with the new data read, is the old skeleton given up. The members and flags below
    // must be set after this call, which reads the old ones.
    releaseSkeleton();
    _atlas = atlas;
    _attachmentLoader = loader;
    _ownsSkeleton = true;
    _ownsAtlas = true;
    _skeleton = new Skeleton(data);
    _ownsSkeletonData = true;
    initialize();
}

void SkeletonRenderer::initFromJsonFile(const std::string& skeletonDataFile,
                                        const std::string& atlasFile, float scale) {
    initFromFile<SkeletonJson>(skeletonDataFile, atlasFile, scale, "JSON");
}

void SkeletonRenderer::initFromBinaryFile(const std::string& skeletonDataFile,
                                          const std::string& atlasFile, float scale) {
    initFromFile<SkeletonBinary>(skeletonDataFile, atlasFile, scale, "binary");
}

void SkeletonRenderer::emptyBuffer(IOTypedArray* buffer) {
    if (buffer == nullptr) return;
    buffer->rewind();
    buffer->setOverflow(false);
    // Clears the whole capacity, not just the part written, so a script looking at the array finds
    // no values left from an earlier frame.
    if (buffer->data() != nullptr) std::memset(buffer->data(), 0, buffer->capacity());
}

void SkeletonRenderer::beginSchedule() { MiddlewareManager::getInstance()->attach(this); }

void SkeletonRenderer::stopSchedule() {
    // Nothing to leave when the manager is already gone.
    if (MiddlewareManager* manager = MiddlewareManager::getInstanceIfExists())
        manager->detach(this);
    // The buffers are emptied even when there is no manager to leave; null ones are skipped.
    emptyBuffer(_sharedBufferOffset);
    emptyBuffer(_debugBuffer);
}

// ---- pose and data ------------------------------------------------------------------------

void SkeletonRenderer::updateWorldTransform() {
    if (_skeleton != nullptr) _skeleton->updateWorldTransform();
}

void SkeletonRenderer::setToSetupPose() {
    if (_skeleton != nullptr) _skeleton->setToSetupPose();
}

void SkeletonRenderer::setBonesToSetupPose() {
    if (_skeleton != nullptr) _skeleton->setBonesToSetupPose();
}

void SkeletonRenderer::setSlotsToSetupPose() {
    if (_skeleton != nullptr) _skeleton->setSlotsToSetupPose();
}

Bone* SkeletonRenderer::findBone(const std::string& name) const {
    return _skeleton != nullptr ? _skeleton->findBone(String(name.c_str())) : nullptr;
}

Slot* SkeletonRenderer::findSlot(const std::string& name) const {
    return _skeleton != nullptr ? _skeleton->findSlot(String(name.c_str())) : nullptr;
}

void SkeletonRenderer::setSkin(const std::string& skinName) {
    if (_skeleton == nullptr) return;
    _skeleton->setSkin(skinName.empty() ? String() : String(skinName.c_str()));
    // Slots return to their setup attachments so that the new skin shows. This also undoes
    // attachments that setAttachment or an animation had put in place.
    _skeleton->setSlotsToSetupPose();
}

void SkeletonRenderer::setSkin(const char* skinName) {
    // A null name is treated like an empty one.
    setSkin(std::string(skinName != nullptr ? skinName : ""));
}

Attachment* SkeletonRenderer::getAttachment(const std::string& slotName,
                                            const std::string& attachmentName) const {
    if (_skeleton == nullptr) return nullptr;
    return _skeleton->getAttachment(String(slotName.c_str()), String(attachmentName.c_str()));
}

bool SkeletonRenderer::setAttachment(const std::string& slotName,
                                     const std::string& attachmentName) {
    if (_skeleton == nullptr) return true;
    _skeleton->setAttachment(String(slotName.c_str()),
                             attachmentName.empty() ? String() : String(attachmentName.c_str()));
    // The result is true in all cases, also without a skeleton, so it does not tell whether the
    // attachment was found.
    return true;
}

// ---- settings ------------------------------------------------------------------------------

void SkeletonRenderer::setColor(float r, float g, float b, float a) {
    // Channels come in as 0 to 255 and are kept as 0 to 1, so 51 becomes 0.2. render uses the red,
    // green and blue kept here but takes its alpha from the entity's opacity.
    _nodeColor.r = r / 255.0F;
    _nodeColor.g = g / 255.0F;
    _nodeColor.b = b / 255.0F;
    _nodeColor.a = a / 255.0F;
}

void SkeletonRenderer::setBatchEnabled(bool enabled) {
    // Materials are requested with the batch flag, so the cached ones are dropped when it really
    // changes. The comparison has to precede the assignment.
    if (enabled != _batchEnabled) _materials.invalidate();
    _batchEnabled = enabled;
}

void SkeletonRenderer::setSlotsRange(int32_t startSlotIndex, int32_t endSlotIndex) {
    // The bounds are slot data indices and both ends are drawn; -1 for both means the whole
    // skeleton. See render for how the walk applies them.
    _startSlotIndex = startSlotIndex;
    _endSlotIndex = endSlotIndex;
}

void SkeletonRenderer::setVertexEffectDelegate(VertexEffectDelegate* effectDelegate) {
    if (effectDelegate == _effectDelegate) return;
    // The new delegate is retained before the old one is released, so it survives even if the old
    // one held the last other reference to it.
    if (effectDelegate != nullptr) effectDelegate->addRef();
    if (_effectDelegate != nullptr) _effectDelegate->release();
    _effectDelegate = effectDelegate;
}

void SkeletonRenderer::setMaterial(ks::Material* material) {
    _material = material;
    // Cached materials were requested for the previous base material and must not be reused with
    // this one.
    _materials.invalidate();
}

se::Object* SkeletonRenderer::getDebugData() const {
    // Null until the first render that gets as far as drawing with a debug option on, because the
    // buffer is made there.
    return _debugBuffer != nullptr ? _debugBuffer->scriptArray() : nullptr;
}

se::Object* SkeletonRenderer::getSharedBufferOffset() const {
    return _sharedBufferOffset != nullptr ? _sharedBufferOffset->scriptArray() : nullptr;
}

void SkeletonRenderer::setSlotTexture(const std::string& slotName, ks::Texture2D* texture,
                                      bool createAttachment) {
    // Gives the slot's region or mesh a texture of its own, shown in full and at the texture's
    // size. With createAttachment the slot gets a private copy; without it the attachment is
    // changed in place, which shows wherever else that attachment is used.
    if (_skeleton == nullptr || texture == nullptr) return;
    Slot* slot = _skeleton->findSlot(String(slotName.c_str()));
    if (slot == nullptr || slot->getAttachment() == nullptr) return;
    Attachment* attachment = slot->getAttachment();
    const auto w = static_cast<float>(texture->getWidth());
    const auto h = static_cast<float>(texture->getHeight());
    if (createAttachment) {
        attachment = attachment->copy();
        slot->setAttachment(attachment);
        // Listed at once, with the vertices still null, so the copy is freed with the skeleton
        // whichever way this method ends. The vertices are filled in below if there are any.
        _createdAttachments.emplace_back(attachment, nullptr);
    }
    AttachmentVertices* vertices = nullptr;
    Vector<float>* uvs = nullptr;
    if (attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
        auto* region = static_cast<RegionAttachment*>(attachment);
        region->setRegionWidth(w);
        region->setRegionHeight(h);
        region->setRegionOriginalWidth(w);
        region->setRegionOriginalHeight(h);
        region->setWidth(w);
        region->setHeight(h);
        region->setUVs(0, 0, 1, 1, false);
        // The corner offsets derive from the sizes set above, so they are recomputed last.
        region->updateOffset();
        if (createAttachment) {
            // The copied attachment still refers to the original's vertex object. That object is
            // copied too, or the coordinates and texture written below would also change the
            // original.
            auto* old = AttachmentVertices::of(region->getRendererObject());
            if (old != nullptr) {
                _createdAttachments.back().second = old->copy();
                region->setRendererObject(_createdAttachments.back().second);
            }
        }
        vertices = AttachmentVertices::of(region->getRendererObject());
        uvs = &region->getUVs();
    } else if (attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
        auto* mesh = static_cast<MeshAttachment*>(attachment);
        mesh->setRegionWidth(w);
        mesh->setRegionHeight(h);
        mesh->setRegionOriginalWidth(w);
        mesh->setRegionOriginalHeight(h);
        mesh->setWidth(w);
        mesh->setHeight(h);
        mesh->setRegionU(0);
        mesh->setRegionV(0);
        mesh->setRegionU2(1);
        mesh->setRegionV2(1);
        // The coordinates follow the degrees, which are 0: they stay unrotated.
        mesh->setRegionRotate(true);
        mesh->setRegionDegrees(0);
        // Derives the mesh's coordinates from the region bounds and degrees, so it must follow
        // those setters.
        mesh->updateUVs();
        if (createAttachment) {
            auto* old = AttachmentVertices::of(mesh->getRendererObject());
            if (old != nullptr) {
                _createdAttachments.back().second = old->copy();
                mesh->setRendererObject(_createdAttachments.back().second);
            }
        }
        vertices = AttachmentVertices::of(mesh->getRendererObject());
        uvs = &mesh->getUVs();
    }
    // Other attachment types, and ones without a vertex object, stop here with their texture
    // unchanged. A copy made above remains in the slot.
    if (vertices == nullptr || uvs == nullptr) return;
    Triangles& triangles = *vertices->_triangles;
    // Coordinates lie flat as u, v, so 8 floats make 4 pairs. The loop stops at the shorter of the
    // pairs and the vertices.
    const std::size_t pairs = uvs->size() / 2;
    for (std::size_t i = 0; i < std::size_t(triangles.vertCount) && i < pairs; ++i) {
        triangles.verts[i].u = (*uvs)[2 * i];
        triangles.verts[i].v = (*uvs)[2 * i + 1];
    }
    ks::IntrusivePtr<ks::middleware::Texture2D> middlewareTexture(new ks::middleware::Texture2D());
    middlewareTexture->setRealTexture(texture);
    vertices->_texture = middlewareTexture;
}

// ---- materials -----------------------------------------------------------------------------

// ---- render --------------------------------------------------------------------------------

void SkeletonRenderer::render(float /*dt*/) {
    KS_CHECK_MAIN_THREAD("SkeletonRenderer::render");
    if (_skeleton == nullptr || _renderEntity == nullptr) return;
    // Last frame's draw infos are dropped before any early return, so a skeleton that is not drawn
    // now leaves nothing stale on the entity.
    _renderEntity->clearDynamicRenderDrawInfos();
    emptyBuffer(_sharedBufferOffset);

    MiddlewareManager* manager = MiddlewareManager::getInstance();
    if (!manager->isRendering) return;
    IOTypedArray* attachInfo =
        manager->getAttachInfoMgr() != nullptr ? manager->getAttachInfoMgr()->writer() : nullptr;
    if (attachInfo == nullptr) return;
    // Notes where this skeleton's bone matrices will begin, counted in 4-byte units: a write
    // position of 256 bytes is stored as 64. It has to be read before the matrices are appended.
    if (_sharedBufferOffset != nullptr)
        _sharedBufferOffset->appendUint32(static_cast<uint32_t>(attachInfo->writePosition() / 4));

    Color& skeletonColor = _skeleton->getColor();
    if (skeletonColor.a == 0) return;

    static const ks::Mat4 IDENTITY;
    ks::Node* node = _renderEntity->getNode();
    // Used only for batched vertices; without a node they keep their own coordinates.
    const ks::Mat4& worldMatrix = node != nullptr ? node->getWorldMatrix() : IDENTITY;

    // With both bounds at -1 the range is open from the start. Otherwise it opens at the start
    // slot, in draw order and not by index: for start 2 and end 4, the order 0, 2, 7, 4, 5 draws
    // 2, 7 and 4.
    bool inRange = _startSlotIndex == -1 && _endSlotIndex == -1;
    MeshBuffer* meshBuffer = manager->meshBufferFor(_useTint ? 7 : 6);
    if (meshBuffer == nullptr) return;
    const std::size_t stride = _useTint ? STRIDE_TWO_COLOR : STRIDE_ONE_COLOR;
    const std::size_t strideBytes = stride * sizeof(float);
    IOBuffer& vertexStage = meshBuffer->vertexStage();
    IOBuffer& indexStage = meshBuffer->indexStage();

    const bool debugging = _debugSlotsEnabled || _debugMeshEnabled || _debugBonesEnabled;
    if (debugging) {
        if (_debugBuffer == nullptr) {
            _debugBuffer =
                new IOTypedArray(se::Object::TypedArrayType::FLOAT32, MAX_DEBUG_BUFFER_SIZE);
        }
        // The debug buffer is kept between frames, so records and the overflow flag of the
        // previous one are cleared first.
        _debugBuffer->rewind();
        _debugBuffer->setOverflow(false);
    }
    // Null when no debug option is on, which makes appendDebugRecord do nothing.
    IOTypedArray* debugBuffer = debugging ? _debugBuffer : nullptr;

    VertexEffect* effect =
        _effectDelegate != nullptr ? _effectDelegate->getVertexEffect() : nullptr;
    // Paired with end after the walk. The early returns lie above this line, and the loop leaves
    // slots with continue, so the pair stays balanced.
    if (effect != nullptr) effect->begin(*_skeleton);

    ks::RenderDrawInfo* currentDrawInfo = nullptr;
    ks::TextureBase* currentTexture = nullptr;
    // No blend mode has this value, so the first attachment drawn opens a draw info even when its
    // texture is null.
    int32_t currentBlendMode = -1;
    std::size_t drawInfoIndex = 0;
    uint32_t currentIndexCount = 0;
    const float opacity = _renderEntity->getOpacity();

    // The attachment's vertices and indices are built here, then appended to the stages.
    static std::vector<float> vertexScratch;
    // Static, like the other scratch vectors, to keep the capacity from call to call. That works
    // because rendering stays on the main thread.
    static std::vector<uint16_t> indexScratch;
    static std::vector<float> debugScratch;

    Vector<Slot*>& drawOrder = _skeleton->getDrawOrder();
    for (std::size_t i = 0; i < drawOrder.size(); ++i) {
        Slot* slot = drawOrder[i];
        if (!slot->getBone().isActive()) continue;

        const int32_t slotIndex = slot->getData().getIndex();
        if (_startSlotIndex >= 0) {
            if (!inRange && slotIndex == _startSlotIndex) inRange = true;
        }
        if (!inRange) {
            // Skipped slots are still reported to the clipper. A clip ends at a given slot, and if
            // that slot were passed over silently the clip would run on over later ones.
            _clipper->stopClip(*slot);
            continue;
        }
        // Closes the range after the end slot, which is itself still drawn in this pass.
        inRange = _endSlotIndex < 0 || slotIndex != _endSlotIndex;

        Attachment* attachment = slot->getAttachment();
        if (attachment == nullptr) {
            _clipper->stopClip(*slot);
            continue;
        }

        const bool isRegion = attachment->getRTTI().isExactly(RegionAttachment::rtti);
        const bool isMesh = !isRegion && attachment->getRTTI().isExactly(MeshAttachment::rtti);
        if (!isRegion && !isMesh) {
            if (attachment->getRTTI().isExactly(ClippingAttachment::rtti)) {
                // No stopClip follows here: the clip has to stay active for the slots after this
                // one, until its end slot is reached.
                _clipper->startClip(*slot, static_cast<ClippingAttachment*>(attachment));
            } else {
                _clipper->stopClip(*slot);
            }
            continue;
        }

        AttachmentVertices* attachmentVertices = nullptr;
        Color* attachmentColor = nullptr;
        if (isRegion) {
            auto* region = static_cast<RegionAttachment*>(attachment);
            attachmentVertices = AttachmentVertices::of(region->getRendererObject());
            attachmentColor = &region->getColor();
        } else {
            auto* mesh = static_cast<MeshAttachment*>(attachment);
            attachmentVertices = AttachmentVertices::of(mesh->getRendererObject());
            attachmentColor = &mesh->getColor();
        }
        if (attachmentVertices == nullptr || attachmentColor->a == 0 ||
            attachmentVertices->_texture == nullptr) {
            _clipper->stopClip(*slot);
            continue;
        }
        const Triangles& triangles = *attachmentVertices->_triangles;
        // An index past the vertices would reach another attachment's vertices or past the
        // buffer: the mesh is left out, the rest of the skeleton still draws.
        if (const int32_t bad = firstIndexPastVertices(triangles); bad >= 0) {
            // The vertex serial is part of the comparison, so a bad mesh is logged once rather
            // than each frame, yet is reported again if its vertices are replaced by ones with
            // another serial.
            const ReportedMesh reported(attachment, attachmentVertices->serial());
            if (std::find(_reportedMeshes.begin(), _reportedMeshes.end(), reported) ==
                _reportedMeshes.end()) {
                _reportedMeshes.push_back(reported);
                KS_LOG_ERROR(
                    "SkeletonRenderer: mesh \"%s\" of slot \"%s\" names vertex %d of "
                    "its %d vertices; the attachment is not drawn",
                    textOf(attachment->getName()), textOf(slot->getData().getName()), bad,
                    triangles.vertCount);
            }
            _clipper->stopClip(*slot);
            continue;
        }

        // Vertices.
        const auto vertCount = static_cast<std::size_t>(triangles.vertCount);
        // A true result forces a new draw info for this attachment, even with an unchanged texture
        // and blend mode. Room is made before the write positions and the current mesh buffer are
        // read further down.
        bool needNewDrawInfo = vertexStage.ensureRoom(vertCount * strideBytes, true);
        vertexScratch.assign(vertCount * stride, 0.0F);
        float* vertices = vertexScratch.data();
        for (std::size_t v = 0; v < vertCount; ++v) {
            const V3F_T2F_C4B& source = triangles.verts[v];
            float* target = vertices + v * stride;
            if (stride == STRIDE_ONE_COLOR) {
                // The source record has the same layout as a one-colour vertex, so it is copied
                // whole. Position and colour are overwritten afterwards; the depth is set to zero
                // here.
                std::memcpy(target, &source, sizeof source);
                target[2] = 0;
            } else {
                // In the two-colour layout just the coordinates are taken over. Depth stays at the
                // zero written by assign, and the position is computed next.
                target[3] = source.u;
                target[4] = source.v;
            }
        }
        if (isRegion) {
            // A region writes four corners whatever the vertex count, so with fewer vertices the
            // call would run past the scratch vector.
            if (vertCount >= 4) {
                static_cast<RegionAttachment*>(attachment)
                    ->computeWorldVertices(slot->getBone(), vertices, 0, stride);
            }
        } else {
            auto* mesh = static_cast<MeshAttachment*>(attachment);
            // The mesh's length counts floats, two per vertex. It is capped by the room available:
            // 24 floats against 10 vertices gives 20.
            const std::size_t length = std::min(mesh->getWorldVerticesLength(), vertCount * 2);
            mesh->computeWorldVertices(*slot, 0, length, vertices, 0, stride);
        }

        // Indices.
        const auto indexCount = static_cast<std::size_t>(triangles.indexCount);
        indexStage.ensureRoom(indexCount * 2, true);
        // Worked on as a copy, because the indices are raised later and the attachment's own must
        // stay as they are for the next frame.
        indexScratch.assign(triangles.indices, triangles.indices + indexCount);

        // Debug geometry.
        if (isRegion && _debugSlotsEnabled && vertCount >= 4) {
            // The outline is taken before clipping, the vertex effect and the world matrix, so it
            // shows the plain posed corners. Record type 1 holds four x, y pairs.
            float corners[8];
            for (std::size_t v = 0; v < 4; ++v) {
                corners[v * 2] = vertices[v * stride];
                corners[v * 2 + 1] = vertices[v * stride + 1];
            }
            appendDebugRecord(debugBuffer, 1, corners, 8);
        } else if (isMesh && _debugMeshEnabled) {
            debugScratch.clear();
            // Record type 2 writes out each index as a point, so shared corners repeat: 6 indices
            // give 12 floats.
            for (std::size_t k = 0; k < indexCount; ++k) {
                const std::size_t v = indexScratch[k];
                const bool valid = v < vertCount;
                debugScratch.push_back(valid ? vertices[v * stride] : 0.0F);
                debugScratch.push_back(valid ? vertices[v * stride + 1] : 0.0F);
            }
            appendDebugRecord(debugBuffer, 2, debugScratch.data(), debugScratch.size());
        }

        // Colours.
        const Color& slotColor = slot->getColor();
        // Four factors from 0 to 1 are scaled to the byte range. A half-transparent slot with the
        // rest opaque gives 127.5, stored as 127.
        const float alpha = skeletonColor.a * slotColor.a * attachmentColor->a * opacity * 255;
        // Nothing visible remains to be drawn. A debug record was already written above, so
        // outlines still appear for transparent slots.
        if (alpha == 0) {
            _clipper->stopClip(*slot);
            continue;
        }
        // Premultiplied colours are scaled by the alpha instead of 255, so full red at alpha 127.5
        // is stored as 127 rather than 255.
        const float multiplier = _premultipliedAlpha ? alpha : 255;
        // The slot's own colour is left out of these products, because its light and its dark
        // colour are each multiplied in separately below.
        const float red = _nodeColor.r * skeletonColor.r * attachmentColor->r * multiplier;
        const float green = _nodeColor.g * skeletonColor.g * attachmentColor->g * multiplier;
        const float blue = _nodeColor.b * skeletonColor.b * attachmentColor->b * multiplier;
        VertexColors colors{};
        colors.light[0] = toByte(red * slotColor.r);
        colors.light[1] = toByte(green * slotColor.g);
        colors.light[2] = toByte(blue * slotColor.b);
        colors.light[3] = toByte(alpha);
        // Without a dark colour the three dark bytes keep the zeros they were initialised with.
        if (slot->hasDarkColor()) {
            const Color& dark = slot->getDarkColor();
            colors.dark[0] = toByte(red * dark.r);
            colors.dark[1] = toByte(green * dark.g);
            colors.dark[2] = toByte(blue * dark.b);
        }
        // This byte is no transparency: it records whether the colours are premultiplied. It
        // reaches the buffer only in the two-colour layout.
        colors.dark[3] = _premultipliedAlpha ? 255 : 0;

        std::size_t writtenVertices = vertCount;
        if (_clipper->isClippingActive()) {
            // Coordinates start three floats into each record and share its stride. The clipper
            // puts its result in its own output vectors, so the scratch can be refilled from them.
            _clipper->clipTriangleList(vertices, indexScratch.data(), indexCount, vertices + 3,
                                       stride);
            Vector<unsigned short>& clippedTriangles = _clipper->outputTriangles();
            if (clippedTriangles.size() == 0) {
                _clipper->stopClip(*slot);
                continue;
            }
            Vector<float>& clippedVertices = _clipper->outputVertices();
            Vector<float>& clippedUVs = _clipper->outputUVs();
            writtenVertices = clippedVertices.size() / 2;
            // Clipping can yield more vertices than went in, so room is asked for again. The flag
            // is only ever raised here, which keeps an earlier true from the first request.
            if (vertexStage.ensureRoom(writtenVertices * strideBytes, true)) needNewDrawInfo = true;
            indexStage.ensureRoom(clippedTriangles.size() * 2, true);
            indexScratch.assign(clippedTriangles.buffer(),
                                clippedTriangles.buffer() + clippedTriangles.size());
            vertexScratch.assign(writtenVertices * stride, 0.0F);
            // Fetched again because assign may have moved the vector's storage.
            vertices = vertexScratch.data();
            for (std::size_t v = 0; v < writtenVertices; ++v) {
                float* target = vertices + v * stride;
                target[0] = clippedVertices[v * 2];
                target[1] = clippedVertices[v * 2 + 1];
                target[3] = clippedUVs[v * 2];
                target[4] = clippedUVs[v * 2 + 1];
                // The effect moves vertices after clipping, so the clip shape is tested against
                // the undistorted pose.
                if (effect != nullptr) effect->transform(target[0], target[1]);
                writeColors(target, stride, colors);
            }
        } else {
            for (std::size_t v = 0; v < writtenVertices; ++v) {
                float* target = vertices + v * stride;
                if (effect != nullptr) effect->transform(target[0], target[1]);
                writeColors(target, stride, colors);
            }
        }

        // Draw record.
        ks::TextureBase* texture = attachmentVertices->_texture->getRealTexture();
        const int32_t blendMode = slot->getData().getBlendMode();
        if (texture != currentTexture || blendMode != currentBlendMode || needNewDrawInfo) {
            // The previous draw info gets its index count now, as its run ends here. The last one
            // is closed after the loop.
            if (currentDrawInfo != nullptr) currentDrawInfo->setIbCount(currentIndexCount);
            // Draw infos are kept and reused from frame to frame; a new one is made only when this
            // frame needs more than any before it.
            if (drawInfoIndex >= _drawInfos.size()) {
                auto* created = new ks::RenderDrawInfo();
                created->setDrawInfoType(ks::DrawInfoKind::MIDDLEWARE_RANGE);
                _drawInfos.push_back(created);
            }
            currentDrawInfo = _drawInfos[drawInfoIndex];
            _renderEntity->addDynamicRenderDrawInfo(currentDrawInfo);

            currentDrawInfo->setMaterial(
                _materials.request(_material, blendFactorsFor(blendMode, _premultipliedAlpha),
                                   _useTint, _batchEnabled));
            currentDrawInfo->setTexture(texture != nullptr ? texture->getGFXTexture() : nullptr);
            currentDrawInfo->setSampler(texture != nullptr ? texture->getGFXSampler() : nullptr);
            currentDrawInfo->setMeshBuffer(meshBuffer->currentUIMeshBuffer());
            // Counted in 16-bit indices, not bytes: a write position of 300 becomes 150. It is
            // read before this attachment's indices are appended, so it marks the first of them.
            currentDrawInfo->setIndexOffset(static_cast<uint32_t>(indexStage.writePosition() / 2));
            currentBlendMode = blendMode;
            currentIndexCount = 0;
            ++drawInfoIndex;
            currentTexture = texture;
        }

        // Batched vertices are written in world space. This comes after clipping and the effect,
        // which both work in the skeleton's own space.
        if (_batchEnabled) {
            for (std::size_t v = 0; v < writtenVertices; ++v) {
                float* target = vertices + v * stride;
                ks::Vec3 position(target[0], target[1], 0);
                ks::Vec3::transformMat4(position, worldMatrix, position);
                target[0] = position.x;
                target[1] = position.y;
                target[2] = position.z;
            }
        }

        const std::size_t vertexBytes = writtenVertices * strideBytes;
        const std::size_t indexBytes = indexScratch.size() * 2;
        // Vertices without indices, or the reverse, are not written, so the two stages stay in
        // step.
        if (vertexBytes > 0 && indexBytes > 0) {
            const std::size_t before = vertexStage.writePosition();
            if (before >= strideBytes) {
                // The indices count from the attachment's first vertex and must count from the
                // start of the stage. With 240 bytes of 24-byte vertices already there, 10 is
                // added, so index 3 becomes 13. The position is read before the append that moves
                // it.
                const auto raise = static_cast<uint16_t>(before / strideBytes);
                for (uint16_t& index : indexScratch) index = static_cast<uint16_t>(index + raise);
            }
            vertexStage.appendBytes(vertices, vertexBytes);
            indexStage.appendBytes(indexScratch.data(), indexBytes);
            currentIndexCount += static_cast<uint32_t>(indexBytes / 2);
        }
        // Called after the drawing, so the slot at which a clip ends is itself still clipped.
        _clipper->stopClip(*slot);
    }

    // Ends a clip whose end slot never came up, which would otherwise carry over into the next
    // frame.
    _clipper->stopClip();
    if (effect != nullptr) effect->end();
    if (currentDrawInfo != nullptr) currentDrawInfo->setIbCount(currentIndexCount);

    if (_attachEnabled || _debugBonesEnabled) {
        Vector<Bone*>& bones = _skeleton->getBones();
        if (_debugBonesEnabled && debugBuffer != nullptr) {
            // 8 bytes for the record's type and value count. The bones' values are appended one at
            // a time below, each with its own check for room.
            if (debugBuffer->writePosition() + 8 > debugBuffer->capacity()) {
                debugBuffer->setOverflow(true);
            } else {
                debugBuffer->appendFloat(3);
                debugBuffer->appendFloat(static_cast<float>(bones.size() * 4));
            }
        }
        for (std::size_t b = 0; b < bones.size(); ++b) {
            Bone* bone = bones[b];
            // Laid out column by column: the x axis, the y axis, an unchanged z axis, then the
            // position in the last four values.
            const float matrix[16] = {bone->getA(),
                                      bone->getC(),
                                      0,
                                      0,
                                      bone->getB(),
                                      bone->getD(),
                                      0,
                                      0,
                                      0,
                                      0,
                                      1,
                                      0,
                                      bone->getWorldX(),
                                      bone->getWorldY(),
                                      0,
                                      1};
            attachInfo->ensureRoom(sizeof matrix, true);
            attachInfo->appendBytes(matrix, sizeof matrix);
            if (_debugBonesEnabled && debugBuffer != nullptr) {
                const float length = bone->getData().getLength();
                // The bone as a line from its origin to its tip, which lies its length along the x
                // axis. At (10, 20) with length 50, A = 1 and C = 0, the tip is (60, 20).
                const float values[4] = {bone->getWorldX(), bone->getWorldY(),
                                         bone->getWorldX() + length * bone->getA(),
                                         bone->getWorldY() + length * bone->getC()};
                if (debugBuffer->writePosition() + sizeof values > debugBuffer->capacity()) {
                    debugBuffer->setOverflow(true);
                } else {
                    debugBuffer->appendBytes(values, sizeof values);
                }
            }
        }
    }

    if (_debugBuffer != nullptr) {
        // One record that did not fit discards the lot: after the rewind the closing 0 below
        // stands first, so a reader meets an empty list and not a partial one.
        if (_debugBuffer->isOverflow()) {
            _debugBuffer->rewind();
            KS_LOG_INFO(
                "Spine debug data is too large, debug buffer has no space to put in "
                "it!!!!!!!!!!");
            KS_LOG_INFO("You can adjust MAX_DEBUG_BUFFER_SIZE macro");
        }
        // Type 0 marks the end of the records; the other types used here are 1, 2 and 3.
        _debugBuffer->appendFloat(0);
    }
}

// ---- bounds --------------------------------------------------------------------------------

ks::Rect SkeletonRenderer::getBoundingBox() {
    // Measures the current pose in the skeleton's own space, over slots with a region or mesh.
    // Unlike render it ignores the slot range, clipping, transparency and the node's matrix.
    if (_skeleton == nullptr) return {};
    // The limits start inside out, so the first point replaces them.
    float minX = 999999.0F, minY = 999999.0F, maxX = -999999.0F, maxY = -999999.0F;
    IOBuffer& scratch = boundsScratch();
    Vector<Slot*>& slots = _skeleton->getSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot* slot = slots[i];
        Attachment* attachment = slot->getAttachment();
        if (attachment == nullptr) continue;
        std::size_t count = 0;
        if (attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
            count = 4;
            // Room is made before data is called, because growing the buffer may move its storage.
            scratch.ensureRoom(count * 2 * sizeof(float), false);
            static_cast<RegionAttachment*>(attachment)
                ->computeWorldVertices(slot->getBone(), reinterpret_cast<float*>(scratch.data()), 0,
                                       2);
        } else if (attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
            auto* mesh = static_cast<MeshAttachment*>(attachment);
            // The length counts floats and a point has two, so 24 floats are 12 points.
            count = mesh->getWorldVerticesLength() / 2;
            scratch.ensureRoom(count * 2 * sizeof(float), false);
            mesh->computeWorldVertices(*slot, 0, count * 2,
                                       reinterpret_cast<float*>(scratch.data()), 0, 2);
        } else {
            continue;
        }
        const auto* points = reinterpret_cast<const float*>(scratch.data());
        for (std::size_t p = 0; p < count; ++p) {
            const float x = points[p * 2];
            const float y = points[p * 2 + 1];
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    }
    // An untouched minimum means that no point was seen, and the result is an empty rectangle
    // instead of an inverted one.
    if (minX == 999999.0F) return {};
    // The lower corner and the size: points from (-10, 0) to (30, 50) give -10, 0, 40, 50.
    return {minX, minY, maxX - minX, maxY - minY};
}

} // namespace spine
