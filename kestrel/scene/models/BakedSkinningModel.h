#pragma once

#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene/models/MorphModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ks {

class Mesh;
class Skeleton;

// A clip's place in a baked joint texture. The bounds map and the list belong to the
// script-side texture pool and stay empty in handles the model makes.
struct IJointTextureHandle {
    uint32_t clipOffset{0}; // in texels
    IntrusivePtr<gfx::Texture> texture;
    std::unordered_map<uint32_t, std::vector<std::optional<geometry::AABB>>> bounds;
    std::optional<std::vector<uint32_t>> animInfos;
};

// A morph model animated from joint matrices baked into a texture by scripts: it carries the
// texture info, the current frame index (per instance or in the animation-info buffer) and the
// baked per-frame bounds.
class BakedSkinningModel : public MorphModel {
public:
    BakedSkinningModel();
    ~BakedSkinningModel() override;

    void destroy() override;
    std::vector<scene::IMacroPatch> getMacroPatches(int32_t subModelIndex) override;
    void updateLocalDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) override;
    void updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes,
                                   scene::SubModel* subModel) override;
    void updateTransform(uint32_t stamp) override;
    void updateUBOs(uint32_t stamp) override;

    void bindSkeleton(Skeleton* skeleton, Node* skinningRoot, Mesh* mesh);
    void updateModelBounds(geometry::AABB* box);
    // The buffer and the arrays are held (the arrays rooted) until replaced.
    void syncAnimInfoForJS(gfx::Buffer* buffer, const Float32Array& data, const Uint8Array& dirty);
    void syncDataForJS(const std::vector<std::optional<geometry::AABB>>& frameBounds,
                       const std::optional<geometry::AABB>& modelBound, float info0, float info1,
                       float info2, float info3, gfx::Texture* texture,
                       const Float32Array& animInfoData);
    void setUploadedAnimForJS(bool value) { _isUploadedAnim = value; }
    // Takes the handle (null unsets it); the one held before is deleted.
    void applyJointTexture(IJointTextureHandle* handle);
    void updateInstancedJointTextureInfo();

    const Float32Array& getJointTextureInfo() const { return _jointTextureInfo; }
    gfx::Buffer* getJointTextureInfoBuffer() const { return _jointsInfoBuffer.get(); }
    IJointTextureHandle* getJointTexture() const { return _jointTexture.get(); }
    int32_t getInstancedAnimInfoIndex() const { return _instAnimInfoIdx; }
    const std::vector<std::optional<geometry::AABB>>& getFrameBounds() const {
        return _frameBounds;
    }
    Skeleton* getSkeleton() const { return _skeleton.get(); }
    Mesh* getMesh() const { return _mesh.get(); }

private:
    float frameIndex() const;
    float infoAt(uint32_t i) const;
    void setInfo(float a, float b, float c, float d);
    void uploadJointTextureInfo();
    void bindJointTextureToSubModels(gfx::Texture* texture);

    IntrusivePtr<gfx::Buffer> _jointsInfoBuffer;
    Float32Array _jointTextureInfo;
    std::unique_ptr<IJointTextureHandle> _jointTexture;
    struct AnimInfo {
        IntrusivePtr<gfx::Buffer> buffer; // the script's buffer, held while it is uploaded to
        Float32Array data;                // float 0 is the current frame index
        Uint8Array dirty;                 // byte 0 is the dirty flag
    } _animInfo;
    std::vector<std::optional<geometry::AABB>> _frameBounds;
    int32_t _instAnimInfoIdx{-1};
    IntrusivePtr<Skeleton> _skeleton;
    IntrusivePtr<Mesh> _mesh;
    bool _isUploadedAnim{false};
};

} // namespace ks
