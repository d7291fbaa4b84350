#include "extensions/assets-manager/AssetsManagerEx.h"

#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/network/AsyncTaskPool.h"
#include "tests/extensions/assets-manager/HotUpdateTestSupport.h"
#include "tests/extensions/assets-manager/ZipFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace {

using kstest::HotUpdateTest;
using kstest::md5Hex;
using kstest::readFileText;
using kstest::TestAsset;
using ks::extension::AssetsManagerEx;
using ks::extension::EventAssetsManagerEx;

std::string zipBytes(const std::filesystem::path& scratch,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string path = (scratch / "made.zip").string();
    EXPECT_TRUE(kstest::writeZip(path, entries));
    std::string bytes = readFileText(path);
    std::filesystem::remove(path);
    return bytes;
}

class HotUpdateDownloads : public HotUpdateTest {
protected:
    void SetUp() override {
        HotUpdateTest::SetUp();
        _zip = zipBytes(_dir, {{"z/", ""}, {"z/one.txt", "one"}, {"z/deep/two.txt", "two"}});
        _local = {{"a.txt", "a1"}, {"b.txt", "b1"}, {"gone.txt", "g"}};
        _remote = {{"a.txt", "a2"}, {"b.txt", "b1"}, {"c/d.txt", "new"},
                   {"z.zip", _zip, true}};
        writeBundle("1.0", _local);
        publish("1.1", _remote);
    }

    std::vector<TestAsset> _local;
    std::vector<TestAsset> _remote;
    std::string _zip;
};

TEST_F(HotUpdateDownloads, ChecksThenInstallsAFreshUpdate) {
    kstest::writeFile(storage() + "gone.txt", "g"); // removed by the new release
    auto manager = makeManager();
    manager->checkUpdate();
    ASSERT_TRUE(runUntilEvent(Code::NEW_VERSION));
    // The check prepares before it answers: the figures are known.
    const auto* newVersion = firstEvent(Code::NEW_VERSION);
    EXPECT_EQ(newVersion->totalFiles, 3);
    EXPECT_EQ(manager->getState(), State::PREPARED);
    EXPECT_FALSE(manager->isResuming());

    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    EXPECT_EQ(manager->getState(), State::CURRENT);
    const auto* start = firstEvent(Code::PROGRESS);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(countEvents(Code::ASSET_DONE), 3);
    EXPECT_EQ(countEvents(Code::ASSET_FAILED), 0);
    bool sawStart = false;
    for (const auto& event : _events) {
        sawStart |= event.message == "Start to update 3 files from remote package.";
    }
    EXPECT_TRUE(sawStart);

    // Fresh units carry their md5 in the query; unchanged files are not fetched.
    EXPECT_EQ(packageTargets(),
              (std::vector<std::string>{"/pkg/a.txt?md5=" + md5Hex("a2"),
                                        "/pkg/c/d.txt?md5=" + md5Hex("new"),
                                        "/pkg/z.zip?md5=" + md5Hex(_zip)}));
    EXPECT_EQ(readFileText(storage() + "a.txt"), "a2");
    EXPECT_EQ(readFileText(storage() + "c/d.txt"), "new");
    EXPECT_EQ(readFileText(storage() + "z/one.txt"), "one");
    EXPECT_EQ(readFileText(storage() + "z/deep/two.txt"), "two");
    EXPECT_FALSE(std::filesystem::exists(storage() + "z.zip"));
    EXPECT_FALSE(std::filesystem::exists(storage() + "gone.txt"));
    EXPECT_TRUE(std::filesystem::exists(storage() + "project.manifest"));
    EXPECT_FALSE(std::filesystem::exists(tempStorage()));
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.1");
    EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), storage());
    EXPECT_EQ(ks::FileUtils::getInstance()->getSearchPaths().front(), storage());

    // The next manager starts from the stored release.
    _events.clear();
    auto next = makeManager();
    EXPECT_EQ(next->getLocalManifest()->getVersion(), "1.1");
    next->checkUpdate();
    ASSERT_TRUE(runUntilEvent(Code::UP_TO_DATE));
}

TEST_F(HotUpdateDownloads, AVersionFileThatFailsDoesNotFailTheCheck) {
    unpublish("/version.manifest");
    auto manager = makeManager();
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    const std::vector<std::string> all = targets();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "/version.manifest");
    EXPECT_EQ(all[1], "/project.manifest");
    // With update, the new version is announced as soon as the preparation is queued.
    ASSERT_GE(_events.size(), 2u);
    EXPECT_EQ(_events[0].code, 5); // manifest progress
    EXPECT_EQ(firstEvent(Code::NEW_VERSION)->totalFiles, 0);
}

