#pragma once

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/render-runtime/Macros.h"
#include "kestrel/scene/Pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {
class RenderingSubMesh;
struct Mat4;
namespace gfx {
class DescriptorSet;
class Device;
class InputAssembler;
class Sampler;
class Shader;
class Texture;
} // namespace gfx
} // namespace ks

namespace ks::scene {

class Model;
class Pass;

// One instance's worth of instanced vertex data: the bytes, a typed view per attribute and the
// attributes themselves, packed back to back in list order.
struct InstancedAttributeBlock {
    Uint8Array buffer;
    std::vector<TypedArray> views;
    std::vector<gfx::Attribute> attributes;
};

// A view of `count` elements at `offset` of the buffer, typed by the format's kind and its bytes
// per component (float when neither tells).
TypedArray getTypedArrayConstructor(const gfx::FormatInfo& info, ArrayBuffer* buffer,
                                    uint32_t offset, uint32_t count);

// One drawable part of a model: a sub-mesh drawn with the passes of one material, with the
// graphics objects a draw needs besides the passes' own. Main thread only. On a line of its
// own: the fields a recorded draw reads then share one line (see the fields below).
class alignas(64) SubModel : public RefCounted {
public:
    using PassList = std::vector<IntrusivePtr<Pass>>;
    static constexpr uint32_t MAX_PASS_COUNT = 8;

    SubModel();
    ~SubModel() override;
    SubModel(const SubModel&) = delete;
    SubModel& operator=(const SubModel&) = delete;

    // The pass list must hold at least one pass; an empty or missing one is refused (error 12004).
    void initialize(RenderingSubMesh* subMesh, const std::shared_ptr<PassList>& passes,
                    const std::vector<IMacroPatch>& patches);
    void destroy();
    void update();

    void setPasses(const std::shared_ptr<PassList>& passes);
    const std::shared_ptr<PassList>& getPasses() const { return _passes; }
    void setSubMesh(RenderingSubMesh* subMesh);
    RenderingSubMesh* getSubMesh() const { return _subMesh.get(); }
    gfx::Shader* getShader(uint32_t index) const;
    Pass* getPass(uint32_t index) const;
    void flushPassInfo();

    void onPipelineStateChanged();
    void onMacroPatchesStateChanged(const std::vector<IMacroPatch>& patches);
    void onGeometryChanged();

    void updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes);
    int32_t getInstancedAttributeIndex(const std::string& name) const;
    void updateInstancedWorldMatrix(const Mat4& matrix, int32_t index);
    void updateInstancedSH(const Float32Array& data, int32_t index);
    void setInstancedAttribute(const std::string& name, const TypedArray& value);
    InstancedAttributeBlock& getInstancedAttributeBlock() { return _instancedAttributeBlock; }
    int32_t getInstancedWorldMatrixIndex() const { return _instancedWorldMatrixIndex; }
    int32_t getInstancedSHIndex() const { return _instancedSHIndex; }

    uint32_t getId() const { return _id; }
    uint32_t getPriority() const { return _priority; }
    void setPriority(uint32_t priority);
    // Not counted: a model that goes clears it, so a freed model is never handed out.
    Model* getOwner() const { return _owner.get(); }
    void setOwner(Model* owner);
    int32_t getReflectionProbeType() const { return _reflectionProbeType; }
    void setReflectionProbeType(int32_t type) { _reflectionProbeType = type; }

    gfx::InputAssembler* getInputAssembler() const { return _inputAssembler.get(); }
    void setInputAssembler(gfx::InputAssembler* ia);
    gfx::DescriptorSet* getDescriptorSet() const { return _descriptorSet.get(); }
    void setDescriptorSet(gfx::DescriptorSet* set);
    gfx::DescriptorSet* getWorldBoundDescriptorSet() const {
        return _worldBoundDescriptorSet.get();
    }
    void setWorldBoundDescriptorSet(gfx::DescriptorSet* set);
    gfx::Texture* getReflectionTexture() const { return _reflectionTex.get(); }
    gfx::Sampler* getReflectionSampler() const { return _reflectionSampler; }
    const std::vector<IMacroPatch>& getPatches() const { return _patches; }
    const std::vector<IntrusivePtr<gfx::Shader>>& getShaders() const { return _shaders; }
    void setShaders(const std::vector<IntrusivePtr<gfx::Shader>>& shaders);

