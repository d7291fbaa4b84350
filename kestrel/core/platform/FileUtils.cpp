/*
 * Turns file names into full paths through an ordered list of search paths, then reads, writes,
 * lists and queries the files found there. A relative name goes through the path cache first, then
 * each search path in turn, and the first hit is cached. _mutex guards the search lists, the
 * cache, the root and the writable path, but a fresh search of the disk runs on a copy without it.
 * A generation counter keeps a search that began before a purge or rebuild from storing its result
 * afterwards. Reads fill a caller's buffer up to a shared size limit, and writes go through
 * AtomicFile so that a failed one leaves the old file.
 */
#include "kestrel/core/platform/FileUtils.h"

#include "kestrel/core/platform/AtomicFile.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Value.h"

#include <unzip.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ks {

namespace {

// Null before the first FileUtils is constructed and again after the registered one is destroyed,
// so getInstance can return null.
FileUtils* sharedFileUtils = nullptr;

// Read by the file worker threads too.
std::atomic<uint64_t> maxReadSize{FileUtils::DEFAULT_MAX_READ_SIZE};

// The path as a log line can show it: each zero byte written as "\\0".
std::string printablePath(const std::string& path) {
    // Needed because "%s" stops at the first zero byte and would hide the rest of the path. The
    // three bytes 'a', zero, 'b' become the four characters a\0b.
    std::string text;
    text.reserve(path.size() + 8);
    for (char c : path) {
        if (c == '\0') {
            text += "\\0";
        } else {
            text += c;
        }
    }
    return text;
}

// Directory walks refuse paths and names the way the system limits would.
constexpr size_t MAX_WALK_PATH = 4096;
// Both limits leave room for the terminating zero: a name of 255 bytes passes and one of 256 ends
// the walk.
constexpr size_t MAX_WALK_NAME = 256;

// Calls onEntry(fullPath, name, isDirectory) for each entry of an absolute directory, in the
// reader's order; ends the walk at an entry that breaks a limit or whose status is unreadable.
template <typename OnEntry>
void walkDirectory(const std::string& dirPath, OnEntry&& onEntry) {
    // A path of 4096 bytes or more is not opened at all. This also bounds walkRecursive when a
    // link leads back to a parent folder, since each level makes the path longer.
    if (dirPath.size() >= MAX_WALK_PATH) return;
    std::string base = dirPath;
    // Drop trailing separators, but never the first character ("/" stays "/").
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const size_t nameLength = strlen(entry->d_name);
        if (nameLength >= MAX_WALK_NAME) break;
        // The joined path and its terminating zero must fit.
        if (base.size() + 1 + nameLength + 1 > MAX_WALK_PATH) break;
        // With a base of 4000 bytes a name of 94 still fits (4000 + 1 + 94 + 1 = 4096), and one of
        // 95 has ended the walk above.
        std::string path = base + "/" + entry->d_name;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder counts as a folder, and a link whose
        // target is gone ends the walk.
        if (stat(path.c_str(), &st) != 0) break;
        const bool isDirectory = S_ISDIR(st.st_mode);
        // The trailing slash is how callers that get only the path tell a folder from a file.
        if (isDirectory) path += '/';
        // The callback returns false to stop early; leaving by break still reaches closedir.
        if (!onEntry(path, entry->d_name, isDirectory)) break;
    }
    closedir(dir);
}

// Depth first: a folder is listed before its contents. Skipping "." and ".." is what keeps the
// recursion from re-entering the same folder or climbing to its parent.
void walkRecursive(const std::string& dirPath, std::vector<std::string>* files) {
    walkDirectory(dirPath, [files](const std::string& path, const char* name, bool isDirectory) {
        if (name[0] == '.') return true; // hidden entries, "." and ".." alike
        files->push_back(path);
        if (isDirectory) walkRecursive(path, files);
        return true;
    });
}

} // namespace

