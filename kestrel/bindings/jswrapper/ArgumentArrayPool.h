#pragma once

#include "kestrel/bindings/jswrapper/Value.h"

#include <cstdint>

namespace se {

// Reusable argument lists of the callback adapters: 5 nesting levels of 21 lists (0 to 20
// values). Deeper nesting and longer calls get a list of their own. Script thread only.
class ArgumentArrayPool final {
public:
    static constexpr uint32_t LEVELS = 5;
    static constexpr uint32_t MAX_POOLED_ARGS = 20;

    // A list of exactly count Undefined values; raises the depth by one.
    static ValueVector* acquire(uint32_t count, bool& onHeap) {
        if (_depth < LEVELS && count <= MAX_POOLED_ARGS) {
            onHeap = false;
            return &_levels[_depth++][count];
        }
        return acquireFromHeap(count, onHeap);
    }
    // Lowers the depth, makes every value Undefined, frees a heap list.
    static void release(ValueVector* list, bool onHeap) {
        if (_depth > 0) --_depth;
        if (list == nullptr) return;
        // Objects held by the arguments are unrooted and released now, not at the next call.
        for (Value& value : *list) value.setUndefined();
        if (onHeap) delete list;
    }
    static uint32_t depth() { return _depth; }

private:
    static ValueVector* acquireFromHeap(uint32_t count, bool& onHeap);
    static bool sizeLevels();

    static ValueVector _levels[LEVELS][MAX_POOLED_ARGS + 1];
    static uint32_t _depth;
    static const bool _levelsSized;
};

} // namespace se