TEST_F(HotUpdateDownloads, ManifestFailuresEndTheCheck) {
    // The transfer fails: the downloader's text and codes, "@manifest", state FAILED.
    unpublish("/project.manifest");
    auto manager = makeManager();
    manager->checkUpdate();
    ASSERT_TRUE(runUntilEvent(Code::MANIFEST_DOWNLOAD_FAILED));
    const auto* failed = firstEvent(Code::MANIFEST_DOWNLOAD_FAILED);
    EXPECT_EQ(failed->assetId, "@manifest");
    EXPECT_EQ(failed->curleCode, -3);
    EXPECT_NE(failed->message.find("status code (404)"), std::string::npos) << failed->message;
    EXPECT_EQ(manager->getState(), State::FAILED);

    // Unreadable: MANIFEST_PARSE_FAILED and back to IDLE.
    setServed("/project.manifest", "{\"version\": ");
    _events.clear();
    manager->checkUpdate();
    ASSERT_TRUE(runUntilEvent(Code::MANIFEST_PARSE_FAILED));
    EXPECT_EQ(manager->getState(), State::IDLE);

    // Readable again: the same manager checks from IDLE.
    publish("1.1", _remote);
    _events.clear();
    manager->checkUpdate();
    ASSERT_TRUE(runUntilEvent(Code::NEW_VERSION)) << ::testing::PrintToString(codes());

    // No remote manifest URL at all: an empty event, at once, state IDLE.
    _events.clear();
    kstest::writeFile(bundleManifest(), "{\"version\": \"1.0\"}");
    auto bare = makeManager();
    bare->checkUpdate();
    ASSERT_EQ(codes(), std::vector<int>{1});
    EXPECT_EQ(_events[0].assetId, "");
    EXPECT_EQ(_events[0].curleCode, 0);
    EXPECT_EQ(bare->getState(), State::IDLE);
}

TEST_F(HotUpdateDownloads, AFileWhoseMd5DiffersIsRefusedThenFetchedAgain) {
    setServed("/pkg/c/d.txt", "tampered");
    bool verifiedTampered = false;
    auto manager = makeManager();
    manager->setVerifyCallback([&](const std::string& path, ks::extension::ManifestAsset) {
        verifiedTampered |= readFileText(path) == "tampered";
        return true;
    });
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());
    EXPECT_EQ(manager->getState(), State::FAILED);
    EXPECT_FALSE(verifiedTampered); // never reached the script's check
    const auto* failed = firstEvent(Code::ASSET_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->assetId, "c/d.txt");
    EXPECT_EQ(failed->message, "Asset file verification failed after downloaded");
    EXPECT_EQ(failed->curleCode, 0);
    EXPECT_FALSE(std::filesystem::exists(tempStorage() + "c/d.txt"));
    EXPECT_FALSE(std::filesystem::exists(storage() + "c/d.txt"));
    EXPECT_FALSE(std::filesystem::exists(storage() + "a.txt")); // nothing installed yet
    // Failed files count as downloaded until they are retried.
    EXPECT_EQ(manager->getDownloadedFiles(), 3);

    setServed("/pkg/c/d.txt", "new");
    _events.clear();
    const size_t before = targets().size();
    manager->downloadFailedAssets();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    const std::vector<std::string> all = targets();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              std::vector<std::string>{"/pkg/c/d.txt?md5=" + md5Hex("new")});
    EXPECT_EQ(readFileText(storage() + "c/d.txt"), "new");
    EXPECT_EQ(readFileText(storage() + "a.txt"), "a2");
}

TEST_F(HotUpdateDownloads, AScriptRejectionAndAnUnusableMd5FailTheFile) {
    _remote[1] = {"b.txt", "b2", false, "not-an-md5"};
    publish("1.1", _remote);
    auto manager = makeManager();
    manager->setVerifyCallback([](const std::string&, ks::extension::ManifestAsset asset) {
        return asset.path != "a.txt";
    });
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());
    std::vector<std::string> failed;
    for (const auto& event : _events) {
        if (event.code != static_cast<int>(Code::ASSET_FAILED)) continue;
        EXPECT_EQ(event.message, "Asset file verification failed after downloaded");
        failed.push_back(event.assetId);
    }
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_FALSE(std::filesystem::exists(tempStorage() + "b.txt")); // deleted unchecked
}

