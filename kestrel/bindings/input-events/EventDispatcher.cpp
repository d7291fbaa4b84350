/*
 * Turns native input, window and lifecycle events into calls of script functions. init makes the
 * shared state once and binds the listeners; a dispatch function then checks that the engine is
 * valid, opens a handle scope, fills a reused script object and calls a function of the global
 * object jsb by name through callScriptFunction. The tick differs: it calls the global function
 * "gameTick", which is kept after it has been found. A hook runs destroy before the engine's
 * cleanup, which drops the script objects but leaves the listeners bound, so events under a later
 * engine fill the caches anew.
 */
#include "kestrel/bindings/input-events/EventDispatcher.h"

#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/SteadyClock.h"

#include <chrono>
#include <vector>

namespace ks {

namespace {

// Everything the dispatcher keeps, made by the first init (the engine's) rather than while the
// program loads, and kept for the process: the listeners are registered then, in this order.
struct DispatcherState {
    // Members are constructed in the order of their declaration, so moving a listener also moves
    // its registration.
    events::EnterForeground::Listener enterForegroundListener;
    events::EnterBackground::Listener enterBackgroundListener;
    events::WindowLeave::Listener windowLeaveListener;
    events::WindowEnter::Listener windowEnterListener;
    events::WindowChanged::Listener windowChangedListener; // never bound
    events::LowMemory::Listener lowMemoryListener;
    events::Touch::Listener touchListener;
    events::Mouse::Listener mouseListener;
    events::Keyboard::Listener keyboardListener;
    events::Controller::Listener controllerListener;
    events::ControllerChange::Listener controllerChangeListener;
    events::Tick::Listener tickListener;
    events::Resize::Listener resizeListener;
    events::Orientation::Listener orientationListener;
    events::RestartVM::Listener restartVMListener;
    events::Close::Listener closeListener;
    events::PointerLock::Listener pointerLockListener;

    // Script objects reused for every event, rooted until reset().
    se::Object* touchArray = nullptr;
    // Grows to the largest number of touches seen in one event and is emptied only by reset(). An
    // entry belongs to a position in the event, not to a finger: the identifier is written anew
    // each time.
    std::vector<se::Object*> touchObjects;
    se::Object* mouseObject = nullptr;
    se::Object* keyboardObject = nullptr;
    se::Object* controllerArray = nullptr;
    se::Object* controllerChangeArray = nullptr;
    se::Object* resizeObject = nullptr;
    se::Object* orientationObject = nullptr;

    // Undefined means not found yet, which makes the next tick look the function up.
    se::Value tickFunction;
    // Argument lists reused for every call so that steady-state events allocate nothing here.
    se::ValueVector oneArg = se::ValueVector(1);
    // Kept apart from oneArg because the whole list is passed on: its length is the number of
    // arguments the script function gets.
    se::ValueVector twoArgs = se::ValueVector(2);

