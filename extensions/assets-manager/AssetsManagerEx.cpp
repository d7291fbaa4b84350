#include "extensions/assets-manager/AssetsManagerEx.h"

#include "extensions/assets-manager/FileDigest.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/network/AsyncTaskPool.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/StringHelper.h"
#include "kestrel/network/Downloader.h"

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>

namespace ks::extension {

namespace {

constexpr const char* SOURCE_FILE = "extensions/assets-manager/AssetsManagerEx";
constexpr const char* VERIFY_FAILED = "Asset file verification failed after downloaded";
constexpr const char* UNZIP_FAILED_PREFIX = "Unable to decompress file ";

using EventCode = EventAssetsManagerEx::EventCode;

// The most recently constructed manager that still exists; the only one that sends events and
// starts downloads.
AssetsManagerEx* gCurrentManager = nullptr;

// Whether an entry name may be extracted below the zip's folder.
bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// minizip cannot open an archive without entries (nothing but its end record): that one is
// recognised here, as it unpacks to nothing.
bool isEmptyArchive(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char record[22];
    const size_t read = std::fread(record, 1, sizeof record, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    if (read != sizeof record) return false;
    const auto u16 = [&](size_t at) { return unsigned(record[at]) | unsigned(record[at + 1]) << 8; };
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 &&
           u16(8) == 0 && u16(10) == 0 && long(22 + u16(20)) == size;
}

} // namespace

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath)
: _lifeToken(std::make_shared<int>(0)) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 const VersionCompareHandle& handle)
: _versionCompareHandle(handle), _lifeToken(std::make_shared<int>(0)) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx::~AssetsManagerEx() {
    if (_downloader) {
        _downloader->onTaskError = nullptr;
        _downloader->onTaskProgress = nullptr;
        _downloader->onFileTaskSuccess = nullptr;
    }
    _localManifest = nullptr;
    _tempManifest = nullptr;
    _remoteManifest = nullptr;
    // Another manager made later stays current.
    if (gCurrentManager == this) gCurrentManager = nullptr;
}

AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl,
                                         const std::string& storagePath) {
    auto* manager = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath);
    if (manager == nullptr) return nullptr;
    manager->addRef();
    PendingReleaseList::add(manager);
    return manager;
}

void AssetsManagerEx::init(const std::string& manifestUrl, const std::string& storagePath) {
    gCurrentManager = this;
    _fileUtils = FileUtils::getInstance();
    network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(_maxConcurrentTask);
    hints.timeoutInSeconds = DOWNLOAD_TIMEOUT_SECONDS;
    hints.tempFileNameSuffix = TEMP_FILE_SUFFIX;
    _downloader = std::make_shared<network::Downloader>(hints);
    _downloader->onTaskError = [this](const network::DownloadTask& task, int errorCode,
                                      int errorCodeInternal, const std::string& errorStr) {
        onError(task, errorCode, errorCodeInternal, errorStr);
    };
    _downloader->onTaskProgress = [this](const network::DownloadTask& task,
                                         uint32_t /*bytesReceived*/, uint32_t totalBytesReceived,
                                         uint32_t totalBytesExpected) {
        onProgress(static_cast<double>(totalBytesExpected), static_cast<double>(totalBytesReceived),
                   task.requestURL, task.identifier);
    };
    _downloader->onFileTaskSuccess = [this](const network::DownloadTask& task) {
        onSuccess(task.requestURL, task.storagePath, task.identifier);
    };
    if (!useStoragePath(storagePath)) return;
    derivePaths();
    if (!manifestUrl.empty()) loadLocalManifest(manifestUrl);
}

bool AssetsManagerEx::useStoragePath(const std::string& storagePath) {
    // Without a folder of its own the manager would write beside the working directory and,
    // for "/", empty the file system root when a newer bundle arrives.
    if (_fileUtils == nullptr ||
        storagePath.find_first_not_of("/\\") == std::string::npos) {
        KS_LOG_ERROR("AssetsManagerEx : refusing the storage path \"%s\": hot update needs a "
                     "folder of its own\n",
                     storagePath.c_str());
        return false;
    }
    _storagePath = storagePath;
    if (_storagePath.back() != '/') _storagePath += '/';
    _fileUtils->createDirectory(_storagePath);
    _tempStoragePath = _storagePath;
    _tempStoragePath.insert(_tempStoragePath.size() - 1, TEMP_FOLDER_SUFFIX);
    _fileUtils->createDirectory(_tempStoragePath);
    return true;
}

void AssetsManagerEx::derivePaths() {
    _versionFilePath = _tempStoragePath + VERSION_FILENAME;
    _storedManifestPath = _storagePath + MANIFEST_FILENAME;
    _tempManifestPath = _tempStoragePath + TEMP_MANIFEST_FILENAME;
}

std::string AssetsManagerEx::directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(0, slash);
}

