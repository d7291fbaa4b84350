#pragma once

#include <string>

// One loaded font face, shared by every font of that face; kept for the life of the process.
typedef struct _cairo_font_face cairo_font_face_t;

namespace ui::detail {

struct FontFace {
    cairo_font_face_t* cairoFace = nullptr;
    std::string postscriptName;
    std::string familyName;
    std::string fullName;
    // Metrics per unit of point size.
    double ascender = 0;
    double descender = 0; // negative below the baseline
    double lineGap = 0;
};

} // namespace ui::detail
