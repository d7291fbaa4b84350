/*
 * Drives Manifest through its whole life: parsing from text or from a file, reading it out,
 * changing and saving it, comparing it with another and installing its search paths. Two
 * constructor forms are used: JSON text with a root folder, or the path of a file whose folder
 * becomes the root. The loaded flags and the parsed document are separate state, so a failed parse
 * can clear a flag while the earlier document still answers. Version comparison is tested on its
 * own first, as isNewerThan and its relatives rank versions.
 */
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

// Its own names: the test programs compile several files as one unit.
namespace manifest_test {
namespace {

namespace fs = std::filesystem;
using ks::extension::Manifest;

// A missing file reads as "", like an empty one.
std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

TEST(CompareVersionStrings, FollowsTheComponentRule) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2", "1.2.0.0", 0},       {"1.10", "1.9", 1},
        {"2", "1.9.9.9", 1},         {"a2", "a10", 1},
        {"", "0.0.0.1", -1},         {"  ", "0", 0},
        {"1.2.3.4.5", "1.2.3.4", 0}, {"1.2x", "1.2.0", 0},
        {"1.0", "1.0.1", -1},        {"99999999999.1", "2147483647.1", 0}, // clamped like an int
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(ks::extension::compareVersionStrings(c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign exactly; equal pairs stay at 0.
        EXPECT_EQ(ks::extension::compareVersionStrings(c.b, c.a), -c.expected);
    }
}

// Manifest is never handed the file utilities, yet installSearchPaths changes the paths that
// _files returns. The object therefore has to exist while the manifests work.
class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = kstest::makeTempDir("ks-manifest");
        _files = std::make_unique<ks::FileUtilsApple>();
    }
    void TearDown() override {
        _files.reset();
        fs::remove_all(_dir);
    }
    fs::path _dir;
    std::unique_ptr<ks::FileUtilsApple> _files;
};

// Mixes valid fields with ones that break a rule: a repeated group, values of the wrong type, and
// paths that leave the root. In the raw literal "\\" reaches the JSON parser as two characters and
// becomes one backslash. 4294967296 is 2^32, one more than 32 bits can hold.
constexpr const char* MANIFEST = R"({
    "packageUrl": "http://pkg/root",
    "remoteManifestUrl": "http://m/project.manifest",
    "remoteVersionUrl": "http://m/version.manifest",
    "version": "1.2.3",
    "groupVersions": {"g1": "1", "g2": 7, "g1": "again"},
    "engineVersion": "3.8",
    "assets": {
        "plain": {"md5": "aaaa", "size": 10},
        "pathed": {"md5": "bbbb", "path": "sub/file.js", "compressed": true, "size": 2.5,
                   "downloadState": 2},
        "escape": {"md5": "cccc", "path": "../outside.js"},
        "absolute": {"md5": "dddd", "path": "/etc/passwd"},
        "backslash": {"md5": "eeee", "path": "a\\..\\..\\x"},
        "notAnObject": 5,
        "big": {"size": 4294967296}
    },
    "searchPaths": ["a", "b/", 3, "../up", "/abs"]
})";

// A field of the wrong type falls back to a default and its asset stays, whereas an unsafe path
// drops the asset. Search paths come back with the root first and the listed ones in reverse
// order, each ending in a slash; the number 3 is skipped.
TEST_F(ManifestTest, ReadsKeysAssetsAndSearchPathsByTheirRules) {
    Manifest manifest(MANIFEST, "/root/");
    ASSERT_TRUE(manifest.isLoaded());
    EXPECT_TRUE(manifest.isVersionLoaded());
    // The slash is added on reading, so an asset's path can be appended directly.
    EXPECT_EQ(manifest.getPackageUrl(), "http://pkg/root/");
    EXPECT_EQ(manifest.getManifestFileUrl(), "http://m/project.manifest");
    EXPECT_EQ(manifest.getVersionFileUrl(), "http://m/version.manifest");
    EXPECT_EQ(manifest.getVersion(), "1.2.3");
    // The list keeps order and repeats, while the map below holds one value for each name.
    EXPECT_EQ(manifest.getGroups(), (std::vector<std::string>{"g1", "g2", "g1"}));
    EXPECT_EQ(manifest.getGroupVersions().at("g1"), "1"); // the first value stays
    EXPECT_EQ(manifest.getGroupVersions().at("g2"), "0"); // not a string
    const auto& assets = manifest.assetMap();
    // Seven assets are listed and three are dropped.
    EXPECT_EQ(assets.size(), 4U); // the three escaping paths are left out
    // Without a "path" the key serves as the path.
    EXPECT_EQ(assets.at("plain").path, "plain");
    // An absent state reads as 3, which counts as finished when units are collected.
    EXPECT_EQ(assets.at("plain").downloadState, 3);
    EXPECT_FLOAT_EQ(assets.at("plain").size, 10.0f);
    EXPECT_TRUE(assets.at("pathed").compressed);
    EXPECT_EQ(assets.at("pathed").size, 0.0f); // fractional
    EXPECT_EQ(assets.at("pathed").downloadState, 2);
    // The value is the number 5, so everything about this asset is a default.
    EXPECT_EQ(assets.at("notAnObject").path, "notAnObject");
    EXPECT_EQ(assets.at("big").size, 0.0f); // not a 32-bit integer
    // Unsafe search paths are skipped like unsafe asset paths.
    EXPECT_EQ(manifest.getSearchPaths(),
              (std::vector<std::string>{"/root/", "/root/b/", "/root/a/"}));

    // An empty address stays empty and gets no slash.
    Manifest empty("{\"packageUrl\": \"\"}", "/r/");
    EXPECT_EQ(empty.getPackageUrl(), "");
}

