#include "kestrel/render-2d/Batcher2d.h"

#include <utility>

namespace ks {

Batcher2d::Batcher2d(Root* root) : _root(root) {}

Batcher2d::~Batcher2d() = default;

bool Batcher2d::initialize() {
    _initialized = true;
    return true;
}

void Batcher2d::syncRootNodesToNative(std::vector<Node*> nodes) { _rootNodes = std::move(nodes); }

void Batcher2d::syncMeshBuffersToNative(uint16_t accId, std::vector<UIMeshBuffer*> buffers) {
    _meshBuffers[accId] = std::move(buffers);
}

UIMeshBuffer* Batcher2d::findMeshBuffer(uint16_t accId, uint16_t bufferId) const {
    auto it = _meshBuffers.find(accId);
    if (it == _meshBuffers.end() || bufferId >= it->second.size()) return nullptr;
    return it->second[bufferId];
}

const std::vector<gfx::Attribute>& Batcher2d::getDefaultAttribute() {
    static const std::vector<gfx::Attribute> attributes = {
        {"a_position", gfx::Format::RGB32F, false, 0, false, 0},
        {"a_texCoord", gfx::Format::RG32F, false, 0, false, 0},
        {"a_color", gfx::Format::RGBA32F, false, 0, false, 0},
    };
    return attributes;
}

void Batcher2d::update() {}

void Batcher2d::uploadBuffers() {}

void Batcher2d::reset() {}

} // namespace ks
