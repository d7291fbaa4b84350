#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ui {

namespace detail {
struct FontFace;
}

// A font face at a point size. Installed fonts come from fontconfig; fonts registered by the
// process come first. DejaVu Sans stands in for the system font. Main thread only.
class Font {
public:
    // Looks the name up as a PostScript name, then a full name, then a family name (its regular
    // style). Null when no installed or registered font really has that name.
    static std::shared_ptr<Font> fontWithName(const std::string& fontName, CGFloat fontSize);
    static std::shared_ptr<Font> systemFontOfSize(CGFloat fontSize);
    static std::shared_ptr<Font> boldSystemFontOfSize(CGFloat fontSize);

    Font(std::shared_ptr<const detail::FontFace> face, CGFloat pointSize);

    std::string fontName() const; // PostScript name
    std::string familyName() const;
    CGFloat pointSize() const { return _pointSize; }
    CGFloat ascender() const;
    CGFloat descender() const; // negative
    CGFloat leading() const;
    CGFloat lineHeight() const; // ascender − descender
    // A size that is not a positive finite number measures and draws nothing.
    bool isDrawable() const;
    const std::shared_ptr<const detail::FontFace>& face() const { return _face; }

private:
    std::shared_ptr<const detail::FontFace> _face; // null only when no font exists at all
    CGFloat _pointSize;
};

// Registers a font file's bytes for this process (the bytes are copied). On success *fullName
// receives the font's full name, under which fontWithName finds it; on failure *errorDescription
// says why (not a font, or a font of that PostScript name is already registered).
bool registerGraphicsFont(const unsigned char* bytes, size_t size, std::string* fullName,
                          std::string* errorDescription);

} // namespace ui