// Resizes in place with realloc, so the bytes up to the smaller of the two sizes survive. Data
// counts its size in 32 bits, hence the upper bound. On failure the buffer keeps its old block and
// size.
bool ResizableBufferAdapter<Data>::resize(size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) return false;
    if (size == _buffer->getSize()) return true;
    // Zero is handled apart because realloc with size 0 may free the block and return null, which
    // the failure branch below would take for an intact old block.
    if (size == 0) {
        _buffer->clear();
        return true;
    }
    uint32_t oldSize = 0;
    // Ownership leaves the Data while realloc may move or free the block; both outcomes below hand
    // a valid block back.
    unsigned char* old = _buffer->detach(&oldSize);
    auto* bytes = static_cast<unsigned char*>(realloc(old, size));
    if (!bytes) {
        _buffer->adopt(old, oldSize); // realloc left the old block intact
        return false;
    }
    _buffer->adopt(bytes, static_cast<uint32_t>(size));
    return true;
}

FileUtils* FileUtils::getInstance() { return sharedFileUtils; }

// Relaxed order is enough: the limit is a single number and no other data is published with it.
void FileUtils::setMaxReadSize(uint64_t maxSize) {
    maxReadSize.store(maxSize, std::memory_order_relaxed);
}

uint64_t FileUtils::getMaxReadSize() { return maxReadSize.load(std::memory_order_relaxed); }

// A std::string can hold a zero byte, but the system calls stop at it: "a.txt", a zero byte and
// ".png" would open a.txt. An empty path passes, so callers that can't use one test for it
// themselves.
bool FileUtils::isUsablePath(const std::string& path, const char* operation) {
    if (path.find('\0') == std::string::npos) return true;
    KS_LOG_ERROR("FileUtils: %s refused a path with a zero byte: \"%s\"", operation,
                 printablePath(path).c_str());
    return false;
}

FileUtils::FileUtils() { sharedFileUtils = this; }

FileUtils::~FileUtils() {
    // Only the registered object clears the pointer: if B is built while A lives, destroying A
    // leaves B registered.
    if (sharedFileUtils == this) sharedFileUtils = nullptr;
}

// Raising the generation matters as much as clearing: a search already running outside the lock
// would otherwise put its older result into the emptied cache.
void FileUtils::purgeCachedEntries() {
    std::lock_guard lock(_mutex);
    _fullPathCache.clear();
    ++_cacheGeneration;
}

// Only the text comes back, so a caller can't tell a failed read from an empty file here.
std::string FileUtils::getStringFromFile(const std::string& filename) {
    std::string text;
    getContents(filename, &text);
    return text;
}

Data FileUtils::getDataFromFile(const std::string& filename) {
    Data data;
    getContents(filename, &data);
    return data;
}

// Resolves, opens, measures, then sizes the buffer and reads. The buffer is untouched until its
// resize, so NOT_FOUND, OPEN_FAILED and a file over the limit leave its old contents. After a
// short read it holds just the bytes that arrived.
FileUtils::ReadStatus FileUtils::readFileContents(const std::string& filename,
                                                  ResizableBuffer* buffer) {
    // A missing file is an answer, not a failure: it alone is not logged.
    if (filename.empty() || buffer == nullptr) return ReadStatus::NOT_FOUND;
    if (!isUsablePath(filename, "read")) return ReadStatus::NOT_FOUND;
    const std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return ReadStatus::NOT_FOUND;

    FILE* file = fopen(getSuitableFOpen(fullPath).c_str(), "rb");
    if (!file) {
        KS_LOG_ERROR("FileUtils: cannot open %s: %s", fullPath.c_str(), strerror(errno));
        return ReadStatus::OPEN_FAILED;
    }

    struct stat st {};
    // The size is taken from the open stream, not the path, so it belongs to the file being read
    // even if another one is renamed over the path meanwhile.
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0) {
        KS_LOG_ERROR("FileUtils: cannot read the size of %s", fullPath.c_str());
        fclose(file);
        return ReadStatus::READ_FAILED;
    }
    // Checked before any byte is held: a huge file fails at once, not after filling memory.
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    // Loaded once, so the check and the log line use the same value even if another thread changes
    // the limit.
    const uint64_t limit = getMaxReadSize();
    if (fileSize > limit) {
        KS_LOG_ERROR("FileUtils: %s is %llu bytes, more than the read limit of %llu bytes",
                     fullPath.c_str(), static_cast<unsigned long long>(fileSize),
                     static_cast<unsigned long long>(limit));
        fclose(file);
        return ReadStatus::READ_FAILED;
    }
    const auto size = static_cast<size_t>(fileSize);
    if (!buffer->resize(size)) {
        KS_LOG_ERROR("FileUtils: no room for %s (%llu bytes)", fullPath.c_str(),
                     static_cast<unsigned long long>(fileSize));
        fclose(file);
        return ReadStatus::READ_FAILED;
    }
    // An empty file skips fread, as an empty buffer need not have any storage. Bytes appended
    // after the size was taken are not read.
    const size_t readCount = size == 0 ? 0 : fread(buffer->buffer(), 1, size, file);
    fclose(file);
    if (readCount < size) {
        KS_LOG_ERROR("FileUtils: read %zu of the %zu bytes of %s", readCount, size,
                     fullPath.c_str());
        buffer->resize(readCount); // shrinking cannot fail
        return ReadStatus::READ_FAILED;
    }
    return ReadStatus::OK;
}

