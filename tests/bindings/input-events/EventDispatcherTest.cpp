/*
 * Drives ks::EventDispatcher through the ks::events broadcasts and checks what reaches the
 * handlers on the script's jsb object. SetUp fills jsb with recording functions; a test broadcasts
 * native events, then takes the recorded calls as one string and compares it whole, so the order,
 * number and arguments of the calls are checked together. Taking the calls empties the record,
 * which keeps the steps of a test apart. The dispatcher reuses its touch and mouse objects between
 * events, while controller objects are new for every event, and the tests pin that difference.
 */
#include "kestrel/bindings/input-events/EventDispatcher.h"

#include "kestrel/foundation/Events.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

using kstest::CapturedLog;

namespace {

// Every jsb handler records its name and its arguments as JSON into `calls`.
constexpr const char* RECORDER = R"(
var calls = [];
var jsb = {};
['onTouchStart', 'onTouchMove', 'onTouchEnd', 'onTouchCancel',
 'onMouseDown', 'onMouseUp', 'onMouseMove', 'onMouseWheel', 'onKeyDown', 'onKeyUp',
 'onHandleInput', 'onControllerInput', 'onControllerChange', 'onResize',
 'onOrientationChanged', 'onPointerlockChange', 'onPause', 'onResume', 'onWindowEnter',
 'onWindowLeave', 'onMemoryWarning', 'onClose', 'onRestartVM'].forEach(function (name) {
    jsb[name] = function () {
        calls.push(name + JSON.stringify(Array.prototype.slice.call(arguments)));
    };
});
function takeCalls() { var text = calls.join('|'); calls = []; return text; }
)";

class EventDispatcherTest : public kstest::ScriptTest {
protected:
    // eval needs the engine that the base SetUp prepares, so the recorder comes last. It defines
    // jsb as a plain object, so each test starts with fresh handlers and an empty record.
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        ks::EventDispatcher::init();
        ASSERT_TRUE(eval(RECORDER));
    }

    // Runs the script function of the same name. Calls come back joined with '|', and no calls
    // give an empty string.
    static std::string takeCalls() {
        se::Value result;
        EXPECT_TRUE(eval("takeCalls()", &result));
        return result.toStringOfAnyType();
    }

    static std::string evalText(const char* code) {
        se::Value result;
        EXPECT_TRUE(eval(code, &result)) << code;
        return result.toStringOfAnyType();
    }

    // Touch i sits at x = 10.5 + i and carries index 100 + i, so two touches have the identifiers
    // 100 and 101. Halves and quarters are exact in binary, which lets the JSON be compared as
    // text.
    static ks::TouchEvent touches(int32_t type, uint32_t count, uint32_t windowId = 1) {
        ks::TouchEvent event;
        event.type = type;
        event.windowId = windowId;
        for (uint32_t i = 0; i < count; ++i) {
            event.touches.push_back(
                {10.5f + static_cast<float>(i), 20.25f, static_cast<int32_t>(100 + i)});
        }
        return event;
    }
};

// The window id is a second argument of its own, not a property of the touches, and pageX and
// pageY repeat the client coordinates.
TEST_F(EventDispatcherTest, TouchTypesCallTheirHandlersWithTheArrayAndWindowId) {
    struct Case {
        int32_t type;
        const char* expected;
    };
    const Case cases[] = {
        {0, R"(onTouchStart[[{"identifier":100,"clientX":10.5,"clientY":20.25,"pageX":10.5,)"
            R"("pageY":20.25}],1])"},
        {1, R"(onTouchMove[[{"identifier":100,"clientX":10.5,"clientY":20.25,"pageX":10.5,)"
            R"("pageY":20.25}],1])"},
        {2, R"(onTouchEnd[[{"identifier":100,"clientX":10.5,"clientY":20.25,"pageX":10.5,)"
            R"("pageY":20.25}],1])"},
        {3, R"(onTouchCancel[[{"identifier":100,"clientX":10.5,"clientY":20.25,"pageX":10.5,)"
            R"("pageY":20.25}],1])"},
    };
    for (const Case& c : cases) {
        ks::events::Touch::broadcast(touches(c.type, 1));
        EXPECT_EQ(takeCalls(), c.expected) << c.type;
    }
    // An event without touches is still delivered, with an empty array. Window id 7 shows that the
    // id is taken from the event.
    ks::events::Touch::broadcast(touches(0, 0, 7));
    EXPECT_EQ(takeCalls(), "onTouchStart[[],7]");
}

