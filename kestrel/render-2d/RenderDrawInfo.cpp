#include "kestrel/render-2d/RenderDrawInfo.h"

#include "kestrel/core/Root.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"
#include "kestrel/renderer/gfx-base/GFXDescriptorSet.h"
#include "kestrel/renderer/gfx-base/GFXDevice.h"
#include "kestrel/renderer/gfx-base/GFXInputAssembler.h"
#include "kestrel/scene-graph/Node.h"

#include <array>
#include <cstring>

namespace ks {

namespace {
// Shared by every draw info: only the world matrix (first 64 bytes) is ever written.
std::array<uint8_t, RenderDrawInfo::LOCAL_UBO_BYTES>& localUboBlock() {
    static std::array<uint8_t, RenderDrawInfo::LOCAL_UBO_BYTES> block{};
    return block;
}
} // namespace

RenderDrawInfo::RenderDrawInfo() = default;

RenderDrawInfo::~RenderDrawInfo() {
    destroy();
    _attrSharedBuffer.destroy();
}

void RenderDrawInfo::destroy() {
    _vb.reset();
    _ib.reset();
    _ia.reset();
    if (_localDSBF != nullptr) {
        if (_localDSBF->ds != nullptr) _localDSBF->ds->release();
        if (_localDSBF->uboBuf != nullptr) _localDSBF->uboBuf->release();
        delete _localDSBF;
        _localDSBF = nullptr;
    }
}

void RenderDrawInfo::resetDrawInfo() {
    destroy();
    const uint8_t type = _attr.drawInfoType;
    _attr = Attributes{};
    _attr.drawInfoType = type;
    _material = nullptr;
    _vDataBuffer = nullptr, _vDataLength = 0;
    _iDataBuffer = nullptr, _iDataLength = 0;
    _vbBuffer = nullptr, _vbLength = 0;
    _ibBuffer = nullptr, _ibLength = 0;
    _texture = nullptr;
    _sampler = nullptr;
    _slot = nullptr, _slotBytes = 0, _slotKind = DrawInfoKind::GEOMETRY;
    _vbKeep.reset(), _ibKeep.reset(), _vDataKeep.reset(), _iDataKeep.reset(), _slotKeep.reset();
}

const ScriptKeep& RenderDrawInfo::getKeep(Kept which) const {
    switch (which) {
    case Kept::VB_BUFFER: return _vbKeep;
    case Kept::IB_BUFFER: return _ibKeep;
    case Kept::V_DATA_BUFFER: return _vDataKeep;
    case Kept::I_DATA_BUFFER: return _iDataKeep;
    case Kept::RENDER_2D: break;
    }
    return _slotKeep;
}

void RenderDrawInfo::changeMeshBuffer() {
    Root* root = Root::getInstance();
    Batcher2d* batcher = root ? root->getBatcher2D() : nullptr;
    _meshBuffer = batcher ? batcher->findMeshBuffer(_attr.accId, _attr.bufferId) : nullptr;
}

// The type byte is script memory: a slot filled under one kind is never read as another.
scene::Model* RenderDrawInfo::getModel() const {
    const bool model =
        _slotKind == DrawInfoKind::SCENE_MODEL && getDrawInfoType() == DrawInfoKind::SCENE_MODEL;
    return model ? static_cast<scene::Model*>(_slot) : nullptr;
}

void RenderDrawInfo::setModel(scene::Model* model) {
    if (getDrawInfoType() != DrawInfoKind::SCENE_MODEL) return;
    _slot = model, _slotBytes = 0, _slotKind = DrawInfoKind::SCENE_MODEL;
    _slotKeep.reset();
}

Node* RenderDrawInfo::getSubNode() const {
    const bool node =
        _slotKind == DrawInfoKind::NODE_TREE && getDrawInfoType() == DrawInfoKind::NODE_TREE;
    return node ? static_cast<Node*>(_slot) : nullptr;
}

void RenderDrawInfo::setSubNode(Node* node) {
    if (getDrawInfoType() != DrawInfoKind::NODE_TREE) return;
    _slot = node, _slotBytes = 0, _slotKind = DrawInfoKind::NODE_TREE;
    _slotKeep.reset();
}

void RenderDrawInfo::setRender2dBufferToNative(uint8_t* data, uint32_t byteLength,
                                               ScriptKeep keep) {
    _slot = data, _slotBytes = data ? byteLength : 0, _slotKind = DrawInfoKind::GEOMETRY;
    _slotKeep = data ? std::move(keep) : ScriptKeep{};
}

se::Object* RenderDrawInfo::getAttrSharedBufferForJS() {
    if (_attrSharedBuffer.getJSArrayBuffer() == nullptr) {
        _attrSharedBuffer.initialize(&_attr, sizeof(Attributes));
    }
    return _attrSharedBuffer.getJSArrayBuffer();
}

gfx::InputAssembler* RenderDrawInfo::requestIA(gfx::Device* device) {
    if (_ia) return _ia.get();
    if (device == nullptr) return nullptr;
    using gfx::BufferUsageBit;
    using gfx::MemoryUsageBit;
    _vb = device->createBuffer({BufferUsageBit::VERTEX | BufferUsageBit::TRANSFER_DST,
                                MemoryUsageBit::DEVICE | MemoryUsageBit::HOST, VERTEX_BYTES * 3,
                                VERTEX_BYTES});
    _ib =
        device->createBuffer({BufferUsageBit::INDEX | BufferUsageBit::TRANSFER_DST,
                              MemoryUsageBit::DEVICE | MemoryUsageBit::HOST, 6, sizeof(uint16_t)});
    gfx::InputAssemblerInfo info;
    info.attributes = Batcher2d::getDefaultAttribute();
    info.vertexBuffers = {_vb.get()};
    info.indexBuffer = _ib.get();
    _ia = device->createInputAssembler(info);
    return _ia.get();
}

bool RenderDrawInfo::buffersFitTheirData() const {
    // Script arrays of unknown length must not be read past their end: send only what the
    // counts name, and only when the arrays hold that much.
    const uint64_t vertexFloats = uint64_t{_attr.vbCount} * (VERTEX_BYTES / sizeof(float));
    return _vDataBuffer != nullptr && _iDataBuffer != nullptr && vertexFloats <= _vDataLength &&
           _attr.ibCount <= _iDataLength;
}

void RenderDrawInfo::uploadBuffers() {
    if (_attr.vbCount == 0 || _attr.ibCount == 0 || !_vb || !_ib) return;
    if (!buffersFitTheirData()) {
        KS_LOG_ERROR(
            "RenderDrawInfo: %u vertices and %u indices exceed the data arrays (%u floats, "
            "%u indices), nothing uploaded",
            _attr.vbCount, _attr.ibCount, _vDataLength, _iDataLength);
        return;
    }
    const uint32_t vbBytes = _attr.vbCount * VERTEX_BYTES;
    const uint32_t ibBytes = _attr.ibCount * static_cast<uint32_t>(sizeof(uint16_t));
    _vb->resize(vbBytes);
    _vb->update(_vDataBuffer, vbBytes);
    _ib->resize(ibBytes);
    _ib->update(_iDataBuffer, ibBytes);
}

void RenderDrawInfo::updateLocalDescriptorSet(Node* transform, gfx::DescriptorSetLayout* layout) {
    if (_localDSBF == nullptr) {
        gfx::Device* device = gfx::Device::getInstance();
        if (device == nullptr) return;
        _localDSBF = new LocalDSBF();
        _localDSBF->ds = device->createDescriptorSet({layout});
        _localDSBF->uboBuf =
            device->createBuffer({gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST,
                                  gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
                                  LOCAL_UBO_BYTES, LOCAL_UBO_BYTES});
        if (_localDSBF->ds) _localDSBF->ds->addRef();
        if (_localDSBF->uboBuf) _localDSBF->uboBuf->addRef();
    }
    gfx::DescriptorSet* ds = _localDSBF->ds;
    if (ds == nullptr || _localDSBF->uboBuf == nullptr) return;
    if (_texture != nullptr && _sampler != nullptr) {
        ds->bindTexture(SPRITE_TEXTURE_BINDING, _texture, 0);
        ds->bindSampler(SPRITE_TEXTURE_BINDING, _sampler, 0);
    }
    ds->bindBuffer(0, _localDSBF->uboBuf, 0, gfx::AccessFlagBit::NONE);
    ds->update();
    auto& block = localUboBlock();
    if (transform != nullptr) {
        std::memcpy(block.data(), transform->getWorldMatrix().m, sizeof(float) * 16);
    }
    _localDSBF->uboBuf->update(block.data(), LOCAL_UBO_BYTES);
}

} // namespace ks
