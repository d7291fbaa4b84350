/*
 * Builds zip archives in a temporary folder, hands their paths to AssetsManagerEx::decompress and
 * checks what lies on disk afterwards. Entries land in the folder that holds the zip, so the tests
 * keep archives in "pkg" and look for results there, or one level up for names that climb out.
 * Good archives come from writeZip; damaged ones are read back as bytes, altered and rewritten.
 * The return value and the files left behind are checked together, because a failed run keeps the
 * entries extracted before the failure.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Its own names: the test programs compile several files as one unit.
namespace decompress_test {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string content;
};

// A zip of the entries, written with minizip; folder entries end in "/".
bool writeZip(const fs::path& path, const std::vector<Entry>& entries) {
    // APPEND_STATUS_CREATE starts a new archive, replacing a file already at this path.
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
            // The handle must be closed on this path too, since zipClose also frees it.
            zipClose(zip, nullptr);
            return false;
        }
        // A folder entry has no content, so it is opened and closed with nothing written in
        // between.
        if (!e.content.empty())
            zipWriteInFileInZip(zip, e.content.data(), unsigned(e.content.size()));
        zipCloseFileInZip(zip);
    }
    // zipClose writes the central directory, without which the file is no readable archive, so its
    // result decides.
    return zipClose(zip, nullptr) == ZIP_OK;
}

// Reads in binary mode so that archive bytes come back unchanged. A file that can't be opened
// gives "", the same as an empty one.
std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Gives each test a fresh folder with an empty "pkg" for archives. The manager's own storage is
// "store", a sibling, so nothing it keeps there mixes with extracted files.
class DecompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = kstest::makeTempDir("ks-unzip");
        fs::create_directories(_dir / "pkg");
        _files = std::make_unique<ks::FileUtilsApple>();
        _manager = std::make_unique<ks::extension::AssetsManagerEx>("", (_dir / "store").string());
    }
    void TearDown() override {
        // Reverse order of SetUp: the manager goes before the file utilities, and the folder goes
        // last.
        _manager.reset();
        _files.reset();
        fs::remove_all(_dir);
    }
    fs::path _dir;
    std::unique_ptr<ks::FileUtilsApple> _files;
    std::unique_ptr<ks::extension::AssetsManagerEx> _manager;
};

// Covers three ways a target can come about: a folder entry ("dir/"), parents that no entry names
// ("unlisted/deep/"), and a name that occurs twice, where the later entry replaces the earlier.
TEST_F(DecompressTest, ExtractsEntriesBesideTheZipCreatingFolders) {
    const fs::path zip = _dir / "pkg" / "update.zip";
    const std::string big(50000, 'q'); // several read steps
    ASSERT_TRUE(writeZip(zip, {{"top.txt", "top"},
                               {"dir/", ""},
                               {"dir/inner.txt", "inner"},
                               {"unlisted/deep/file.bin", big},
                               {"top.txt", "second copy wins"}}));
    // The old file has 25 characters and the entry 5, so writing without truncating would leave a
    // visible tail.
    kstest::writeFile(_dir / "pkg" / "dir" / "inner.txt", "to be overwritten, longer");
    EXPECT_TRUE(_manager->decompress(zip.string()));
    EXPECT_EQ(readFile(_dir / "pkg" / "top.txt"), "second copy wins"); // archive order
    EXPECT_EQ(readFile(_dir / "pkg" / "dir" / "inner.txt"), "inner");
    EXPECT_EQ(readFile(_dir / "pkg" / "unlisted" / "deep" / "file.bin"), big);

    // An archive without entries is valid, and extracting nothing counts as success.
    const fs::path empty = _dir / "pkg" / "empty.zip";
    ASSERT_TRUE(writeZip(empty, {}));
    EXPECT_TRUE(_manager->decompress(empty.string()));
}

TEST_F(DecompressTest, RefusesNamesThatLeaveTheFolder) {
    // Both slash kinds count as separators. "a/../../evil.txt" goes from pkg into a, back to pkg
    // and then to the folder above, which is why the loop looks for evil.txt there.
    const struct {
        const char* name;
    } refused[] = {{"../evil.txt"},
                   {"/abs.txt"},
                   {"\\abs.txt"},
                   {"a/../../evil.txt"},
                   {"a\\..\\..\\evil.txt"},
                   {".."},
                   {"ok/..\\evil.txt"},
                   // The downloader would read these as resume data of "evil" and "b".
                   {"evil.tmp"},
                   {"sub/b.tmp"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const fs::path zip = _dir / "pkg" / "bad.zip";
        fs::remove(zip);
        // The refused name sits between two good ones to show both that extraction had begun and
        // that it stopped there.
        ASSERT_TRUE(writeZip(zip, {{"first.txt", "1"}, {c.name, "evil"}, {"after.txt", "2"}}));
        EXPECT_FALSE(_manager->decompress(zip.string()));
        EXPECT_TRUE(fs::exists(_dir / "pkg" / "first.txt"));  // earlier entries stay
        EXPECT_FALSE(fs::exists(_dir / "pkg" / "after.txt")); // nothing after the refusal
        EXPECT_FALSE(fs::exists(_dir / "evil.txt"));
        // Clears this round's file; otherwise the next round's exists check could pass on a
        // leftover, and the .txt count at the end would not start from zero.
        fs::remove(_dir / "pkg" / "first.txt");
    }
    // A name longer than the name buffer is refused, not cut to another name.
    const std::string longName = std::string(600, 'n') + ".txt";
    const fs::path zip = _dir / "pkg" / "long.zip";
    ASSERT_TRUE(writeZip(zip, {{longName, "x"}}));
    EXPECT_FALSE(_manager->decompress(zip.string()));
    size_t files = 0;
    // Each comparison adds 0 or 1. The zips in the same folder are passed over by their extension.
    for (const auto& e : fs::directory_iterator(_dir / "pkg"))
        files += e.path().extension() == ".txt";
    EXPECT_EQ(files, 0U);
}

TEST_F(DecompressTest, FailuresLeaveEarlierEntries) {
    // A bare file name, with no folder part to extract into.
    EXPECT_FALSE(_manager->decompress("no-folder.zip"));
    EXPECT_FALSE(_manager->decompress((_dir / "pkg" / "missing.zip").string()));
    kstest::writeFile(_dir / "pkg" / "junk.zip", "not a zip at all");
    EXPECT_FALSE(_manager->decompress((_dir / "pkg" / "junk.zip").string()));

    // The second entry's stored bytes are damaged.
    const fs::path zip = _dir / "pkg" / "corrupt.zip";
    const std::string payload(4000, 'z');
    ASSERT_TRUE(writeZip(zip, {{"good.txt", "good"}, {"bad.txt", payload}}));
    std::string bytes = readFile(zip);
    // The first hit is the name in the entry's local header, as the central directory, which
    // repeats it, comes at the end of the archive.
    const size_t at = bytes.find("bad.txt");
    ASSERT_NE(at, std::string::npos);
    // "bad.txt" is 7 characters long and no extra field was written, so at + 7 is the first
    // deflated byte. Twelve bytes are flipped there, leaving the headers and the first entry
    // intact.
    for (size_t i = at + 7; i < at + 7 + 12 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // decompress opens the file.
    std::ofstream(zip, std::ios::binary) << bytes;
    EXPECT_FALSE(_manager->decompress(zip.string()));
    EXPECT_EQ(readFile(_dir / "pkg" / "good.txt"), "good");
}

TEST_F(DecompressTest, AnEntryFailingItsChecksumIsNotLeftOnDisk) {
    // Stored (not deflated) bytes: a changed byte still reads, and only the checksum tells.
    const fs::path zip = _dir / "pkg" / "crc.zip";
    // Written by hand because writeZip always deflates.
    zipFile writer = zipOpen64(zip.string().c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(writer, nullptr);
    const std::string content = "original stored content";
    zip_fileinfo info{};
    // The trailing zeros select method 0 (stored), level 0 and no zip64 fields.
    ASSERT_EQ(zipOpenNewFileInZip64(writer, "stored.txt", &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                    0, 0),
              ZIP_OK);
    zipWriteInFileInZip(writer, content.data(), unsigned(content.size()));
    zipCloseFileInZip(writer);
    ASSERT_EQ(zipClose(writer, nullptr), ZIP_OK);
    std::string bytes = readFile(zip);
    // Stored content appears verbatim in the archive, so a plain search finds it.
    const size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    // One letter changes case and the length stays, so sizes and offsets still fit and the
    // recorded CRC-32 is the one thing that disagrees.
    bytes[at] = 'O';
    std::ofstream(zip, std::ios::binary) << bytes;

    EXPECT_FALSE(_manager->decompress(zip.string()));
    // The checksum covers the whole content and can be judged only after the last byte, so an
    // output file begun earlier must be gone again.
    EXPECT_FALSE(fs::exists(_dir / "pkg" / "stored.txt"));
}

} // namespace

} // namespace decompress_test
