/*
 * Gives scripts the parts of the hot-update manager that need hand-made conversions: its
 * constructor, its callbacks and the asset record inside a manifest diff. A script function is
 * kept in a HeldFunction shared with a native callable, which later turns native arguments into
 * script values, calls the function with the manager as `this` and converts the answer back. A
 * ManagerSlot, shared the same way, tells the callable which manager it serves and must be filled
 * before a call can reach the script. Assets cross by copy in both directions.
 */
#include "kestrel/bindings/auto/jsb_extension_ext.h"

#include "extensions/assets-manager/AssetsManagerEx.h"
#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/Log.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_extension_ext.cpp";

using ks::extension::AssetsManagerEx;
using ks::extension::EventAssetsManagerEx;
using ks::extension::ManifestAsset;

using bindings_ext::HeldFunction;
using bindings_ext::holdFunction;

// Where a callback finds its manager: filled once the manager exists (the constructor form makes
// the callback first). The callback lives inside the manager, so the pointer never dangles.
struct ManagerSlot {
    // Null from the making of the callback until the new manager is stored; callWithManager
    // answers false during that time.
    AssetsManagerEx* manager{nullptr};
};

// Calls a held function with the manager's script object as `this`: the installing wrapper while
// it lives (it is the one recorded for the manager), else one found or made now, never a freed
// one. False when nothing ran or the call threw.
bool callWithManager(const HeldFunction& held, const ManagerSlot& slot, se::ValueVector& args,
                     se::Value* result) {
    if (!held.function.isObject() || slot.manager == nullptr) return false;
    se::Value receiver;
    if (!kit::pointerToScript(slot.manager, &receiver) || !receiver.isObject()) return false;
    return held.function.toObject()->call(args, receiver.toObject(), result);
}

// A compare result: a number truncated, a string parsed, a boolean 1 or 0, anything else 0.
int toCompareResult(const se::Value& value) {
    if (value.isNumber()) {
        const double number = value.toDouble();
        // NaN and the infinities have no integer value, and casting them would be undefined
        // behaviour.
        if (!std::isfinite(number)) return 0;
        // The cast drops the fraction toward zero: 1.9 gives 1, but -0.5 gives 0 and so counts as
        // equal.
        return static_cast<int>(static_cast<int32_t>(number));
    }
    if (value.isString()) {
        // strtol stops at the first character that is no digit: "-1" gives -1, "2b" gives 2, and
        // text without a leading number gives 0.
        return static_cast<int>(std::strtol(value.toString().c_str(), nullptr, 10));
    }
    if (value.isBoolean()) return value.toBoolean() ? 1 : 0;
    return 0;
}

// The property names are the ones sevalue_to_native reads below, so an object taken from a diff
// can be assigned to one again; a renamed field has to change in both places. The script gets a
// copy: `diff.asset.path = "a"` does not reach the diff until the object is assigned back.
void assetToScript(const ManifestAsset& asset, se::Value* to) {
    se::RootedObjectHandle object(se::Object::createPlainObject());
    object->setProperty("md5", se::Value(asset.md5));
    object->setProperty("path", se::Value(asset.path));
    object->setProperty("compressed", se::Value(asset.compressed));
    object->setProperty("size", se::Value(asset.size));
    object->setProperty("downloadState", se::Value(asset.downloadState));
    to->setObject(object, true);
}

// An empty callable stands for "no function". The lambda copies both shared pointers, which keeps
// the script function and the slot alive as long as a copy of the callable exists.
ks::extension::VersionCompareHandle compareCallback(std::shared_ptr<HeldFunction> held,
                                                    std::shared_ptr<ManagerSlot> slot) {
    if (held == nullptr) return {};
    return [held, slot](const std::string& versionA, const std::string& versionB) {
        se::HandleScopeGuard scope;
        se::ValueVector args{se::Value(versionA), se::Value(versionB)};
        se::Value result;
        if (!callWithManager(*held, *slot, args, &result)) {
            // A failed call would read "equal" and skip every update: the manager's own rule
            // decides instead.
            SE_REPORT_LINE(
                "AssetsManager: the version compare function failed, comparing %s "
                "and %s numerically",
                versionA.c_str(), versionB.c_str());
            return ks::extension::compareVersionStrings(versionA, versionB);
        }
        return toCompareResult(result);
    };
}

// A call that threw, an unset manager or an answer that does not convert to a bool returns false,
// so a file passes only on an answer that converts to true.
AssetsManagerEx::VerifyCallback verifyCallback(std::shared_ptr<HeldFunction> held,
                                               std::shared_ptr<ManagerSlot> slot) {
    if (held == nullptr) return {};
    return [held, slot](const std::string& path, ManifestAsset asset) {
        se::HandleScopeGuard scope;
        se::ValueVector args{se::Value(path), se::Value()};
        assetToScript(asset, &args[1]);
        se::Value result;
        if (!callWithManager(*held, *slot, args, &result)) return false;
        bool ok = false;
        if (!sevalue_to_native(result, &ok)) return false;
        return ok;
    };
}

AssetsManagerEx::EventCallback eventCallback(std::shared_ptr<HeldFunction> held,
                                             std::shared_ptr<ManagerSlot> slot) {
    if (held == nullptr) return {};
    return [held, slot](EventAssetsManagerEx* event) {
        se::HandleScopeGuard scope;
        se::ValueVector args{se::Value()};
        // An event that gets no script object is dropped without calling the function.
        if (!kit::pointerToScript(event, &args[0])) return;
        callWithManager(*held, *slot, args, nullptr);
    };
}

