#include "extensions/assets-manager/Manifest.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/error/error.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::extension::compareVersionStrings;
using ks::extension::DownloadUnits;
using ks::extension::Manifest;
using ks::extension::ManifestAsset;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ManifestFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ks::createPlatformFileUtils(), nullptr);
        _dir = kstest::makeTempDir("ks-manifest");
        ASSERT_FALSE(_dir.empty());
        _savedPaths = ks::FileUtils::getInstance()->getOriginalSearchPaths();
    }
    void TearDown() override {
        ks::FileUtils::getInstance()->setSearchPaths(_savedPaths);
        std::filesystem::remove_all(_dir);
    }
    std::string write(const std::string& name, const std::string& text) {
        kstest::writeFile(_dir / name, text);
        return (_dir / name).string();
    }
    IntrusivePtr<Manifest> fromText(const std::string& text, const std::string& root = "r/") {
        return IntrusivePtr<Manifest>(new Manifest(text, root));
    }

    std::filesystem::path _dir;
    std::vector<std::string> _savedPaths;
};

// The default version rule, as the manager compares a local and a remote release.
TEST(CompareVersionStrings, FollowsTheNumericRuleAndFallsBackToBytes) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0.0", 0},       {"1.10", "1.9", 1},       {"2", "1.9.9.9", 1},
        {"1.0.0.1", "1.0.0.2", -1},  {"a2", "a10", 1},         {"", "0.0.0.1", -1},
        {"", "", 0},                 {"  ", "0.0.0.0", 0},     {" 1.5", "1.5", 0},
        {"1.2.3.4.5", "1.2.3.4", 0}, {"1.2beta", "1.2", 0},    {"v1", "1", 1},
        {"-1", "0", -1},             {"99999999999", "2147483647", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersionStrings(c.a, c.b), c.expected);
        EXPECT_EQ(compareVersionStrings(c.b, c.a), -c.expected);
    }
}

TEST_F(ManifestFiles, ReadsEveryKeyWithItsDefaults) {
    auto manifest = fromText(R"({
        "packageUrl": "http://host/pkg",
        "remoteManifestUrl": "http://host/project.manifest",
        "remoteVersionUrl": "http://host/version.manifest",
        "version": "1.3",
        "engineVersion": "3.8",
        "updating": true,
        "groupVersions": {"g1": "1", "g2": 7, "g1": "9"},
        "assets": {
            "plain": {"md5": "abc", "size": 12},
            "keyed": {"path": "dir/file.js", "compressed": true, "downloadState": 1},
            "fraction": {"size": 1.5, "compressed": 1},
            "huge": {"size": 5000000000},
            "texty": {"size": "12", "downloadState": "2", "md5": 5},
            "notAnObject": 3,
            "plain": {"md5": "second"}
        },
        "searchPaths": ["a", 4, "b/"]
    })");
    ASSERT_TRUE(manifest->isLoaded());
    EXPECT_TRUE(manifest->isVersionLoaded());
    EXPECT_TRUE(manifest->isUpdating());
    EXPECT_EQ(manifest->getPackageUrl(), "http://host/pkg/");
    EXPECT_EQ(manifest->getManifestFileUrl(), "http://host/project.manifest");
    EXPECT_EQ(manifest->getVersionFileUrl(), "http://host/version.manifest");
    EXPECT_EQ(manifest->getVersion(), "1.3");
    EXPECT_EQ(manifest->getEngineVersion(), "3.8");
    EXPECT_EQ(manifest->getManifestRoot(), "r/");
    // A repeated group is listed again but keeps its first value; a non-text value reads "0".
    EXPECT_EQ(manifest->getGroups(), (std::vector<std::string>{"g1", "g2", "g1"}));
    EXPECT_EQ(manifest->getGroupVersions().at("g1"), "1");
    EXPECT_EQ(manifest->getGroupVersions().at("g2"), "0");

    struct Expected {
        const char* key;
        const char* md5;
        const char* path;
        bool compressed;
        float size;
        int32_t state;
    };
    const Expected expected[] = {
        {"plain", "abc", "plain", false, 12.0f, 3},
        {"keyed", "", "dir/file.js", true, 0.0f, 1},
        {"fraction", "", "fraction", false, 0.0f, 3},
        {"huge", "", "huge", false, 0.0f, 3},
        {"texty", "", "texty", false, 0.0f, 3},
        {"notAnObject", "", "notAnObject", false, 0.0f, 3},
    };
    const auto& assets = manifest->assetMap();
    EXPECT_EQ(assets.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.key);
        const auto it = assets.find(e.key);
        ASSERT_NE(it, assets.end());
        EXPECT_EQ(it->second.md5, e.md5);
        EXPECT_EQ(it->second.path, e.path);
        EXPECT_EQ(it->second.compressed, e.compressed);
        EXPECT_EQ(it->second.size, e.size);
        EXPECT_EQ(it->second.downloadState, e.state);
    }
    EXPECT_EQ(manifest->getSearchPaths(), (std::vector<std::string>{"r/", "r/b/", "r/a/"}));
}

