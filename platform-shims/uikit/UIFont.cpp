/*
 * Finds scalable font faces, loads them through FreeType and wraps them for cairo, then pairs them
 * with a point size. A name is looked up among registered faces, then in the cache of earlier
 * answers, then among fontconfig's installed fonts. Faces from files and from memory both pass
 * through makeFace, which stores their metrics as fractions of an em; Font multiplies these by its
 * size. The registry and caches are unsynchronised statics, and registering a font has to clear
 * the name cache.
 */
#include "platform-shims/uikit/UIFont.h"

#include "platform-shims/uikit/detail/FontFace.h"

#include <cairo-ft.h>
#include <fontconfig/fcfreetype.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ui {

namespace {

constexpr const char* SYSTEM_FAMILY = "DejaVu Sans";

using FacePtr = std::shared_ptr<const detail::FontFace>;

// Initialised once, on first use. A failure is remembered as null, so callers test the result
// before opening a face.
FT_Library freeTypeLibrary() {
    static FT_Library library = [] {
        FT_Library created = nullptr;
        if (FT_Init_FreeType(&created) != 0) created = nullptr;
        return created;
    }();
    return library;
}

// Cairo compares user data keys by address, so the content of this object is irrelevant.
const cairo_user_data_key_t FT_FACE_KEY{};

void doneFace(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

// Takes the property's first value, or an empty string for a null pattern or missing property. The
// result is a copy and outlives the pattern.
std::string patternString(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (pattern && FcPatternGetString(pattern, object, 0, &value) == FcResultMatch && value)
        return reinterpret_cast<const char*>(value);
    return {};
}

// Takes ownership of ftFace whatever the outcome.
FacePtr makeFace(FT_Face ftFace) {
    // A zero units_per_EM would also make the metric divisions below divide by zero.
    if (!(ftFace->face_flags & FT_FACE_FLAG_SCALABLE) || ftFace->units_per_EM == 0) {
        FT_Done_Face(ftFace);
        return nullptr;
    }
    cairo_font_face_t* cairoFace =
        cairo_ft_font_face_create_for_ft_face(ftFace, FT_LOAD_NO_HINTING);
    // Cairo does not own the FreeType face it wraps. The user data entry makes cairo call doneFace
    // when the font face is finally destroyed; if attaching it fails, that callback never runs, so
    // the FreeType face is closed by hand after the cairo face.
    if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(cairoFace, &FT_FACE_KEY, ftFace, doneFace) !=
            CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cairoFace);
        FT_Done_Face(ftFace);
        return nullptr;
    }
    auto face = std::make_shared<detail::FontFace>();
    face->cairoFace = cairoFace;
    // These are the names findRegistered compares against. FreeType's own names only fill in a
    // missing PostScript or family name.
    FcPattern* names =
        FcFreeTypeQueryFace(ftFace, reinterpret_cast<const FcChar8*>(""), 0, nullptr);
    face->postscriptName = patternString(names, FC_POSTSCRIPT_NAME);
    face->familyName = patternString(names, FC_FAMILY);
    face->fullName = patternString(names, FC_FULLNAME);
    if (names) FcPatternDestroy(names);
    if (face->postscriptName.empty() && FT_Get_Postscript_Name(ftFace))
        face->postscriptName = FT_Get_Postscript_Name(ftFace);
    if (face->familyName.empty() && ftFace->family_name) face->familyName = ftFace->family_name;
    // With 1000 units per em, ascender 800, descender -200 and height 1100, the stored values are
    // 0.8, -0.2 and a line gap of 1.1 - 1.0 = 0.1. A height smaller than ascender minus descender
    // gives a gap of 0, not a negative one.
    const double unitsPerEm = ftFace->units_per_EM;
    face->ascender = ftFace->ascender / unitsPerEm;
    face->descender = ftFace->descender / unitsPerEm;
    face->lineGap = std::max(0.0, ftFace->height / unitsPerEm - (face->ascender - face->descender));
    return face;
}

