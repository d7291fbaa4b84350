/*
 * Provides file operations and picks the documents folder of each game. The folder comes from an
 * override, else an environment variable, else a path under the home or temporary directory that
 * is named after the bundle, and each lookup tries to create it. Failing operations return false
 * and, if the caller passed a place for it, an Error that carries an errno value.
 */
#include "platform-shims/foundation/FileManager.h"

#include "kestrel/foundation/BoundedJson.h"
#include "kestrel/foundation/Hash.h"
#include "platform-shims/foundation/Bundle.h"

#include <rapidjson/document.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace ns {

namespace {

// Guards documentsOverride, which one thread may set while another looks up the folder.
std::mutex documentsMutex;
std::string documentsOverride;

ErrorPtr errnoError(int code, const std::string& path) {
    return Error::errorWithCode(code, std::string(std::strerror(code)) + " (" + path + ")");
}

// Writes `failure` only when it returns false. With `tolerateExisting`, a directory that is
// already there counts as success, also when another process made it a moment earlier.
bool makeDirectory(const std::string& path, bool tolerateExisting, int* failure,
                   bool intermediate = false) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    // Saved now, because the stat below can overwrite errno.
    int code = errno;
    struct stat st {};
    if (code == EEXIST && tolerateExisting && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (intermediate) code = ENOTDIR; // a file where a parent directory should be
    }
    *failure = code;
    return false;
}

// "/a/b/c" makes "/a", "/a/b" and then the whole path. The search starts at 1 since the prefix
// before a leading "/" is empty. A doubled or trailing "/" only names an existing directory again,
// which is tolerated. A failure stops the walk and leaves the directories made so far.
bool makeDirectories(const std::string& path, int* failure) {
    // Every prefix ending before a "/", then the path itself.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!makeDirectory(path.substr(0, slash), true, failure, true)) return false;
    }
    return makeDirectory(path, true, failure);
}

bool isSafeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A name that is one folder, never "..", a hidden folder or a path.
bool isSafeName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (const char c : name) {
        if (!isSafeCharacter(c)) return false;
    }
    return true;
}

// The optional "identifier" of the bundle's service list; "" when there is none or no file.
std::string serviceListIdentifier(const std::string& bundlePath) {
    std::ifstream file(bundlePath + "/service.json", std::ios::binary);
    if (!file) return "";
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    rapidjson::Document document;
    if (!ks::parseBoundedJson(document, text.data(), text.size()) || !document.IsObject()) {
        return "";
    }
    const auto found = document.FindMember("identifier");
    if (found == document.MemberEnd() || !found->value.IsString()) return "";
    // The explicit length keeps a zero character inside the value, so the name check refuses it
    // instead of seeing a shortened name.
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

} // namespace

std::string gameFolderNameForBundle(const std::string& bundlePath) {
    // A usable identifier does not depend on the path, so the game keeps its folder when the
    // bundle moves. The empty result for a missing or malformed list fails the check and leads to
    // the path hash.
    if (std::string identifier = serviceListIdentifier(bundlePath); isSafeName(identifier)) {
        return identifier;
    }
    // The same folder reached as "game", "./game/" or "/abs/game" is one game.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(bundlePath, error);
    if (error) path = bundlePath;
    // Normalising keeps a trailing "/", so the loop strips it to make both spellings hash alike.
    // Symbolic links are not resolved: a linked path counts as another game.
    std::string absolute = path.lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    // Taken from the full path before characters are replaced, so "/a/game" and "/b/game", or two
    // names that become equal below, still differ in their digits.
    const uint64_t hash = ks::fnv1a64(absolute);
    std::string name = std::filesystem::path(absolute).filename().string();
    for (char& c : name) {
        if (!isSafeCharacter(c)) c = '_';
    }
    // Sixteen hex digits, padded with zeros, and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return name + "-" + digits;
}

