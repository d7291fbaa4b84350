#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using kstest::KestrelManualTest;

std::string describe(const ks::ISystemWindowInfo& info) {
    return "'" + info.title + "' " + std::to_string(info.x) + " " + std::to_string(info.y) + " " +
           std::to_string(info.width) + " " + std::to_string(info.height) + " " +
           std::to_string(info.flags) + " " + std::to_string(info.externalHandle);
}

class RecordingWindow final : public ks::ISystemWindow {
public:
    explicit RecordingWindow(uint32_t id) : _id(id) {}
    bool createWindow(const char* title, int32_t x, int32_t y, int32_t w, int32_t h,
                      int32_t flags) override {
        made.push_back(describe({title, x, y, w, h, flags, 0}));
        return true;
    }
    bool createWindow(const ks::ISystemWindowInfo& info) override {
        made.push_back(describe(info));
        return true;
    }
    uint32_t getWindowId() const override { return _id; }
    void closeWindow() override {}
    uint64_t getWindowHandle() const override { return 0x1234; }
    ks::Size getViewSize() const override { return ks::Size(640, 480); }
    void setViewSize(uint32_t, uint32_t) override {}
    void setCursorEnabled(bool) override {}

    std::vector<std::string> made;

private:
    uint32_t _id;
};

// Makes a recording window per request and keeps what each request asked for.
class RecordingWindowManager final : public ks::ISystemWindowManager {
public:
    int32_t init() override { return 0; }
    void processEvent() override {}
    ks::ISystemWindow* createWindow(const ks::ISystemWindowInfo& info) override {
        requests.push_back(describe(info));
        auto window = std::make_shared<RecordingWindow>(_nextId);
        _windows[_nextId++] = window;
        return window.get();
    }
    ks::ISystemWindow* getWindow(uint32_t id) const override {
        const auto it = _windows.find(id);
        return it == _windows.end() ? nullptr : it->second.get();
    }
    const ks::SystemWindowMap& getWindows() const override { return _windows; }

    std::vector<std::string> requests;

private:
    ks::SystemWindowMap _windows;
    uint32_t _nextId{1};
};

class DeviceWindowScriptTest : public KestrelManualTest {
protected:
    void SetUp() override {
        KestrelManualTest::SetUp();
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript<ks::ISystemWindowManager>(&_manager, &value));
        global()->setProperty("windows", value);
    }
    RecordingWindowManager _manager;
};

TEST_F(DeviceWindowScriptTest, DeviceStaticsCheckTheirCountAndHandOutOwnedCopies) {
    auto lines = logOf("var dpi = jsb.Device.getDPI(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
    EXPECT_EQ(text("typeof dpi + typeof jsb.Device.getDPI()"), "undefinednumber");
    // A new Vec4 per call, each over its own copy.
    EXPECT_EQ(text("var a = jsb.Device.getSafeAreaEdge(), b = jsb.Device.getSafeAreaEdge();"
                   "[a instanceof jsb.Vec4, a !== b, a.underlyingData() !== b.underlyingData(),"
                   " JSON.stringify(Array.from(new Float32Array(a.underlyingData()))) ==="
                   " JSON.stringify(Array.from(new Float32Array(b.underlyingData())))].join()"),
              "true,true,true,true");
    EXPECT_EQ(text("var m = jsb.Device.getDeviceMotionValue(1, 2);"
                   "[m === jsb.Device.getDeviceMotionValue(), m.length].join()"),
              "true,9");
}

TEST_F(DeviceWindowScriptTest, WindowInfoFieldsConvertByTheirOwnRules) {
    EXPECT_EQ(text("var info = new jsb.ISystemWindowInfo(1, 2, 3);"
                   "JSON.stringify([info.title, info.x, info.y, info.width, info.height,"
                   " info.flags, typeof info.externalHandle])"),
              "[\"\",-1,-1,-1,-1,-1,\"undefined\"]");
    EXPECT_EQ(text("info.x = '12'; info.y = true; info.x + ',' + info.y"), "12,1");
    EXPECT_EQ(text("info.externalHandle = 0; typeof info.externalHandle"), "undefined");
    EXPECT_EQ(
        text("info.externalHandle = 0xfeedbeefcafen; info.externalHandle === 0xfeedbeefcafen"),
        "true");
    const auto lines = logOf("info.externalHandle = null;");
    EXPECT_TRUE(hasLine(lines, "E/ [warn] failed to convert to void *")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_ISystemWindowInfo_externalHandle_set"))
        << joined(lines);
    EXPECT_EQ(text("info.externalHandle === 0xfeedbeefcafen"), "true");
    EXPECT_EQ(text("info.title = {}; JSON.stringify(info.title)"), "\"\"");
}

TEST_F(DeviceWindowScriptTest, TheManagerMakesAndListsWindows) {
    run("var first = windows.createWindow({width: 3, height: 4});"
        "var info = new jsb.ISystemWindowInfo(); info.title = 'two'; info.x = 5;"
        "info.externalHandle = 77n; var second = windows.createWindow(info);");
    EXPECT_EQ(_manager.requests,
              (std::vector<std::string>{"'' -1 -1 3 4 -1 0", "'two' 5 -1 -1 -1 -1 77"}));
    EXPECT_EQ(text("first instanceof jsb.ISystemWindow && first.getWindowId() === 1"), "true");
    EXPECT_EQ(text("JSON.stringify(first.getViewSize()) + first.getWindowHandle()"),
              "{\"width\":640,\"height\":480,\"type\":6}4660");

    // Keyed by decimal id; the same window objects in two different outer objects.
    EXPECT_EQ(text("var w1 = windows.getWindows(), w2 = windows.getWindows();"
                   "[Object.keys(w1).join(), w1 !== w2, w1['1'] === w2['1'], w1['1'] === first,"
                   " w2['2'] === second].join()"),
              "1,2,true,true,true,true");
    EXPECT_EQ(text("String(windows.getWindow(9)) + (windows.getWindow(2) === second)"), "nulltrue");

    // A record that does not convert makes no window.
    auto lines = logOf("windows.createWindow({title: true}); windows.createWindow(5);");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_ISystemWindowManager_createWindow"))
        << joined(lines);
    lines = logOf("windows.createWindow({externalHandle: 'x'});");
    EXPECT_TRUE(hasLine(lines, "failed to convert to void *")) << joined(lines);
    EXPECT_EQ(_manager.requests.size(), 2u);

    // The window's two forms, and any other count.
    run("first.createWindow('a', 1, 2, 3, 4, 5); first.createWindow('b', 6, 7, 8);");
    auto* window = dynamic_cast<RecordingWindow*>(_manager.getWindow(1));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->made, (std::vector<std::string>{"'a' 1 2 3 4 5 0", "'b' -1 -1 6 7 8 0"}));
    lines = logOf("first.createWindow('a', 1, 2, 3, 4)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 5")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
}

TEST_F(DeviceWindowScriptTest, GetInstanceGivesThePlatformsManager) {
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    ASSERT_NE(platform, nullptr);
    if (platform->getInterface<ks::ISystemWindowManager>() == nullptr) platform->init();
    EXPECT_EQ(text("var m = jsb.ISystemWindowManager.getInstance();"
                   "(m instanceof jsb.ISystemWindowManager) + ':' +"
                   "(m === jsb.ISystemWindowManager.getInstance())"),
              "true:true");
}

} // namespace
