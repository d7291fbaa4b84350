/*
 * Packs the per-instance bytes of sub-models that can share one draw into CPU blocks and copies
 * those blocks to vertex buffers for instanced drawing. Data passes through merge, which finds or
 * makes an item, then uploadBuffers, which records the copies and sets the instance counts, then
 * clear, which empties the counts for the next round. Items outlive clear with their memory and
 * match keys, so repeated scenes reuse them. The CPU block is the master copy: uploads refill the
 * vertex buffer from it, also after it has grown.
 */
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <cstdlib>
#include <cstring>

namespace ks::pipeline {

namespace {

// A null set reads as a null texture, so sub-models without a descriptor set compare equal on
// these bindings.
gfx::Texture* textureAt(const gfx::DescriptorSet* set, uint32_t binding) {
    return set ? set->getTexture(binding, 0) : nullptr;
}

// The draw range of two input assemblers, instance count aside.
bool sameDrawRange(const gfx::DrawInfo& a, const gfx::DrawInfo& b) {
    // An item's instanceCount is its number of merged instances. Comparing it too would make an
    // item holding 2 refuse a sub-model whose own count is 1.
    return a.vertexCount == b.vertexCount && a.firstVertex == b.firstVertex &&
           a.indexCount == b.indexCount && a.firstIndex == b.firstIndex &&
           a.vertexOffset == b.vertexOffset && a.firstInstance == b.firstInstance;
}

// The item's vertex streams are the sub-model's followed by its own instance buffer.
bool sameVertexStreams(const gfx::InputAssembler* item, const gfx::InputAssembler* subModel) {
    const auto& ours = item->getVertexBuffers();
    const auto& theirs = subModel->getVertexBuffers();
    // A sub-model with 2 streams can match only an item with 3. The item's last stream, its
    // instance buffer, has no counterpart and is not compared.
    if (ours.size() != theirs.size() + 1) return false;
    for (size_t i = 0; i < theirs.size(); ++i) {
        if (ours[i] != theirs[i]) return false;
    }
    return true;
}

} // namespace

// The pass's device when it has one; a pass made without a root, or no pass, leaves the
// process device.
InstancedBuffer::InstancedBuffer(const scene::Pass* pass)
    : _device(pass && pass->getDevice() ? pass->getDevice() : gfx::Device::getInstance()) {
    setPass(pass);
}

void InstancedBuffer::setPass(const scene::Pass* pass) {
    // The pass's list of links changes; the pass itself does not.
    _pass = const_cast<scene::Pass*>(pass);
}

InstancedBuffer::~InstancedBuffer() { destroy(); }

bool InstancedBuffer::merge(scene::SubModel* subModel, uint32_t passIdx) {
    return merge(subModel, passIdx, nullptr);
}

bool InstancedBuffer::merge(scene::SubModel* subModel, uint32_t passIdx, gfx::Shader* shader) {
    if (!subModel) return false;
    const auto& passes = subModel->getPasses();
    if (!passes || passIdx >= passes->size()) return false;
    const scene::InstancedAttributeBlock& block = subModel->getInstancedAttributeBlock();
    const uint32_t stride = block.buffer.byteLength();
    // A zero stride means there are no per-instance bytes to pack, so the caller has to draw this
    // sub-model some other way.
    if (stride == 0) return false;
    gfx::InputAssembler* sourceIA = subModel->getInputAssembler();
    if (!sourceIA) return false;
    if (!shader) shader = subModel->getShader(passIdx);

    gfx::DescriptorSet* descriptorSet = subModel->getDescriptorSet();
    // One item draws with one descriptor set, so the textures bound there must be the same for all
    // its instances. They are read here once to serve both as match keys and as the fields of a
    // new item.
    gfx::Texture* lightingMap = textureAt(descriptorSet, LIGHTMAPTEXTURE::get().binding);
    gfx::Texture* cubemap = textureAt(descriptorSet, REFLECTIONPROBECUBEMAP::get().binding);
    gfx::Texture* planarMap = textureAt(descriptorSet, REFLECTIONPROBEPLANARMAP::get().binding);
    gfx::Texture* blendCubemap =
        textureAt(descriptorSet, REFLECTIONPROBEBLENDCUBEMAP::get().binding);
    const auto probeType = static_cast<uint32_t>(subModel->getReflectionProbeType());
    const uint8_t* bytes = block.buffer.data();

    for (InstancedItem& item : _instances) {
        // Same index buffer alone is not the same geometry: the vertex streams and the draw
        // range must match too, or the item would draw this model with another's mesh.
        if (item.ia->getIndexBuffer() != sourceIA->getIndexBuffer() ||
            !sameVertexStreams(item.ia.get(), sourceIA) ||
            !sameDrawRange(item.drawInfo, sourceIA->getDrawInfo())) {
            continue;
        }
        // A full item is passed over rather than failing the merge: instance 1025 of the same
        // geometry goes to another item with the same keys.
        if (item.drawInfo.instanceCount >= MAX_CAPACITY) continue;
        if (item.lightingMap != lightingMap || item.reflectionProbeType != probeType ||
            item.reflectionProbeCubemap != cubemap || item.reflectionProbePlanarMap != planarMap ||
            item.reflectionProbeBlendCubemap != blendCubemap || item.stride != stride) {
            continue;
        }
        const uint32_t count = item.drawInfo.instanceCount;
        // The block doubles when full: the 33rd instance finds count 32 and capacity 32 and grows
        // it to 64. Doubling from 32 lands exactly on 1024, where the check above stops further
        // growth.
        if (count >= static_cast<uint32_t>(item.capacity)) {
            const int32_t capacity = item.capacity * 2;
            const size_t newSize = static_cast<size_t>(capacity) * stride;
            auto* grown = static_cast<uint8_t*>(std::realloc(item.data, newSize));
            // A failed realloc leaves the old block valid and still owned by the item, so the
            // instances merged so far survive and only this sub-model is turned away.
            if (!grown) return false;
            item.data = grown;
            item.capacity = capacity;
            item.vb->resize(static_cast<uint32_t>(newSize));
        }
        // Shader and descriptor set are not match keys: the last sub-model merged decides what the
        // whole item is drawn with.
        if (item.shader != shader) item.shader = shader;
        if (item.descriptorSet != descriptorSet) item.descriptorSet = descriptorSet;
        // Instance n starts at byte n x stride: with a stride of 48 and 3 instances held, the new
        // one is written at byte 144.
        std::memcpy(item.data + static_cast<size_t>(count) * stride, bytes, stride);
        item.drawInfo.instanceCount = count + 1;
        _hasPendingModels = true;
        return true;
    }

    if (!_device) return false;
    InstancedItem item;
    item.vb = _device->createBuffer(
        {gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST,
         gfx::MemoryUsageBit::DEVICE, stride * INITIAL_CAPACITY, stride, gfx::BufferFlagBit::NONE});
    gfx::InputAssemblerInfo info;
    info.attributes = sourceIA->getAttributes();
    // The new attributes read from the stream after the sub-model's own: with streams 0 and 1
    // present they use stream 2. That holds only because the instance buffer is pushed last into
    // info.vertexBuffers below.
    const auto stream = static_cast<uint32_t>(sourceIA->getVertexBuffers().size());
    for (const gfx::Attribute& attribute : block.attributes) {
        gfx::Attribute copy;
        copy.name = attribute.name;
        copy.format = attribute.format;
        copy.isNormalized = attribute.isNormalized;
        copy.stream = stream;
        copy.isInstanced = true;
        copy.location = attribute.location;
        info.attributes.push_back(copy);
    }
    info.vertexBuffers = sourceIA->getVertexBuffers();
    info.vertexBuffers.push_back(item.vb.get());
    info.indexBuffer = sourceIA->getIndexBuffer();
    item.ia = _device->createInputAssembler(info);
    item.data = static_cast<uint8_t*>(std::calloc(INITIAL_CAPACITY, stride));
    if (!item.ia || !item.data) {
        // The block is a raw pointer that InstancedItem does not free by itself, so this early
        // exit must. Freeing null is harmless when it was the calloc that failed.
        std::free(item.data);
        return false;
    }
    std::memcpy(item.data, bytes, stride);
    item.capacity = INITIAL_CAPACITY;
    item.stride = stride;
    item.shader = shader;
    item.descriptorSet = descriptorSet;
    item.lightingMap = lightingMap;
    item.reflectionProbeCubemap = cubemap;
    item.reflectionProbePlanarMap = planarMap;
    item.reflectionProbeType = probeType;
    item.reflectionProbeBlendCubemap = blendCubemap;
    item.drawInfo = sourceIA->getDrawInfo();
    item.drawInfo.instanceCount = 1;
    item.ia->setDrawInfo(item.drawInfo); // the sub-model's draw range, not the whole buffers
    // The block's ownership moves to the list with the raw pointer; the local item left behind
    // frees nothing.
    _instances.push_back(std::move(item));
    _hasPendingModels = true;
    return true;
}

void InstancedBuffer::uploadBuffers(gfx::CommandBuffer* cmdBuffer) const {
    if (!cmdBuffer) return;
    for (const InstancedItem& item : _instances) {
        // An unused item keeps the instance count of its last upload in its input assembler, so
        // drawing code should go by drawInfo.instanceCount.
        if (item.drawInfo.instanceCount == 0) continue;
        // The whole buffer is sent, not just the merged part. Its size must therefore never exceed
        // the CPU block, which is why merge grows the two together.
        cmdBuffer->updateBuffer(item.vb.get(), item.data, item.vb->getSize());
        item.ia->setInstanceCount(item.drawInfo.instanceCount);
    }
}

void InstancedBuffer::clear() {
    // With the count at 0 the next match writes from slot 0 again, over the old bytes.
    for (InstancedItem& item : _instances) item.drawInfo.instanceCount = 0;
    _hasPendingModels = false;
}

// A second call finds an empty list, so the owner may call this before the destructor does.
void InstancedBuffer::destroy() {
    for (InstancedItem& item : _instances) {
        if (item.vb) item.vb->destroy();
        if (item.ia) item.ia->destroy();
        item.vb = nullptr;
        item.ia = nullptr;
        std::free(item.data);
        item.data = nullptr;
    }
    _instances.clear();
}

void InstancedBuffer::setDynamicOffset(uint32_t idx, uint32_t value) {
    // Counted in size_t: idx + 1 in 32 bits wraps to 0 for the last index.
    const size_t needed = static_cast<size_t>(idx) + 1;
    // The list only grows, and gaps read as 0: setting index 2 of an empty list gives 0, 0, value.
    if (_dynamicOffsets.size() < needed) _dynamicOffsets.resize(needed, 0);
    _dynamicOffsets[idx] = value;
}

} // namespace ks::pipeline
