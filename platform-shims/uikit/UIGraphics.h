#pragma once

#include "platform-shims/coregraphics/CGContext.h"

// UIKit's stack of current drawing contexts (main thread only). A pushed context is retained
// until it is popped.
namespace ui {

void GraphicsPushContext(CGContextRef context);
void GraphicsPopContext();                // on an empty stack: nothing
CGContextRef GraphicsGetCurrentContext(); // null when the stack is empty

} // namespace ui
