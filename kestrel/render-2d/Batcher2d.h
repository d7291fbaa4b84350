#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/render-2d/ScriptKeep.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ks {

class Material;
class MaskStencilTracker;
class Node;
class RenderingSubMesh;
class RenderDrawInfo;
class RenderEntity;
class UIMeshBuffer;
namespace gfx {
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class Sampler;
class Texture;
} // namespace gfx
namespace render {
class RenderRoot;
} // namespace render
namespace scene {
class DrawBatch2D;
class Model;
struct IMacroPatch;
} // namespace scene

// The 2D batcher: turns the frame's 2D render entities into draw batches, merging consecutive
// draws that may share a draw call. Owned by the render root; main thread only.
class Batcher2d final {
public:
    static constexpr uint32_t POOL_BLOCK = 10;

    // Bound to `root`, or to the process-wide root for null.
    explicit Batcher2d(render::RenderRoot* root);
    ~Batcher2d();
    Batcher2d(const Batcher2d&) = delete;
    Batcher2d& operator=(const Batcher2d&) = delete;

    bool initialize();
    // Builds the frame's batches.
    void update();
    // Sends the frame's geometry to the GPU; nothing after a frame without batches.
    void uploadBuffers();
    // Returns the frame's batches to the pool for the next one.
    void reset();

    // The nodes visited each frame, in order; `keep` keeps them alive until the next sync.
    void syncRootNodesToNative(std::vector<Node*> nodes, ScriptKeep keep = {});
    const std::vector<Node*>& getRootNodes() const { return _rootNodes; }
    // Replaces the buffers registered under accId; `keep` keeps them alive until that accessor's
    // next sync.
    void syncMeshBuffersToNative(uint16_t accId, std::vector<UIMeshBuffer*> buffers,
                                 ScriptKeep keep = {});
    // The same for a native owner that syncs every frame: the list is copied into the one
    // already there, with nothing kept alive for it.
    void copyMeshBuffersToNative(uint16_t accId, const std::vector<UIMeshBuffer*>& buffers);
    // Null, and no entry made, for an unknown accessor or a buffer number past its list.
    UIMeshBuffer* findMeshBuffer(uint16_t accId, uint16_t bufferId) const;
    // A UI mesh buffer is being deleted: it leaves every accessor's list of every batcher (its
    // places stay, null), under whichever accessor it was registered.
    static void meshBufferGone(const UIMeshBuffer* meshBuffer);

    // The descriptor set shared by every batch of that texture and sampler.
    gfx::DescriptorSet* acquireDescriptorSet(gfx::Texture* texture, gfx::Sampler* sampler,
                                             gfx::DescriptorSetLayout* layout);
    void releaseDescriptorSetCache(gfx::Texture* texture, gfx::Sampler* sampler);
    static void hashCombine32(uint32_t& seed, uint32_t value);
    static uint32_t descriptorSetKey(const gfx::Texture* texture, const gfx::Sampler* sampler);
    size_t descriptorSetCacheSize() const { return _descriptorSets.size(); }

    // Ends the mask level of one mask entity after its content was drawn.
    void handlePostRender(RenderEntity* entity);

    // Position, uv and colour: 9 floats, 36 bytes per vertex.
    static const std::vector<gfx::Attribute>& getDefaultAttribute();

    // Null until the first mask was drawn.
    scene::Model* getClearModel() const { return _clearModel.get(); }

    const std::vector<scene::DrawBatch2D*>& getBatches() const { return _batches; }
    // Batches made so far, in the pool or in the frame.
    uint32_t allocatedBatchCount() const { return _allocatedBatches; }

    // The root it was bound to; null once that root has gone.
    render::RenderRoot* getRoot() const { return _root.get(); }
    bool isInitialized() const { return _initialized; }

private:
    // A node of the walk whose children are being visited.
    struct VisitFrame {
        Node* node;
        RenderEntity* entity; // null: the children inherit the frame's colour state
        bool colorDirty;
        float opacity;
        bool visitChildren;
        size_t next;
    };

