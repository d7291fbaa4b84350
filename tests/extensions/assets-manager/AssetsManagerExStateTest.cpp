#include "extensions/assets-manager/AssetsManagerEx.h"

#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "tests/extensions/assets-manager/HotUpdateTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kstest::HotUpdateTest;
using kstest::TestAsset;
using ks::extension::AssetsManagerEx;
using ks::extension::EventAssetsManagerEx;
using ks::extension::Manifest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Scripts compare the numbers: pinned here.
TEST(HotUpdateCodes, StatesAndEventCodesKeepTheirNumbers) {
    using S = AssetsManagerEx::State;
    const std::pair<S, int> states[] = {
        {S::NO_LOCAL_MANIFEST, 0}, {S::IDLE, 1},           {S::VERSION_PENDING, 2},
        {S::VERSION_FETCHING, 3},  {S::VERSION_FETCHED, 4}, {S::MANIFEST_PENDING, 5},
        {S::MANIFEST_FETCHING, 6}, {S::MANIFEST_FETCHED, 7}, {S::UPDATE_AVAILABLE, 8},
        {S::PREPARING, 9},         {S::PREPARED, 10},       {S::DOWNLOADING, 11},
        {S::RESERVED, 12},         {S::CURRENT, 13},        {S::FAILED, 14},
    };
    for (const auto& [state, number] : states) EXPECT_EQ(static_cast<int>(state), number);
    using C = EventAssetsManagerEx::EventCode;
    const std::pair<C, int> codes[] = {
        {C::LOCAL_MANIFEST_MISSING, 0}, {C::MANIFEST_DOWNLOAD_FAILED, 1},
        {C::MANIFEST_PARSE_FAILED, 2},  {C::NEW_VERSION, 3},
        {C::UP_TO_DATE, 4},             {C::PROGRESS, 5},
        {C::ASSET_DONE, 6},             {C::ASSET_FAILED, 7},
        {C::UPDATE_DONE, 8},            {C::UPDATE_INCOMPLETE, 9},
        {C::UNZIP_FAILED, 10},
    };
    for (const auto& [code, number] : codes) EXPECT_EQ(static_cast<int>(code), number);
    EXPECT_STREQ(AssetsManagerEx::VERSION_TASK_ID, "@version");
    EXPECT_STREQ(AssetsManagerEx::MANIFEST_TASK_ID, "@manifest");
    EXPECT_STREQ(AssetsManagerEx::MD5_QUERY, "?md5=");
}

TEST_F(HotUpdateTest, MakesItsFoldersAndLoadsTheBundleManifest) {
    writeBundle("1.0", {{"a.txt", "a"}});
    auto manager = makeManager();
    EXPECT_EQ(manager->getState(), State::IDLE);
    EXPECT_EQ(manager->getStoragePath(), storage());
    EXPECT_TRUE(std::filesystem::is_directory(storage()));
    EXPECT_TRUE(std::filesystem::is_directory(tempStorage())); // "hot/" gives "hot_temp/"
    ASSERT_NE(manager->getLocalManifest(), nullptr);
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");
    EXPECT_EQ(manager->getMaxConcurrentTask(), 32);
    manager->setMaxConcurrentTask(4);
    EXPECT_EQ(manager->getMaxConcurrentTask(), 4);
    // The local root goes in front of the engine's search paths.
    EXPECT_EQ(ks::FileUtils::getInstance()->getSearchPaths().front(), (_dir / "bundle").string() + "/");
}

TEST_F(HotUpdateTest, CreateHandsTheFirstReferenceToTheEndOfTheFrame) {
    writeBundle("1.0", {});
    AssetsManagerEx* made = AssetsManagerEx::create(bundleManifest(), storage());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getRefCount(), 1);
    ks::IntrusivePtr<AssetsManagerEx> kept(made); // as a script wrapper would
    ks::PendingReleaseList::releaseAll();
    EXPECT_EQ(made->getRefCount(), 1);
    EXPECT_EQ(made->getState(), State::IDLE);
}

TEST_F(HotUpdateTest, RefusesAStoragePathWithoutAFolder) {
    writeBundle("1.0", {});
    for (const char* path : {"", "/", "//"}) {
        SCOPED_TRACE(path);
        CaptureStdout();
        ks::IntrusivePtr<AssetsManagerEx> manager(new AssetsManagerEx(bundleManifest(), path));
        const auto lines = kstest::logLines(GetCapturedStdout());
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("AssetsManagerEx : refusing the storage path"), std::string::npos);
        EXPECT_EQ(manager->getState(), State::NO_LOCAL_MANIFEST);
        listen(manager.get());
        manager->checkUpdate();
        EXPECT_EQ(codes(), std::vector<int>{0});
        _events.clear();
    }
}