    // Releases the script objects and forgets "gameTick"; the listeners stay bound.
    void reset();
};

// Null until the first init; never destroyed (listeners may outlive every engine).
DispatcherState* gState = nullptr;

// Indexed by the type of the touch event, so the order must follow the type values and the length
// must agree with the range check in dispatchTouch.
constexpr const char* TOUCH_NAMES[] = {"onTouchStart", "onTouchMove", "onTouchEnd",
                                       "onTouchCancel"};
// Indexed by the type of the mouse event, under the same rule as the touch names.
constexpr const char* MOUSE_NAMES[] = {"onMouseDown", "onMouseUp", "onMouseMove", "onMouseWheel"};

// Adds a root to the reference that came with the creation. Null passes through, so callers test
// only the result.
se::Object* makeRooted(se::Object* object) {
    if (object) object->root();
    return object;
}

// Gives back both holds, the root from makeRooted and the reference from the creation. The slot is
// nulled through the reference parameter, which turns a second call into a no-op and lets the
// cached... functions make a new object.
void releaseRooted(se::Object*& object) {
    if (!object) return;
    object->unroot();
    object->decRef();
    object = nullptr;
}

// Creates the object on first use and again after a reset(). A failed creation leaves the slot
// null, so the next event tries again.
se::Object* cachedPlainObject(se::Object*& slot) {
    if (!slot) slot = makeRooted(se::Object::createPlainObject());
    return slot;
}

se::Object* cachedArray(se::Object*& slot) {
    if (!slot) slot = makeRooted(se::Object::createArrayObject(0));
    return slot;
}

// Calls and then drops the argument references, so the lists never keep objects alive.
void callWith(const char* name, se::ValueVector& args) {
    EventDispatcher::callScriptFunction(name, args);
    // Only the values are reset. The list keeps its size, so the next event can write its elements
    // by index straight away.
    for (se::Value& arg : args) arg.setUndefined();
}

// The cache slot keeps the object rooted, so it survives the clearing of the argument list after
// the call.
void callWithObject(const char* name, se::Object* object) {
    gState->oneArg[0].setObject(object);
    callWith(name, gState->oneArg);
}

void dispatchTouch(const TouchEvent& event) {
    // The type is used as an index into TOUCH_NAMES below, so a value outside 0 to 3 must not get
    // past this point.
    if (event.type < 0 || event.type > 3) {
        KS_LOG_WARNING("EventDispatcher: touch event of unknown type %d dropped", event.type);
        return;
    }
    // Comes before the scope, because a V8 handle scope needs a live isolate.
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* touches = cachedArray(gState->touchArray);
    if (!touches) return;
    const auto count = static_cast<uint32_t>(event.touches.size());
    // The array still holds the entries of the previous event. Without the new length, one touch
    // after an event with three would leave two old touches visible to the script.
    touches->setProperty("length", se::Value(count));
    // Adds only what is missing: with 2 objects cached and 5 touches, three are made. If one
    // cannot be made, the event is dropped, but those already added stay for later events.
    while (gState->touchObjects.size() < count) {
        se::Object* object = makeRooted(se::Object::createPlainObject());
        if (!object) return;
        gState->touchObjects.push_back(object);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const TouchInfo& touch = event.touches[i];
        se::Object* object = gState->touchObjects[i];
        object->setProperty("identifier", se::Value(touch.index));
        object->setProperty("clientX", se::Value(touch.x));
        object->setProperty("clientY", se::Value(touch.y));
        // The event carries one position per touch, so the page and client coordinates are equal.
        object->setProperty("pageX", se::Value(touch.x));
        object->setProperty("pageY", se::Value(touch.y));
        touches->setArrayElement(i, se::Value(object));
    }
    gState->twoArgs[0].setObject(touches);
    // The window goes along as a second argument, unlike the mouse and keyboard events, which
    // carry it as a property.
    gState->twoArgs[1].setUint32(event.windowId);
    callWith(TOUCH_NAMES[event.type], gState->twoArgs);
}

void dispatchMouse(const MouseEvent& event) {
    if (event.type < 0 || event.type > 3) {
        KS_LOG_WARNING("EventDispatcher: mouse event of unknown type %d dropped", event.type);
        return;
    }
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* mouse = cachedPlainObject(gState->mouseObject);
    if (!mouse) return;
    // In a wheel event x and y hold the scroll deltas. They get properties of their own, so the
    // pointer position written by the last other event is not overwritten.
    if (event.type == MouseEvent::WHEEL) {
        mouse->setProperty("wheelDeltaX", se::Value(event.x));
        mouse->setProperty("wheelDeltaY", se::Value(event.y));
    } else {
        // The same object serves all mouse events, so after a press or release "button" keeps its
        // value through the moves that follow.
        if (event.type == MouseEvent::DOWN || event.type == MouseEvent::UP) {
            mouse->setProperty("button", se::Value(event.button));
        }
        mouse->setProperty("x", se::Value(event.x));
        mouse->setProperty("y", se::Value(event.y));
        if (event.type == MouseEvent::MOVE) {
            mouse->setProperty("xDelta", se::Value(event.xDelta));
            mouse->setProperty("yDelta", se::Value(event.yDelta));
        }
    }
    mouse->setProperty("windowId", se::Value(event.windowId));
    callWithObject(MOUSE_NAMES[event.type], mouse);
}

void dispatchKeyboard(const KeyboardEvent& event) {
    const char* name = nullptr;
    // A held key calls the same function as the first press; scripts tell the two apart by the
    // "repeat" property set below.
    if (event.action == KeyboardEvent::PRESS || event.action == KeyboardEvent::REPEAT) {
        name = "onKeyDown";
    } else if (event.action == KeyboardEvent::RELEASE) {
        name = "onKeyUp";
    } else {
        KS_LOG_WARNING("EventDispatcher: keyboard event of unknown action %d dropped",
                       event.action);
        return;
    }
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* keyboard = cachedPlainObject(gState->keyboardObject);
    if (!keyboard) return;
    keyboard->setProperty("altKey", se::Value(event.altKey));
    keyboard->setProperty("ctrlKey", se::Value(event.ctrlKey));
    keyboard->setProperty("metaKey", se::Value(event.metaKey));
    keyboard->setProperty("shiftKey", se::Value(event.shiftKey));
    keyboard->setProperty("repeat", se::Value(event.action == KeyboardEvent::REPEAT));
    keyboard->setProperty("keyCode", se::Value(event.key));
    keyboard->setProperty("windowId", se::Value(event.windowId));
    keyboard->setProperty("code", se::Value(event.code));
    callWithObject(name, keyboard);
}

// A fresh array of fresh {code, <field>} objects.
template <typename Info, typename Fill>
se::Object* makeInfoList(const std::vector<Info>& infos, Fill fill) {
    // The caller takes over the reference on the returned list; dispatchController puts it into a
    // handle at once.
    se::Object* list = se::Object::createArrayObject(infos.size());
    if (!list) return nullptr;
    for (uint32_t i = 0; i < infos.size(); ++i) {
        se::RootedObjectHandle element(se::Object::createPlainObject());
        // A skipped element leaves its position unset, and the later elements keep their own
        // indices.
        if (!element) continue;
        element->setProperty("code", se::Value(infos[i].code));
        // The caller's function adds the one property that differs between buttons, axes and
        // touches.
        fill(element.get(), infos[i]);
        list->setArrayElement(i, se::Value(element.get()));
    }
    return list;
}

void dispatchController(const ControllerEvent& event) {
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* controllers = cachedArray(gState->controllerArray);
    if (!controllers) return;
    // Cuts off controllers left from an earlier, longer event, since this array is reused.
    controllers->setProperty("length",
                             se::Value(static_cast<uint32_t>(event.controllerInfos.size())));
    for (uint32_t i = 0; i < event.controllerInfos.size(); ++i) {
        const ControllerInfo& info = event.controllerInfos[i];
        // Only the outer array is reused: each controller object and its three lists are new for
        // every event. The handles release them at the end of the turn, when the array already
        // refers to the controller.
        se::RootedObjectHandle controller(se::Object::createPlainObject());
        if (!controller) continue;
        controller->setProperty("id", se::Value(info.id));
        se::RootedObjectHandle buttons(makeInfoList(
            info.buttonInfos, [](se::Object* element, const ControllerInfo::ButtonInfo& button) {
                // A number, not a Boolean: scripts compare it with 1.
                element->setProperty("isPressed", se::Value(button.isPressed ? 1U : 0U));
            }));
        se::RootedObjectHandle axes(makeInfoList(
            info.axisInfos, [](se::Object* element, const ControllerInfo::AxisInfo& axis) {
                element->setProperty("value", se::Value(axis.value));
            }));
        se::RootedObjectHandle touches(makeInfoList(
            info.touchInfos, [](se::Object* element, const ControllerInfo::TouchInfo& touch) {
                element->setProperty("value", se::Value(touch.value));
            }));
        controller->setProperty("axisInfoList", se::Value(axes.get()));
        controller->setProperty("buttonInfoList", se::Value(buttons.get()));
        controller->setProperty("touchInfoList", se::Value(touches.get()));
        controllers->setArrayElement(i, se::Value(controller.get()));
    }
    // Every type other than HANDLE goes to "onControllerInput".
    callWithObject(event.type == ControllerEvent::HANDLE ? "onHandleInput" : "onControllerInput",
                   controllers);
}

void dispatchControllerChange(const ControllerChangeEvent& event) {
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* ids = cachedArray(gState->controllerChangeArray);
    if (!ids) return;
    // The length is set first for the reused array: after the ids 1 and 2, an event with only id 2
    // would otherwise read as 2, 2.
    ids->setProperty("length", se::Value(static_cast<uint32_t>(event.controllerIds.size())));
    for (uint32_t i = 0; i < event.controllerIds.size(); ++i) {
        ids->setArrayElement(i, se::Value(event.controllerIds[i]));
    }
    callWithObject("onControllerChange", ids);
}

// The frame time is ignored: the script receives the total milliseconds since the engine's start
// time. The function is called directly, without callScriptFunction, which would look up jsb and
// the name on every frame.
[[gnu::hot]] void dispatchTick(float /*dt*/) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!se::ScriptEngine::isValid() || !engine) return;
    if (gState->tickFunction.isUndefined()) {
        // The call below opens a scope of its own: only the look-up needs one here.
        se::HandleScopeGuard scope;
        se::Value found;
        engine->getGlobalObject()->getProperty("gameTick", &found);
        // Only a function is kept: anything else is looked up again on the next tick, so a
        // script that defines the function later is still called.
        if (found.isObject() && found.toObject()->isFunction()) gState->tickFunction = found;
    }
    // The nanosecond reading is wrapped into a steady_clock time point because the start time is
    // subtracted from it; both have to count from the same origin.
    const auto elapsed =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyNowNs())) -
        engine->getStartTime();
    // The division drops the fraction: 16700000 ns become 16. The loss does not add up over the
    // frames, since each tick starts again from the total.
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
    // Still undefined when the look-up found no function; the tick then passes without a call.
    if (!gState->tickFunction.isUndefined())
        se::callWithNumber(gState->tickFunction.toObject(), static_cast<double>(ms));
}