TEST_F(EventDispatcherTest, TouchObjectsAreReusedAndTheArrayShrinks) {
    // slice copies the array but not the touch objects, so kept keeps its length when the
    // dispatcher changes its own array for the next event.
    ASSERT_TRUE(
        eval("var kept; jsb.onTouchMove = function (t) { kept = t.slice(); "
             "calls.push(t.length); };"));
    ks::events::Touch::broadcast(touches(1, 5));
    ks::events::Touch::broadcast(touches(1, 3));
    // The cache grows to the largest count seen and does not shrink: five objects remain after an
    // event with three touches.
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 5U);
    // Saves the copy from the second event, because the third event overwrites kept and the two
    // are compared below.
    ASSERT_TRUE(eval("var three = kept;"));
    ks::events::Touch::broadcast(touches(1, 5));
    EXPECT_EQ(takeCalls(), "5|3|5");
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 5U);
    // The same script objects carry every event.
    EXPECT_EQ(evalText("String(three[0] === kept[0] && three[2] === kept[2])"), "true");
}

TEST_F(EventDispatcherTest, TouchIndexWithTheTopBitIsANegativeIdentifier) {
    ks::TouchEvent event = touches(0, 1);
    // The bit pattern 0x80000000 is -2^31 as an int32_t; handed on as unsigned it would reach the
    // script as 2147483648.
    event.touches[0].index = static_cast<int32_t>(0x80000000U);
    ks::events::Touch::broadcast(event);
    EXPECT_THAT(takeCalls(), testing::HasSubstr(R"("identifier":-2147483648)"));
}

TEST_F(EventDispatcherTest, TouchAndMouseTypesOutsideTheTableAreDropped) {
    // One value below the table, the first one after it and one far outside.
    for (int32_t type : {-1, 4, 99}) {
        CapturedLog log;
        ks::events::Touch::broadcast(touches(type, 2));
        ks::MouseEvent mouse;
        mouse.type = type;
        ks::events::Mouse::broadcast(mouse);
        ks::KeyboardEvent key;
        // Keyboard actions run from 0 to 2, so the first unknown one is 3, not 4; the other two
        // values serve all three kinds of event.
        key.action = type == 4 ? 3 : type;
        ks::events::Keyboard::broadcast(key);
        const std::string out = log.stop();
        const std::string suffix = std::to_string(type) + " dropped\n";
        EXPECT_THAT(out, testing::HasSubstr(
                             "[WARN]: EventDispatcher: touch event of unknown type " + suffix));
        EXPECT_THAT(out, testing::HasSubstr(
                             "[WARN]: EventDispatcher: mouse event of unknown type " + suffix));
        EXPECT_THAT(out, testing::HasSubstr("[WARN]: EventDispatcher: keyboard event of unknown "
                                            "action " +
                                            std::to_string(key.action) + " dropped\n"));
    }
    EXPECT_EQ(takeCalls(), "");
    // The events are dropped before a touch object is made, although each carried two touches.
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 0U);
}

// The mouse events share one script object, so a property set by an earlier event stays until a
// later event writes it.
TEST_F(EventDispatcherTest, MouseObjectKeepsPropertiesOfEarlierEvents) {
    ks::MouseEvent down;
    down.type = ks::MouseEvent::DOWN;
    down.x = 1;
    down.y = 2;
    down.button = 2;
    down.windowId = 1;
    ks::events::Mouse::broadcast(down);
    // button is left unset here, and the expected text still shows the 2 of the press.
    ks::MouseEvent move;
    move.type = ks::MouseEvent::MOVE;
    move.x = 3;
    move.y = 4;
    move.xDelta = 0.5f;
    move.yDelta = -0.5f;
    move.windowId = 1;
    ks::events::Mouse::broadcast(move);
    ks::MouseEvent wheel;
    wheel.type = ks::MouseEvent::WHEEL;
    wheel.x = 0;
    // For a wheel event x and y are the wheel's movement: they arrive as wheelDeltaX and
    // wheelDeltaY, while the script's x and y keep 3 and 4 from the move.
    wheel.y = -120;
    wheel.windowId = 1;
    ks::events::Mouse::broadcast(wheel);
    // Copied from the press, so x and y go back to 1 and 2 while the deltas of the move and the
    // wheel stay on the object.
    ks::MouseEvent up = down;
    up.type = ks::MouseEvent::UP;
    up.button = 0;
    ks::events::Mouse::broadcast(up);
    // The recorder turns the object into JSON inside the handler, so each text is a snapshot taken
    // before the next event changes it. Properties appear in the order in which they were first
    // set.
    EXPECT_EQ(takeCalls(),
              R"(onMouseDown[{"button":2,"x":1,"y":2,"windowId":1}]|)"
              R"(onMouseMove[{"button":2,"x":3,"y":4,"windowId":1,"xDelta":0.5,"yDelta":-0.5}]|)"
              R"(onMouseWheel[{"button":2,"x":3,"y":4,"windowId":1,"xDelta":0.5,"yDelta":-0.5,)"
              R"("wheelDeltaX":0,"wheelDeltaY":-120}]|)"
              R"(onMouseUp[{"button":0,"x":1,"y":2,"windowId":1,"xDelta":0.5,"yDelta":-0.5,)"
              R"("wheelDeltaX":0,"wheelDeltaY":-120}])");
}

