#include "kestrel/core/platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ks::detail {

namespace {

std::atomic<unsigned> gTemporaryCounter{0};

// Where the bytes finally land: a symbolic link is followed, so the link stays a link.
std::string resolveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

} // namespace

AtomicFile::AtomicFile(const std::string& path) : _target(resolveTarget(path)) {
    if (_target.empty()) return;
    struct stat st {};
    if (stat(_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        _file = fopen(_target.c_str(), "wb");
        return;
    }
    // Unique in the folder: the process id and a counter; O_EXCL refuses any leftover.
    for (int attempt = 0; attempt < 8 && _file == nullptr; ++attempt) {
        std::string candidate = _target + ".tmp-" + std::to_string(getpid()) + "-" +
                                std::to_string(gTemporaryCounter.fetch_add(1));
        // 0666 less the umask: the same mode a plain fopen would have given the file.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        _file = fdopen(fd, "wb");
        if (_file == nullptr) {
            close(fd);
            unlink(candidate.c_str());
            return;
        }
        _temporary = std::move(candidate);
    }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (_file != nullptr) fclose(_file);
    _file = nullptr;
    if (!_temporary.empty()) unlink(_temporary.c_str());
    _temporary.clear();
}

bool AtomicFile::commit() {
    if (_file == nullptr) return false;
    // A full disk or a size limit shows up in the flush, the sync or the close.
    bool ok = fflush(_file) == 0 && ferror(_file) == 0;
    if (_temporary.empty()) {
        ok = (fclose(_file) == 0) && ok;
        _file = nullptr;
        return ok;
    }
    ok = ok && fsync(fileno(_file)) == 0;
    ok = (fclose(_file) == 0) && ok;
    _file = nullptr;
    if (!ok || rename(_temporary.c_str(), _target.c_str()) != 0) {
        discard();
        return false;
    }
    _temporary.clear();
    return true;
}

} // namespace ks::detail
