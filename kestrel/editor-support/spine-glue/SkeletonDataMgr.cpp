/*
 * Keeps skeleton data in one of two places: the keyed map while its key is listed, or the unlisted
 * vector once the key is gone but holders remain. The holder count travels inside the entry, so
 * moving it between the two loses no hold. removeData and releaseData both finish through
 * destroyEntry, which runs the callback before the delete. Tearing down the registry skips the
 * callback and deletes entries whatever their count.
 */
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"

#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AttachmentLoader.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <utility>

namespace spine {

SkeletonDataMgr* SkeletonDataMgr::instance = nullptr;

SkeletonDataMgr::DataEntry::DataEntry(SkeletonData* inData, Atlas* inAtlas,
                                      AttachmentLoader* inLoader,
                                      std::vector<int32_t> inTextureIndices)
    : data(inData),
      atlas(inAtlas),
      attachmentLoader(inLoader),
      textureIndices(std::move(inTextureIndices)) {}

SkeletonDataMgr::DataEntry::~DataEntry() {
    // The data's attachments point into the atlas's regions: the data goes first.
    delete data;
    delete atlas;
    delete attachmentLoader;
}

SkeletonDataMgr* SkeletonDataMgr::getInstance() {
    if (instance == nullptr) instance = new SkeletonDataMgr();
    return instance;
}

void SkeletonDataMgr::destroyInstance() {
    delete instance;
    instance = nullptr;
}

SkeletonDataMgr::SkeletonDataMgr() = default;

SkeletonDataMgr::~SkeletonDataMgr() {
    // No notifications during teardown: the callback's owner may already be gone.
    _destroyCallback = nullptr;
    // In key order: map::clear promises no order of destruction.
    for (auto& [key, entry] : _entries) entry.reset();
    _entries.clear();
    for (std::unique_ptr<DataEntry>& entry : _unlisted) entry.reset();
    _unlisted.clear();
}

bool SkeletonDataMgr::hasData(const std::string& key) const { return _entries.contains(key); }

SkeletonData* SkeletonDataMgr::getData(const std::string& key) const {
    const auto found = _entries.find(key);
    return found != _entries.end() ? found->second->data : nullptr;
}

void SkeletonDataMgr::addData(const std::string& key, SkeletonData* data, Atlas* atlas,
                              AttachmentLoader* attachmentLoader,
                              const std::vector<int32_t>& textureIndices) {
    KS_CHECK_MAIN_THREAD("SkeletonDataMgr::addData");
    // Needed because emplace leaves an existing key untouched. An old entry without holders is
    // destroyed here, before the new one is listed; a held one moves to the unlisted vector.
    removeData(key);
    _entries.emplace(key,
                     std::make_unique<DataEntry>(data, atlas, attachmentLoader, textureIndices));
}

void SkeletonDataMgr::removeData(const std::string& key) {
    KS_CHECK_MAIN_THREAD("SkeletonDataMgr::removeData");
    const auto found = _entries.find(key);
    if (found == _entries.end()) return;
    // The pointer is moved out first, since erasing the map node would otherwise delete the entry
    // together with data that holders still read.
    std::unique_ptr<DataEntry> entry = std::move(found->second);
    _entries.erase(found); // unlisted at once, even while held
    if (entry->holders > 0) {
        _unlisted.push_back(std::move(entry));
        return;
    }
    destroyEntry(std::move(entry));
}

SkeletonData* SkeletonDataMgr::retainData(const std::string& key) {
    KS_CHECK_MAIN_THREAD("SkeletonDataMgr::retainData");
    const auto found = _entries.find(key);
    if (found == _entries.end()) return nullptr;
    ++found->second->holders;
    return found->second->data;
}

bool SkeletonDataMgr::retainEntryOf(SkeletonData* data) {
    KS_CHECK_MAIN_THREAD("SkeletonDataMgr::retainEntryOf");
    if (data == nullptr) return false;
    // The caller has only the data pointer, so both containers are searched by it; the key may by
    // now lead to other data.
    for (auto& [key, entry] : _entries) {
        if (entry->data != data) continue;
        ++entry->holders;
        return true;
    }
    for (std::unique_ptr<DataEntry>& entry : _unlisted) {
        if (entry->data != data) continue;
        ++entry->holders;
        return true;
    }
    return false;
}

void SkeletonDataMgr::releaseData(SkeletonData* data) {
    KS_CHECK_MAIN_THREAD("SkeletonDataMgr::releaseData");
    if (data == nullptr) return;
    for (auto& [key, entry] : _entries) {
        if (entry->data != data) continue;
        if (entry->holders > 0) --entry->holders; // a listed entry lives on without holders
        return;
    }
    for (auto it = _unlisted.begin(); it != _unlisted.end(); ++it) {
        if ((*it)->data != data) continue;
        // Unlisted entries arrive with at least one holder, so the count meets zero exactly once.
        // With two holders, the first release leaves 1 and returns, the second reaches 0 and
        // destroys the entry.
        if (--(*it)->holders > 0) return;
        // Taken out of the vector before destruction, so a callback that calls back into the
        // registry neither finds the dying entry nor disturbs the iterator.
        std::unique_ptr<DataEntry> entry = std::move(*it);
        _unlisted.erase(it);
        destroyEntry(std::move(entry));
        return;
    }
}

void SkeletonDataMgr::destroyEntry(std::unique_ptr<DataEntry> entry) {
    if (_destroyCallback) {
        // A copy: the callback may replace itself while it runs.
        const DestroyCallback callback = _destroyCallback;
        // Runs while the entry is still whole; the data, atlas and loader go right after.
        for (const int32_t index : entry->textureIndices) callback(index);
    }
    entry.reset();
}

} // namespace spine
