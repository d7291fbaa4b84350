/*
 * Measures and draws attributed UTF-8 text through cairo. Both operations start from layOut, which
 * breaks the text only at its own line breaks and turns each line into glyphs at the origin, so
 * measured and drawn widths agree. Drawing then moves copies of the glyphs into place, checks
 * their pixel size under the context's scale, and fills or strokes their outlines as the context's
 * text mode asks. When a layout is not valid, measuring answers an empty rectangle and drawing
 * does nothing.
 */
#include "platform-shims/uikit/UIStringDrawing.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/UTF.h"
#include "platform-shims/coregraphics/CGContextCairo.h"
#include "platform-shims/uikit/UIColor.h"
#include "platform-shims/uikit/UIFont.h"
#include "platform-shims/uikit/UIGraphics.h"
#include "platform-shims/uikit/detail/FontFace.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace ui {

namespace {

constexpr CGFloat DEFAULT_FONT_SIZE = 12.0;
// Beyond this a text position is off any bitmap this layer can make.
constexpr CGFloat POSITION_LIMIT = 1.0e6;
// FreeType keeps pixel sizes in 16 bits. Cairo loses the scaled font it made when FreeType
// refuses the size, so a larger one never reaches cairo.
constexpr double PIXEL_SIZE_LIMIT = 65535.0;

bool isValidUTF8(std::string_view text) { return ks::utf::validateUTF8(text.data(), text.size()); }

// Breaks at \n, \r or \r\n, the last counting as one break. "a\r\n\nb" gives "a", "" and "b"; a
// final break adds no empty line, and empty text gives one empty line. The views point into text,
// which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
    return lines;
}

struct Line {
    std::vector<cairo_glyph_t> glyphs;
    CGFloat width = 0;
};

// Glyphs and advances of every line, laid out from x = 0 on the baseline y = 0.
struct Layout {
    std::shared_ptr<Font> font;
    std::vector<Line> lines;
    // Width of the widest line, which alignment is measured against.
    CGFloat width = 0;
    // Set only once all lines are laid out; until then lines and width may be partial.
    bool valid = false;
};

// Created once and kept. With hinting off, advances are not rounded to whole pixels, so layout at
// scale 1 also suits a scaled context.
cairo_font_options_t* unhintedOptions() {
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* created = cairo_font_options_create();
        cairo_font_options_set_hint_style(created, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(created, CAIRO_HINT_METRICS_OFF);
        return created;
    }();
    return options;
}

// Whether the pixel sizes the cairo FreeType backend derives from a font matrix (times the
// user-to-device matrix) fit FreeType; logs the refusal.
bool fitsFreeType(const cairo_matrix_t& m) {
    // The x scale is the length of the transformed x axis and the y scale is the determinant
    // divided by it, so a slant changes neither. A 20 point font under a scale of 3 gives 60 for
    // both. NaN fails the comparison below and is refused.
    const double xScale = std::hypot(m.xx, m.yx);
    const double yScale = xScale > 0 ? std::fabs(m.xx * m.yy - m.xy * m.yx) / xScale : 0.0;
    if (xScale <= PIXEL_SIZE_LIMIT && yScale <= PIXEL_SIZE_LIMIT) return true;
    KS_LOG_ERROR(
        "Text: a font of %g pixels is larger than the largest that can be drawn (%g); "
        "the text is left out",
        std::max(xScale, yScale), PIXEL_SIZE_LIMIT);
    return false;
}

// At size 20 and obliqueness 0.2 the xy term is -4, so a point 0.7 em above the baseline (y =
// -0.7) moves 2.8 to the right, while points on the baseline stay put.
cairo_matrix_t fontMatrix(CGFloat size, CGFloat obliqueness) {
    cairo_matrix_t m;
    // y grows downwards: glyph tops (negative y) move right for a positive obliqueness.
    cairo_matrix_init(&m, size, 0, -obliqueness * size, size, 0, 0);
    return m;
}

Layout layOut(const std::string& text, const StringAttributes& attributes) {
    Layout layout;
    layout.font = attributes.font ? attributes.font : Font::systemFontOfSize(DEFAULT_FONT_SIZE);
    // isDrawable has to be tested before the face is dereferenced below, because a system font can
    // carry a null face.
    if (!layout.font->isDrawable() || !isValidUTF8(text)) return layout;
    const cairo_matrix_t matrix = fontMatrix(layout.font->pointSize(), 0);
    if (!fitsFreeType(matrix)) return layout;
    // An identity user matrix gives glyph positions in user space, whatever the scale of the
    // context drawn into later.
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_scaled_font_t* font = cairo_scaled_font_create(layout.font->face()->cairoFace, &matrix,
                                                         &identity, unhintedOptions());
    if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(font);
        return layout;
    }
    for (std::string_view lineText : splitLines(text)) {
        Line line;
        if (!lineText.empty()) {
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(font, 0, 0, lineText.data(), int(lineText.size()),
                                                 &glyphs, &count, nullptr, nullptr,
                                                 nullptr) != CAIRO_STATUS_SUCCESS) {
                cairo_scaled_font_destroy(font);
                return layout;
            }
            cairo_text_extents_t extents;
            cairo_scaled_font_glyph_extents(font, glyphs, count, &extents);
            line.glyphs.assign(glyphs, glyphs + count);
            line.width = count > 0 ? glyphs[0].x + extents.x_advance : 0.0;
            cairo_glyph_free(glyphs);
        }
        layout.width = std::max(layout.width, line.width);
        layout.lines.push_back(std::move(line));
    }
    cairo_scaled_font_destroy(font);
    layout.valid = true;
    return layout;
}