bool AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl) {
    if (manifestUrl.empty() || _state != State::NO_LOCAL_MANIFEST) return false;
    if (_storagePath.empty()) {
        KS_LOG_ERROR("AssetsManagerEx : no storage path, the local manifest is not loaded\n");
        return false;
    }
    _localManifestUrl = manifestUrl;
    _localManifest = new Manifest();
    IntrusivePtr<Manifest> stored;
    if (_fileUtils->isFileExist(_storedManifestPath)) {
        stored = new Manifest();
        stored->parseFile(_storedManifestPath);
        if (!stored->isLoaded()) {
            _fileUtils->removeFile(_storedManifestPath);
            stored = nullptr;
        }
    }
    // The bundle's manifest is found without the folders of the stored release.
    std::vector<std::string> searchPaths;
    if (stored) {
        searchPaths = _fileUtils->getSearchPaths();
        std::vector<std::string> withoutStored = searchPaths;
        for (const std::string& path : stored->getSearchPaths()) {
            const auto found = std::find(withoutStored.begin(), withoutStored.end(), path);
            if (found != withoutStored.end()) withoutStored.erase(found);
        }
        _fileUtils->setSearchPaths(withoutStored);
    }
    _localManifest->parseFile(manifestUrl);
    if (stored) _fileUtils->setSearchPaths(searchPaths);

    if (_localManifest->isLoaded()) {
        if (stored) {
            if (_localManifest->isNewerThan(*stored, _versionCompareHandle)) {
                // An application upgrade brought a newer release than the stored one.
                _fileUtils->removeDirectory(_storagePath);
                _fileUtils->createDirectory(_storagePath);
            } else {
                _localManifest = stored;
            }
            stored = nullptr;
        }
        _localManifest->installSearchPaths();
        createWorkingManifests();
        _state = State::IDLE;
    } else {
        KS_LOG_DEBUG("AssetsManagerEx : No local manifest file found error.\n");
        dispatchUpdateEvent(EventCode::LOCAL_MANIFEST_MISSING);
    }
    return _localManifest->isLoaded();
}

bool AssetsManagerEx::loadLocalManifest(Manifest* localManifest, const std::string& storagePath) {
    if (localManifest == nullptr || _state != State::NO_LOCAL_MANIFEST) return false;
    if (!localManifest->isLoaded()) return false;
    if (!storagePath.empty()) {
        if (!useStoragePath(storagePath)) return false;
        derivePaths();
    } else if (_storagePath.empty()) {
        KS_LOG_ERROR("AssetsManagerEx : no storage path, the local manifest is not loaded\n");
        return false;
    }
    _inited = true;
    _localManifest = localManifest;
    if (_fileUtils->isFileExist(_storedManifestPath)) {
        IntrusivePtr<Manifest> stored(new Manifest());
        stored->parseFile(_storedManifestPath);
        if (!stored->isLoaded()) {
            _fileUtils->removeFile(_storedManifestPath);
        } else if (!_localManifest->isNewerThan(*stored, _versionCompareHandle)) {
            _localManifest = stored;
        } else {
            _fileUtils->removeDirectory(_storagePath);
            _fileUtils->createDirectory(_storagePath);
        }
    }
    _localManifest->installSearchPaths();
    createWorkingManifests();
    if (!_inited) return false;
    _state = State::IDLE;
    return true;
}

void AssetsManagerEx::createWorkingManifests() {
    _inited = true;
    _tempManifest = new Manifest();
    if (_fileUtils->isFileExist(_tempManifestPath)) {
        _tempManifest->parseFile(_tempManifestPath);
        if (!_tempManifest->isLoaded()) {
            _fileUtils->removeDirectory(_tempStoragePath);
            _tempManifest = nullptr;
        }
    }
    _remoteManifest = new Manifest();
}

bool AssetsManagerEx::loadRemoteManifest(Manifest* remoteManifest) {
    if (!_inited || remoteManifest == nullptr || _state > State::IDLE) return false;
    if (!remoteManifest->isLoaded()) return false;
    _remoteManifest = remoteManifest;
    if (_localManifest->isNotOlderThan(*_remoteManifest, _versionCompareHandle)) {
        markCurrent();
    } else {
        _state = State::UPDATE_AVAILABLE;
        dispatchUpdateEvent(EventCode::NEW_VERSION);
    }
    return true;
}

void AssetsManagerEx::markCurrent() {
    _state = State::CURRENT;
    _fileUtils->removeDirectory(_tempStoragePath);
    dispatchUpdateEvent(EventCode::UP_TO_DATE);
}