void dispatchResize(int width, int height, uint32_t windowId) {
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* resize = cachedPlainObject(gState->resizeObject);
    if (!resize) return;
    // The size is that of one window, so the id goes with it.
    resize->setProperty("windowId", se::Value(windowId));
    resize->setProperty("width", se::Value(static_cast<int32_t>(width)));
    resize->setProperty("height", se::Value(static_cast<int32_t>(height)));
    callWithObject("onResize", resize);
}

void dispatchOrientation(int orientation) {
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    se::Object* object = cachedPlainObject(gState->orientationObject);
    if (!object) return;
    object->setProperty("orientation", se::Value(static_cast<int32_t>(orientation)));
    callWithObject("onOrientationChanged", object);
}

void dispatchPointerLock(bool locked) {
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    // A plain Boolean needs no cached object and goes straight into the shared list.
    gState->oneArg[0].setBoolean(locked);
    callWith("onPointerlockChange", gState->oneArg);
}

void callWithoutArguments(const char* name) {
    // Needs no check or scope here, because callScriptFunction makes both itself.
    EventDispatcher::callScriptFunction(name, se::EmptyValueVector);
}

// The bound functions work on gState, not on the parameter, so gState must be set before an event
// can reach them.
void bindCallbacks(DispatcherState& state) {
    state.touchListener.bind(dispatchTouch);
    state.mouseListener.bind(dispatchMouse);
    state.keyboardListener.bind(dispatchKeyboard);
    state.controllerListener.bind(dispatchController);
    state.controllerChangeListener.bind(dispatchControllerChange);
    state.tickListener.bind(dispatchTick);
    state.resizeListener.bind(dispatchResize);
    state.orientationListener.bind(dispatchOrientation);
    state.enterBackgroundListener.bind([] { callWithoutArguments("onPause"); });
    state.windowLeaveListener.bind([] { callWithoutArguments("onWindowLeave"); });
    state.windowEnterListener.bind([] { callWithoutArguments("onWindowEnter"); });
    state.enterForegroundListener.bind([] { callWithoutArguments("onResume"); });
    state.lowMemoryListener.bind([] { callWithoutArguments("onMemoryWarning"); });
    state.closeListener.bind([] { callWithoutArguments("onClose"); });
    state.restartVMListener.bind([] { callWithoutArguments("onRestartVM"); });
    state.pointerLockListener.bind(dispatchPointerLock);
}

} // namespace

