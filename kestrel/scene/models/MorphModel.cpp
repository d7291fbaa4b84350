/*
 * Lets an optional morph instance take part in the setup of a scene model. The overrides run the
 * base step first; for macro patches and local descriptors the instance, when one is set, then
 * contributes its share. With no instance the model gives the same results as its base.
 */
#include "kestrel/scene/models/MorphModel.h"

#include "kestrel/assets/MorphRendering.h"

namespace ks {

MorphModel::MorphModel() = default;

MorphModel::~MorphModel() = default;

void MorphModel::destroy() {
    Model::destroy();
    _morphRenderingInstance = nullptr;
}

void MorphModel::initSubModel(int32_t index, RenderingSubMesh* subMesh, Material* material) {
    Model::initSubModel(index, subMesh, material);
}

std::vector<scene::IMacroPatch> MorphModel::getMacroPatches(int32_t subModelIndex) {
    std::vector<scene::IMacroPatch> base = Model::getMacroPatches(subModelIndex);
    if (!_morphRenderingInstance) return base;
    std::vector<scene::IMacroPatch> patches =
        _morphRenderingInstance->requiredPatches(static_cast<uint32_t>(subModelIndex));
    if (patches.empty()) return base;
    // The list starts as the instance's own, so the base goes at the end: morph {A} and base {B,
    // C} give A, B, C.
    patches.insert(patches.end(), base.begin(), base.end());
    return patches;
}

void MorphModel::setSubModelMaterial(int32_t index, Material* material) {
    Model::setSubModelMaterial(index, material);
}

void MorphModel::updateLocalDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) {
    Model::updateLocalDescriptors(subModelIndex, descriptorSet);
    if (_morphRenderingInstance) {
        // Runs after the base call, so the instance works on a set the base has already handled.
        _morphRenderingInstance->adaptPipelineState(static_cast<uint32_t>(subModelIndex),
                                                    descriptorSet);
    }
}

void MorphModel::setMorphRendering(MorphRenderingInstance* instance) {
    _morphRenderingInstance = instance;
}

} // namespace ks