void AssetsManagerEx::checkUpdate() {
    if (_updateEntry != UpdateEntry::NONE) {
        KS_LOG_ERROR("[ERROR] file %s: line %d ", SOURCE_FILE, __LINE__);
        KS_LOG_ERROR("AssetsManagerEx::checkUpdate, updateEntry isn't NONE");
        return;
    }
    if (!_inited) {
        KS_LOG_DEBUG("AssetsManagerEx : Manifests uninited.\n");
        dispatchUpdateEvent(EventCode::LOCAL_MANIFEST_MISSING);
        return;
    }
    if (!_localManifest->isLoaded()) {
        KS_LOG_DEBUG("AssetsManagerEx : No local manifest file found error.\n");
        dispatchUpdateEvent(EventCode::LOCAL_MANIFEST_MISSING);
        return;
    }
    _updateEntry = UpdateEntry::CHECK;
    switch (_state) {
        case State::UPDATE_AVAILABLE: dispatchUpdateEvent(EventCode::NEW_VERSION); break;
        case State::CURRENT: dispatchUpdateEvent(EventCode::UP_TO_DATE); break;
        case State::FAILED:
            _state = State::IDLE;
            fetchVersionFile();
            break;
        case State::IDLE:
        case State::VERSION_PENDING: fetchVersionFile(); break;
        default: break;
    }
}

void AssetsManagerEx::update() {
    if (_updateEntry != UpdateEntry::NONE) {
        KS_LOG_ERROR("[ERROR] file %s: line %d ", SOURCE_FILE, __LINE__);
        KS_LOG_ERROR("AssetsManagerEx::update, updateEntry isn't NONE");
        return;
    }
    if (!_inited) {
        KS_LOG_DEBUG("AssetsManagerEx : Manifests uninited.\n");
        dispatchUpdateEvent(EventCode::LOCAL_MANIFEST_MISSING);
        return;
    }
    if (!_localManifest->isLoaded()) {
        KS_LOG_DEBUG("AssetsManagerEx : No local manifest file found error.\n");
        dispatchUpdateEvent(EventCode::LOCAL_MANIFEST_MISSING);
        return;
    }
    _updateEntry = UpdateEntry::UPDATE;
    switch (_state) {
        case State::IDLE:
            _state = State::VERSION_PENDING;
            fetchVersionFile();
            break;
        case State::VERSION_PENDING: fetchVersionFile(); break;
        case State::VERSION_FETCHED: readVersionFile(); break;
        case State::MANIFEST_PENDING: fetchManifestFile(); break;
        case State::MANIFEST_FETCHED: parseManifest(); break;
        case State::UPDATE_AVAILABLE:
        case State::PREPARED:
        case State::FAILED:
            if (_remoteManifest && _remoteManifest->isLoaded()) {
                startUpdate();
            } else {
                _state = State::MANIFEST_PENDING;
                fetchManifestFile();
            }
            break;
        case State::DOWNLOADING:
        case State::RESERVED:
        case State::CURRENT: _updateEntry = UpdateEntry::NONE; break;
        default: break;
    }
}

void AssetsManagerEx::downloadFile(const std::string& url, const std::string& storagePath,
                                   const std::string& identifier) {
    // The temporary folder goes when a check finds the release current; make it again.
    _fileUtils->createDirectory(directoryOf(storagePath));
    _downloader->createDownloadTask(url, storagePath, identifier);
}

void AssetsManagerEx::fetchVersionFile() {
    if (_state > State::VERSION_PENDING) return;
    const std::string url = _localManifest->getVersionFileUrl();
    if (!url.empty()) {
        _state = State::VERSION_FETCHING;
        downloadFile(url, _versionFilePath, VERSION_TASK_ID);
    } else {
        KS_LOG_DEBUG("AssetsManagerEx : No version file found, step skipped\n");
        _state = State::MANIFEST_PENDING;
        fetchManifestFile();
    }
}

void AssetsManagerEx::readVersionFile() {
    if (_state != State::VERSION_FETCHED) return;
    _remoteManifest->parseVersionFile(_versionFilePath);
    if (_remoteManifest->isVersionLoaded() &&
        _localManifest->isNotOlderThan(*_remoteManifest, _versionCompareHandle)) {
        markCurrent();
        return;
    }
    if (!_remoteManifest->isVersionLoaded()) {
        KS_LOG_DEBUG("AssetsManagerEx : Fail to parse version file, step skipped\n");
    }
    _state = State::MANIFEST_PENDING;
    fetchManifestFile();
}

void AssetsManagerEx::fetchManifestFile() {
    if (_state != State::MANIFEST_PENDING) return;
    const std::string url = _localManifest->getManifestFileUrl();
    if (!url.empty()) {
        _state = State::MANIFEST_FETCHING;
        downloadFile(url, _tempManifestPath, MANIFEST_TASK_ID);
    } else {
        KS_LOG_DEBUG("AssetsManagerEx : No manifest file found, check update failed\n");
        dispatchUpdateEvent(EventCode::MANIFEST_DOWNLOAD_FAILED);
        _state = State::IDLE;
    }
}

