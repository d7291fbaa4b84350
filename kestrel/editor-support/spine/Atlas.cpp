/*
 * Parses the text of a texture atlas into pages and regions. A reader walks the bytes line by line
 * without copying them, and load uses it as a small state machine: the first non-blank line after
 * a blank one opens a page, and further non-blank lines open regions on that page. Each header or
 * region then consumes its property lines by position, not by key, so the order of the read calls
 * must match the order of lines in the text. The atlas owns pages and regions, while textures are
 * made and released through the loader.
 */
#include "kestrel/editor-support/spine/Atlas.h"

#include "kestrel/editor-support/spine/SpineExtension.h"
#include "kestrel/editor-support/spine/TextureLoader.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace spine {

namespace {

// A piece of the atlas text, never terminated: every read stays inside [begin, end).
struct Text {
    // Two null pointers count as an empty piece, which is what a read past the end of the data
    // yields.
    const char* begin = nullptr;
    const char* end = nullptr;

    size_t length() const { return size_t(end - begin); }
    bool empty() const { return begin == end; }
    // The detour through std::string supplies the terminator that the piece itself lacks.
    String toString() const { return String(std::string(begin, end).c_str()); }
};

// Compares characters directly, so the result depends on no locale and bytes above 127 are no
// special case, as they would be for isspace with a signed char.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space and trailing carriage returns go; other trailing blanks stay.
Text trim(Text text) {
    while (text.begin < text.end && isBlank(*text.begin)) ++text.begin;
    while (text.end > text.begin && text.end[-1] == '\r') --text.end;
    // A line of two spaces, "a b", one space and a carriage return comes back as "a b" with its
    // last space kept.
    return text;
}

// Base-10 integer by the string-to-long rule.
int toInt(Text text) {
    // strtol needs a terminator, so the piece is copied first, cut to 31 characters. Text without
    // leading digits gives 0, and "12px" gives 12.
    char digits[32];
    const size_t n = text.length() < sizeof digits - 1 ? text.length() : sizeof digits - 1;
    // An empty piece may hold null pointers, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(digits, text.begin, n);
    digits[n] = 0;
    return int(std::strtol(digits, nullptr, 10));
}

// The element matches when it is a leading part of the keyword (the empty element included).
bool matches(Text element, const char* keyword) {
    // For the keyword "true", "tr" matches but "trues" does not; the length test also keeps memcmp
    // inside the keyword.
    const size_t n = element.length();
    if (n == 0) return true;
    return std::strlen(keyword) >= n && std::memcmp(keyword, element.begin, n) == 0;
}

// Every read consumes one line, whether or not it holds what the caller hoped for. The pieces
// handed out point into the source text, so they are valid only while that buffer is.
class Reader {
public:
    Reader(const char* begin, const char* end) : _cursor(begin), _end(end) {}

    bool readLine(Text& line) {
        if (_cursor >= _end) return false;
        const char* lineEnd =
            static_cast<const char*>(std::memchr(_cursor, '\n', size_t(_end - _cursor)));
        // The last line needs no line feed. Text that ends in one yields no extra empty line,
        // because the cursor then stands at the end.
        if (lineEnd == nullptr) lineEnd = _end;
        line = trim(Text{_cursor, lineEnd});
        _cursor = lineEnd < _end ? lineEnd + 1 : _end;
        return true;
    }

    Text readValue() {
        Text line;
        if (!readLine(line)) return {};
        const char* colon = static_cast<const char*>(std::memchr(line.begin, ':', line.length()));
        // A line without a colon is taken whole; "rotate: true" gives "true".
        if (colon == nullptr) return line;
        return trim(Text{colon + 1, line.end});
    }

    // Up to four elements after the first ":"; a line without ":" keeps the previous ones.
    int readTuple() {
        Text line;
        if (!readLine(line)) return 0;
        const char* colon = static_cast<const char*>(std::memchr(line.begin, ':', line.length()));
        if (colon == nullptr) return 0;
        const char* start = colon + 1;
        int count = 0;
        // At most three commas split the line, and the last element takes the rest. "size: 64, 32"
        // fills elements 0 and 1 and returns 2, while elements 2 and 3 keep what an earlier line
        // left there.
        for (; count < 3; ++count) {
            const char* comma =
                static_cast<const char*>(std::memchr(start, ',', size_t(line.end - start)));
            if (comma == nullptr) break;
            tuple[count] = trim(Text{start, comma});
            start = comma + 1;
        }
        tuple[count] = trim(Text{start, line.end});
        return count + 1;
    }