void DispatcherState::reset() {
    // Releasing leaves nulls in the vector. It must be cleared as well, because dispatchTouch
    // takes its size as the number of usable objects.
    for (se::Object*& object : touchObjects) releaseRooted(object);
    touchObjects.clear();
    releaseRooted(touchArray);
    releaseRooted(controllerArray);
    releaseRooted(controllerChangeArray);
    releaseRooted(mouseObject);
    releaseRooted(keyboardObject);
    releaseRooted(resizeObject);
    releaseRooted(orientationObject);
    // Forces a new look-up; otherwise the next engine's ticks would call a function that belongs
    // to the previous one.
    tickFunction.setUndefined();
}

// The hook is added on every call that finds an engine, but the state is made only once, so a
// later init does not bind a second set of listeners. gState is assigned before the binding
// because the callbacks read it.
void EventDispatcher::init() {
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->addBeforeCleanupHook([] { EventDispatcher::destroy(); });
    }
    if (gState == nullptr) {
        gState = new DispatcherState();
        bindCallbacks(*gState);
    }
}

// Drops only the script objects. It may be called before init, or several times in a row, and
// events arriving afterwards build the caches again if the engine is still valid.
void EventDispatcher::destroy() {
    if (gState != nullptr) gState->reset();
}

// Returns silently when the engine, jsb or the named function is missing, so a script defines only
// the callbacks it wants. The look-up is repeated on each call, which means a callback replaced by
// the script takes effect with the next event.
void EventDispatcher::callScriptFunction(const char* name, const se::ValueVector& args) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!se::ScriptEngine::isValid() || !engine || !name) return;
    se::HandleScopeGuard scope;
    se::Value jsb;
    if (!engine->getGlobalObject()->getProperty("jsb", &jsb, true) || !jsb.isObject()) return;
    se::Value function;
    if (!jsb.toObject()->getProperty(name, &function, true)) return;
    if (function.isObject() && function.toObject()->isFunction()) {
        function.toObject()->call(args, nullptr);
    }
}

// Stays true after destroy(), since the state and its listeners remain.
bool EventDispatcher::isBound() { return gState != nullptr; }

// Zero before init and after destroy(); in between it is the largest touch count met so far, not
// the number of fingers now down.
size_t EventDispatcher::getTouchObjectCacheSize() {
    return gState != nullptr ? gState->touchObjects.size() : 0;
}

} // namespace ks
