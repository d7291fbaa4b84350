/*
 * Checks file lookup, directory handling and property list reading and writing of the Apple file
 * utilities on real files. The fixture makes a temporary root with bundle and documents paths of
 * its own; these are global settings, so they are set before the utilities object is built and
 * cleared after it is destroyed. The property list tests write values and read them back, or
 * assemble binary and XML documents and pass them in from memory or through files. Failures show
 * as false or empty results, and log lines are compared in the tests that are about them.
 */
#include "kestrel/platform/apple/FileUtilsApple.h"

#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/FileManager.h"
#include "tests/platform-shims/BinaryPlistWriter.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using ks::Value;
using ks::ValueMap;
using ks::ValueVector;
using kstest::logLines;
using kstest::writeBytes;
using kstest::writeFile;

// Binary lists contain zero bytes, so the length is passed along and no terminator is relied on.
ValueMap mapFromBytes(ks::FileUtils& files, const std::vector<uint8_t>& bytes) {
    return files.getValueMapFromData(reinterpret_cast<const char*>(bytes.data()),
                                     int(bytes.size()));
}

// A bundle folder and a documents folder of the test's own, and the file utilities over them.
class FileUtilsAppleTest : public testing::Test {
protected:
    void SetUp() override {
        _root = kstest::makeTempDir("ks-apple");
        // A fatal failure here makes gtest skip the test body. With an empty root the paths below
        // would become relative to the working directory.
        ASSERT_FALSE(_root.empty());
        _bundle = _root / "App.app";
        _documents = _root / "Documents";
        // Only the bundle is created. The documents folder is left out so that a test can see
        // getWritablePath() make it.
        fs::create_directories(_bundle);
        ns::Bundle::setMainBundlePath(_bundle.string());
        ns::setDocumentDirectoryPath(_documents.string());
        _files = std::make_unique<ks::FileUtilsApple>();
    }
    void TearDown() override {
        // Destroying the utilities also gives up the singleton, so the next test can register its
        // own. It goes first, while its paths are still set and its folders still exist.
        _files.reset();
        ns::Bundle::setMainBundlePath("");
        ns::setDocumentDirectoryPath("");
        fs::remove_all(_root);
    }
    std::string path(const std::string& relative) const { return (_root / relative).string(); }

    fs::path _root;
    fs::path _bundle;
    fs::path _documents;
    std::unique_ptr<ks::FileUtilsApple> _files;
};

TEST_F(FileUtilsAppleTest, FactoryReturnsTheSingleton) {
    // The object built in SetUp has registered itself, so the factory hands it back and makes no
    // second one.
    EXPECT_EQ(ks::createPlatformFileUtils(), _files.get());
    // With no instance left, the factory has to create one. It belongs to the caller, who deletes
    // it below, and that empties the singleton again.
    _files.reset();
    ks::FileUtils* created = ks::createPlatformFileUtils();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ks::FileUtils::getInstance(), created);
    EXPECT_EQ(created->getSearchPaths(), (std::vector<std::string>{"data/", "Resources/", ""}));
    delete created;
    EXPECT_EQ(ks::FileUtils::getInstance(), nullptr);
}

// main.js exists in all three places, and data/ wins because it is searched first. only.js and
// top.js show the search moving on to the next place.
TEST_F(FileUtilsAppleTest, ResolvesDataThenResourcesThenTopLevel) {
    writeFile(_bundle / "data/main.js", "data");
    writeFile(_bundle / "Resources/main.js", "resources");
    writeFile(_bundle / "Resources/only.js", "resources");
    writeFile(_bundle / "main.js", "top");
    writeFile(_bundle / "top.js", "top");
    writeFile(_bundle / "data/src/app.js", "app");

    EXPECT_EQ(_files->fullPathForFilename("main.js"), (_bundle / "data/main.js").string());
    EXPECT_EQ(_files->fullPathForFilename("only.js"), (_bundle / "Resources/only.js").string());
    EXPECT_EQ(_files->fullPathForFilename("top.js"), (_bundle / "top.js").string());
    EXPECT_EQ(_files->fullPathForFilename("src/app.js"), (_bundle / "data/src/app.js").string());
    // A miss gives an empty string, not the name that was asked for.
    EXPECT_EQ(_files->fullPathForFilename("none.js"), "");
    EXPECT_EQ(_files->getStringFromFile("main.js"), "data");

    EXPECT_TRUE(_files->fileExistsAt("data/main.js"));
    EXPECT_TRUE(_files->fileExistsAt("top.js"));
    EXPECT_TRUE(_files->fileExistsAt((_bundle / "top.js").string()));
    EXPECT_FALSE(_files->fileExistsAt(""));
    EXPECT_FALSE(_files->fileExistsAt("data/none.js"));
}

