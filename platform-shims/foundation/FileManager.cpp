#include "platform-shims/foundation/FileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace ns {

namespace {

std::mutex documentsMutex;
std::string documentsOverride;

ErrorPtr errnoError(int code, const std::string& path) {
    return Error::errorWithCode(code, std::string(std::strerror(code)) + " (" + path + ")");
}

bool makeDirectory(const std::string& path, bool tolerateExisting, int* failure,
                   bool intermediate = false) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    int code = errno;
    struct stat st {};
    if (code == EEXIST && tolerateExisting && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (intermediate) code = ENOTDIR; // a file where a parent directory should be
    }
    *failure = code;
    return false;
}

bool makeDirectories(const std::string& path, int* failure) {
    // Every prefix ending before a "/", then the path itself.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!makeDirectory(path.substr(0, slash), true, failure, true)) return false;
    }
    return makeDirectory(path, true, failure);
}

} // namespace

FileManager* FileManager::defaultManager() {
    static FileManager manager;
    return &manager;
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
    return fileExistsAtPath(path, nullptr);
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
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
        failure = ENOTSUP;
    } else {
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
        std::lock_guard lock(documentsMutex);
        path = documentsOverride;
    }
    const char* home = std::getenv("HOME");
    if (path.empty()) {
        if (const char* fromEnv = std::getenv("KS_DOCUMENTS_DIR"); fromEnv && *fromEnv) {
            path = fromEnv;
        } else if (home && *home) {
            path = std::string(home) + "/.local/share/kestrel/Documents";
        } else {
            path = "/tmp/kestrel-" + std::to_string(getuid()) + "/Documents";
        }
    }
    // The sandbox's documents folder always exists on the device.
    int ignored = 0;
    makeDirectories(path, &ignored);
    if (!expandTilde && home && *home) {
        const std::string prefix(home);
        if (path.compare(0, prefix.size(), prefix) == 0 &&
            (path.size() == prefix.size() || path[prefix.size()] == '/')) {
            path = "~" + path.substr(prefix.size());
        }
    }
    return {path};
}

void setDocumentDirectoryPath(const std::string& path) {
    std::lock_guard lock(documentsMutex);
    documentsOverride = path;
}

bool FileManager::removeItemAtPath(const std::string& path, ErrorPtr* error) const {
    std::error_code code;
    const auto status = std::filesystem::symlink_status(path, code);
    if (path.empty() || code || !std::filesystem::exists(status)) {
        if (error) *error = errnoError(ENOENT, path);
        return false;
    }
    std::filesystem::remove_all(path, code);
    if (code) {
        if (error) *error = errnoError(code.value(), path);
        return false;
    }
    return true;
}

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination,
                                 ErrorPtr* error) const {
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
    if (ok && std::ferror(in)) {
        ok = false;
        failure = EIO;
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        failure = errno ? errno : EIO;
    }
    if (!ok) {
        std::remove(destination.c_str());
        if (error) *error = errnoError(failure, destination);
    }
    return ok;
}

} // namespace ns
