#pragma once

#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {
class FileUtils;
namespace network {
class Downloader;
} // namespace network
} // namespace ks

namespace ks::extension {

// Hot update: compares the local release with the server's, downloads the differing files into
// a temporary folder, checks them (md5, the script's verify callback), unpacks zip packages,
// and installs the release into the storage folder. Main thread; its preparation and unpacking
// run on the background task pool.
class AssetsManagerEx : public RefCounted {
public:
    enum class State : int32_t {
        NO_LOCAL_MANIFEST = 0,
        IDLE = 1,
        VERSION_PENDING = 2,
        VERSION_FETCHING = 3,
        VERSION_FETCHED = 4,
        MANIFEST_PENDING = 5,
        MANIFEST_FETCHING = 6,
        MANIFEST_FETCHED = 7,
        UPDATE_AVAILABLE = 8,
        PREPARING = 9,
        PREPARED = 10,
        DOWNLOADING = 11,
        RESERVED = 12, // never entered
        CURRENT = 13,
        FAILED = 14,
    };

    enum class UpdateEntry : uint8_t { NONE = 0, CHECK = 1, UPDATE = 2 };

    static constexpr const char* VERSION_FILENAME = "version.manifest";
    static constexpr const char* TEMP_MANIFEST_FILENAME = "project.manifest.temp";
    static constexpr const char* MANIFEST_FILENAME = "project.manifest";
    static constexpr const char* VERSION_TASK_ID = "@version";
    static constexpr const char* MANIFEST_TASK_ID = "@manifest";
    static constexpr const char* TEMP_FOLDER_SUFFIX = "_temp";
    // Beside the storage folder while a release is installed: the new release being put
    // together, and the old one while the new one takes its name.
    static constexpr const char* NEXT_FOLDER_SUFFIX = "_next";
    static constexpr const char* PREVIOUS_FOLDER_SUFFIX = "_previous";
    static constexpr const char* MD5_QUERY = "?md5=";
    static constexpr int32_t DEFAULT_CONNECTION_TIMEOUT = 45;
    static constexpr int32_t MAX_CONCURRENT_TASK = 32;
    static constexpr float SAVE_POINT_INTERVAL = 0.1f;
    static constexpr size_t MAX_FILENAME = 512;
    static constexpr size_t BUFFER_SIZE = 8192;

    using VerifyCallback = std::function<bool(const std::string& path, ManifestAsset asset)>;
    using EventCallback = std::function<void(EventAssetsManagerEx* event)>;

    // An empty storage path is refused with a log line: the manager stays in state 0.
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath);
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                    const VersionCompareHandle& handle);
    ~AssetsManagerEx() override;
    AssetsManagerEx(const AssetsManagerEx&) = delete;
    AssetsManagerEx& operator=(const AssetsManagerEx&) = delete;

    // A new manager released at the end of the frame unless the caller keeps it; null when it
    // could not be made.
    static AssetsManagerEx* create(const std::string& manifestUrl, const std::string& storagePath);

    void checkUpdate();
    void update();
    void prepareUpdate();
    void downloadFailedAssets();
    bool loadLocalManifest(const std::string& manifestUrl);
    bool loadLocalManifest(Manifest* localManifest, const std::string& storagePath);
    bool loadRemoteManifest(Manifest* remoteManifest);

    State getState() const { return _state; }
    const std::string& getStoragePath() const { return _storagePath; }
    const Manifest* getLocalManifest() const { return _localManifest.get(); }
    const Manifest* getRemoteManifest() const { return _remoteManifest.get(); }
    bool isResuming() const { return _resuming; }
    double getTotalBytes() const { return _totalBytes; }
    double getDownloadedBytes() const { return _downloadedBytes; }
    int32_t getTotalFiles() const { return _totalFileCount; }
    int32_t getDownloadedFiles() const { return _totalFileCount - _remainingFileCount; }
    int32_t getMaxConcurrentTask() const { return _maxConcurrentTask; }
    // Only the manager's own limit; the downloader keeps the hint it was made with. Below 1
    // no download would ever start: refused with a log line, the limit stays.
    void setMaxConcurrentTask(int32_t max);
    void setVersionCompareHandle(const VersionCompareHandle& handle) {
        _versionCompareHandle = handle;
    }
    void setVerifyCallback(const VerifyCallback& callback) { _verifyCallback = callback; }
    void setEventCallback(const EventCallback& callback) { _eventCallback = callback; }

    // Unpacks a zip next to itself (see the .cpp); any thread, touches no manager state.
    bool decompress(const std::string& zipPath);
    static bool decompressWith(FileUtils* files, const std::string& zipPath);

    // The md5 of a file as 32 lower-case hex digits; empty when it cannot be read.
    static std::string md5OfFile(const std::string& path);

    // The link the manager's events read through (cleared at destruction).
    std::shared_ptr<const EventAssetsManagerEx::ManagerLink> eventLink() const { return _link; }
    // The most recently constructed manager that still exists, or null.
    static AssetsManagerEx* getCurrentManager();

