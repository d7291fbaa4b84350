#include "extensions/assets-manager/EventAssetsManagerEx.h"

#include "extensions/assets-manager/AssetsManagerEx.h"

namespace ks::extension {

EventAssetsManagerEx::EventAssetsManagerEx(const std::string& /*eventName*/,
                                           AssetsManagerEx* manager, EventCode code,
                                           std::string assetId, std::string message,
                                           int32_t curleCode, int32_t curlmCode)
    : _code(code),
      _link(manager ? manager->eventLink() : nullptr),
      _message(std::move(message)),
      _assetId(std::move(assetId)),
      _curleCode(curleCode),
      _curlmCode(curlmCode) {}

EventAssetsManagerEx::~EventAssetsManagerEx() = default;

AssetsManagerEx* EventAssetsManagerEx::getAssetsManagerEx() const {
    return _link ? _link->manager : nullptr;
}

bool EventAssetsManagerEx::isResuming() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager && manager->isResuming();
}

float EventAssetsManagerEx::getPercent() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    if (!manager) return 0.0f;
    return static_cast<float>(manager->getDownloadedBytes() / manager->getTotalBytes());
}

float EventAssetsManagerEx::getPercentByFile() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    if (!manager) return 0.0f;
    return static_cast<float>(manager->getDownloadedFiles()) /
           static_cast<float>(manager->getTotalFiles());
}

double EventAssetsManagerEx::getDownloadedBytes() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager ? manager->getDownloadedBytes() : 0.0;
}

double EventAssetsManagerEx::getTotalBytes() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager ? manager->getTotalBytes() : 0.0;
}

int32_t EventAssetsManagerEx::getDownloadedFiles() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager ? manager->getDownloadedFiles() : 0;
}

int32_t EventAssetsManagerEx::getTotalFiles() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager ? manager->getTotalFiles() : 0;
}

} // namespace ks::extension
