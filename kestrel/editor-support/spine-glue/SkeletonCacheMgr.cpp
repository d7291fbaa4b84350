#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"

#include "kestrel/editor-support/spine-glue/SkeletonCache.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

namespace spine {

SkeletonCacheMgr* SkeletonCacheMgr::instance = nullptr;

SkeletonCacheMgr* SkeletonCacheMgr::getInstance() {
    if (!instance) instance = new SkeletonCacheMgr();
    return instance;
}

void SkeletonCacheMgr::destroyInstance() {
    delete instance;
    instance = nullptr;
}

SkeletonCacheMgr::~SkeletonCacheMgr() {
    // Taken out first: a cache's teardown must not find itself still listed.
    std::map<std::string, SkeletonCache*> caches;
    caches.swap(_caches);
    for (auto& [uuid, cache] : caches) cache->release();
}

SkeletonCache* SkeletonCacheMgr::buildSkeletonCache(const std::string& uuid) {
    KS_CHECK_MAIN_THREAD("SkeletonCacheMgr::buildSkeletonCache");
    if (auto found = _caches.find(uuid); found != _caches.end()) return found->second;
    auto* cache = new SkeletonCache();
    // The maker's reference covers the set-up and goes at the end of the tick; the registry
    // keeps its own.
    cache->addRef();
    cache->initWithUUID(uuid);
    cache->addRef();
    _caches[uuid] = cache;
    ks::PendingReleaseList::add(cache);
    return cache;
}

void SkeletonCacheMgr::removeSkeletonCache(const std::string& uuid) {
    KS_CHECK_MAIN_THREAD("SkeletonCacheMgr::removeSkeletonCache");
    auto found = _caches.find(uuid);
    if (found == _caches.end()) return;
    SkeletonCache* cache = found->second;
    _caches.erase(found);
    cache->release();
}

} // namespace spine
