#pragma once

#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ks {

class Asset;

// The registry of the engine's built-in assets by name: tiny solid-colour textures, a
// checkerboard, their cube twins, and what scripts add. Made by the engine's init and deleted by
// its teardown, which releases every asset it holds. Main thread only.
class BuiltinResMgr final {
public:
    // The most recently constructed manager; null once it was deleted.
    static BuiltinResMgr* getInstance() { return instance; }

    BuiltinResMgr();
    ~BuiltinResMgr();
    BuiltinResMgr(const BuiltinResMgr&) = delete;
    BuiltinResMgr& operator=(const BuiltinResMgr&) = delete;

    // Creates and registers the ten built-in textures, once; true on every call.
    bool initBuiltinRes();
    bool isInitialized() const { return _initialized; }
    // Keeps the first asset registered under a name.
    void addAsset(const std::string& uuid, Asset* asset);
    // No reference is taken for the caller; null for an unknown name.
    Asset* getAsset(const std::string& uuid) const;

private:
    void initTexture2D(const std::string& name, const uint8_t* pixels, uint32_t byteLength,
                       uint32_t width, uint32_t height);
    void initTextureCube(const std::string& name, const uint8_t* pixels, uint32_t byteLength,
                         uint32_t width, uint32_t height);

    static BuiltinResMgr* instance;

    std::unordered_map<std::string, IntrusivePtr<Asset>> _resources;
    bool _initialized{false};
};

} // namespace ks
