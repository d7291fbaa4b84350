/*
 * Keeps the process-wide stack of drawing contexts whose top receives the drawing of paths,
 * colours and text. Each push needs a matching pop to release its context.
 */
#include "platform-shims/uikit/UIGraphics.h"

#include <vector>

namespace ui {

namespace {

std::vector<CGContextRef>& contextStack() {
    static std::vector<CGContextRef> stack;
    return stack;
}

} // namespace

void GraphicsPushContext(CGContextRef context) {
    contextStack().push_back(CGContextRetain(context));
}

void GraphicsPopContext() {
    std::vector<CGContextRef>& stack = contextStack();
    if (stack.empty()) return;
    CGContextRelease(stack.back());
    stack.pop_back();
}

// The pointer is borrowed: popping drops the stack's reference to it.
CGContextRef GraphicsGetCurrentContext() {
    const std::vector<CGContextRef>& stack = contextStack();
    return stack.empty() ? nullptr : stack.back();
}

} // namespace ui