TEST_F(ManifestFiles, LeavesOutPathsThatLeaveTheirFolder) {
    auto manifest = fromText(R"({
        "packageUrl": "",
        "assets": {
            "abs": {"path": "/etc/passwd"},
            "backslash": {"path": "\\x"},
            "up": {"path": "a/../../b"},
            "upOnly": {"path": ".."},
            "upWindows": {"path": "a\\..\\b"},
            "..": {},
            "dots": {"path": "a..b/..c/d.."},
            "nested": {"path": "x/y/z.png"}
        },
        "searchPaths": ["../out", "/abs", "in", "a\\..\\..", "sub/dir"]
    })");
    ASSERT_TRUE(manifest->isLoaded());
    EXPECT_EQ(manifest->getPackageUrl(), "");
    std::vector<std::string> keys;
    for (const auto& [key, asset] : manifest->assetMap()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"dots", "nested"}));
    EXPECT_EQ(manifest->getSearchPaths(), (std::vector<std::string>{"r/", "r/sub/dir/", "r/in/"}));
}

TEST_F(ManifestFiles, AFailedParseKeepsThePreviousDocument) {
    const std::string good = write("good.manifest", R"({"version": "2.0", "assets": {"a": {}}})");
    const std::string broken = write("broken.manifest", R"({"version": "3.0", "assets": })");
    const std::string deep = write("deep.manifest", std::string(100000, '[') + std::string(100000, ']'));

    Manifest manifest(good);
    ASSERT_TRUE(manifest.isLoaded());
    EXPECT_EQ(manifest.getManifestRoot(), _dir.string() + "/");
    EXPECT_EQ(manifest.getParseErrorCode(), 0);

    manifest.parseFile(broken);
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_FALSE(manifest.isVersionLoaded());
    EXPECT_TRUE(manifest.assetMap().empty());
    EXPECT_EQ(manifest.getVersion(), "");
    EXPECT_EQ(manifest.getParseErrorCode(), rapidjson::kParseErrorValueInvalid);
    EXPECT_EQ(manifest.getParseErrorOffset(), 29u); // at the "}" after "assets":

    // The version read looks only at the document, which is still the good one.
    manifest.parseVersionFile(broken);
    EXPECT_TRUE(manifest.isVersionLoaded());
    EXPECT_EQ(manifest.getVersion(), "2.0");

    // A document nested far too deep is refused, not parsed into the stack.
    manifest.parseFile(deep);
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_NE(manifest.getParseErrorCode(), 0);
    manifest.parseVersionFile(write("empty.manifest", ""));
    EXPECT_EQ(manifest.getVersion(), "2.0");
    manifest.parseVersionFile((_dir / "missing.manifest").string());
    EXPECT_EQ(manifest.getVersion(), "2.0");
}