TEST_F(EventDispatcherTest, KeyboardActionsAndRepeatFlag) {
    ks::KeyboardEvent key;
    key.windowId = 1;
    key.key = 65;
    key.shiftKey = true;
    key.code = "KeyA";
    // The index is the action: 0 is a press, 1 a release and 2 a repeat, which calls onKeyDown
    // again with repeat set to true.
    const char* const expected[] = {
        R"(onKeyDown[{"altKey":false,"ctrlKey":false,"metaKey":false,"shiftKey":true,)"
        R"("repeat":false,"keyCode":65,"windowId":1,"code":"KeyA"}])",
        R"(onKeyUp[{"altKey":false,"ctrlKey":false,"metaKey":false,"shiftKey":true,)"
        R"("repeat":false,"keyCode":65,"windowId":1,"code":"KeyA"}])",
        R"(onKeyDown[{"altKey":false,"ctrlKey":false,"metaKey":false,"shiftKey":true,)"
        R"("repeat":true,"keyCode":65,"windowId":1,"code":"KeyA"}])",
    };
    for (int32_t action = 0; action < 3; ++action) {
        key.action = action;
        ks::events::Keyboard::broadcast(key);
        EXPECT_EQ(takeCalls(), expected[action]) << action;
    }
}

TEST_F(EventDispatcherTest, ControllerEventsBuildFreshObjectsWithNumericPressedFlags) {
    ks::ControllerEvent event;
    event.type = ks::ControllerEvent::HANDLE;
    ks::ControllerInfo info;
    info.id = 3;
    info.axisInfos = {{1, 0.5f}};
    info.buttonInfos = {{7, true}, {8, false}};
    info.touchInfos = {{2, 0.25f}};
    event.controllerInfos = {info};
    // This handler records the list itself, so the expected text lacks the outer brackets that the
    // recorder puts around the arguments. It also keeps the first event's object for the
    // comparison further down.
    ASSERT_TRUE(
        eval("var firstController; jsb.onHandleInput = function (list) {"
             "  if (!firstController) firstController = list[0];"
             "  calls.push('onHandleInput' + JSON.stringify(list)); };"));
    ks::events::Controller::broadcast(event);
    EXPECT_EQ(takeCalls(),
              R"(onHandleInput[{"id":3,"axisInfoList":[{"code":1,"value":0.5}],)"
              R"("buttonInfoList":[{"code":7,"isPressed":1},{"code":8,"isPressed":0}],)"
              R"("touchInfoList":[{"code":2,"value":0.25}]}])");
    ks::events::Controller::broadcast(event);
    EXPECT_EQ(evalText("typeof firstController.buttonInfoList[0].isPressed"), "number");
    // Throws away the record of the second broadcast. The handler set next records nothing, so the
    // check after the GAMEPAD event sees that event alone.
    takeCalls();
    ASSERT_TRUE(eval("var again; jsb.onHandleInput = function (list) { again = list[0]; };"));
    ks::events::Controller::broadcast(event);
    EXPECT_EQ(evalText("String(again !== firstController)"), "true"); // fresh every event

    event.type = ks::ControllerEvent::GAMEPAD;
    // With no controllers the handler is still called. In the expected text the inner brackets are
    // the empty list and the outer ones the recorded arguments.
    event.controllerInfos.clear();
    ks::events::Controller::broadcast(event);
    EXPECT_EQ(takeCalls(), "onControllerInput[[]]");

    ks::ControllerChangeEvent change;
    change.controllerIds = {4, 9};
    ks::events::ControllerChange::broadcast(change);
    // A shorter list after a longer one: the second array must not show a 9 left over from the
    // first.
    change.controllerIds = {5};
    ks::events::ControllerChange::broadcast(change);
    EXPECT_EQ(takeCalls(), "onControllerChange[[4,9]]|onControllerChange[[5]]");
}