// Without a colour the text is opaque black; the context's own fill and stroke colours are not
// consulted.
void setSource(cairo_t* cr, const std::shared_ptr<Color>& color) {
    CGFloat r = 0, g = 0, b = 0, a = 1;
    if (color) color->getRed(&r, &g, &b, &a);
    cairo_set_source_rgba(cr, r, g, b, a);
}

} // namespace

AttributedString::AttributedString(std::string text, StringAttributes attributes)
    : _text(std::move(text)), _attributes(std::move(attributes)) {}

CGRect AttributedString::boundingRectWithSize(CGSize, uint32_t options) const {
    const Layout layout = layOut(_text, _attributes);
    if (!layout.valid || _text.empty()) return {};
    const Font& font = *layout.font;
    CGFloat lineHeight = font.lineHeight();
    if (options & STRING_DRAWING_USES_FONT_LEADING) lineHeight += font.leading();
    // Without the line fragment option the rectangle describes the first line only and is relative
    // to its baseline, so its top is at minus the ascender. With the option, the origin is the top
    // left of the whole block.
    if (!(options & STRING_DRAWING_USES_LINE_FRAGMENT_ORIGIN))
        return CGRectMake(0, -font.ascender(), layout.lines.front().width, lineHeight);
    return CGRectMake(0, 0, layout.width, lineHeight * CGFloat(layout.lines.size()));
}

void AttributedString::drawAtPoint(CGPoint point) const {
    CGContextRef context = GraphicsGetCurrentContext();
    if (!context || _text.empty()) return;
    // Written as negated comparisons so that a NaN coordinate is rejected too.
    if (!(std::fabs(point.x) <= POSITION_LIMIT) || !(std::fabs(point.y) <= POSITION_LIMIT)) return;
    const Layout layout = layOut(_text, _attributes);
    if (!layout.valid) return;
    const Font& font = *layout.font;
    const TextAlignment alignment =
        _attributes.paragraphStyle ? _attributes.paragraphStyle->alignment : TextAlignment::NATURAL;

    // Every line's glyphs placed in user space.
    std::vector<cairo_glyph_t> glyphs;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const Line& line = layout.lines[i];
        CGFloat x = point.x;
        // Alignment works within the block, whose left edge stays at point.x. If the widest line
        // is 100 and this one 60, centring shifts it by 20 and right alignment by 40.
        if (alignment == TextAlignment::CENTER) x += (layout.width - line.width) * 0.5;
        if (alignment == TextAlignment::RIGHT) x += layout.width - line.width;
        // The point is the top of the block, not a baseline. With point.y 100, ascender 16 and
        // line height 20, the baselines fall at 116 and 136.
        const CGFloat baseline = point.y + font.ascender() + font.lineHeight() * CGFloat(i);
        for (cairo_glyph_t g : line.glyphs) {
            g.x += x;
            g.y += baseline;
            glyphs.push_back(g);
        }
    }
    if (glyphs.empty()) return;

    const cairo_matrix_t matrix =
        fontMatrix(font.pointSize(), _attributes.obliqueness.value_or(0.0));
    const std::shared_ptr<Color> fillColor = _attributes.foregroundColor;
    const std::shared_ptr<Color> strokeColor =
        _attributes.strokeColor ? _attributes.strokeColor : _attributes.foregroundColor;
    cg::detail::drawWithCairo(context, [&](cairo_t* cr, const cg::detail::DrawState& state) {
        const CGTextDrawingMode mode = state.textDrawingMode;
        const bool fill = mode == kCGTextFill || mode == kCGTextFillStroke;
        const bool stroke = mode == kCGTextStroke || mode == kCGTextFillStroke;
        if (!fill && !stroke) return;
        cairo_matrix_t userToDevice;
        cairo_get_matrix(cr, &userToDevice);
        cairo_matrix_t scaled;
        // Repeats the size check made during layout, now with the context's transform: a font that
        // fits at scale 1 may not fit here.
        cairo_matrix_multiply(&scaled, &matrix, &userToDevice);
        if (!fitsFreeType(scaled)) return; // the context's scale made it too large
        cairo_set_font_face(cr, font.face()->cairoFace);
        cairo_set_font_matrix(cr, &matrix);
        cairo_set_font_options(cr, unhintedOptions());
        // Outlines are added as a path rather than shown as glyphs, so the same shapes can be both
        // filled and stroked.
        cairo_glyph_path(cr, glyphs.data(), int(glyphs.size()));
        if (fill) {
            setSource(cr, fillColor);
            // cairo_fill discards the path, so it is preserved when a stroke follows. The stroke
            // comes second and lies on top of the fill.
            if (stroke)
                cairo_fill_preserve(cr);
            else
                cairo_fill(cr);
        }
        if (stroke) {
            if (state.lineWidth > 0 && std::isfinite(state.lineWidth)) {
                cairo_set_line_width(cr, state.lineWidth);
            } else { // hairline: one device pixel
                // Maps a one-pixel device distance back to user space; under a scale of 3 the
                // width becomes 1/3. The hypotenuse keeps the length right when the context is
                // rotated.
                double w = 1.0, h = 0.0;
                cairo_device_to_user_distance(cr, &w, &h);
                cairo_set_line_width(cr, std::hypot(w, h));
            }
            cairo_set_line_join(cr, state.lineJoin == kCGLineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                    : state.lineJoin == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                                         : CAIRO_LINE_JOIN_MITER);
            setSource(cr, strokeColor);
            cairo_stroke(cr);
        }
    });
}

} // namespace ui
