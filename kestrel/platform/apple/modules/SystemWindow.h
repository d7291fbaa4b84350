#pragma once

#include "kestrel/platform/interfaces/modules/ISystemWindow.h"

namespace ks {

// The full-screen game view as an engine window.
class SystemWindow : public ISystemWindow {
public:
    // The external handle is not needed: the window is always the game view.
    SystemWindow(uint32_t windowId, uint64_t /*externalHandle*/) : _windowId(windowId) {}

    bool createWindow(const char* /*title*/, int32_t /*x*/, int32_t /*y*/, int32_t /*w*/,
                      int32_t /*h*/, int32_t /*flags*/) override {
        return true;
    }
    bool createWindow(const ISystemWindowInfo& /*info*/) override { return true; }
    uint32_t getWindowId() const override { return _windowId; }
    // Asks the platform to close: the game gets its close event and may then exit.
    void closeWindow() override;
    // The address of the game view (the root view controller's view).
    uint64_t getWindowHandle() const override;
    // The one handle this platform issues: the game view's address (0 while there is none).
    static uint64_t gameViewHandle();
    // Always the whole screen, in physical pixels.
    Size getViewSize() const override;
    void setViewSize(uint32_t /*width*/, uint32_t /*height*/) override {}
    void setCursorEnabled(bool /*value*/) override {}

private:
    uint32_t _windowId;
};

} // namespace ks
