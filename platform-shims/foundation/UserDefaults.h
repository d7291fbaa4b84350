#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The user's language settings: Foundation's user defaults and locale identifiers, with the
// parts the engine reads. Main thread only.
namespace ns {

// The key of the preferred languages list in the user defaults.
extern const char* const AppleLanguagesKey; // "AppleLanguages"

class UserDefaults {
public:
    static UserDefaults* standardUserDefaults();

    // Nothing when the key is absent or holds something other than a list of strings.
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    void setStringArray(const std::vector<std::string>& value, const std::string& key);
    // A value of another kind (tests use it to model a damaged defaults file).
    void setString(const std::string& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Preferred languages ["en-US", "en"], nothing else.
    void resetToDefaults();

private:
    UserDefaults() { resetToDefaults(); }

    std::map<std::string, std::vector<std::string>> _arrays;
    std::map<std::string, std::string> _strings;
};

// Keys of componentsFromLocaleIdentifier.
extern const char* const LocaleLanguageCode; // "kCFLocaleLanguageCodeKey"
extern const char* const LocaleScriptCode;   // "kCFLocaleScriptCodeKey"
extern const char* const LocaleCountryCode;  // "kCFLocaleCountryCodeKey"

class Locale {
public:
    // "zh-Hans-CN" -> language "zh", script "Hans", country "CN"; "_" separates like "-".
    // An empty identifier gives no components.
    static std::map<std::string, std::string> componentsFromLocaleIdentifier(
        const std::string& identifier);
};

} // namespace ns
