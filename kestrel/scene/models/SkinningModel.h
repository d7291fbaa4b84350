#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene/models/MorphModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

class Mesh;
class Skeleton;

// One joint node's matrix relative to the skinning root, shared by every model that animates
// that node and refreshed at most once per stamp.
class IJointTransform : public RefCounted {
public:
    Node* node{nullptr}; // not held: the joint records hold the node
    Mat4 local;
    Mat4 world;
    int32_t stamp{-1};
    IntrusivePtr<IJointTransform> parent; // null for a child of the skinning root
};

// The cached transform of node relative to root; null when node is root or either is null.
IJointTransform* getTransform(Node* node, Node* root);
// The matrix of transform relative to the skinning root at the stamp.
const Mat4& getWorldMatrix(IJointTransform* transform, int32_t stamp);
// Removes node's chain from the cache; transforms stay alive while referenced.
void deleteTransform(Node* node);
// Whether node has a cache entry (for tests and tools).
bool hasCachedTransform(const Node* node);

struct SkinningJointRecord {
    IntrusivePtr<geometry::AABB> bound; // shared with the mesh's bone-bounds cache, which may go
    IntrusivePtr<Node> target;          // held while bound so the cache never sees a freed node
    Mat4 bindpose;
    IntrusivePtr<IJointTransform> transform;
    std::vector<uint32_t> buffers;
    std::vector<uint32_t> indices;
};

struct LiveJointTextureSet {
    static constexpr uint32_t JOINTS = 256;
    static constexpr uint32_t STAGING_BYTES = 3 * JOINTS * 16;
    std::vector<IntrusivePtr<gfx::Texture>> textures;
    std::unique_ptr<uint8_t[]> staging;
};

// A morph model posed in real time from its skeleton's joint nodes: the joint matrices go to
// one uniform buffer per joint map, or to a small texture per map when the skeleton is larger
// than the uniform capacity.
class SkinningModel : public MorphModel {
public:
    static constexpr uint32_t FLOATS_PER_JOINT = 12;

    SkinningModel();
    ~SkinningModel() override;

    void destroy() override;
    void initSubModel(int32_t index, RenderingSubMesh* subMesh, Material* material) override;
    std::vector<scene::IMacroPatch> getMacroPatches(int32_t subModelIndex) override;
    void updateLocalDescriptors(int32_t subModelIndex, gfx::DescriptorSet* descriptorSet) override;
    void updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes,
                                   scene::SubModel* subModel) override;
    void updateTransform(uint32_t stamp) override;
    void updateUBOs(uint32_t stamp) override;

    void bindSkeleton(Skeleton* skeleton, Node* skinningRoot, Mesh* mesh);
    void releaseData();

    bool isJointTextureMode() const { return _jointTextureMode; }
    const std::vector<SkinningJointRecord>& getJoints() const { return _joints; }
    const std::vector<IntrusivePtr<gfx::Buffer>>& getJointBuffers() const { return _buffers; }
    const std::vector<std::vector<float>>& getJointData() const { return _dataArray; }
    const LiveJointTextureSet* getJointTextureSet() const { return _realTimeTextureSet.get(); }

private:
    void ensureEnoughBuffers(uint32_t count);
    void initRealTimeJointTexture();
    void uploadJointTextures();
    void clearJoints();

    std::vector<uint32_t> _bufferIndices;
    std::vector<IntrusivePtr<gfx::Buffer>> _buffers;
    std::vector<SkinningJointRecord> _joints;
    std::vector<std::vector<float>> _dataArray;
    bool _jointTextureMode{false};
    std::unique_ptr<LiveJointTextureSet> _realTimeTextureSet;
    std::vector<uint32_t> _mapJointCounts; // joints in each map, sizing the texture-mode arrays
};

} // namespace ks
