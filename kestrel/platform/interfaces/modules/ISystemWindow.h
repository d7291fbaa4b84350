#pragma once

#include "kestrel/foundation/math/Size.h"
#include "kestrel/platform/interfaces/OSInterface.h"

#include <cstdint>
#include <string>

namespace ks {

// Description of a window to create.
struct ISystemWindowInfo {
    std::string title;
    int32_t x{-1};
    int32_t y{-1};
    int32_t width{-1};
    int32_t height{-1};
    int32_t flags{-1};
    uint64_t externalHandle{0};
};

// A window of the engine: id, native handle and view size in physical pixels.
class ISystemWindow : public OSInterface {
public:
    static constexpr uint32_t MAIN_WINDOW_ID = 1;

    virtual bool createWindow(const char* title, int32_t x, int32_t y, int32_t w, int32_t h,
                              int32_t flags) = 0;
    virtual bool createWindow(const ISystemWindowInfo& info) = 0;
    virtual uint32_t getWindowId() const = 0;
    virtual void closeWindow() = 0;
    virtual uint64_t getWindowHandle() const = 0;
    virtual Size getViewSize() const = 0;
    virtual void setViewSize(uint32_t width, uint32_t height) = 0;
    virtual void setCursorEnabled(bool value) = 0;
};

} // namespace ks