// A "path" that is present but empty is refused, unlike an absent one, which falls back to the
// key. Only the end of the name matters for ".tmp", so "sub/a.tmp.js" stays, and a leading "./"
// does no harm.
TEST_F(ManifestTest, AssetPathsThatNameNoFileOrAResumeFileAreRefused) {
    // A failed asset's leftovers are removed by its path: a folder's name would take the whole
    // folder, and a ".tmp" name would be read as another file's resume data.
    Manifest manifest(R"({"version": "1", "assets": {
        "empty": {"md5": "a", "path": ""},
        "dot": {"md5": "a", "path": "."},
        "folder": {"md5": "a", "path": "sub/"},
        "backFolder": {"md5": "a", "path": "sub\\"},
        "dotInside": {"md5": "a", "path": "sub/."},
        "resume": {"md5": "a", "path": "a.tmp"},
        "deepResume": {"md5": "a", "path": "sub/a.tmp"},
        "file": {"md5": "a", "path": "sub/a.tmp.js"},
        "dotted": {"md5": "a", "path": "./b.js"}
    }})",
                      "/root/");
    ASSERT_TRUE(manifest.isLoaded());
    std::vector<std::string> kept;
    for (const auto& [key, asset] : manifest.assetMap()) kept.push_back(key);
    // Sorted so that the check does not depend on the map's iteration order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"dotted", "file"}));
}

TEST_F(ManifestTest, FailedParseKeepsThePreviousDocument) {
    kstest::writeFile(_dir / "good.manifest", R"({"version": "1.0", "updating": true})");
    kstest::writeFile(_dir / "bad.manifest", R"({"version": )");
    Manifest manifest((_dir / "good.manifest").string());
    ASSERT_TRUE(manifest.isLoaded());
    // The root is the file's folder, with a slash at the end.
    EXPECT_EQ(manifest.getManifestRoot(), _dir.string() + "/");
    manifest.parseFile((_dir / "bad.manifest").string());
    // parseFile clears the loaded flag and records the error but does not discard the document, as
    // the version read below shows.
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_NE(manifest.lastParseError(), 0);
    // The version file read looks at the document only: the good one is still there.
    manifest.parseVersionFile((_dir / "bad.manifest").string());
    EXPECT_TRUE(manifest.isVersionLoaded());
    EXPECT_EQ(manifest.getVersion(), "1.0");
    // A file that can't be read leaves the document alone as well.
    manifest.parseVersionFile((_dir / "missing.manifest").string());
    EXPECT_TRUE(manifest.isVersionLoaded());
}

TEST_F(ManifestTest, ADocumentNestedTooDeepIsRefusedNotParsedIntoTheStack) {
    // A downloaded manifest is outside input: a bracket bomb must fail like any bad text.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    kstest::writeFile(_dir / "good.manifest", R"({"version": "1.0", "assets": {"a": {}}})");
    kstest::writeFile(_dir / "deep.manifest", "{\"version\": " + deep + "}");
    Manifest manifest((_dir / "good.manifest").string());
    ASSERT_TRUE(manifest.isLoaded());
    manifest.parseFile((_dir / "deep.manifest").string());
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_NE(manifest.lastParseError(), 0);
    manifest.parseVersionFile((_dir / "deep.manifest").string());
    EXPECT_EQ(manifest.getVersion(), "1.0"); // the good document stayed

    // The text constructor has to apply the same depth limit as the file functions.
    Manifest fromText(deep, "r/");
    EXPECT_FALSE(fromText.isLoaded());
    // Nesting a real manifest never reaches is still read.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    Manifest fine("{\"version\": \"2\", \"extra\": " + nested + "}", "r/");
    EXPECT_TRUE(fine.isLoaded());
}

