#include "kestrel/bindings/jswrapper/ArgumentArrayPool.h"

namespace se {

ValueVector ArgumentArrayPool::_levels[LEVELS][MAX_POOLED_ARGS + 1];
uint32_t ArgumentArrayPool::_depth = 0;
// After _levels in this file, so the lists exist when they are sized.
const bool ArgumentArrayPool::_levelsSized = ArgumentArrayPool::sizeLevels();

bool ArgumentArrayPool::sizeLevels() {
    // List n of every level holds n values, made once.
    for (auto& level : _levels) {
        for (size_t n = 0; n <= MAX_POOLED_ARGS; ++n) level[n].resize(n);
    }
    return true;
}

ValueVector* ArgumentArrayPool::acquireFromHeap(uint32_t count, bool& onHeap) {
    onHeap = true;
    ++_depth;
    return new ValueVector(count);
}

} // namespace se
