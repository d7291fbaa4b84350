// libFuzzer target: hot-update manifests from servers. The input is split at its first zero
// byte into a local and a remote manifest text; both are parsed, compared, diffed both ways,
// their unfinished units collected, states written into the document and the document
// serialised.
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

size_t g_sink; // a global, so the reads below are not optimised away

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string first = input.substr(0, zero);
    const std::string second = zero == std::string::npos ? input : input.substr(zero + 1);
    ks::IntrusivePtr<ks::extension::Manifest> local(new ks::extension::Manifest(first, "/l/"));
    ks::IntrusivePtr<ks::extension::Manifest> remote(new ks::extension::Manifest(second, "/r/"));
    g_sink += local->isNewerThan(remote.get(), nullptr) + remote->sameVersionAs(local.get());
    g_sink += ks::extension::compareVersionStrings(first.substr(0, 32), second.substr(0, 32)) & 1;
    for (const auto* diff : {&local, &remote}) {
        const auto& other = diff == &local ? remote : local;
        for (const auto& [key, entry] : (*diff)->diffWith(other.get())) {
            g_sink += key.size() + entry.asset.path.size() + static_cast<size_t>(entry.type);
        }
    }
    ks::extension::DownloadUnits units;
    remote->collectUnfinishedUnits(units);
    g_sink += units.size() + remote->getSearchPaths().size();
    // States recorded through the asset index, across a member added to the root (which may
    // move the "assets" value) and a second parse that replaces the document under the index.
    for (const auto& [key, asset] : remote->assetMap()) {
        remote->setAssetState(key, ks::extension::Manifest::DownloadState::IN_PROGRESS);
    }
    remote->setUpdating(true);
    remote->parseJSONString(first, "/r/");
    for (const auto& [key, asset] : remote->assetMap()) {
        remote->setAssetState(key, ks::extension::Manifest::DownloadState::DONE);
    }
    remote->setAssetState(first.substr(0, 16), ks::extension::Manifest::DownloadState::DONE);
    remote->setUpdating(false);
    remote->saveJson("/dev/null");
    return 0;
}
