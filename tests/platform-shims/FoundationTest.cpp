/*
 * Checks the ns foundation classes by calling them on real files, environment variables and
 * hand-built binary property lists. Tests that touch the disk work in a TempDir, which deletes its
 * folder when the test scope ends. Malformed documents start from kstest::BinaryPlistWriter, are
 * damaged by patching bytes or adding raw objects, and go through parse, which must return null.
 * The main bundle path, the documents path and the environment belong to the whole process, so
 * tests that change them put them back before finishing.
 */
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/foundation/PropertyListSerialization.h"
#include "tests/platform-shims/BinaryPlistWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test. Declare it before anything that uses its path, since the
// destructor removes the folder with all its contents.
class TempDir {
public:
    TempDir() {
        // Must be a writable array, because mkdtemp replaces the six X characters in place. On
        // failure it returns null and _path stays empty.
        char pattern[] = "/tmp/ks-ns-XXXXXX";
        if (mkdtemp(pattern)) _path = pattern;
    }
    ~TempDir() { fs::remove_all(_path); }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// Reads a whole byte vector as an immutable list. The null argument means the detected format is
// not wanted; pass error only when the test looks at it.
ns::ObjectPtr parse(const std::vector<uint8_t>& bytes, ns::ErrorPtr* error = nullptr) {
    return ns::PropertyListSerialization::propertyListWithBytes(
        bytes.data(), bytes.size(), ns::PropertyListReadOptions::IMMUTABLE, nullptr, error);
}

TEST(NSBundle, FindsResourcesInsideTheBundleFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "data/sub");
    std::ofstream(dir.path() / "data/sub/a.json") << "{}";
    std::ofstream(dir.path() / "top.txt") << "t";
    ns::Bundle::setMainBundlePath(dir.path().string());
    const ns::Bundle* bundle = ns::Bundle::mainBundle();
    EXPECT_EQ(bundle->bundlePath(), dir.path().string());

    const std::string expected = (dir.path() / "data/sub/a.json").string();
    EXPECT_EQ(bundle->pathForResource("a.json", "", "data/sub"), expected);
    // Doubled and trailing slashes in the folder argument must still give the same clean path, not
    // one with the extra slashes copied in.
    EXPECT_EQ(bundle->pathForResource("a.json", "", "data//sub/"), expected);
    // Name and extension may come apart: "a" plus "json" finds the same file as "a.json" with an
    // empty extension.
    EXPECT_EQ(bundle->pathForResource("a", "json", "data/sub"), expected);
    EXPECT_EQ(bundle->pathForResource("top.txt", "", ""), (dir.path() / "top.txt").string());
    // A folder counts as a resource too, so a lookup is not limited to regular files.
    EXPECT_EQ(bundle->pathForResource("sub", "", "data"), (dir.path() / "data/sub").string());
    // An empty name finds nothing even though the folder "data" exists; the result is an empty
    // string, the same as for a missing file.
    EXPECT_EQ(bundle->pathForResource("", "", "data"), "");
    EXPECT_EQ(bundle->pathForResource("none", "", ""), "");

    // An empty path drops the setting. Without this, later tests would still see a main bundle
    // inside the folder that is about to be deleted.
    ns::Bundle::setMainBundlePath("");
    EXPECT_NE(ns::Bundle::mainBundle()->bundlePath(), dir.path().string());
}

