#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

// The process-wide registry of skeleton data shared between renderers under a string key. Main
// thread only.
//
// Scripts may remove or replace an entry while renderers still read its data, so an entry is
// counted: a renderer takes a hold with retainData and gives it back with releaseData. Removal
// unlists the key at once; the destroy callback and the deletes run when the last holder lets go
// (at once when nobody holds the entry).
class SkeletonDataMgr final {
public:
    using DestroyCallback = std::function<void(int32_t textureIndex)>;

    struct DataEntry {
        DataEntry(SkeletonData* inData, Atlas* inAtlas, AttachmentLoader* inLoader,
                  std::vector<int32_t> inTextureIndices);
        // Deletes data, atlas and loader, in that order.
        ~DataEntry();
        DataEntry(const DataEntry&) = delete;
        DataEntry& operator=(const DataEntry&) = delete;

        SkeletonData* data;
        Atlas* atlas;
        AttachmentLoader* attachmentLoader;
        std::vector<int32_t> textureIndices;
        int32_t holders{0};
    };

    static SkeletonDataMgr* getInstance();
    // Null when none was made.
    static SkeletonDataMgr* getInstanceIfExists() { return instance; }
    // Deletes the registry (and every entry), if any; the script bindings' clean-up calls it.
    static void destroyInstance();

    // A separate registry (a script may make one of its own); the process-wide one is
    // getInstance's.
    SkeletonDataMgr();
    ~SkeletonDataMgr();
    SkeletonDataMgr(const SkeletonDataMgr&) = delete;
    SkeletonDataMgr& operator=(const SkeletonDataMgr&) = delete;

    void setDestroyCallback(DestroyCallback callback) { _destroyCallback = std::move(callback); }

    bool hasData(const std::string& key) const;
    SkeletonData* getData(const std::string& key) const;
    // Takes ownership of data, atlas and loader; an entry already under the key is removed first.
    void addData(const std::string& key, SkeletonData* data, Atlas* atlas,
                 AttachmentLoader* attachmentLoader, const std::vector<int32_t>& textureIndices);
    void removeData(const std::string& key);

    // The data under the key with one hold taken on its entry, or null (nothing held) when the
    // key is absent.
    SkeletonData* retainData(const std::string& key);
    // One more hold on the entry of that data, listed or unlisted (an object built on data a
    // holder already reaches); false, nothing held, for data the registry does not know.
    bool retainEntryOf(SkeletonData* data);
    // Gives back one hold on the entry of that data; the last hold of a removed or replaced
    // entry destroys it. Data the registry does not know is ignored.
    void releaseData(SkeletonData* data);

private:
    // Tells the destroy callback of the entry's textures, then deletes the entry.
    void destroyEntry(std::unique_ptr<DataEntry> entry);

    static SkeletonDataMgr* instance;

    DestroyCallback _destroyCallback;
    std::map<std::string, std::unique_ptr<DataEntry>> _entries;
    // Entries taken out of the map while renderers still hold them.
    std::vector<std::unique_ptr<DataEntry>> _unlisted;
};

} // namespace spine