void AssetsManagerEx::parseManifest() {
    if (_state != State::MANIFEST_FETCHED) return;
    _remoteManifest->parseFile(_tempManifestPath);
    if (!_remoteManifest->isLoaded()) {
        KS_LOG_DEBUG("AssetsManagerEx : Error parsing manifest file, %s", _tempManifestPath.c_str());
        dispatchUpdateEvent(EventCode::MANIFEST_PARSE_FAILED);
        _state = State::IDLE;
        return;
    }
    if (_localManifest->isNotOlderThan(*_remoteManifest, _versionCompareHandle)) {
        markCurrent();
        return;
    }
    _state = State::UPDATE_AVAILABLE;
    if (_updateEntry == UpdateEntry::CHECK) {
        prepareUpdateAsync([this] { dispatchUpdateEvent(EventCode::NEW_VERSION); });
    } else if (_updateEntry == UpdateEntry::UPDATE) {
        prepareUpdateAsync([this] { beginDownloads(); });
        dispatchUpdateEvent(EventCode::NEW_VERSION);
    }
}

void AssetsManagerEx::dispatchUpdateEvent(EventCode code, const std::string& assetId,
                                          const std::string& message, int errorCode,
                                          int errorCodeInternal) {
    switch (code) {
        case EventCode::NEW_VERSION:
            if (_updateEntry == UpdateEntry::CHECK) _updateEntry = UpdateEntry::NONE;
            break;
        case EventCode::PROGRESS:
        case EventCode::ASSET_DONE: break;
        default: _updateEntry = UpdateEntry::NONE; break;
    }
    if (!_eventCallback || gCurrentManager != this) return;
    IntrusivePtr<EventAssetsManagerEx> event(
        new EventAssetsManagerEx("", this, code, assetId, message, errorCode, errorCodeInternal));
    _eventCallback(event.get());
}

void AssetsManagerEx::onError(const network::DownloadTask& task, int errorCode,
                              int errorCodeInternal, const std::string& errorStr) {
    if (task.identifier == VERSION_TASK_ID) {
        KS_LOG_DEBUG("AssetsManagerEx : Fail to download version file, step skipped\n");
        _state = State::MANIFEST_PENDING;
        fetchManifestFile();
    } else if (task.identifier == MANIFEST_TASK_ID) {
        dispatchUpdateEvent(EventCode::MANIFEST_DOWNLOAD_FAILED, task.identifier, errorStr,
                            errorCode, errorCodeInternal);
        _state = State::FAILED;
    } else {
        onAssetFailed(task.identifier, errorStr, errorCode, errorCodeInternal);
    }
}

void AssetsManagerEx::onProgress(double total, double downloaded, const std::string& /*url*/,
                                 const std::string& customId) {
    if (customId == VERSION_TASK_ID || customId == MANIFEST_TASK_ID) {
        _percent = static_cast<float>(downloaded * 100.0 / total);
        dispatchUpdateEvent(EventCode::PROGRESS, customId);
    } else {
        onAssetProgress(total, downloaded, customId);
    }
}

void AssetsManagerEx::onSuccess(const std::string& /*srcUrl*/, const std::string& storagePath,
                                const std::string& customId) {
    if (customId == VERSION_TASK_ID) {
        _state = State::VERSION_FETCHED;
        readVersionFile();
    } else if (customId == MANIFEST_TASK_ID) {
        _state = State::MANIFEST_FETCHED;
        parseManifest();
    } else {
        onAssetDownloaded(storagePath, customId);
    }
}

// ---- The update: preparation, downloads, installation ----------------------------------------

void AssetsManagerEx::prepareUpdate() {
    prepareUpdateAsync(nullptr);
}

void AssetsManagerEx::prepareUpdateAsync(std::function<void()> continuation) {
    if (_state != State::UPDATE_AVAILABLE) {
        KS_LOG_WARNING("The current state does not need to be updated or is being executed.");
        return;
    }
    _state = State::PREPARING;
    _failedUnits.clear();
    _downloadUnits.clear();
    _bytesByAsset.clear();
    _bytesByAssetSum = 0.0;
    _totalFileCount = 0;
    _remainingFileCount = 0;
    _sizedFileCount = 0;
    _percent = 0.0f;
    _percentByFile = 0.0f;
    _nextSaveFraction = 0.0f;
    _totalBytes = 0.0;
    _downloadedBytes = 0.0;
    _resuming = false;
    _allSizesKnown = false;
    // The preparation keeps the manager alive until its completion has run. Its results reach
    // the manager's fields only there, on the main thread, where the figures are read.
    addRef();
    auto prepared = std::make_shared<PreparedUpdate>();
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_OTHER,
        [this, prepared, continuation = std::move(continuation)](void*) {
            if (prepared->tempIsRemote) _tempManifest = _remoteManifest;
            _downloadUnits = std::move(prepared->units);
            _totalFileCount = _remainingFileCount = static_cast<int>(_downloadUnits.size());
            _totalBytes = prepared->totalBytes;
            _resuming = prepared->resuming;
            _state = State::PREPARED;
            if (continuation) continuation();
            release();
        },
        nullptr, [this, prepared] { prepareUpdateTask(*prepared); });
}

