#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/render-runtime/Macros.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks {

class Mesh;

namespace gfx {
class DescriptorSet;
class Device;
} // namespace gfx

// One morph model's state: weights, the shader macros it needs and the bindings it makes.
class MorphRenderingInstance : public RefCounted {
public:
    ~MorphRenderingInstance() override = default;
    virtual void setWeights(uint32_t subMeshIndex, const std::vector<float>& weights) = 0;
    virtual void adaptPipelineState(uint32_t subMeshIndex, gfx::DescriptorSet* descriptorSet) = 0;
    virtual std::vector<scene::IMacroPatch> requiredPatches(uint32_t subMeshIndex) = 0;
    virtual void destroy() = 0;
};

// Made by a mesh with morph targets; hands out one instance per morph model.
class MorphRendering : public RefCounted {
public:
    ~MorphRendering() override = default;
    virtual MorphRenderingInstance* createInstance() = 0;
};

class SubMeshMorphRenderingInstance : public RefCounted {
public:
    ~SubMeshMorphRenderingInstance() override = default;
    virtual void setWeights(const std::vector<float>& weights) = 0;
    virtual std::vector<scene::IMacroPatch> requiredPatches() = 0;
    virtual void adaptPipelineState(gfx::DescriptorSet* descriptorSet) = 0;
    virtual void destroy() = 0;
};

// The morph renderer of one sub-mesh. It keeps copies of what it reads from the mesh's layout
// (the attribute names and the target count), which the mesh may replace while it lives.
class SubMeshMorphRendering : public RefCounted {
public:
    ~SubMeshMorphRendering() override = default;
    virtual SubMeshMorphRenderingInstance* createInstance() = 0;

    const std::vector<std::string>& getAttributes() const { return _attributes; }
    uint32_t getTargetCount() const { return _targetCount; }

protected:
    std::vector<std::string> _attributes;
    uint32_t _targetCount{0};
};

// Morph targets by textures: up to 60 targets blended on the GPU, more blended on the CPU.
class StdMorphRendering final : public MorphRendering {
public:
    // Targets up to this count are blended by the vertex shader.
    static constexpr uint32_t MAX_GPU_TARGETS = 60;

    StdMorphRendering(Mesh* mesh, gfx::Device* device);
    ~StdMorphRendering() override;

    MorphRenderingInstance* createInstance() override;

    // Null where the sub-mesh has no morph.
    const std::vector<IntrusivePtr<SubMeshMorphRendering>>& getSubMeshMorphs() const {
        return _subMeshMorphs;
    }

private:
    WeakLink<Mesh> _mesh; // the mesh holds this
    std::vector<IntrusivePtr<SubMeshMorphRendering>> _subMeshMorphs;
};

class StdMorphRenderingInstance final : public MorphRenderingInstance {
public:
    explicit StdMorphRenderingInstance(StdMorphRendering* owner);
    ~StdMorphRenderingInstance() override;

    void setWeights(uint32_t subMeshIndex, const std::vector<float>& weights) override;
    void adaptPipelineState(uint32_t subMeshIndex, gfx::DescriptorSet* descriptorSet) override;
    std::vector<scene::IMacroPatch> requiredPatches(uint32_t subMeshIndex) override;
    void destroy() override;

private:
    IntrusivePtr<StdMorphRendering> _owner;
    std::vector<IntrusivePtr<SubMeshMorphRenderingInstance>> _subMeshInstances;
};

} // namespace ks
