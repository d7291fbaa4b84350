#pragma once

#include "kestrel/foundation/EventBus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks {

struct WindowEvent {
    enum Type : int32_t {
        SHOWN = 1,
        RESTORED = 2,
        SIZE_CHANGED = 3,
        RESIZED = 4,
        HIDDEN = 5,
        MINIMIZED = 6,
        CLOSE = 7,
        ENTER = 8,
        LEAVE = 9,
    };
    int32_t type{0};
    int32_t width{0};
    int32_t height{0};
    uint32_t windowId{0};
};

struct TouchInfo {
    float x{0.0f}; // points
    float y{0.0f};
    int32_t index{0}; // stays the same for one finger from began to ended
};

struct TouchEvent {
    enum Type : int32_t { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELLED = 3 };
    std::vector<TouchInfo> touches;
    int32_t type{BEGAN};
    uint32_t windowId{0};
};

struct MouseEvent {
    enum Type : int32_t { DOWN = 0, UP = 1, MOVE = 2, WHEEL = 3 };
    float x{0.0f}; // wheel events carry the wheel deltas in x and y
    float y{0.0f};
    float xDelta{0.0f};
    float yDelta{0.0f};
    uint16_t button{0};
    int32_t type{DOWN};
    uint32_t windowId{0};
};

struct KeyboardEvent {
    enum Action : int32_t { PRESS = 0, RELEASE = 1, REPEAT = 2 };
    uint32_t windowId{0};
    int32_t key{0};
    int32_t action{PRESS};
    bool altKey{false};
    bool ctrlKey{false};
    bool metaKey{false};
    bool shiftKey{false};
    std::string code;
};

struct ControllerInfo {
    struct AxisInfo {
        uint32_t code{0};
        float value{0.0f};
    };
    struct ButtonInfo {
        uint32_t code{0};
        bool isPressed{false};
    };
    struct TouchInfo {
        uint32_t code{0};
        float value{0.0f};
    };
    int32_t id{0};
    std::vector<AxisInfo> axisInfos;
    std::vector<ButtonInfo> buttonInfos;
    std::vector<TouchInfo> touchInfos;
};

struct ControllerEvent {
    enum Type : int32_t { GAMEPAD = 0, HANDLE = 1 };
    int32_t type{GAMEPAD};
    std::vector<ControllerInfo> controllerInfos;
};

struct ControllerChangeEvent {
    std::vector<uint32_t> controllerIds;
};

} // namespace ks

// The global events, all on the bus "Engine". Broadcast with ks::events::Tick::broadcast(dt);
// listen with a ks::events::Tick::Listener member.
namespace ks::events {

struct WindowEvent : event::BusEvent<WindowEvent, const ks::WindowEvent&> {};
struct Resize : event::BusEvent<Resize, int, int, uint32_t> {}; // width, height, window id
struct Orientation : event::BusEvent<Orientation, int> {};
struct Touch : event::BusEvent<Touch, const ks::TouchEvent&> {};
struct Mouse : event::BusEvent<Mouse, const ks::MouseEvent&> {};
struct Keyboard : event::BusEvent<Keyboard, const ks::KeyboardEvent&> {};
struct Controller : event::BusEvent<Controller, const ks::ControllerEvent&> {};
struct ControllerChange : event::BusEvent<ControllerChange, const ks::ControllerChangeEvent&> {};
struct Tick : event::BusEvent<Tick, float> {}; // frame time in seconds
struct BeforeTick : event::BusEvent<BeforeTick> {};
struct AfterTick : event::BusEvent<AfterTick> {};
struct EnterBackground : event::BusEvent<EnterBackground> {};
struct EnterForeground : event::BusEvent<EnterForeground> {};
struct Close : event::BusEvent<Close> {};
struct WindowEnter : event::BusEvent<WindowEnter> {};
struct WindowLeave : event::BusEvent<WindowLeave> {};
struct LowMemory : event::BusEvent<LowMemory> {};
struct RestartVM : event::BusEvent<RestartVM> {};
// 0 init starts, 1 init done (before the after-init hooks), 2 clean-up starts, 3 clean-up done.
struct ScriptEngine : event::BusEvent<ScriptEngine, int> {};
struct PointerLock : event::BusEvent<PointerLock, bool> {};
struct WindowChanged : event::BusEvent<WindowChanged> {}; // never raised; no arguments fixed
struct WindowDestroy : event::BusEvent<WindowDestroy, uint32_t> {};
struct WindowRecreated : event::BusEvent<WindowRecreated, uint32_t> {};
struct SceneLoad : event::BusEvent<SceneLoad> {};

} // namespace ks::events
