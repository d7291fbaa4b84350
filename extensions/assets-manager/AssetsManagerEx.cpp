/*
 * Brings a folder of assets up to a remote release: it fetches a version file and a manifest,
 * compares that with the local one, downloads the differences into a temporary folder and installs
 * them by renaming folders. The state says which step comes next, and the entry mark whether a
 * check or an update drives it. Comparing, hashing and unpacking run on the task pool, and their
 * completions carry the flow on at the main thread. Each finished or failed file returns to
 * pumpDownloads, which starts more or ends the batch. Events go out from the current manager only.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/StringHelper.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/network/AsyncTaskPool.h"
#include "kestrel/network/Downloader.h"

#include <openssl/evp.h>
#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

namespace ks::extension {

namespace {

// Whether an entry name may be extracted below the zip's folder.
bool isSafeEntryName(const std::string& name) {
    // Refusing the empty name here also lets decompressWith look at the last character of an
    // accepted name without a test of its own.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        // Both separators count, whichever one the archive uses. "a/../b" is refused at its second
        // component, while "a..b/c" passes, because a component has to be exactly two dots. A
        // folder entry such as "dir/" ends in an empty component, which passes.
        const size_t end = name.find_first_of("/\\", start);
        const std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "..") return false;
        // The downloader would take such a file for another file's resume data.
        if (end == std::string::npos) return !component.ends_with(RESUME_DATA_SUFFIX);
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
    // The record stores its numbers low byte first: the bytes 5 and 0 read as 5.
    const auto u16 = [&](size_t at) {
        return unsigned(record[at]) | unsigned(record[at + 1]) << 8;
    };
    // This is the signature of a zip's end record, followed by both of its entry counts being
    // zero. The last test ties the file size to the record: with a comment of 5 bytes the file
    // must be exactly 27 bytes long, so a file that has anything else after the record does not
    // pass as empty.
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 &&
           u16(8) == 0 && u16(10) == 0 && long(22 + u16(20)) == size;
}

// Set by init to the manager made last and cleared by that manager's destructor. Dispatching
// events and beginning an update's downloads compare against it. Once the current manager is gone
// no older one takes its place.
AssetsManagerEx* gCurrentManager = nullptr; // main thread

namespace fs = std::filesystem;

// A second name for a file of the old release or the downloads (no bytes copied), or a copy
// where the file system has no hard links.
bool linkOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code code;
    // The error code is tested and not the return value, because create_directories returns false
    // without an error when the folder is already there.
    fs::create_directories(to.parent_path(), code);
    if (code) return false;
    // A hard link shares its bytes with the source: deleting one name leaves the other intact, but
    // writing in place through either would change both. Linking fails if the target exists, and
    // the copy below then overwrites it.
    fs::create_hard_link(from, to, code);
    if (!code) return true;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, code) && !code;
}

// A file the download left beside an asset: resume data ("a.tmp"), or the unfinished copy of an
// atomic write stopped before its rename ("a.tmp-<process>-<count>").
bool isDownloadLeftover(const std::string& relative) {
    if (relative.ends_with(RESUME_DATA_SUFFIX)) return true;
    // For "a.tmp-12-3" the part after the mark is "12-3", and both sides of its dash are digits,
    // so the file is a leftover. "a.tmp-old-3" is not and stays a file of the release, as does
    // "a.tmp-12-", whose count is empty.
    const size_t mark = relative.rfind(std::string(RESUME_DATA_SUFFIX) + "-");
    if (mark == std::string::npos) return false;
    const std::string rest = relative.substr(mark + std::strlen(RESUME_DATA_SUFFIX) + 1);
    const size_t dash = rest.find('-');
    auto digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    };
    return dash != std::string::npos && digits(rest.substr(0, dash)) &&
           digits(rest.substr(dash + 1));
}

// Each entry below `folder`, folders before what they hold, as paths relative to it.
std::vector<std::pair<std::string, bool>> entriesBelow(const fs::path& folder) {
    std::vector<std::pair<std::string, bool>> entries; // (relative path, is a folder)
    std::error_code code;
    if (!fs::is_directory(folder, code)) return entries;
    for (auto it = fs::recursive_directory_iterator(folder, code);
         !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        // A symbolic link to a folder is not reported as a folder, so stageRelease hands it to
        // linkOrCopy and does not create a directory in its place.
        const bool folderEntry = it->is_directory(code) && !it->is_symlink(code);
        // Forward slashes in the relative path let stageRelease compare it with manifest paths and
        // with the names it has already staged.
        entries.emplace_back(it->path().lexically_relative(folder).generic_string(), folderEntry);
    }
    return entries;
}

using Code = EventAssetsManagerEx::EventCode;

constexpr const char* SOURCE_FILE = "extensions/assets-manager/AssetsManagerEx";
constexpr const char* VERIFY_FAILED = "Asset file verification failed after downloaded";
// How many files the preparation compares between two progress events.
constexpr int32_t PREPARE_PROGRESS_STEP = 10000;

// The assertion-style error: the position line, then the message.
void assertionError(int line, const char* message) {
    KS_LOG_ERROR("[ERROR] file %s: line %d ", SOURCE_FILE, line);
    KS_LOG_ERROR("%s", message);
}

// Hashes the file in 64 KiB pieces, so its size does not matter for memory. Any failure gives an
// empty text, which can never equal an expected md5, since usableMd5 lets through nothing but 32
// digits. Without file utilities the path is opened as given. It touches no manager, which is why
// pool tasks can call it.
std::string fileMd5(FileUtils* files, const std::string& path) {
    FILE* file = std::fopen(files ? files->getSuitableFOpen(path).c_str() : path.c_str(), "rb");
    if (file == nullptr) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    unsigned char buffer[64 * 1024];
    for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        ok = EVP_DigestUpdate(ctx, buffer, n) == 1;
    }
    // fread returns 0 both at the end of the file and on an error; without this test the digest of
    // a half-read file would pass for a result.
    ok = ok && !std::ferror(file);
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 16;
    EVP_MD_CTX_free(ctx);
    if (!ok) return {};
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x3f becomes "3f". The digits are lower case, the
        // form usableMd5 brings the manifest's text to.
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 15];
    }
    return text;
}

// A manifest's md5 text as 32 lower-case hex digits; empty when it is no such text.
std::string usableMd5(const std::string& md5) {
    // Manifests may write the digits in upper case, while fileMd5 writes lower case and the two
    // are compared as plain text. An empty result makes onAssetDownloaded reject the file.
    if (md5.size() != 32) return {};
    std::string lower = md5;
    for (char& c : lower) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

// What the preparation works out on the pool; the main thread applies it at its completion.
struct AssetsManagerEx::Preparation {
    // The units came from an earlier, unfinished update. Once the task has ended, exactly one of
    // this and tempIsRemote is true, as each of its two branches sets one.
    bool resuming{false};
    bool tempIsRemote{false}; // a fresh update: the remote manifest is the temporary one now
    DownloadUnits units;
    double totalBytes{0.0};
};

AssetsManagerEx* AssetsManagerEx::getCurrentManager() { return gCurrentManager; }

std::string AssetsManagerEx::md5OfFile(const std::string& path) { return fileMd5(nullptr, path); }

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath) {
    init(manifestUrl, storagePath);
}

// The comparison function has to be in place before init runs, because init may load the local
// manifest and already compare it with the stored one.
AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 const VersionCompareHandle& handle)
    : _versionCompareHandle(handle) {
    init(manifestUrl, storagePath);
}

// The reference taken here is handed to the pending-release list, so a caller that wants to keep
// the manager takes a reference of its own. Running out of memory for the object itself gives
// null.
AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl,
                                         const std::string& storagePath) {
    auto* manager = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath);
    if (manager == nullptr) return nullptr;
    manager->addRef();
    PendingReleaseList::add(manager);
    return manager;
}

// Shared by the constructors. The order matters: the paths have to be accepted and derived before
// the local manifest can be loaded from them. When the storage path is refused, the manager
// remains current but without paths, and both loadLocalManifest overloads then refuse to work.
void AssetsManagerEx::init(const std::string& manifestUrl, const std::string& storagePath) {
    _link->manager = this;
    // The older manager is told before the mark moves, while its state still shows whether it is
    // in the middle of something.
    if (gCurrentManager != nullptr && gCurrentManager != this) gCurrentManager->supersede();
    gCurrentManager = this;
    _fileUtils = FileUtils::getInstance();
    network::DownloaderHints hints;
    // The downloader gets the limit as it stands now. A later setMaxConcurrentTask changes only
    // how many files pumpDownloads keeps running.
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(_maxConcurrentTask);
    hints.timeoutInSeconds = DEFAULT_CONNECTION_TIMEOUT;
    hints.tempFileNameSuffix = RESUME_DATA_SUFFIX;
    _downloader = std::make_shared<network::Downloader>(hints);
    // The three callbacks hold a plain pointer to this manager, so the destructor has to clear
    // them. They pass on the task's identifier, by which onError, onProgress and onSuccess tell
    // the version file, the manifest and the assets apart.
    _downloader->onTaskError = [this](const network::DownloadTask& task, int errorCode,
                                      int errorCodeInternal, const std::string& errorStr) {
        onError(task.identifier, errorCode, errorCodeInternal, errorStr);
    };
    _downloader->onTaskProgress = [this](const network::DownloadTask& task, uint32_t /*step*/,
                                         uint32_t totalBytesReceived, uint32_t totalBytesExpected) {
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

AssetsManagerEx::~AssetsManagerEx() {
    // The callbacks go first, as the downloader is shared and whatever else still holds it must
    // not reach a manager that is being destroyed.
    if (_downloader) {
        _downloader->onTaskError = nullptr;
        _downloader->onTaskProgress = nullptr;
        _downloader->onFileTaskSuccess = nullptr;
    }
    *_alive = false;          // pool work still queued calls nothing back
    _link->manager = nullptr; // events kept by scripts read zeros from now on
    _localManifest = nullptr;
    _tempManifest = nullptr;
    _remoteManifest = nullptr;
    // Only this manager's own mark is cleared: a newer manager stays current.
    if (gCurrentManager == this) gCurrentManager = nullptr;
    _downloader.reset();
}

void AssetsManagerEx::setMaxConcurrentTask(int32_t max) {
    if (max < 1) {
        KS_LOG_ERROR(
            "AssetsManagerEx : setMaxConcurrentTask(%d) refused, no download could start; the "
            "limit stays %d",
            max, _maxConcurrentTask);
        return;
    }
    // Takes effect the next time pumpDownloads runs. Raising the limit starts nothing by itself,
    // and lowering it stops no running download: the pump starts no more until the count has
    // dropped below the new limit.
    _maxConcurrentTask = max;
}

// Checks the folder, stores it with its temporary sibling, and repairs an interrupted install.
// Nothing is stored when it returns false. A caller must run derivePaths after a success, since
// the file paths are built from the folders set here.
bool AssetsManagerEx::useStoragePath(const std::string& storagePath) {
    if (storagePath.find_first_not_of("/\\") == std::string::npos) {
        // No temporary folder can be named after it, and a root storage folder would be
        // emptied by a newer bundle: the manager stays without manifests.
        KS_LOG_ERROR(
            "AssetsManagerEx : the storage path is empty or only separators, the "
            "manager is not usable");
        return false;
    }
    if (storagePath.front() != '/') {
        // The file utilities would look such a path up in the search paths while the
        // downloader puts it in the documents folder and the folders are made in the working
        // folder: the manager would not find its own files.
        KS_LOG_ERROR(
            "AssetsManagerEx : the storage path \"%s\" is relative, the manager is not "
            "usable: give an absolute folder path",
            storagePath.c_str());
        return false;
    }
    std::string folder = storagePath;
    // One trailing separator is dropped: "/data/game/" gives the name "game". From "/data/x//" one
    // slash remains and the name is empty, which is refused below.
    if (folder.back() == '/') folder.pop_back();
    const size_t slash = folder.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        // "x//" names the folder x/ but its temporary and staging folders would be made from
        // an empty last name, inside the storage folder itself.
        KS_LOG_ERROR(
            "AssetsManagerEx : the storage path \"%s\" does not end in a folder name, the "
            "manager is not usable: its temporary folder would lie inside the storage folder",
            storagePath.c_str());
        return false;
    }
    _storagePath = storagePath;
    // The stored path always ends in exactly the slash that siblingFolder cuts off and that the
    // plain appending in derivePaths relies on.
    if (_storagePath.back() != '/') _storagePath += '/';
    _tempStoragePath = _storagePath;
    // The suffix goes in front of the final slash, so the temporary folder lies beside the storage
    // folder and not inside it.
    _tempStoragePath.insert(_tempStoragePath.size() - 1, TEMP_FOLDER_SUFFIX);
    // This has to come before the folders are created. The recovery recognises a switch cut off
    // between its two renames by the missing storage folder; an empty folder made first would look
    // like the finished new release, and the set-aside old one would be deleted.
    recoverInterruptedInstall();
    if (_fileUtils) _fileUtils->createDirectory(_storagePath);
    if (_fileUtils) _fileUtils->createDirectory(_tempStoragePath);
    return true;
}

