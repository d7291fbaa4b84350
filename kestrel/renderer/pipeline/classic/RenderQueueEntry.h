#pragma once

// The queue entry of one (sub-model, pass) draw, built inline where the draws are gathered: the
// forward stage builds it once for every queue that takes the pass; and the fields the shared
// draw order reads of it.

#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/common/DrawSort.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <cstdint>

namespace ks::pipeline {

// The pass's and the sub-model's parts of an entry's hash, for a caller that takes each once
// for many entries.
inline uint32_t passHashBits(const scene::Pass* pass) {
    return drawSortKey(pass->getPriority(), 0, 0);
}
inline uint32_t subModelHashBits(const scene::SubModel* subModel) {
    return drawSortKey(0, subModel->getPriority(), 0);
}

// Fills every field of an entry in place, from the two hash parts above, the model's priority
// and the shader's id (the low 32 bits of its address), for a caller that holds both without
// reading the model or the shader list.
inline void writeRenderPass(RenderPass& entry, float depth, uint32_t modelPriority,
                            scene::SubModel* subModel, uint32_t passIdx, uint32_t passBits,
                            uint32_t subModelBits, uint32_t shaderID) {
    entry.priority = modelPriority;
    entry.hash = passBits | subModelBits | passIdx; // drawSortKey, from parts taken once
    entry.depth = depth;
    entry.shaderID = shaderID;
    entry.passIndex = passIdx;
    entry.subModel = subModel;
}

inline void writeRenderPass(RenderPass& entry, const RenderObject& renderObject,
                            scene::SubModel* subModel, uint32_t passIdx, uint32_t passBits,
                            uint32_t subModelBits, const gfx::Shader* shader) {
    writeRenderPass(entry, renderObject.depth, renderObject.model->getPriority(), subModel, passIdx,
                    passBits, subModelBits,
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shader))); // low 32 bits
}

inline RenderPass makeRenderPass(const RenderObject& renderObject, scene::SubModel* subModel,
                                 uint32_t passIdx, const scene::Pass* pass,
                                 const gfx::Shader* shader) {
    RenderPass entry;
    writeRenderPass(entry, renderObject, subModel, passIdx, passHashBits(pass),
                    subModelHashBits(subModel), shader);
    return entry;
}

inline DrawSortFields sortFieldsOf(const RenderPass& entry) {
    return {entry.priority, entry.hash, entry.depth, entry.shaderID};
}

} // namespace ks::pipeline
