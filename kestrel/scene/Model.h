#pragma once

#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/TargetEvent.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/render-runtime/Macros.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ks {
class Material;
class Node;
class RenderingSubMesh;
class Texture2D;
class TextureCube;
namespace gfx {
struct Attribute;
class Buffer;
class DescriptorSet;
class Device;
class Texture;
} // namespace gfx
} // namespace ks

namespace ks::geometry {
class AABB;
} // namespace ks::geometry

namespace ks::scene {

class Model;
class OctreeNode;
class RenderScene;
class SubModel;

// The constant patch lists models build their shader variants from.
const std::vector<IMacroPatch>& receiveShadowPatches();
const std::vector<IMacroPatch>& lightProbePatches();
const std::vector<IMacroPatch>& lightmapPatches();
const std::vector<IMacroPatch>& stationaryLightMapPatches();
const std::vector<IMacroPatch>& highpLightMapPatches();
inline constexpr const char* KS_USE_REFLECTION_PROBE = "KS_USE_REFLECTION_PROBE";
inline constexpr const char* KS_DISABLE_DIRECTIONAL_LIGHT = "KS_DISABLE_DIRECTIONAL_LIGHT";

// The render-side object of one renderable thing: its node, its sub-models, its bounds, the
// per-model uniform buffers and the macro patches its switches turn into. Models of type 3 and
// above are implemented by scripts: their overridable steps go to listeners of the events below.
// Main thread only. Line-aligned, so that culling reads each model in one line.
class alignas(64) Model : public RefCounted {
public:
    struct UpdateTransform : event::TargetEvent<Model, uint32_t> {
        static constexpr const char* NAME = "UpdateTransform";
    };
    struct UpdateUBO : event::TargetEvent<Model, uint32_t> {
        static constexpr const char* NAME = "UpdateUBO";
    };
    struct UpdateLocalDescriptors : event::TargetEvent<Model, int32_t, gfx::DescriptorSet*> {
        static constexpr const char* NAME = "UpdateLocalDescriptors";
    };
    struct UpdateLocalSHDescriptor : event::TargetEvent<Model, int32_t, gfx::DescriptorSet*> {
        static constexpr const char* NAME = "UpdateLocalSHDescriptor";
    };
    struct UpdateWorldBound : event::TargetEvent<Model, int32_t, gfx::DescriptorSet*> {
        static constexpr const char* NAME = "UpdateWorldBound";
    };
    struct UpdateInstancedAttributes
        : event::TargetEvent<Model, std::vector<gfx::Attribute>, SubModel*> {
        static constexpr const char* NAME = "UpdateInstancedAttributes";
    };
    struct GetMacroPatches : event::TargetEvent<Model, int32_t, std::vector<IMacroPatch>*> {
        static constexpr const char* NAME = "GetMacroPatches";
    };
    struct EventTarget {
        event::TargetEventListenerList<UpdateTransform> updateTransform;
        event::TargetEventListenerList<UpdateUBO> updateUBO;
        event::TargetEventListenerList<UpdateLocalDescriptors> updateLocalDescriptors;
        event::TargetEventListenerList<UpdateLocalSHDescriptor> updateLocalSHDescriptor;
        event::TargetEventListenerList<UpdateWorldBound> updateWorldBound;
        event::TargetEventListenerList<UpdateInstancedAttributes> updateInstancedAttributes;
        event::TargetEventListenerList<GetMacroPatches> getMacroPatches;
    };

