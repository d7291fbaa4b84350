#include "kestrel/assets/Asset.h"

namespace ks {

void Asset::destruct() {
    KSObject::destruct();
    _native.clear();
    _nativeUrl.clear();
}

void Asset::initDefault(const std::optional<std::string>& uuid) {
    if (uuid.has_value()) _uuid = *uuid;
    _isDefault = true;
}

std::string Asset::getNativeUrl() const {
    if (!_nativeUrl.empty()) return _nativeUrl;
    if (_native.empty()) return std::string();
    // A leading "/" names a file of its own: strip it, but do not cache the result.
    if (_native.front() == '/') return _native.substr(1);
    // Any other name (an extension such as ".png" included) yields no URL.
    return std::string();
}

Asset::NativeDep Asset::getNativeDep() const {
    if (_native.empty()) return NativeDep{};
    return NativeDep{_uuid, _native, true, true};
}

void Asset::decAssetRef(bool /*autoRelease*/) {
    if (_assetRefCount > 0) --_assetRefCount;
}

} // namespace ks