// Returns a malloc block that the caller must free, or null on failure. An empty entry gives a
// non-null block with size 0, so test the pointer and not the size. The archive path is used as
// given, without the search paths.
unsigned char* FileUtils::getFileDataFromZip(const std::string& zipFilePath,
                                             const std::string& filename, uint32_t* size) {
    uint32_t ignored = 0;
    // Binding to a local when size is null lets the rest of the method write the size without
    // testing the pointer again.
    uint32_t& outSize = size ? *size : ignored;
    outSize = 0;
    if (zipFilePath.empty()) return nullptr;
    if (!isUsablePath(zipFilePath, "getFileDataFromZip") ||
        !isUsablePath(filename, "getFileDataFromZip")) {
        return nullptr;
    }

    unzFile archive = unzOpen64(getSuitableFOpen(zipFilePath).c_str());
    if (!archive) return nullptr;

    unsigned char* buffer = nullptr;
    unz_file_info64 info{};
    // The 1 passed to unzLocateFile asks for a case-sensitive match. info is meaningful only when
    // located is true, which is why both branches below test it first.
    const bool located =
        unzLocateFile(archive, filename.c_str(), 1) == UNZ_OK &&
        unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    // The archive declares the size: it is held to the same limit as a file's.
    const uint64_t limit = std::min<uint64_t>(getMaxReadSize(), UINT32_MAX);
    if (located && info.uncompressed_size > limit) {
        KS_LOG_ERROR("FileUtils: %s in %s is %llu bytes, more than the read limit of %llu bytes",
                     filename.c_str(), zipFilePath.c_str(),
                     static_cast<unsigned long long>(info.uncompressed_size),
                     static_cast<unsigned long long>(limit));
    } else if (located && unzOpenCurrentFile(archive) == UNZ_OK) {
        // The cast loses nothing: the limit above is capped at UINT32_MAX.
        const auto entrySize = static_cast<uint32_t>(info.uncompressed_size);
        // The size comes from the archive: the read below must deliver exactly that many bytes.
        buffer = static_cast<unsigned char*>(malloc(std::max<uint32_t>(entrySize, 1)));
        // At least one byte was requested because malloc(0) may return null; null here therefore
        // means that memory ran out, even for an empty entry.
        bool complete = buffer != nullptr;
        uint32_t done = 0;
        while (complete && done < entrySize) {
            // A call may deliver less than asked. For an entry of 100 bytes, reads of 60 and 40
            // complete it, while 60 and then 0 mean the data ended early.
            const int got = unzReadCurrentFile(archive, buffer + done, entrySize - done);
            if (got <= 0) {
                complete = false;
                break;
            }
            done += static_cast<uint32_t>(got);
        }
        // A further byte beyond the announced size, or a bad checksum, is a damaged entry.
        unsigned char extra = 0;
        if (complete && unzReadCurrentFile(archive, &extra, 1) != 0) complete = false;
        // Runs after a failed read too, since the entry is open either way. The checksum result
        // comes from this close, and only once the whole entry has been read.
        if (unzCloseCurrentFile(archive) != UNZ_OK) complete = false;
        if (complete) {
            // The size is published only for a complete entry, so a null result goes with size 0.
            outSize = entrySize;
        } else {
            free(buffer);
            buffer = nullptr;
        }
    }
    unzClose(archive);
    return buffer;
}

