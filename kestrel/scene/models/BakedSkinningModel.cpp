/*
 * Drives a skinned model whose joint animation is read from a texture, with the current frame
 * taken from the first float of the animation data. The skeleton is bound first, which creates the
 * info buffer; a joint texture then fills that buffer and the sub-models' bindings. The frame
 * reaches the shaders in one of two ways: through a per-instance attribute when the sub-models
 * have one, otherwise through a uniform buffer guarded by a dirty byte. World bounds follow the
 * frame's own box where there is one.
 */
#include "kestrel/scene/models/BakedSkinningModel.h"
#include "kestrel/scene/models/JointTextureSampler.h"
#include "kestrel/scene/models/detail/ModelDevice.h"

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ks {

namespace {

const std::vector<scene::IMacroPatch>& bakedPatches() {
    static const std::vector<scene::IMacroPatch> patches{{"KS_USE_SKINNING", true},
                                                         {"KS_USE_BAKED_ANIMATION", true}};
    return patches;
}

// An empty array reads as 0, which callers take as frame 0. The memcpy reads the float out of the
// array's byte storage without aliasing it.
float firstFloat(const Float32Array& arr) {
    if (arr.length() == 0 || arr.data() == nullptr) return 0.0F;
    float value = 0.0F;
    std::memcpy(&value, arr.data(), sizeof(float));
    return value;
}

} // namespace

// The four floats are the texture width, the joint count, the clip offset and the inverse width,
// in the order applyJointTexture sets them.
BakedSkinningModel::BakedSkinningModel() : _jointTextureInfo(4) { _type = 2; }

BakedSkinningModel::~BakedSkinningModel() = default;

float BakedSkinningModel::frameIndex() const { return firstFloat(_animInfo.data); }

float BakedSkinningModel::infoAt(uint32_t i) const {
    if (i >= _jointTextureInfo.length() || _jointTextureInfo.data() == nullptr) return 0.0F;
    float value = 0.0F;
    std::memcpy(&value, _jointTextureInfo.data() + i * sizeof(float), sizeof(float));
    return value;
}

void BakedSkinningModel::setInfo(float a, float b, float c, float d) {
    if (_jointTextureInfo.length() < 4 || _jointTextureInfo.data() == nullptr) return;
    const float values[4] = {a, b, c, d};
    std::memcpy(_jointTextureInfo.data(), values, sizeof(values));
}

// Without a buffer the values just stay in _jointTextureInfo. bindSkeleton creates the buffer but
// uploads nothing, so the joint texture has to be set after it for the values to arrive.
void BakedSkinningModel::uploadJointTextureInfo() {
    if (!_jointsInfoBuffer) return;
    const float values[4] = {infoAt(0), infoAt(1), infoAt(2), infoAt(3)};
    _jointsInfoBuffer->update(values,
                              std::min<uint32_t>(sizeof(values), _jointsInfoBuffer->getSize()));
}

// Sub-models without a descriptor set are passed over here; updateLocalDescriptors binds the same
// slot 7 when it runs for them.
void BakedSkinningModel::bindJointTextureToSubModels(gfx::Texture* texture) {
    for (const auto& subModel : _subModels) {
        if (!subModel || subModel->getDescriptorSet() == nullptr) continue;
        subModel->getDescriptorSet()->bindTexture(7, texture, 0);
    }
}

// Skeleton and mesh are stored before the null check, so a null argument clears the matching one.
// The buffer is created once and reused when another skeleton is bound.
void BakedSkinningModel::bindSkeleton(Skeleton* skeleton, Node* skinningRoot, Mesh* mesh) {
    _skeleton = skeleton;
    _mesh = mesh;
    if (skeleton == nullptr || skinningRoot == nullptr || mesh == nullptr) return;
    setTransform(skinningRoot);
    if (_jointsInfoBuffer) return;
    gfx::Device* device = scene::detail::modelDevice(*this);
    if (device == nullptr) return;
    gfx::BufferInfo info;
    info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::DEVICE;
    info.size = pipeline::UBOSkinning::size();
    info.stride = info.size;
    _jointsInfoBuffer = device->createBuffer(info);
}

void BakedSkinningModel::updateModelBounds(geometry::AABB* box) {
    if (box == nullptr || !_modelBounds) return;
    _modelBounds->valid = true;
    _modelBounds->set(box->center, box->halfExtents);
}

// The three belong together: updateUBOs uploads the data into the buffer when the dirty byte is
// set, and writes 0 back to that byte. Nothing is bound here; updateLocalDescriptors does that.
void BakedSkinningModel::syncAnimInfoForJS(gfx::Buffer* buffer, const Float32Array& data,
                                           const Uint8Array& dirty) {
    _animInfo.buffer = buffer;
    _animInfo.data = data;
    _animInfo.dirty = dirty;
}

// Takes the four info values ready-made, where applyJointTexture derives them from the texture and
// skeleton. An empty modelBound drops the model bounds.
void BakedSkinningModel::syncDataForJS(
    const std::vector<std::optional<geometry::AABB>>& frameBounds,
    const std::optional<geometry::AABB>& modelBound, float info0, float info1, float info2,
    float info3, gfx::Texture* texture, const Float32Array& animInfoData) {
    _frameBounds = frameBounds;
    if (modelBound) {
        if (_modelBounds) _modelBounds->set(modelBound->center, modelBound->halfExtents);
    } else {
        _modelBounds = nullptr;
    }
    setInfo(info0, info1, info2, info3);
    _animInfo.data = animInfoData;
    auto handle = std::make_unique<IJointTextureHandle>();
    handle->texture = texture;
    _jointTexture = std::move(handle);
    // Info and animation data have to be in place by now, since this call and the upload after it
    // read them.
    updateInstancedJointTextureInfo();
    uploadJointTextureInfo();
    bindJointTextureToSubModels(texture);
}

void BakedSkinningModel::applyJointTexture(IJointTextureHandle* handle) {
    // Takes ownership of the handle. The comparison matters: resetting a unique_ptr to the pointer
    // it already holds would delete the handle and leave it dangling.
    if (handle != _jointTexture.get()) _jointTexture.reset(handle);
    if (handle == nullptr) return;
    const float width = handle->texture ? static_cast<float>(handle->texture->getWidth()) : 0.0F;
    const float joints = _skeleton ? static_cast<float>(_skeleton->getJoints().size()) : 0.0F;
    // A texture 512 wide, 40 joints and clip offset 3 give 512, 40, 3.1 and 0.001953125. Without a
    // texture, width and inverse are both 0 and no division takes place.
    setInfo(width, joints, static_cast<float>(handle->clipOffset) + 0.1F,
            width != 0.0F ? 1.0F / width : 0.0F);
    updateInstancedJointTextureInfo();
    uploadJointTextureInfo();
    bindJointTextureToSubModels(handle->texture.get());
}

// Writes frame, joint count and clip offset as elements 0 to 2 of the instanced attribute. A
// negative index means there is no such attribute, and the uniform buffers carry the values
// instead.
void BakedSkinningModel::updateInstancedJointTextureInfo() {
    if (_subModels.empty() || _instAnimInfoIdx < 0 || _animInfo.data.length() == 0) return;
    const auto index = static_cast<size_t>(_instAnimInfoIdx);
    const float frame = frameIndex();
    for (const auto& subModel : _subModels) {
        if (!subModel) continue;
        auto& views = subModel->getInstancedAttributeBlock().views;
        if (views.empty() || index >= views.size()) continue;
        writeTypedArrayElement(views[index], 0, frame);
        writeTypedArrayElement(views[index], 1, infoAt(1));
        writeTypedArrayElement(views[index], 2, infoAt(2));
    }
}

void BakedSkinningModel::destroy() {
    // With no frame boxes left, updateTransform keeps the bounds the base class computed.
    _frameBounds.clear();
    if (_jointsInfoBuffer) {
        _jointsInfoBuffer->destroy();
        _jointsInfoBuffer = nullptr;
    }
    _jointTexture.reset();
    applyJointTexture(nullptr);
    // A destroyed model uploads nothing more: let the script's buffer and arrays go.
    _animInfo = AnimInfo{};
    MorphModel::destroy();
}

std::vector<scene::IMacroPatch> BakedSkinningModel::getMacroPatches(int32_t subModelIndex) {
    // The base class returns its list by value, so appending leaves the shared static patches
    // unchanged.
    std::vector<scene::IMacroPatch> patches = MorphModel::getMacroPatches(subModelIndex);
    patches.insert(patches.end(), bakedPatches().begin(), bakedPatches().end());
    return patches;
}

void BakedSkinningModel::updateLocalDescriptors(int32_t subModelIndex,
                                                gfx::DescriptorSet* descriptorSet) {
    MorphModel::updateLocalDescriptors(subModelIndex, descriptorSet);
    if (descriptorSet == nullptr) return;
    // Binds the buffers as they are at this moment; one replaced later through syncAnimInfoForJS
    // needs another call to be bound.
    descriptorSet->bindBuffer(3, _jointsInfoBuffer.get(), 0);
    descriptorSet->bindBuffer(2, _animInfo.buffer.get(), 0);
    if (_jointTexture) {
        descriptorSet->bindTexture(7, _jointTexture->texture.get(), 0);
        gfx::Device* device = scene::detail::modelDevice(*this);
        if (device != nullptr) {
            descriptorSet->bindSampler(7, device->getSampler(jointTextureSampler()), 0);
        }
    }
}

void BakedSkinningModel::updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes,
                                                   scene::SubModel* subModel) {
    MorphModel::updateInstancedAttributes(attributes, subModel);
    if (subModel == nullptr) return;
    // One index is kept for the whole model and applied to each sub-model, so the sub-model passed
    // last decides it. The values are then written at once, because updateUBOs refreshes the frame
    // element alone.
    _instAnimInfoIdx = subModel->getInstancedAttributeIndex("a_jointAnimInfo");
    updateInstancedJointTextureInfo();
}

