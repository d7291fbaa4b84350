/*
 * Carries the state of one 2D draw from the setters that fill it to the batcher that reads it, and
 * makes the draw's own GPU objects on request. Setters swap a pointer together with the keep or
 * hold that keeps its target alive, and recompute the quad flag where it depends on that pointer.
 * Less used state sits behind _cold, and a null _cold reads as defaults. uploadBuffers sends
 * nothing until requestIA has made the buffers, and getLocalDes gives null until
 * updateLocalDescriptorSet has run.
 */
#include "kestrel/render-2d/RenderDrawInfo.h"

#include "kestrel/assets/Material.h"
#include "kestrel/bindings/dop/ScriptSharedBuffer.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Model.h"

#include <array>
#include <cstring>

namespace ks {

namespace {
// Shared by every draw info: only the world matrix (first 64 bytes) is ever written.
std::array<uint8_t, RenderDrawInfo::LOCAL_UBO_BYTES>& localUboBlock() {
    // Static storage starts zeroed and only the first 64 bytes change, so bytes 64 to 223 of every
    // upload are zeros.
    static std::array<uint8_t, RenderDrawInfo::LOCAL_UBO_BYTES> block{};
    return block;
}
} // namespace

struct RenderDrawInfo::Cold {
    float* vDataBuffer{nullptr};
    uint32_t vDataLength{0};
    ScriptSharedBuffer attrSharedBuffer;
    ScriptKeep vbKeep;
    ScriptKeep ibKeep;
    ScriptKeep vDataKeep;
    ScriptKeep iDataKeep;
    ScriptKeep slotKeep;
    // The model or node in the slot. The draw info only names nodes it walks, never the entity's
    // own node or its parents, which hold the entity: no cycle of counts.
    IntrusivePtr<RefCounted> slotHeld;
    std::shared_ptr<UIMeshBuffer> meshBufferHeld;
    // Owned through a raw pointer: destroy() deletes and nulls it, and the next
    // updateLocalDescriptorSet makes it again.
    LocalDSBF* localDSBF{nullptr};
    IntrusivePtr<gfx::InputAssembler> ia;
    IntrusivePtr<gfx::Buffer> vb;
    IntrusivePtr<gfx::Buffer> ib;
    WeakLink<gfx::Sampler> givenSampler; // set when it is not the one drawn with
};

RenderDrawInfo::RenderDrawInfo() = default;

gfx::Sampler* RenderDrawInfo::getGivenSampler() const {
    // Falls back to the sampler drawn with both when no other was given and when the given one has
    // died, as the link does not keep it alive.
    gfx::Sampler* given = _cold ? _cold->givenSampler.get() : nullptr;
    return given != nullptr ? given : _sampler;
}

void RenderDrawInfo::setSampler(gfx::Sampler* sampler) {
    _sampler = gfx::deviceSamplerFor(sampler);
    // A script's sampler S that maps to device sampler D leaves D in _sampler and a weak link to
    // S. When the sampler given is already the device's own, an earlier link is dropped, or
    // getGivenSampler would go on returning the older sampler.
    if (sampler != _sampler) {
        cold().givenSampler = sampler;
    } else if (_cold) {
        _cold->givenSampler.reset();
    }
}

RenderDrawInfo::~RenderDrawInfo() {
    destroy();
    // destroy() leaves this buffer alone because resetDrawInfo calls it too, and a script's view
    // of the attributes has to outlive a reset.
    if (_cold) _cold->attrSharedBuffer.destroy();
}

RenderDrawInfo::Cold& RenderDrawInfo::cold() {
    if (!_cold) _cold = std::make_unique<Cold>();
    return *_cold;
}

void RenderDrawInfo::destroy() {
    if (!_cold) return;
    Cold& c = *_cold;
    c.vb.reset();
    c.ib.reset();
    c.ia.reset();
    delete c.localDSBF;
    c.localDSBF = nullptr;
}

void RenderDrawInfo::resetDrawInfo() {
    destroy();
    // The type is saved across the wipe. _attr is assigned in place, so the address given to the
    // shared buffer stays the same.
    const uint8_t type = _attr.drawInfoType;
    _attr = Attributes{};
    _attr.drawInfoType = type;
    _material = nullptr;
    _iDataBuffer = nullptr, _iDataLength = 0;
    _vbBuffer = nullptr, _vbLength = 0;
    _ibBuffer = nullptr, _ibLength = 0;
    _texture = nullptr;
    _sampler = nullptr;
    _slot = nullptr, _slotBytes = 0, _slotKind = DrawInfoKind::GEOMETRY;
    // With the array pointers null this turns quadArraysFit() off; left stale, it would vouch for
    // a null quadSource().
    refitQuad();
    if (_cold) {
        Cold& c = *_cold;
        c.givenSampler.reset();
        c.vDataBuffer = nullptr, c.vDataLength = 0;
        c.vbKeep.reset(), c.ibKeep.reset(), c.vDataKeep.reset(), c.iDataKeep.reset();
        c.slotKeep.reset();
        c.slotHeld.reset();
    }
}

void RenderDrawInfo::setMaterial(Material* material) { _material = material; }

void RenderDrawInfo::setMeshBuffer(UIMeshBuffer* meshBuffer, std::shared_ptr<UIMeshBuffer> holder) {
    _meshBuffer = meshBuffer;
    if (!_cold && !holder) return;
    // A holder of some other buffer would keep the wrong object alive, so it is not stored;
    // assigning null also lets go of the holder of the buffer named before.
    cold().meshBufferHeld = holder.get() == meshBuffer ? std::move(holder) : nullptr;
}

void RenderDrawInfo::setTexture(gfx::Texture* texture) { _texture = texture; }

void RenderDrawInfo::holdSlot(RefCounted* object) {
    if (!_cold && object == nullptr) return;
    cold().slotHeld = object;
}

float* RenderDrawInfo::getVDataBuffer() const { return _cold ? _cold->vDataBuffer : nullptr; }

uint32_t RenderDrawInfo::getVDataBufferLength() const { return _cold ? _cold->vDataLength : 0; }

void RenderDrawInfo::setVDataBuffer(float* data, uint32_t length, ScriptKeep keep) {
    if (!_cold && data == nullptr && length == 0 && !keep) return;
    Cold& c = cold();
    c.vDataBuffer = data, c.vDataLength = length, c.vDataKeep = std::move(keep);
}

void RenderDrawInfo::keepFor(Kept which, ScriptKeep keep) {
    if (!_cold && !keep) return;
    Cold& c = cold();
    switch (which) {
    case Kept::VB_BUFFER: c.vbKeep = std::move(keep); break;
    case Kept::IB_BUFFER: c.ibKeep = std::move(keep); break;
    case Kept::V_DATA_BUFFER: c.vDataKeep = std::move(keep); break;
    case Kept::I_DATA_BUFFER: c.iDataKeep = std::move(keep); break;
    case Kept::RENDER_2D: c.slotKeep = std::move(keep); break;
    }
}

const ScriptKeep& RenderDrawInfo::getKeep(Kept which) const {
    static const ScriptKeep none;
    if (!_cold) return none;
    const Cold& c = *_cold;
    switch (which) {
    case Kept::VB_BUFFER: return c.vbKeep;
    case Kept::IB_BUFFER: return c.ibKeep;
    case Kept::V_DATA_BUFFER: return c.vDataKeep;
    case Kept::I_DATA_BUFFER: return c.iDataKeep;
    case Kept::RENDER_2D: break;
    }
    return c.slotKeep;
}

void RenderDrawInfo::changeMeshBuffer() {
    render::RenderRoot* root = render::RenderRoot::current();
    Batcher2d* batcher = root ? root->getBatcher2D() : nullptr;
    setMeshBuffer(batcher ? batcher->findMeshBuffer(_attr.accId, _attr.bufferId) : nullptr);
}

// The type byte is script memory: a slot filled under one kind is never read as another.
scene::Model* RenderDrawInfo::getModel() const {
    // The kind must match twice: a slot filled by setSubNode whose type byte was since rewritten
    // to SCENE_MODEL gives null, not a Node cast to a Model.
    const bool model =
        _slotKind == DrawInfoKind::SCENE_MODEL && getDrawInfoType() == DrawInfoKind::SCENE_MODEL;
    return model ? static_cast<scene::Model*>(_slot) : nullptr;
}

void RenderDrawInfo::setModel(scene::Model* model) {
    // A refused call leaves the slot, its hold and its keep as they were.
    if (getDrawInfoType() != DrawInfoKind::SCENE_MODEL) return;
    holdSlot(model);
    _slot = model, _slotBytes = 0, _slotKind = DrawInfoKind::SCENE_MODEL;
    refitQuad();
    keepFor(Kept::RENDER_2D, {});
}

Node* RenderDrawInfo::getSubNode() const {
    const bool node =
        _slotKind == DrawInfoKind::NODE_TREE && getDrawInfoType() == DrawInfoKind::NODE_TREE;
    return node ? static_cast<Node*>(_slot) : nullptr;
}

void RenderDrawInfo::setSubNode(Node* node) {
    if (getDrawInfoType() != DrawInfoKind::NODE_TREE) return;
    holdSlot(node);
    _slot = node, _slotBytes = 0, _slotKind = DrawInfoKind::NODE_TREE;
    refitQuad();
    keepFor(Kept::RENDER_2D, {});
}

void RenderDrawInfo::setRender2dBufferToNative(uint8_t* data, uint32_t byteLength,
                                               ScriptKeep keep) {
    holdSlot(nullptr);
    // Null data counts as zero bytes whatever length came with it. The quad flag needs
    // QUAD_SOURCE_BYTES, (27 + 4) * 4 = 124, so a source of 120 bytes leaves it off.
    _slot = data, _slotBytes = data ? byteLength : 0, _slotKind = DrawInfoKind::GEOMETRY;
    refitQuad();
    keepFor(Kept::RENDER_2D, data ? std::move(keep) : ScriptKeep{});
}

se::Object* RenderDrawInfo::getAttrSharedBufferForJS() {
    ScriptSharedBuffer& shared = cold().attrSharedBuffer;
    // Made once over _attr itself, so that script writes land in the block the getters read. This
    // relies on _attr keeping its address, and the class cannot be copied or moved.
    if (shared.getJSArrayBuffer() == nullptr) shared.initialize(&_attr, sizeof(Attributes));
    return shared.getJSArrayBuffer();
}

gfx::InputAssembler* RenderDrawInfo::requestIA(gfx::Device* device) {
    if (_cold && _cold->ia) return _cold->ia.get();
    if (device == nullptr) return nullptr;
    Cold& c = cold();
    using gfx::BufferUsageBit;
    using gfx::MemoryUsageBit;
    // The starting sizes fit one triangle: 3 vertices of 36 bytes make 108, and 6 bytes hold three
    // 16-bit indices. uploadBuffers resizes both to the actual counts.
    c.vb = device->createBuffer({BufferUsageBit::VERTEX | BufferUsageBit::TRANSFER_DST,
                                 MemoryUsageBit::DEVICE | MemoryUsageBit::HOST, VERTEX_BYTES * 3,
                                 VERTEX_BYTES});
    c.ib =
        device->createBuffer({BufferUsageBit::INDEX | BufferUsageBit::TRANSFER_DST,
                              MemoryUsageBit::DEVICE | MemoryUsageBit::HOST, 6, sizeof(uint16_t)});
    gfx::InputAssemblerInfo info;
    info.attributes = Batcher2d::getDefaultAttribute();
    info.vertexBuffers = {c.vb.get()};
    info.indexBuffer = c.ib.get();
    c.ia = device->createInputAssembler(info);
    return c.ia.get();
}

// A vertex is 36 / 4 = 9 floats, so 4 vertices need 36. The product is taken in 64 bits because
// scripts write the counts: 477218589 vertices need 4294967301 floats, which would wrap to 5 in 32
// bits and pass.
bool RenderDrawInfo::buffersFitTheirData() const {
    // Script arrays of unknown length must not be read past their end: send only what the
    // counts name, and only when the arrays hold that much.
    const uint64_t vertexFloats = uint64_t{_attr.vbCount} * (VERTEX_BYTES / sizeof(float));
    return _cold && _cold->vDataBuffer != nullptr && _iDataBuffer != nullptr &&
           vertexFloats <= _cold->vDataLength && _attr.ibCount <= _iDataLength;
}

void RenderDrawInfo::uploadBuffers() {
    // Zero counts, or buffers that requestIA has not made yet, end the call quietly rather than as
    // an error.
    if (_attr.vbCount == 0 || _attr.ibCount == 0 || !_cold || !_cold->vb || !_cold->ib) return;
    Cold& c = *_cold;
    KS_FAIL_IF(!buffersFitTheirData(), ,
               "RenderDrawInfo: %u vertices and %u indices exceed the data arrays (%u floats, "
               "%u indices), nothing uploaded",
               _attr.vbCount, _attr.ibCount, c.vDataLength, _iDataLength);
    const uint32_t vbBytes = _attr.vbCount * VERTEX_BYTES;
    const uint32_t ibBytes = _attr.ibCount * static_cast<uint32_t>(sizeof(uint16_t));
    c.vb->resize(vbBytes);
    c.vb->update(c.vDataBuffer, vbBytes);
    c.ib->resize(ibBytes);
    c.ib->update(_iDataBuffer, ibBytes);
}

gfx::DescriptorSet* RenderDrawInfo::getLocalDes() const {
    return _cold && _cold->localDSBF ? _cold->localDSBF->ds : nullptr;
}

void RenderDrawInfo::updateLocalDescriptorSet(Node* transform, gfx::DescriptorSetLayout* layout) {
    LocalDSBF*& local = cold().localDSBF;
    // The set and its buffer are made once and reused, so the layout of a later call is not looked
    // at until destroy() has dropped them.
    if (local == nullptr) {
        gfx::Device* device = gfx::Device::getInstance();
        if (device == nullptr) return;
        local = new LocalDSBF();
        local->ds = device->createDescriptorSet({layout});
        local->uboBuf =
            device->createBuffer({gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST,
                                  gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
                                  LOCAL_UBO_BYTES, LOCAL_UBO_BYTES});
    }
    gfx::DescriptorSet* ds = local->ds;
    if (ds == nullptr || local->uboBuf == nullptr) return;
    if (_texture != nullptr && _sampler != nullptr) {
        ds->bindTexture(SPRITE_TEXTURE_BINDING, _texture, 0);
        ds->bindSampler(SPRITE_TEXTURE_BINDING, _sampler, 0);
    }
    ds->bindBuffer(0, local->uboBuf, 0, gfx::AccessFlagBit::NONE);
    ds->update();
    auto& block = localUboBlock();
    if (transform != nullptr) {
        std::memcpy(block.data(), transform->getWorldMatrix().m, sizeof(float) * 16);
    }
    local->uboBuf->update(block.data(), LOCAL_UBO_BYTES);
}

} // namespace ks
