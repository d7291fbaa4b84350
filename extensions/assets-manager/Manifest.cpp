#include "extensions/assets-manager/Manifest.h"

#include "kestrel/core/platform/AtomicFile.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/BoundedJson.h"
#include "kestrel/foundation/Log.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ks::extension {

struct Manifest::Document {
    rapidjson::Document doc;
    // Where each asset's entry sits among the members of the document's "assets" object, so
    // that recording the states of a release's assets is linear, not quadratic. Made on first
    // use after each parse; positions, not pointers, so a member added to the root (which may
    // move the "assets" value) changes nothing.
    std::unordered_map<std::string, rapidjson::SizeType> assetIndex;
    bool indexed{false};

    void reindex() {
        assetIndex.clear();
        indexed = false;
    }

    // The entry of `key` in `assets` (the first member of that name, as a search would find),
    // or null.
    rapidjson::Value* assetEntry(rapidjson::Value& assets, const std::string& key) {
        if (!indexed) {
            assetIndex.clear();
            rapidjson::SizeType position = 0;
            for (const auto& member : assets.GetObject()) {
                assetIndex.emplace(
                    std::string(member.name.GetString(), member.name.GetStringLength()),
                    position++);
            }
            indexed = true;
        }
        const auto found = assetIndex.find(key);
        if (found == assetIndex.end() || found->second >= assets.MemberCount()) return nullptr;
        auto& member = assets.MemberBegin()[found->second];
        // The index is only a shortcut: a stale position is never taken for another entry.
        if (member.name.GetStringLength() != key.size() ||
            std::memcmp(member.name.GetString(), key.data(), key.size()) != 0) {
            return nullptr;
        }
        return &member.value;
    }
};

namespace {

constexpr const char* KEY_PACKAGE_URL = "packageUrl";
constexpr const char* KEY_MANIFEST_URL = "remoteManifestUrl";
constexpr const char* KEY_VERSION_URL = "remoteVersionUrl";
constexpr const char* KEY_VERSION = "version";
constexpr const char* KEY_GROUP_VERSIONS = "groupVersions";
constexpr const char* KEY_ENGINE_VERSION = "engineVersion";
constexpr const char* KEY_UPDATING = "updating";
constexpr const char* KEY_ASSETS = "assets";
constexpr const char* KEY_SEARCH_PATHS = "searchPaths";
constexpr const char* KEY_MD5 = "md5";
constexpr const char* KEY_PATH = "path";
constexpr const char* KEY_COMPRESSED = "compressed";
constexpr const char* KEY_SIZE = "size";
constexpr const char* KEY_DOWNLOAD_STATE = "downloadState";

// Up to four "%d" components separated by "."; returns how many were read (-1 for a blank text).
int scanVersion(const std::string& text, long long out[4]) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return -1;
    int count = 0;
    while (count < 4) {
        size_t j = i;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const size_t digits = j;
        long long value = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            value = std::min<long long>(value * 10 + (text[j] - '0'), INT_MAX + 1LL);
            ++j;
        }
        if (j == digits) break;
        if (text[i] == '-') value = -value;
        out[count++] = std::clamp<long long>(value, INT_MIN, INT_MAX);
        if (count == 4 || j >= text.size() || text[j] != '.') break;
        i = j + 1;
    }
    return count;
}

bool isString(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString();
}

std::string stringOf(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

} // namespace

int compareVersionStrings(const std::string& a, const std::string& b) {
    long long va[4] = {0, 0, 0, 0};
    long long vb[4] = {0, 0, 0, 0};
    const int na = scanVersion(a, va);
    const int nb = scanVersion(b, vb);
    if (na == 0 || nb == 0) {
        const int r = a.compare(b);
        return r > 0 ? 1 : (r < 0 ? -1 : 0);
    }
    for (int i = 0; i < 4; ++i) {
        if (va[i] != vb[i]) return va[i] > vb[i] ? 1 : -1;
    }
    return 0;
}