FileManager* FileManager::defaultManager() {
    static FileManager manager;
    return &manager;
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
    return fileExistsAtPath(path, nullptr);
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing here although removeItemAtPath can
    // delete it. `isDirectory` is left untouched on false.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                        const Dictionary* attributes, ErrorPtr* error) const {
    int failure = 0;
    bool created = false;
    if (path.empty()) {
        failure = ENOENT;
    } else if (attributes != nullptr) {
        // Even an empty dictionary is refused, before anything is created.
        failure = ENOTSUP;
    } else {
        // An existing directory is a success with intermediates and EEXIST without them.
        created = withIntermediateDirectories ? makeDirectories(path, &failure)
                                              : makeDirectory(path, false, &failure);
    }
    if (!created && error) *error = errnoError(failure, path);
    return created;
}

std::vector<std::string> searchPathForDirectoriesInDomains(SearchPathDirectory /*directory*/,
                                                           SearchPathDomainMask /*domain*/,
                                                           bool expandTilde) {
    std::string path;
    {
        // Copied in its own scope, so the lock is free again before the file system work below.
        std::lock_guard lock(documentsMutex);
        path = documentsOverride;
    }
    const char* home = std::getenv("HOME");
    if (path.empty()) {
        if (const char* fromEnv = std::getenv("KS_DOCUMENTS_DIR"); fromEnv && *fromEnv) {
            path = fromEnv;
        } else {
            const std::string games = home && *home ? std::string(home) + "/.local/share/kestrel"
                                                    : "/tmp/kestrel-" + std::to_string(getuid());
            path = games + "/games/" + gameFolderNameForBundle(Bundle::mainBundle()->bundlePath()) +
                   "/Documents";
        }
    }
    // The sandbox's documents folder always exists on the device.
    int ignored = 0;
    // The path is returned even if this fails; the caller then meets the error on first use.
    makeDirectories(path, &ignored);
    if (!expandTilde && home && *home) {
        const std::string prefix(home);
        // With home "/home/u", "/home/u/x" becomes "~/x", but "/home/u2/x" stays whole because the
        // prefix must end at a "/".
        if (path.compare(0, prefix.size(), prefix) == 0 &&
            (path.size() == prefix.size() || path[prefix.size()] == '/')) {
            path = "~" + path.substr(prefix.size());
        }
    }
    return {path};
}

void setDocumentDirectoryPath(const std::string& path) {
    std::lock_guard lock(documentsMutex);
    // An empty path drops the override, and lookups use the environment or the default again.
    documentsOverride = path;
}

bool FileManager::removeItemAtPath(const std::string& path, ErrorPtr* error) const {
    std::error_code code;
    // Looks at a link itself, not its target, so a dangling link can be removed.
    const auto status = std::filesystem::symlink_status(path, code);
    if (path.empty() || code || !std::filesystem::exists(status)) {
        if (error) *error = errnoError(ENOENT, path);
        return false;
    }
    // remove_all reports no error for a missing path, hence the check above. It deletes a
    // directory with its contents.
    std::filesystem::remove_all(path, code);
    if (code) {
        if (error) *error = errnoError(code.value(), path);
        return false;
    }
    return true;
}

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination,
                                 ErrorPtr* error) const {
    // Opening with "wb" would empty an existing file, so it is refused first.
    if (fileExistsAtPath(destination)) {
        if (error) *error = errnoError(EEXIST, destination);
        return false;
    }
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        if (error) *error = errnoError(errno, source);
        return false;
    }
    FILE* out = std::fopen(destination.c_str(), "wb");
    if (!out) {
        // Saved before fclose, which can change errno.
        const int code = errno;
        std::fclose(in);
        if (error) *error = errnoError(code, destination);
        return false;
    }
    char buffer[64 * 1024];
    bool ok = true;
    int failure = 0;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        if (std::fwrite(buffer, 1, n, out) != n) {
            ok = false;
            failure = errno ? errno : EIO;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (ok && std::ferror(in)) {
        ok = false;
        failure = EIO;
    }
    std::fclose(in);
    // Buffered bytes may reach the disk only now, so a full disk can first show here. An earlier
    // failure keeps its own code.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        failure = errno ? errno : EIO;
    }
    if (!ok) {
        // A partial copy left behind would also make a retry fail with EEXIST.
        std::remove(destination.c_str());
        if (error) *error = errnoError(failure, destination);
    }
    return ok;
}

} // namespace ns