// On the pool thread: the main thread leaves the manifests alone while the state is PREPARING.
void AssetsManagerEx::prepareUpdateTask(PreparedUpdate& out) const {
    Manifest* temp = _tempManifest.get();
    Manifest* remote = _remoteManifest.get();
    // Only a temporary manifest of its own resumes: the remote object that served as one in a
    // fresh update was read afresh and carries no download states.
    if (temp != nullptr && temp != remote && temp->isLoaded() && temp->isUpdating() &&
        temp->sameVersionAs(*remote)) {
        temp->saveJson(_tempManifestPath);
        temp->collectUnfinishedUnits(out.units);
        out.resuming = true;
        for (const auto& [key, unit] : out.units) {
            if (unit.size > 0) out.totalBytes += unit.size;
        }
        return;
    }
    if (temp != nullptr) {
        _fileUtils->removeDirectory(_tempStoragePath);
        _fileUtils->createDirectory(_tempStoragePath);
        remote->saveJson(_tempManifestPath);
    }
    out.tempIsRemote = true;
    const auto diff = _localManifest->diffWith(*remote);
    const std::string& packageUrl = remote->getPackageUrl();
    for (const auto& [key, entry] : diff) {
        if (entry.type == Manifest::DiffType::REMOVED) continue;
        DownloadUnit unit;
        unit.srcUrl = packageUrl + entry.asset.path + MD5_QUERY + entry.asset.md5;
        unit.storagePath = _tempStoragePath + entry.asset.path;
        unit.customId = key;
        unit.size = entry.asset.size;
        out.units.emplace(key, std::move(unit));
        remote->setAssetState(key, Manifest::DownloadState::NOT_STARTED);
        out.totalBytes += entry.asset.size;
    }
    remote->setUpdating(true);
    remote->saveJson(_tempManifestPath);
}

void AssetsManagerEx::startUpdate() {
    if (_state == State::UPDATE_AVAILABLE) {
        prepareUpdateAsync([this] { beginDownloads(); });
    } else {
        beginDownloads();
    }
}

void AssetsManagerEx::beginDownloads() {
    if (_state != State::PREPARED) return;
    _totalBytes = 0.0;
    _state = State::DOWNLOADING;
    const std::string message =
        _resuming ? StringHelper::formatLarge("Resuming from previous unfinished update, %d files "
                                              "remains to be finished.",
                                              _totalFileCount)
                  : StringHelper::formatLarge("Start to update %d files from remote package.",
                                              _totalFileCount);
    if (gCurrentManager != this) return;
    dispatchUpdateEvent(EventCode::PROGRESS, "", message);
    queueAllUnits();
}

void AssetsManagerEx::queueAllUnits() {
    _downloadQueue.clear();
    for (const auto& [key, unit] : _downloadUnits) {
        if (unit.size > 0) {
            _totalBytes += unit.size;
            ++_sizedFileCount;
        }
        _downloadQueue.push_back(key);
    }
    if (_sizedFileCount == _totalFileCount) _allSizesKnown = true;
    pumpDownloads();
}

void AssetsManagerEx::pumpDownloads() {
    if (_remainingFileCount == 0) {
        finishDownloadBatch();
        return;
    }
    while (_activeTaskCount < _maxConcurrentTask && !_downloadQueue.empty()) {
        const std::string key = std::move(_downloadQueue.back());
        _downloadQueue.pop_back();
        ++_activeTaskCount;
        const DownloadUnit unit = _downloadUnits[key];
        // Marked before the call: a refused task fails (and is marked so) before it returns.
        setTempAssetState(key, Manifest::DownloadState::IN_PROGRESS);
        downloadFile(unit.srcUrl, unit.storagePath, unit.customId);
    }
    if (_percentByFile / 100.0f > _nextSaveFraction) {
        saveTempManifest();
        _nextSaveFraction += SAVE_POINT_INTERVAL;
    }
}

void AssetsManagerEx::onAssetProgress(double total, double downloaded,
                                      const std::string& customId) {
    const auto found = _bytesByAsset.find(customId);
    if (found != _bytesByAsset.end()) {
        _bytesByAssetSum += downloaded - found->second;
        found->second = downloaded;
    }
    _downloadedBytes = _bytesByAssetSum;
    if (found == _bytesByAsset.end()) {
        setTempAssetState(customId, Manifest::DownloadState::IN_PROGRESS);
        _bytesByAsset.emplace(customId, downloaded);
        _bytesByAssetSum += downloaded;
        if (_downloadUnits[customId].size == 0.0f) {
            _totalBytes += total;
            ++_sizedFileCount;
            if (_sizedFileCount == _totalFileCount) _allSizesKnown = true;
        }
    }
    if (!_allSizesKnown || _state != State::DOWNLOADING || !(_totalBytes > 0.0)) return;
    const float percent = static_cast<float>(_downloadedBytes * 100.0 / _totalBytes);
    if (std::trunc(percent) == std::trunc(_percent)) return;
    _percent = percent;
    dispatchUpdateEvent(EventCode::PROGRESS, customId);
}

