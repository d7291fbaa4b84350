/*
 * Keeps language settings in two in-memory maps, one for lists of strings and one for plain
 * strings, and splits locale identifiers into components. A key lives in at most one map, because
 * each setter erases it from the other before storing. The singleton starts from
 * resetToDefaults(). The locale parser is a pure function and shares no state with the maps.
 */
#include "platform-shims/foundation/UserDefaults.h"

#include <cctype>

namespace ns {

const char* const AppleLanguagesKey = "AppleLanguages";
const char* const LocaleLanguageCode = "kCFLocaleLanguageCodeKey";
const char* const LocaleScriptCode = "kCFLocaleScriptCodeKey";
const char* const LocaleCountryCode = "kCFLocaleCountryCodeKey";

UserDefaults* UserDefaults::standardUserDefaults() {
    static UserDefaults defaults;
    return &defaults;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(
    const std::string& key) const {
    // A key set through setString() is missing from this map, so it reads as nothing, just like an
    // absent key.
    const auto it = _arrays.find(key);
    if (it == _arrays.end()) return std::nullopt;
    return it->second;
}

void UserDefaults::setStringArray(const std::vector<std::string>& value, const std::string& key) {
    _strings.erase(key);
    _arrays[key] = value;
}

void UserDefaults::setString(const std::string& value, const std::string& key) {
    _arrays.erase(key);
    _strings[key] = value;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    _arrays.erase(key);
    _strings.erase(key);
}

void UserDefaults::resetToDefaults() {
    _arrays.clear();
    _strings.clear();
    _arrays[AppleLanguagesKey] = {"en-US", "en"};
}

std::map<std::string, std::string> Locale::componentsFromLocaleIdentifier(
    const std::string& identifier) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : identifier) {
        if (c == '-' || c == '_' || c == '@') {
            parts.push_back(part);
            part.clear();
            if (c == '@') break; // keywords follow
        } else {
            part.push_back(c);
        }
    }
    // Text after '@' is never collected, so "en_US@x=y" leaves just "en" and "US".
    if (!part.empty()) parts.push_back(part);

    std::map<std::string, std::string> components;
    if (parts.empty() || parts[0].empty()) return components;
    std::string language;
    // The unsigned char cast is needed because std::tolower is undefined for negative values other
    // than EOF.
    for (const char c : parts[0]) {
        language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    components[LocaleLanguageCode] = language;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // A script counts only before the country: "en-US-1996" gives no script. Parts of other
        // lengths are skipped.
        if (p.size() == 4 && !components.count(LocaleScriptCode) &&
            !components.count(LocaleCountryCode)) {
            components[LocaleScriptCode] = p;
        } else if ((p.size() == 2 || p.size() == 3) && !components.count(LocaleCountryCode)) {
            components[LocaleCountryCode] = p;
        }
    }
    return components;
}

} // namespace ns