TEST_F(ManifestTest, StatesAndUpdatingAreWrittenBackIndentedByFourSpaces) {
    // With no document there is nowhere to store the flag, so the call has no effect.
    Manifest unloaded;
    unloaded.setUpdating(true);
    EXPECT_FALSE(unloaded.isUpdating());

    Manifest manifest(R"({"version":"2","assets":{"a":{"md5":"x","downloadState":"text"},)"
                      R"("b":{"md5":"y","downloadState":1}}})",
                      (_dir.string() + "/"));
    manifest.setUpdating(true);
    // "a" holds a text where a number belongs. It is not replaced; a second downloadState is
    // appended behind it. The number in "b" is overwritten in place.
    manifest.setAssetState("a", Manifest::DownloadState::DONE);
    manifest.setAssetState("b", Manifest::DownloadState::DONE);
    // An unknown key adds nothing, as the saved text shows.
    manifest.setAssetState("missing", Manifest::DownloadState::DONE);
    EXPECT_TRUE(manifest.isUpdating());
    const fs::path out = _dir / "saved.manifest";
    manifest.saveJson(out.string());
    const std::string text = readFile(out);
    // Comparing the whole text also fixes the member order, the place of the new "updating" at the
    // end, and the final line break.
    EXPECT_EQ(text,
              "{\n"
              "    \"version\": \"2\",\n"
              "    \"assets\": {\n"
              "        \"a\": {\n"
              "            \"md5\": \"x\",\n"
              "            \"downloadState\": \"text\",\n"
              "            \"downloadState\": 2\n"
              "        },\n"
              "        \"b\": {\n"
              "            \"md5\": \"y\",\n"
              "            \"downloadState\": 2\n"
              "        }\n"
              "    },\n"
              "    \"updating\": true\n"
              "}\n");
}

// Local is 1.0 and remote 1.1 with the same group version, so the main version decides. In the
// assets, "same" has an equal md5, "changed" another one, and the rest exist on one side only.
TEST_F(ManifestTest, VersionsDifferencesAndUnfinishedUnits) {
    Manifest local(R"({"version":"1.0","groupVersions":{"g":"1"},"assets":{)"
                   R"("same":{"md5":"1"},"changed":{"md5":"2"},"gone":{"md5":"3"}}})",
                   "/l/");
    Manifest remote(
        R"({"version":"1.1","packageUrl":"http://p","groupVersions":{"g":"1"},)"
        R"("assets":{"same":{"md5":"1"},"changed":{"md5":"X","size":5},)"
        R"("fresh":{"md5":"4","downloadState":1},"done":{"md5":"5","downloadState":2}}})",
        "/r/");
    // A null comparison function selects the built-in ordering.
    EXPECT_TRUE(remote.isNewerThan(&local, nullptr));
    EXPECT_FALSE(local.isNotOlderThan(&remote, nullptr));
    // A supplied function takes over completely: returning 1 makes 1.0 newer than 1.1.
    EXPECT_TRUE(
        local.isNewerThan(&remote, [](const std::string&, const std::string&) { return 1; }));
    EXPECT_FALSE(local.sameVersionAs(&remote));
    // Assets and root play no part here; equal version and group versions are enough.
    Manifest again(R"({"version":"1.1","groupVersions":{"g":"1"}})", "/x/");
    EXPECT_TRUE(again.sameVersionAs(&remote));

    // Read from local towards remote: what remote lacks is REMOVED, what local lacks is NEW, and
    // equal md5 values are left out.
    auto diff = local.diffWith(&remote);
    ASSERT_EQ(diff.size(), 4U); // changed, gone, fresh, done
    EXPECT_EQ(diff.at("changed").type, Manifest::DiffType::CHANGED);
    EXPECT_EQ(diff.at("changed").asset.md5, "X"); // the other's data
    EXPECT_EQ(diff.at("gone").type, Manifest::DiffType::REMOVED);
    EXPECT_EQ(diff.at("fresh").type, Manifest::DiffType::NEW);
    EXPECT_TRUE(local.diffWith(&local).empty());

    ks::extension::DownloadUnits units;
    // "same" and "changed" have no state and so read as 3, finished. Only "fresh" is left, and its
    // source and target are the package address and the root, each followed by the asset's path.
    remote.collectUnfinishedUnits(units);
    ASSERT_EQ(units.size(), 1U); // "fresh" (1); 2 and 3 are finished
    EXPECT_EQ(units.at("fresh").srcUrl, "http://p/fresh");
    EXPECT_EQ(units.at("fresh").storagePath, "/r/fresh");
}

TEST_F(ManifestTest, InstallsSearchPathsInFrontOfTheEngines) {
    const std::string root = _dir.string() + "/r/";
    const std::string x = _dir.string() + "/x/";
    fs::create_directories(root);
    fs::create_directories(x);
    // A known starting list shows that existing paths are kept behind the new ones.
    _files->setSearchPaths({x});
    Manifest manifest(R"({"searchPaths":["a","b/"]})", root);
    manifest.installSearchPaths();
    std::vector<std::string> paths = _files->getSearchPaths();
    // Must hold before the resize, which would otherwise pad a short list with empty strings.
    ASSERT_GE(paths.size(), 4U);
    paths.resize(4); // the default resource root may follow
    // This is the reverse of what getSearchPaths of the manifest returns, as if each path were put
    // in front in turn. Folders "a" and "b" do not exist on disk and are listed all the same.
    EXPECT_EQ(paths, (std::vector<std::string>{root + "a/", root + "b/", root, x}));
}

} // namespace

} // namespace manifest_test
