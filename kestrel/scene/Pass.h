#pragma once

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/MaterialProperty.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/render-runtime/Macros.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {
class ArrayBuffer;
struct IProgramInfo;
namespace gfx {
class Buffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class PipelineLayout;
class Sampler;
class Shader;
class Texture;
} // namespace gfx
namespace pipeline {
class InstancedBuffer;
} // namespace pipeline
namespace render {
class RenderRoot;
struct MaterialBlocks;
} // namespace render
} // namespace ks

namespace ks::scene {

struct PassDynamicsValue {
    bool dirty{false};
    float value{0.0F};
};

// One compiled pass of a material: its program and macros, its fixed-function states, its
// uniform values (one CPU block and one device buffer) and textures (its descriptor set).
// Program questions go to the one program library (render::getActiveProgramLibrary: the render
// graph's while it has one, else the classic ks::ProgramLib), asked at every call. Main thread
// only.
class Pass : public RefCounted {
public:
    // A float view into the root block: one per uniform block binding.
    struct BlockView {
        float* data{nullptr};
        uint32_t count{0};  // floats
        uint32_t offset{0}; // floats from the root block's start
    };

    static constexpr uint32_t INVALID_ID = 0xFFFFFFFFU;

    // Moves on whenever any pass list or sub-model shader list is written (a material rewrites
    // its list in place, under the sub-models that share it): what a sub-model copied of its
    // lists holds while this stays.
    static uint64_t getListsEpoch() { return listsEpoch; }
    static void listsChanged() { ++listsEpoch; }
    // Off, every keeper of frame results (sub-models' pass copies, the scene's model counts, the
    // render queues' sorts, the forward stage's queue results) builds each frame afresh, and
    // neither reads nor writes what it kept: the same frame, built the long way, to compare.
    static bool frameCachesEnabled() { return cachesEnabled; }
    static void setFrameCachesEnabled(bool enabled) { cachesEnabled = enabled; }

    explicit Pass(render::RenderRoot* root);
    Pass();
    ~Pass() override;

    // Packed uniform handles: type 26-31, binding 20-25, count 12-19, float offset 0-11.
    static constexpr uint32_t getTypeFromHandle(uint32_t handle) { return handle >> 26; }
    static constexpr uint32_t getBindingFromHandle(uint32_t handle) {
        return (handle >> 20) & 0x3FU;
    }
    static constexpr uint32_t getCountFromHandle(uint32_t handle) { return (handle >> 12) & 0xFFU; }
    static constexpr uint32_t getOffsetFromHandle(uint32_t handle) { return handle & 0xFFFU; }

    // Fills every state the description sets, leaving the others as they are.
    static void fillPipelineInfo(Pass* pass, const IPassInfoFull& info);
    // The identity of the pass's pipeline: states, then the program's variant key.
    static uint32_t getPassHash(Pass* pass);

    virtual void overridePipelineStates(const IPassInfoFull& original,
                                        const IPassStates& overrides);
    virtual bool tryCompile();
    virtual bool tryCompile(const std::optional<MacroRecord>& defineOverrides);
    virtual void beginChangeStatesSilently() {}
    virtual void endChangeStatesSilently() {}
    virtual void syncBatchingScheme();

    // doInit, then the uniform and texture defaults, then a compile.
    void initialize(const IPassInfoFull& info);
    // False when the render graph has no ids for the pass (or its library failed).
    bool doInit(const IPassInfoFull& info);
    // The variant for the patches laid over the pass's defines; the defines are as before after
    // the call. Null when the pass cannot compile.
    gfx::Shader* getShaderVariant(const std::vector<IMacroPatch>& patches = {});
    void update();
    void destroy();
    pipeline::InstancedBuffer* getInstancedBuffer(int32_t extraKey = 0);
    gfx::DescriptorSetLayout* getLocalSetLayout() const;
    uint32_t updatePassHash();
    IPassInfoFull getPassInfoFull() const;
    // Draws like the target with another depth-stencil state; hash = factor ^ target's hash.
    void initPassFromTarget(Pass* target, const gfx::DepthStencilState& dss, uint32_t hashFactor);
    // Whether the last initPassFromTarget took all of target as it is now (its look-ups found
    // what they asked for).
    bool copiedWholeFrom(const Pass& target) const {
        return _copiedVersion != 0 && _copiedVersion == target._version;
    }
    void setDynamicState(uint32_t state, float value);

