#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <vector>

namespace ks {

class Material;
namespace gfx {
class DescriptorSet;
class InputAssembler;
class Shader;
} // namespace gfx

namespace scene {

class Model;
class Pass;
struct IMacroPatch;

// One 2D draw call of a frame, made and pooled by the 2D batcher; render scenes only hold
// pointers to the frame's batches. Its passes are its own, re-targeted at a material's passes
// with the batcher's depth-stencil state. Main thread only.
class DrawBatch2D {
public:
    static constexpr uint32_t DEFAULT_VIS_FLAGS = 0x800000;

    DrawBatch2D();
    virtual ~DrawBatch2D();
    DrawBatch2D(const DrawBatch2D&) = delete;
    DrawBatch2D& operator=(const DrawBatch2D&) = delete;

    // Forgets the frame's links; passes, shaders and the draw range stay for reuse.
    void clear();
    // Stores the assembler and copies its draw range.
    void setInputAssembler(gfx::InputAssembler* ia);
    // One pass per material pass (made on demand, or taken back from the spares), each
    // re-targeted at the material's pass; one shader per material pass. Passes beyond the
    // material's are kept as spares, drawn by no one. A material without passes leaves the
    // batch as it is.
    void fillPass(Material* material, const gfx::DepthStencilState* dss, uint32_t hashFactor,
                  const std::vector<IMacroPatch>* patches = nullptr);
    // Draws with the passes and shaders `other` holds (filled this frame from what this batch
    // would be filled from) until the next fillPass or clear; its own stay as they were.
    void sharePassesOf(const DrawBatch2D& other);

    gfx::InputAssembler* getInputAssembler() const { return _inputAssembler; }
    gfx::DescriptorSet* getDescriptorSet() const { return _descriptorSet; }
    void setDescriptorSet(gfx::DescriptorSet* ds) { _descriptorSet = ds; }
    uint32_t getVisFlags() const { return _visFlags; }
    void setVisFlags(uint32_t flags) { _visFlags = flags; }
    const std::vector<IntrusivePtr<Pass>>& getPasses() const { return *_drawnPasses; }
    const std::vector<gfx::Shader*>& getShaders() const { return *_drawnShaders; }
    Model* getModel() const { return _model; }
    void setModel(Model* model) { _model = model; }
    void* getBatcherLink() const { return _batcherLink; }
    void setBatcherLink(void* link) { _batcherLink = link; }

    const gfx::DrawInfo& getDrawInfo() const { return _drawInfo; }
    uint32_t getFirstIndex() const { return _drawInfo.firstIndex; }
    void setFirstIndex(uint32_t first) { _drawInfo.firstIndex = first; }
    uint32_t getIndexCount() const { return _drawInfo.indexCount; }
    void setIndexCount(uint32_t count) { _drawInfo.indexCount = count; }

private:
    gfx::InputAssembler* _inputAssembler{nullptr};
    gfx::DescriptorSet* _descriptorSet{nullptr};
    uint32_t _visFlags{DEFAULT_VIS_FLAGS};
    std::vector<IntrusivePtr<Pass>> _passes;
    std::vector<gfx::Shader*> _shaders;
    std::vector<IntrusivePtr<Pass>> _sparePasses; // made for an earlier material with more passes
    // Its own lists, or the batch's it shares.
    const std::vector<IntrusivePtr<Pass>>* _drawnPasses{&_passes};
    const std::vector<gfx::Shader*>* _drawnShaders{&_shaders};
    void* _batcherLink{nullptr};
    gfx::DrawInfo _drawInfo;
    Model* _model{nullptr};
};

} // namespace scene
} // namespace ks
