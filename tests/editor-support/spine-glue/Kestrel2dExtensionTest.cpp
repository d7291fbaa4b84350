#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"

#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "platform-shims/foundation/Bundle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace spine;

namespace {

namespace fs = std::filesystem;

// A bundle folder of the test's own and the platform file utilities over it.
class EngineExtensionTest : public testing::Test {
protected:
    void SetUp() override {
        _root = kstest::makeTempDir("spine-glue-ext");
        ASSERT_FALSE(_root.empty());
        fs::create_directories(_root / "App.app");
        ns::Bundle::setMainBundlePath((_root / "App.app").string());
        _files = std::make_unique<ks::FileUtilsApple>();
    }
    void TearDown() override {
        setFreeObserver(nullptr);
        _files.reset();
        ns::Bundle::setMainBundlePath("");
        fs::remove_all(_root);
    }
    std::string path(const std::string& relative) const { return (_root / relative).string(); }

    fs::path _root;
    std::unique_ptr<ks::FileUtilsApple> _files;
};

TEST_F(EngineExtensionTest, IsTheProcessWideExtension) {
    EXPECT_NE(dynamic_cast<Kestrel2dExtension*>(SpineExtension::getInstance()), nullptr);
}

TEST_F(EngineExtensionTest, ReadFileGivesAHeapCopyOrNullWithLengthZero) {
    kstest::writeBytes(path("data/skeleton.skel"), {'a', 'b', 0, 'c', 'd'});
    kstest::writeBytes(path("App.app/bundled.atlas"), {'p', 'a', 'g', 'e'});
    kstest::writeBytes(path("data/empty.json"), {});
    struct Case {
        const char* what;
        std::string path;
        std::string expected; // empty: no block
    };
    const Case cases[] = {
        {"absolute path, zero byte inside", path("data/skeleton.skel"), std::string("ab\0cd", 5)},
        {"relative name through the search paths", "bundled.atlas", "page"},
        {"missing file", path("data/missing.json"), ""},
        {"empty file", path("data/empty.json"), ""},
        {"folder", path("data"), ""},
        {"empty path", "", ""},
        {"relative name found nowhere", "nowhere.atlas", ""},
    };
    Kestrel2dExtension extension;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int length = -7; // the extension must write it on every path
        char* data = extension._readFile(String(c.path.c_str()), &length);
        if (c.expected.empty()) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0);
            continue;
        }
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(length, int(c.expected.size()));
        EXPECT_EQ(std::string(data, size_t(length)), c.expected);
        SpineExtension::free(data, __FILE__, __LINE__); // a C heap block: ASan checks the pairing
    }
}

TEST_F(EngineExtensionTest, ReadFileWithoutFileUtilitiesReadsNothing) {
    kstest::writeBytes(path("data/skeleton.skel"), {'x'});
    _files.reset();
    Kestrel2dExtension extension;
    int length = -7;
    EXPECT_EQ(extension._readFile(String(path("data/skeleton.skel").c_str()), &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(EngineExtensionTest, FreeObserverSeesTheLiveBlockBeforeItIsFreed) {
    Kestrel2dExtension extension;
    std::vector<std::string> seen;
    // Reading the block inside the observer is a use after free (ASan) if the free came first.
    setFreeObserver([&](void* block) {
        seen.push_back(block != nullptr ? static_cast<const char*>(block) : "(null)");
    });
    auto* block = static_cast<char*>(extension._alloc(6, __FILE__, __LINE__));
    std::strcpy(block, "first");
    extension._free(block, __FILE__, __LINE__);
    // Runtime objects go the same way, through the process-wide extension.
    auto* text = static_cast<char*>(SpineExtension::getInstance()->_alloc(7, __FILE__, __LINE__));
    std::strcpy(text, "second");
    SpineExtension::free(text, __FILE__, __LINE__);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));

    setFreeObserver(nullptr); // removed: frees go on, unobserved
    extension._free(extension._alloc(4, __FILE__, __LINE__), __FILE__, __LINE__);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(EngineExtensionTest, SkeletonFilesReachTheJsonReaderWithTheirLength) {
    // Written without a terminator; the reader must stop at the file's last byte (ASan sees a
    // read past the heap copy), the truncated one ending in the middle of a number.
    kstest::writeFile(path("data/whole.json"),
                      R"({"skeleton":{"spine":"3.8"},"bones":[{"name":"root","length":12}]})");
    kstest::writeFile(path("data/cut.json"), R"({"bones":[{"name":"root","length":12)");
    SkeletonJson reader(static_cast<AttachmentLoader*>(nullptr));

    std::unique_ptr<SkeletonData> whole(
        reader.readSkeletonDataFile(path("data/whole.json").c_str()));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getBones().size(), 1u);

    EXPECT_EQ(reader.readSkeletonDataFile(path("data/cut.json").c_str()), nullptr);
    EXPECT_EQ(reader.readSkeletonDataFile(""), nullptr);
    EXPECT_EQ(reader.readSkeletonDataFile(path("data/missing.json").c_str()), nullptr);
}

} // namespace