// An absolute name is only normalized: it is neither checked on disk nor cached. For a relative
// name the first search path that has it wins. Misses are not cached, so a file created later is
// found, whereas a cached hit is returned without looking at the disk until the cache is cleared.
std::string FileUtils::fullPathForFilename(const std::string& filename) const {
    if (filename.empty()) return "";
    if (!isUsablePath(filename, "fullPathForFilename")) return "";
    if (isAbsolutePath(filename)) return normalizePath(filename);

    std::vector<std::string> searchPaths;
    uint64_t generation = 0;
    {
        std::lock_guard lock(_mutex);
        const auto cached = _fullPathCache.find(filename);
        if (cached != _fullPathCache.end()) return cached->second;
        // The list and the generation are copied under one lock, so the number describes exactly
        // this list.
        searchPaths = _searchPathArray;
        generation = _cacheGeneration;
    }
    // Resolution touches the disk: done outside the lock so workers do not queue behind it.
    for (const std::string& searchPath : searchPaths) {
        std::string fullPath = resolveInSearchPath(filename, searchPath);
        if (fullPath.empty()) continue;
        std::lock_guard lock(_mutex);
        // If the search began at generation 4 and setSearchPaths has since raised it to 5, the
        // path is still returned but not stored, because it came from the old list.
        if (generation == _cacheGeneration) _fullPathCache[filename] = fullPath;
        return fullPath;
    }
    return "";
}

// Places filename beside relativeFile by text alone: "a.png" with "ui/main.json" gives "ui/a.png".
// Nothing is normalized or looked up.
std::string FileUtils::fullPathFromRelativeFile(const std::string& filename,
                                                const std::string& relativeFile) {
    const size_t slash = relativeFile.rfind('/');
    if (slash == std::string::npos) return filename;
    return relativeFile.substr(0, slash + 1) + filename;
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths) {
    // All paths are checked before anything changes, so one refused path leaves the old list
    // whole.
    for (const std::string& path : searchPaths) {
        if (!isUsablePath(path, "setSearchPaths")) return;
    }
    std::lock_guard lock(_mutex);
    if (&searchPaths != &_originalSearchPaths) _originalSearchPaths = searchPaths;
    rebuildSearchPathsLocked();
}

// The caller must hold _mutex. Rebuilds the resolved list from the paths as they were given: with
// root "/app/", the entries "Resources" and "/ext/x" become "/app/Resources/", "/ext/x/" and,
// last, "/app/".
void FileUtils::rebuildSearchPathsLocked() {
    _fullPathCache.clear();
    ++_cacheGeneration;
    _searchPathArray.clear();
    bool rootListed = false;
    for (const std::string& path : _originalSearchPaths) {
        std::string fullPath = isAbsolutePath(path) ? path : _defaultResRootPath + path;
        if (!path.empty() && path.back() != '/') fullPath += '/';
        if (path == _defaultResRootPath) rootListed = true;
        _searchPathArray.push_back(std::move(fullPath));
    }
    // The root is the last resort for every lookup, unless the caller listed it and so chose its
    // place.
    if (!rootListed) _searchPathArray.push_back(_defaultResRootPath);
}

// Returns the resolved entries, while getOriginalSearchPaths returns them as given. Both copy
// under the lock, so the caller can loop over the result while another thread changes the list.
std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard lock(_mutex);
    return _searchPathArray;
}

std::vector<std::string> FileUtils::getOriginalSearchPaths() const {
    std::lock_guard lock(_mutex);
    return _originalSearchPaths;
}

std::string FileUtils::getWritablePath() const {
    std::lock_guard lock(_mutex);
    return _writablePath;
}