void AssetsManagerEx::derivePaths() {
    _versionFilePath = _tempStoragePath + VERSION_FILENAME;
    _storedManifestPath = _storagePath + MANIFEST_FILENAME;
    _tempManifestPath = _tempStoragePath + TEMP_MANIFEST_FILENAME;
}

// Chooses between the bundle's manifest and the one stored by an earlier update, then installs the
// chosen one's search paths. It works while no local manifest has been accepted, so it can be
// called again after a failure but not after a success.
bool AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl) {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::loadLocalManifest");
    if (manifestUrl.empty() || _state != State::NO_LOCAL_MANIFEST) return false;
    if (_storagePath.empty() || _fileUtils == nullptr) {
        KS_LOG_ERROR("AssetsManagerEx : no storage folder, the local manifest is not loaded");
        return false;
    }
    _localManifestUrl = manifestUrl;
    _localManifest = new Manifest();
    IntrusivePtr<Manifest> stored;
    // A stored manifest that cannot be read is deleted and treated as absent, which leaves the
    // bundle's manifest as the only candidate.
    if (_fileUtils->isFileExist(_storedManifestPath)) {
        stored = new Manifest();
        stored->parseFile(_storedManifestPath);
        if (!stored->isLoaded()) {
            _fileUtils->removeFile(_storedManifestPath);
            stored = nullptr;
        }
    }
    std::vector<std::string> searchPaths;
    if (stored) {
        // The bundle's manifest is looked up without the stored release's folders.
        searchPaths = _fileUtils->getSearchPaths();
        // With those folders still searched, the same file name could be found in the stored
        // release first, and the release would be compared with itself. One occurrence is taken
        // out for each stored path; the full list is set again right after parsing.
        std::vector<std::string> without = searchPaths;
        for (const std::string& path : stored->getSearchPaths()) {
            const auto it = std::find(without.begin(), without.end(), path);
            if (it != without.end()) without.erase(it);
        }
        _fileUtils->setSearchPaths(without);
    }
    _localManifest->parseFile(manifestUrl);
    if (stored) _fileUtils->setSearchPaths(searchPaths);

    if (_localManifest->isLoaded()) {
        if (stored) {
            // The stored release goes only when the bundle is strictly newer. At equal versions it
            // stays, so its downloaded files remain in use.
            if (_localManifest->isNewerThan(stored.get(), _versionCompareHandle)) {
                // The bundle is newer (an application upgrade): the stored release goes.
                _fileUtils->removeDirectory(_storagePath);
                _fileUtils->createDirectory(_storagePath);
            } else {
                _localManifest = stored;
            }
        }
        // Done after the choice, so that the paths installed are those of the release that will
        // really be used.
        _localManifest->installSearchPaths();
        createWorkingManifests();
        _state = State::IDLE;
    } else {
        // The state stays NO_LOCAL_MANIFEST here, so another manifest can still be loaded. The
        // unloaded object stays in _localManifest, which is why refuseWithoutManifests tests more
        // than the pointer.
        KS_LOG_DEBUG("AssetsManagerEx : No local manifest file found error.\n");
        dispatchUpdateEvent(Code::LOCAL_MANIFEST_MISSING);
    }
    return _localManifest->isLoaded();
}

