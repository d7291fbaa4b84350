#pragma once

#include "kestrel/scene-graph/KSObject.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace ks {

// Base of every loadable resource: identity, native file name and URL, an untyped native
// payload, a script-driven usage counter and the life-cycle hooks that each kind overrides.
// Held through the intrusive count; created and used by scripts on the main thread.
class Asset : public KSObject {
public:
    // What scripts read as "_nativeDep": exactly the keys "uuid", "ext" and "__isNative__".
    struct NativeDep {
        std::string uuid;
        std::string ext;
        bool __isNative__{false};
        // True only for a description built from its three values; scripts read it by isValid.
        bool valid{false};
    };

    Asset() = default;
    ~Asset() override = default;

    // Clears the name, _native and _nativeUrl; _uuid, the payload and the counter stay.
    void destruct() override;
    bool destroy() override { return KSObject::destroy(); }
    // The cached URL as stored, not what getNativeUrl would compute.
    std::string toString() const override { return _nativeUrl; }

    virtual std::any getNativeAsset() const { return _nativeAsset; }
    virtual void setNativeAsset(const std::any& obj) { _nativeAsset = obj; }
    virtual void onLoaded() {}
    // Reaches the uuid-taking form through virtual dispatch, so overriding that one suffices.
    virtual void initDefault() { initDefault(std::nullopt); }
    virtual void initDefault(const std::optional<std::string>& uuid);
    virtual bool validate() const { return true; }
    virtual std::any serialize(const std::any& /*ctxForExporting*/) { return std::any(); }
    virtual void deserialize(const std::any& /*serializedData*/, const std::any& /*handle*/) {}

    std::string getNativeUrl() const;
    NativeDep getNativeDep() const;

    void addAssetRef() { ++_assetRefCount; }
    // Never below 0; the flag has no effect (scripts pass it).
    void decAssetRef(bool autoRelease = true);
    uint32_t getAssetRefCount() const { return _assetRefCount; }
    bool isDefault() const { return _isDefault; }
    // False only while a texture waits for its pixel data.
    bool isLoaded() const { return _loaded; }

    // Plain data that the script layer reads and writes directly.
    std::string _native;
    std::string _nativeUrl;
    std::string _uuid;

protected:
    std::any _nativeAsset;
    uint32_t _assetRefCount{0};
    bool _loaded{true};
    bool _isDefault{false};
};

} // namespace ks