TEST_F(FileUtilsAppleTest, ResolveInDirectoryFoldsOnlyInnerParents) {
    writeFile(_bundle / "a/f.txt", "inside");
    // Gives the "../a" case below a real file outside the bundle to find, with different content
    // from the one inside.
    writeFile(_root / "a/f.txt", "beside the bundle");
    // a/b/.. asks the bundle for a.
    EXPECT_EQ(_files->resolveInDirectory("a/b/..", "f.txt"), (_bundle / "a/f.txt").string());
    EXPECT_EQ(_files->resolveInDirectory("a/b/../", "f.txt"), (_bundle / "a/f.txt").string());
    // A leading .. stays as it is.
    EXPECT_EQ(_files->resolveInDirectory("../a", "f.txt"), _bundle.string() + "/../a/f.txt");
    // The bundle has no b/f.txt, and a path is returned only for a file that exists. The missing
    // g.txt below checks the same for absolute folders.
    EXPECT_EQ(_files->resolveInDirectory("b", "f.txt"), "");
    // Absolute: plain concatenation, not normalized.
    const std::string dir = _bundle.string() + "/a/../a/";
    EXPECT_EQ(_files->resolveInDirectory(dir, "f.txt"), dir + "f.txt");
    EXPECT_EQ(_files->resolveInDirectory(dir, "g.txt"), "");
}

TEST_F(FileUtilsAppleTest, WritablePathIsTheDocumentsFolderUntilSet) {
    // Asking for the path also creates the folder, which SetUp had left out. The closing slash
    // lets callers append a file name directly.
    EXPECT_EQ(_files->getWritablePath(), _documents.string() + "/");
    EXPECT_TRUE(fs::is_directory(_documents));
    _files->setWritablePath("/elsewhere/");
    EXPECT_EQ(_files->getWritablePath(), "/elsewhere/");
}