    Text tuple[4];

private:
    const char* _cursor;
    const char* _end;
};

// The names stand in reverse order of AtlasFormat, so 7 - i is the enum value: "Alpha" at index 6
// gives 1, Format_Alpha. The first match wins, so reordering the names changes both the values and
// how shortened names resolve.
int matchFormat(Text element) {
    static const char* const names[] = {"RGBA8888",       "RGB888",    "RGBA4444", "RGB565",
                                        "LuminanceAlpha", "Intensity", "Alpha"};
    for (int i = 0; i < 7; ++i) {
        if (matches(element, names[i])) return 7 - i;
    }
    return 0;
}

// Same scheme as matchFormat, against AtlasFilter: "Linear" at index 5 gives 2,
// TextureFilter_Linear.
int matchFilter(Text element) {
    static const char* const names[] = {"MipMapLinearLinear",
                                        "MipMapNearestLinear",
                                        "MipMapLinearNearest",
                                        "MipMapNearestNearest",
                                        "MipMap",
                                        "Linear",
                                        "Nearest"};
    for (int i = 0; i < 7; ++i) {
        if (matches(element, names[i])) return 7 - i;
    }
    return 0;
}

} // namespace

Atlas::Atlas(const String& path, TextureLoader* textureLoader, bool createTexture)
    : _textureLoader(textureLoader) {
    const char* text = path.buffer() != nullptr ? path.buffer() : "";
    const char* lastForward = std::strrchr(text, '/');
    const char* lastBack = std::strrchr(text, '\\');
    // The later separator of either kind ends the directory: "a/b\\c.atlas" gives "a/b".
    const char* slash = lastForward > lastBack ? lastForward : lastBack;
    std::string dir;
    // A file directly under the root needs "/" here; an empty directory would turn its texture
    // paths into relative ones.
    if (slash == text) {
        dir = "/";
    } else if (slash != nullptr) {
        dir.assign(text, slash);
    }
    int length = 0;
    char* data = SpineExtension::readFile(path, &length);
    if (data != nullptr) {
        if (length > 0) load(data, data + length, dir.c_str(), createTexture);
        // The buffer can go right after load, since names and paths have been copied into strings
        // by then. A failed read leaves an atlas without pages.
        SpineExtension::free(data, __FILE__, __LINE__);
    }
}

Atlas::Atlas(const char* data, int length, const char* dir, TextureLoader* textureLoader,
             bool createTexture)
    : _textureLoader(textureLoader) {
    if (data != nullptr && length > 0)
        load(data, data + length, dir != nullptr ? dir : "", createTexture);
}

Atlas::~Atlas() {
    // Unloading comes before the pages are deleted, as the renderer objects are read from them.
    // The loader itself is not deleted, so it must outlive the atlas.
    if (_textureLoader != nullptr) {
        for (size_t i = 0; i < _pages.size(); ++i)
            _textureLoader->unload(_pages[i]->getRendererObject());
    }
    deleteOwned(_pages);
    deleteOwned(_regions);
}

// Mirrors only the texture coordinates: v 0.25 becomes 0.75, while the pixel fields stay. A second
// call undoes the first.
void Atlas::flipV() {
    for (size_t i = 0; i < _regions.size(); ++i) {
        AtlasRegion& region = *_regions[i];
        region.v = 1 - region.v;
        region.v2 = 1 - region.v2;
    }
}

// Linear search by exact name; with duplicates the first region in the text wins. The result still
// belongs to the atlas.
AtlasRegion* Atlas::findRegion(const String& name) {
    for (size_t i = 0; i < _regions.size(); ++i) {
        if (_regions[i]->name == name) return _regions[i];
    }
    return nullptr;
}

