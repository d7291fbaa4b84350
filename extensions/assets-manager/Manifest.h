#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {
class FileUtils;
} // namespace ks

namespace ks::extension {

struct ManifestAsset {
    std::string md5;
    std::string path;
    bool compressed{false};
    float size{0.0f};
    int32_t downloadState{3};
};

struct DownloadUnit {
    std::string srcUrl;
    std::string storagePath;
    std::string customId;
    float size{0.0f};
};
using DownloadUnits = std::unordered_map<std::string, DownloadUnit>;

// Positive when versionA is newer, 0 when equal, negative when older.
using VersionCompareHandle =
    std::function<int(const std::string& versionA, const std::string& versionB)>;

// "%d.%d.%d.%d" components, missing ones 0; a text that is not empty and has no number compares
// byte-wise; an empty or blank text is 0.0.0.0. 1 / 0 / -1.
int compareVersionStrings(const std::string& a, const std::string& b);

// True when a path stays inside the folder it is relative to: not absolute ("/" or "\\" first)
// and without a ".." component ("/" and "\\" both separate).
bool isContainedPath(const std::string& path);

// The suffix of the downloader's resume data beside a file: no downloaded file may take it.
inline constexpr const char* RESUME_DATA_SUFFIX = ".tmp";

// True when an asset path names a file inside its folder: contained, with a last component
// that is a name (not "", "." or ".."), and not the resume data of another file.
bool isAssetFilePath(const std::string& path);

// A hot-update manifest: the release's URLs, version, assets and search paths, with the parsed
// JSON document for writing the temporary manifest back. No lock: main thread, or the manager's
// preparation on the task pool while the main thread leaves it alone.
class Manifest : public RefCounted {
public:
    enum class DownloadState : int32_t {
        NOT_STARTED = 0,
        IN_PROGRESS = 1,
        DONE = 2,
        NOT_MARKED = 3
    };
    enum class DiffType : int32_t { NEW = 0, REMOVED = 1, CHANGED = 2 };
    struct AssetDiff {
        ManifestAsset asset;
        DiffType type;
    };

    explicit Manifest(const std::string& manifestUrl = "");
    Manifest(const std::string& content, const std::string& manifestRoot);
    ~Manifest() override;

    void parseFile(const std::string& manifestUrl);
    void parseJSONString(const std::string& content, const std::string& manifestRoot);
    void parseVersionFile(const std::string& versionUrl);

    bool isVersionLoaded() const { return _versionLoaded; }
    bool isLoaded() const { return _loaded; }
    bool isUpdating() const { return _updating; }
    const std::string& getPackageUrl() const { return _packageUrl; }
    const std::string& getManifestFileUrl() const { return _remoteManifestUrl; }
    const std::string& getVersionFileUrl() const { return _remoteVersionUrl; }
    const std::string& getVersion() const { return _version; }
    const std::string& getManifestRoot() const { return _manifestRoot; }
    // The manager moves an installed manifest to its storage folder.
    void setManifestRoot(const std::string& root) { _manifestRoot = root; }
    const std::unordered_map<std::string, ManifestAsset>& assetMap() const { return _assets; }
    const std::vector<std::string>& getGroups() const { return _groups; }
    const std::unordered_map<std::string, std::string>& getGroupVersions() const {
        return _groupVersions;
    }
    const std::string& getEngineVersion() const { return _engineVersion; }
    std::vector<std::string> getSearchPaths() const;

    void setUpdating(bool isUpdating);
    void setAssetState(const std::string& key, DownloadState state);
    // False when the file could not be written whole (the previous one stays).
    bool saveJson(const std::string& path);

    bool isNewerThan(const Manifest* other, const VersionCompareHandle& handle) const;
    bool isNotOlderThan(const Manifest* other, const VersionCompareHandle& handle) const;
    bool sameVersionAs(const Manifest* other) const;
    std::unordered_map<std::string, AssetDiff> diffWith(const Manifest* other) const;
    void collectUnfinishedUnits(DownloadUnits& units) const;
    void installSearchPaths();

    // The result of the last parse attempt: 0 when it succeeded.
    int lastParseError() const { return _parseError; }

private:
    struct Document; // the RapidJSON document, kept out of this header

    void reset();
    void readJsonFile(const std::string& url);
    // True when the text parsed (the document then holds it).
    bool parseJsonText(const std::string& content);
    void readVersionKeys();
    void readManifestKeys();
    bool documentIsObject() const;
    int compareWith(const Manifest* other, const VersionCompareHandle& handle) const;

    bool _versionLoaded{false};
    bool _loaded{false};
    bool _updating{false};
    FileUtils* _fileUtils{nullptr};
    std::string _manifestRoot;
    std::string _packageUrl;
    std::string _remoteManifestUrl;
    std::string _remoteVersionUrl;
    std::string _version;
    std::vector<std::string> _groups;
    std::unordered_map<std::string, std::string> _groupVersions;
    std::string _engineVersion;
    std::unordered_map<std::string, ManifestAsset> _assets;
    std::vector<std::string> _searchPaths;
    std::unique_ptr<Document> _json;
    int _parseError{0};
};

} // namespace ks::extension
