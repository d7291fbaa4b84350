#pragma once

#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {
class FileUtils;
}

namespace ks::network {
class Downloader;
struct DownloadTask;
} // namespace ks::network

namespace ks::extension {

// Keeps the game's scripts and assets up to date from a server: compares the local release with
// the remote one, downloads the changed files into a temporary folder beside the storage folder,
// checks and unpacks them, and installs them with the remote manifest. Main thread only; the
// preparation of an update, the md5 check and the unpacking of zips run on the background task
// pool and hand their results back to the main thread.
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
        RESERVED = 12,
        CURRENT = 13,
        FAILED = 14,
    };

    enum class UpdateEntry : uint8_t {
        NONE = 0,
        CHECK = 1,
        UPDATE = 2,
    };

    static constexpr const char* VERSION_TASK_ID = "@version";
    static constexpr const char* MANIFEST_TASK_ID = "@manifest";
    static constexpr const char* VERSION_FILENAME = "version.manifest";
    static constexpr const char* MANIFEST_FILENAME = "project.manifest";
    static constexpr const char* TEMP_MANIFEST_FILENAME = "project.manifest.temp";
    static constexpr const char* TEMP_FOLDER_SUFFIX = "_temp";
    static constexpr const char* MD5_QUERY = "?md5=";
    static constexpr int DEFAULT_MAX_CONCURRENT_TASK = 32;
    static constexpr int DOWNLOAD_TIMEOUT_SECONDS = 45;
    static constexpr const char* TEMP_FILE_SUFFIX = ".tmp";
    static constexpr float SAVE_POINT_INTERVAL = 0.1f;

    using VerifyCallback = std::function<bool(const std::string& path, ManifestAsset asset)>;
    using EventCallback = std::function<void(EventAssetsManagerEx* event)>;

    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath);
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                    const VersionCompareHandle& handle);
    ~AssetsManagerEx() override;

    // A new manager released at the end of the frame unless the caller keeps it; null when it
    // cannot be made.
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
    int getTotalFiles() const { return _totalFileCount; }
    int getDownloadedFiles() const { return _totalFileCount - _remainingFileCount; }
    int getMaxConcurrentTask() const { return _maxConcurrentTask; }

    // Only the manager's own limit: the downloader keeps the hint it was made with.
    void setMaxConcurrentTask(int max) { _maxConcurrentTask = max; }
    void setVersionCompareHandle(const VersionCompareHandle& handle) {
        _versionCompareHandle = handle;
    }
    void setVerifyCallback(const VerifyCallback& callback) { _verifyCallback = callback; }
    void setEventCallback(const EventCallback& callback) { _eventCallback = callback; }

    // Extracts every entry of the zip into the folder that holds it, in archive order, creating
    // folders and overwriting files; true when all were extracted. Entries extracted before a
    // failure stay. An entry named absolutely, with a ".." component ("/" and "\\" both
    // separate) or longer than the name buffer is refused and ends the unpacking. Any thread;
    // touches no manager state.
    bool decompress(const std::string& zipPath);

    // The size of the entry-name buffer, and of one read step.
    static constexpr size_t MAX_FILENAME = 512;
    static constexpr size_t BUFFER_SIZE = 8192;

    // Expires when the manager is destroyed: events and pool completions test it.
    std::weak_ptr<const void> getLifeToken() const { return _lifeToken; }

protected:
    virtual void onError(const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                         const std::string& errorStr);
    virtual void onProgress(double total, double downloaded, const std::string& url,
                            const std::string& customId);
    virtual void onSuccess(const std::string& srcUrl, const std::string& storagePath,
                           const std::string& customId);

private:
    void init(const std::string& manifestUrl, const std::string& storagePath);
    bool useStoragePath(const std::string& storagePath);
    void derivePaths();
    void createWorkingManifests();
    void fetchVersionFile();
    void readVersionFile();
    void fetchManifestFile();
    void parseManifest();
    void dispatchUpdateEvent(EventAssetsManagerEx::EventCode code, const std::string& assetId = "",
                             const std::string& message = "", int errorCode = 0,
                             int errorCodeInternal = 0);
    void markCurrent();

    // What the preparation works out on the pool thread; the manager takes it on the main one.
    struct PreparedUpdate {
        DownloadUnits units;
        double totalBytes{0.0};
        bool resuming{false};
        bool tempIsRemote{false}; // a fresh update: the remote manifest keeps the states
    };

    void prepareUpdateAsync(std::function<void()> continuation);
    void prepareUpdateTask(PreparedUpdate& out) const;
    void startUpdate();
    void beginDownloads();
    void queueAllUnits();
    void pumpDownloads();
    void onAssetProgress(double total, double downloaded, const std::string& customId);
    void onAssetDownloaded(const std::string& storagePath, const std::string& customId);
    void onAssetChecked(const std::string& storagePath, const std::string& customId);
    void onAssetSucceeded(const std::string& customId);
    void onAssetFailed(const std::string& customId, const std::string& message, int errorCode,
                       int errorCodeInternal);
    void decompressDownloadedZip(const std::string& customId, const std::string& zipPath);
    void startDownloadingUnits(const DownloadUnits& units);
    void finishDownloadBatch();
    void setTempAssetState(const std::string& key, Manifest::DownloadState state);
    void saveTempManifest();
    void finishUpdate();
    bool installDownloadedFiles(std::unordered_map<std::string, Manifest::AssetDiff>& diff);
    void downloadFile(const std::string& url, const std::string& storagePath,
                      const std::string& identifier);

    static std::string directoryOf(const std::string& path);
    static bool decompressWith(FileUtils* fileUtils, const std::string& zipPath);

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
    IntrusivePtr<Manifest> _tempManifest;
    IntrusivePtr<Manifest> _remoteManifest;
    UpdateEntry _updateEntry{UpdateEntry::NONE};
    DownloadUnits _downloadUnits;
    DownloadUnits _failedUnits;
    std::vector<std::string> _downloadQueue;
    bool _resuming{false};
    int _maxConcurrentTask{DEFAULT_MAX_CONCURRENT_TASK};
    int _activeTaskCount{0};
    float _percent{0.0f};
    float _percentByFile{0.0f};
    bool _allSizesKnown{false};
    int _sizedFileCount{0};
    double _totalBytes{0.0};
    double _downloadedBytes{0.0};
    std::unordered_map<std::string, double> _bytesByAsset;
    double _bytesByAssetSum{0.0}; // the sum of _bytesByAsset, kept as entries change
    int _totalFileCount{0};
    int _remainingFileCount{0};
    float _nextSaveFraction{0.0f};
    VersionCompareHandle _versionCompareHandle;
    VerifyCallback _verifyCallback;
    EventCallback _eventCallback;
    bool _inited{false};
    std::shared_ptr<const void> _lifeToken;
};

} // namespace ks::extension
