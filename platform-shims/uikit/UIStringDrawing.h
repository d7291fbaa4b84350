#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Color;
class Font;

enum class LineBreakMode {
    BY_WORD_WRAPPING,
    BY_CHAR_WRAPPING,
    BY_CLIPPING,
    BY_TRUNCATING_HEAD,
    BY_TRUNCATING_TAIL,
    BY_TRUNCATING_MIDDLE,
};

enum class TextAlignment { LEFT, CENTER, RIGHT, JUSTIFIED, NATURAL };

struct ParagraphStyle {
    LineBreakMode lineBreakMode = LineBreakMode::BY_WORD_WRAPPING;
    TextAlignment alignment = TextAlignment::NATURAL;
};

// The attribute dictionary of an attributed string; an empty member is an absent key.
struct StringAttributes {
    std::shared_ptr<Font> font;             // absent: the system font of 12 points
    std::shared_ptr<Color> foregroundColor; // absent: black
    std::shared_ptr<Color> strokeColor;     // absent: the foreground colour
    std::optional<CGFloat> obliqueness;     // skew of the glyphs, 0.25 leans them right
    std::optional<ParagraphStyle> paragraphStyle;
};

enum StringDrawingOptions : uint32_t {
    STRING_DRAWING_USES_LINE_FRAGMENT_ORIGIN = 1 << 0,
    STRING_DRAWING_USES_FONT_LEADING = 1 << 1,
};

// Text with one set of attributes, measured and drawn line by line. Lines break only at
// line separators ("\n", "\r", "\r\n"); text that is not valid UTF-8 measures and draws nothing.
class AttributedString {
public:
    AttributedString(std::string text, StringAttributes attributes);

    const std::string& string() const { return _text; }
    const StringAttributes& attributes() const { return _attributes; }

    // With the line-fragment option: origin (0, 0), the widest line's advance and the height
    // of all lines; without it: the first line only, origin at y = −ascender.
    CGRect boundingRectWithSize(CGSize size, uint32_t options) const;

    // Draws into the current context with the top left of the first line at point (user space
    // with y down). The context's text drawing mode chooses fill (foreground colour) and/or
    // stroke (stroke colour, the context's line width and joins).
    void drawAtPoint(CGPoint point) const;

private:
    std::string _text;
    StringAttributes _attributes;
};

} // namespace ui
