/*
 * Runs the file utilities against real files in a temporary directory, with a small POSIX subclass
 * filling in the platform hooks. Most tests lay out files first, then point the resource root at
 * them and check how names resolve through the search paths and the cache. Reads, writes,
 * directory listings and zip entries follow, each with its failure results and, where it matters,
 * the exact log lines. Search paths and cached lookups belong to the object under test, but the
 * singleton pointer and the read limit are shared by the whole process, so tests that change them
 * must leave them as they found them.
 */
#include "kestrel/core/platform/FileUtils.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kstest::logLines;
using kstest::writeFile;

// The platform-independent behaviour, over plain POSIX existence tests.
class PosixFileUtils final : public ks::FileUtils {
public:
    // Calls init() so that a new object already has the default search paths. From here until
    // destruction it is also what getInstance() returns.
    PosixFileUtils() { init(); }
    // stat() follows links and succeeds for directories as well as files, so true means only that
    // something exists at the path.
    bool fileExistsAt(const std::string& path) const override {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    // Directory changes are stubbed to fail; the tests create and delete directories through
    // std::filesystem instead.
    bool createDirectory(const std::string&) override { return false; }
    bool removeDirectory(const std::string&) override { return false; }
};

// Gives each test its own directory and its own file utilities. The resource root is not set here,
// so a test that needs relative names must set it after laying out its files.
class FileUtilsFixture : public testing::Test {
protected:
    void SetUp() override {
        _root = kstest::makeTempDir("ks-fileutils");
        // With an empty root, path("x") would name a file in the working directory. A fatal
        // failure in SetUp makes GoogleTest skip the test body.
        ASSERT_FALSE(_root.empty());
    }
    void TearDown() override { fs::remove_all(_root); }
    // Takes relative names only: joining an absolute path with operator/ would discard the root.
    std::string path(const std::string& relative) const { return (_root / relative).string(); }

