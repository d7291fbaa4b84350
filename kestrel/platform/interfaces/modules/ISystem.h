/*
 * Abstract contract for asking the operating system about its type, version, device model and
 * language, and for handing it clipboard text or a URL.
 */
#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"

#include <cstdint>
#include <string>

namespace ks {

class ISystem : public OSInterface {
public:
    enum class OSType : int32_t { WINDOWS = 0, LINUX = 1, MAC = 2, ANDROIDOS = 3, IPHONE = 4 };

    // A plain integer, so comparing it with a scoped OSType enumerator needs a cast.
    virtual int32_t getOSType() const = 0;
    virtual std::string getDeviceModel() const = 0;
    virtual int32_t getCurrentLanguage() const = 0;
    virtual std::string getCurrentLanguageCode() const = 0;
    virtual std::string getSystemVersion() const = 0;
    virtual std::string getCurrentLanguageShortCode() const = 0;
    virtual void copyTextToClipboard(const std::string& text) = 0;
    virtual bool openURL(const std::string& url) = 0;
};

} // namespace ks
