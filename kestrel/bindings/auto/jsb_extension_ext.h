#pragma once

#include "extensions/assets-manager/Manifest.h"

namespace se {
class Object;
class State;
class Value;
} // namespace se

// The hot-update members the module's table cannot express: script callbacks, the asset
// record's conversions and the records scripts make.
namespace extension_ext {

// new AssetsManager(manifestUrl, storagePath, versionCompareHandle).
bool js_new_ks_extension_AssetsManagerEx__SWIG_1(se::State& s);
// A function, undefined or null (none); any other value fails and keeps the stored callback.
bool js_ks_extension_AssetsManager_setVersionCompareHandle(se::State& s);
bool js_ks_extension_AssetsManager_setVerifyCallback(se::State& s);
bool js_ks_extension_AssetsManager_setEventCallback(se::State& s);

// Manifest.AssetDiff's asset: read as a new plain object, written through the record converter.
bool js_ks_extension_Manifest_AssetDiff_asset_get(se::State& s);
bool js_ks_extension_Manifest_AssetDiff_asset_set(se::State& s);

// Records a script makes: their asset is in no download yet (state 0).
ks::extension::ManifestAsset scriptMadeAsset();
ks::extension::Manifest::AssetDiff scriptMadeDiff();

} // namespace extension_ext

namespace ks::extension {
// A wrapped ManifestAsset is copied whole; a plain object is read property by property (absent,
// undefined or null keep the field; a string field of another kind empties and fails, the rest
// is still read); any other value fails.
bool sevalue_to_native(const se::Value& from, ManifestAsset* to, se::Object* ctx = nullptr);
} // namespace ks::extension
