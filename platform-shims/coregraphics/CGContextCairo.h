#pragma once

#include "platform-shims/coregraphics/CGContext.h"

#include <functional>

// For the other framework layers (text drawing) only: draw with Cairo inside a context's drawing
// step, so that pixel syncing, layers and shadows apply to it as to any other operation.
typedef struct _cairo cairo_t;

namespace cg::detail {

struct DrawState {
    CGTextDrawingMode textDrawingMode;
    CGFloat fillColor[4];
    CGFloat strokeColor[4];
    CGFloat lineWidth; // user space; 0 means a one-pixel hairline
    CGLineJoin lineJoin;
    CGLineCap lineCap;
    bool shouldSubpixelQuantizeFonts;
};

// draw receives the Cairo context with the user space set to the CTM and an empty path.
// Returns false (nothing drawn) for a null context.
bool drawWithCairo(CGContextRef c, const std::function<void(cairo_t*, const DrawState&)>& draw);

} // namespace cg::detail