TEST(NSFileManager, CreatesDirectoriesAndReportsErrors) {
    TempDir dir;
    ns::FileManager* manager = ns::FileManager::defaultManager();
    const std::string nested = (dir.path() / "a/b/c").string();
    ns::ErrorPtr error;
    // Without intermediate creation this fails with ENOENT, because the parents "a" and "a/b" do
    // not exist yet.
    EXPECT_FALSE(manager->createDirectoryAtPath(nested, false, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_TRUE(manager->createDirectoryAtPath(nested, true, nullptr, &error));
    // Repeating the call on a folder that already exists still succeeds when intermediate creation
    // is on.
    EXPECT_TRUE(manager->createDirectoryAtPath(nested, true, nullptr, &error));
    bool isDirectory = false;
    EXPECT_TRUE(manager->fileExistsAtPath(nested, &isDirectory));
    EXPECT_TRUE(isDirectory);

    std::ofstream(dir.path() / "file") << "x";
    EXPECT_TRUE(manager->fileExistsAtPath((dir.path() / "file").string(), &isDirectory));
    EXPECT_FALSE(isDirectory);
    // "file" is a regular file, so nothing can be created below it even with intermediate creation
    // on, and the code is ENOTDIR, not ENOENT.
    EXPECT_FALSE(
        manager->createDirectoryAtPath((dir.path() / "file/sub").string(), true, nullptr, &error));
    EXPECT_EQ(error->code(), ENOTDIR);
    EXPECT_FALSE(manager->fileExistsAtPath(""));
}

TEST(NSFileManager, DocumentsFolderIsSettableAndCreated) {
    TempDir dir;
    const std::string documents = (dir.path() / "Docs").string();
    // The folder does not exist at this point; the search call below has to create it as well as
    // return its path.
    ns::setDocumentDirectoryPath(documents);
    const auto paths = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::DOCUMENT,
                                                             ns::SearchPathDomainMask::USER, true);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], documents);
    EXPECT_TRUE(fs::is_directory(documents));
    // Clears the process-wide setting; DefaultDocumentsFolderIsTheGamesOwn relies on no path being
    // set, since a set path wins over the other sources.
    ns::setDocumentDirectoryPath("");
}

// Each game keeps its files in a folder of its own: named by the service list's identifier when
// that is a safe folder name, else by the bundle folder and a hash of its absolute path.
TEST(NSFileManager, GameFolderNameComesFromTheIdentifierOrTheBundlePath) {
    TempDir dir;
    const fs::path bundle = dir.path() / "game";
    fs::create_directories(bundle);
    // 128 characters is the longest identifier accepted. The "identifier too long" case adds one
    // more "a", making 129, and must fall back to the path-based name.
    const std::string longest(128, 'a');
    const std::string fromPath = "game-"; // followed by the hash of the temporary path
    struct Case {
        const char* what;
        std::string serviceJson; // empty: no file
        std::string expected;    // a prefix when it is fromPath
    };
    const Case cases[] = {
        {"identifier", R"({"serviceClasses": [], "identifier": "com.example.puzzle-2_b"})",
         "com.example.puzzle-2_b"},
        {"longest identifier", R"({"identifier": ")" + longest + R"("})", longest},
        {"identifier too long", R"({"identifier": ")" + longest + R"(a"})", fromPath},
        {"hidden folder", R"({"identifier": ".puzzle"})", fromPath},
        {"parent folder", R"({"identifier": ".."})", fromPath},
        {"a path", R"({"identifier": "a/b"})", fromPath},
        {"a space", R"({"identifier": "my game"})", fromPath},
        {"empty", R"({"identifier": ""})", fromPath},
        {"not a string", R"({"identifier": 42})", fromPath},
        {"no identifier", R"({"serviceClasses": []})", fromPath},
        {"not JSON", "identifier", fromPath},
        {"no file", "", fromPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file left by the previous case so that "no file" really has none. On the
        // first pass there is nothing to remove, which is not an error for fs::remove.
        fs::remove(bundle / "service.json");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the name is computed.
        if (!c.serviceJson.empty()) std::ofstream(bundle / "service.json") << c.serviceJson;
        const std::string name = ns::gameFolderNameForBundle(bundle.string());
        if (c.expected == fromPath) {
            // rfind with position 0 can only match at the start, so this is a prefix test.
            EXPECT_EQ(name.rfind(fromPath, 0), 0u) << name;
            // A 64-bit hash is written as 16 hex digits, so the name here has 5 + 16 = 21
            // characters.
            EXPECT_EQ(name.size(), fromPath.size() + 16) << name;
            // The same folder however it is written.
            EXPECT_EQ(ns::gameFolderNameForBundle(bundle.string() + "/"), name);
            EXPECT_EQ(ns::gameFolderNameForBundle((dir.path() / "." / "game").string()), name);
        } else {
            EXPECT_EQ(name, c.expected);
        }
    }

    // From the path alone: the folder's safe characters and FNV-1a of the absolute path.
    struct PathCase {
        const char* path;
        const char* expected;
    };
    // Fixed paths allow exact results. In "My Game!" the space and the exclamation mark each
    // become an underscore. The two puzzle.v2 rows share one hash because ".." and the trailing
    // slash are resolved before hashing. The root has no folder name, which leaves only the dash
    // and the hash.
    const PathCase paths[] = {
        {"/tmp/ks-ns-fixed/My Game!", "My_Game_-a975afb694f99911"},
        {"/opt/games/puzzle.v2", "puzzle.v2-e2762ae65c127bca"},
        {"/opt/games/other/../puzzle.v2/", "puzzle.v2-e2762ae65c127bca"},
        {"/", "-af63a24c860189fe"},
    };
    for (const PathCase& c : paths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ns::gameFolderNameForBundle(c.path), c.expected);
    }
}