    // Uniforms and textures.
    uint32_t getHandle(const std::string& name, uint32_t offset = 0,
                       gfx::Type targetType = gfx::Type::UNKNOWN) const;
    uint32_t getBinding(const std::string& name) const;
    void setUniform(uint32_t handle, const MaterialProperty& value);
    void setUniformArray(uint32_t handle, const MaterialPropertyList& values);
    MaterialProperty getUniform(uint32_t handle) const;
    void resetUniform(const std::string& name);
    void resetUBOs();
    void resetTexture(const std::string& name, uint32_t index = 0);
    void resetTextures();
    void bindTexture(uint32_t binding, gfx::Texture* value, uint32_t index = 0);
    void bindSampler(uint32_t binding, gfx::Sampler* value, uint32_t index = 0);

    uint32_t getPassID() const { return _passID; }
    uint32_t getSubpassID() const { return _subpassID; }
    uint32_t getPhaseID() const { return _phaseID; }
    uint32_t getSubpassOrPassID() const { return _subpassID != INVALID_ID ? _subpassID : _passID; }
    ArrayBuffer* getRootBlock() const { return _rootBlock.get(); }
    bool isRootBufferDirty() const { return _rootBufferDirty; }
    void setRootBufferDirty(bool value) { _rootBufferDirty = value; }
    void setPriority(uint32_t priority) { _priority = priority; }

    // The root the pass was made for; null once that root has gone (the pass then refuses to
    // compile, with a line).
    render::RenderRoot* getRoot() const { return _root.get(); }
    // Whether the pass was made for a root, gone or not.
    bool wasMadeForRoot() const { return _madeForRoot; }
    gfx::Device* getDevice() const { return _device; }
    const IProgramInfo* getShaderInfo() const { return _shaderInfo; }
    const std::string& getProgram() const { return _programName; }
    const PassPropertyMap& getProperties() const { return _properties; }
    const MacroRecord& getDefines() const { return _defines; }
    // A caller may rewrite the defines through this: passes copied from this one copy again.
    MacroRecord& getDefines() {
        touch();
        return _defines;
    }
    uint32_t getPassIndex() const { return _passIndex; }
    uint32_t getPropertyIndex() const { return _propertyIndex; }
    const std::unordered_map<uint32_t, PassDynamicsValue>& getDynamics() const { return _dynamics; }
    uint32_t getPriority() const { return _priority; }
    gfx::PrimitiveMode getPrimitive() const { return _primitive; }
    uint32_t getStage() const { return _stage; }
    uint32_t getPhase() const { return _phase; }
    const std::string& getPhaseString() const { return _phaseString; }
    const gfx::RasterizerState& getRasterizerState() const { return _rs; }
    const gfx::DepthStencilState& getDepthStencilState() const { return _depthStencilState; }
    const gfx::BlendState& getBlendState() const { return _blendState; }
    gfx::DynamicStateFlagBit getDynamicStates() const { return _dynamicStates; }
    uint32_t getBatchingScheme() const { return _batchingScheme; }
    gfx::DescriptorSet* getDescriptorSet() const { return _descriptorSet.get(); }
    gfx::Shader* getShader() const { return _shader.get(); }
    gfx::PipelineLayout* getPipelineLayout() const { return _pipelineLayout.get(); }
    uint32_t getHash() const { return _hash; }
    gfx::Buffer* getRootBuffer() const { return _rootBuffer.get(); }
    const std::vector<BlockView>& getBlocks() const { return _blocks; }
    const std::unordered_map<std::string, uint32_t>& getPropertyHandleMap() const {
        return _propertyHandleMap;
    }
    // Moves on (unique over all passes) whenever what initPassFromTarget copies of this pass
    // besides the fixed-function states changes: defines, properties, dynamics, blocks,
    // program, shader info, shader.
    uint64_t getVersion() const { return _version; }
    // Links that name the pass without owning it (its instanced buffers); cleared as it goes.
    WeakLinks& weakLinks() { return _weakLinks; }

protected:
    static inline uint64_t listsEpoch = 0;
    static inline bool cachesEnabled = true;
    static inline uint64_t versionCounter = 0;

