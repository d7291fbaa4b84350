#pragma once

namespace spine {

// The process-wide registry of baked skeleton caches shared by key, made on first use by an
// animation that shares its cache. Main thread only.
class SkeletonCacheMgr final {
public:
    static SkeletonCacheMgr* getInstance();
    // Null when none was made.
    static SkeletonCacheMgr* getInstanceIfExists() { return instance; }
    // Deletes the registry (releasing every cache), if any, and clears the pointer.
    static void destroyInstance();

    SkeletonCacheMgr(const SkeletonCacheMgr&) = delete;
    SkeletonCacheMgr& operator=(const SkeletonCacheMgr&) = delete;

private:
    SkeletonCacheMgr() = default;
    ~SkeletonCacheMgr() = default;

    static SkeletonCacheMgr* instance;
};

} // namespace spine