// Takes a manifest the caller has already parsed and, if given, another storage folder. It makes
// the same choice against the stored release as the other overload, but needs no change to the
// search paths, as nothing of the bundle is looked up here.
bool AssetsManagerEx::loadLocalManifest(Manifest* localManifest, const std::string& storagePath) {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::loadLocalManifest");
    if (localManifest == nullptr || _state != State::NO_LOCAL_MANIFEST) return false;
    if (!localManifest->isLoaded()) return false;
    if (!storagePath.empty()) {
        if (!useStoragePath(storagePath)) return false;
        derivePaths();
    }
    if (_storagePath.empty() || _fileUtils == nullptr) {
        KS_LOG_ERROR("AssetsManagerEx : no storage folder, the local manifest is not loaded");
        return false;
    }
    _initialised = true;
    _localManifest = localManifest;
    if (_fileUtils->isFileExist(_storedManifestPath)) {
        IntrusivePtr<Manifest> stored(new Manifest());
        stored->parseFile(_storedManifestPath);
        if (stored->isLoaded()) {
            if (!_localManifest->isNewerThan(stored.get(), _versionCompareHandle)) {
                _localManifest = stored;
            } else {
                _fileUtils->removeDirectory(_storagePath);
                _fileUtils->createDirectory(_storagePath);
            }
        } else {
            _fileUtils->removeFile(_storedManifestPath);
        }
    }
    _localManifest->installSearchPaths();
    createWorkingManifests();
    if (!_initialised) return false;
    _state = State::IDLE;
    return true;
}

// Reads the manifest left by an unfinished update and makes an empty remote one for the coming
// check to fill. With no such file the temporary manifest is an empty object; with an unreadable
// one it is null and its folder is removed, so later uses test the pointer first.
void AssetsManagerEx::createWorkingManifests() {
    _initialised = true;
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

void AssetsManagerEx::supersede() {
    // Only a manager in the middle of a check or an update has something to say: it goes on
    // with its step but from now on reports nothing, which would look like a silent stop.
    const auto state = static_cast<int32_t>(_state);
    // The test relies on the order of the State values: those from VERSION_PENDING to DOWNLOADING
    // must stay together and in sequence. fetchVersionFile and loadRemoteManifest compare states
    // by order as well.
    const bool busy = _updateEntry != UpdateEntry::NONE ||
                      (state >= static_cast<int32_t>(State::VERSION_PENDING) &&
                       state <= static_cast<int32_t>(State::DOWNLOADING));
    if (busy) logSuperseded();
}

void AssetsManagerEx::logSuperseded() {
    // The line is written once per manager, since otherwise each event held back would repeat it.
    if (_supersededLogged) return;
    _supersededLogged = true;
    KS_LOG_WARNING(
        "AssetsManagerEx : a newer manager is current; this one (state %d) delivers no more "
        "events and starts no downloads",
        static_cast<int32_t>(_state));
}

void AssetsManagerEx::dispatchUpdateEvent(Code code, const std::string& assetId,
                                          const std::string& message, int32_t curleCode,
                                          int32_t curlmCode) {
    // Before the script hears anything, the entry mark is brought up to date, so a handler may
    // call update or checkUpdate from within the event. Progress and finished files leave the mark
    // alone. NEW_VERSION ends a check, but an update goes on past it. The other codes, a failed
    // asset among them, clear it. This happens even with no callback set.
    switch (code) {
    case Code::PROGRESS:
    case Code::ASSET_DONE: break;
    case Code::NEW_VERSION:
        if (_updateEntry == UpdateEntry::CHECK) _updateEntry = UpdateEntry::NONE;
        break;
    default: _updateEntry = UpdateEntry::NONE; break;
    }
    if (!_eventCallback) return;
    if (gCurrentManager != this) {
        logSuperseded();
        return;
    }
    // The pointer holds the event for the length of the callback.
    IntrusivePtr<EventAssetsManagerEx> event(
        new EventAssetsManagerEx("", this, code, assetId, message, curleCode, curlmCode));
    _eventCallback(event.get());
}

// Returns true when the caller must stop, after having reported the missing manifest itself.
bool AssetsManagerEx::refuseWithoutManifests() {
    if (!_initialised) {
        KS_LOG_DEBUG("AssetsManagerEx : Manifests uninited.\n");
        dispatchUpdateEvent(Code::LOCAL_MANIFEST_MISSING);
        return true;
    }
    if (!_localManifest || !_localManifest->isLoaded()) {
        KS_LOG_DEBUG("AssetsManagerEx : No local manifest file found error.\n");
        dispatchUpdateEvent(Code::LOCAL_MANIFEST_MISSING);
        return true;
    }
    return false;
}

// Finds out whether the remote release is newer without downloading its files. The answer arrives
// as an event: at once where the state already holds it, otherwise after the version file and
// perhaps the manifest have come in.
void AssetsManagerEx::checkUpdate() {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::checkUpdate");
    if (_updateEntry != UpdateEntry::NONE) {
        assertionError(__LINE__, "AssetsManagerEx::checkUpdate, updateEntry isn't NONE");
        return;
    }
    if (refuseWithoutManifests()) return;
    _updateEntry = UpdateEntry::CHECK;
    switch (_state) {
    case State::UPDATE_AVAILABLE: dispatchUpdateEvent(Code::NEW_VERSION); break;
    case State::CURRENT: dispatchUpdateEvent(Code::UP_TO_DATE); break;
    case State::FAILED:
        // fetchVersionFile does nothing in a state later than VERSION_PENDING, so a failed manager
        // has to go back to IDLE before it can check again.
        _state = State::IDLE;
        fetchVersionFile();
        break;
    case State::IDLE:
    case State::VERSION_PENDING: fetchVersionFile(); break;
    default: break;
    }
}

// Carries the update on from whatever step the state names, so work a check has already done is
// not repeated. From IDLE it goes through the version file, the manifest, the comparison and the
// downloads; from PREPARED it goes straight to the downloads.
void AssetsManagerEx::update() {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::update");
    if (_updateEntry != UpdateEntry::NONE) {
        assertionError(__LINE__, "AssetsManagerEx::update, updateEntry isn't NONE");
        return;
    }
    if (refuseWithoutManifests()) return;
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
        // After a failed manifest download there is no loaded remote manifest, and the manifest is
        // fetched again. With one at hand, as after loadRemoteManifest, no request is needed.
        if (_remoteManifest && _remoteManifest->isLoaded()) {
            startUpdate();
        } else {
            _state = State::MANIFEST_PENDING;
            fetchManifestFile();
        }
        break;
    case State::DOWNLOADING:
    case State::RESERVED:
    // Nothing is started in these states, so the mark set above is taken back; left in place it
    // would make the next call fail its entry test.
    case State::CURRENT: _updateEntry = UpdateEntry::NONE; break;
    default: break;
    }
}

