#pragma once

#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ks {

// A byte buffer that file reads can size before filling. resize() reports false when the
// buffer cannot hold that many bytes (out of memory, or past a 32-bit ks::Data).
class ResizableBuffer {
public:
    virtual ~ResizableBuffer() = default;
    virtual bool resize(size_t size) = 0;
    virtual void* buffer() const = 0;
};

// std::string, std::vector<char> and std::vector<unsigned char> alike.
template <typename T>
class ResizableBufferAdapter final : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(T* buffer) : _buffer(buffer) {}
    bool resize(size_t size) override {
        if (size > _buffer->max_size()) return false;
        _buffer->resize(size);
        return true;
    }
    void* buffer() const override {
        return _buffer->empty() ? nullptr : static_cast<void*>(_buffer->data());
    }

private:
    T* _buffer;
};

template <>
class ResizableBufferAdapter<Data> final : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(Data* buffer) : _buffer(buffer) {}
    bool resize(size_t size) override;
    void* buffer() const override { return _buffer->getBytes(); }

private:
    Data* _buffer;
};

// The engine's view of the file system: search paths, a full-path cache, whole-file reads and
// writes. Abstract: the platform class supplies existence tests, bundle lookup and property
// lists. One instance per process, shared by the main thread and the file worker threads; one
// mutex guards the search paths and the cache together.
class FileUtils {
public:
    enum class ReadStatus : int32_t {
        OK = 0,
        NOT_FOUND = 1,
        OPEN_FAILED = 2,
        READ_FAILED = 3,
    };

    static FileUtils* getInstance();

    // Whole-file reads larger than this fail at once with a log line naming the file and its
    // size (no part of such a file is read). Set by the engine; scripts can read it.
    static constexpr uint64_t DEFAULT_MAX_READ_SIZE = 256u * 1024 * 1024;
    static void setMaxReadSize(uint64_t maxSize);
    static uint64_t getMaxReadSize();

    // False, with a log line naming the operation, when `path` holds a zero byte: the system
    // calls would read it cut at that byte and reach another file. Every operation here that
    // touches the file system asks this first.
    static bool isUsablePath(const std::string& path, const char* operation);

    FileUtils(const FileUtils&) = delete;
    FileUtils& operator=(const FileUtils&) = delete;
    virtual ~FileUtils();

    virtual void purgeCachedEntries();

    virtual std::string getStringFromFile(const std::string& filename);
    virtual Data getDataFromFile(const std::string& filename);
    virtual ReadStatus readFileContents(const std::string& filename, ResizableBuffer* buffer);
    template <typename T>
    ReadStatus getContents(const std::string& filename, T* buffer) {
        ResizableBufferAdapter<T> adapter(buffer);
        return readFileContents(filename, &adapter);
    }

    // Returns a malloc'd copy of one archive entry (the caller frees it) or null; *size is 0
    // on failure.
    virtual unsigned char* getFileDataFromZip(const std::string& zipFilePath,
                                              const std::string& filename, uint32_t* size);

    virtual std::string fullPathForFilename(const std::string& filename) const;
    virtual std::string fullPathFromRelativeFile(const std::string& filename,
                                                 const std::string& relativeFile);

    virtual void setSearchPaths(const std::vector<std::string>& searchPaths);
    // Copies, so that a worker thread never sees a list being rebuilt.
    virtual std::vector<std::string> getSearchPaths() const;
    virtual std::vector<std::string> getOriginalSearchPaths() const;

    virtual std::string getWritablePath() const;
    virtual void setWritablePath(const std::string& writablePath);

    virtual ValueMap getValueMapFromFile(const std::string& filename);
    virtual ValueMap getValueMapFromData(const char* filedata, int filesize);
    // The map writers drop NONE entries from the caller's map before writing.
    virtual bool writeToFile(ValueMap& dict, const std::string& fullPath);
    virtual bool writeStringToFile(const std::string& dataStr, const std::string& fullPath);
    virtual bool writeDataToFile(const Data& data, const std::string& fullPath);
    virtual bool writeValueMapToFile(ValueMap& dict, const std::string& fullPath);
    virtual bool writeValueVectorToFile(const ValueVector& vecData, const std::string& fullPath);

    virtual std::string getSuitableFOpen(const std::string& filenameUtf8) const;
    virtual ValueVector getValueVectorFromFile(const std::string& filename);

    virtual bool isFileExist(const std::string& filename) const;
    virtual std::string getFileExtension(const std::string& filePath) const;
    virtual bool isAbsolutePath(const std::string& path) const;
    virtual bool isDirectoryExist(const std::string& dirPath) const;

    virtual std::vector<std::string> listFiles(const std::string& dirPath) const;
    virtual void listFilesRecursive(const std::string& dirPath,
                                    std::vector<std::string>* files) const;

    virtual bool createDirectory(const std::string& dirPath) = 0;
    virtual bool removeDirectory(const std::string& dirPath) = 0;
    virtual bool removeFile(const std::string& filepath);
    virtual bool renameFile(const std::string& path, const std::string& oldname,
                            const std::string& name);
    virtual bool renameFile(const std::string& oldfullpath, const std::string& newfullpath);

    // 0 when a relative name resolves nowhere, -1 when the file status cannot be read.
    virtual int64_t getFileSize(const std::string& filepath);

    virtual std::string normalizePath(const std::string& path) const;
    virtual std::string getFileDir(const std::string& path) const;

    virtual bool init();

    // Platform hooks used by the resolution above.
    virtual bool fileExistsAt(const std::string& path) const = 0;
    virtual bool directoryExistsAt(const std::string& path) const;
    virtual std::string resolveInSearchPath(const std::string& filename,
                                            const std::string& searchPath) const;
    virtual std::string resolveInDirectory(const std::string& directory,
                                           const std::string& filename) const;
    virtual void pruneNullValues(ValueMap& map);
    virtual void pruneNullValues(ValueVector& vec);

    void addSearchPath(const std::string& path, bool front = false);
    std::string getDefaultResourceRootPath() const;
    void setDefaultResourceRootPath(const std::string& path);

protected:
    FileUtils();

private:
    void rebuildSearchPathsLocked();

    mutable std::mutex _mutex; // guards every member below
    std::vector<std::string> _searchPathArray;
    std::vector<std::string> _originalSearchPaths;
    std::string _defaultResRootPath;
    mutable std::unordered_map<std::string, std::string> _fullPathCache;
    // Bumped whenever the cache is cleared, so a lookup that raced a search-path change does not
    // store a path resolved through the old list.
    mutable uint64_t _cacheGeneration{0};
    std::string _writablePath;
};

// The platform's factory (the Apple file utilities define it): the existing instance, else a new
// platform instance (null when it cannot be allocated). Callers need only this interface.
FileUtils* createPlatformFileUtils();

} // namespace ks
