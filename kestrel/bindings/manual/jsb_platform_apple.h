#pragma once

#include <string>
#include <unordered_map>

namespace se {
class Object;
}

// Fonts that scripts loaded: the family name a script asked for -> the full name the font was
// registered under. Filled by "loadFont" on success only; the canvas looks names up in it.
// Process-wide, main thread only, kept across script-engine restarts.
inline std::unordered_map<std::string, std::string>& getFontFamilyNameMap() {
    static std::unordered_map<std::string, std::string> fontFamilyNameMap = [] {
        std::unordered_map<std::string, std::string> map;
        map.max_load_factor(1.0F);
        return map;
    }();
    return fontFamilyNameMap;
}

// The platform's script functions ("loadFont") on "jsb", which the global script functions make:
// a register callback queued after theirs. Always true.
bool jsb_register_platform_apple(se::Object* global);
