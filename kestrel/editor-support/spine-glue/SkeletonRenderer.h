#pragma once

#include "kestrel/editor-support/IMiddleware.h"
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine-glue/BlendMaterials.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/math/Rect.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace se {
class Object;
} // namespace se

namespace ks {
class Material;
class MaterialInstance;
class RenderDrawInfo;
class RenderEntity;
class Texture2D;
namespace middleware {
class IOTypedArray;
} // namespace middleware
} // namespace ks

namespace spine {

class Atlas;
class Attachment;
class AttachmentLoader;
class AttachmentVertices;
class Bone;
class Skeleton;
class SkeletonClipping;
class SkeletonData;
class Slot;
class VertexEffectDelegate;

// Draws one skeleton through the middleware manager: once per frame, inside the manager's render,
// its visible region and mesh attachments go into the shared mesh buffer as draw records on the
// render entity, with optional bone matrices for attached nodes and debug geometry for scripts.
// Also answers the pose queries and edits scripts make. Main thread only.
class SkeletonRenderer : public ks::RefCounted, public ks::middleware::IMiddleware {
public:
    // The debug buffer's size in bytes.
    static constexpr std::size_t MAX_DEBUG_BUFFER_SIZE = 409600;

    static SkeletonRenderer* create(const std::string& skeletonDataFile,
                                    const std::string& atlasFile, float scale = 1);

    SkeletonRenderer();
    explicit SkeletonRenderer(Skeleton* skeleton, bool ownsSkeleton = false,
                              bool ownsSkeletonData = false, bool ownsAtlas = false);
    ~SkeletonRenderer() override;
    SkeletonRenderer(const SkeletonRenderer&) = delete;
    SkeletonRenderer& operator=(const SkeletonRenderer&) = delete;

    void update(float dt) override;
    void render(float dt) override;
    virtual ks::Rect getBoundingBox();
    virtual void beginSchedule();
    virtual void stopSchedule();
    virtual void initialize();

    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    void initWithSkeleton(Skeleton* skeleton, bool ownsSkeleton = false,
                          bool ownsSkeletonData = false, bool ownsAtlas = false);
    // Binds to the registry's data under the key, holding the entry while bound. Without an
    // entry the renderer stays without a skeleton.
    void initWithUUID(const std::string& uuid);
    // Without data from the reader the renderer stays without a skeleton.
    void initFromJsonFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                          float scale = 1);
    void initFromBinaryFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                            float scale = 1);

    // Pose and data: each does nothing, or gives null, without a skeleton.
    void updateWorldTransform();
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    Bone* findBone(const std::string& name) const;
    Slot* findSlot(const std::string& name) const;
    void setSkin(const std::string& skinName);
    void setSkin(const char* skinName);
    Attachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    // An empty attachment name clears the slot.
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    Skeleton* getSkeleton() const { return _skeleton; }

    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    bool isPaused() const { return _paused; }
    // Components 0..255.
    void setColor(float r, float g, float b, float a);
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setUseTint(bool enabled) { _useTint = enabled; }
    void setBatchEnabled(bool enabled);
    void setDebugBonesEnabled(bool enabled) { _debugBonesEnabled = enabled; }
    void setDebugSlotsEnabled(bool enabled) { _debugSlotsEnabled = enabled; }
    void setDebugMeshEnabled(bool enabled) { _debugMeshEnabled = enabled; }
    void setAttachEnabled(bool enabled) { _attachEnabled = enabled; }
    void setSlotsRange(int32_t startSlotIndex, int32_t endSlotIndex);
    void setVertexEffectDelegate(VertexEffectDelegate* effectDelegate);
    // Held while set: the entity lists the draw infos this fills each frame.
    void setRenderEntity(ks::RenderEntity* entity);
    void setMaterial(ks::Material* material);
    // The script arrays of the debug data and of the shared offset record; null until made.
    se::Object* getDebugData() const;
    se::Object* getSharedBufferOffset() const;

    // Gives the slot's attachment the texture's size and unit texture coordinates, drawn from a
    // new middleware texture; with createAttachment on a copy of the attachment and its vertices.
    void setSlotTexture(const std::string& slotName, ks::Texture2D* texture, bool createAttachment);

protected:
    // What the renderer let go of and still has to free: the skeleton and its data when owned,
    // the atlas when owned, the loader, the copies setSlotTexture made and the registry entry.
    struct SkeletonHold {
        Skeleton* skeleton{nullptr};
        SkeletonData* data{nullptr};
        Atlas* atlas{nullptr};
        AttachmentLoader* loader{nullptr};
        SkeletonData* heldData{nullptr};
        std::vector<std::pair<Attachment*, AttachmentVertices*>> createdAttachments;
    };

    // Lets go of the skeleton and what it was made from, as they are owned (a second init
    // replaces what the first made). A subclass lets go of what reads the skeleton's data first.
    virtual void releaseSkeleton();
    // Leaves the renderer without a skeleton and hands over what it has to free; a skeleton it
    // does not own stops showing the copies at once.
    SkeletonHold takeSkeleton();
    // Frees what the hold names, the skeleton before the data its slots and bones point into.
    static void freeSkeleton(SkeletonHold& hold);
    // The material instance for the blend factors, made and cached on first use.

    bool _ownsSkeletonData{false};
    bool _ownsSkeleton{false};
    bool _ownsAtlas{false};
    Atlas* _atlas{nullptr};
    AttachmentLoader* _attachmentLoader{nullptr};
    Skeleton* _skeleton{nullptr};
    VertexEffectDelegate* _effectDelegate{nullptr};
    float _timeScale{1};
    bool _paused{false};
    bool _attachEnabled{false};
    bool _debugMeshEnabled{false};
    bool _debugSlotsEnabled{false};
    bool _debugBonesEnabled{false};
    struct {
        float r{1}, g{1}, b{1}, a{1};
    } _nodeColor;
    bool _premultipliedAlpha{false};
    SkeletonClipping* _clipper{nullptr};
    bool _useTint{false};
    bool _batchEnabled{false};
    std::string _uuid;
    int32_t _startSlotIndex{-1};
    int32_t _endSlotIndex{-1};
    ks::middleware::IOTypedArray* _sharedBufferOffset{nullptr};
    ks::middleware::IOTypedArray* _debugBuffer{nullptr};
    ks::IntrusivePtr<ks::RenderEntity> _renderEntity;
    ks::IntrusivePtr<ks::Material> _material; // held: every frame's draws use it
    std::vector<ks::RenderDrawInfo*> _drawInfos;
    BlendMaterialCache _materials;

private:
    // Opens the atlas and its loader, reads the data with the reader and binds to it.
    template <typename Reader>
    void initFromFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                      float scale, const char* what);
    // Position 0, contents zeroed.
    static void emptyBuffer(ks::middleware::IOTypedArray* buffer);

    // The registry data this renderer holds an entry of, given back on destruction.
    SkeletonData* _heldData{nullptr};
    // Attachments copied by setSlotTexture, with the vertices made for them (null when the
    // copy has none of its own): nothing else owns them.
    std::vector<std::pair<Attachment*, AttachmentVertices*>> _createdAttachments;
    // Meshes already named in the log for indices past their vertices: one line, not one a frame.
    std::vector<ReportedMesh> _reportedMeshes;
};

} // namespace spine
