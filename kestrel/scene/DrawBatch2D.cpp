#include "kestrel/scene/DrawBatch2D.h"

#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/Macros.h"
#include "kestrel/scene/Pass.h"

#include <utility>

namespace ks::scene {

DrawBatch2D::DrawBatch2D() = default;

DrawBatch2D::~DrawBatch2D() = default;

void DrawBatch2D::clear() {
    _batcherLink = nullptr;
    _inputAssembler = nullptr;
    _descriptorSet = nullptr;
    _model = nullptr;
    _visFlags = DEFAULT_VIS_FLAGS;
    _drawnPasses = &_passes;
    _drawnShaders = &_shaders;
}

void DrawBatch2D::sharePassesOf(const DrawBatch2D& other) {
    _drawnPasses = other._drawnPasses;
    _drawnShaders = other._drawnShaders;
}

void DrawBatch2D::setInputAssembler(gfx::InputAssembler* ia) {
    _inputAssembler = ia;
    if (ia != nullptr) _drawInfo = ia->getDrawInfo();
}

void DrawBatch2D::fillPass(Material* material, const gfx::DepthStencilState* dss,
                           uint32_t hashFactor, const std::vector<IMacroPatch>* patches) {
    if (material == nullptr || !material->getPasses() || material->getPasses()->empty()) return;
    const Material::PassList& targets = *material->getPasses();
    _drawnPasses = &_passes;
    _drawnShaders = &_shaders;
    _shaders.clear();
    // A pass left over from a material with more passes would be drawn again with no shader.
    while (_passes.size() > targets.size()) {
        _sparePasses.push_back(std::move(_passes.back()));
        _passes.pop_back();
    }
    while (_passes.size() < targets.size()) {
        if (_sparePasses.empty()) {
            _passes.emplace_back(new Pass());
        } else {
            _passes.push_back(std::move(_sparePasses.back()));
            _sparePasses.pop_back();
        }
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        Pass* target = targets[i].get();
        Pass* pass = _passes[i].get();
        if (target == nullptr) continue;
        target->update();
        // Without the batcher's state each pass keeps its own: a later pass of a multi-pass
        // material must not take the first pass's depth and stencil settings.
        pass->initPassFromTarget(target, dss ? *dss : target->getDepthStencilState(), hashFactor);
        _shaders.push_back(patches ? pass->getShaderVariant(*patches) : pass->getShaderVariant());
    }
}

} // namespace ks::scene