// The setters' shared steps: the value converts or the stored callback stays.
template <typename Make, typename Store>
bool setCallback(se::State& s, const char* name, Make make, Store store) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<AssetsManagerEx>(s);
    if (self == nullptr) return true;
    std::shared_ptr<HeldFunction> held;
    // `held` stays null for undefined or null, so make returns an empty callback and store puts it
    // in place of the old one. A value of another kind returns before store runs.
    if (!holdFunction(s.args()[0], &held)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    }
    // The manager already exists, so the slot is complete before store hands the callback over.
    auto slot = std::make_shared<ManagerSlot>();
    slot->manager = self;
    store(self, make(std::move(held), std::move(slot)));
    return true;
}

} // namespace

namespace extension_ext {

bool js_new_ks_extension_AssetsManagerEx__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_new_ks_extension_AssetsManagerEx__SWIG_1";
    const se::ValueVector& args = s.args();
    std::string manifestUrl;
    std::string storagePath;
    // The conversions all come before `new`, so a refused argument leaves no manager behind to
    // free.
    if (!kit::convert(args[0], &manifestUrl, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!kit::convert(args[1], &storagePath, s, SOURCE_FILE, __LINE__, NAME)) return false;
    std::shared_ptr<HeldFunction> held;
    if (!holdFunction(args[2], &held)) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    auto slot = std::make_shared<ManagerSlot>();
    // The constructor takes the callback before the manager has an address. The callable and this
    // method share one slot, so filling it on the next line reaches the callable too. A compare
    // made inside the constructor would find the slot empty and fall back to
    // compareVersionStrings.
    auto* manager = new AssetsManagerEx(manifestUrl, storagePath, compareCallback(held, slot));
    slot->manager = manager;
    kit::attach(s, manager);
    return true;
}

// script: jsb.AssetsManager.setVersionCompareHandle(handle: function or null) -- called with
// (versionA, versionB), answers a number
bool js_ks_extension_AssetsManager_setVersionCompareHandle(se::State& s) {
    return setCallback(s, "js_ks_extension_AssetsManager_setVersionCompareHandle", compareCallback,
                       [](AssetsManagerEx* manager, auto callback) {
                           manager->setVersionCompareHandle(callback);
                       });
}

// script: jsb.AssetsManager.setVerifyCallback(callback: function or null) -- called with (path,
// asset), answers a bool
bool js_ks_extension_AssetsManager_setVerifyCallback(se::State& s) {
    return setCallback(
        s, "js_ks_extension_AssetsManager_setVerifyCallback", verifyCallback,
        [](AssetsManagerEx* manager, auto callback) { manager->setVerifyCallback(callback); });
}

// script: jsb.AssetsManager.setEventCallback(callback: function or null) -- called with (event)
bool js_ks_extension_AssetsManager_setEventCallback(se::State& s) {
    return setCallback(
        s, "js_ks_extension_AssetsManager_setEventCallback", eventCallback,
        [](AssetsManagerEx* manager, auto callback) { manager->setEventCallback(callback); });
}

bool js_ks_extension_Manifest_AssetDiff_asset_get(se::State& s) {
    auto* self = kit::self<ks::extension::Manifest::AssetDiff>(s);
    if (self == nullptr) return true;
    assetToScript(self->asset, &s.rval());
    return true;
}

bool js_ks_extension_Manifest_AssetDiff_asset_set(se::State& s) {
    auto* self = kit::self<ks::extension::Manifest::AssetDiff>(s);
    if (self == nullptr) return true;
    // Reads straight into the diff's asset: assigning {path: "a"} changes path and keeps md5 and
    // size. When one property fails, those that converted are already stored although an error is
    // reported.
    if (s.args().empty() || !sevalue_to_native(s.args()[0], &self->asset, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_extension_Manifest_AssetDiff_asset_set");
    }
    return true;
}

ManifestAsset scriptMadeAsset() {
    ManifestAsset asset;
    asset.downloadState = 0;
    return asset;
}

ks::extension::Manifest::AssetDiff scriptMadeDiff() {
    ks::extension::Manifest::AssetDiff diff{scriptMadeAsset(),
                                            ks::extension::Manifest::DiffType::NEW};
    return diff;
}

} // namespace extension_ext

namespace ks::extension {

bool sevalue_to_native(const se::Value& from, ManifestAsset* to, se::Object* ctx) {
    using ::sevalue_to_native;
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    // Private data marks an object that wraps a native one. A wrapper of another class fails here
    // instead of being read by property, even if its property names match.
    if (object->getPrivateObject() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<ManifestAsset>();
        if (wrapped == nullptr) return false;
        *to = *wrapped;
        return true;
    }
    bool ok = true;
    se::Value property;
    auto read = [&](const char* name, auto* field) {
        if (object->getProperty(name, &property, true) && !property.isNullOrUndefined()) {
            // The conversion stands before `&& ok` so that it runs even after an earlier failure;
            // the other way round, a bad md5 would stop path and the later fields from being read.
            ok = sevalue_to_native(property, field, ctx) && ok;
        }
    };
    read("md5", &to->md5);
    read("path", &to->path);
    read("compressed", &to->compressed);
    read("size", &to->size);
    read("downloadState", &to->downloadState);
    return ok;
}

} // namespace ks::extension