TEST_F(HotUpdateDownloads, AZipThatDoesNotUnpackFailsAndIsDeleted) {
    const std::string broken = _zip.substr(0, _zip.size() / 2);
    _remote[3] = {"z.zip", broken, true};
    publish("1.1", _remote);
    auto manager = makeManager();
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());
    const std::string message = "Unable to decompress file " + tempStorage() + "z.zip";
    const auto* unzip = firstEvent(Code::UNZIP_FAILED);
    ASSERT_NE(unzip, nullptr);
    EXPECT_EQ(unzip->assetId, "");
    EXPECT_EQ(unzip->message, message);
    const auto* failed = firstEvent(Code::ASSET_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->assetId, "z.zip");
    EXPECT_EQ(failed->message, message);
    // UNZIP_FAILED comes first.
    const std::vector<int> all = codes();
    EXPECT_LT(std::find(all.begin(), all.end(), 10), std::find(all.begin(), all.end(), 7));
    EXPECT_FALSE(std::filesystem::exists(tempStorage() + "z.zip"));
}

TEST_F(HotUpdateDownloads, ATransferFailureIsRetriedOnRequestOnly) {
    unpublish("/pkg/a.txt");
    auto manager = makeManager();
    manager->setMaxConcurrentTask(1);
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());
    const auto* failed = firstEvent(Code::ASSET_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->assetId, "a.txt");
    EXPECT_EQ(failed->curleCode, -3); // the downloader's status failure
    EXPECT_EQ(manager->getState(), State::FAILED);
    // update does nothing in FAILED with a loaded remote manifest.
    const size_t before = targets().size();
    manager->update();
    runUntil([] { return false; }, 100);
    EXPECT_EQ(targets().size(), before);

    setServed("/pkg/a.txt", "a2");
    manager->downloadFailedAssets();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    EXPECT_EQ(readFileText(storage() + "a.txt"), "a2");
}

TEST_F(HotUpdateDownloads, ACheckAfterAFailedFreshUpdateStartsOver) {
    unpublish("/pkg/a.txt");
    auto manager = makeManager();
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());

    // The same manager checks again: the preparation starts over instead of resuming from the
    // remote manifest object it used as its temporary one (which has every file unmarked).
    setServed("/pkg/a.txt", "a2");
    _events.clear();
    manager->checkUpdate();
    ASSERT_TRUE(runUntilEvent(Code::NEW_VERSION)) << ::testing::PrintToString(codes());
    EXPECT_FALSE(manager->isResuming());
    EXPECT_EQ(manager->getTotalFiles(), 3);
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    EXPECT_EQ(countEvents(Code::ASSET_DONE), 3);
    EXPECT_EQ(readFileText(storage() + "a.txt"), "a2");
    EXPECT_EQ(readFileText(storage() + "z/one.txt"), "one");
}

TEST_F(HotUpdateDownloads, ResumesAfterTheServerStoppedMidBatch) {
    // Enough files that the batch is cut after a few.
    _remote.clear();
    for (int i = 0; i < 12; ++i) _remote.push_back({"f" + std::to_string(i) + ".txt", "v2-" + std::to_string(i)});
    publish("1.1", _remote);
    {
        auto manager = makeManager();
        manager->setMaxConcurrentTask(1);
        int done = 0;
        _onEvent = [&](EventAssetsManagerEx& event) {
            if (event.getEventCode() == Code::ASSET_DONE && ++done == 4) _server.stop();
        };
        manager->update();
        ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());
        EXPECT_EQ(countEvents(Code::ASSET_DONE), 4);
        EXPECT_EQ(countEvents(Code::ASSET_FAILED), 8);
    }
    // A new manager (as after a restart) with the server back on the same port.
    _onEvent = nullptr;
    _events.clear();
    ASSERT_TRUE(restartServer());
    const size_t before = packageTargets().size();
    EXPECT_EQ(before, 4u); // the failed files never reached a server
    auto manager = makeManager();
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    EXPECT_TRUE(manager->isResuming());
    bool sawResume = false;
    for (const auto& event : _events) {
        sawResume |= event.message ==
                     "Resuming from previous unfinished update, 8 files remains to be finished.";
    }
    EXPECT_TRUE(sawResume);
    // Only the unfinished files, without the md5 query.
    std::vector<std::string> fetched;
    const std::vector<std::string> all = targets();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind("/pkg/", 0) == 0) fetched.push_back(all[i]);
    }
    fetched.erase(fetched.begin(), fetched.begin() + std::ptrdiff_t(before));
    EXPECT_EQ(fetched.size(), 8u);
    for (const std::string& target : fetched) EXPECT_EQ(target.find('?'), std::string::npos);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(readFileText(storage() + "f" + std::to_string(i) + ".txt"),
                  "v2-" + std::to_string(i));
    }
}