void BakedSkinningModel::updateTransform(uint32_t stamp) {
    // The base class runs first, since the frame's box is meant to overwrite the world bounds it
    // may have set.
    MorphModel::updateTransform(stamp);
    if (!_isUploadedAnim || _frameBounds.empty() || _animInfo.data.length() == 0) return;
    const float index = std::round(frameIndex());
    // Written as a negated test so that NaN is rejected too, before the cast to an index. With 3
    // boxes, frame 1.6 rounds to 2 and is used, while 2.6 rounds to 3 and the base bounds stay.
    if (!(index >= 0.0F) || index >= static_cast<float>(_frameBounds.size())) return;
    const std::optional<geometry::AABB>& box = _frameBounds[static_cast<size_t>(index)];
    if (!box || !_worldBounds || !_transform) return;
    box->transform(_transform->getWorldMatrix(), _worldBounds.get());
    _worldBoundsChanged = true;
}

void BakedSkinningModel::updateUBOs(uint32_t stamp) {
    MorphModel::updateUBOs(stamp);
    if (_subModels.empty()) return;
    // Instanced models take the frame through the attribute on each call and return early, leaving
    // the dirty byte untouched.
    if (_instAnimInfoIdx >= 0) {
        const auto index = static_cast<size_t>(_instAnimInfoIdx);
        const float frame = frameIndex();
        for (const auto& subModel : _subModels) {
            if (!subModel) continue;
            auto& views = subModel->getInstancedAttributeBlock().views;
            if (index < views.size()) writeTypedArrayElement(views[index], 0, frame);
        }
        return;
    }
    uint8_t* dirty = _animInfo.dirty.data();
    // A cleared byte means the data has not changed since the last upload, so the buffer is left
    // alone.
    if (dirty == nullptr || _animInfo.dirty.length() == 0 || *dirty == 0) return;
    if (_animInfo.buffer && _animInfo.data.data() != nullptr) {
        // The script's byte count may exceed the buffer: upload what fits.
        const uint32_t bytes = std::min(_animInfo.data.byteLength(), _animInfo.buffer->getSize());
        _animInfo.buffer->update(_animInfo.data.data(), bytes);
    }
    *dirty = 0;
}

} // namespace ks
