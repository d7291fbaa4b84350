/*
 * Answers questions about the display (density, pixel ratio, orientation, safe area) from UIKit,
 * and switches the idle timer. The statistics display is kept on the script side, so its getter
 * and setter evaluate small scripts and need a running script engine. Apart from the cached DPI,
 * values are looked up on each call.
 */
#include "kestrel/platform/apple/modules/Screen.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIDevice.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"

#include <cmath>
#include <cstdio>

namespace ks {

namespace {

// Negative means not computed yet. Shared by all Screen objects and kept for the life of the
// process.
int32_t gDPI = -1;

// The script's answer taken as a condition.
bool truthy(const se::Value& value) {
    if (value.isBoolean()) return value.toBoolean();
    if (value.isNumber()) {
        const double number = value.toDouble();
        // NaN counts as false, as in JavaScript.
        return number != 0.0 && !std::isnan(number);
    }
    if (value.isString()) return !value.toString().empty();
    // Null and undefined end up here and give false.
    return value.isObject() || value.isBigInt();
}

} // namespace

// Estimates the density as a base per device kind times the screen scale: a phone at scale 3 gives
// 163 * 3 = 489, a pad at scale 2 gives 264. Other kinds use 160.
int32_t Screen::computeDPI() {
    const auto scale = static_cast<float>(ui::Screen::mainScreen()->scale());
    const ui::Device* device = ui::Device::currentDevice();
    float base = 160.0F;
    if (device->respondsToUserInterfaceIdiom() &&
        device->userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad) {
        base = 132.0F;
    } else if (!device->respondsToUserInterfaceIdiom() ||
               device->userInterfaceIdiom() == ui::UserInterfaceIdiom::Phone) {
        base = 163.0F;
    }
    return static_cast<int32_t>(base * scale);
}

int32_t Screen::getDPI() const {
    if (gDPI < 0) gDPI = computeDPI();
    return gDPI;
}

float Screen::getDevicePixelRatio() const {
    // The same native scale by which View sizes its Metal drawable.
    return static_cast<float>(ui::Screen::mainScreen()->nativeScale());
}

int32_t Screen::getDeviceOrientation() const {
    switch (ui::Application::sharedApplication()->statusBarOrientation()) {
    case ui::InterfaceOrientation::PortraitUpsideDown: return 180;
    case ui::InterfaceOrientation::LandscapeLeft: return 90;
    case ui::InterfaceOrientation::LandscapeRight: return -90;
    // Covers upright portrait and an unknown orientation.
    default: return 0;
    }
}

bool Screen::isDisplayStats() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine) return false;
    se::Value result;
    // A script that fails to run counts as statistics not shown.
    if (!engine->evalString("ks.debug.isDisplayStats();", 0, &result)) return false;
    return truthy(result);
}

void Screen::setDisplayStats(bool isShow) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine) return;
    // The longer form, with "false", takes 32 characters and the terminator, so it fits.
    char script[64];
    std::snprintf(script, sizeof script, "ks.debug.setDisplayStats(%s);",
                  isShow ? "true" : "false");
    engine->evalString(script);
}

void Screen::setKeepScreenOn(bool keepScreenOn) {
    ui::Application::sharedApplication()->setIdleTimerDisabled(keepScreenOn);
}

Vec4 Screen::getSafeAreaEdge() const {
    const auto& delegate = ui::Application::sharedApplication()->delegate();
    // Each link of this chain may be null during startup, so each is tested before the next is
    // read.
    const ui::Window* window = delegate ? delegate->window() : nullptr;
    const ui::ViewController* controller = window ? window->rootViewController() : nullptr;
    const ui::View* view = controller ? controller->view() : nullptr;
    if (!view) return Vec4(); // no interface yet: no insets
    const ui::EdgeInsets insets = view->safeAreaInsets();
    // The vector's order is top, left, bottom, right.
    return Vec4(static_cast<float>(insets.top), static_cast<float>(insets.left),
                static_cast<float>(insets.bottom), static_cast<float>(insets.right));
}

} // namespace ks
