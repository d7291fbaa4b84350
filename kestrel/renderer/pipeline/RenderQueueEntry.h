#pragma once

// The queue entry of one (sub-model, pass) draw, built inline where the draws are gathered: the
// forward stage builds it once for every queue that takes the pass.

#include "kestrel/renderer/pipeline/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/RenderQueue.h"
#include "kestrel/renderer/runtime/ShaderBindings.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <cstdint>

namespace ks::pipeline {

// The pass's and the sub-model's parts of an entry's hash, for a caller that takes each once
// for many entries.
inline uint32_t passHashBits(const scene::Pass* pass) { return pass->getPriority() << 16U; }
inline uint32_t subModelHashBits(const scene::SubModel* subModel) {
    return subModel->getPriority() << 8U;
}

// Fills every field of an entry in place, from the two hash parts above.
inline void writeRenderPass(RenderPass& entry, const RenderObject& renderObject,
                            scene::SubModel* subModel, uint32_t passIdx, uint32_t passBits,
                            uint32_t subModelBits, const gfx::Shader* shader) {
    entry.priority = renderObject.model->getPriority();
    entry.hash = passBits | subModelBits | passIdx;
    entry.depth = renderObject.depth;
    entry.shaderID = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shader)); // low 32 bits
    entry.passIndex = passIdx;
    entry.subModel = subModel;
}

inline RenderPass makeRenderPass(const RenderObject& renderObject, scene::SubModel* subModel,
                                 uint32_t passIdx, const scene::Pass* pass,
                                 const gfx::Shader* shader) {
    RenderPass entry;
    writeRenderPass(entry, renderObject, subModel, passIdx, passHashBits(pass),
                    subModelHashBits(subModel), shader);
    return entry;
}

} // namespace ks::pipeline