// Without a set path or KS_DOCUMENTS_DIR, the documents folder is the main bundle's own.
TEST(NSFileManager, DefaultDocumentsFolderIsTheGamesOwn) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path bundle = dir.path() / "bundle";
    fs::create_directories(bundle);
    std::ofstream(bundle / "service.json") << R"({"identifier": "ks-ns-test-game"})";
    // The values are copied into strings because a later setenv or unsetenv may invalidate what
    // getenv returned. The pointers are kept only for their null test, which tells an unset
    // variable from an empty one.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldDocuments = std::getenv("KS_DOCUMENTS_DIR");
    const std::string savedDocuments = oldDocuments ? oldDocuments : "";
    ns::Bundle::setMainBundlePath(bundle.string());
    unsetenv("KS_DOCUMENTS_DIR");
    setenv("HOME", home.c_str(), 1);
    // Asks for the documents folder with or without the tilde expanded. If the result is not
    // exactly one path it returns a marker text, so the comparison fails cleanly and does not
    // index an empty list.
    auto documents = [](bool expand) {
        const auto paths = ns::searchPathForDirectoriesInDomains(
            ns::SearchPathDirectory::DOCUMENT, ns::SearchPathDomainMask::USER, expand);
        return paths.size() == 1 ? paths[0] : std::string("(not one path)");
    };

    const fs::path own = home / ".local/share/kestrel/games/ks-ns-test-game/Documents";
    // Only "bundle" was created, so the whole chain from "home" downwards has to be made by this
    // call.
    EXPECT_EQ(documents(true), own.string());
    EXPECT_TRUE(fs::is_directory(own));
    // Unexpanded, the path keeps a leading tilde in place of the HOME value.
    EXPECT_EQ(documents(false), "~/.local/share/kestrel/games/ks-ns-test-game/Documents");

    // Opening the stream truncates the old file. The next result must follow the new content, so a
    // name remembered from the first lookup would fail here.
    std::ofstream(bundle / "service.json") << R"({"serviceClasses": []})";
    EXPECT_EQ(documents(true), (home / ".local/share/kestrel/games" /
                                ns::gameFolderNameForBundle(bundle.string()) / "Documents")
                                   .string());

    // From here the order of precedence is checked: KS_DOCUMENTS_DIR beats the bundle's own
    // folder, and a path set in code beats KS_DOCUMENTS_DIR, which is still set at that point.
    const fs::path chosen = dir.path() / "chosen";
    setenv("KS_DOCUMENTS_DIR", chosen.c_str(), 1);
    EXPECT_EQ(documents(true), chosen.string());
    ns::setDocumentDirectoryPath((dir.path() / "set").string());
    EXPECT_EQ(documents(true), (dir.path() / "set").string());

    // The checks above are all EXPECT, which do not leave the function on failure, so a failed one
    // still reaches this clean-up.
    ns::setDocumentDirectoryPath("");
    ns::Bundle::setMainBundlePath("");
    if (oldDocuments) {
        setenv("KS_DOCUMENTS_DIR", savedDocuments.c_str(), 1);
    } else {
        unsetenv("KS_DOCUMENTS_DIR");
    }
    if (oldHome) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST(NSNumber, BooleansAreSharedConstantsAndTypesAreKept) {
    // These compare pointers, not values: both calls must return the one shared object. That
    // identity is what separates a boolean from an integer 1, as the third check shows.
    EXPECT_EQ(ns::Number::numberWithBool(true), ns::Number::trueValue());
    EXPECT_EQ(ns::Number::numberWithBool(false), ns::Number::falseValue());
    EXPECT_NE(ns::Number::numberWithInt(1), ns::Number::trueValue());
    EXPECT_STREQ(ns::Number::numberWithInt(1)->objCType(), "i");
    EXPECT_STREQ(ns::Number::numberWithUnsignedInt(1)->objCType(), "I");
    EXPECT_STREQ(ns::Number::numberWithLongLong(1)->objCType(), "q");
    EXPECT_STREQ(ns::Number::numberWithFloat(1)->objCType(), "f");
    EXPECT_STREQ(ns::Number::numberWithDouble(1)->objCType(), "d");
    // intValue keeps the low 32 bits: 2^32 + 9 has 9 there.
    EXPECT_EQ(ns::Number::numberWithLongLong((int64_t{1} << 32) + 9)->intValue(), 9);
    // Conversion cuts towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(ns::Number::numberWithDouble(-2.9)->intValue(), -2);
    // 1e300 does not fit in an int, and a plain C++ cast would be undefined, so the class has to
    // handle the range itself and return 0.
    EXPECT_EQ(ns::Number::numberWithDouble(1e300)->intValue(), 0);
}