    // The first passes and their shaders, copied beside the fields the render queues read with
    // them, so a queue reads one object instead of four (sub-model, pass list, its elements,
    // the shader list), and the input assembler's attribute hash, so a recorded draw need not
    // read the input assembler. A pass is null where the list holds null; a shader is null past
    // the end of the shader list, as getPass and getShader answer.
    struct DrawPasses {
        static constexpr uint32_t INLINE = 2;
        struct Slot {
            Pass* pass{nullptr};
            gfx::Shader* shader{nullptr};
        };
        uint16_t count{0}; // the pass list's size (INLINE + 1 for any longer), 0 without a list
        uint16_t held{0};  // count when the list fits the copy, holds no null and there is an
                           // input assembler, else 0
        uint32_t attributesHash{0};       // the input assembler's, 0 without one
        std::array<Slot, INLINE> slots{}; // each pass beside its shader
    };
    // What the copy depends on, in one number: the sum of Pass::getListsEpoch and
    // gfx::InputAssembler::getAttributesEpoch, which only ever grow, so the sum stays exactly
    // while both do.
    static uint64_t getDrawPassesEpoch();
    // The copy, made again first when any pass or shader list or attribute hash may have
    // changed since it was made (one comparison); null when the pass list holds more than
    // INLINE passes, or while frame caches are off.
    const DrawPasses* getDrawPasses() const {
        if (!Pass::frameCachesEnabled()) return nullptr;
        if (_drawPassesEpoch != getDrawPassesEpoch()) refreshDrawPasses();
        return _drawPasses.count <= DrawPasses::INLINE ? &_drawPasses : nullptr;
    }
    // The copy's pass at index (never null; the sub-model has an input assembler then), its
    // shader and the attribute hash, for a caller that read getDrawPassesEpoch once for many
    // sub-models. False, and nothing written, when the copy was made at another epoch or does
    // not hold the index: the caller then asks through getDrawPasses or the lists (with frame
    // caches off, callers pass an epoch never reached).
    bool heldDrawPass(uint32_t index, uint64_t epoch, Pass*& pass, gfx::Shader*& shader,
                      uint32_t& attributesHash) const {
        // Both tests taken together, not one after the other: the two fields share a line and
        // the recording loop that asks per draw measured faster so.
        if ((_drawPassesEpoch != epoch) | (index >= _drawPasses.held)) return false;
        pass = _drawPasses.slots[index].pass;
        shader = _drawPasses.slots[index].shader;
        attributesHash = _drawPasses.attributesHash;
        return true;
    }
    // Hints for the lines a queue reads of the sub-model to draw one of its held passes: its
    // first line, which holds the first pass's slot, and the last slot's line. Both always: a
    // second hint costs the loop less than reading and testing the entry's index.
    void prefetchDrawFields() const {
        __builtin_prefetch(this);
        __builtin_prefetch(&_drawPasses.slots[DrawPasses::INLINE - 1]);
    }

private:
    void recompilePasses();
    void createReflectionTexture();
    void refreshDrawPasses() const;
    // After the input assembler is replaced: the copy is made again at its next use.
    void forgetDrawPasses();

    // What the render queues read of every sub-model each frame, side by side: up to the first
    // pass's slot in the object's first line.
    uint32_t _priority{128};
    IntrusivePtr<gfx::InputAssembler> _inputAssembler;
    IntrusivePtr<gfx::DescriptorSet> _descriptorSet;
    mutable uint64_t _drawPassesEpoch{~uint64_t{0}}; // getDrawPassesEpoch when _drawPasses was made
    mutable DrawPasses _drawPasses;
    uint32_t _id{0};
    std::vector<IntrusivePtr<gfx::Shader>> _shaders;
    std::shared_ptr<PassList> _passes;
    int32_t _instancedWorldMatrixIndex{-1};
    int32_t _instancedSHIndex{-1};
    gfx::Device* _device{nullptr};             // not owned
    WeakLink<Model> _owner;                    // not owned
    gfx::Sampler* _reflectionSampler{nullptr}; // the device's cache owns it
    IntrusivePtr<gfx::DescriptorSet> _worldBoundDescriptorSet;
    IntrusivePtr<gfx::Texture> _reflectionTex;
    IntrusivePtr<RenderingSubMesh> _subMesh;
    InstancedAttributeBlock _instancedAttributeBlock;
    MacroRecord _globalPatchCache;
    std::vector<IMacroPatch> _patches;
    int32_t _reflectionProbeType{0};
};

} // namespace ks::scene
