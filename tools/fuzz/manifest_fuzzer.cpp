// libFuzzer target: arbitrary bytes as two hot-update manifests (split at the first zero byte),
// each read as the manager reads a download, then compared and diffed both ways, their units
// collected and download states written back into their documents.
#include "extensions/assets-manager/Manifest.h"

#include "kestrel/foundation/IntrusivePtr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

size_t g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(text, 0, size);
    const size_t split = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
    const std::string first(text, split);
    const std::string second = split < size ? std::string(text + split + 1, size - split - 1) : "";

    using ks::extension::Manifest;
    ks::IntrusivePtr<Manifest> local(new Manifest(first, "root/"));
    ks::IntrusivePtr<Manifest> remote(new Manifest(second, "temp/"));
    g_sink += ks::extension::compareVersionStrings(local->getVersion(), remote->getVersion()) + 1;
    g_sink += local->sameVersionAs(*remote) ? 1 : 0;
    for (const Manifest* a : {local.get(), remote.get()}) {
        const Manifest* b = a == local.get() ? remote.get() : local.get();
        for (const auto& [key, diff] : a->diffWith(*b)) {
            g_sink += key.size() + diff.asset.path.size() + static_cast<size_t>(diff.type);
        }
        ks::extension::DownloadUnits units;
        a->collectUnfinishedUnits(units);
        for (const auto& [key, unit] : units) g_sink += unit.srcUrl.size() + unit.storagePath.size();
        for (const std::string& path : a->getSearchPaths()) g_sink += path.size();
    }
    // Writing states into the remote document, as an update in progress does.
    int state = 0;
    for (const auto& [key, asset] : remote->assetMap()) {
        remote->setAssetState(key, static_cast<Manifest::DownloadState>(state++ % 3));
    }
    remote->setUpdating(true);
    remote->saveJson(""); // serialises; no file utilities here, so nothing is written
    return 0;
}
