#include "extensions/assets-manager/Manifest.h"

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

namespace ks::extension {

namespace {

const char* const KEY_PACKAGE_URL = "packageUrl";
const char* const KEY_MANIFEST_URL = "remoteManifestUrl";
const char* const KEY_VERSION_URL = "remoteVersionUrl";
const char* const KEY_VERSION = "version";
const char* const KEY_GROUP_VERSIONS = "groupVersions";
const char* const KEY_ENGINE_VERSION = "engineVersion";
const char* const KEY_UPDATING = "updating";
const char* const KEY_ASSETS = "assets";
const char* const KEY_SEARCH_PATHS = "searchPaths";
const char* const KEY_MD5 = "md5";
const char* const KEY_PATH = "path";
const char* const KEY_COMPRESSED = "compressed";
const char* const KEY_SIZE = "size";
const char* const KEY_DOWNLOAD_STATE = "downloadState";

std::string stringOf(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

// The member named key when it holds a string.
bool readString(const rapidjson::Value& object, const char* key, std::string& out) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString()) return false;
    out = stringOf(it->value);
    return true;
}

std::string withTrailingSlash(const std::string& path) {
    if (!path.empty() && path.back() != '/') return path + "/";
    return path;
}

// Up to four integers as "%d.%d.%d.%d" scans them; returns how many were read.
int scanVersion(const std::string& text, int (&parts)[4]) {
    size_t i = 0;
    int count = 0;
    while (count < 4) {
        if (count > 0) {
            if (i >= text.size() || text[i] != '.') break;
            ++i;
        }
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) break;
        long long value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Saturate: a version number from a download never overflows the scan.
            value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL + INT_MAX);
            ++i;
        }
        if (negative) value = -value;
        parts[count++] = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    }
    return count;
}

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