TEST(NSPropertyListSerialization, XmlRoundTripAndFormatDetection) {
    // Each entry is picked for something that is easily lost: markup characters in a key and a
    // string, a double that needs enough digits, the largest unsigned 64-bit value, bytes that are
    // not valid UTF-8, and a boolean inside an array.
    auto dictionary = ns::Dictionary::dictionary();
    dictionary->setObject(ns::String::stringWithUTF8String("<a & b>"), "k&y");
    dictionary->setObject(ns::Number::numberWithDouble(0.1), "real");
    dictionary->setObject(ns::Number::numberWithUnsignedLongLong(18446744073709551615ull), "u64");
    dictionary->setObject(ns::Data::dataWithBytes("\x01\x02\xff", 3), "data");
    dictionary->setObject(std::make_shared<ns::Date>(0.0), "date");
    auto array = ns::Array::array();
    array->addObject(ns::Number::trueValue());
    dictionary->setObject(array, "list");

    const auto xml = ns::PropertyListSerialization::dataWithPropertyList(
        dictionary, ns::PropertyListFormat::XML, nullptr);
    ASSERT_NE(xml, nullptr);
    const std::string text(reinterpret_cast<const char*>(xml->bytes()), xml->length());
    EXPECT_NE(text.find("<key>k&amp;y</key>"), std::string::npos);
    EXPECT_NE(text.find("<string>&lt;a &amp; b&gt;</string>"), std::string::npos);
    EXPECT_NE(text.find("<date>2001-01-01T00:00:00Z</date>"), std::string::npos);

    // Starts as the opposite of the expected value, so the later check proves that the reader
    // wrote it.
    ns::PropertyListFormat format = ns::PropertyListFormat::BINARY;
    const auto back =
        ns::objectAs<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithData(
            *xml, ns::PropertyListReadOptions::IMMUTABLE, &format, nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(format, ns::PropertyListFormat::XML);
    EXPECT_EQ(ns::objectAs<ns::String>(back->objectForKey("k&y"))->UTF8String(), "<a & b>");
    // Exact equality is intended: the text form must carry enough digits to give back the same
    // double.
    EXPECT_EQ(ns::objectAs<ns::Number>(back->objectForKey("real"))->doubleValue(), 0.1);
    EXPECT_EQ(ns::objectAs<ns::Number>(back->objectForKey("u64"))->unsignedLongLongValue(),
              18446744073709551615ull);
    const auto data = ns::objectAs<ns::Data>(back->objectForKey("data"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data->bytes(), data->bytes() + data->length()),
              (std::vector<uint8_t>{1, 2, 0xff}));
    const auto date = ns::objectAs<ns::Date>(back->objectForKey("date"));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->timeIntervalSinceReferenceDate(), 0.0);
    // Again a pointer comparison: a boolean read from XML must be the shared constant, not a new
    // number equal to 1.
    EXPECT_EQ(ns::objectAs<ns::Array>(back->objectForKey("list"))->objectAtIndex(0),
              ns::Number::trueValue());

    kstest::BinaryPlistWriter w;
    // format still holds XML from the first read, so ending up as BINARY shows it was overwritten.
    const std::vector<uint8_t> binary = w.build(w.addInt(1));
    ns::PropertyListSerialization::propertyListWithBytes(
        binary.data(), binary.size(), ns::PropertyListReadOptions::IMMUTABLE, &format, nullptr);
    EXPECT_EQ(format, ns::PropertyListFormat::BINARY);
}

