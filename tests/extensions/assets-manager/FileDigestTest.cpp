/*
 * Checks the MD5 helpers of the asset manager: hashing a file on disk, recognising a usable digest
 * text and comparing an expected digest with a computed one. An empty string stands for a failed
 * hash, and the comparison must never accept it.
 */
#include "extensions/assets-manager/FileDigest.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using ks::extension::isMd5Hex;
using ks::extension::md5HexOfFile;
using ks::extension::md5Matches;

TEST(FileDigest, HashesWholeFilesAcrossReadSteps) {
    const std::filesystem::path dir = kstest::makeTempDir("ks-digest");
    // With an empty path the files below would be created in the current folder.
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char* name;
        std::string content;
        const char* md5;
    };
    // The name is both the file name and the trace label. A null md5 means that only the digest's
    // length is checked.
    const Case cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        // Past one 64 KiB read step, with zero bytes in it.
        {"large", std::string(200000, '\0') + "tail", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kstest::writeFile(dir / c.name, c.content);
        const std::string hex = md5HexOfFile((dir / c.name).string());
        EXPECT_EQ(hex.size(), 32u);
        if (c.md5 != nullptr) {
            EXPECT_EQ(hex, c.md5);
        }
    }
    // The large file's digest changes with its last byte: every read step was hashed.
    const std::string before = md5HexOfFile((dir / "large").string());
    // The length stays at 200004 bytes. Three steps of 65536 cover 196608, so the changed last
    // byte lies in the fourth.
    kstest::writeFile(dir / "large", std::string(200000, '\0') + "tait");
    EXPECT_NE(md5HexOfFile((dir / "large").string()), before);
    EXPECT_EQ(md5HexOfFile((dir / "missing").string()), "");
    EXPECT_EQ(md5HexOfFile(dir.string()), ""); // a folder reads as an error
    std::filesystem::remove_all(dir);
}

// usable is about the text's form alone; matches also needs the same digest, with letter case
// ignored. The third row is well formed but differs in its last digit.
TEST(FileDigest, AcceptsOnlyThirtyTwoHexDigitsInEitherCase) {
    const std::string computed = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        const char* text;
        bool usable;
        bool matches;
    };
    const Case cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", true, true},
        {"900150983CD24FB0D6963F7D28E17F72", true, true},
        {"900150983cd24fb0d6963f7d28e17f73", true, false},
        {"900150983cd24fb0d6963f7d28e17f7", false, false},
        {"900150983cd24fb0d6963f7d28e17f722", false, false},
        {"g00150983cd24fb0d6963f7d28e17f72", false, false},
        {"", false, false},
        {"abc", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isMd5Hex(c.text), c.usable);
        EXPECT_EQ(md5Matches(c.text, computed), c.matches);
    }
    // The expected digest comes first, the computed one second.
    EXPECT_FALSE(md5Matches(computed, "")); // a failed hash never matches
}

} // namespace
