#include "kestrel/bindings/manual/jsb_platform_apple.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/core/platform/FileUtils.h"

#include "platform-shims/foundation/Object.h"
#include "platform-shims/uikit/UIFont.h"

#include <memory>
#include <regex>
#include <string>
#include <unordered_map>

namespace platform_apple {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_platform_apple.cpp";

// A String, a Number's text or "" for undefined, null and a missing argument; another kind has
// no text.
bool textOf(const se::ValueVector& args, size_t index, std::string* text) {
    text->clear();
    if (index >= args.size()) return true;
    const se::Value& value = args[index];
    if (value.isString()) {
        *text = value.toString();
        return true;
    }
    if (value.isNumber()) {
        *text = value.toStringOfAnyType();
        return true;
    }
    return value.isNullOrUndefined();
}

// The path inside the first url('...') of a CSS source, blanks around it cut; "" when none.
std::string fontPathOf(const std::string& source) {
    static const std::regex pattern(R"(url\(\s*'\s*(.*?)\s*'\s*\))");
    std::smatch match;
    if (std::regex_search(source, match, pattern) && match[1].matched) return match[1].str();
    return {};
}

// loadFont(family, source): the full name to draw text with, or null.
// script: jsb.loadFont(family: string, source?: string) -> string or null -- source is CSS:
// url('path')
bool JSB_loadFont(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.empty()) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, 0, 1);
    s.rval().setNull();
    std::string family;
    if (!textOf(args, 0, &family)) {
        JSB_REPORT_AT(SOURCE_FILE, "JSB_loadFont", "Error processing argument: originalFamilyName");
        return false;
    }
    // Only successes are kept: a family that failed is tried again next time.
    auto& names = getFontFamilyNameMap();
    if (const auto found = names.find(family); found != names.end()) {
        s.rval().setString(found->second);
        return true;
    }
    std::string source;
    if (!textOf(args, 1, &source)) {
        JSB_REPORT_AT(SOURCE_FILE, "JSB_loadFont", "Error processing argument: source");
        return false;
    }
    const std::string fontPath = fontPathOf(source);
    ks::FileUtils* files = ks::FileUtils::getInstance();
    const std::string fullPath =
        fontPath.empty() || files == nullptr ? std::string() : files->fullPathForFilename(fontPath);
    if (fullPath.empty()) {
        SE_REPORT_E("Font (%s) doesn't exist!", fontPath.c_str());
        return true;
    }
    const std::shared_ptr<ns::Data> data = ns::Data::dataWithContentsOfFile(fullPath);
    if (!data) {
        SE_REPORT_E("load font (%s) failed!", source.c_str());
        return true;
    }
    std::string fullName;
    std::string error;
    if (!ui::registerGraphicsFont(data->bytes(), data->length(), &fullName, &error)) {
        SE_REPORT_E("Failed to load font: %s", error.c_str());
        return true;
    }
    if (!fullName.empty()) {
        names.emplace(family, fullName);
        s.rval().setString(fullName);
    }
    return true;
}

} // namespace platform_apple