TEST(NSPropertyListSerialization, NullEntriesCannotBeWritten) {
    auto array = ns::Array::array();
    array->addObject(nullptr);
    ns::ErrorPtr error;
    EXPECT_EQ(ns::PropertyListSerialization::dataWithPropertyList(
                  array, ns::PropertyListFormat::XML, &error),
              nullptr);
    EXPECT_NE(error, nullptr);
    TempDir dir;
    EXPECT_FALSE(array->writeToFile((dir.path() / "x.plist").string(), true));
    // A refused write must leave neither the target file nor a temporary one behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(NSData, WritesAtomicallyAndDetectsShortWrites) {
    TempDir dir;
    const std::string file = (dir.path() / "f.bin").string();
    const auto data = ns::Data::dataWithBytes("abc", 3);
    EXPECT_TRUE(data->writeToFile(file, true));
    EXPECT_TRUE(data->writeToFile(file, false));
    // Two writes to one name must leave one entry. A second one would be a temporary file that the
    // atomic write failed to rename or remove.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    const auto back = ns::Data::dataWithContentsOfFile(file);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->length(), 3u);
    EXPECT_EQ(ns::Data::dataWithContentsOfFile((dir.path() / "none").string()), nullptr);
    // On Linux, writes to /dev/full fail with "no space left", which lets a short write be tested.
    // The access check skips this where the device is absent, and the write is not atomic so that
    // it goes to the device itself.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(data->writeToFile("/dev/full", false));
    }
    EXPECT_FALSE(data->writeToFile((dir.path() / "no/dir/f").string(), true));
}

// Byte positions in a document built by BinaryPlistWriter.
struct Layout {
    size_t trailer;
    size_t table;
};
// Finds the two positions that the patches are measured from. The last 32 bytes are the trailer,
// and its bytes 24 to 31 hold the table offset, highest byte first: ending in 0x01 0x2C they give
// (1 << 8) | 0x2C = 300. The document must have at least 32 bytes, or the subtraction wraps.
Layout layoutOf(const std::vector<uint8_t>& doc) {
    const size_t trailer = doc.size() - 32;
    size_t table = 0;
    for (int i = 0; i < 8; ++i) table = (table << 8) | doc[trailer + 24 + i];
    return {trailer, table};
}

