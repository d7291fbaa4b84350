#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene/Model.h"

#include <cstdint>
#include <vector>

namespace ks {

class MorphRenderingInstance;

// A model whose mesh has morph targets: the morph instance adds its macros in front of the
// model's and binds its own resources into each sub-model's local set.
class MorphModel : public scene::Model {
public:
    MorphModel();
    ~MorphModel() override;

    void destroy() override;
    void initSubModel(int32_t index, RenderingSubMesh* subMesh, Material* material) override;
    std::vector<scene::IMacroPatch> getMacroPatches(int32_t subModelIndex) override;
    void setSubModelMaterial(int32_t index, Material* material) override;
    void updateLocalDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) override;

    // Existing sub-models are not refreshed: callers follow with onMacroPatchesStateChanged.
    void setMorphRendering(MorphRenderingInstance* instance);
    MorphRenderingInstance* getMorphRendering() const { return _morphRenderingInstance.get(); }

protected:
    IntrusivePtr<MorphRenderingInstance> _morphRenderingInstance;
};

} // namespace ks