TEST_F(FileUtilsAppleTest, CreatesAndRemovesDirectories) {
    const std::string nested = path("x/y/z");
    // The parents x and x/y don't exist yet and have to be created along the way.
    EXPECT_TRUE(_files->createDirectory(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(_files->createDirectory(nested)); // already there

    writeFile(_root / "x/y/z/file.txt", "f");
    writeFile(_root / "outside/keep.txt", "k");
    // The link lies inside the tree and points out of it. A removal that followed it would delete
    // keep.txt.
    fs::create_directory_symlink(_root / "outside", _root / "x/y/link");
    EXPECT_TRUE(_files->removeDirectory(path("x")));
    EXPECT_FALSE(fs::exists(_root / "x"));
    EXPECT_TRUE(fs::exists(_root / "outside/keep.txt")); // the link went, not its target
    // Removing a folder that is not there is a failure, while creating one that is already there
    // counts as success.
    EXPECT_FALSE(_files->removeDirectory(path("x")));
}

TEST_F(FileUtilsAppleTest, DirectoryFailuresAreLogged) {
    writeFile(_root / "plain", "file");
    // "plain" is a file, so no folder can be created beneath it.
    const std::string blocked = path("plain/sub");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(_files->createDirectory(blocked));
    std::vector<std::string> lines = logLines(testing::internal::GetCapturedStdout());
    // One failed call logs two lines, a general one about the file and one with the cause. Only
    // their beginnings are compared.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR]: [ERROR] file ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[ERROR]: Fail to create directory \"" + blocked + "\": "))
        << lines[1];

    testing::internal::CaptureStdout();
    EXPECT_FALSE(_files->removeDirectory(""));
    lines = logLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR]: [ERROR] file ")) << lines[0];
    EXPECT_EQ(lines[1], "[ERROR]: Fail to remove directory, path is empty!");

    // The kernel refuses to unlink its own process entries: the walk stops at the first one.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(_files->removeDirectory("/proc/self/fdinfo"));
    lines = logLines(testing::internal::GetCapturedStdout());
    // This failure leaves a single line at INFO level, unlike the two ERROR lines of the cases
    // above.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[INFO]: Fail to remove: /proc/self/fdinfo/")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" ")) << lines[0];
}

// Mixes scalars with nested and empty containers for the round trip. The text holds characters
// that XML has to escape and a two-byte UTF-8 letter, and 4000000000 is too large for a signed
// 32-bit integer.
ValueMap sampleMap() {
    ValueMap nested;
    nested["inner"] = Value("deep");
    ValueVector list{Value(1), Value("two"), Value(true)};
    ValueMap map;
    map["int"] = Value(5);
    map["negative"] = Value(-12);
    map["flag"] = Value(true);
    map["off"] = Value(false);
    map["text"] = Value("a<&>b \xC3\xA9");
    map["double"] = Value(2.25);
    map["float"] = Value(1.5f);
    map["unsigned"] = Value(4000000000u);
    map["byte"] = Value(static_cast<unsigned char>(7));
    map["nested"] = Value(nested);
    map["list"] = Value(list);
    map["emptyList"] = Value(ValueVector{});
    map["emptyMap"] = Value(ValueMap{});
    return map;
}

// A property list rewrite that the disk stops half way leaves the previous list readable.
TEST_F(FileUtilsAppleTest, FailedPropertyListRewriteKeepsThePreviousList) {
    const std::string file = path("settings.plist");
    ValueMap small;
    small["level"] = Value(3);
    ASSERT_TRUE(_files->writeToFile(small, file));
    ValueMap large;
    // 64 KiB of text against a limit of 8 KiB, so the file can be opened and the write then breaks
    // off part of the way through.
    large["text"] = Value(std::string(64 * 1024, 'x'));
    EXPECT_EQ(
        kstest::writeUnderFileSizeLimit(8 * 1024, [&] { return _files->writeToFile(large, file); }),
        kstest::ChildWrite::Failed);
    const ValueMap back = _files->getValueMapFromFile(file);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back.at("level").asInt(), 3);
    // The bundle folder and the list: no temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(_root), fs::directory_iterator{}), 2);
}