bool isContainedPath(const std::string& path) {
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
    size_t start = 0;
    while (true) {
        const size_t end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0) {
            return false;
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool isAssetFilePath(const std::string& path) {
    if (!isContainedPath(path)) return false;
    const size_t slash = path.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != ".." && !last.ends_with(RESUME_DATA_SUFFIX);
}

Manifest::Manifest(const std::string& manifestUrl)
    : _fileUtils(FileUtils::getInstance()), _json(std::make_unique<Document>()) {
    if (!manifestUrl.empty()) parseFile(manifestUrl);
}

Manifest::Manifest(const std::string& content, const std::string& manifestRoot)
    : _fileUtils(FileUtils::getInstance()), _json(std::make_unique<Document>()) {
    if (!content.empty()) parseJSONString(content, manifestRoot);
}

Manifest::~Manifest() = default;

bool Manifest::documentIsObject() const { return _json->doc.IsObject(); }

void Manifest::reset() {
    if (!_versionLoaded && !_loaded) return;
    _groups.clear();
    _groupVersions.clear();
    _remoteManifestUrl.clear();
    _remoteVersionUrl.clear();
    _version.clear();
    _engineVersion.clear();
    _versionLoaded = false;
    if (_loaded) {
        _assets.clear();
        _searchPaths.clear();
        _loaded = false;
    }
}

void Manifest::readJsonFile(const std::string& url) {
    reset();
    if (_fileUtils == nullptr || !_fileUtils->isFileExist(url)) return;
    const std::string content = _fileUtils->getStringFromFile(url);
    if (content.empty()) {
        KS_LOG_DEBUG("Fail to retrieve local file content: %s\n", url.c_str());
        return;
    }
    parseJsonText(content);
}

bool Manifest::parseJsonText(const std::string& content) {
    if (content.empty()) {
        KS_LOG_DEBUG("Fail to parse empty json content.");
        return false;
    }
    // Parsed aside: a failed parse keeps the document of the last good one. Manifests are
    // downloaded: the parse is bounded in depth and does not recurse.
    rapidjson::Document parsed;
    if (!parseBoundedJson(parsed, content.data(), content.size())) {
        // The bounded parse says why; a flat scan (no document, no recursion) says where.
        rapidjson::MemoryStream stream(content.data(), content.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
        rapidjson::BaseReaderHandler<> sink;
        rapidjson::Reader reader;
        const rapidjson::ParseResult scan =
            reader.Parse<rapidjson::kParseIterativeFlag>(input, sink);
        // Well-formed but nested too deep: stopped on purpose.
        _parseError = scan.IsError() ? static_cast<int>(scan.Code())
                                     : static_cast<int>(rapidjson::kParseErrorTermination);
        const size_t offset = scan.IsError() ? scan.Offset() : 0;
        const size_t from = offset > 0 ? std::min(offset - 1, content.size()) : 0;
        const std::string near = content.substr(from, 10);
        KS_LOG_DEBUG("File parse error %d at <%s>\n", _parseError, near.c_str());
        return false;
    }
    _parseError = 0;
    _json->doc.Swap(parsed);
    _json->reindex();
    return true;
}

void Manifest::parseFile(const std::string& manifestUrl) {
    reset();
    if (_fileUtils == nullptr || !_fileUtils->isFileExist(manifestUrl)) return;
    const std::string content = _fileUtils->getStringFromFile(manifestUrl);
    if (content.empty()) {
        KS_LOG_DEBUG("Fail to retrieve local file content: %s\n", manifestUrl.c_str());
        return;
    }
    if (!parseJsonText(content) || !documentIsObject()) return;
    const size_t slash = manifestUrl.find_last_of("/\\");
    if (slash != std::string::npos) _manifestRoot = manifestUrl.substr(0, slash + 1);
    readManifestKeys();
}

void Manifest::parseJSONString(const std::string& content, const std::string& manifestRoot) {
    if (content.empty()) return;
    if (!parseJsonText(content) || !documentIsObject()) return;
    _manifestRoot = manifestRoot;
    readManifestKeys();
}

void Manifest::parseVersionFile(const std::string& versionUrl) {
    readJsonFile(versionUrl);
    if (documentIsObject()) readVersionKeys();
}

void Manifest::readVersionKeys() {
    const rapidjson::Value& root = _json->doc;
    if (isString(root, KEY_MANIFEST_URL)) _remoteManifestUrl = stringOf(root, KEY_MANIFEST_URL);
    if (isString(root, KEY_VERSION_URL)) _remoteVersionUrl = stringOf(root, KEY_VERSION_URL);
    if (isString(root, KEY_VERSION)) _version = stringOf(root, KEY_VERSION);
    const auto groups = root.FindMember(KEY_GROUP_VERSIONS);
    if (groups != root.MemberEnd() && groups->value.IsObject() && groups->value.MemberCount() > 0) {
        for (const auto& member : groups->value.GetObject()) {
            const std::string id(member.name.GetString(), member.name.GetStringLength());
            const std::string version =
                member.value.IsString()
                    ? std::string(member.value.GetString(), member.value.GetStringLength())
                    : std::string("0");
            _groups.push_back(id);
            _groupVersions.emplace(id, version);
        }
    }
    if (isString(root, KEY_ENGINE_VERSION)) _engineVersion = stringOf(root, KEY_ENGINE_VERSION);
    const auto updating = root.FindMember(KEY_UPDATING);
    if (updating != root.MemberEnd() && updating->value.IsBool())
        _updating = updating->value.GetBool();
    _versionLoaded = true;
}

void Manifest::readManifestKeys() {
    readVersionKeys();
    const rapidjson::Value& root = _json->doc;
    if (isString(root, KEY_PACKAGE_URL)) {
        _packageUrl = stringOf(root, KEY_PACKAGE_URL);
        if (!_packageUrl.empty() && _packageUrl.back() != '/') _packageUrl += '/';
    }
    const auto assets = root.FindMember(KEY_ASSETS);
    if (assets != root.MemberEnd() && assets->value.IsObject() && assets->value.MemberCount() > 0) {
        for (const auto& member : assets->value.GetObject()) {
            const std::string key(member.name.GetString(), member.name.GetStringLength());
            ManifestAsset asset;
            asset.path = key;
            const rapidjson::Value& value = member.value;
            if (value.IsObject()) {
                if (isString(value, KEY_MD5)) asset.md5 = stringOf(value, KEY_MD5);
                if (isString(value, KEY_PATH)) asset.path = stringOf(value, KEY_PATH);
                const auto compressed = value.FindMember(KEY_COMPRESSED);
                asset.compressed = compressed != value.MemberEnd() && compressed->value.IsTrue();
                const auto size = value.FindMember(KEY_SIZE);
                if (size != value.MemberEnd() && size->value.IsInt()) {
                    asset.size = static_cast<float>(size->value.GetInt());
                }
                const auto state = value.FindMember(KEY_DOWNLOAD_STATE);
                if (state != value.MemberEnd() && state->value.IsInt()) {
                    asset.downloadState = state->value.GetInt();
                }
            }
            // Every file the manager writes or deletes for an asset stays inside its folders.
            // A folder name ("", ".", "sub/") would have the whole folder removed as a failed
            // file's leftovers.
            if (!isAssetFilePath(asset.path)) {
                KS_LOG_DEBUG("Manifest: the asset %s is refused: its path %s names no file",
                             key.c_str(), asset.path.c_str());
                continue;
            }
            _assets.emplace(key, asset);
        }
    }
    const auto paths = root.FindMember(KEY_SEARCH_PATHS);
    if (paths != root.MemberEnd() && paths->value.IsArray()) {
        for (const auto& entry : paths->value.GetArray()) {
            if (!entry.IsString()) continue;
            const std::string path(entry.GetString(), entry.GetStringLength());
            // The same rule as asset paths: a remote release cannot add folders outside its own.
            if (!isContainedPath(path)) {
                KS_LOG_ERROR("Manifest: search path \"%s\" leaves the manifest's folder; skipped",
                             path.c_str());
                continue;
            }
            _searchPaths.push_back(path);
        }
    }
    _loaded = true;
}

std::vector<std::string> Manifest::getSearchPaths() const {
    std::vector<std::string> paths{_manifestRoot};
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it) {
        std::string path = *it;
        if (!path.empty() && path.back() != '/') path += '/';
        paths.push_back(_manifestRoot + path);
    }
    return paths;
}

void Manifest::installSearchPaths() {
    if (_fileUtils == nullptr) return;
    std::vector<std::string> paths = _fileUtils->getSearchPaths();
    bool changed = false;
    if (std::find(paths.begin(), paths.end(), _manifestRoot) == paths.end()) {
        paths.insert(paths.begin(), _manifestRoot);
        changed = true;
    }
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it) {
        std::string path = *it;
        if (!path.empty() && path.back() != '/') path += '/';
        paths.insert(paths.begin(), _manifestRoot + path);
    }
    if (!_searchPaths.empty() || changed) _fileUtils->setSearchPaths(paths);
}

void Manifest::setUpdating(bool isUpdating) {
    if (!_loaded || !documentIsObject()) return;
    rapidjson::Document& doc = _json->doc;
    const auto it = doc.FindMember(KEY_UPDATING);
    if (it != doc.MemberEnd() && it->value.IsBool()) {
        it->value.SetBool(isUpdating);
    } else {
        doc.AddMember(rapidjson::StringRef(KEY_UPDATING), rapidjson::Value(isUpdating),
                      doc.GetAllocator());
    }
    _updating = isUpdating;
}

void Manifest::setAssetState(const std::string& key, DownloadState state) {
    const auto found = _assets.find(key);
    if (found == _assets.end()) return;
    found->second.downloadState = static_cast<int32_t>(state);
    if (!documentIsObject()) return;
    rapidjson::Document& doc = _json->doc;
    const auto assets = doc.FindMember(KEY_ASSETS);
    if (assets == doc.MemberEnd() || !assets->value.IsObject() ||
        assets->value.MemberCount() == 0) {
        return;
    }
    rapidjson::Value* entry = _json->assetEntry(assets->value, key);
    if (entry == nullptr || !entry->IsObject()) return;
    const auto member = entry->FindMember(KEY_DOWNLOAD_STATE);
    if (member != entry->MemberEnd() && member->value.IsInt()) {
        member->value.SetInt(static_cast<int>(state));
    } else {
        entry->AddMember(rapidjson::StringRef(KEY_DOWNLOAD_STATE),
                         rapidjson::Value(static_cast<int>(state)), doc.GetAllocator());
    }
}

bool Manifest::saveJson(const std::string& path) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    _json->doc.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    text += '\n';
    const std::string target = _fileUtils ? _fileUtils->getSuitableFOpen(path) : path;
    // Beside the old manifest and renamed over it: a kill mid-write keeps the previous one.
    ks::detail::AtomicFile atomic(target);
    FILE* file = atomic.file();
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!written || !atomic.commit()) {
        KS_LOG_ERROR("Manifest: short write of %s", path.c_str());
        return false;
    }
    return true;
}

