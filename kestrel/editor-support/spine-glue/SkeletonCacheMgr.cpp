#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"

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

} // namespace spine