TEST(NSPropertyListSerialization, RefusesMalformedBinaryLists) {
    kstest::BinaryPlistWriter w;
    const uint64_t key = w.addAscii("key");
    const uint64_t value = w.addArray({w.addInt(1)});
    const std::vector<uint8_t> good = w.build(w.addDict({key}, {value}));
    // The unpatched document must parse, otherwise the refusals below would prove nothing.
    ASSERT_NE(parse(good), nullptr);
    const Layout at = layoutOf(good);
    // The key, the integer, the array and the dictionary, numbered 0 to 3 in the order they were
    // added. Update this when the document above changes, as the count and index patches depend on
    // it.
    const size_t objects = 4;

    struct Patch {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const auto be = kstest::BinaryPlistWriter::bigEndian;
    // Offsets from the trailer: 6 is the offset size, 7 the reference size, 8 the object count, 16
    // the top object and 24 the table position. With 4-byte table entries, table + 4 * 3 is the
    // entry of object 3, the dictionary. The huge count of 2^62 times 4 bytes is 2^64, which wraps
    // to 0 in 64 bits, so a bounds check that simply multiplies would let it pass.
    const Patch patches[] = {
        {"offset size 0", at.trailer + 6, {0}},
        {"offset size 9", at.trailer + 6, {9}},
        {"reference size 0", at.trailer + 7, {0}},
        {"no objects", at.trailer + 8, be(0, 8)},
        {"more objects than the table holds", at.trailer + 8, be(objects + 1, 8)},
        {"huge object count", at.trailer + 8, be(uint64_t{1} << 62, 8)},
        {"top object out of range", at.trailer + 16, be(objects, 8)},
        {"table past the trailer", at.trailer + 24, be(at.trailer + 1, 8)},
        {"table inside the header", at.trailer + 24, be(4, 8)},
        {"object offset into the table", at.table + 4 * 3, be(at.table, 4)},
        {"object offset past the end", at.table + 4 * 3, be(0xFFFFFFF0u, 4)},
        {"bad magic", 0, {'x'}},
    };
    for (const Patch& patch : patches) {
        // Works on a fresh copy so that one patch is in effect at a time. Bytes are overwritten,
        // not inserted, so the positions in Layout stay right.
        std::vector<uint8_t> doc = good;
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  doc.begin() + std::ptrdiff_t(patch.offset));
        ns::ErrorPtr error;
        EXPECT_EQ(parse(doc, &error), nullptr) << patch.what;
        // Offset 0 is the bad magic case, where only the null result is required and not an error
        // object.
        if (patch.offset != 0) {
            EXPECT_NE(error, nullptr) << patch.what;
        }
    }

    struct Built {
        const char* what;
        std::vector<uint8_t> doc;
    };
    std::vector<Built> built;
    {
        kstest::BinaryPlistWriter b; // an array that holds itself
        // The first object added gets index 0, so an array that refers to 0 refers to itself.
        built.push_back({"cycle", b.build(b.addArray({0}))});
    }
    {
        kstest::BinaryPlistWriter b;
        // The array is the only object, so index 7 points at nothing.
        built.push_back({"reference out of range", b.build(b.addArray({7}))});
    }
    {
        kstest::BinaryPlistWriter b; // a string claiming 2^60 characters
        // 0x5 marks an ASCII string and the low digit F says that the count follows as an integer
        // object; 0x13 is an integer of 2^3 = 8 bytes.
        std::vector<uint8_t> raw = {0x5F, 0x13};
        const auto count = kstest::BinaryPlistWriter::bigEndian(uint64_t{1} << 60, 8);
        raw.insert(raw.end(), count.begin(), count.end());
        built.push_back({"string count", b.build(b.addRaw(raw))});
    }
    {
        kstest::BinaryPlistWriter b; // a UTF-16 string whose byte count overflows
        // 0x6 marks a UTF-16 string with two bytes per character, so 2^63 characters need 2^64
        // bytes, which wraps to 0 and would look as if it fits.
        std::vector<uint8_t> raw = {0x6F, 0x13};
        const auto count = kstest::BinaryPlistWriter::bigEndian(uint64_t{1} << 63, 8);
        raw.insert(raw.end(), count.begin(), count.end());
        built.push_back({"utf16 count", b.build(b.addRaw(raw))});
    }
    {
        kstest::BinaryPlistWriter b; // a dictionary claiming 2^63 pairs
        // 0xD marks a dictionary. Each pair takes two references, so 2^63 pairs make 2^64
        // references, which again wraps to 0.
        std::vector<uint8_t> raw = {0xDF, 0x13};
        const auto count = kstest::BinaryPlistWriter::bigEndian(uint64_t{1} << 63, 8);
        raw.insert(raw.end(), count.begin(), count.end());
        built.push_back({"dictionary count", b.build(b.addRaw(raw))});
    }
    {
        kstest::BinaryPlistWriter b;
        // 0x5F promises an integer object with the count, but 0x50 is the marker of an empty ASCII
        // string.
        built.push_back({"count marker not an integer", b.build(b.addRaw({0x5F, 0x50}))});
    }
    {
        kstest::BinaryPlistWriter b;
        const uint64_t k = b.addInt(1);
        built.push_back({"integer key", b.build(b.addDict({k}, {b.addInt(2)}))});
    }
    {
        kstest::BinaryPlistWriter b;
        // 0x13 promises 8 bytes and only 2 follow. The offset table and trailer come next, so the
        // reader must not take their bytes as the rest of the number.
        built.push_back({"truncated integer", b.build(b.addRaw({0x13, 0, 0}))});
    }
    {
        kstest::BinaryPlistWriter b;
        built.push_back({"unknown marker", b.build(b.addRaw({0x70}))});
    }
    {
        kstest::BinaryPlistWriter b; // nested deeper than any list may be
        uint64_t inner = b.addInt(0);
        // Wraps the integer in five more arrays than MAX_DEPTH, so the test stays valid if that
        // limit changes.
        for (int i = 0; i < ns::PropertyListSerialization::MAX_DEPTH + 5; ++i) {
            inner = b.addArray({inner});
        }
        built.push_back({"too deep", b.build(inner)});
    }
    {
        kstest::BinaryPlistWriter b; // each array holds the next one twice: 2^40 when expanded
        uint64_t inner = b.addInt(0);
        // Only 41 objects are stored, and there is no cycle, so the reader has to bound the total
        // work and not just look for loops.
        for (int i = 0; i < 40; ++i) inner = b.addArray({inner, inner});
        built.push_back({"exponential sharing", b.build(inner)});
    }
    for (const Built& b : built) EXPECT_EQ(parse(b.doc), nullptr) << b.what;
}

TEST(NSPropertyListSerialization, SharedObjectsAndWideFormsAreRead) {
    // The counterpart to the cycle case above: meeting an object a second time is fine as long as
    // it does not contain itself.
    kstest::BinaryPlistWriter w; // one key string used by two dictionaries, as writers do
    const uint64_t key = w.addAscii("k");
    // 300 does not fit in one byte, so a wider integer form has to be read.
    const uint64_t a = w.addDict({key}, {w.addInt(300)});
    const uint64_t b = w.addDict({key}, {w.addInt(-1)});
    const auto array = ns::objectAs<ns::Array>(parse(w.build(w.addArray({a, b}))));
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count(), 2u);
    const auto second = ns::objectAs<ns::Dictionary>(array->objectAtIndex(1));
    EXPECT_EQ(ns::objectAs<ns::Number>(second->objectForKey("k"))->longLongValue(), -1);
    // With a count of 2 the valid indexes are 0 and 1; one past the end gives null.
    EXPECT_EQ(array->objectAtIndex(2), nullptr);
}

} // namespace