void FileUtils::setWritablePath(const std::string& writablePath) {
    if (!isUsablePath(writablePath, "setWritablePath")) return;
    std::lock_guard lock(_mutex);
    // Stored as given: no slash is added and the folder is not checked, so callers that append a
    // name must allow for both forms.
    _writablePath = writablePath;
}

ValueMap FileUtils::getValueMapFromFile(const std::string& /*filename*/) { return {}; }

ValueMap FileUtils::getValueMapFromData(const char* /*filedata*/, int /*filesize*/) { return {}; }

bool FileUtils::writeToFile(ValueMap& /*dict*/, const std::string& /*fullPath*/) { return false; }

bool FileUtils::writeStringToFile(const std::string& dataStr, const std::string& fullPath) {
    // Data holds a 32-bit size; a longer string would be cut by the cast below.
    if (dataStr.size() > std::numeric_limits<uint32_t>::max()) return false;
    // Lend the string's bytes without copying; taken back before the Data could free them.
    Data data;
    // The const_cast holds because writeDataToFile takes a const Data and only reads the bytes.
    data.adopt(reinterpret_cast<unsigned char*>(const_cast<char*>(dataStr.data())),
               static_cast<uint32_t>(dataStr.size()));
    const bool written = writeDataToFile(data, fullPath);
    data.detach();
    return written;
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) {
    if (!isUsablePath(fullPath, "writeDataToFile")) return false;
    // A write that fails half way must not cost the file that was there before.
    detail::AtomicFile target(getSuitableFOpen(fullPath));
    FILE* file = target.file();
    // On this and every later failure the AtomicFile destructor closes the stream and removes any
    // temporary file.
    if (!file) return false;
    const size_t size = data.getSize();
    // With no data fwrite is skipped, but the commit still runs and leaves an empty file at the
    // target.
    const size_t written = size == 0 ? 0 : fwrite(data.getBytes(), 1, size, file);
    // A full disk shows up either in the count or when the buffered tail is flushed; a short
    // count is never committed.
    return written == size && target.commit();
}

bool FileUtils::writeValueMapToFile(ValueMap& /*dict*/, const std::string& /*fullPath*/) {
    return false;
}

bool FileUtils::writeValueVectorToFile(const ValueVector& /*vecData*/,
                                       const std::string& /*fullPath*/) {
    return false;
}

// Passes the name on unchanged. The open, size, remove and rename calls go through here, so a
// change to this method affects them all.
std::string FileUtils::getSuitableFOpen(const std::string& filenameUtf8) const {
    return filenameUtf8;
}

ValueVector FileUtils::getValueVectorFromFile(const std::string& /*filename*/) { return {}; }

bool FileUtils::isFileExist(const std::string& filename) const {
    if (!isUsablePath(filename, "isFileExist")) return false;
    if (isAbsolutePath(filename)) return fileExistsAt(normalizePath(filename));
    return !fullPathForFilename(filename).empty();
}