void AssetsManagerEx::downloadFile(const std::string& url, const std::string& storagePath,
                                   const std::string& identifier) {
    // The temporary folder goes with an unreadable temporary manifest: make it again.
    if (_fileUtils) _fileUtils->createDirectory(directoryOf(storagePath));
    _downloader->createDownloadTask(url, storagePath, identifier);
}

// The version file is a shortcut: it can show that nothing is new without the whole manifest being
// fetched. When the local manifest names no such file, the flow goes on with the manifest itself.
void AssetsManagerEx::fetchVersionFile() {
    if (static_cast<int32_t>(_state) > static_cast<int32_t>(State::VERSION_PENDING)) return;
    const std::string& url = _localManifest->getVersionFileUrl();
    if (!url.empty()) {
        _state = State::VERSION_FETCHING;
        downloadFile(url, _versionFilePath, VERSION_TASK_ID);
        return;
    }
    KS_LOG_DEBUG("AssetsManagerEx : No version file found, step skipped\n");
    _state = State::MANIFEST_PENDING;
    fetchManifestFile();
}

void AssetsManagerEx::readVersionFile() {
    if (_state != State::VERSION_FETCHED) return;
    // Only the version part of the remote manifest is filled here. A file that cannot be read is
    // no failure, because the full manifest fetched next carries the comparison again in
    // parseManifest.
    _remoteManifest->parseVersionFile(_versionFilePath);
    if (_remoteManifest->isVersionLoaded()) {
        if (_localManifest->isNotOlderThan(_remoteManifest.get(), _versionCompareHandle)) {
            _state = State::CURRENT;
            // A remote release that is not newer makes anything left in the temporary folder
            // useless.
            _fileUtils->removeDirectory(_tempStoragePath);
            dispatchUpdateEvent(Code::UP_TO_DATE);
            return;
        }
    } else {
        KS_LOG_DEBUG("AssetsManagerEx : Fail to parse version file, step skipped\n");
    }
    _state = State::MANIFEST_PENDING;
    fetchManifestFile();
}

void AssetsManagerEx::fetchManifestFile() {
    if (_state != State::MANIFEST_PENDING) return;
    // The addresses come from the local manifest, as the remote one has not been read yet.
    const std::string& url = _localManifest->getManifestFileUrl();
    if (!url.empty()) {
        _state = State::MANIFEST_FETCHING;
        downloadFile(url, _tempManifestPath, MANIFEST_TASK_ID);
        return;
    }
    KS_LOG_DEBUG("AssetsManagerEx : No manifest file found, check update failed\n");
    dispatchUpdateEvent(Code::MANIFEST_DOWNLOAD_FAILED);
    _state = State::IDLE;
}

void AssetsManagerEx::parseManifest() {
    if (_state != State::MANIFEST_FETCHED) return;
    _remoteManifest->parseFile(_tempManifestPath);
    if (!_remoteManifest->isLoaded()) {
        KS_LOG_DEBUG("AssetsManagerEx : Error parsing manifest file, %s",
                     _tempManifestPath.c_str());
        dispatchUpdateEvent(Code::MANIFEST_PARSE_FAILED);
        _state = State::IDLE;
        return;
    }
    if (_localManifest->isNotOlderThan(_remoteManifest.get(), _versionCompareHandle)) {
        _state = State::CURRENT;
        _fileUtils->removeDirectory(_tempStoragePath);
        dispatchUpdateEvent(Code::UP_TO_DATE);
        return;
    }
    // prepareUpdateAsync refuses to start in any other state, so this comes before both calls
    // below.
    _state = State::UPDATE_AVAILABLE;
    if (_updateEntry == UpdateEntry::CHECK) {
        // In a check the event waits for the comparison: when the script hears of the new version
        // the state is PREPARED, and calling update from the handler goes directly to the
        // downloads.
        prepareUpdateAsync([this] { dispatchUpdateEvent(Code::NEW_VERSION); });
    } else if (_updateEntry == UpdateEntry::UPDATE) {
        prepareUpdateAsync([this] { beginDownloads(); });
        // In an update the event goes out while the comparison is still queued. It leaves the
        // entry mark at UPDATE, and beginDownloads follows from the continuation.
        dispatchUpdateEvent(Code::NEW_VERSION);
    }
}

// Lets the caller supply the remote manifest, which skips both downloads. It is taken up to the
// state IDLE and so cannot replace a manifest a running step is using. No comparison of files
// starts here; update does that through startUpdate.
bool AssetsManagerEx::loadRemoteManifest(Manifest* remoteManifest) {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::loadRemoteManifest");
    if (!_initialised || remoteManifest == nullptr ||
        static_cast<int32_t>(_state) > static_cast<int32_t>(State::IDLE)) {
        return false;
    }
    if (!remoteManifest->isLoaded()) return false;
    _remoteManifest = remoteManifest;
    if (_localManifest->isNotOlderThan(_remoteManifest.get(), _versionCompareHandle)) {
        _state = State::CURRENT;
        _fileUtils->removeDirectory(_tempStoragePath);
        dispatchUpdateEvent(Code::UP_TO_DATE);
    } else {
        _state = State::UPDATE_AVAILABLE;
        dispatchUpdateEvent(Code::NEW_VERSION);
    }
    return true;
}

void AssetsManagerEx::onError(const std::string& customId, int errorCode, int errorCodeInternal,
                              const std::string& errorStr) {
    // A missing version file costs only the shortcut, so the flow goes on to the manifest. Without
    // the manifest there is nothing to compare, and the manager is FAILED. Any other identifier is
    // the key of an asset, and its failure concerns that one file.
    if (customId == VERSION_TASK_ID) {
        KS_LOG_DEBUG("AssetsManagerEx : Fail to download version file, step skipped\n");
        _state = State::MANIFEST_PENDING;
        fetchManifestFile();
    } else if (customId == MANIFEST_TASK_ID) {
        dispatchUpdateEvent(Code::MANIFEST_DOWNLOAD_FAILED, customId, errorStr, errorCode,
                            errorCodeInternal);
        _state = State::FAILED;
    } else {
        onAssetFailed(customId, errorStr, errorCode, errorCodeInternal);
    }
}

void AssetsManagerEx::onProgress(double total, double downloaded, const std::string& /*url*/,
                                 const std::string& customId) {
    if (customId == VERSION_TASK_ID || customId == MANIFEST_TASK_ID) {
        _percent = static_cast<float>(downloaded * 100.0 / total);
        dispatchUpdateEvent(Code::PROGRESS, customId);
        return;
    }
    // The sum over the files is kept as they report, not walked per report: a release of
    // thousands of files reports many times each.
    const auto known = _bytesByAsset.find(customId);
    if (known != _bytesByAsset.end()) {
        // Reports carry a file's total so far, so only the growth is added: a file that goes from
        // 300 to 500 bytes adds 200 to the sum.
        _bytesByAssetSum += downloaded - known->second;
        known->second = downloaded;
    }
    _downloadedBytes = _bytesByAssetSum;
    if (known == _bytesByAsset.end()) {
        if (_tempManifest)
            _tempManifest->setAssetState(customId, Manifest::DownloadState::IN_PROGRESS);
        _bytesByAsset.emplace(customId, downloaded);
        _bytesByAssetSum += downloaded;
        DownloadUnit& unit = _downloadUnits[customId];
        // The manifest gave no size for this file, so it was left out by queueAllUnits and its
        // first report supplies the size. With two of three files sized beforehand, this report
        // brings the count to three and percentages can begin. Earlier ones would have jumped back
        // whenever a new size enlarged the total.
        if (unit.size == 0.0f) {
            _totalBytes += total;
            ++_sizedFileCount;
            if (_sizedFileCount == _totalFileCount) _allSizesKnown = true;
        }
    }
    // Nothing to divide by when every file is empty; and the whole-percent test compares
    // truncated floats, as a NaN or infinite percentage has no integer value.
    if (!_allSizesKnown || _state != State::DOWNLOADING || !(_totalBytes > 0.0)) return;
    const auto p = static_cast<float>(_downloadedBytes * 100.0 / _totalBytes);
    // Going from 41.2 to 41.9 percent sends nothing, reaching 42.0 does. This keeps the number of
    // events near one hundred, however many reports arrive.
    if (std::trunc(p) == std::trunc(_percent)) return;
    _percent = p;
    dispatchUpdateEvent(Code::PROGRESS, customId);
}