bool isContainedRelativePath(const std::string& path) {
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

int compareVersionStrings(const std::string& a, const std::string& b) {
    int partsA[4] = {0, 0, 0, 0};
    int partsB[4] = {0, 0, 0, 0};
    const int readA = scanVersion(a, partsA);
    const int readB = scanVersion(b, partsB);
    if ((readA == 0 && !isBlank(a)) || (readB == 0 && !isBlank(b))) {
        const int order = a.compare(b);
        return order > 0 ? 1 : (order < 0 ? -1 : 0);
    }
    for (int i = 0; i < 4; ++i) {
        if (partsA[i] != partsB[i]) return partsA[i] > partsB[i] ? 1 : -1;
    }
    return 0;
}

Manifest::Manifest(const std::string& manifestUrl)
: _fileUtils(FileUtils::getInstance()), _document(std::make_unique<rapidjson::Document>()) {
    if (!manifestUrl.empty()) parseFile(manifestUrl);
}

Manifest::Manifest(const std::string& content, const std::string& manifestRoot)
: _fileUtils(FileUtils::getInstance()), _document(std::make_unique<rapidjson::Document>()) {
    parseJSONString(content, manifestRoot);
}

Manifest::~Manifest() = default;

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

bool Manifest::parseJsonText(const std::string& content) {
    if (content.empty()) {
        KS_LOG_DEBUG("Fail to parse empty json content.");
        return false;
    }
    // Parsed aside: a failed parse keeps the previous document.
    auto fresh = std::make_unique<rapidjson::Document>();
    if (parseBoundedJson(*fresh, content.data(), content.size())) {
        _document = std::move(fresh);
        _parseErrorCode = 0;
        _parseErrorOffset = 0;
        return true;
    }
    // The bounded parse says only why; a flat scan (no document, no recursion) says where.
    rapidjson::MemoryStream stream(content.data(), content.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    rapidjson::BaseReaderHandler<> sink;
    rapidjson::Reader reader;
    const rapidjson::ParseResult scan = reader.Parse<rapidjson::kParseIterativeFlag>(input, sink);
    // Well-formed but nested too deep: the bounded parse stopped it on purpose.
    _parseErrorCode = scan.IsError() ? static_cast<int32_t>(scan.Code())
                                     : static_cast<int32_t>(rapidjson::kParseErrorTermination);
    _parseErrorOffset = scan.IsError() ? scan.Offset() : 0;
    const size_t from = std::min(_parseErrorOffset > 0 ? _parseErrorOffset - 1 : 0, content.size());
    const std::string excerpt = content.substr(from, 10);
    KS_LOG_DEBUG("File parse error %d at <%s>\n", _parseErrorCode, excerpt.c_str());
    return false;
}

bool Manifest::readJsonFile(const std::string& url) {
    reset();
    if (_fileUtils == nullptr || !_fileUtils->isFileExist(url)) return false;
    const std::string content = _fileUtils->getStringFromFile(url);
    if (content.empty()) {
        KS_LOG_DEBUG("Fail to retrieve local file content: %s\n", url.c_str());
        return false;
    }
    return parseJsonText(content);
}

void Manifest::parseFile(const std::string& manifestUrl) {
    reset();
    if (!readJsonFile(manifestUrl) || !_document->IsObject()) return;
    const size_t slash = manifestUrl.find_last_of("/\\");
    if (slash != std::string::npos) _manifestRoot = manifestUrl.substr(0, slash + 1);
    readManifestKeys();
}

void Manifest::parseJSONString(const std::string& content, const std::string& manifestRoot) {
    if (content.empty() || !parseJsonText(content) || !_document->IsObject()) return;
    _manifestRoot = manifestRoot;
    readManifestKeys();
}

void Manifest::parseVersionFile(const std::string& versionUrl) {
    reset();
    readJsonFile(versionUrl);
    // As the file format promises, an unreadable file leaves the earlier document to read.
    if (_document->IsObject()) readVersionKeys();
}

void Manifest::readVersionKeys() {
    const rapidjson::Value& root = *_document;
    readString(root, KEY_MANIFEST_URL, _remoteManifestUrl);
    readString(root, KEY_VERSION_URL, _remoteVersionUrl);
    readString(root, KEY_VERSION, _version);
    const auto groups = root.FindMember(KEY_GROUP_VERSIONS);
    if (groups != root.MemberEnd() && groups->value.IsObject() &&
        groups->value.MemberCount() > 0) {
        for (const auto& member : groups->value.GetObject()) {
            std::string group = stringOf(member.name);
            _groupVersions.emplace(group, member.value.IsString() ? stringOf(member.value) : "0");
            _groups.push_back(std::move(group));
        }
    }
    readString(root, KEY_ENGINE_VERSION, _engineVersion);
    const auto updating = root.FindMember(KEY_UPDATING);
    if (updating != root.MemberEnd() && updating->value.IsBool()) {
        _updating = updating->value.GetBool();
    }
    _versionLoaded = true;
}

ManifestAsset Manifest::readAsset(const std::string& key, const rapidjson::Value& json) const {
    ManifestAsset asset;
    asset.path = key;
    asset.downloadState = static_cast<int32_t>(DownloadState::NOT_MARKED);
    if (!json.IsObject()) return asset;
    readString(json, KEY_MD5, asset.md5);
    readString(json, KEY_PATH, asset.path);
    const auto compressed = json.FindMember(KEY_COMPRESSED);
    asset.compressed = compressed != json.MemberEnd() && compressed->value.IsTrue();
    const auto size = json.FindMember(KEY_SIZE);
    if (size != json.MemberEnd() && size->value.IsInt()) {
        asset.size = static_cast<float>(size->value.GetInt());
    }
    const auto state = json.FindMember(KEY_DOWNLOAD_STATE);
    if (state != json.MemberEnd() && state->value.IsInt()) {
        asset.downloadState = state->value.GetInt();
    }
    return asset;
}

void Manifest::readManifestKeys() {
    readVersionKeys();
    const rapidjson::Value& root = *_document;
    if (readString(root, KEY_PACKAGE_URL, _packageUrl)) _packageUrl = withTrailingSlash(_packageUrl);
    const auto assets = root.FindMember(KEY_ASSETS);
    if (assets != root.MemberEnd() && assets->value.IsObject() &&
        assets->value.MemberCount() > 0) {
        for (const auto& member : assets->value.GetObject()) {
            std::string key = stringOf(member.name);
            ManifestAsset asset = readAsset(key, member.value);
            // Every file the manager writes or deletes for an asset stays inside its folders.
            if (!isContainedRelativePath(asset.path)) continue;
            _assets.emplace(std::move(key), std::move(asset));
        }
    }
    const auto searchPaths = root.FindMember(KEY_SEARCH_PATHS);
    if (searchPaths != root.MemberEnd() && searchPaths->value.IsArray()) {
        for (const auto& entry : searchPaths->value.GetArray()) {
            if (!entry.IsString()) continue;
            std::string path = stringOf(entry);
            // They go in front of the engine's own paths: the same rule as asset paths.
            if (!isContainedRelativePath(path)) continue;
            _searchPaths.push_back(std::move(path));
        }
    }
    _loaded = true;
}

std::vector<std::string> Manifest::getSearchPaths() const {
    std::vector<std::string> paths;
    paths.reserve(_searchPaths.size() + 1);
    paths.push_back(_manifestRoot);
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it) {
        paths.push_back(_manifestRoot + withTrailingSlash(*it));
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
        paths.insert(paths.begin(), _manifestRoot + withTrailingSlash(*it));
    }
    if (!_searchPaths.empty() || changed) _fileUtils->setSearchPaths(paths);
}

void Manifest::setUpdating(bool isUpdating) {
    if (!_loaded || !_document->IsObject()) return;
    const auto member = _document->FindMember(KEY_UPDATING);
    if (member != _document->MemberEnd() && member->value.IsBool()) {
        member->value.SetBool(isUpdating);
    } else {
        _document->AddMember(rapidjson::StringRef(KEY_UPDATING), rapidjson::Value(isUpdating),
                             _document->GetAllocator());
    }
    _updating = isUpdating;
}

void Manifest::setAssetState(const std::string& key, DownloadState state) {
    const auto asset = _assets.find(key);
    if (asset == _assets.end()) return;
    const int32_t value = static_cast<int32_t>(state);
    asset->second.downloadState = value;
    if (!_document->IsObject()) return;
    const auto assets = _document->FindMember(KEY_ASSETS);
    if (assets == _document->MemberEnd() || !assets->value.IsObject() ||
        assets->value.MemberCount() == 0) {
        return;
    }
    const rapidjson::Value name(rapidjson::StringRef(key.data(), key.size()));
    const auto entry = assets->value.FindMember(name);
    if (entry == assets->value.MemberEnd() || !entry->value.IsObject()) return;
    const auto stateMember = entry->value.FindMember(KEY_DOWNLOAD_STATE);
    if (stateMember != entry->value.MemberEnd() && stateMember->value.IsInt()) {
        stateMember->value.SetInt(value);
    } else {
        entry->value.AddMember(rapidjson::StringRef(KEY_DOWNLOAD_STATE), rapidjson::Value(value),
                               _document->GetAllocator());
    }
}

void Manifest::saveJson(const std::string& path) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    _document->Accept(writer);
    if (_fileUtils == nullptr) return;
    FILE* file = std::fopen(_fileUtils->getSuitableFOpen(path).c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(buffer.GetString(), 1, buffer.GetSize(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

int Manifest::compareWith(const Manifest& other, const VersionCompareHandle& handle) const {
    return handle ? handle(_version, other._version)
                  : compareVersionStrings(_version, other._version);
}

bool Manifest::isNewerThan(const Manifest& other, const VersionCompareHandle& handle) const {
    return compareWith(other, handle) > 0;
}

bool Manifest::isNotOlderThan(const Manifest& other, const VersionCompareHandle& handle) const {
    return compareWith(other, handle) >= 0;
}

bool Manifest::sameVersionAs(const Manifest& other) const {
    if (_version != other._version || _groups.size() != other._groups.size()) return false;
    for (size_t i = 0; i < _groups.size(); ++i) {
        const std::string& group = _groups[i];
        if (group != other._groups[i]) return false;
        const auto mine = _groupVersions.find(group);
        const auto theirs = other._groupVersions.find(group);
        const std::string none;
        const std::string& a = mine != _groupVersions.end() ? mine->second : none;
        const std::string& b = theirs != other._groupVersions.end() ? theirs->second : none;
        if (a != b) return false;
    }
    return true;
}

std::unordered_map<std::string, Manifest::AssetDiff> Manifest::diffWith(
    const Manifest& other) const {
    std::unordered_map<std::string, AssetDiff> diff;
    for (const auto& [key, mine] : _assets) {
        const auto theirs = other._assets.find(key);
        if (theirs == other._assets.end()) {
            diff.emplace(key, AssetDiff{mine, DiffType::REMOVED});
        } else if (theirs->second.md5 != mine.md5) {
            diff.emplace(key, AssetDiff{theirs->second, DiffType::CHANGED});
        }
    }
    for (const auto& [key, theirs] : other._assets) {
        if (_assets.find(key) == _assets.end()) diff.emplace(key, AssetDiff{theirs, DiffType::NEW});
    }
    return diff;
}

void Manifest::collectUnfinishedUnits(DownloadUnits& units) const {
    for (const auto& [key, asset] : _assets) {
        if (asset.downloadState == static_cast<int32_t>(DownloadState::DONE) ||
            asset.downloadState == static_cast<int32_t>(DownloadState::NOT_MARKED)) {
            continue;
        }
        DownloadUnit unit;
        unit.customId = key;
        unit.srcUrl = _packageUrl + asset.path;
        unit.storagePath = _manifestRoot + asset.path;
        unit.size = asset.size;
        units.emplace(key, std::move(unit));
    }
}

} // namespace ks::extension
