#pragma once

#include "kestrel/platform/interfaces/modules/ISystem.h"

namespace ks {

class System : public ISystem {
public:
    // Seconds openURL waits for the system's answer.
    static constexpr double OPEN_URL_WAIT_SECONDS = 2.0;

    int32_t getOSType() const override;
    std::string getDeviceModel() const override;
    int32_t getCurrentLanguage() const override;
    std::string getCurrentLanguageCode() const override;
    std::string getSystemVersion() const override;
    std::string getCurrentLanguageShortCode() const override;
    void copyTextToClipboard(const std::string& text) override;
    // The system's answer, waited for on the main run loop (without running frames).
    bool openURL(const std::string& url) override;

    // Index of a language code in the engine's table; 0 for languages it does not know.
    static int32_t languageIndexOf(const std::string& languageCode);
    // The table's short code of an index; "unknown" outside the table.
    static const char* shortCodeOf(int32_t index);
};

} // namespace ks
