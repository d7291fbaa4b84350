#pragma once

#include "platform-shims/coregraphics/CGPath.h"

#include <cstdint>
#include <vector>

// The layout behind CGPath, shared by the context code of this layer.
struct CGPath {
    struct Element {
        CGPathElementType type;
        CGPoint point; // unused for close
    };
    int32_t refCount = 1;
    std::vector<Element> elements;
    bool hasCurrentPoint = false;
    CGPoint current;
    CGPoint subpathStart;
};