TEST_F(HotUpdateTest, ANewerBundleEmptiesTheStorageFolder) {
    writeBundle("2.0", {{"a.txt", "a"}});
    kstest::writeFile(storage() + "project.manifest", manifestText("1.5", {{"a.txt", "old"}}));
    kstest::writeFile(storage() + "a.txt", "old");
    {
        auto manager = makeManager();
        EXPECT_EQ(manager->getLocalManifest()->getVersion(), "2.0");
    }
    EXPECT_FALSE(std::filesystem::exists(storage() + "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(storage() + "project.manifest"));
    EXPECT_TRUE(std::filesystem::is_directory(storage()));

    // An older bundle keeps the stored release, whose root is the storage folder.
    kstest::writeFile(storage() + "project.manifest", manifestText("2.5", {{"a.txt", "new"}}));
    auto manager = makeManager();
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "2.5");
    EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), storage());
}

TEST_F(HotUpdateTest, AMissingLocalManifestIsReported) {
    auto manager = makeManager(); // no bundle manifest written: loaded at construction, quietly
    EXPECT_EQ(manager->getState(), State::NO_LOCAL_MANIFEST);
    EXPECT_FALSE(manager->loadLocalManifest(bundleManifest()));
    EXPECT_EQ(codes(), std::vector<int>{0});
    manager->update();
    EXPECT_EQ(codes(), (std::vector<int>{0, 0}));
}

TEST_F(HotUpdateTest, ASecondCheckWhileOneRunsIsAnError) {
    writeBundle("1.0", {});
    publish("1.0", {});
    auto manager = makeManager();
    manager->checkUpdate();
    CaptureStdout();
    manager->checkUpdate();
    manager->update();
    const auto lines = kstest::logLines(GetCapturedStdout());
    const std::vector<std::string> expected = {
        "[ERROR]: [ERROR] file extensions/assets-manager/AssetsManagerEx: line ",
        "[ERROR]: AssetsManagerEx::checkUpdate, updateEntry isn't NONE",
        "[ERROR]: [ERROR] file extensions/assets-manager/AssetsManagerEx: line ",
        "[ERROR]: AssetsManagerEx::update, updateEntry isn't NONE",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    ASSERT_TRUE(runUntilEvent(Code::UP_TO_DATE));
    EXPECT_EQ(manager->getState(), State::CURRENT);
    EXPECT_FALSE(std::filesystem::exists(tempStorage()));
    // Checked once: a second check only repeats the answer.
    _events.clear();
    manager->checkUpdate();
    EXPECT_EQ(codes(), std::vector<int>{4});
}

TEST_F(HotUpdateTest, OnlyTheCurrentManagerSpeaksAndDownloads) {
    writeBundle("1.0", {{"a.txt", "a"}});
    publish("1.1", {{"a.txt", "b"}});
    auto first = makeManager();
    auto second = makeManager();
    EXPECT_TRUE(first->loadRemoteManifest(new Manifest(manifestText("1.1", {{"a.txt", "b"}}), "r/")));
    EXPECT_EQ(first->getState(), State::UPDATE_AVAILABLE);
    EXPECT_TRUE(_events.empty());
    second = nullptr; // destroying the current manager leaves none current
    first->update();
    ASSERT_TRUE(runUntil([&] { return first->getState() == State::DOWNLOADING; }));
    // Prepared, but a manager that is not current starts nothing.
    EXPECT_EQ(first->getTotalFiles(), 1);
    EXPECT_TRUE(_events.empty());
    EXPECT_TRUE(targets().empty());

    auto third = makeManager();
    first = nullptr; // destroying another manager leaves the current one current
    third->loadRemoteManifest(new Manifest(manifestText("0.9", {}), "r/"));
    EXPECT_EQ(codes(), std::vector<int>{4});
}

TEST_F(HotUpdateTest, EventFiguresAreReadLiveAndZeroOnceTheManagerIsGone) {
    writeBundle("1.0", {});
    auto manager = makeManager();
    ks::IntrusivePtr<EventAssetsManagerEx> kept;
    manager->setEventCallback([&](EventAssetsManagerEx* event) { kept = event; });
    ASSERT_TRUE(manager->loadRemoteManifest(new Manifest(manifestText("1.1", {}), "r/")));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getEventCode(), EventAssetsManagerEx::EventCode::NEW_VERSION);
    EXPECT_EQ(kept->getAssetsManagerEx(), manager.get());
    // Zero totals divide in floating point.
    EXPECT_TRUE(std::isnan(kept->getPercent()));
    EXPECT_TRUE(std::isnan(kept->getPercentByFile()));
    EXPECT_EQ(kept->getTotalFiles(), 0);

    manager = nullptr;
    EXPECT_EQ(kept->getAssetsManagerEx(), nullptr);
    EXPECT_EQ(kept->getPercent(), 0.0f);
    EXPECT_EQ(kept->getPercentByFile(), 0.0f);
    EXPECT_EQ(kept->getTotalBytes(), 0.0);
    EXPECT_EQ(kept->getDownloadedFiles(), 0);
    EXPECT_FALSE(kept->isResuming());

    // Scripts construct events too; the defaults are empty texts and zero codes.
    EventAssetsManagerEx made("name", nullptr, EventAssetsManagerEx::EventCode::PROGRESS);
    EXPECT_EQ(made.getAssetId(), "");
    EXPECT_EQ(made.getMessage(), "");
    EXPECT_EQ(made.getCURLECode(), 0);
    EXPECT_EQ(made.getPercent(), 0.0f);
}

} // namespace