TEST_F(HotUpdateDownloads, ReportsBytesOncePerWholePercentOnceAllSizesAreKnown) {
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + (i / 4096) % 26);
    // One size is missing from the manifest: it is learned from the transfer.
    _remote = {{"big1.bin", big}, {"big2.bin", big + "2", false, "", false}};
    publish("1.1", _remote);
    auto manager = makeManager();
    manager->setMaxConcurrentTask(1);
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    std::vector<float> percents;
    for (const auto& event : _events) {
        // Byte progress of the files (the version file and manifest report their own).
        if (event.code != static_cast<int>(Code::PROGRESS) || event.assetId.empty() ||
            event.assetId[0] == '@') {
            continue;
        }
        EXPECT_TRUE(event.assetId == "big1.bin" || event.assetId == "big2.bin") << event.assetId;
        // Only once both sizes count: the total is then the two files.
        EXPECT_EQ(event.totalBytes, double(2 * big.size() + 1));
        percents.push_back(event.percent * 100.0f);
    }
    ASSERT_FALSE(percents.empty());
    for (size_t i = 1; i < percents.size(); ++i) {
        EXPECT_GT(std::trunc(percents[i]), std::trunc(percents[i - 1]));
    }
    EXPECT_LE(percents.back(), 100.0f);
    EXPECT_EQ(readFileText(storage() + "big2.bin"), big + "2");
}

TEST_F(HotUpdateDownloads, AnUpdateWithoutChangedFilesFinishesOnce) {
    publish("1.1", _local);
    auto manager = makeManager();
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    runUntil([] { return false; }, 100);
    EXPECT_EQ(countEvents(Code::UPDATE_DONE), 1);
    EXPECT_EQ(manager->getState(), State::CURRENT);
    EXPECT_TRUE(packageTargets().empty());
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.1");
}

TEST_F(HotUpdateDownloads, AFailedInstallKeepsTheTemporaryFolderUntilRetried) {
    // A non-empty folder where a downloaded file must go: the move fails.
    kstest::writeFile(storage() + "a.txt/blocker", "x");
    auto manager = makeManager();
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_INCOMPLETE)) << ::testing::PrintToString(codes());
    EXPECT_FALSE(hasEvent(Code::UPDATE_DONE));
    EXPECT_EQ(manager->getState(), State::FAILED);
    EXPECT_TRUE(std::filesystem::exists(tempStorage() + "project.manifest.temp"));
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");

    std::filesystem::remove_all(storage() + "a.txt");
    _events.clear();
    manager->downloadFailedAssets();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    EXPECT_EQ(readFileText(storage() + "a.txt"), "a2");
    EXPECT_EQ(readFileText(storage() + "c/d.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(tempStorage()));
}

TEST_F(HotUpdateDownloads, TheManagerLimitBoundsParallelTransfers) {
    _remote.clear();
    for (int i = 0; i < 10; ++i) _remote.push_back({"p" + std::to_string(i), "x" + std::to_string(i)});
    publish("1.1", _remote);
    std::atomic<int> inFlight{0};
    std::atomic<int> peak{0};
    _slowPackage = [&] {
        const int now = ++inFlight;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --inFlight;
    };
    auto manager = makeManager();
    manager->setMaxConcurrentTask(4);
    manager->update();
    ASSERT_TRUE(runUntilEvent(Code::UPDATE_DONE)) << ::testing::PrintToString(codes());
    EXPECT_LE(peak.load(), 4);
    EXPECT_GE(peak.load(), 2);
}

TEST_F(HotUpdateDownloads, AnUnpackingDoesNotCallBackADestroyedManager) {
    _remote = {{"z.zip", _zip, true}};
    publish("1.1", _remote);
    auto manager = makeManager();
    std::atomic<bool> gateOpen{false};
    bool verified = false;
    manager->setVerifyCallback([&](const std::string&, ks::extension::ManifestAsset) {
        // Hold the pool's worker, so that the unpacking queued next waits behind this task.
        ks::AsyncTaskPool::getInstance()->enqueue(
            ks::AsyncTaskPool::TaskType::TASK_OTHER, [](void*) {}, nullptr, [&gateOpen] {
                while (!gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        verified = true;
        return true;
    });
    manager->update();
    ASSERT_TRUE(runUntil([&] { return verified; }));
    manager = nullptr; // the unpacking is queued, not yet run
    gateOpen = true;
    EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(tempStorage() + "z.zip"); }));
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(hasEvent(Code::ASSET_DONE));
    EXPECT_TRUE(std::filesystem::exists(tempStorage() + "z/one.txt")); // it did run
}

} // namespace
