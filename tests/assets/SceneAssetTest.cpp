/*
 * Checks how a scene asset holds its scene and how a text asset hands out its text. The scene
 * tests watch the reference count from outside: the asset adds one reference when a scene is set
 * and gives it back when that scene is replaced or cleared. Validity follows the held scene, so an
 * asset without one does not validate.
 */
#include "kestrel/assets/SceneAsset.h"

#include "kestrel/assets/TextAsset.h"
#include "kestrel/scene/Scene.h"

#include <gtest/gtest.h>

#include <string>

using ks::IntrusivePtr;
using ks::Scene;
using ks::SceneAsset;

TEST(SceneAsset, IsValidOnlyWhileItHoldsAScene) {
    IntrusivePtr<SceneAsset> asset(new SceneAsset());
    EXPECT_EQ(asset->getScene(), nullptr);
    EXPECT_FALSE(asset->validate());

    IntrusivePtr<Scene> scene(new Scene("level"));
    asset->setScene(scene.get());
    EXPECT_EQ(asset->getScene(), scene.get());
    EXPECT_TRUE(asset->validate());
    // One reference is the local pointer's, the other the asset's.
    EXPECT_EQ(scene->getRefCount(), 2);

    asset->setScene(nullptr);
    EXPECT_FALSE(asset->validate());
    EXPECT_EQ(scene->getRefCount(), 1);
}

TEST(SceneAsset, SettingTheHeldSceneKeepsItAlive) {
    IntrusivePtr<SceneAsset> asset(new SceneAsset());
    asset->setScene(new Scene("only held here"));
    Scene* held = asset->getScene();
    ASSERT_EQ(held->getRefCount(), 1);
    // Releasing the old scene before retaining the new one would take the count from 1 to 0 and
    // free the very object being set.
    asset->setScene(held); // the asset's own reference is the last one
    ASSERT_EQ(asset->getScene(), held);
    EXPECT_EQ(held->getRefCount(), 1);
    EXPECT_EQ(held->getName(), "only held here");
}

TEST(SceneAsset, DefaultReplacesTheSceneWithANewEmptyOne) {
    IntrusivePtr<SceneAsset> asset(new SceneAsset());
    IntrusivePtr<Scene> old(new Scene("old"));
    IntrusivePtr<ks::Node> child(new ks::Node("child"));
    // The child makes the old scene non-empty, so the empty child list below shows that a new
    // scene was put in.
    child->setParent(old.get());
    asset->setScene(old.get());

    asset->initDefault(std::string("uuid-1"));
    ASSERT_NE(asset->getScene(), nullptr);
    EXPECT_NE(asset->getScene(), old.get());
    EXPECT_EQ(asset->getScene()->getName(), "New Scene");
    EXPECT_TRUE(asset->getScene()->getChildren().empty());
    EXPECT_EQ(old->getRefCount(), 1); // released by the asset
    EXPECT_TRUE(asset->validate());
    EXPECT_TRUE(asset->isDefault());
    EXPECT_EQ(asset->_uuid, "uuid-1");

    // Without a uuid the stored one stays.
    asset->initDefault();
    EXPECT_EQ(asset->_uuid, "uuid-1");
    EXPECT_EQ(asset->getScene()->getName(), "New Scene");
}

TEST(TextAsset, ToStringIsACopyOfTheText) {
    IntrusivePtr<ks::TextAsset> asset(new ks::TextAsset());
    EXPECT_EQ(asset->toString(), "");
    asset->text = "abc";
    EXPECT_EQ(asset->toString(), "abc");
    // Every byte, a zero byte included.
    asset->text = std::string("a\0b", 3);
    // The explicit length matters: built from the bare literal, the string would end at the zero
    // byte with size 1.
    EXPECT_EQ(asset->toString().size(), 3U);
    // Through the base: what scripts reach.
    const ks::Asset& base = *asset;
    EXPECT_EQ(base.toString(), std::string("a\0b", 3));
}
