#include "kestrel/render-2d/Batcher2d.h"

namespace ks {

Batcher2d::Batcher2d(Root* root) : _root(root) {}

Batcher2d::~Batcher2d() = default;

bool Batcher2d::initialize() {
    _initialized = true;
    return true;
}

void Batcher2d::update() {}

void Batcher2d::uploadBuffers() {}

void Batcher2d::reset() {}

} // namespace ks