TEST_F(ManifestFiles, ResetKeepsPackageUrlRootAndFlag) {
    Manifest manifest(write("a.manifest", R"({"packageUrl": "p", "updating": true,
        "version": "1", "groupVersions": {"g": "1"}, "assets": {"x": {}}, "searchPaths": ["s"]})"));
    ASSERT_TRUE(manifest.isLoaded());
    manifest.parseFile((_dir / "none.manifest").string());
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_TRUE(manifest.assetMap().empty());
    EXPECT_TRUE(manifest.getGroups().empty());
    EXPECT_EQ(manifest.getSearchPaths(), std::vector<std::string>{_dir.string() + "/"});
    EXPECT_EQ(manifest.getPackageUrl(), "p/");
    EXPECT_TRUE(manifest.isUpdating());

    // Without a reset, a second string parse adds to what the first read.
    auto grown = fromText(R"({"assets": {"a": {}}, "searchPaths": ["one"]})");
    grown->parseJSONString(R"({"assets": {"b": {}}, "searchPaths": ["two"]})", "q/");
    EXPECT_EQ(grown->assetMap().size(), 2u);
    EXPECT_EQ(grown->getSearchPaths(), (std::vector<std::string>{"q/", "q/two/", "q/one/"}));
}

TEST_F(ManifestFiles, SavesStatesIndentedByFourSpaces) {
    auto manifest = fromText(R"({"version": "1", "assets": {
        "a": {"md5": "1"}, "b": {"md5": "2", "downloadState": 0}, "c": {"downloadState": "x"},
        "d": 5}})");
    manifest->setUpdating(true);
    manifest->setAssetState("a", Manifest::DownloadState::IN_PROGRESS);
    manifest->setAssetState("b", Manifest::DownloadState::DONE);
    manifest->setAssetState("c", Manifest::DownloadState::NOT_STARTED);
    manifest->setAssetState("d", Manifest::DownloadState::DONE); // no object to write into
    manifest->setAssetState("unknown", Manifest::DownloadState::DONE);
    const std::string path = (_dir / "saved.manifest").string();
    manifest->saveJson(path);

    const std::string text = readText(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    EXPECT_NE(text.find("\n    \"version\": \"1\","), std::string::npos);
    EXPECT_NE(text.find("\n        \"a\": {\n            \"md5\": \"1\",\n"
                        "            \"downloadState\": 1\n        },"),
              std::string::npos);
    EXPECT_NE(text.find("\"c\": {\n            \"downloadState\": \"x\",\n"
                        "            \"downloadState\": 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n    \"updating\": true\n}"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);

    Manifest reread(path);
    ASSERT_TRUE(reread.isLoaded());
    EXPECT_TRUE(reread.isUpdating());
    EXPECT_EQ(reread.assetMap().at("a").downloadState, 1);
    EXPECT_EQ(reread.assetMap().at("b").downloadState, 2);
    EXPECT_EQ(reread.assetMap().at("c").downloadState, 3); // the first, text member wins
    EXPECT_EQ(manifest->assetMap().at("d").downloadState, 2);

    // Setting the flag again changes the member in place.
    manifest->setUpdating(false);
    manifest->saveJson(path);
    const std::string again = readText(path);
    EXPECT_NE(again.find("\"updating\": false"), std::string::npos);
    EXPECT_EQ(again.find("\"updating\": true"), std::string::npos);

    Manifest never;
    never.setUpdating(true);
    EXPECT_FALSE(never.isUpdating());
    never.saveJson(path);
    EXPECT_EQ(readText(path), "null\n");
}

TEST_F(ManifestFiles, DiffsAndCollectsUnfinishedUnits) {
    auto local = fromText(R"({"version": "1", "assets": {
        "same": {"md5": "s"}, "changed": {"md5": "old"}, "gone": {"md5": "g", "size": 3}}})");
    auto remote = fromText(R"({"version": "2", "packageUrl": "http://h/p", "assets": {
        "same": {"md5": "s"}, "changed": {"md5": "new", "size": 9}, "fresh": {"md5": "f",
        "path": "d/f.png"}}})");
    const auto diff = local->diffWith(*remote);
    ASSERT_EQ(diff.size(), 3u);
    EXPECT_EQ(diff.at("changed").type, Manifest::DiffType::CHANGED);
    EXPECT_EQ(diff.at("changed").asset.md5, "new");
    EXPECT_EQ(diff.at("changed").asset.size, 9.0f);
    EXPECT_EQ(diff.at("gone").type, Manifest::DiffType::REMOVED);
    EXPECT_EQ(diff.at("gone").asset.md5, "g");
    EXPECT_EQ(diff.at("fresh").type, Manifest::DiffType::NEW);
    EXPECT_EQ(diff.at("fresh").asset.path, "d/f.png");
    EXPECT_TRUE(local->diffWith(*local).empty());

    EXPECT_TRUE(remote->isNewerThan(*local, nullptr));
    EXPECT_FALSE(local->isNotOlderThan(*remote, nullptr));
    const ks::extension::VersionCompareHandle reversed = [](const std::string& a,
                                                           const std::string& b) {
        return compareVersionStrings(b, a);
    };
    EXPECT_TRUE(local->isNewerThan(*remote, reversed));

    auto temp = fromText(R"({"packageUrl": "http://h/p/", "assets": {
        "n": {"path": "n.js", "downloadState": 0, "size": 4}, "i": {"downloadState": 1},
        "d": {"downloadState": 2}, "m": {}, "k": {"downloadState": 0}}})",
                         "/tmp/x_temp/");
    DownloadUnits units;
    units["k"].srcUrl = "kept";
    temp->collectUnfinishedUnits(units);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units.at("n").srcUrl, "http://h/p/n.js");
    EXPECT_EQ(units.at("n").storagePath, "/tmp/x_temp/n.js");
    EXPECT_EQ(units.at("n").customId, "n");
    EXPECT_EQ(units.at("n").size, 4.0f);
    EXPECT_EQ(units.at("i").srcUrl, "http://h/p/i");
    EXPECT_EQ(units.at("k").srcUrl, "kept");
}

