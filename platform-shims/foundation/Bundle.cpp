/*
 * Locates the application's resource folder and resolves resource names to paths in it. One
 * bundle, created on first use, holds the folder path under a mutex because it can be replaced
 * while lookups run.
 */
#include "platform-shims/foundation/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ns {

namespace {

std::string defaultBundlePath() {
    if (const char* fromEnv = std::getenv("KS_BUNDLE_DIR"); fromEnv && *fromEnv) return fromEnv;
    char exe[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return ".";
    const std::string path(exe, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    // For "/game" the slash is at 0, and cutting there would give an empty path instead of the
    // root.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Joins path components the way the platform's path APIs do: one "/" between parts, no
// trailing "/", empty parts skipped.
void appendComponent(std::string& path, const std::string& component) {
    // "/app" with "a//b/" becomes "/app/a/b"; an empty component leaves the path as it is.
    size_t begin = 0;
    while (begin < component.size()) {
        size_t end = component.find('/', begin);
        if (end == std::string::npos) end = component.size();
        if (end > begin) {
            if (path.empty() || path.back() != '/') path += '/';
            path.append(component, begin, end - begin);
        }
        begin = end + 1;
    }
}

} // namespace

Bundle* Bundle::mainBundle() {
    static Bundle* const bundle = [] {
        auto* created = new Bundle(); // lives for the process, like the platform's
        created->_path = defaultBundlePath();
        return created;
    }();
    return bundle;
}

void Bundle::setMainBundlePath(const std::string& path) {
    Bundle* bundle = mainBundle();
    std::lock_guard lock(bundle->_mutex);
    bundle->_path = path.empty() ? defaultBundlePath() : path;
}

std::string Bundle::bundlePath() const {
    std::lock_guard lock(_mutex);
    return _path;
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type,
                                    const std::string& directory) const {
    if (name.empty()) return "";
    // Works on a copy, so the lock is not held during the file system call.
    std::string path = bundlePath();
    appendComponent(path, directory);
    appendComponent(path, type.empty() ? name : name + "." + type);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? path : "";
}

} // namespace ns
