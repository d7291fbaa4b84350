#include "extensions/assets-manager/EventAssetsManagerEx.h"

#include "extensions/assets-manager/AssetsManagerEx.h"

namespace ks::extension {

EventAssetsManagerEx::EventAssetsManagerEx(const std::string& /*eventName*/,
                                           AssetsManagerEx* manager, EventCode code,
                                           std::string assetId, std::string message,
                                           int curleCode, int curlmCode)
: _code(code),
  _manager(manager),
  _message(std::move(message)),
  _assetId(std::move(assetId)),
  _curleCode(curleCode),
  _curlmCode(curlmCode) {
    if (manager != nullptr) _managerAlive = manager->getLifeToken();
}

EventAssetsManagerEx::~EventAssetsManagerEx() = default;

AssetsManagerEx* EventAssetsManagerEx::getAssetsManagerEx() const {
    return _managerAlive.expired() ? nullptr : _manager;
}

bool EventAssetsManagerEx::isResuming() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager != nullptr && manager->isResuming();
}

float EventAssetsManagerEx::getPercent() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    if (manager == nullptr) return 0.0f;
    return static_cast<float>(manager->getDownloadedBytes() / manager->getTotalBytes());
}

float EventAssetsManagerEx::getPercentByFile() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    if (manager == nullptr) return 0.0f;
    return static_cast<float>(manager->getDownloadedFiles()) /
           static_cast<float>(manager->getTotalFiles());
}

double EventAssetsManagerEx::getDownloadedBytes() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager != nullptr ? manager->getDownloadedBytes() : 0.0;
}

double EventAssetsManagerEx::getTotalBytes() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager != nullptr ? manager->getTotalBytes() : 0.0;
}

int EventAssetsManagerEx::getDownloadedFiles() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager != nullptr ? manager->getDownloadedFiles() : 0;
}

int EventAssetsManagerEx::getTotalFiles() const {
    const AssetsManagerEx* manager = getAssetsManagerEx();
    return manager != nullptr ? manager->getTotalFiles() : 0;
}

} // namespace ks::extension