TEST_F(ManifestFiles, ComparesVersionsWithTheirGroups) {
    auto base = fromText(R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}})");
    struct Case {
        const char* text;
        bool same;
    };
    const Case cases[] = {
        {R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}})", true},
        {R"({"version": "1", "groupVersions": {"b": "2", "a": "1"}})", false},
        {R"({"version": "1", "groupVersions": {"a": "1", "b": "3"}})", false},
        {R"({"version": "1", "groupVersions": {"a": "1"}})", false},
        {R"({"version": "1.0", "groupVersions": {"a": "1", "b": "2"}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base->sameVersionAs(*fromText(c.text)), c.same);
    }
}

TEST_F(ManifestFiles, InstallsSearchPathsInFrontOfTheEngines) {
    ks::FileUtils* files = ks::FileUtils::getInstance();
    const std::string root = _dir.string() + "/r/";
    const std::string older = _dir.string() + "/x/";
    files->setSearchPaths({older});
    auto manifest = fromText(R"({"searchPaths": ["a", "b/"]})", root);
    manifest->installSearchPaths();
    std::vector<std::string> paths = files->getSearchPaths();
    ASSERT_GE(paths.size(), 4u);
    paths.resize(4);
    EXPECT_EQ(paths, (std::vector<std::string>{root + "a/", root + "b/", root, older}));

    // The root is already listed: it is not added again, the folders go in front once more.
    manifest->installSearchPaths();
    paths = files->getSearchPaths();
    ASSERT_GE(paths.size(), 6u);
    paths.resize(6);
    EXPECT_EQ(paths, (std::vector<std::string>{root + "a/", root + "b/", root + "a/", root + "b/",
                                               root, older}));
}

} // namespace
