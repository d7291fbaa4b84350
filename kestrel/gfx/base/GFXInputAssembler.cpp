#include "kestrel/gfx/base/GFXInputAssembler.h"

#include "kestrel/gfx/base/GFXBuffer.h"

#include <utility>

namespace ks::gfx {

InputAssembler::InputAssembler() : GFXObject(ObjectType::INPUT_ASSEMBLER) {}

InputAssembler::~InputAssembler() = default;

void InputAssembler::initialize(const InputAssemblerInfo& info) {
    // The new ones first: a buffer given again must not go with the old list.
    std::vector<IntrusivePtr<Buffer>> held(info.vertexBuffers.begin(), info.vertexBuffers.end());
    held.emplace_back(info.indexBuffer);
    held.emplace_back(info.indirectBuffer);
    _heldBuffers = std::move(held);
    setAttributes(info.attributes, hashAttributes(info.attributes));
    _vertexBuffers = info.vertexBuffers;
    _indexBuffer = info.indexBuffer;
    _indirectBuffer = info.indirectBuffer;

    // Preset the draw to cover the whole index buffer, else the whole first vertex buffer.
    if (_indexBuffer != nullptr) {
        _drawInfo.indexCount = _indexBuffer->getCount();
        _drawInfo.firstIndex = 0;
    } else if (!_vertexBuffers.empty() && _vertexBuffers[0] != nullptr) {
        _drawInfo.vertexCount = _vertexBuffers[0]->getCount();
        _drawInfo.firstVertex = 0;
        _drawInfo.vertexOffset = 0;
    }

    doInit(info);
}

void InputAssembler::destroy() {
    doDestroy();
    setAttributes({}, 0);
    _vertexBuffers.clear();
    _indexBuffer = nullptr;
    _indirectBuffer = nullptr;
    _drawInfo = DrawInfo();
    _heldBuffers.clear();
}

void InputAssembler::setAttributes(std::vector<Attribute> attributes, uint32_t hash) {
    _attributes = std::move(attributes);
    if (hash == _attributesHash) return;
    _attributesHash = hash;
    attributesEpoch.fetch_add(1, std::memory_order_relaxed);
}

} // namespace ks::gfx
