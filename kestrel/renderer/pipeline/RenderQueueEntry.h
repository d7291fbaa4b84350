#pragma once

// The queue entry of one (sub-model, pass) draw, built inline where the draws are gathered: the
// forward stage builds it once for every queue that takes the pass.

#include "kestrel/renderer/pipeline/Define.h"
#include "kestrel/renderer/pipeline/RenderQueue.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <cstdint>

namespace ks::pipeline {

inline RenderPass makeRenderPass(const RenderObject& renderObject, scene::SubModel* subModel,
                                 uint32_t passIdx, const scene::Pass* pass,
                                 const gfx::Shader* shader) {
    RenderPass entry;
    entry.priority = renderObject.model->getPriority();
    entry.hash = (pass->getPriority() << 16U) | (subModel->getPriority() << 8U) | passIdx;
    entry.depth = renderObject.depth;
    entry.shaderID = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shader)); // low 32 bits
    entry.passIndex = passIdx;
    entry.subModel = subModel;
    return entry;
}

} // namespace ks::pipeline
