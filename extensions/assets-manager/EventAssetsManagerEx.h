#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ks::extension {

class AssetsManagerEx;

// What the hot-update manager hands its script callback for each step, progress report and
// failure. The figures are read from the manager when asked; once the manager is gone they read
// zeros (the event holds no reference on it). Main thread only.
class EventAssetsManagerEx : public RefCounted {
public:
    enum class EventCode : int32_t {
        LOCAL_MANIFEST_MISSING = 0,
        MANIFEST_DOWNLOAD_FAILED = 1,
        MANIFEST_PARSE_FAILED = 2,
        NEW_VERSION = 3,
        UP_TO_DATE = 4,
        PROGRESS = 5,
        ASSET_DONE = 6,
        ASSET_FAILED = 7,
        UPDATE_DONE = 8,
        UPDATE_INCOMPLETE = 9,
        UNZIP_FAILED = 10,
    };

    EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, EventCode code,
                         std::string assetId = "", std::string message = "", int curleCode = 0,
                         int curlmCode = 0);
    ~EventAssetsManagerEx() override;

    EventCode getEventCode() const { return _code; }
    int getCURLECode() const { return _curleCode; }
    int getCURLMCode() const { return _curlmCode; }
    const std::string& getMessage() const { return _message; }
    const std::string& getAssetId() const { return _assetId; }
    // Null once the manager is gone.
    AssetsManagerEx* getAssetsManagerEx() const;

    bool isResuming() const;
    // Fractions (0 to 1), not percentages; a zero total divides in floating point.
    float getPercent() const;
    float getPercentByFile() const;
    double getDownloadedBytes() const;
    double getTotalBytes() const;
    int getDownloadedFiles() const;
    int getTotalFiles() const;

private:
    EventCode _code;
    AssetsManagerEx* _manager;
    std::weak_ptr<const void> _managerAlive; // expires with the manager
    std::string _message;
    std::string _assetId;
    int _curleCode;
    int _curlmCode;
};

} // namespace ks::extension
