#pragma once

#include <cstdint>
#include <string>

namespace ks {

// The options a script passes to showInputBox; the names are the script's option keys.
struct InputBoxOptions {
    std::string defaultValue;
    std::string confirmType; // confirm button title; return key of single-line input
    std::string inputType;   // keyboard kind of single-line input
    int32_t maxLength{0};    // UTF-16 units; negative: no limit
    // The input rectangle in points, origin at the bottom left of the game view.
    int32_t originX{0};
    int32_t originY{0};
    int32_t width{0};
    int32_t height{0};
    bool confirmHold{false}; // the confirm button keeps the box open
    bool multiple{false};    // multi-line input
    // Carried for scripts; this edit box draws with the system's look.
    uint32_t fontSize{20};
    uint32_t fontColor{0};
    uint32_t backColor{0};
    uint32_t backgroundColor{0};
    bool isBold{false};
    bool isItalic{false};
    bool isUnderline{false};
    uint32_t underlineColor{0};
    uint32_t textAlignment{0};
};

// The native text input behind the scripts' own input fields. Main thread only.
class InputBox {
public:
    static void show(const InputBoxOptions& options);
    static void hide();
};

} // namespace ks
