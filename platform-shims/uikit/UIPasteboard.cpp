/*
 * Provides the single pasteboard, created on first use and shared process-wide.
 */
#include "platform-shims/uikit/UIPasteboard.h"

namespace ui {

Pasteboard* Pasteboard::generalPasteboard() {
    static Pasteboard pasteboard;
    return &pasteboard;
}

} // namespace ui
