#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <rapidjson/fwd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {
class FileUtils;
}

namespace ks::extension {

// One file of a release as its manifest lists it.
struct ManifestAsset {
    std::string md5; // compared as text only
    std::string path; // relative to the manifest root and to the package URL
    bool compressed{false};
    float size{0.0f};
    int32_t downloadState{3}; // a Manifest::DownloadState
};

// One file to fetch: where from, where to, under which asset key.
struct DownloadUnit {
    std::string srcUrl;
    std::string storagePath;
    std::string customId;
    float size{0.0f};
};

using DownloadUnits = std::unordered_map<std::string, DownloadUnit>;

// Positive when versionA is newer, 0 when equal, negative when older.
using VersionCompareHandle = std::function<int(const std::string& versionA,
                                               const std::string& versionB)>;

// The default version rule: up to four dot-separated integers ("1.2" equals "1.2.0.0", "1.10" is
// newer than "1.9"); a text that starts with no number compares byte-wise. Returns 1, 0 or -1.
int compareVersionStrings(const std::string& a, const std::string& b);

// A hot-update release: its URLs, version, assets and search paths, plus the parsed JSON document,
// which the temporary manifest of an update keeps its per-asset download states in. No lock: the
// main thread uses it, or one pool thread while the main thread leaves it alone.
class Manifest : public RefCounted {
public:
    enum class DownloadState : int32_t {
        NOT_STARTED = 0,
        IN_PROGRESS = 1,
        DONE = 2,
        NOT_MARKED = 3,
    };

    enum class DiffType : int32_t {
        NEW = 0,
        REMOVED = 1,
        CHANGED = 2,
    };

    struct AssetDiff {
        ManifestAsset asset;
        DiffType type{DiffType::NEW};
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
    const std::vector<std::string>& getGroups() const { return _groups; }
    const std::unordered_map<std::string, std::string>& getGroupVersions() const {
        return _groupVersions;
    }
    const std::string& getEngineVersion() const { return _engineVersion; }
    const std::unordered_map<std::string, ManifestAsset>& assetMap() const { return _assets; }

    // manifestRoot, then each search path from the last to the first, below manifestRoot.
    std::vector<std::string> getSearchPaths() const;
    // Puts the manifest's folders in front of the engine's search paths.
    void installSearchPaths();

    void setUpdating(bool isUpdating);
    void setAssetState(const std::string& key, DownloadState state);
    void saveJson(const std::string& path);

    bool isNewerThan(const Manifest& other, const VersionCompareHandle& handle) const;
    bool isNotOlderThan(const Manifest& other, const VersionCompareHandle& handle) const;
    bool sameVersionAs(const Manifest& other) const;

    std::unordered_map<std::string, AssetDiff> diffWith(const Manifest& other) const;
    void collectUnfinishedUnits(DownloadUnits& units) const;

    // The manager moves an installed release's root to its storage folder.
    void setManifestRoot(const std::string& root) { _manifestRoot = root; }

    // The result of the last parse attempt (0 when it succeeded), and where it stopped.
    int32_t getParseErrorCode() const { return _parseErrorCode; }
    size_t getParseErrorOffset() const { return _parseErrorOffset; }

private:
    void reset();
    // Whether the file's text parsed (into the document).
    bool readJsonFile(const std::string& url);
    bool parseJsonText(const std::string& content);
    void readVersionKeys();
    void readManifestKeys();
    ManifestAsset readAsset(const std::string& key, const rapidjson::Value& json) const;
    int compareWith(const Manifest& other, const VersionCompareHandle& handle) const;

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
    std::unique_ptr<rapidjson::Document> _document; // never null; a JSON null until a parse
    int32_t _parseErrorCode{0};
    size_t _parseErrorOffset{0};
};

// Whether a path from a manifest stays inside the folder it is joined to: not absolute, no ".."
// component ("/" and "\\" both separate components).
bool isContainedRelativePath(const std::string& path);

} // namespace ks::extension