    Model();
    ~Model() override;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    virtual void destroy();
    virtual void initSubModel(int32_t index, RenderingSubMesh* subMesh, Material* material);
    virtual std::vector<IMacroPatch> getMacroPatches(int32_t subModelIndex);
    virtual void setSubModelMaterial(int32_t index, Material* material);
    virtual void updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes,
                                           SubModel* subModel);
    virtual void updateTransform(uint32_t stamp);
    virtual void updateUBOs(uint32_t stamp);
    virtual void updateLocalDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet);
    virtual void updateLocalSHDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet);
    virtual void updateWorldBoundDescriptors(int32_t subModelIndex,
                                             gfx::DescriptorSet* descriptorSet);

    EventTarget& getEventTarget() { return *_eventTarget; }

    void initialize();
    void setSubModelMesh(int32_t index, RenderingSubMesh* subMesh);
    void updateAttributesAndBinding(int32_t subModelIndex);
    void onMacroPatchesStateChanged();
    void onGlobalPipelineStateChanged();
    void onGeometryChanged();
    void setInstancedAttribute(const std::string& name, const TypedArray& value);

    // Bounds and transform.
    void updateWorldBound();
    void createBoundingShape(const std::optional<Vec3>& minPos, const std::optional<Vec3>& maxPos);
    void setBounds(geometry::AABB* box);
    void updateWorldBoundsForJSSkinningModel(const Vec3& minPos, const Vec3& maxPos);
    void updateWorldBoundsForJSBakedSkinningModel(geometry::AABB* box);
    void updateOctree();

    // Uniforms and local descriptors.
    void updateWorldBoundUBOs();
    void updateSHUBOs();
    void clearSHUBOs();
    bool isLightProbeAvailable() const;
    void initLightingmap(Texture2D* texture, const Vec4& uvParam);
    void updateLightingmap(Texture2D* texture, const Vec4& uvParam);
    void updateLocalShadowBias() { _localDataUpdated = true; }
    void updateReflectionProbeId() { _localDataUpdated = true; }
    void updateReflectionProbeCubemap(TextureCube* texture);
    void updateReflectionProbePlanarMap(gfx::Texture* texture);
    void updateReflectionProbeDataMap(Texture2D* texture);
    void updateReflectionProbeBlendCubemap(TextureCube* texture);
    void initLocalDescriptors(int32_t subModelIndex);
    void initLocalSHDescriptors(int32_t subModelIndex);
    void initWorldBoundDescriptors(int32_t subModelIndex);

    // Scene membership.
    void attachToScene(RenderScene* scene);
    void detachFromScene() { _scene = nullptr; }
    RenderScene* getScene() const { return _scene; }
    void setScene(RenderScene* scene);

    bool isInited() const { return _inited; }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isCastShadow() const { return _castShadow; }
    void setCastShadow(bool castShadow) {
        if (castShadow != _castShadow) ++cullingEpoch;
        _castShadow = castShadow;
    }
    // Moves on whenever any model gains or loses its world bounds or starts or stops casting
    // shadows: what a scene counted of its models holds while it stays.
    static uint64_t getCullingEpoch() { return cullingEpoch; }
    // Moves on whenever a model is made, a model's sub-model list or priority is written, or a
    // sub-model's priority: what the render queues read of the models beside the pass and
    // shader lists (Pass::getListsEpoch) and the passes themselves holds while it stays.
    static uint64_t getQueueEpoch() { return queueEpoch; }
    static void queueInputsChanged() { ++queueEpoch; }
    bool isReceiveShadow() const { return _receiveShadow; }
    void setReceiveShadow(bool value);
    bool getUseLightProbe() const { return _useLightProbe; }
    void setUseLightProbe(bool value);
    bool isReceiveDirLight() const { return _receiveDirLight; }
    void setReceiveDirLight(bool value);
    bool isDynamicBatching() const { return _isDynamicBatching; }
    void setDynamicBatching(bool value) { _isDynamicBatching = value; }
    bool getBakeToReflectionProbe() const { return _bakeToReflectionProbe; }
    void setBakeToReflectionProbe(bool value) { _bakeToReflectionProbe = value; }
    uint32_t getVisFlags() const { return _visFlags; }
    void setVisFlags(uint32_t flags) { _visFlags = flags; }
    uint32_t getPriority() const { return _priority; }
    void setPriority(uint32_t priority) {
        _priority = priority;
        ++queueEpoch;
    }
    uint32_t getType() const { return _type; }
    void setType(uint32_t type) { _type = type; }
    int32_t getTetrahedronIndex() const { return _tetrahedronIndex; }
    void setTetrahedronIndex(int32_t index) { _tetrahedronIndex = index; }
    int32_t getReflectionProbeType() const { return _reflectionProbeType; }
    void setReflectionProbeType(int32_t type);
    int32_t getReflectionProbeId() const { return _reflectionProbeId; }
    void setReflectionProbeId(int32_t id);
    int32_t getReflectionProbeBlendId() const { return _reflectionProbeBlendId; }
    void setReflectionProbeBlendId(int32_t id);
    float getReflectionProbeBlendWeight() const { return _reflectionProbeBlendWeight; }
    void setReflectionProbeBlendWeight(float weight) { _reflectionProbeBlendWeight = weight; }
    float getShadowBias() const { return _shadowBias.x; }
    void setShadowBias(float bias) { _shadowBias.x = bias; }
    float getShadowNormalBias() const { return _shadowBias.y; }
    void setShadowNormalBias(float bias) { _shadowBias.y = bias; }
    uint32_t getUpdateStamp() const { return _updateStamp; }
    bool isLocalDataUpdated() const { return _localDataUpdated; }
    void setLocalDataUpdated(bool updated) { _localDataUpdated = updated; }
    void invalidateLocalData() { _localDataUpdated = true; }
    // Set while the octree has not seen the latest world bounds.
    bool isWorldBoundsChanged() const { return _worldBoundsChanged; }
    void setWorldBoundsChanged(bool changed) { _worldBoundsChanged = changed; }
    void setCalledFromJS(bool flag) { _calledFromJS = flag; }
    bool isCalledFromJS() const { return _calledFromJS; }
    bool isModelImplementedInJS() const { return _type > 2; }

    Node* getTransform() const { return _transform.get(); }
    void setTransform(Node* node);
    Node* getNode() const { return _node.get(); }
    void setNode(Node* node);
    gfx::Device* getDevice() const { return _device; }

    // Null while the model has no bounds.
    geometry::AABB* getWorldBounds() const { return _worldBounds.get(); }
    void setWorldBounds(geometry::AABB* bounds);
    geometry::AABB* getModelBounds() const { return _modelBounds.get(); }
    void setModelBounds(geometry::AABB* bounds);

    gfx::Buffer* getLocalBuffer() const { return _localBuffer.get(); }
    void setLocalBuffer(gfx::Buffer* buffer);
    gfx::Buffer* getLocalSHBuffer() const { return _localSHBuffer.get(); }
    void setLocalSHBuffer(gfx::Buffer* buffer);
    gfx::Buffer* getWorldBoundBuffer() const { return _worldBoundBuffer.get(); }
    void setWorldBoundBuffer(gfx::Buffer* buffer);
    Float32Array getLocalSHData() const { return _localSHData; }
    Texture2D* getLightmap() const { return _lightmap.get(); }
    const Vec4& getLightmapUVParam() const { return _lightmapUVParam; }

    const std::vector<IntrusivePtr<SubModel>>& getSubModels() const { return _subModels; }

    // The octree cell holding the model and the model's slot in it; kept by the octree, never
    // owned. A model leaves its tree when it is destroyed.
    OctreeNode* getOctreeNode() const { return _octreeNode; }
    void setOctreeNode(OctreeNode* node) { _octreeNode = node; }
    uint32_t getOctreeSlot() const { return _octreeSlot; }
    void setOctreeSlot(uint32_t slot) { _octreeSlot = slot; }
    // The sub-models naming this model as their owner (cleared when it goes).
    WeakLinks& weakLinks() { return _weakLinks; }

