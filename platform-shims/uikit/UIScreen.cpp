/*
 * Provides the single screen record; its constructor and later resets share the same defaults.
 */
#include "platform-shims/uikit/UIScreen.h"

namespace ui {

Screen* Screen::mainScreen() {
    static Screen screen;
    return &screen;
}

void Screen::resetToDefaults() {
    _bounds = CGRectMake(0, 0, 390, 844);
    _scale = 3.0;
    _nativeScale = 3.0;
}

} // namespace ui
