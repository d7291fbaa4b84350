// libFuzzer target: arbitrary bytes registered as a font file (what "loadFont" hands over), then,
// when they register, the font looked up and measured by the name they gave.
#include "platform-shims/uikit/UIFont.h"

#include <cstddef>
#include <cstdint>
#include <string>

double g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fullName;
    std::string error;
    if (!ui::registerGraphicsFont(data, size, &fullName, &error)) return 0;
    if (const auto font = ui::Font::fontWithName(fullName, 12)) {
        g_sink += font->ascender() - font->descender() + font->lineHeight();
    }
    return 0;
}