void AssetsManagerEx::onAssetDownloaded(const std::string& storagePath,
                                        const std::string& customId) {
    // Nothing downloaded is trusted before its md5 matches the remote manifest's.
    const ManifestAsset* asset = nullptr;
    if (_remoteManifest) {
        const auto& assets = _remoteManifest->assetMap();
        const auto found = assets.find(customId);
        if (found != assets.end()) asset = &found->second;
    }
    if (asset == nullptr || !isMd5Hex(asset->md5)) {
        KS_LOG_WARNING("AssetsManagerEx : no md5 to check %s against, the file is refused\n",
                       customId.c_str());
        _fileUtils->removeFile(storagePath);
        onAssetFailed(customId, VERIFY_FAILED, 0, 0);
        return;
    }
    struct Check {
        std::string path;
        std::string expected;
        bool matches{false};
    };
    auto check = std::make_shared<Check>(Check{storagePath, asset->md5});
    FileUtils* files = _fileUtils;
    std::weak_ptr<const void> alive = _lifeToken;
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_OTHER,
        [this, check, alive, customId](void*) {
            if (alive.expired()) return; // the manager is gone: nobody to tell
            if (!check->matches) {
                KS_LOG_WARNING("AssetsManagerEx : md5 of %s does not match its manifest\n",
                               customId.c_str());
                onAssetFailed(customId, VERIFY_FAILED, 0, 0);
                return;
            }
            onAssetChecked(check->path, customId);
        },
        nullptr,
        [check, files] {
            check->matches =
                md5Matches(check->expected, md5HexOfFile(files->getSuitableFOpen(check->path)));
            if (!check->matches) files->removeFile(check->path);
        });
}

void AssetsManagerEx::onAssetChecked(const std::string& storagePath, const std::string& customId) {
    const ManifestAsset* asset = nullptr;
    if (_remoteManifest) {
        const auto found = _remoteManifest->assetMap().find(customId);
        if (found != _remoteManifest->assetMap().end()) asset = &found->second;
    }
    if (asset != nullptr) {
        if (_verifyCallback && !_verifyCallback(storagePath, *asset)) {
            onAssetFailed(customId, VERIFY_FAILED, 0, 0);
            return;
        }
        if (asset->compressed) {
            decompressDownloadedZip(customId, storagePath);
            return;
        }
    }
    onAssetSucceeded(customId);
}

void AssetsManagerEx::setTempAssetState(const std::string& key, Manifest::DownloadState state) {
    if (_tempManifest) _tempManifest->setAssetState(key, state);
}

void AssetsManagerEx::saveTempManifest() {
    if (_tempManifest) _tempManifest->saveJson(_tempManifestPath);
}

void AssetsManagerEx::onAssetSucceeded(const std::string& customId) {
    setTempAssetState(customId, Manifest::DownloadState::DONE);
    _failedUnits.erase(customId);
    if (_downloadUnits.find(customId) != _downloadUnits.end()) {
        --_remainingFileCount;
        _percentByFile = static_cast<float>(_totalFileCount - _remainingFileCount) * 100.0f /
                         static_cast<float>(_totalFileCount);
        dispatchUpdateEvent(EventCode::PROGRESS);
    }
    dispatchUpdateEvent(EventCode::ASSET_DONE, customId);
    _activeTaskCount = std::max(_activeTaskCount - 1, 0);
    pumpDownloads();
}

void AssetsManagerEx::onAssetFailed(const std::string& customId, const std::string& message,
                                    int errorCode, int errorCodeInternal) {
    const auto unit = _downloadUnits.find(customId);
    if (unit != _downloadUnits.end()) {
        --_remainingFileCount;
        _failedUnits.emplace(unit->second.customId, unit->second);
    }
    dispatchUpdateEvent(EventCode::ASSET_FAILED, customId, message, errorCode, errorCodeInternal);
    setTempAssetState(customId, Manifest::DownloadState::NOT_STARTED);
    _activeTaskCount = std::max(_activeTaskCount - 1, 0);
    pumpDownloads();
}

void AssetsManagerEx::decompressDownloadedZip(const std::string& customId,
                                              const std::string& zipPath) {
    struct Unpacking {
        std::string customId;
        std::string zipPath;
        bool succeeded{false};
    };
    auto record = std::make_shared<Unpacking>(Unpacking{customId, zipPath});
    FileUtils* files = _fileUtils;
    std::weak_ptr<const void> alive = _lifeToken;
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_OTHER,
        [this, record, alive](void*) {
            // A manager destroyed meanwhile is not called back; the zip is already gone.
            if (alive.expired()) return;
            if (record->succeeded) {
                onAssetSucceeded(record->customId);
                return;
            }
            const std::string message = UNZIP_FAILED_PREFIX + record->zipPath;
            _fileUtils->removeFile(record->zipPath);
            dispatchUpdateEvent(EventCode::UNZIP_FAILED, "", message);
            onAssetFailed(record->customId, message, 0, 0);
        },
        nullptr,
        // The task touches no manager: it may run after the manager is gone.
        [record, files] {
            record->succeeded = decompressWith(files, record->zipPath);
            files->removeFile(record->zipPath);
        });
}