protected:
    virtual void onError(const std::string& customId, int errorCode, int errorCodeInternal,
                         const std::string& errorStr);
    virtual void onProgress(double total, double downloaded, const std::string& url,
                            const std::string& customId);
    virtual void onSuccess(const std::string& srcUrl, const std::string& storagePath,
                           const std::string& customId);

private:
    struct Preparation;

    void init(const std::string& manifestUrl, const std::string& storagePath);
    bool useStoragePath(const std::string& storagePath);
    void derivePaths();
    void createWorkingManifests();
    void dispatchUpdateEvent(EventAssetsManagerEx::EventCode code, const std::string& assetId = "",
                             const std::string& message = "", int32_t curleCode = 0,
                             int32_t curlmCode = 0);
    bool refuseWithoutManifests();
    // A newer manager became current: says so once when this one was mid-way.
    void supersede();
    void logSuperseded();
    void fetchVersionFile();
    void readVersionFile();
    void fetchManifestFile();
    void parseManifest();
    void prepareUpdateAsync(std::function<void()> continuation);
    void startUpdate();
    void beginDownloads();
    void queueAllUnits();
    void pumpDownloads();
    void onAssetDownloaded(const std::string& customId, const std::string& storagePath);
    void checkDownloadedAsset(const std::string& customId, const std::string& storagePath,
                              const ManifestAsset& asset);
    void onAssetSucceeded(const std::string& customId);
    void onAssetFailed(const std::string& customId, const std::string& message, int errorCode,
                       int errorCodeInternal);
    void decompressDownloadedZip(const std::string& customId, const std::string& zipPath);
    void startDownloadingUnits(const DownloadUnits& units);
    void finishDownloadBatch();
    void finishUpdate();
    void failInstall(const std::string& reason);
    std::string siblingFolder(const char* suffix) const;
    bool stageRelease(const std::unordered_map<std::string, Manifest::AssetDiff>& diff,
                      std::string* reason);
    bool switchToStagedRelease();
    void recoverInterruptedInstall();
    void downloadFile(const std::string& url, const std::string& storagePath,
                      const std::string& identifier);
    static std::string directoryOf(const std::string& path);

    FileUtils* _fileUtils{nullptr};
    State _state{State::NO_LOCAL_MANIFEST};
    std::shared_ptr<network::Downloader> _downloader;
    std::string _storagePath;
    std::string _tempStoragePath;
    std::string _versionFilePath;
    std::string _storedManifestPath;
    std::string _tempManifestPath;
    std::string _localManifestUrl;
    IntrusivePtr<Manifest> _localManifest;
    IntrusivePtr<Manifest> _tempManifest; // may be the remote (and then the local) manifest
    IntrusivePtr<Manifest> _remoteManifest;
    UpdateEntry _updateEntry{UpdateEntry::NONE};
    DownloadUnits _downloadUnits;
    DownloadUnits _failedUnits;
    std::vector<std::string> _downloadQueue; // taken from the back
    bool _resuming{false};
    int32_t _maxConcurrentTask{MAX_CONCURRENT_TASK};
    int32_t _activeTaskCount{0};
    float _percent{0.0f};
    float _percentByFile{0.0f};
    bool _allSizesKnown{false};
    int32_t _sizedFileCount{0};
    double _totalBytes{0.0};
    double _downloadedBytes{0.0};
    std::unordered_map<std::string, double> _bytesByAsset;
    double _bytesByAssetSum{0.0}; // the sum of _bytesByAsset, kept as it changes
    int32_t _totalFileCount{0};
    int32_t _remainingFileCount{0};
    float _nextSaveFraction{0.0f};
    VersionCompareHandle _versionCompareHandle;
    VerifyCallback _verifyCallback;
    EventCallback _eventCallback;
    bool _initialised{false};
    bool _supersededLogged{false}; // the line saying a newer manager took over, once
    // Pool work checks it before calling back: false once the manager is destroyed.
    std::shared_ptr<bool> _alive{std::make_shared<bool>(true)};
    std::shared_ptr<EventAssetsManagerEx::ManagerLink> _link{
        std::make_shared<EventAssetsManagerEx::ManagerLink>()};
};

} // namespace ks::extension
