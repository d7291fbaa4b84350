#pragma once

#include <map>
#include <string>

namespace spine {

class SkeletonCache;

// The process-wide registry of baked skeleton caches shared by key, made on first use by an
// animation that shares its cache. Holds one reference per cache. Main thread only.
class SkeletonCacheMgr final {
public:
    static SkeletonCacheMgr* getInstance();
    // Null when none was made.
    static SkeletonCacheMgr* getInstanceIfExists() { return instance; }
    // Deletes the registry (releasing every cache), if any, and clears the pointer.
    static void destroyInstance();

    // A separate registry (a script may make one of its own); the process-wide one is
    // getInstance's.
    SkeletonCacheMgr() = default;
    ~SkeletonCacheMgr();
    SkeletonCacheMgr(const SkeletonCacheMgr&) = delete;
    SkeletonCacheMgr& operator=(const SkeletonCacheMgr&) = delete;

    // The cache registered under the key, else a new one bound to the skeleton registry's data
    // of that key and registered.
    SkeletonCache* buildSkeletonCache(const std::string& uuid);
    // Releases and unlists the cache of the key; nothing when absent.
    void removeSkeletonCache(const std::string& uuid);

private:
    static SkeletonCacheMgr* instance;

    std::map<std::string, SkeletonCache*> _caches;
};

} // namespace spine