void AssetsManagerEx::onSuccess(const std::string& /*srcUrl*/, const std::string& storagePath,
                                const std::string& customId) {
    if (customId == VERSION_TASK_ID) {
        // The state is set before the next step is called, because readVersionFile and
        // parseManifest both return at once in any other state.
        _state = State::VERSION_FETCHED;
        readVersionFile();
    } else if (customId == MANIFEST_TASK_ID) {
        _state = State::MANIFEST_FETCHED;
        parseManifest();
    } else {
        onAssetDownloaded(customId, storagePath);
    }
}

void AssetsManagerEx::onAssetDownloaded(const std::string& customId,
                                        const std::string& storagePath) {
    // Nothing is installed unchecked: the file must match its asset's md5.
    const ManifestAsset* asset = nullptr;
    if (_remoteManifest) {
        const auto found = _remoteManifest->assetMap().find(customId);
        if (found != _remoteManifest->assetMap().end()) asset = &found->second;
    }
    // An asset missing from the manifest and one with a malformed md5 end the same way, as an
    // empty expected text.
    const std::string expected = asset ? usableMd5(asset->md5) : std::string();
    if (expected.empty()) {
        KS_LOG_ERROR("AssetsManagerEx : %s has no usable md5 in the remote manifest; rejected",
                     customId.c_str());
        _fileUtils->removeFile(storagePath);
        onAssetFailed(customId, VERIFY_FAILED, 0, 0);
        return;
    }
    // The check ends later, when the pointer into the manifest's map may no longer be valid, so
    // the completion works on a copy.
    const ManifestAsset copy = *asset;
    struct Check {
        std::string md5;
    };
    auto check = std::make_shared<Check>();
    FileUtils* files = _fileUtils;
    // The flag is shared and outlives the manager. The completion reads it before it touches a
    // member, and the destructor sets it to false.
    std::shared_ptr<bool> alive = _alive;
    // The first function is the completion, the last one the work on the pool. The work captures
    // the record, the path and the file utilities but not the manager, so a long hash does no harm
    // when the manager is destroyed meanwhile.
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_OTHER,
        [this, alive, check, customId, storagePath, expected, copy](void*) {
            if (!*alive) return; // the manager is gone
            if (check->md5 != expected) {
                KS_LOG_ERROR("AssetsManagerEx : %s does not match its md5; rejected",
                             customId.c_str());
                _fileUtils->removeFile(storagePath);
                onAssetFailed(customId, VERIFY_FAILED, 0, 0);
                return;
            }
            checkDownloadedAsset(customId, storagePath, copy);
        },
        nullptr, [check, files, storagePath] { check->md5 = fileMd5(files, storagePath); });
}

void AssetsManagerEx::checkDownloadedAsset(const std::string& customId,
                                           const std::string& storagePath,
                                           const ManifestAsset& asset) {
    // The script's own check comes after the md5 check has passed, and can still turn the file
    // down.
    if (_verifyCallback && !_verifyCallback(storagePath, asset)) {
        onAssetFailed(customId, VERIFY_FAILED, 0, 0);
        return;
    }
    // An archive is not done when it has arrived: its success is reported by
    // decompressDownloadedZip once its contents are unpacked.
    if (asset.compressed) {
        decompressDownloadedZip(customId, storagePath);
        return;
    }
    onAssetSucceeded(customId);
}

void AssetsManagerEx::prepareUpdate() { prepareUpdateAsync(nullptr); }

// Works out on the pool which files have to be fetched, then runs the continuation on the main
// thread in the state PREPARED. While the state is PREPARING the task reads and writes the
// manifests, and the methods that would replace them or start downloads refuse to run.
void AssetsManagerEx::prepareUpdateAsync(std::function<void()> continuation) {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::prepareUpdate");
    if (_state != State::UPDATE_AVAILABLE) {
        KS_LOG_WARNING("The current state does not need to be updated or is being executed.");
        return;
    }
    _state = State::PREPARING;
    // All counters of an earlier batch start from zero. A failed unit left over here would make
    // pumpDownloads report the new update as incomplete.
    _failedUnits.clear();
    _downloadUnits.clear();
    _bytesByAsset.clear();
    _bytesByAssetSum = 0.0;
    _totalFileCount = _remainingFileCount = _sizedFileCount = 0;
    _percent = _percentByFile = _nextSaveFraction = 0.0f;
    _totalBytes = _downloadedBytes = 0.0;
    _resuming = _allSizesKnown = false;

    // The extra reference keeps the manager, and with it the manifests behind the raw pointers
    // below, until the completion has run. The completion can therefore use its members without
    // testing the alive flag.
    addRef(); // released by the completion
    auto result = std::make_shared<Preparation>();
    // Counted references change only on the main thread: the task works through raw pointers.
    Manifest* temp = _tempManifest.get();
    Manifest* remote = _remoteManifest.get();
    Manifest* local = _localManifest.get();
    FileUtils* files = _fileUtils;
    const std::string tempStoragePath = _tempStoragePath;
    const std::string tempManifestPath = _tempManifestPath;
    // A release of many files takes a while to compare: the script hears how far it got.
    const std::weak_ptr<Scheduler> scheduler = mainThreadScheduler();
    auto reportPrepared = [this, alive = _alive, scheduler](int32_t done, int32_t total) {
        postToMainThreadOrDrop(
            scheduler,
            [this, alive, done, total] {
                // Before the completion, which holds the manager until it has run.
                if (!*alive || _state != State::PREPARING) return;
                dispatchUpdateEvent(
                    Code::PROGRESS, "",
                    StringHelper::formatLarge("Preparing the update: %d of %d files compared.",
                                              done, total));
            },
            "AssetsManagerEx", "a preparation progress event");
    };
    auto task = [result, temp, remote, local, files, tempStoragePath, tempManifestPath,
                 reportPrepared] {
        // Only a temporary manifest of its own resumes: the remote manifest that served as one
        // in a fresh update was read afresh by the next check and has no download states.
        if (temp && temp != remote && temp->isLoaded() && temp->isUpdating() &&
            temp->sameVersionAs(remote)) {
            // The manifest just downloaded has overwritten the file that held the download states.
            // They survive in memory, as createWorkingManifests read them beforehand, and are
            // written back here so that another interruption can resume too.
            temp->saveJson(tempManifestPath);
            temp->collectUnfinishedUnits(result->units);
            result->resuming = true;
            for (const auto& [key, unit] : result->units) {
                if (unit.size > 0) result->totalBytes += unit.size;
            }
            return;
        }
        // Files of some other version must not end up in this release, so the folder is emptied.
        // That also deletes the manifest just downloaded, hence the save. A null pointer means
        // createWorkingManifests has already removed the folder itself.
        if (temp) {
            files->removeDirectory(tempStoragePath);
            files->createDirectory(tempStoragePath);
            remote->saveJson(tempManifestPath);
        }
        result->tempIsRemote = true;
        const auto differences = local->diffWith(remote);
        const auto total = static_cast<int32_t>(
            std::min<size_t>(differences.size(), static_cast<size_t>(INT32_MAX)));
        int32_t checked = 0;
        for (const auto& [key, diff] : differences) {
            // With 25,000 differences the script hears at 10,000 and at 20,000; a smaller update
            // than one step reports nothing.
            if (++checked % PREPARE_PROGRESS_STEP == 0) reportPrepared(checked, total);
            // There is nothing to fetch for a removed asset; stageRelease leaves its file out when
            // it builds the new folder.
            if (diff.type == Manifest::DiffType::REMOVED) continue;
            const ManifestAsset& asset = diff.asset;
            // The md5 is part of the address, so an asset with new contents gets a new address,
            // and a cache that goes by address does not answer with the old bytes. The key serves
            // as the identifier by which the download's callbacks find the unit again.
            result->units.emplace(
                key, DownloadUnit{remote->getPackageUrl() + asset.path + MD5_QUERY + asset.md5,
                                  tempStoragePath + asset.path, key, asset.size});
            remote->setAssetState(key, Manifest::DownloadState::NOT_STARTED);
            result->totalBytes += asset.size;
        }
        // The mark and the NOT_STARTED states are on disk before the first download starts. After
        // a restart they are what the resume test above goes by.
        remote->setUpdating(true);
        remote->saveJson(tempManifestPath);
    };
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_OTHER,
        [this, result, continuation = std::move(continuation)](void*) {
            // From here on both pointers name one object, so the download states set through the
            // temporary manifest are those of the remote one.
            if (result->tempIsRemote) _tempManifest = _remoteManifest;
            _downloadUnits = std::move(result->units);
            _totalFileCount = _remainingFileCount = static_cast<int32_t>(_downloadUnits.size());
            _resuming = result->resuming;
            _totalBytes += result->totalBytes;
            // The continuation needs this state already set, because beginDownloads returns in any
            // other.
            _state = State::PREPARED;
            if (continuation) continuation();
            // Must stay last: it may drop the final reference, and no member can be used after
            // that.
            release();
        },
        nullptr, std::move(task));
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
    // The preparation has already added the known sizes, and queueAllUnits is about to sum them
    // again; without the reset each would count twice.
    _totalBytes = 0.0;
    _state = State::DOWNLOADING;
    const std::string message =
        _resuming
            ? StringHelper::formatLarge(
                  "Resuming from previous unfinished update, %d files remains to be finished.",
                  _totalFileCount)
            : StringHelper::formatLarge("Start to update %d files from remote package.",
                                        _totalFileCount);
    if (gCurrentManager != this) {
        // A manager that is not current starts nothing: its files and folders are the newer
        // manager's to use.
        KS_LOG_ERROR(
            "AssetsManagerEx : a newer manager is current, this one starts none of its %d "
            "downloads",
            _totalFileCount);
        return;
    }
    dispatchUpdateEvent(Code::PROGRESS, "", message);
    queueAllUnits();
}

