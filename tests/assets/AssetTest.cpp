/*
 * Checks the base asset class on its own, without an engine or platform: how native names become
 * URLs and dependencies, how usage is counted, and what default initialization and destruct
 * change. Each test holds its assets in intrusive pointers, which free them at the end of the
 * scope. Fields are set directly, so a test can build a state without loading anything.
 */
#include "kestrel/assets/Asset.h"

#include "kestrel/foundation/IntrusivePtr.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Asset, NativeUrlComesFromTheCacheOrALeadingSlash) {
    struct Case {
        const char* nativeUrl;
        const char* native;
        const char* url;
        const char* what;
    };
    // The first row also has a native name that would give "x/y.png", which shows that the cached
    // value is looked at first. The native name counts only when the cache is empty, and then only
    // with a leading slash.
    constexpr Case CASES[] = {
        {"a/b.bin", "/x/y.png", "a/b.bin", "the cached value wins"},
        {"", "/x/y.png", "x/y.png", "a leading slash is stripped"},
        {"", ".png", "", "an extension gives no URL"},
        {"", "x/y.png", "", "any other name gives no URL"},
        {"", "", "", "no native name"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        ks::IntrusivePtr<ks::Asset> asset(new ks::Asset());
        asset->_nativeUrl = c.nativeUrl;
        asset->_native = c.native;
        EXPECT_EQ(asset->getNativeUrl(), c.url);
        // The stripped form is never cached, so toString still shows what was stored.
        EXPECT_EQ(asset->_nativeUrl, c.nativeUrl);
        EXPECT_EQ(asset->toString(), c.nativeUrl);
    }
}

TEST(Asset, NativeDepNeedsANativeName) {
    ks::IntrusivePtr<ks::Asset> asset(new ks::Asset());
    asset->_uuid = "abc";
    // The uuid is already set, yet the result stays empty: without a native name there is no
    // native file to depend on.
    ks::Asset::NativeDep dep = asset->getNativeDep();
    EXPECT_EQ(dep.uuid, "");
    EXPECT_EQ(dep.ext, "");
    EXPECT_FALSE(dep.__isNative__);

    asset->_native = ".png";
    dep = asset->getNativeDep();
    EXPECT_EQ(dep.uuid, "abc");
    EXPECT_EQ(dep.ext, ".png");
    EXPECT_TRUE(dep.__isNative__);
}

TEST(Asset, UsageCounterNeverGoesBelowZero) {
    ks::IntrusivePtr<ks::Asset> asset(new ks::Asset());
    for (int i = 0; i < 3; ++i) asset->addAssetRef();
    // One call more than the adds: 3, 2, 1, 0, and then 0 again. The next add must give 1, so the
    // surplus call is not remembered as a debt.
    for (int i = 0; i < 4; ++i) asset->decAssetRef();
    EXPECT_EQ(asset->getAssetRefCount(), 0U);
    asset->addAssetRef();
    EXPECT_EQ(asset->getAssetRefCount(), 1U);
    EXPECT_EQ(asset->getRefCount(), 1); // the object's own count is a different thing
}

// Overrides only the uuid-taking form, as the material and the effect do.
struct UuidOnlyDefault final : ks::Asset {
    using Asset::initDefault;
    // Overriding one overload hides the others of that name, so the using-declaration keeps the
    // form without arguments callable on this type.
    void initDefault(const std::optional<std::string>& uuid) override {
        calls.push_back(uuid.value_or("<none>"));
        Asset::initDefault(uuid);
    }
    std::vector<std::string> calls;
};

TEST(Asset, InitDefaultWithoutUuidReachesTheOverride) {
    ks::IntrusivePtr<UuidOnlyDefault> asset(new UuidOnlyDefault());
    asset->_uuid = "abc";
    static_cast<ks::Asset*>(asset.get())->initDefault();
    EXPECT_EQ(asset->_uuid, "abc");
    EXPECT_TRUE(asset->isDefault());
    asset->initDefault(std::string("def"));
    EXPECT_EQ(asset->_uuid, "def");
    EXPECT_EQ(asset->calls, (std::vector<std::string>{"<none>", "def"}));
}

TEST(Asset, DestructKeepsIdentityAndPayload) {
    ks::IntrusivePtr<ks::Asset> asset(new ks::Asset());
    asset->setName("tex");
    asset->_uuid = "u-1";
    asset->_native = "/a.png";
    asset->_nativeUrl = "a.png";
    asset->setNativeAsset(std::any(std::string("bytes")));
    asset->addAssetRef();
    // An ordinary method, not the C++ destructor, so the object stays usable. It clears the name
    // and both native strings, but keeps the uuid, the usage count and the payload.
    asset->destruct();
    EXPECT_EQ(asset->getName(), "");
    EXPECT_EQ(asset->_native, "");
    EXPECT_EQ(asset->_nativeUrl, "");
    EXPECT_EQ(asset->_uuid, "u-1");
    EXPECT_EQ(asset->getAssetRefCount(), 1U);
    EXPECT_EQ(std::any_cast<std::string>(asset->getNativeAsset()), "bytes");
    EXPECT_TRUE(asset->validate());
    EXPECT_FALSE(asset->serialize(std::any()).has_value());
}

TEST(Asset, NativePayloadIsCopiedInAndOut) {
    ks::IntrusivePtr<ks::Asset> asset(new ks::Asset());
    EXPECT_FALSE(asset->getNativeAsset().has_value());
    std::vector<int> original{1, 2, 3};
    asset->setNativeAsset(std::any(original));
    original.push_back(4);
    std::any copy = asset->getNativeAsset();
    // The cast to a reference clears the vector inside this local any. The stored payload must
    // feel neither this nor the push_back on the original.
    std::any_cast<std::vector<int>&>(copy).clear();
    EXPECT_EQ(std::any_cast<std::vector<int>>(asset->getNativeAsset()),
              (std::vector<int>{1, 2, 3}));
    // Storing an empty any removes the payload.
    asset->setNativeAsset(std::any());
    EXPECT_FALSE(asset->getNativeAsset().has_value());
}

} // namespace