protected:
    // True when the call must go to the script's listeners instead of the native body.
    bool forwardsToScript() const { return _type >= 3 && !_calledFromJS; }
    void bindToSubModels(uint32_t binding, gfx::Texture* texture, bool mipmapped);
    // Hands the light-probe floats to instanced rows and uploads them for the other sub-models.
    void uploadSHData();
    // The reflection-probe vectors at bytes 160-223 of the local data.
    void writeReflectionProbeData(gfx::Buffer* buffer) const;

    // Sets the world bounds, moving the culling epoch on when the model gains or loses them.
    void replaceWorldBounds(geometry::AABB* bounds);

    static inline uint64_t cullingEpoch = 0;
    static inline uint64_t queueEpoch = 0;
    std::unique_ptr<EventTarget> _eventTarget;
    // What culling and the render queues read of every model each frame, side by side: culling's
    // fields within the model's first line (see the class's alignment).
    IntrusivePtr<Node> _transform;
    IntrusivePtr<Node> _node;
    IntrusivePtr<geometry::AABB> _worldBounds;
    uint32_t _visFlags{0};
    uint32_t _priority{0};
    bool _enabled{false};
    bool _castShadow{false};
    std::vector<IntrusivePtr<SubModel>> _subModels;
    uint32_t _type{0};
    int32_t _reflectionProbeType{0};
    int32_t _tetrahedronIndex{-1};
    uint32_t _updateStamp{0};
    int32_t _reflectionProbeId{-1};
    int32_t _reflectionProbeBlendId{-1};
    float _reflectionProbeBlendWeight{0.0F};
    OctreeNode* _octreeNode{nullptr};
    uint32_t _octreeSlot{0};
    WeakLink<RenderScene> _scene;  // not owned; cleared when the scene goes
    gfx::Device* _device{nullptr}; // not owned
    IntrusivePtr<gfx::Buffer> _localBuffer;
    IntrusivePtr<gfx::Buffer> _localSHBuffer;
    IntrusivePtr<gfx::Buffer> _worldBoundBuffer;
    IntrusivePtr<geometry::AABB> _modelBounds;
    IntrusivePtr<Texture2D> _lightmap;
    bool _receiveShadow{false};
    bool _isDynamicBatching{false};
    bool _inited{false};
    bool _localDataUpdated{false};
    bool _worldBoundsChanged{true};
    bool _useLightProbe{false};
    bool _bakeToReflectionProbe{true};
    bool _receiveDirLight{true};
    bool _calledFromJS{false};
    Vec3 _lastWorldBoundCenter;
    Vec4 _shadowBias{0.0F, 0.0F, -1.0F, -1.0F};
    Vec4 _lightmapUVParam{0.0F, 0.0F, 0.0F, 0.0F};
    Float32Array _localSHData;
    WeakLinks _weakLinks;
};

} // namespace ks::scene
