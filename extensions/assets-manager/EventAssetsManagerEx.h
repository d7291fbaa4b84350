#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ks::extension {

class AssetsManagerEx;

// What the hot-update manager tells the script's event callback. Its figures are read from the
// manager when asked; once the manager is gone they read as zeros (and the manager as null).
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

    // The manager's side of the link its events read through; cleared when it is destroyed.
    struct ManagerLink {
        AssetsManagerEx* manager{nullptr};
    };

    EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, EventCode code,
                         std::string assetId = "", std::string message = "", int32_t curleCode = 0,
                         int32_t curlmCode = 0);
    ~EventAssetsManagerEx() override;

    EventCode getEventCode() const { return _code; }
    int32_t getCURLECode() const { return _curleCode; }
    int32_t getCURLMCode() const { return _curlmCode; }
    const std::string& getMessage() const { return _message; }
    const std::string& getAssetId() const { return _assetId; }
    AssetsManagerEx* getAssetsManagerEx() const;

    bool isResuming() const;
    // Fractions (0 to 1); NaN or infinity when the totals are 0.
    float getPercent() const;
    float getPercentByFile() const;
    double getDownloadedBytes() const;
    double getTotalBytes() const;
    int32_t getDownloadedFiles() const;
    int32_t getTotalFiles() const;

private:
    EventCode _code;
    std::shared_ptr<const ManagerLink> _link;
    std::string _message;
    std::string _assetId;
    int32_t _curleCode;
    int32_t _curlmCode;
};

} // namespace ks::extension