// One file can hold several faces, so the key joins path and index, as in "fonts.ttc#1". Failures
// are cached as null as well, and the file is not opened again.
FacePtr loadFileFace(const std::string& file, int index) {
    static std::unordered_map<std::string, FacePtr> faces;
    const std::string key = file + "#" + std::to_string(index);
    if (auto found = faces.find(key); found != faces.end()) return found->second;
    FacePtr face;
    FT_Face ftFace = nullptr;
    if (freeTypeLibrary() && FT_New_Face(freeTypeLibrary(), file.c_str(), index, &ftFace) == 0)
        face = makeFace(ftFace);
    faces.emplace(key, face);
    return face;
}

struct FontFile {
    std::string file;
    int index = 0;
};

// Installed fonts whose property really equals name, closest to the weight, upright, normal
// width first. FcFontList matches exactly where FcFontMatch always answers something.
std::optional<FontFile> listInstalled(const char* object, const std::string& name,
                                      int targetWeight) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                            FC_SCALABLE, static_cast<char*>(nullptr));
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::optional<FontFile> best;
    int bestScore = INT_MAX;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        FcBool scalable = FcTrue;
        FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
        if (!scalable) continue;
        // These defaults stand when a font lacks the property, because a failed fontconfig getter
        // leaves its output untouched.
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        FcPatternGetInteger(font, FC_WIDTH, 0, &width);
        // The lowest score wins. For a regular target (80), an upright bold (200) of normal width
        // scores 120, while a regular italic scores 1000, so slant outweighs weight and width. On
        // a tie the font listed first stays.
        const int score = std::abs(weight - targetWeight) + (slant != FC_SLANT_ROMAN ? 1000 : 0) +
                          std::abs(width - FC_WIDTH_NORMAL);
        if (score < bestScore) {
            bestScore = score;
            // The path is copied here because file points into the font set destroyed below.
            best = FontFile{reinterpret_cast<const char*>(file), index};
        }
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return best;
}