    void visitNode(Node* node, bool parentColorDirty, float parentOpacity);
    void handleDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node);
    void handleGeometryDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node);
    // Extends the current run with a geometry draw, or ends it and starts the draw's own.
    void joinRun(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node, uint32_t hash,
                 uint8_t stage, bool ownBuffers);
    void drawPlainQuad(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node, uint8_t stage);
    void handleMiddlewareDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node);
    void bake(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node);
    void flushRun();
    // Whether indices [first, first + count) lie inside an array of `length`; a range that does
    // not is refused, and the first refusal of a frame says so.
    bool indexRangeFits(const char* what, uint64_t first, uint64_t count, uint64_t length);
    // Whether a middleware draw's mesh buffer is one a middleware registered (and so one this
    // batcher uploads); with one log line a frame when it is not.
    bool meshBufferRegistered(const UIMeshBuffer* meshBuffer);
    void emitMiddlewareBatch(RenderEntity* entity, RenderDrawInfo* drawInfo);
    void emitMaskClear(RenderEntity* entity);
    void handleModelDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node);
    // One batch per sub-model of model, appended to the frame's batches.
    void emitModelBatches(scene::Model* model, Material* material, uint8_t stage, uint32_t layer);
    void ensureClearQuad();
    // The engine's frame count, read on the frame's first use.
    uint32_t frameStamp();
    void clearRunState();
    void closeMask();
    // Passes and descriptor set of a batch; false when the material has no pass to draw with.
    bool finishBatch(scene::DrawBatch2D* batch, Material* material, RenderEntity* entity,
                     RenderDrawInfo* drawInfo, Node* localTransform, gfx::Texture* texture,
                     gfx::Sampler* sampler);
    struct PassFill;
    // A batch's passes from the material with the stencil state, or those of the frame's
    // batch filled from the same (see _passFills); the fill it draws with, null when none lends.
    PassFill* fillPasses(scene::DrawBatch2D* batch, Material* material,
                         const gfx::DepthStencilState* dss, uint32_t hashFactor,
                         const std::vector<scene::IMacroPatch>* patches);
    gfx::Device* device();
    scene::DrawBatch2D* takeBatch();
    void returnBatch(scene::DrawBatch2D* batch);

    // Weak: the root owns the batcher it made, and a script may let go of a root whose batcher
    // it still holds.
    WeakLink<render::RenderRoot> _root;
    bool _initialized{false};
    MaskStencilTracker* _stencil{nullptr};
    gfx::Device* _device{nullptr};
    std::vector<Node*> _rootNodes;
    std::vector<scene::DrawBatch2D*> _batches;
    std::vector<std::unique_ptr<std::vector<VisitFrame>>> _visitStacks; // by nesting depth
    size_t _visitDepth{0};
    std::vector<scene::DrawBatch2D*> _freeBatches;
    int32_t _freeTop{-1};
    uint32_t _allocatedBatches{0};
    static constexpr uint32_t MAX_SUB_TREE_DEPTH = 64;
    uint32_t _subTreeDepth{0}; // sub-tree walks nested inside the current one

    RenderEntity* _runEntity{nullptr};
    RenderDrawInfo* _runDrawInfo{nullptr};
    UIMeshBuffer* _runMeshBuffer{nullptr};
    uint32_t _runStart{0};
    uint32_t _runHash{0};
    uint32_t _runLayer{0};
    uint8_t _runStage{0};
    Material* _runMaterial{nullptr};
    gfx::Texture* _runTexture{nullptr};
    gfx::Sampler* _runSampler{nullptr};
    uint32_t _runSamplerHash{0};

    // Batches of this frame whose passes were filled whole from a material, a stencil state
    // and patches: a later batch of the frame filled from the same draws with theirs (nothing
    // the walk does changes a material). Emptied when a batch goes back to the pool.
    struct PassFill {
        Material* material{nullptr};
        const gfx::DepthStencilState* dss{nullptr};
        uint32_t hashFactor{0};
        const std::vector<scene::IMacroPatch>* patches{nullptr};
        scene::DrawBatch2D* batch{nullptr};
        gfx::DescriptorSetLayout* localLayout{nullptr}; // of the first pass, once looked up
    };
    static constexpr uint32_t PASS_FILLS = 4; // a mask's clear, its shape and its content
    PassFill _passFills[PASS_FILLS];
    uint32_t _nextPassFill{0};

    std::vector<RenderDrawInfo*> _ownBufferDrawInfos;
    bool _rangeRefusedThisFrame{false};
    bool _unregisteredBufferThisFrame{false};
    // The full-screen quad that clears a mask's stencil level; made on first use.
    IntrusivePtr<scene::Model> _clearModel;
    IntrusivePtr<Material> _clearMaterial;
    IntrusivePtr<RenderingSubMesh> _clearSubMesh;
    std::unordered_map<uint32_t, gfx::DescriptorSet*> _descriptorSets; // owned
    // The set acquireDescriptorSet last handed out, and its key.
    gfx::DescriptorSet* _lastSet{nullptr};
    uint32_t _lastSetKey{0};
    uint32_t _stamp{0};
    bool _stampRead{false};
    std::unordered_map<uint16_t, std::vector<UIMeshBuffer*>> _meshBuffers;
    std::unordered_map<uint16_t, ScriptKeep> _meshBufferKeeps;
    ScriptKeep _rootNodeKeep;
};

} // namespace ks
