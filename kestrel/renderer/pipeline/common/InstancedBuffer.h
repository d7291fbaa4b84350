#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {
class Buffer;
class CommandBuffer;
class DescriptorSet;
class Device;
class InputAssembler;
class Shader;
class Texture;
} // namespace ks::gfx

namespace ks::scene {
class Pass;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {

// One instanced draw: sub-models of the same geometry, draw range and per-draw textures, their
// per-instance bytes packed in `data` and uploaded to `vb`.
struct InstancedItem {
    int32_t capacity{0};
    IntrusivePtr<gfx::Buffer> vb;
    uint8_t* data{nullptr}; // capacity x stride bytes, C heap; freed by InstancedBuffer::destroy
    IntrusivePtr<gfx::InputAssembler> ia;
    uint32_t stride{0};
    // Held while the item names them: the queue draws with them after the model that gave
    // them may have gone.
    IntrusivePtr<gfx::Shader> shader;
    IntrusivePtr<gfx::DescriptorSet> descriptorSet;
    IntrusivePtr<gfx::Texture> lightingMap;
    IntrusivePtr<gfx::Texture> reflectionProbeCubemap;
    IntrusivePtr<gfx::Texture> reflectionProbePlanarMap;
    uint32_t reflectionProbeType{0};
    IntrusivePtr<gfx::Texture> reflectionProbeBlendCubemap;
    gfx::DrawInfo drawInfo; // instanceCount = instances merged this frame
};

// The per-instance attribute buffers of the models a pass draws with GPU instancing, grouped
// into items. Items keep their blocks from frame to frame; only destroy frees them. Owned by
// its pass. Main thread only.
class InstancedBuffer : public RefCounted {
public:
    static constexpr uint32_t MAX_CAPACITY = 1024;
    static constexpr int32_t INITIAL_CAPACITY = 32;

    explicit InstancedBuffer(const scene::Pass* pass);
    ~InstancedBuffer() override;

    // Adds the sub-model's instance bytes to a matching item or a new one. False, and nothing
    // added, for a sub-model without instanced attributes or a pass index past its passes.
    bool merge(scene::SubModel* subModel, uint32_t passIdx);
    bool merge(scene::SubModel* subModel, uint32_t passIdx, gfx::Shader* shader);
    void uploadBuffers(gfx::CommandBuffer* cmdBuffer) const;
    // Counts to 0; the items stay for the next frame.
    void clear();
    void destroy();
    void setDynamicOffset(uint32_t idx, uint32_t value);

    std::vector<InstancedItem>& getInstances() { return _instances; }
    const std::vector<InstancedItem>& getInstances() const { return _instances; }
    // Null once the pass has gone.
    const scene::Pass* getPass() const { return _pass.get(); }
    void setPass(const scene::Pass* pass);
    bool hasPendingModels() const { return _hasPendingModels; }
    const std::vector<uint32_t>& dynamicOffsets() const { return _dynamicOffsets; }

private:
    std::vector<InstancedItem> _instances;
    WeakLink<scene::Pass> _pass; // the pass owns this buffer: a count would close a cycle
    bool _hasPendingModels{false};
    std::vector<uint32_t> _dynamicOffsets;
    gfx::Device* _device{nullptr};
};

} // namespace ks::pipeline