// A registered face and its bytes are added together, since FreeType keeps reading from the buffer
// while the face is open. Only answers about installed fonts go into lookups.
struct Registry {
    std::vector<FacePtr> registered;
    std::vector<std::unique_ptr<unsigned char[]>> memory; // font bytes live as long as the process
    std::unordered_map<std::string, FacePtr> lookups;     // name -> face or null
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The kind of name is the outer loop, so a PostScript match on a later face beats a family match
// on an earlier one.
FacePtr findRegistered(const std::string& name) {
    for (auto member : {&detail::FontFace::postscriptName, &detail::FontFace::fullName,
                        &detail::FontFace::familyName}) {
        for (const FacePtr& face : registry().registered)
            if ((*face).*member == name) return face;
    }
    return nullptr;
}

// Registered faces are checked before the cache, so they win over an installed font of the same
// name. Misses are cached as null, which spares repeated fontconfig searches.
FacePtr findFace(const std::string& name) {
    if (name.empty()) return nullptr;
    if (FacePtr face = findRegistered(name)) return face;
    Registry& r = registry();
    if (auto found = r.lookups.find(name); found != r.lookups.end()) return found->second;
    FacePtr face;
    for (const char* object : {FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_FAMILY}) {
        if (auto file = listInstalled(object, name, FC_WEIGHT_REGULAR)) {
            face = loadFileFace(file->file, file->index);
            // A match that cannot be loaded does not end the search; the next kind of name is
            // tried.
            if (face) break;
        }
    }
    r.lookups.emplace(name, face);
    return face;
}

FacePtr systemFace(bool bold) {
    static FacePtr faces[2];
    static bool looked[2] = {false, false};
    const int slot = bold ? 1 : 0;
    if (looked[slot]) return faces[slot];
    // Marked before searching, so a search that finds nothing is not repeated and the slot stays
    // null.
    looked[slot] = true;
    const int weight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    if (auto file = listInstalled(FC_FAMILY, SYSTEM_FAMILY, weight)) {
        faces[slot] = loadFileFace(file->file, file->index);
    }
    if (!faces[slot]) { // no DejaVu: whatever sans-serif face fontconfig offers
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddInteger(pattern, FC_WEIGHT, weight);
        // FcFontMatch expects both substitutions to have run: the first applies the configured
        // aliases for sans-serif, the second fills in unset properties.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        const std::string file = patternString(match, FC_FILE);
        int index = 0;
        if (match) FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (!file.empty()) faces[slot] = loadFileFace(file, index);
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    return faces[slot];
}

} // namespace

// Only the name decides whether the result is null. A size of 0 still yields a font, but one that
// isDrawable rejects.
std::shared_ptr<Font> Font::fontWithName(const std::string& fontName, CGFloat fontSize) {
    FacePtr face = findFace(fontName);
    return face ? std::make_shared<Font>(std::move(face), fontSize) : nullptr;
}

// The font returned is never null, but its face is when no usable font was found, so check
// isDrawable before using the face.
std::shared_ptr<Font> Font::systemFontOfSize(CGFloat fontSize) {
    return std::make_shared<Font>(systemFace(false), fontSize);
}

std::shared_ptr<Font> Font::boldSystemFontOfSize(CGFloat fontSize) {
    return std::make_shared<Font>(systemFace(true), fontSize);
}

Font::Font(std::shared_ptr<const detail::FontFace> face, CGFloat pointSize)
    : _face(std::move(face)), _pointSize(pointSize) {}

std::string Font::fontName() const { return _face ? _face->postscriptName : std::string(); }
std::string Font::familyName() const { return _face ? _face->familyName : std::string(); }

// Guards the face dereference in the metrics below and in text layout. NaN and infinite sizes fail
// the finite test.
bool Font::isDrawable() const { return _face && std::isfinite(_pointSize) && _pointSize > 0; }

CGFloat Font::ascender() const { return isDrawable() ? _face->ascender * _pointSize : 0.0; }
CGFloat Font::descender() const { return isDrawable() ? _face->descender * _pointSize : 0.0; }
CGFloat Font::leading() const { return isDrawable() ? _face->lineGap * _pointSize : 0.0; }
// The descender is negative, so subtracting it adds: 0.8 and -0.2 at 20 points give 16 - (-4) =
// 20.
CGFloat Font::lineHeight() const { return ascender() - descender(); }

bool registerGraphicsFont(const unsigned char* bytes, size_t size, std::string* fullName,
                          std::string* errorDescription) {
    auto fail = [&](std::string text) {
        if (errorDescription) *errorDescription = std::move(text);
        return false;
    };
    if (!bytes || size == 0) return fail("The font data is empty.");
    if (size > size_t(LONG_MAX) || !freeTypeLibrary()) return fail("The font data is too large.");
    // FreeType does not copy a memory font, so the face needs a buffer that outlives the caller's.
    // Moving the unique_ptr later leaves the address FreeType holds unchanged.
    auto memory = std::make_unique<unsigned char[]>(size);
    std::memcpy(memory.get(), bytes, size);
    FT_Face ftFace = nullptr;
    if (FT_New_Memory_Face(freeTypeLibrary(), memory.get(), FT_Long(size), 0, &ftFace) != 0)
        return fail("The data is not a supported font.");
    FacePtr face = makeFace(ftFace);
    if (!face) return fail("The font is not scalable.");
    // Only registered fonts count as duplicates; an installed font of the same name is shadowed
    // instead.
    for (const FacePtr& other : registry().registered) {
        if (other->postscriptName == face->postscriptName) {
            cairo_font_face_destroy(face->cairoFace); // closes the FreeType face over memory
            return fail("A font named \"" + face->postscriptName + "\" is already registered.");
        }
    }
    Registry& r = registry();
    r.registered.push_back(face);
    r.memory.push_back(std::move(memory));
    r.lookups.clear(); // a name that found nothing before may now find this font
    if (fullName) *fullName = face->fullName;
    return true;
}

} // namespace ui

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a few bytes while it parses its own configuration on first use; that is not
// ours to fix, and it would fail every leak-checked run that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
