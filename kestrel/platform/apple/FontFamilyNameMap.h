#pragma once

#include <string>
#include <unordered_map>

// Fonts that scripts loaded: the family name a script asked for -> the full name the font was
// registered under. The platform owns it (the canvas looks names up in it); the script function
// "loadFont" fills it, on success only. Process-wide, main thread only, kept across script-engine
// restarts.
inline std::unordered_map<std::string, std::string>& getFontFamilyNameMap() {
    static std::unordered_map<std::string, std::string> fontFamilyNameMap = [] {
        std::unordered_map<std::string, std::string> map;
        map.max_load_factor(1.0F);
        return map;
    }();
    return fontFamilyNameMap;
}