// Fills the queue and counts the files whose size the manifest gives. With no units at all, as
// when a release only removes files, the pump finds nothing remaining and goes straight on to the
// install.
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

// Runs at the start of a batch and after each file that ends, well or badly. It either starts
// downloads up to the limit or, once no file remains, closes the batch.
void AssetsManagerEx::pumpDownloads() {
    if (_remainingFileCount == 0) {
        if (_tempManifest) _tempManifest->saveJson(_tempManifestPath);
        // Failed files have left the remaining count as well, so zero means that all have ended,
        // not that all succeeded. The failed list makes the difference.
        if (_failedUnits.empty()) {
            if (_state == State::DOWNLOADING) finishUpdate();
        } else {
            _state = State::FAILED;
            dispatchUpdateEvent(Code::UPDATE_INCOMPLETE);
        }
        return;
    }
    // With a limit of 4 and 10 files, four start at once. Each one that ends lowers the active
    // count and calls the pump again, which starts one more until the queue is empty.
    while (_activeTaskCount < _maxConcurrentTask && !_downloadQueue.empty()) {
        const std::string key = _downloadQueue.back();
        _downloadQueue.pop_back();
        ++_activeTaskCount;
        const DownloadUnit unit = _downloadUnits[key];
        _fileUtils->createDirectory(directoryOf(unit.storagePath));
        downloadFile(unit.srcUrl, unit.storagePath, unit.customId);
        if (_tempManifest) _tempManifest->setAssetState(key, Manifest::DownloadState::IN_PROGRESS);
    }
    // Writing the manifest after each file would be slow for a large release, so it is saved when
    // the finished share passes the next save point. That point starts at 0, so the first success
    // already saves. After a kill, files finished since the last save still count as unfinished.
    if (_percentByFile / 100.0f > _nextSaveFraction) {
        if (_tempManifest) _tempManifest->saveJson(_tempManifestPath);
        _nextSaveFraction += SAVE_POINT_INTERVAL;
    }
}

void AssetsManagerEx::onAssetSucceeded(const std::string& customId) {
    if (_tempManifest) _tempManifest->setAssetState(customId, Manifest::DownloadState::DONE);
    // A file that failed in an earlier round leaves the failed list here. This is what lets a
    // retried batch end in an install.
    _failedUnits.erase(customId);
    if (_downloadUnits.count(customId)) {
        --_remainingFileCount;
        // With 8 files of which 5 remain this gives 37.5. It counts files, unlike _percent, which
        // goes by bytes.
        _percentByFile = static_cast<float>(_totalFileCount - _remainingFileCount) * 100.0f /
                         static_cast<float>(_totalFileCount);
        dispatchUpdateEvent(Code::PROGRESS);
    }
    dispatchUpdateEvent(Code::ASSET_DONE, customId);
    _activeTaskCount = std::max(0, _activeTaskCount - 1);
    // Called last, as it may finish the whole update and replace the manifests used above.
    pumpDownloads();
}

void AssetsManagerEx::onAssetFailed(const std::string& customId, const std::string& message,
                                    int errorCode, int errorCodeInternal) {
    const auto unit = _downloadUnits.find(customId);
    if (unit != _downloadUnits.end()) {
        // A failure also counts the file as ended. Otherwise the remaining count would never reach
        // zero and the batch would hang without a final event.
        --_remainingFileCount;
        _failedUnits.emplace(unit->second.customId, unit->second);
    }
    dispatchUpdateEvent(Code::ASSET_FAILED, customId, message, errorCode, errorCodeInternal);
    // Back to NOT_STARTED in the saved states, so a resumed update fetches the file again.
    if (_tempManifest) _tempManifest->setAssetState(customId, Manifest::DownloadState::NOT_STARTED);
    _activeTaskCount = std::max(0, _activeTaskCount - 1);
    pumpDownloads();
}

// Unpacks on the pool into the archive's own folder below the temporary one, so the contents are
// staged like plain downloads. As with the md5 check, the record carries the result over and the
// alive flag guards the completion.
void AssetsManagerEx::decompressDownloadedZip(const std::string& customId,
                                              const std::string& zipPath) {
    struct Unpacking {
        std::string customId;
        std::string zipPath;
        bool succeeded{false};
    };
    auto record = std::make_shared<Unpacking>(Unpacking{customId, zipPath, false});
    FileUtils* files = _fileUtils;
    std::shared_ptr<bool> alive = _alive;
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_OTHER,
        [this, alive, record](void*) {
            if (!*alive) return; // a destroyed manager is not called back
            if (record->succeeded) {
                onAssetSucceeded(record->customId);
                return;
            }
            const std::string message = "Unable to decompress file " + record->zipPath;
            _fileUtils->removeFile(record->zipPath);
            dispatchUpdateEvent(Code::UNZIP_FAILED, "", message);
            onAssetFailed(record->customId, message, 0, 0);
        },
        nullptr,
        [record, files] {
            record->succeeded = decompressWith(files, record->zipPath);
            // The archive goes whether or not it unpacked: stageRelease takes what it finds in the
            // temporary folder, and the archive itself is no file of the release.
            files->removeFile(record->zipPath);
        });
}

