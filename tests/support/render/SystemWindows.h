#pragma once

// System windows for render-root tests: a window manager registered once with the process's
// platform, whose windows a test sets (id, native handle, view size) and whose window creation
// a test can refuse; and a screen whose device orientation a test sets.

#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/IScreen.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

#include <cstdint>
#include <memory>

namespace kstest {

class TestSystemWindow final : public ks::ISystemWindow {
public:
    TestSystemWindow(uint32_t id, uint64_t handle, ks::Size size)
        : _id(id), _handle(handle), _size(size) {}

    bool createWindow(const char* /*title*/, int32_t /*x*/, int32_t /*y*/, int32_t w, int32_t h,
                      int32_t /*flags*/) override {
        _size = ks::Size(float(w), float(h));
        return true;
    }
    bool createWindow(const ks::ISystemWindowInfo& info) override {
        return createWindow(info.title.c_str(), info.x, info.y, info.width, info.height,
                            info.flags);
    }
    uint32_t getWindowId() const override { return _id; }
    void closeWindow() override {}
    uint64_t getWindowHandle() const override { return _handle; }
    void setWindowHandle(uint64_t handle) { _handle = handle; }
    ks::Size getViewSize() const override { return _size; }
    void setViewSize(uint32_t width, uint32_t height) override {
        _size = ks::Size(float(width), float(height));
    }
    void setCursorEnabled(bool /*value*/) override {}

private:
    uint32_t _id;
    uint64_t _handle;
    ks::Size _size;
};

class TestSystemWindowManager final : public ks::ISystemWindowManager {
public:
    int32_t init() override { return 0; }
    void processEvent() override {}
    ks::ISystemWindow* createWindow(const ks::ISystemWindowInfo& info) override {
        if (!createsWindows) return nullptr;
        uint32_t id = 1;
        while (_windows.count(id) != 0) ++id;
        TestSystemWindow* window = add(id, 0x1000 + id, 0, 0);
        window->createWindow(info);
        return window;
    }
    ks::ISystemWindow* getWindow(uint32_t windowId) const override {
        const auto it = _windows.find(windowId);
        return it == _windows.end() ? nullptr : it->second.get();
    }
    const ks::SystemWindowMap& getWindows() const override { return _windows; }

    TestSystemWindow* add(uint32_t id, uint64_t handle, float width, float height) {
        auto window = std::make_shared<TestSystemWindow>(id, handle, ks::Size(width, height));
        _windows[id] = window;
        return window.get();
    }
    void clear() {
        _windows.clear();
        createsWindows = true;
    }

    bool createsWindows{true};

private:
    ks::SystemWindowMap _windows;
};

// The process's window manager, empty: the first call registers it with the platform.
inline TestSystemWindowManager& systemWindows() {
    static const std::shared_ptr<TestSystemWindowManager> manager = [] {
        auto made = std::make_shared<TestSystemWindowManager>();
        ks::BasePlatform::getPlatform()->registerInterface(made);
        return made;
    }();
    manager->clear();
    return *manager;
}

// Only system window 1, what a root needs before it can take a pipeline.
inline TestSystemWindowManager& mainSystemWindow(float width = 64.0F, float height = 32.0F) {
    TestSystemWindowManager& manager = systemWindows();
    manager.add(ks::ISystemWindow::MAIN_WINDOW_ID, 0x1001, width, height);
    return manager;
}

class TestScreen final : public ks::IScreen {
public:
    int32_t getDPI() const override { return 160; }
    float getDevicePixelRatio() const override { return 1.0F; }
    int32_t getDeviceOrientation() const override { return orientation; }
    bool isDisplayStats() override { return false; }
    void setDisplayStats(bool /*isShow*/) override {}
    void setKeepScreenOn(bool /*keepScreenOn*/) override {}
    ks::Vec4 getSafeAreaEdge() const override { return {}; }

    int32_t orientation{0};
};

// The process's screen, upright: the first call registers it with the platform.
inline TestScreen& testScreen() {
    static const std::shared_ptr<TestScreen> screen = [] {
        auto made = std::make_shared<TestScreen>();
        ks::BasePlatform::getPlatform()->registerInterface(made);
        return made;
    }();
    screen->orientation = 0;
    return *screen;
}

} // namespace kstest