    void touch() { _version = ++versionCounter; }

    void buildUniformBlocks(const render::MaterialBlocks& material);
    void buildUniformBlock(uint32_t binding, int32_t size, uint32_t start);
    // The device's uniform offset alignment (1 without a device or alignment).
    uint32_t uniformAlignment() const;
    // The root block of `length` bytes and its uniform buffer, rounded up to the alignment.
    void createRootBlock(uint32_t length, uint32_t alignment);
    // The handle of a component or alias; 0 (with a log line) when the offset leaves bits 0-11.
    static uint32_t customizeHandle(uint32_t handle, uint32_t offset, gfx::Type targetType);
    // The block of a handle's binding when `floats` floats fit at its offset, else null.
    const BlockView* blockFor(uint32_t handle, uint32_t floats, const char* who) const;

    IntrusivePtr<gfx::Buffer> _rootBuffer;
    std::vector<IntrusivePtr<gfx::Buffer>> _buffers;
    IntrusivePtr<gfx::DescriptorSet> _descriptorSet;
    IntrusivePtr<gfx::PipelineLayout> _pipelineLayout;
    uint32_t _passIndex{0};
    uint32_t _propertyIndex{0};
    std::string _programName;
    std::unordered_map<uint32_t, PassDynamicsValue> _dynamics;
    std::unordered_map<std::string, uint32_t> _propertyHandleMap;
    IntrusivePtr<ArrayBuffer> _rootBlock;
    // The block memory another pass lends through initPassFromTarget.
    IntrusivePtr<ArrayBuffer> _borrowedRootBlock;
    std::vector<BlockView> _blocks;
    const IProgramInfo* _shaderInfo{nullptr}; // owned by the program library
    MacroRecord _defines;
    PassPropertyMap _properties;
    IntrusivePtr<gfx::Shader> _shader;
    gfx::BlendState _blendState;
    gfx::DepthStencilState _depthStencilState;
    gfx::RasterizerState _rs;
    uint32_t _priority{128};
    uint32_t _stage{100};
    uint32_t _phase{0};
    uint32_t _passID{INVALID_ID};
    uint32_t _subpassID{INVALID_ID};
    uint32_t _phaseID{INVALID_ID};
    std::string _phaseString{"default"};
    gfx::PrimitiveMode _primitive{gfx::PrimitiveMode::TRIANGLE_LIST};
    uint32_t _batchingScheme{0};
    gfx::DynamicStateFlagBit _dynamicStates{gfx::DynamicStateFlagBit::NONE};
    std::unordered_map<int32_t, IntrusivePtr<pipeline::InstancedBuffer>> _instancedBuffers;
    uint32_t _hash{0};
    // Weak: a script may let go of a root it made while a pass it gave it lives on.
    WeakLink<render::RenderRoot> _root;
    bool _madeForRoot{false};
    gfx::Device* _device{nullptr};
    bool _rootBufferDirty{false};
    uint64_t _version{0};
    // What initPassFromTarget copied last: the target's version then, and the layout it found
    // with the libraries of the time. A draw batch re-targets its passes every frame.
    uint64_t _copiedVersion{0};
    const void* _copiedLibrary{nullptr};
    // The last patched variant and what it was asked with; a null result is not kept, so a
    // failing look-up logs each time as before.
    struct VariantMemo {
        uint64_t version{0};
        uint32_t phaseID{INVALID_ID};
        bool transparent{false};
        const void* library{nullptr};
        const void* pipeline{nullptr}; // the classic library compiles for the root's pipeline
        std::vector<IMacroPatch> patches;
        IntrusivePtr<gfx::Shader> shader;
    };
    VariantMemo _variantMemo;
    WeakLinks _weakLinks; // last, so cleared first as the pass goes
};

} // namespace ks::scene