TEST_F(FileUtilsAppleTest, XmlPropertyListRoundTrip) {
    ValueMap map = sampleMap();
    const std::string file = path("out/settings.plist");
    // The writer does not create missing folders, so this one has to exist first.
    fs::create_directories(_root / "out");
    ASSERT_TRUE(_files->writeToFile(map, file));
    // The write went through a temporary file that is gone now.
    EXPECT_EQ(std::distance(fs::directory_iterator(_root / "out"), fs::directory_iterator{}), 1);

    const ValueMap back = _files->getValueMapFromFile(file);
    ASSERT_EQ(back.size(), map.size());
    EXPECT_EQ(back.at("int").getType(), Value::Type::INTEGER);
    EXPECT_EQ(back.at("int").asInt(), 5);
    EXPECT_EQ(back.at("negative").asInt(), -12);
    EXPECT_EQ(back.at("flag").getType(), Value::Type::BOOLEAN);
    EXPECT_TRUE(back.at("flag").asBool());
    EXPECT_EQ(back.at("off").getType(), Value::Type::BOOLEAN);
    EXPECT_FALSE(back.at("off").asBool());
    EXPECT_EQ(back.at("text").asString(), "a<&>b \xC3\xA9");
    EXPECT_EQ(back.at("double").getType(), Value::Type::DOUBLE);
    EXPECT_EQ(back.at("double").asDouble(), 2.25);
    // An XML real reads back as a double, as on the platform.
    EXPECT_EQ(back.at("float").getType(), Value::Type::DOUBLE);
    EXPECT_EQ(back.at("float").asDouble(), 1.5);
    // Integers come back as 32 bits.
    EXPECT_EQ(back.at("unsigned").getType(), Value::Type::INTEGER);
    // 4000000000 - 4294967296 = -294967296: the same 32 bits are read as a signed number, so a
    // large unsigned value returns negative.
    EXPECT_EQ(back.at("unsigned").asInt(), static_cast<int32_t>(4000000000u));
    // A property list has no type for a single byte, so the value returns as an integer and its
    // original type is lost.
    EXPECT_EQ(back.at("byte").getType(), Value::Type::INTEGER);
    EXPECT_EQ(back.at("byte").asInt(), 7);
    ASSERT_EQ(back.at("nested").getType(), Value::Type::MAP);
    EXPECT_EQ(back.at("nested").asValueMap().at("inner").asString(), "deep");
    ASSERT_EQ(back.at("list").getType(), Value::Type::VECTOR);
    const ValueVector& list = back.at("list").asValueVector();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].asInt(), 1);
    EXPECT_EQ(list[1].asString(), "two");
    EXPECT_EQ(list[2].getType(), Value::Type::BOOLEAN);
    EXPECT_TRUE(back.at("emptyList").asValueVector().empty());
    EXPECT_TRUE(back.at("emptyMap").asValueMap().empty());

    // Search paths apply to the reader.
    fs::create_directories(_bundle / "data");
    // data/ is the first search path, so the bare file name is enough to find the copy.
    fs::copy_file(file, _bundle / "data/settings.plist");
    EXPECT_EQ(_files->getValueMapFromFile("settings.plist").size(), map.size());
}

TEST_F(FileUtilsAppleTest, MapWritersDropNullsFromTheCallersMap) {
    ValueMap map;
    map["keep"] = Value(1);
    map["drop"] = Value();
    // Nulls are placed in the map itself, in a list and in an inner map, to show that pruning
    // works at every one of these levels.
    map["list"] = Value(ValueVector{Value(1), Value(), Value(2)});
    ValueMap inner;
    inner["gone"] = Value();
    inner["here"] = Value("x");
    map["inner"] = Value(inner);

    const std::string file = path("pruned.plist");
    ASSERT_TRUE(_files->writeValueMapToFile(map, file));
    // The write changes its argument. A caller who still needs the null entries has to pass a
    // copy.
    EXPECT_EQ(map.count("drop"), 0u);
    EXPECT_EQ(map.at("list").asValueVector().size(), 2u);
    EXPECT_EQ(map.at("inner").asValueMap().count("gone"), 0u);

    const ValueMap back = _files->getValueMapFromFile(file);
    EXPECT_EQ(back.size(), 3u);
    ASSERT_EQ(back.at("list").asValueVector().size(), 2u);
    // The list 1, null, 2 closes up when pruned, so 2 moves from index 2 to index 1.
    EXPECT_EQ(back.at("list").asValueVector()[1].asInt(), 2);
    EXPECT_EQ(back.at("inner").asValueMap().size(), 1u);
}

TEST_F(FileUtilsAppleTest, WritesWithoutPropertyListFormFail) {
    const std::string file = path("refused.plist");
    // The vector writer does not prune.
    EXPECT_FALSE(_files->writeValueVectorToFile({Value(1), Value()}, file));
    // The refusal must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(file));

    ks::ValueMapIntKey intKeys;
    // Dictionaries in a property list have string keys, so a map with integer keys cannot be
    // written at any depth. The two calls below place it inside a map and inside a nested list.
    intKeys[1] = Value("one");
    ValueMap withIntKeys;
    withIntKeys["k"] = Value(intKeys);
    EXPECT_FALSE(_files->writeValueMapToFile(withIntKeys, file));
    EXPECT_FALSE(_files->writeValueVectorToFile({Value(ValueVector{Value(intKeys)})}, file));
    EXPECT_FALSE(fs::exists(file));

    // A failed write leaves the previous file whole.
    ValueMap good;
    good["v"] = Value(1);
    ASSERT_TRUE(_files->writeValueMapToFile(good, file));
    EXPECT_FALSE(_files->writeValueMapToFile(withIntKeys, file));
    EXPECT_EQ(_files->getValueMapFromFile(file).at("v").asInt(), 1);

    // Missing parent folders are not created, so the write fails although the map itself is fine.
    EXPECT_FALSE(_files->writeValueMapToFile(good, path("missing/dir/x.plist")));
}