int Manifest::compareWith(const Manifest* other, const VersionCompareHandle& handle) const {
    if (handle) return handle(_version, other->_version);
    return compareVersionStrings(_version, other->_version);
}

bool Manifest::isNewerThan(const Manifest* other, const VersionCompareHandle& handle) const {
    return other != nullptr && compareWith(other, handle) > 0;
}

bool Manifest::isNotOlderThan(const Manifest* other, const VersionCompareHandle& handle) const {
    return other != nullptr && compareWith(other, handle) >= 0;
}

bool Manifest::sameVersionAs(const Manifest* other) const {
    if (other == nullptr || _version != other->_version ||
        _groups.size() != other->_groups.size()) {
        return false;
    }
    for (size_t i = 0; i < _groups.size(); ++i) {
        const std::string& id = _groups[i];
        if (id != other->_groups[i]) return false;
        const auto mine = _groupVersions.find(id);
        const auto theirs = other->_groupVersions.find(id);
        if (mine == _groupVersions.end() || theirs == other->_groupVersions.end() ||
            mine->second != theirs->second) {
            return false;
        }
    }
    return true;
}

std::unordered_map<std::string, Manifest::AssetDiff> Manifest::diffWith(
    const Manifest* other) const {
    std::unordered_map<std::string, AssetDiff> diff;
    if (other == nullptr) return diff;
    for (const auto& [key, asset] : _assets) {
        const auto theirs = other->_assets.find(key);
        if (theirs == other->_assets.end()) {
            diff.emplace(key, AssetDiff{asset, DiffType::REMOVED});
        } else if (theirs->second.md5 != asset.md5) {
            diff.emplace(key, AssetDiff{theirs->second, DiffType::CHANGED});
        }
    }
    for (const auto& [key, asset] : other->_assets) {
        if (_assets.find(key) == _assets.end()) diff.emplace(key, AssetDiff{asset, DiffType::NEW});
    }
    return diff;
}

void Manifest::collectUnfinishedUnits(DownloadUnits& units) const {
    for (const auto& [key, asset] : _assets) {
        if (asset.downloadState == static_cast<int32_t>(DownloadState::DONE) ||
            asset.downloadState == static_cast<int32_t>(DownloadState::NOT_MARKED)) {
            continue;
        }
        units.emplace(key, DownloadUnit{_packageUrl + asset.path, _manifestRoot + asset.path, key,
                                        asset.size});
    }
}

} // namespace ks::extension