void AssetsManagerEx::downloadFailedAssets() {
    KS_LOG_DEBUG("AssetsManagerEx : Start update %lu failed assets.\n",
                 static_cast<unsigned long>(_failedUnits.size()));
    const DownloadUnits units = _failedUnits;
    startDownloadingUnits(units);
}

void AssetsManagerEx::startDownloadingUnits(const DownloadUnits& units) {
    if (!_inited) {
        KS_LOG_DEBUG("AssetsManagerEx : Manifests uninited.\n");
        dispatchUpdateEvent(EventCode::LOCAL_MANIFEST_MISSING);
        return;
    }
    // PREPARING too: the pool thread owns the units and counters until it completes.
    if (_state == State::DOWNLOADING || _state == State::PREPARING) return;
    if (!_localManifest || !_localManifest->isLoaded() || !_remoteManifest ||
        !_remoteManifest->isLoaded()) {
        return;
    }
    _state = State::DOWNLOADING;
    _downloadUnits.clear();
    _bytesByAsset.clear();
    _bytesByAssetSum = 0.0;
    _percent = 0.0f;
    _percentByFile = 0.0f;
    _sizedFileCount = 0;
    _totalBytes = 0.0;
    _downloadedBytes = 0.0;
    _nextSaveFraction = 0.0f;
    _allSizesKnown = false;
    _totalFileCount = _remainingFileCount = static_cast<int>(units.size());
    if (units.empty()) {
        finishDownloadBatch();
        return;
    }
    _downloadUnits = units;
    queueAllUnits();
}

void AssetsManagerEx::finishDownloadBatch() {
    saveTempManifest();
    if (!_failedUnits.empty()) {
        _state = State::FAILED;
        dispatchUpdateEvent(EventCode::UPDATE_INCOMPLETE);
        return;
    }
    if (_state == State::DOWNLOADING) finishUpdate();
}

bool AssetsManagerEx::installDownloadedFiles(
    std::unordered_map<std::string, Manifest::AssetDiff>& diff) {
    if (!_fileUtils->isDirectoryExist(_tempStoragePath)) return true;
    std::vector<std::string> entries;
    _fileUtils->listFilesRecursive(_tempStoragePath, &entries);
    for (const std::string& entry : entries) {
        if (entry.compare(0, _tempStoragePath.size(), _tempStoragePath) != 0) {
            KS_LOG_ERROR("AssetsManagerEx : %s is not below %s, the update is not installed\n",
                         entry.c_str(), _tempStoragePath.c_str());
            return false;
        }
        const std::string relative = entry.substr(_tempStoragePath.size());
        if (relative == TEMP_MANIFEST_FILENAME) continue; // moved last, once every file is in
        const std::string destination = _storagePath + relative;
        if (!relative.empty() && relative.back() == '/') {
            if (!_fileUtils->createDirectory(destination)) {
                KS_LOG_ERROR("AssetsManagerEx : can not create %s\n", destination.c_str());
                return false;
            }
        } else {
            if (_fileUtils->isFileExist(destination)) _fileUtils->removeFile(destination);
            if (!_fileUtils->renameFile(entry, destination)) {
                KS_LOG_ERROR("AssetsManagerEx : can not move %s to %s\n", entry.c_str(),
                             destination.c_str());
                return false;
            }
        }
        diff.erase(relative);
    }
    if (_fileUtils->isFileExist(_tempManifestPath)) {
        if (_fileUtils->isFileExist(_storedManifestPath)) {
            _fileUtils->removeFile(_storedManifestPath);
        }
        if (!_fileUtils->renameFile(_tempManifestPath, _storedManifestPath)) {
            KS_LOG_ERROR("AssetsManagerEx : can not move %s to %s\n", _tempManifestPath.c_str(),
                         _storedManifestPath.c_str());
            return false;
        }
    }
    return true;
}

void AssetsManagerEx::finishUpdate() {
    if (!_localManifest || !_remoteManifest) return;
    auto diff = _localManifest->diffWith(*_remoteManifest);
    // Files first, the manifest last: a failed move leaves the temporary folder and its manifest
    // for downloadFailedAssets or a later manager to finish.
    if (!installDownloadedFiles(diff)) {
        _state = State::FAILED;
        dispatchUpdateEvent(EventCode::UPDATE_INCOMPLETE);
        return;
    }
    if (_tempManifest) _tempManifest->setUpdating(false);
    for (const auto& [key, entry] : diff) {
        if (entry.type == Manifest::DiffType::REMOVED) {
            _fileUtils->removeFile(_storagePath + entry.asset.path);
        }
    }
    _localManifest = _remoteManifest;
    _localManifest->setManifestRoot(_storagePath);
    _remoteManifest = nullptr;
    _localManifest->installSearchPaths();
    _state = State::CURRENT;
    dispatchUpdateEvent(EventCode::UPDATE_DONE);
    _fileUtils->removeDirectory(_tempStoragePath);
}