TEST_F(FileUtilsAppleTest, VectorRoundTrip) {
    const std::string file = path("list.plist");
    ASSERT_TRUE(_files->writeValueVectorToFile({Value(3), Value("s"), Value(0.5)}, file));
    const ValueVector back = _files->getValueVectorFromFile(file);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].asInt(), 3);
    EXPECT_EQ(back[1].asString(), "s");
    EXPECT_EQ(back[2].asDouble(), 0.5);

    // A dictionary file, a missing file: empty.
    ValueMap map;
    map["a"] = Value(1);
    ASSERT_TRUE(_files->writeToFile(map, path("map.plist")));
    // The type of the root decides: a dictionary read as a list gives an empty list, not its
    // values.
    EXPECT_TRUE(_files->getValueVectorFromFile(path("map.plist")).empty());
    EXPECT_TRUE(_files->getValueVectorFromFile("missing.plist").empty());
}

TEST_F(FileUtilsAppleTest, ReadsBinaryPropertyLists) {
    kstest::BinaryPlistWriter w;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> values;
    // Keys and values are kept as two parallel lists of the references the writer returns. addDict
    // pairs them by position, so both have to grow together.
    auto put = [&](const std::string& key, uint64_t value) {
        keys.push_back(w.addAscii(key));
        values.push_back(value);
    };
    put("int", w.addInt(5));
    put("big", w.addInt((int64_t{1} << 32) + 7)); // truncated to 32 bits
    put("flag", w.addBool(true));
    put("name", w.addUtf16(u"h\u00e9\U0001F600"));
    put("single", w.addFloat(0.25f));
    put("double", w.addDouble(-3.5));
    put("blob", w.addData({1, 2, 3}));
    put("when", w.addDate(86400.0));
    const uint64_t innerKey = w.addAscii("k");
    const uint64_t inner = w.addDict({innerKey}, {w.addBool(false)});
    put("list", w.addArray({w.addInt(1), w.addAscii("x"), inner}));
    // A binary list stores lengths up to 14 in the marker byte and puts longer ones in an integer
    // after it. This key has 31 characters and so takes the second form.
    put("a-long-key-of-more-than-fifteen", w.addAscii("long"));
    const std::vector<uint8_t> bytes = w.build(w.addDict(keys, values));

    const ValueMap map = mapFromBytes(*_files, bytes);
    ASSERT_EQ(map.size(), keys.size());
    EXPECT_EQ(map.at("int").getType(), Value::Type::INTEGER);
    EXPECT_EQ(map.at("int").asInt(), 5);
    // 2^32 + 7 keeps only its low 32 bits, which leaves 7.
    EXPECT_EQ(map.at("big").asInt(), 7);
    EXPECT_EQ(map.at("flag").getType(), Value::Type::BOOLEAN);
    // The emoji is a surrogate pair in UTF-16 and has to be joined into one character of four
    // UTF-8 bytes, while the accented letter takes two.
    EXPECT_EQ(map.at("name").asString(), "h\xC3\xA9\xF0\x9F\x98\x80");
    // The binary form tells 32-bit reals from 64-bit ones, so this stays a FLOAT, whereas the XML
    // round trip gives a DOUBLE.
    EXPECT_EQ(map.at("single").getType(), Value::Type::FLOAT);
    EXPECT_EQ(map.at("single").asFloat(), 0.25f);
    EXPECT_EQ(map.at("double").getType(), Value::Type::DOUBLE);
    EXPECT_EQ(map.at("double").asDouble(), -3.5);
    // Raw data and dates have no counterpart in Value. Their keys stay in the map with an empty
    // value, so the size still matches the number of keys written.
    EXPECT_EQ(map.at("blob").getType(), Value::Type::NONE);
    EXPECT_EQ(map.at("when").getType(), Value::Type::NONE);
    const ValueVector& list = map.at("list").asValueVector();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].asString(), "x");
    EXPECT_EQ(list[2].asValueMap().at("k").getType(), Value::Type::BOOLEAN);
    EXPECT_EQ(map.at("a-long-key-of-more-than-fifteen").asString(), "long");

    // The same through a file and the search paths.
    writeBytes(_bundle / "Resources/config.plist", bytes);
    EXPECT_EQ(_files->getValueMapFromFile("config.plist").size(), keys.size());
}