void AssetsManagerEx::downloadFailedAssets() {
    KS_CHECK_MAIN_THREAD("AssetsManagerEx::downloadFailedAssets");
    KS_LOG_DEBUG("AssetsManagerEx : Start update %lu failed assets.\n",
                 static_cast<unsigned long>(_failedUnits.size()));
    // A copy, because the list changes while the batch runs: each success erases its entry. The
    // list is not cleared here, so what fails again simply stays in it for the next call.
    const DownloadUnits failed = _failedUnits;
    startDownloadingUnits(failed);
}

void AssetsManagerEx::startDownloadingUnits(const DownloadUnits& units) {
    if (!_initialised) {
        KS_LOG_DEBUG("AssetsManagerEx : Manifests uninited.\n");
        dispatchUpdateEvent(Code::LOCAL_MANIFEST_MISSING);
        return;
    }
    // While preparing the pool owns the manifests. With nothing to fetch, only an install that
    // stopped part-way (FAILED) is finished: elsewhere no file of the remote release is in the
    // temporary folder, and installing it would report an update done that never happened.
    if (_state == State::DOWNLOADING || _state == State::PREPARING || !_localManifest ||
        !_localManifest->isLoaded() || !_remoteManifest || !_remoteManifest->isLoaded() ||
        (units.empty() && _state != State::FAILED)) {
        return;
    }
    // Set for an empty list too, because finishDownloadBatch installs only in this state.
    _state = State::DOWNLOADING;
    _downloadUnits.clear();
    _bytesByAsset.clear();
    _bytesByAssetSum = 0.0;
    _percent = _percentByFile = _nextSaveFraction = 0.0f;
    _sizedFileCount = 0;
    _totalBytes = _downloadedBytes = 0.0;
    _allSizesKnown = false;
    _totalFileCount = _remainingFileCount = static_cast<int32_t>(units.size());
    if (!units.empty()) {
        _downloadUnits = units;
        queueAllUnits();
    } else {
        // This is the retry of an install that failed after all files had arrived: nothing is
        // fetched, and the staging and the switch are tried again.
        finishDownloadBatch();
    }
}

void AssetsManagerEx::finishDownloadBatch() {
    if (_tempManifest) _tempManifest->saveJson(_tempManifestPath);
    if (!_failedUnits.empty()) {
        _state = State::FAILED;
        dispatchUpdateEvent(Code::UPDATE_INCOMPLETE);
    } else if (_state == State::DOWNLOADING) {
        finishUpdate();
    }
}

void AssetsManagerEx::failInstall(const std::string& reason) {
    // The temporary folder and manifest stay: downloadFailedAssets, or a new manager resuming
    // the update, installs again.
    KS_LOG_ERROR("AssetsManagerEx : the update could not be installed: %s", reason.c_str());
    // FAILED is the one state in which startDownloadingUnits accepts an empty list, so
    // downloadFailedAssets can repeat the install.
    _state = State::FAILED;
    dispatchUpdateEvent(Code::UPDATE_INCOMPLETE);
}

// The new release is put together in a folder beside the storage folder (the downloads and
// the old release's files that stay, as hard links), its manifest last; one rename then makes
// it the storage folder. A kill at any point leaves the old release or the new one whole, and
// the next start completes or drops the switch (recoverInterruptedInstall).
void AssetsManagerEx::finishUpdate() {
    // Worked out before the local manifest is replaced further down, as it has to describe the
    // step from the old release to the new.
    const auto diff = _localManifest->diffWith(_remoteManifest.get());
    std::string reason;
    if (!stageRelease(diff, &reason)) {
        std::error_code code;
        // A half-built folder is of no use. The downloads it links to still have their names in
        // the temporary folder.
        fs::remove_all(siblingFolder(NEXT_FOLDER_SUFFIX), code);
        failInstall(reason);
        return;
    }
    if (!switchToStagedRelease()) {
        failInstall("cannot make " + siblingFolder(NEXT_FOLDER_SUFFIX) + " the storage folder");
        return;
    }
    if (_tempManifest) _tempManifest->setUpdating(false);
    // These steps depend on their order: the remote manifest becomes the local one, gets the
    // storage folder as its root because its files now lie there, and only then installs its
    // search paths. The state follows, so a handler of the final event already sees CURRENT.
    _localManifest = _remoteManifest;
    _localManifest->setManifestRoot(_storagePath);
    _remoteManifest = nullptr;
    _localManifest->installSearchPaths();
    _state = State::CURRENT;
    dispatchUpdateEvent(Code::UPDATE_DONE);
}

std::string AssetsManagerEx::siblingFolder(const char* suffix) const {
    // For "/data/game/" this gives "/data/game" followed by the suffix; an empty suffix gives the
    // storage folder without its slash. All these folders share one parent, so switching between
    // them is a matter of renaming.
    return _storagePath.substr(0, _storagePath.size() - 1) + suffix;
}

bool AssetsManagerEx::stageRelease(const std::unordered_map<std::string, Manifest::AssetDiff>& diff,
                                   std::string* reason) {
    const fs::path next = siblingFolder(NEXT_FOLDER_SUFFIX);
    const fs::path storage = _storagePath;
    const fs::path temp = _tempStoragePath;
    std::error_code code;
    fs::remove_all(next, code); // a staging that did not finish
    // A result of false means the folder was still there after the removal. Old contents would
    // then mix with the new release, so this counts as a failure even without an error code.
    if (!fs::create_directories(next, code) || code) {
        *reason = "cannot create " + next.string();
        return false;
    }
    std::set<std::string> staged;
    auto stage = [&](const fs::path& from, const std::string& relative, bool folder) {
        const fs::path to = next / relative;
        if (folder) {
            // The same folder may come up among the downloads and again in the old release;
            // creating it a second time gives no error.
            fs::create_directories(to, code);
            if (!code && fs::is_directory(to)) return true;
        } else if (linkOrCopy(from, to)) {
            // Recorded for files only. The pass over the old release looks here to see which files
            // a download has replaced.
            staged.insert(relative);
            return true;
        }
        *reason = "cannot stage " + from.string() + " as " + to.string();
        return false;
    };
    // The downloads; the manager's own files and what downloads leave beside their files are
    // no files of the release.
    for (const auto& [relative, folder] : entriesBelow(temp)) {
        if (relative == TEMP_MANIFEST_FILENAME || relative == VERSION_FILENAME ||
            (!folder && isDownloadLeftover(relative))) {
            continue;
        }
        if (!stage(temp / relative, relative, folder)) return false;
    }
    std::set<std::string> removed;
    for (const auto& [key, entry] : diff) {
        if (entry.type == Manifest::DiffType::REMOVED) removed.insert(entry.asset.path);
    }
    // The old release's files that the new one keeps. A folder where the manifest goes stays,
    // and makes the install fail below rather than vanish.
    for (const auto& [relative, folder] : entriesBelow(storage)) {
        // Say the old release has a.png, b.png and c.png, the update downloads a new a.png and
        // removes b.png. Then a.png is already staged, b.png is in the removed set, and only c.png
        // is taken over from the old folder.
        if (staged.count(relative) || (!folder && removed.count(relative))) continue;
        // The old manifest is not linked: its name in the new folder would mark an unfinished
        // staging as complete, and writing the new one through a shared link could change the old
        // release.
        if (!folder && relative == MANIFEST_FILENAME) continue;
        if (!stage(storage / relative, relative, folder)) return false;
    }
    // The manifest last: a staged folder with its manifest is complete.
    const std::string manifest = (next / MANIFEST_FILENAME).string();
    // The saved temporary manifest is copied as it stands; if that file is missing, the one in
    // memory is written out.
    const bool written = _fileUtils->isFileExist(_tempManifestPath)
                             ? _fileUtils->writeStringToFile(
                                   _fileUtils->getStringFromFile(_tempManifestPath), manifest)
                             : (_tempManifest && _tempManifest->saveJson(manifest));
    if (!written) {
        *reason = "cannot move the manifest to " + manifest;
        return false;
    }
    return true;
}