// ---- Zip packages --------------------------------------------------------------------------

bool AssetsManagerEx::decompress(const std::string& zipPath) {
    return decompressWith(_fileUtils, zipPath);
}

bool AssetsManagerEx::decompressWith(FileUtils* fileUtils, const std::string& zipPath) {
    const size_t slash = zipPath.find_last_of("/\\");
    if (slash == std::string::npos) {
        KS_LOG_DEBUG("AssetsManagerEx : no root path specified for zip file %s\n", zipPath.c_str());
        return false;
    }
    if (fileUtils == nullptr) {
        KS_LOG_ERROR("AssetsManagerEx : no file utilities to unpack %s", zipPath.c_str());
        return false;
    }
    const std::string root = zipPath.substr(0, slash + 1);
    const std::string suitable = fileUtils->getSuitableFOpen(zipPath);
    unzFile zip = unzOpen64(suitable.c_str());
    if (zip == nullptr && isEmptyArchive(suitable)) return true;
    if (zip == nullptr) {
        KS_LOG_DEBUG("AssetsManagerEx : can not open downloaded zip file %s\n", zipPath.c_str());
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        KS_LOG_DEBUG("AssetsManagerEx : can not read file global info of %s\n", zipPath.c_str());
        unzClose(zip);
        return false;
    }
    if (global.number_entry == 0) {
        unzClose(zip);
        return true;
    }
    char buffer[BUFFER_SIZE];
    for (uint64_t i = 0; i < global.number_entry; ++i) {
        char fileName[MAX_FILENAME];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, fileName, MAX_FILENAME, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            KS_LOG_DEBUG("AssetsManagerEx : can not read compressed file info\n");
            unzClose(zip);
            return false;
        }
        // A name that did not fit was cut: refused rather than extracted under another name.
        const bool fits = info.size_filename < MAX_FILENAME;
        const std::string name = fits ? std::string(fileName, info.size_filename) : std::string();
        if (!fits || name.find('\0') != std::string::npos || !isSafeEntryName(name)) {
            KS_LOG_DEBUG("AssetsManagerEx : can not extract file %s\n", fits ? name.c_str() : fileName);
            unzClose(zip);
            return false;
        }
        const std::string fullPath = root + name;
        const bool folderEntry = name.back() == '/' || name.back() == '\\';
        if (folderEntry) {
            if (!fileUtils->createDirectory(directoryOf(fullPath))) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create directory %s\n", fullPath.c_str());
                unzClose(zip);
                return false;
            }
        }
        if (!folderEntry) {
            const std::string dir = directoryOf(fullPath);
            if (!fileUtils->isDirectoryExist(dir) && !fileUtils->createDirectory(dir)) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create directory %s\n", fullPath.c_str());
                unzClose(zip);
                return false;
            }
            if (unzOpenCurrentFile(zip) != UNZ_OK) {
                KS_LOG_DEBUG("AssetsManagerEx : can not extract file %s\n", name.c_str());
                unzClose(zip);
                return false;
            }
            FILE* out = std::fopen(fileUtils->getSuitableFOpen(fullPath).c_str(), "wb");
            if (out == nullptr) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create decompress destination file %s "
                             "(errno: %d)\n",
                             fullPath.c_str(), errno);
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            int read = 0;
            bool written = true;
            while ((read = unzReadCurrentFile(zip, buffer, BUFFER_SIZE)) > 0) {
                if (std::fwrite(buffer, 1, static_cast<size_t>(read), out) !=
                    static_cast<size_t>(read)) {
                    written = false;
                    break;
                }
            }
            const bool closed = std::fclose(out) == 0;
            if (read < 0) {
                KS_LOG_DEBUG("AssetsManagerEx : can not read zip file %s, error code is %d\n",
                             name.c_str(), read);
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            // A short write is a failure too: the file would be cut silently.
            if (!written || !closed) {
                KS_LOG_DEBUG("AssetsManagerEx : can not write decompressed file %s\n",
                             fullPath.c_str());
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            // Bytes that inflate cleanly but fail the entry's checksum are corrupt as well.
            const int crc = unzCloseCurrentFile(zip);
            if (crc == UNZ_CRCERROR) {
                KS_LOG_DEBUG("AssetsManagerEx : can not read zip file %s, error code is %d\n",
                             name.c_str(), crc);
                unzClose(zip);
                return false;
            }
        } else {
            unzCloseCurrentFile(zip);
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            KS_LOG_DEBUG("AssetsManagerEx : can not read next file for decompressing\n");
            unzClose(zip);
            return false;
        }
    }
    unzClose(zip);
    return true;
}

} // namespace ks::extension