// The documents themselves are well formed and only their roots are not dictionaries, so the empty
// maps come from the type check and not from a parsing error.
TEST_F(FileUtilsAppleTest, NonDictionaryRootsGiveEmptyMaps) {
    kstest::BinaryPlistWriter arrayDoc;
    const std::vector<uint8_t> binaryArray =
        arrayDoc.build(arrayDoc.addArray({arrayDoc.addInt(1)}));
    kstest::BinaryPlistWriter scalarDoc;
    const std::vector<uint8_t> binaryScalar = scalarDoc.build(scalarDoc.addInt(1));
    const std::string xmlArray =
        "<plist version=\"1.0\"><array><integer>1</integer></array></plist>";

    EXPECT_TRUE(mapFromBytes(*_files, binaryArray).empty());
    EXPECT_TRUE(mapFromBytes(*_files, binaryScalar).empty());
    EXPECT_TRUE(_files->getValueMapFromData(xmlArray.data(), int(xmlArray.size())).empty());

    // The array reader takes both forms.
    writeBytes(_root / "array.plist", binaryArray);
    ASSERT_EQ(_files->getValueVectorFromFile(path("array.plist")).size(), 1u);
    EXPECT_EQ(_files->getValueVectorFromFile(path("array.plist"))[0].asInt(), 1);
}

TEST_F(FileUtilsAppleTest, MalformedPropertyListsReadAsEmpty) {
    kstest::BinaryPlistWriter w;
    const std::vector<uint8_t> good = w.build(w.addDict({w.addAscii("a")}, {w.addInt(1)}));
    // Proves that the whole document is readable. Without this, the loop below could pass just
    // because no version of it parses.
    ASSERT_EQ(mapFromBytes(*_files, good).size(), 1u);

    // Every truncation of a valid document is refused, never read past its end.
    for (size_t length = 0; length < good.size(); ++length) {
        // Lengths run from 0 to one byte short of the whole. The format keeps its trailer in the
        // last 32 bytes, so a cut at any length breaks it. The copy has exactly the cut length, so
        // a read beyond it would leave the vector.
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        EXPECT_TRUE(mapFromBytes(*_files, cut).empty()) << length;
    }

    // Several of these get as far as a key before they go wrong. The whole map still comes back
    // empty, with no entries kept from before the fault.
    const std::string xmlCases[] = {
        "not xml at all",
        "<plist><dict><key>a</key></dict></plist>", // key without value
        "<plist><dict><key>a</key><integer>x1</integer></dict></plist>",
        "<plist><dict><key>a</key><blob/></dict></plist>",
        "<plist><dict><key>a</key><string>unclosed</dict></plist>",
    };
    for (const std::string& xml : xmlCases) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(_files->getValueMapFromData(xml.data(), int(xml.size())).empty()) << xml;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // quiet, as the reader promises
    }
    // A null pointer with a positive length, a negative length and a missing file all give the
    // same empty map, so callers cannot tell them from an empty dictionary.
    EXPECT_TRUE(_files->getValueMapFromData(nullptr, 10).empty());
    EXPECT_TRUE(_files->getValueMapFromData("x", -1).empty());
    EXPECT_TRUE(_files->getValueMapFromFile("missing.plist").empty());
}

} // namespace