void Atlas::load(const char* begin, const char* end, const char* dir, bool createTexture) {
    Reader reader(begin, end);
    const size_t dirLength = std::strlen(dir);
    // "img" and "a.png" join to "img/a.png"; a directory that is empty or already ends in a
    // separator gets none added.
    const bool needsSlash =
        dirLength > 0 && dir[dirLength - 1] != '/' && dir[dirLength - 1] != '\\';
    AtlasPage* page = nullptr;
    Text line;
    while (reader.readLine(line)) {
        if (line.empty()) {
            page = nullptr;
            continue;
        }
        if (page == nullptr) {
            std::string path(dir);
            if (needsSlash) path += '/';
            path.append(line.begin, line.end);
            page = new (__FILE__, __LINE__) AtlasPage(line.toString());
            reader.readTuple();
            page->width = toInt(reader.tuple[0]);
            page->height = toInt(reader.tuple[1]);
            reader.readTuple();
            page->format = AtlasFormat(matchFormat(reader.tuple[0]));
            reader.readTuple();
            page->minFilter = AtlasFilter(matchFilter(reader.tuple[0]));
            page->magFilter = AtlasFilter(matchFilter(reader.tuple[1]));
            const Text wrap = reader.readValue();
            page->uWrap = TextureWrap_ClampToEdge;
            page->vWrap = TextureWrap_ClampToEdge;
            if (!matches(wrap, "none")) {
                // Single letters are handled before "xy" is tried: "x" is a leading part of "xy"
                // and would otherwise switch on both directions.
                if (wrap.length() == 1) {
                    if (*wrap.begin == 'x') {
                        page->uWrap = TextureWrap_Repeat;
                    } else if (*wrap.begin == 'y') {
                        page->vWrap = TextureWrap_Repeat;
                    }
                } else if (matches(wrap, "xy")) {
                    page->uWrap = TextureWrap_Repeat;
                    page->vWrap = TextureWrap_Repeat;
                }
            }
            // The loader is called once size, filters and wraps are set, so it can read them from
            // the page. Without texture creation the path is kept on the page instead.
            if (createTexture) {
                if (_textureLoader != nullptr) _textureLoader->load(*page, String(path.c_str()));
            } else {
                page->texturePath = path.c_str();
            }
            _pages.add(page);
            continue;
        }

        auto* region = new (__FILE__, __LINE__) AtlasRegion();
        region->page = page;
        region->name = line.toString();
        const Text rotate = reader.readValue();
        if (matches(rotate, "true")) {
            region->degrees = 90;
        } else if (matches(rotate, "false")) {
            region->degrees = 0;
        } else {
            region->degrees = toInt(rotate);
        }
        // Set for 90 degrees only; for 270, say, the angle is found in degrees alone.
        region->rotate = region->degrees == 90;
        reader.readTuple();
        region->x = toInt(reader.tuple[0]);
        region->y = toInt(reader.tuple[1]);
        reader.readTuple();
        region->width = toInt(reader.tuple[0]);
        region->height = toInt(reader.tuple[1]);
        const float pageWidth = float(page->width), pageHeight = float(page->height);
        region->u = float(region->x) / pageWidth;
        region->v = float(region->y) / pageHeight;
        // Sums in 64 bits: numbers near the int limits must not overflow.
        const long long x = region->x, y = region->y, width = region->width,
                        height = region->height;
        // A rotated region lies on its side, so its height runs along x. With width 20 and height
        // 50 at x 100, y 0 on a 200 by 200 page, u2 is 150 / 200 = 0.75 and v2 is 20 / 200 = 0.1.
        if (region->rotate) {
            region->u2 = float(x + height) / pageWidth;
            region->v2 = float(y + width) / pageHeight;
        } else {
            region->u2 = float(x + width) / pageWidth;
            region->v2 = float(y + height) / pageHeight;
        }
        // Splits and pads are optional and recognised by having four elements; pads can only
        // follow splits. Whichever branch is taken, the tuple ends up holding the line after them,
        // the original size.
        int count = reader.readTuple();
        if (count == 4) {
            for (int i = 0; i < 4; ++i) region->splits.add(toInt(reader.tuple[i]));
            count = reader.readTuple();
            if (count == 4) {
                for (int i = 0; i < 4; ++i) region->pads.add(toInt(reader.tuple[i]));
                reader.readTuple();
            }
        }
        region->originalWidth = toInt(reader.tuple[0]);
        region->originalHeight = toInt(reader.tuple[1]);
        reader.readTuple();
        region->offsetX = float(toInt(reader.tuple[0]));
        region->offsetY = float(toInt(reader.tuple[1]));
        region->index = toInt(reader.readValue());
        _regions.add(region);
    }
}

} // namespace spine