// Sets the old release aside, then moves the staged one into its place. Between the two renames
// there is no storage folder, the moment recoverInterruptedInstall looks for at the next start.
bool AssetsManagerEx::switchToStagedRelease() {
    const fs::path storage = siblingFolder("");
    const fs::path previous = siblingFolder(PREVIOUS_FOLDER_SUFFIX);
    const fs::path next = siblingFolder(NEXT_FOLDER_SUFFIX);
    std::error_code code;
    // A folder cannot be renamed onto one that still has contents, so a set-aside release from
    // earlier has to go first.
    fs::remove_all(previous, code);
    fs::rename(storage, previous, code);
    if (code) return false;
    fs::rename(next, storage, code);
    if (code) {
        fs::rename(previous, storage, code); // the old release stays current
        return false;
    }
    // The downloads before the old release: while the old one is still there, the next start
    // knows the switch happened and clears both.
    fs::remove_all(fs::path(_tempStoragePath), code);
    fs::remove_all(previous, code);
    return true;
}

// Completes a switch a kill interrupted, before anything reads the storage folder: a complete
// staged release becomes current, an incomplete one goes (its downloads are still in the
// temporary folder, so the next update installs again).
void AssetsManagerEx::recoverInterruptedInstall() {
    const fs::path storage = siblingFolder("");
    const fs::path previous = siblingFolder(PREVIOUS_FOLDER_SUFFIX);
    const fs::path next = siblingFolder(NEXT_FOLDER_SUFFIX);
    std::error_code code;
    // stageRelease writes the manifest last, so its presence shows that everything before it was
    // staged.
    const bool staged = fs::is_regular_file(next / MANIFEST_FILENAME, code);
    if (fs::exists(previous, code)) {
        if (!fs::exists(storage, code)) {
            // The kill came between the two renames. A complete staged release moves in and the
            // update is done; otherwise the old release goes back under its own name.
            fs::rename(staged ? next : previous, storage, code);
            if (code) {
                KS_LOG_ERROR("AssetsManagerEx : cannot restore the storage folder %s",
                             storage.string().c_str());
                return;
            }
        }
        // Asked a second time because the rename above may have used up this folder. If it is
        // still there, the storage folder holds the new release, and both the old one and the
        // downloads can go.
        if (fs::exists(previous, code)) { // the new release is in place
            fs::remove_all(fs::path(_tempStoragePath), code);
            fs::remove_all(previous, code);
        }
        // Deletes an incomplete staging. If the staged folder has just become the storage folder,
        // nothing is left under this name.
        fs::remove_all(next, code);
        return;
    }
    if (!fs::exists(next, code)) return;
    // No release was set aside, so the kill came before the first rename. A complete staging is
    // switched in now; an incomplete one, or one whose switch fails, is removed below.
    if (staged && fs::exists(storage, code)) {
        KS_LOG_INFO("AssetsManagerEx : completing the install staged in %s", next.string().c_str());
        if (switchToStagedRelease()) return;
    }
    fs::remove_all(next, code);
}

std::string AssetsManagerEx::directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // "a/b/c.png" gives "a/b", and "a/b/" gives "a/b" too, which decompressWith relies on for
    // folder entries. A path without a separator comes back unchanged.
    return slash == std::string::npos ? path : path.substr(0, slash);
}

bool AssetsManagerEx::decompress(const std::string& zipPath) {
    return decompressWith(_fileUtils, zipPath);
}

// Unpacks each entry in archive order below the folder that holds the zip and stops at the first
// failure. The file being written is then removed, but entries finished earlier stay. It uses no
// member, so it can run on the pool after its manager is gone.
bool AssetsManagerEx::decompressWith(FileUtils* files, const std::string& zipPath) {
    const size_t slash = zipPath.find_last_of("/\\");
    if (slash == std::string::npos) {
        KS_LOG_DEBUG("AssetsManagerEx : no root path specified for zip file %s\n", zipPath.c_str());
        return false;
    }
    if (files == nullptr) {
        KS_LOG_ERROR("AssetsManagerEx : no file utilities to unpack %s", zipPath.c_str());
        return false;
    }
    // The separator is kept, so names can be appended directly: "/data/t/p.zip" gives "/data/t/".
    const std::string root = zipPath.substr(0, slash + 1);
    const std::string suitable = files->getSuitableFOpen(zipPath);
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
    // Opening the archive makes its first entry the current one, so the step to the next comes at
    // the end of a pass and is left out after the last: three entries need two steps.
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
        // Built with the stored length, so a zero byte within the name stays visible to the test
        // below. As a C string the name would end there, and a different name from the stored one
        // would be checked.
        const std::string name = fits ? std::string(fileName, info.size_filename) : std::string();
        if (!fits || name.find('\0') != std::string::npos || !isSafeEntryName(name)) {
            KS_LOG_DEBUG("AssetsManagerEx : can not extract file %s\n",
                         fits ? name.c_str() : fileName);
            unzClose(zip);
            return false;
        }
        const std::string fullPath = root + name;
        const bool folderEntry = name.back() == '/' || name.back() == '\\';
        if (folderEntry) {
            if (!files->createDirectory(directoryOf(fullPath))) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create directory %s\n", fullPath.c_str());
                unzClose(zip);
                return false;
            }
        }
        if (!folderEntry) {
            const std::string dir = directoryOf(fullPath);
            // Archives need not list their folders, so the folder of a file is created when it is
            // missing.
            if (!files->isDirectoryExist(dir) && !files->createDirectory(dir)) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create directory %s\n", fullPath.c_str());
                unzClose(zip);
                return false;
            }
            if (unzOpenCurrentFile(zip) != UNZ_OK) {
                KS_LOG_DEBUG("AssetsManagerEx : can not extract file %s\n", name.c_str());
                unzClose(zip);
                return false;
            }
            FILE* out = std::fopen(files->getSuitableFOpen(fullPath).c_str(), "wb");
            if (out == nullptr) {
                KS_LOG_DEBUG(
                    "AssetsManagerEx : can not create decompress destination file %s "
                    "(errno: %d)\n",
                    fullPath.c_str(), errno);
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            int read = 0;
            bool written = true;
            // The read returns 0 at the end of the entry and a negative code on an error. The loop
            // stops at both, and the code after it tells them apart.
            while ((read = unzReadCurrentFile(zip, buffer, BUFFER_SIZE)) > 0) {
                if (std::fwrite(buffer, 1, static_cast<size_t>(read), out) !=
                    static_cast<size_t>(read)) {
                    written = false;
                    break;
                }
            }
            // Bytes may still sit in the stream's buffer, so a full disk can show up as late as
            // this. Closing comes before the error tests, which leaves the file closed wherever it
            // is removed.
            const bool closed = std::fclose(out) == 0;
            if (read < 0) {
                files->removeFile(fullPath);
                KS_LOG_DEBUG("AssetsManagerEx : can not read zip file %s, error code is %d\n",
                             name.c_str(), read);
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            // A short write is a failure too: the file would be cut silently.
            if (!written || !closed) {
                files->removeFile(fullPath);
                KS_LOG_DEBUG("AssetsManagerEx : can not write decompressed file %s\n",
                             fullPath.c_str());
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            // Bytes that inflate cleanly but fail the entry's checksum are corrupt as well.
            const int crc = unzCloseCurrentFile(zip);
            // The checksum can be judged only once the entry has been read to its end, so it is
            // the result of closing the entry and not of the reads.
            if (crc == UNZ_CRCERROR) {
                files->removeFile(fullPath); // corrupt bytes stay nowhere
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