    fs::path _root;
    PosixFileUtils _files;
};

using Strings = std::vector<std::string>;

TEST(FileUtils, SearchPathsAfterInitAndRootChange) {
    PosixFileUtils files;
    EXPECT_EQ(ks::FileUtils::getInstance(), &files);
    // With no root set, the root entry at the end of the list is the empty string. Listed
    // directories gain a trailing slash so that a file name can be appended directly.
    EXPECT_EQ(files.getSearchPaths(), (Strings{"data/", "Resources/", ""}));
    EXPECT_EQ(files.getOriginalSearchPaths(), (Strings{"data", "Resources"}));

    files.setDefaultResourceRootPath("/r");
    EXPECT_EQ(files.getDefaultResourceRootPath(), "/r/");
    EXPECT_EQ(files.getSearchPaths(), (Strings{"/r/data/", "/r/Resources/", "/r/"}));
    // The original list stays free of root and slash. That lets a change of root rebuild the full
    // paths, where prefixing the already resolved ones would stack one root on another.
    EXPECT_EQ(files.getOriginalSearchPaths(), (Strings{"data", "Resources"}));
}

TEST(FileUtils, SetSearchPathsAddsTheRootOnlyWhenNotListed) {
    struct Case {
        Strings given;
        Strings expected;
    };
    // The root is appended unless the given list contains its exact text. In the second row ""
    // resolves to "/r/" and the root is then added after it, giving two equal entries. Relative
    // entries get the root in front, absolute ones only the trailing slash.
    const Case cases[] = {
        {{"/r/"}, {"/r/"}},     // the root itself: not added twice
        {{""}, {"/r/", "/r/"}}, // the empty path is not the root text
        {{"a", "/abs"}, {"/r/a/", "/abs/", "/r/"}},
    };
    for (const Case& c : cases) {
        PosixFileUtils files;
        files.setDefaultResourceRootPath("/r/");
        files.setSearchPaths(c.given);
        EXPECT_EQ(files.getSearchPaths(), c.expected);
        // The root that was appended for searching does not show up among the originals.
        EXPECT_EQ(files.getOriginalSearchPaths(), c.given);
    }
    PosixFileUtils files;
    // An empty list still leaves the root to search, here "". Later additions go behind it,
    // repeats are kept, and passing true puts "y" in front of everything.
    files.setSearchPaths({});
    files.addSearchPath("x");
    files.addSearchPath("x");
    files.addSearchPath("y", true);
    EXPECT_EQ(files.getSearchPaths(), (Strings{"y/", "", "x/", "x/"}));
    EXPECT_EQ(files.getOriginalSearchPaths(), (Strings{"y", "x", "x"}));
    EXPECT_EQ(ks::FileUtils::getInstance(), &files);
}

TEST(FileUtils, SingletonClearedOnDestruction) {
    { PosixFileUtils files; }
    // The pointer must be cleared and not left dangling, since the next test constructs another
    // instance.
    EXPECT_EQ(ks::FileUtils::getInstance(), nullptr);
}

TEST(FileUtils, NormalizePath) {
    PosixFileUtils files;
    // A component is removed together with the ".." that follows it, repeatedly: "/a/b/c/../../d"
    // becomes "/a/b/../d" and then "/a/d". For "a/././b", the first "/./" uses up the slash that
    // the second would need, so one "./" remains.
    const std::pair<const char*, const char*> cases[] = {
        {"a/../b", "a/../b"},       // ".." at index 2 stops folding
        {"../a/../b", "../a/../b"}, // ".." at index 0
        {"/a/b/../c", "/a/c"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/.", "/a"},
        {"a/././b", "a/./b"}, // one non-overlapping pass
        {"/a/./b/./c", "/a/b/c"},
        {"/a/b/..", "/a"},
        // Only whole ".." components fold; dots inside a name are part of the name.
        {"x/ab..c/d", "x/ab..c/d"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/b../c", "/a/b../c"},
        {"/a/b..c/../d", "/a/d"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(files.normalizePath(in), expected) << in;
}

TEST(FileUtils, PathHelpers) {
    PosixFileUtils files;
    // The result runs from the last dot to the end, dot included, in lower case. The whole path is
    // searched, so a dot in a directory name counts when the file name has none.
    EXPECT_EQ(files.getFileExtension("Photo.PNG"), ".png");
    EXPECT_EQ(files.getFileExtension("a.b/c"), ".b/c");
    EXPECT_EQ(files.getFileExtension("README"), "");
    // The path is normalized before it is cut: "a/b/../c.txt" becomes "a/c.txt", whose directory
    // is "a", without a trailing slash.
    EXPECT_EQ(files.getFileDir("a/b/../c.txt"), "a");
    EXPECT_EQ(files.getFileDir("/a/b/../c.txt"), "/a");
    EXPECT_EQ(files.getFileDir("c.txt"), "");
    // Swaps the file name at the end of the second argument for the first argument; with no
    // directory there, the first argument comes back unchanged.
    EXPECT_EQ(files.fullPathFromRelativeFile("x.png", "dir/sub/file.json"), "dir/sub/x.png");
    EXPECT_EQ(files.fullPathFromRelativeFile("x.png", "file.json"), "x.png");
    EXPECT_FALSE(files.isAbsolutePath(""));
    EXPECT_TRUE(files.isAbsolutePath("/a"));
    EXPECT_FALSE(files.isAbsolutePath("a/b"));
    EXPECT_EQ(files.getSuitableFOpen("a b"), "a b");
}

TEST_F(FileUtilsFixture, ResolvesInSearchOrderAndCaches) {
    writeFile(_root / "data/same.txt", "data");
    writeFile(_root / "Resources/same.txt", "resources");
    writeFile(_root / "Resources/sub/only.txt", "only");
    writeFile(_root / "top.txt", "top");
    _files.setDefaultResourceRootPath(_root.string());

    EXPECT_EQ(_files.fullPathForFilename(""), "");
    // Absolute paths bypass the search. They are normalized and returned even if nothing exists
    // there, so a non-empty result is no proof of a file.
    EXPECT_EQ(_files.fullPathForFilename("/no/such/../file"), "/no/file");
    // Both data and Resources hold this name, and the earlier search path wins.
    EXPECT_EQ(_files.fullPathForFilename("same.txt"), path("data/same.txt"));
    EXPECT_EQ(_files.fullPathForFilename("sub/only.txt"), path("Resources/sub/only.txt"));
    EXPECT_EQ(_files.fullPathForFilename("top.txt"), path("top.txt"));
    EXPECT_EQ(_files.fullPathForFilename("missing.txt"), "");
    EXPECT_TRUE(_files.isFileExist("top.txt"));
    // The existence test normalizes absolute paths too, and unlike the lookup above it does
    // consult the disk.
    EXPECT_TRUE(_files.isFileExist(path("data/../top.txt")));
    EXPECT_FALSE(_files.isFileExist("missing.txt"));

    // A cached path outlives its file: the read then fails to open rather than re-resolving.
    fs::remove(_root / "data/same.txt");
    EXPECT_EQ(_files.fullPathForFilename("same.txt"), path("data/same.txt"));
    std::string text;
    // OPEN_FAILED and not NOT_FOUND: the name still resolved, through the cache, and only the
    // opening went wrong.
    EXPECT_EQ(_files.getContents("same.txt", &text), ks::FileUtils::ReadStatus::OPEN_FAILED);

    // After a purge the search starts over, and with the copy in data gone it reaches the one in
    // Resources.
    _files.purgeCachedEntries();
    EXPECT_EQ(_files.fullPathForFilename("same.txt"), path("Resources/same.txt"));
    EXPECT_EQ(_files.getStringFromFile("same.txt"), "resources");

    // Changing the list also forgets what was found through the old one.
    _files.setSearchPaths({"data"});
    // The new list covers data and the root, and neither holds the file any more. A surviving
    // cache entry would still return the Resources path.
    EXPECT_EQ(_files.fullPathForFilename("same.txt"), "");
}

TEST_F(FileUtilsFixture, ReadStatusesAndQuietMisses) {
    // The length is given explicitly because a plain literal would end at its zero byte and write
    // only "x".
    writeFile(_root / "a.bin", std::string("x\0y", 3));
    _files.setDefaultResourceRootPath(_root.string());

    std::vector<unsigned char> bytes;
    // An empty name counts as not found and never reaches the disk as the root directory itself.
    EXPECT_EQ(_files.getContents("", &bytes), ks::FileUtils::ReadStatus::NOT_FOUND);
    EXPECT_EQ(_files.getContents("nothing", &bytes), ks::FileUtils::ReadStatus::NOT_FOUND);
    EXPECT_EQ(_files.getContents("a.bin", &bytes), ks::FileUtils::ReadStatus::OK);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{'x', 0, 'y'}));

    const ks::Data data = _files.getDataFromFile("a.bin");
    ASSERT_EQ(data.getSize(), 3u);
    // Seeing the byte after the zero confirms that the data is handled by length and not as a C
    // string.
    EXPECT_EQ(data.getBytes()[2], 'y');
    EXPECT_TRUE(_files.getDataFromFile("nothing").isEmpty());

    // Asking for a file that does not exist is an ordinary question, so it must print nothing at
    // all.
    testing::internal::CaptureStdout();
    EXPECT_EQ(_files.getStringFromFile("nothing"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FileUtilsFixture, GetFileSize) {
    writeFile(_root / "five.txt", "12345");
    _files.setDefaultResourceRootPath(_root.string());
    EXPECT_EQ(_files.getFileSize("five.txt"), 5);
    EXPECT_EQ(_files.getFileSize(path("five.txt")), 5);
    // The two kinds of miss differ because a relative name has to resolve first, while an absolute
    // path goes straight to the status query. For a relative name, 0 can therefore mean missing or
    // empty.
    EXPECT_EQ(_files.getFileSize("missing.txt"), 0);        // resolves nowhere
    EXPECT_EQ(_files.getFileSize(path("missing.txt")), -1); // status query fails
}

TEST_F(FileUtilsFixture, WritesAndShortWrites) {
    EXPECT_TRUE(_files.writeStringToFile("hello", path("w.txt")));
    EXPECT_EQ(_files.getStringFromFile(path("w.txt")), "hello");

    ks::Data data;
    const unsigned char bytes[] = {1, 2, 3, 4};
    data.copy(bytes, sizeof bytes);
    EXPECT_TRUE(_files.writeDataToFile(data, path("w.bin")));
    EXPECT_EQ(_files.getFileSize(path("w.bin")), 4);
    // Empty data is a valid write: the file is created with no bytes and the call reports success.
    EXPECT_TRUE(_files.writeDataToFile(ks::Data(), path("empty.bin")));
    EXPECT_EQ(_files.getFileSize(path("empty.bin")), 0);

    // Missing parent directories are not created on the way; the write just fails.
    EXPECT_FALSE(_files.writeStringToFile("x", path("no/such/dir/w.txt")));
    // A device that takes no bytes: the write must not be reported as done.
    if (access("/dev/full", W_OK) == 0) {
        // Five bytes fit easily in an output buffer, so the device's error may surface only on
        // flush or close. Success must not be reported before that.
        EXPECT_FALSE(_files.writeStringToFile("hello", "/dev/full"));
        EXPECT_FALSE(_files.writeDataToFile(data, "/dev/full"));
    }
}

// A rewrite that the disk stops half way fails and leaves the previous file whole, with no
// temporary file beside it; a rewrite that fits replaces it.
TEST_F(FileUtilsFixture, FailedRewriteKeepsThePreviousFile) {
    // The sizes straddle the first limit: 160000 bytes cannot be written within 65536 but fit
    // within 1048576.
    const std::string previous(40000, 'p');
    std::string larger(160000, 'n');
    // Changing every seventh byte, such as 'h' at index 7, makes content that is shifted or
    // stitched together differ from the original.
    for (size_t i = 0; i < larger.size(); i += 7) larger[i] = char('a' + i % 26);
    ks::Data largerData;
    largerData.copy(reinterpret_cast<const unsigned char*>(larger.data()), uint32_t(larger.size()));
    struct Case {
        const char* what;
        std::function<bool()> write;
    };
    const std::string target = path("cache.bin");
    const Case cases[] = {
        {"writeDataToFile", [&] { return _files.writeDataToFile(largerData, target); }},
        {"writeStringToFile", [&] { return _files.writeStringToFile(larger, target); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the old content back for each row, since the row before ended with the larger file
        // in place.
        ASSERT_TRUE(_files.writeStringToFile(previous, target));
        EXPECT_EQ(kstest::writeUnderFileSizeLimit(64 * 1024, c.write), kstest::ChildWrite::Failed);
        EXPECT_EQ(_files.getStringFromFile(target), previous);
        // The target is the only entry the directory should have, so a leftover temporary file
        // would make the count 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(_root), fs::directory_iterator()), 1);

        EXPECT_EQ(kstest::writeUnderFileSizeLimit(1024 * 1024, c.write),
                  kstest::ChildWrite::Succeeded);
        EXPECT_EQ(_files.getStringFromFile(target), larger);
        EXPECT_EQ(std::distance(fs::directory_iterator(_root), fs::directory_iterator()), 1);
    }
    // Through a link the file behind it is replaced, and the link stays a link.
    fs::create_symlink(target, path("link.bin"));
    // Renaming a finished temporary file onto the link's own name would replace the link with a
    // regular file, so the link has to be followed before the target is replaced.
    EXPECT_TRUE(_files.writeStringToFile("via link", path("link.bin")));
    EXPECT_TRUE(fs::is_symlink(path("link.bin")));
    EXPECT_EQ(_files.getStringFromFile(target), "via link");
}

TEST_F(FileUtilsFixture, RenameAndRemove) {
    writeFile(_root / "old.txt", "x");
    // This form takes the directory, with its trailing slash, and two names inside it; the form
    // with two arguments further down takes full paths.
    EXPECT_TRUE(_files.renameFile(_root.string() + "/", "old.txt", "new.txt"));
    EXPECT_TRUE(fs::exists(_root / "new.txt"));
    EXPECT_TRUE(_files.removeFile(path("new.txt")));
    // The first call already deleted the file, and removing something absent counts as failure.
    EXPECT_FALSE(_files.removeFile(path("new.txt")));

    const std::string from = path("gone.txt");
    const std::string to = path("there.txt");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(_files.renameFile(from, to));
    const std::vector<std::string> lines = logLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    // Only the stable parts of the location line are compared, because the source path and line
    // number in it change with the build and with edits.
    EXPECT_TRUE(lines[0].starts_with("[ERROR]: [ERROR] file ")) << lines[0];
    EXPECT_TRUE(lines[0].find("FileUtils.cpp: line ") != std::string::npos) << lines[0];
    // The -1 equals the return value of a failed rename(), not an errno code, so it does not tell
    // why the rename failed.
    EXPECT_EQ(lines[1],
              "[ERROR]: Fail to rename file " + from + " to " + to + " !Error code is -1");
}

TEST_F(FileUtilsFixture, ListsDirectories) {
    writeFile(_root / "d/a.txt", "a");
    writeFile(_root / "d/.hidden", "h");
    writeFile(_root / "d/sub/b.txt", "b");
    const std::string dir = path("d");

    // The surplus slashes must not reach the results, where exactly one separates directory and
    // name.
    Strings listed = _files.listFiles(dir + "//");
    // Directory order is unspecified, hence the sort. "/../" comes before "/./" because '.' sorts
    // just ahead of '/'.
    std::sort(listed.begin(), listed.end());
    // "." and ".." are listed, and as directories they carry a "/".
    EXPECT_EQ(listed, (Strings{dir + "/../", dir + "/./", dir + "/.hidden", dir + "/a.txt",
                               dir + "/sub/"}));

    Strings recursive;
    // Unlike listFiles, the recursive form leaves out names that begin with a dot. Following "."
    // or ".." would loop or climb out of the directory. Subdirectories are listed themselves,
    // followed by their contents.
    _files.listFilesRecursive(dir, &recursive);
    std::sort(recursive.begin(), recursive.end());
    EXPECT_EQ(recursive, (Strings{dir + "/a.txt", dir + "/sub/", dir + "/sub/b.txt"}));

    // A missing directory, a regular file and a name longer than file systems accept all give an
    // empty list and no crash.
    EXPECT_TRUE(_files.listFiles(path("missing")).empty());
    EXPECT_TRUE(_files.listFiles(path("d/a.txt")).empty());
    EXPECT_TRUE(_files.listFiles(std::string(5000, 'a')).empty());
}

TEST_F(FileUtilsFixture, DirectoryExistenceThroughSearchPaths) {
    writeFile(_root / "Resources/assets/x.txt", "x");
    _files.setDefaultResourceRootPath(_root.string());
    EXPECT_TRUE(_files.isDirectoryExist("assets"));
    EXPECT_TRUE(_files.isDirectoryExist("assets")); // now from the cache
    EXPECT_FALSE(_files.isDirectoryExist("nothing"));
    EXPECT_TRUE(_files.isDirectoryExist(path("Resources/./assets")));
    // Existence alone is not enough here: the path exists, but it is a regular file.
    EXPECT_FALSE(_files.isDirectoryExist(path("Resources/assets/x.txt")));
}

// Builds an archive with the minizip writer; level 0 stores the bytes as they are.
void writeZip(const std::string& zipPath,
              const std::vector<std::pair<std::string, std::string>>& entries, int level) {
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    // ASSERT macros return only from this helper. The calling test carries on and fails later,
    // when it reads the archive.
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, body] : entries) {
        zip_fileinfo info{};
        // Level 0 is paired with method 0, plain storage, which leaves the body searchable in the
        // archive; other levels use deflate.
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      level == 0 ? 0 : Z_DEFLATED, level),
                  ZIP_OK);
        // An empty body skips the write, but the entry is still opened and closed, so it exists in
        // the archive with size 0.
        if (!body.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, body.data(), unsigned(body.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the central directory, without which the archive's entries cannot be looked
    // up.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

TEST_F(FileUtilsFixture, ReadsZipEntries) {
    const std::string zipPath = path("pack.zip");
    const std::string big(100000, 'z');
    writeZip(zipPath, {{"dir/hello.txt", "hello zip"}, {"big.txt", big}, {"empty", ""}}, 9);

    // Starts at a value no entry has, so a call that forgot to set the size would be noticed.
    uint32_t size = 99;
    unsigned char* bytes = _files.getFileDataFromZip(zipPath, "dir/hello.txt", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "hello zip");
    // The caller owns the returned buffer and must release it with free(), not delete[].
    free(bytes);

    bytes = _files.getFileDataFromZip(zipPath, "big.txt", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), big);
    free(bytes);

    bytes = _files.getFileDataFromZip(zipPath, "empty", &size);
    // A non-null pointer with size 0 is how an empty entry differs from a failure, which gives
    // null. The buffer still has to be freed.
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    free(bytes);

    struct Miss {
        std::string zip;
        std::string entry;
    };
    // Wrong case, an unknown entry, an empty archive path and a missing archive all end the same
    // way: null, with the size set to 0.
    const Miss misses[] = {
        {zipPath, "DIR/HELLO.TXT"}, // case matters
        {zipPath, "nope"},
        {"", "dir/hello.txt"},
        {path("missing.zip"), "dir/hello.txt"},
    };
    for (const Miss& miss : misses) {
        size = 99;
        EXPECT_EQ(_files.getFileDataFromZip(miss.zip, miss.entry, &size), nullptr) << miss.entry;
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(FileUtilsFixture, DamagedZipEntryIsNotReturned) {
    const std::string zipPath = path("damaged.zip");
    writeZip(zipPath, {{"a.txt", "PAYLOAD-PAYLOAD"}}, 0);
    // Change one stored byte: the entry's checksum no longer matches.
    std::string archive;
    {
        std::ifstream in(zipPath, std::ios::binary);
        // The inner scope closes the reader before the same file is rewritten.
        archive.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = archive.find("PAYLOAD-PAYLOAD");
    ASSERT_NE(at, std::string::npos);
    // The length stays the same, so the sizes recorded in the archive still agree and only the
    // checksum can reveal the change.
    archive[at] = 'X';
    // The temporary stream is closed at the end of this statement, so the damaged bytes are on
    // disk before the read.
    std::ofstream(zipPath, std::ios::binary) << archive;

    uint32_t size = 99;
    EXPECT_EQ(_files.getFileDataFromZip(zipPath, "a.txt", &size), nullptr);
    EXPECT_EQ(size, 0u);

    // Not an archive at all.
    writeFile(_root / "text.zip", "not a zip");
    EXPECT_EQ(_files.getFileDataFromZip(path("text.zip"), "a.txt", &size), nullptr);
}

TEST_F(FileUtilsFixture, WorkersResolveWhileSearchPathsChange) {
    writeFile(_root / "data/f.txt", "f");
    writeFile(_root / "Resources/f.txt", "f");
    _files.setDefaultResourceRootPath(_root.string());
    const std::string inData = path("data/f.txt");
    const std::string inResources = path("Resources/f.txt");

    // Workers report through an atomic flag, and it is checked once after they have all been
    // joined.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::string found = _files.fullPathForFilename("f.txt");
                // Either location is right, depending on which list was current. An empty result
                // would mean that a worker saw the list half replaced, as neither list lacks the
                // file.
                if (found != inData && found != inResources) wrong = true;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The last round has i = 199, which is odd, so the final list is {"data"}; the check at
        // the end of the test depends on that.
        _files.setSearchPaths(i % 2 ? Strings{"data"} : Strings{"Resources"});
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_FALSE(wrong);
    // After the last change the cache holds nothing resolved through an earlier list.
    EXPECT_EQ(_files.fullPathForFilename("f.txt"), inData);
}

// Sets the read limit for one test and puts the engine's back after it.
class ReadLimit {
public:
    // The limit is static and applies to every FileUtils object. The destructor restores the
    // default constant and not the previous value, so nesting two of these would lose the outer
    // limit.
    explicit ReadLimit(uint64_t limit) { ks::FileUtils::setMaxReadSize(limit); }
    ~ReadLimit() { ks::FileUtils::setMaxReadSize(ks::FileUtils::DEFAULT_MAX_READ_SIZE); }
    // A copy would run the destructor a second time and could reset the limit while the test still
    // needs it.
    ReadLimit(const ReadLimit&) = delete;
    ReadLimit& operator=(const ReadLimit&) = delete;
};

// A file past the limit is refused before any of it is held: a sparse file stands in for a huge
// one, so nothing large is written or read. Every form of whole-file read fails the same way,
// with one line that names the file and its size.
TEST_F(FileUtilsFixture, ReadsPastTheLimitFailAtOnceWithALine) {
    const std::string huge = path("huge.bin");
    {
        std::ofstream(huge, std::ios::binary) << "";
        // The LL suffix matters, as 5 << 30 overflows a 32-bit int. Cut to 32 bits the size would
        // read 1073741824, so the exact number in the expected line also checks that the full
        // width is kept.
        ASSERT_EQ(truncate(huge.c_str(), 5LL << 30), 0); // 5 GiB, all holes
    }
    const std::string line = "[ERROR]: FileUtils: " + huge +
                             " is 5368709120 bytes, more than the read limit of 268435456 bytes";
    // 268435456 is 256 * 1024 * 1024, and the test needs this default to be in force when it
    // begins.
    EXPECT_EQ(ks::FileUtils::getMaxReadSize(), 268435456u);
    struct Case {
        const char* what;
        std::function<bool()> readFails;
    };
    const Case cases[] = {
        {"getStringFromFile", [&] { return _files.getStringFromFile(huge).empty(); }},
        {"getDataFromFile", [&] { return _files.getDataFromFile(huge).isEmpty(); }},
        {"getContents",
         [&] {
             std::vector<char> bytes;
             // The output must be empty as well, so that a caller who ignores the status does not
             // work with partial data.
             return _files.getContents(huge, &bytes) == ks::FileUtils::ReadStatus::READ_FAILED &&
                    bytes.empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool failed = false;
        // Comparing with a one-element list also rules out a second line for the same failure.
        EXPECT_EQ(kstest::captureLogLines([&] { failed = c.readFails(); }), Strings{line});
        EXPECT_TRUE(failed);
    }

    // The limit is the engine's to set; a file of exactly the limit still reads.
    const ReadLimit limit(4096);
    // One byte separates the two files: 4096 is allowed and 4097 is refused, so the limit is
    // inclusive. It stays lowered to the end of the test and covers the zip entries below as well.
    writeFile(_root / "at.bin", std::string(4096, 'a'));
    writeFile(_root / "past.bin", std::string(4097, 'p'));
    EXPECT_EQ(_files.getStringFromFile(path("at.bin")).size(), 4096u);
    EXPECT_EQ(kstest::captureLogLines(
                  [&] { EXPECT_TRUE(_files.getStringFromFile(path("past.bin")).empty()); }),
              Strings{"[ERROR]: FileUtils: " + path("past.bin") +
                      " is 4097 bytes, more than the read limit of 4096 bytes"});

    // A zip entry declares its size: one past the limit is refused before it is unpacked.
    writeZip(path("big.zip"), {{"big.txt", std::string(8192, 'z')}, {"ok.txt", "ok"}}, 9);
    uint32_t size = 99;
    // 8192 equal bytes compress to far fewer than 4096, so a check of the packed size would let
    // this entry through.
    EXPECT_EQ(kstest::captureLogLines([&] {
                  EXPECT_EQ(_files.getFileDataFromZip(path("big.zip"), "big.txt", &size), nullptr);
              }),
              Strings{"[ERROR]: FileUtils: big.txt in " + path("big.zip") +
                      " is 8192 bytes, more than the read limit of 4096 bytes"});
    EXPECT_EQ(size, 0u);
    // The refusal concerns one entry and not the archive: a small neighbour in the same file still
    // unpacks.
    unsigned char* ok = _files.getFileDataFromZip(path("big.zip"), "ok.txt", &size);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(size, 2u);
    free(ok);
}

// A read that finds the file but cannot read it says so; only a missing file stays quiet.
TEST_F(FileUtilsFixture, EveryFailedReadOfAFoundFileLogsALine) {
    // A directory is something that exists and resolves but gives no bytes when read, which makes
    // it a simple trigger for a failed read.
    fs::create_directories(_root / "folder");
    std::vector<char> bytes;
    ks::FileUtils::ReadStatus status = ks::FileUtils::ReadStatus::OK;
    const Strings lines =
        kstest::captureLogLines([&] { status = _files.getContents(path("folder"), &bytes); });
    EXPECT_EQ(status, ks::FileUtils::ReadStatus::READ_FAILED);
    ASSERT_EQ(lines.size(), 1u);
    // The size in the middle of the line is the one reported for a directory, which depends on the
    // file system, so only both ends are compared.
    EXPECT_TRUE(lines[0].starts_with("[ERROR]: FileUtils: read 0 of the ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" bytes of " + path("folder"))) << lines[0];
}

// The system calls take C strings: a zero byte would cut the path and reach another file
// ("nul.txt\0.png" is "nul.txt" to them). Every operation refuses such a path with a line
// naming it and touches nothing.
TEST_F(FileUtilsFixture, PathsWithAZeroByteAreRefusedEverywhere) {
    using namespace std::string_literals;
    writeFile(_root / "main.js", "main");
    writeFile(_root / "nul.txt", "kept");
    fs::create_directories(_root / "dir");
    writeZip(path("pack.zip"), {{"a.txt", "a"}}, 9);
    _files.setDefaultResourceRootPath(_root.string());
    // The s suffix keeps the zero byte. Without it the literal would end at once and nothing would
    // be appended, leaving the ordinary path of nul.txt.
    const std::string cut = path("nul.txt") + "\0.png"s;
    const std::string cutDir = path("dir") + "\0x"s;
    // In the log the zero byte appears as a backslash and the digit 0, so the line shows the whole
    // name instead of stopping in the middle.
    const std::string shown = path("nul.txt") + "\\0.png";
    ks::Data data;
    data.copy(reinterpret_cast<const unsigned char*>("hello"), 5);
    uint32_t size = 0;

    struct Case {
        // The name expected in the log line, which is not always the method called: writing a
        // string is reported as writeDataToFile, and listing a directory as fullPathForFilename.
        const char* operation;
        std::function<bool()> refused; // the result a refusal gives
        std::string shownPath;
    };
    const Case cases[] = {
        {"writeDataToFile", [&] { return !_files.writeStringToFile("hello", cut); }, shown},
        {"writeDataToFile", [&] { return !_files.writeDataToFile(data, cut); }, shown},
        {"read", [&] { return _files.getStringFromFile("main.js\0.png"s).empty(); },
         "main.js\\0.png"},
        {"read", [&] { return _files.getDataFromFile(cut).isEmpty(); }, shown},
        {"fullPathForFilename", [&] { return _files.fullPathForFilename("main.js\0x"s).empty(); },
         "main.js\\0x"},
        {"isFileExist", [&] { return !_files.isFileExist(cut); }, shown},
        {"isDirectoryExist", [&] { return !_files.isDirectoryExist(cutDir); },
         path("dir") + "\\0x"},
        {"getFileSize", [&] { return _files.getFileSize(cut) == -1; }, shown},
        {"removeFile", [&] { return !_files.removeFile(cut); }, shown},
        {"renameFile", [&] { return !_files.renameFile(cut, path("moved.txt")); }, shown},
        {"fullPathForFilename", [&] { return _files.listFiles(cutDir).empty(); },
         path("dir") + "\\0x"},
        {"getFileDataFromZip",
         [&] {
             // Even a lone zero byte at the very end is refused, although as a C string this path
             // would name the existing archive exactly.
             return _files.getFileDataFromZip(path("pack.zip") + "\0"s, "a.txt", &size) == nullptr;
         },
         path("pack.zip") + "\\0"},
        {"getFileDataFromZip",
         [&] { return _files.getFileDataFromZip(path("pack.zip"), "a.txt\0b"s, &size) == nullptr; },
         "a.txt\\0b"},
        {"addSearchPath",
         [&] {
             // A refused path must leave the list as it was, so the two defaults are still there
             // for the next row.
             _files.addSearchPath("dir\0"s);
             return _files.getOriginalSearchPaths() == Strings{"data", "Resources"};
         },
         "dir\\0"},
        {"setSearchPaths",
         [&] {
             // One bad entry refuses the whole list: "ok" is not taken over either, and the
             // defaults remain.
             _files.setSearchPaths({"ok", "dir\0"s});
             return _files.getOriginalSearchPaths() == Strings{"data", "Resources"};
         },
         "dir\\0"},
        {"setWritablePath",
         [&] {
             _files.setWritablePath(cutDir);
             return _files.getWritablePath().empty();
         },
         path("dir") + "\\0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        bool refused = false;
        // Runs the operation once and expects exactly one line from it, so methods that call each
        // other must not both report the same path.
        EXPECT_EQ(kstest::captureLogLines([&] { refused = c.refused(); }),
                  Strings{std::string("[ERROR]: FileUtils: ") + c.operation +
                          " refused a path with a zero byte: \"" + c.shownPath + "\""});
        EXPECT_TRUE(refused);
    }
    // Nothing was written, moved or removed under the cut names.
    EXPECT_EQ(_files.getStringFromFile(path("nul.txt")), "kept");
    EXPECT_TRUE(fs::exists(_root / "dir"));
    EXPECT_FALSE(fs::exists(_root / "moved.txt"));
    // The four entries are main.js, nul.txt, dir and pack.zip; a file created under any other name
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(_root), fs::directory_iterator()), 4);
}

} // namespace