std::string FileUtils::getFileExtension(const std::string& filePath) const {
    const size_t dot = filePath.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = filePath.substr(dot);
    // tolower is defined only for unsigned char values and EOF; a plain char above 127 may be
    // negative. The dot is kept, so "A.PNG" gives ".png".
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool FileUtils::isAbsolutePath(const std::string& path) const {
    return !path.empty() && path[0] == '/';
}

bool FileUtils::isDirectoryExist(const std::string& dirPath) const {
    if (!isUsablePath(dirPath, "isDirectoryExist")) return false;
    if (isAbsolutePath(dirPath)) return directoryExistsAt(normalizePath(dirPath));

    std::vector<std::string> searchPaths;
    uint64_t generation = 0;
    {
        std::lock_guard lock(_mutex);
        const auto cached = _fullPathCache.find(dirPath);
        // Files and folders share one cache, so a hit may name a file and is still checked as a
        // folder.
        if (cached != _fullPathCache.end()) return directoryExistsAt(cached->second);
        searchPaths = _searchPathArray;
        generation = _cacheGeneration;
    }
    for (const std::string& searchPath : searchPaths) {
        // Must run without _mutex held, as fullPathForFilename can take it. For an absolute search
        // path it only normalizes, so the check below decides whether the folder exists.
        const std::string candidate = fullPathForFilename(searchPath + dirPath);
        if (candidate.empty() || !directoryExistsAt(candidate)) continue;
        std::lock_guard lock(_mutex);
        if (generation == _cacheGeneration) _fullPathCache[dirPath] = candidate;
        return true;
    }
    return false;
}

// One level only and, unlike the recursive walk, unfiltered: hidden entries are included, and "."
// and ".." show up as "dir/./" and "dir/../".
std::vector<std::string> FileUtils::listFiles(const std::string& dirPath) const {
    std::vector<std::string> files;
    const std::string fullPath = fullPathForFilename(dirPath);
    if (fullPath.empty() || !isDirectoryExist(fullPath)) return files;
    walkDirectory(fullPath, [&files](const std::string& path, const char*, bool) {
        files.push_back(path);
        return true;
    });
    return files;
}

// Appends to the list without clearing it, so several folders can be gathered into one vector.
void FileUtils::listFilesRecursive(const std::string& dirPath,
                                   std::vector<std::string>* files) const {
    if (files == nullptr) return;
    const std::string fullPath = fullPathForFilename(dirPath);
    if (fullPath.empty() || !isDirectoryExist(fullPath)) return;
    walkRecursive(fullPath, files);
}

// The path is used as given, so a relative one counts from the working directory and not the
// search paths. remove also deletes an empty folder.
bool FileUtils::removeFile(const std::string& filepath) {
    if (!isUsablePath(filepath, "removeFile")) return false;
    return remove(getSuitableFOpen(filepath).c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& path, const std::string& oldname,
                           const std::string& name) {
    // Plain joining: path must bring its own trailing slash, as in "saves/" with "a" and "b".
    return renameFile(path + oldname, path + name);
}

bool FileUtils::renameFile(const std::string& oldfullpath, const std::string& newfullpath) {
    if (!isUsablePath(oldfullpath, "renameFile") || !isUsablePath(newfullpath, "renameFile")) {
        return false;
    }
    // rename replaces an existing file at the new path. Neither path goes through the search
    // paths.
    const int errorCode =
        rename(getSuitableFOpen(oldfullpath).c_str(), getSuitableFOpen(newfullpath).c_str());
    if (errorCode != 0) {
        KS_LOG_ERROR_POS("Fail to rename file %s to %s !Error code is %d", oldfullpath.c_str(),
                         newfullpath.c_str(), errorCode);
        return false;
    }
    return true;
}

// Returns -1 for a refused path or a failed stat, but 0 for a relative name that no search path
// has, so 0 can also mean not found.
int64_t FileUtils::getFileSize(const std::string& filepath) {
    if (!isUsablePath(filepath, "getFileSize")) return -1;
    std::string fullPath = filepath;
    if (!isAbsolutePath(filepath)) {
        fullPath = fullPathForFilename(filepath);
        if (fullPath.empty()) return 0;
    }
    struct stat st {};
    if (stat(getSuitableFOpen(fullPath).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Works on the text alone: the disk is not read and links are not followed.
std::string FileUtils::normalizePath(const std::string& path) const {
    // 1. "/./" -> "/" in one non-overlapping pass.
    std::string result;
    result.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        // Non-overlapping means that "a/././b" becomes "a/./b": the slash that ends one match
        // can't begin the next.
        if (path.compare(i, 3, "/./") == 0) {
            result += '/';
            i += 3;
        } else {
            result += path[i++];
        }
    }
    // 2. A final "/." goes.
    if (result.size() >= 2 && result.compare(result.size() - 2, 2, "/.") == 0) {
        result.resize(result.size() - 2);
    }
    // 3. Fold "dir/.." pairs. Only a whole ".." component counts: "ab..c" is a name.
    const auto findParentComponent = [](const std::string& text) {
        for (size_t pos = text.find(".."); pos != std::string::npos;
             pos = text.find("..", pos + 1)) {
            const bool startsComponent = pos == 0 || text[pos - 1] == '/';
            const bool endsComponent = pos + 2 == text.size() || text[pos + 2] == '/';
            if (startsComponent && endsComponent) return pos;
        }
        return std::string::npos;
    };
    while (true) {
        const size_t dots = findParentComponent(result);
        // Stops at the first ".." that can't be folded, even if later ones could be. The bound
        // also keeps dots - 2 from wrapping below zero, so "../x" and "a/../b" stay as they are.
        if (dots == std::string::npos || dots <= 2) break;
        // Starting at dots - 2 skips the slash just before "..", so the one found precedes the
        // folder to drop.
        const size_t slash = result.rfind('/', dots - 2);
        if (slash == std::string::npos) break;
        // In "a/b/../c" dots is 4 and slash is 1, so five characters go and "a/c" remains. Each
        // round shortens the text, so the loop ends.
        result.erase(slash, dots + 2 - slash);
    }
    return result;
}

// The result has no trailing slash: "a/b/c.png" gives "a/b". Both "c.png" and "/c.png" give an
// empty string.
std::string FileUtils::getFileDir(const std::string& path) const {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return normalizePath(path.substr(0, slash));
}

bool FileUtils::init() {
    // Each call inserts at the front, so "data" ends up ahead of "Resources". Starting from an
    // empty list with root "/app/", the order is "/app/data/", "/app/Resources/", "/app/".
    addSearchPath("Resources", true);
    addSearchPath("data", true);
    // Taken only now because addSearchPath locks _mutex itself.
    std::lock_guard lock(_mutex);
    _searchPathArray.push_back(_defaultResRootPath);
    return true;
}

bool FileUtils::directoryExistsAt(const std::string& path) const {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves the folder part of the name over to the search path: "ui/a.png" under "/app/data/" is
// looked up as "a.png" in "/app/data/ui/".
std::string FileUtils::resolveInSearchPath(const std::string& filename,
                                           const std::string& searchPath) const {
    std::string directory;
    std::string file = filename;
    const size_t slash = filename.rfind('/');
    if (slash != std::string::npos) {
        directory = filename.substr(0, slash + 1);
        file = filename.substr(slash + 1);
    }
    return resolveInDirectory(searchPath + directory, file);
}

std::string FileUtils::resolveInDirectory(const std::string& directory,
                                          const std::string& filename) const {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    // Normalized before the check, so the path that was tested is the one returned and cached. An
    // empty result sends the caller on to the next search path.
    path = normalizePath(path + filename);
    return fileExistsAt(path) ? path : "";
}

void FileUtils::pruneNullValues(ValueMap& /*map*/) {}

void FileUtils::pruneNullValues(ValueVector& /*vec*/) {}

// Updates two lists in step: the path as given, from which a later rebuild starts, and its
// resolved form, which lookups use. A path added at the front is searched before the others.
void FileUtils::addSearchPath(const std::string& path, bool front) {
    if (!isUsablePath(path, "addSearchPath")) return;
    std::lock_guard lock(_mutex);
    std::string fullPath = isAbsolutePath(path) ? path : _defaultResRootPath + path;
    if (!fullPath.empty() && fullPath.back() != '/') fullPath += '/';
    if (front) {
        _originalSearchPaths.insert(_originalSearchPaths.begin(), path);
        _searchPathArray.insert(_searchPathArray.begin(), std::move(fullPath));
    } else {
        _originalSearchPaths.push_back(path);
        _searchPathArray.push_back(std::move(fullPath));
    }
}

std::string FileUtils::getDefaultResourceRootPath() const {
    std::lock_guard lock(_mutex);
    return _defaultResRootPath;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path) {
    if (!isUsablePath(path, "setDefaultResourceRootPath")) return;
    std::lock_guard lock(_mutex);
    // An unchanged root returns early and keeps the cache.
    if (path == _defaultResRootPath) return;
    _defaultResRootPath = path;
    if (!_defaultResRootPath.empty() && _defaultResRootPath.back() != '/') {
        // Relative paths are appended straight to the root, so it must end in a slash: "/app" with
        // "data" would otherwise give "/appdata".
        _defaultResRootPath += '/';
    }
    // The resolved entries contain the old root as text, so they have to be derived again from the
    // original paths.
    rebuildSearchPathsLocked();
}

} // namespace ks