TEST_F(EventDispatcherTest, WindowAndApplicationEventsCallTheirHandlers) {
    // The arguments are width, height and window id, though the window id comes first in the
    // script's object.
    ks::events::Resize::broadcast(1170, 2532, 1);
    EXPECT_EQ(takeCalls(), R"(onResize[{"windowId":1,"width":1170,"height":2532}])");
    ks::events::Orientation::broadcast(-90);
    EXPECT_EQ(takeCalls(), R"(onOrientationChanged[{"orientation":-90}])");
    ks::events::PointerLock::broadcast(true);
    EXPECT_EQ(takeCalls(), "onPointerlockChange[true]");

    // The broadcasts without parameters share one signature, so plain function pointers can hold
    // them and a further event of that kind needs one more row.
    struct Case {
        void (*broadcast)();
        const char* expected;
    };
    const Case cases[] = {
        {ks::events::EnterBackground::broadcast, "onPause[]"},
        {ks::events::EnterForeground::broadcast, "onResume[]"},
        {ks::events::WindowEnter::broadcast, "onWindowEnter[]"},
        {ks::events::WindowLeave::broadcast, "onWindowLeave[]"},
        {ks::events::LowMemory::broadcast, "onMemoryWarning[]"},
        {ks::events::Close::broadcast, "onClose[]"},
        {ks::events::RestartVM::broadcast, "onRestartVM[]"},
        {ks::events::WindowChanged::broadcast, ""}, // registered, never bound
    };
    for (const Case& c : cases) {
        c.broadcast();
        EXPECT_EQ(takeCalls(), c.expected);
    }
}

TEST_F(EventDispatcherTest, MissingHandlersAndThrowingHandlersAreHarmless) {
    // Sets up three bad handlers: a number, nothing at all, and a function that throws before it
    // can record.
    ASSERT_TRUE(
        eval("jsb.onResize = 5; delete jsb.onPause;"
             "jsb.onTouchStart = function () { throw new Error('boom'); };"));
    CapturedLog log;
    ks::events::Resize::broadcast(1, 2, 1);
    ks::events::EnterBackground::broadcast();
    // The log is taken before the throwing handler runs, so the demand for silence covers only the
    // two handlers that cannot be called.
    const std::string quiet = log.stop();
    EXPECT_EQ(quiet, ""); // not a function, no function: nothing called, nothing logged

    ks::events::Touch::broadcast(touches(0, 1));
    ks::events::Touch::broadcast(touches(1, 1)); // the next event is delivered as usual
    EXPECT_EQ(takeCalls(),
              R"(onTouchMove[[{"identifier":100,"clientX":10.5,"clientY":20.25,"pageX":10.5,)"
              R"("pageY":20.25}],1])");

    // With jsb a number there is no handler to find. calls and takeCalls are globals of their own,
    // so the record can still be read.
    ASSERT_TRUE(eval("jsb = 1;"));
    ks::events::EnterForeground::broadcast();
    EXPECT_EQ(takeCalls(), "");
}

TEST_F(EventDispatcherTest, GameTickIsCalledOnlyWhenItIsAFunction) {
    ks::events::Tick::broadcast(0.0f); // no gameTick yet
    ASSERT_TRUE(eval("var gameTick = 5;"));
    ks::events::Tick::broadcast(0.016f); // not a function: never called
    // gameTick is replaced without a new init of the dispatcher. It records its argument count, so
    // \"1|1\" below means two calls with one argument each.
    ASSERT_TRUE(
        eval("var ticks = [];"
             "gameTick = function (ms) {"
             "  ticks.push(ms); calls.push(arguments.length); };"));
    ks::events::Tick::broadcast(0.016f); // defined later: found on the next tick
    ks::events::Tick::broadcast(0.016f);
    EXPECT_EQ(takeCalls(), "1|1");
    // The argument is a whole number of milliseconds, not the 0.016 that was broadcast. It must be
    // below 600000, which is ten minutes, and must not fall from one tick to the next; two equal
    // values are allowed.
    EXPECT_EQ(evalText("String(ticks.every(function (ms) {"
                       "  return typeof ms === 'number' && Number.isInteger(ms) && ms >= 0 &&"
                       "         ms < 600000; }) && ticks[1] >= ticks[0])"),
              "true");
}

TEST_F(EventDispatcherTest, RestartBindsNothingTwice) {
    ks::events::Touch::broadcast(touches(0, 2));
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 2U);
    se::ScriptEngine* engine = kstest::engine();
    engine->cleanup(); // the clean-up hook releases the cached objects
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 0U);
    ks::events::Touch::broadcast(touches(0, 2)); // no valid engine: dropped
    ks::EventDispatcher::destroy();              // a second destroy finds nothing

    ks::EventDispatcher::init(); // as the engine's init does, before the script start
    engine->addRegisterCallback([](se::Object* /*global*/) { return true; });
    ASSERT_TRUE(engine->start());
    // The new context has none of the old globals, so the recorder is defined again before an
    // event is sent.
    ASSERT_TRUE(eval(RECORDER));
    EXPECT_TRUE(ks::EventDispatcher::isBound());
    ks::events::Touch::broadcast(touches(2, 1));
    ks::events::Close::broadcast();
    // A listener bound a second time by the new init would record its call twice; one onTouchEnd
    // and one onClose show that this did not happen.
    EXPECT_EQ(takeCalls(),
              R"(onTouchEnd[[{"identifier":100,"clientX":10.5,"clientY":20.25,"pageX":10.5,)"
              R"("pageY":20.25}],1]|onClose[])");
}

} // namespace
