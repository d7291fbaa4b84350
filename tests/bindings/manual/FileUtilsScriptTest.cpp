#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/core/platform/FileUtils.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>

#include <unistd.h>
#include <zlib.h>

namespace {

using kstest::KestrelManualTest;
using FileUtilsScriptTest = KestrelManualTest;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zip archive of one stored (uncompressed) entry, written here byte by byte.
std::string storedZip(const std::string& name, const std::string& content) {
    auto u16 = [](std::string& out, uint32_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char((v >> 8) & 0xFF));
    };
    auto u32 = [&u16](std::string& out, uint32_t v) {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
    };
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));
    const auto size = static_cast<uint32_t>(content.size());
    std::string zip;
    u32(zip, 0x04034b50);
    for (uint32_t v : {20U, 0U, 0U, 0U, 0U}) u16(zip, v); // version, flags, stored, time, date
    u32(zip, crc);
    u32(zip, size);
    u32(zip, size);
    u16(zip, uint32_t(name.size()));
    u16(zip, 0);
    zip += name + content;
    const auto central = static_cast<uint32_t>(zip.size());
    u32(zip, 0x02014b50);
    for (uint32_t v : {20U, 20U, 0U, 0U, 0U, 0U}) u16(zip, v);
    u32(zip, crc);
    u32(zip, size);
    u32(zip, size);
    u16(zip, uint32_t(name.size()));
    for (uint32_t v : {0U, 0U, 0U, 0U}) u16(zip, v); // extra, comment, disk, internal attributes
    u32(zip, 0);                                     // external attributes
    u32(zip, 0);                                     // local header offset
    zip += name;
    const auto centralSize = static_cast<uint32_t>(zip.size()) - central;
    u32(zip, 0x06054b50);
    for (uint32_t v : {0U, 0U, 1U, 1U}) u16(zip, v);
    u32(zip, centralSize);
    u32(zip, central);
    u16(zip, 0);
    return zip;
}

TEST_F(FileUtilsScriptTest, AScriptRoundTripsAFileThroughTheWritableFolder) {
    EXPECT_EQ(text("var fu = jsb.FileUtils.getInstance(); fu.getWritablePath()"), writablePath());
    EXPECT_EQ(text("fu.writeStringToFile('saved\\u00e9', fu.getWritablePath() + 'a.txt')"), "true");
    EXPECT_EQ(readFile(writablePath() + "a.txt"), "saved\xc3\xa9");
    EXPECT_EQ(text("fu.getStringFromFile(fu.getWritablePath() + 'a.txt')"), "saved\xc3\xa9");
    EXPECT_EQ(text("fu.isFileExist(fu.getWritablePath() + 'a.txt')"), "true");
    // The same object every time, and the platform's derived type is found as FileUtils.
    EXPECT_EQ(text("jsb.FileUtils.getInstance() === fu && fu instanceof jsb.FileUtils"), "true");
    EXPECT_NE(se::ClassTypeRegistry::find(typeid(*ks::FileUtils::getInstance()).name()), nullptr);
    // Data and property lists through the same folder.
    EXPECT_EQ(text("var p = fu.getWritablePath();"
                   "fu.writeDataToFile(new Uint8Array([1, 2, 3]).subarray(1), p + 'b.bin');"
                   "Array.from(new Uint8Array(fu.getDataFromFile(p + 'b.bin'))).join()"),
              "2,3");
    // (a value map keeps no order: its members are read by name)
    run("function kn(m) { return m.k + ',' + m.n + ',' + Object.keys(m).length; }");
    EXPECT_EQ(text("fu.writeToFile({k: 'v', n: 2}, p + 'c.plist');"
                   "kn(fu.getValueMapFromFile(p + 'c.plist'))"),
              "v,2,2");
    EXPECT_EQ(text("fu.writeToFile(null, p + 'e.plist') + ':' +"
                   "JSON.stringify(fu.getValueMapFromFile(p + 'e.plist'))"),
              "true:{}");
    EXPECT_EQ(text("var t = fu.getStringFromFile(p + 'c.plist');"
                   "kn(fu.getValueMapFromData(t, t.length))"),
              "v,2,2");
    // A count past the text reads the text only.
    EXPECT_EQ(text("kn(fu.getValueMapFromData(t, 1 << 30))"), "v,2,2");
}

TEST_F(FileUtilsScriptTest, MissingFilesGiveEmptyResults) {
    EXPECT_EQ(text("var fu = jsb.FileUtils.getInstance(); fu.getStringFromFile('nothing.txt')"),
              "");
    EXPECT_EQ(text("var d = fu.getDataFromFile('nothing.txt');"
                   "(d instanceof ArrayBuffer) + ':' + d.byteLength"),
              "true:0");
    EXPECT_EQ(text("fu.getFileSize(fu.getWritablePath() + 'nothing.bin')"), "-1");
}

// A missing file still reads as "", now with one line that names it; a file that is there,
// empty or not, reads without a line.
TEST_F(FileUtilsScriptTest, GetStringFromFileNamesAMissingFile) {
    writeBytes("empty.txt", {});
    writeBytes("full.txt", {'w', 'o', 'r', 'd', 's'});
    struct Case {
        std::string name;
        const char* text;
        bool named;
    };
    const Case cases[] = {
        {"gone/nothing.txt", "", true},
        {writablePath() + "nothing.txt", "", true}, // absolute
        {"", "", true},
        {"empty.txt", "", false},
        {"full.txt", "words", false},
    };
    run("var fu = jsb.FileUtils.getInstance();");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = logOf("var r = fu.getStringFromFile('" + c.name + "');");
        EXPECT_EQ(text("typeof r + ':' + r"), std::string("string:") + c.text);
        const std::string line = "FileUtils: getStringFromFile: file \"" + c.name + "\" not found";
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(line) != std::string::npos; }),
            c.named ? 1 : 0)
            << joined(lines);
        if (!c.named) {
            EXPECT_TRUE(lines.empty()) << joined(lines);
        }
    }
}

TEST_F(FileUtilsScriptTest, OverloadsAndListsConvertAsDocumented) {
    run("var fu = jsb.FileUtils.getInstance(); fu.setSearchPaths(['/a/']);");
    run("fu.addSearchPath('/end/'); fu.addSearchPath('/front/', true);");
    const std::string paths = text("fu.getOriginalSearchPaths().join()");
    EXPECT_EQ(paths.rfind("/front/,/a/", 0), 0u) << paths;
    EXPECT_NE(paths.find("/end/"), std::string::npos) << paths;
    auto lines = logOf("fu.addSearchPath('/x/', true, 3)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 3")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);

    lines = logOf("fu.setSearchPaths(['/p/', 5, true])");
    EXPECT_EQ(text("fu.getOriginalSearchPaths().join('|')"), "/p/|5|");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("convert error at") != std::string::npos;
                            }),
              1)
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "convert error at 2")) << joined(lines);
    lines = logOf("fu.setSearchPaths('/p/')");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_FileUtils_setSearchPaths")) << joined(lines);

    // renameFile: two full paths, or a folder and two names.
    const std::string p = writablePath();
    std::ofstream(p + "one") << "1";
    EXPECT_EQ(text("fu.renameFile('" + p + "one', '" + p + "two')"), "true");
    EXPECT_EQ(text("fu.renameFile('" + p + "', 'two', 'three')"), "true");
    EXPECT_EQ(readFile(p + "three"), "1");

    // writeDataToFile refuses a plain array and writes nothing.
    lines = logOf("fu.writeDataToFile([1, 2], '" + p + "arr.bin')");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Data failed!")) << joined(lines);
    EXPECT_FALSE(std::filesystem::exists(p + "arr.bin"));
}

TEST_F(FileUtilsScriptTest, ZipEntriesStoreTheirSizeInTheGivenBuffer) {
    run("var fu = jsb.FileUtils.getInstance(); var size = new ArrayBuffer(4);"
        "new Uint32Array(size)[0] = 77;");
    EXPECT_EQ(text("fu.getFileDataFromZip('" + writablePath() + "none.zip', 'x', size)"), "null");
    EXPECT_EQ(text("new Uint32Array(size)[0]"), "0");
    // A read entry reaches the script as its own ArrayBuffer; the length goes into the buffer
    // (here a view at an odd offset).
    std::ofstream(writablePath() + "one.zip", std::ios::binary) << storedZip("in/a.txt", "zipped!");
    EXPECT_EQ(text("var bytes = new Uint8Array(9);"
                   "var got = fu.getFileDataFromZip('" +
                   writablePath() +
                   "one.zip', 'in/a.txt',"
                   " bytes.subarray(1, 5));"
                   "(got instanceof ArrayBuffer) + ':' + String.fromCharCode.apply(null,"
                   " new Uint8Array(got)) + ':' + new DataView(bytes.buffer).getUint32(1, true)"),
              "true:zipped!:7");
    EXPECT_EQ(text("fu.getFileDataFromZip('" + writablePath() + "one.zip', 'other', size)"),
              "null");
    // A number is no buffer, and a buffer too short for the length is refused before the read.
    for (const char* code : {"fu.getFileDataFromZip('a.zip', 'x', 4)",
                             "fu.getFileDataFromZip('a.zip', 'x', new ArrayBuffer(3))"}) {
        const auto lines = logOf(code);
        EXPECT_TRUE(hasLine(lines, "Function: js_ks_FileUtils_getFileDataFromZip"))
            << code << "\n"
            << joined(lines);
    }
}

// Every file operation a script reaches refuses a path with a zero byte, with a line naming it,
// and does nothing: no file is written, read, moved or removed under the name cut at that byte.
TEST_F(FileUtilsScriptTest, PathsWithAZeroByteAreRefusedFromScripts) {
    const std::string p = writablePath();
    std::ofstream(p + "main.js") << "main";
    std::ofstream(p + "nul.txt") << "kept";
    std::filesystem::create_directories(p + "dir");
    run("var fu = jsb.FileUtils.getInstance(); var p = fu.getWritablePath();");
    struct Case {
        const char* call;
        const char* refusal; // the result a refusal gives, as String() shows it
        const char* operation;
        const char* name; // the refused path after the writable folder
    };
    const Case cases[] = {
        {"fu.writeStringToFile('hello', p + 'nul.txt\\0.png')", "false", "writeDataToFile",
         "nul.txt\\0.png"},
        {"fu.writeDataToFile(new Uint8Array([1]), p + 'nul.txt\\0.png')", "false",
         "writeDataToFile", "nul.txt\\0.png"},
        {"fu.writeToFile({a: 1}, p + 'nul.txt\\0.plist')", "false", "writeValueMapToFile",
         "nul.txt\\0.plist"},
        {"fu.writeValueVectorToFile([1], p + 'nul.txt\\0.plist')", "false",
         "writeValueVectorToFile", "nul.txt\\0.plist"},
        {"fu.getStringFromFile(p + 'main.js\\0.png')", "", "read", "main.js\\0.png"},
        {"fu.getDataFromFile(p + 'main.js\\0.png').byteLength", "0", "read", "main.js\\0.png"},
        {"fu.isFileExist(p + 'main.js\\0.png')", "false", "isFileExist", "main.js\\0.png"},
        {"fu.getFileSize(p + 'main.js\\0.png')", "-1", "getFileSize", "main.js\\0.png"},
        {"fu.fullPathForFilename(p + 'main.js\\0.png')", "", "fullPathForFilename",
         "main.js\\0.png"},
        {"fu.removeFile(p + 'nul.txt\\0.png')", "false", "removeFile", "nul.txt\\0.png"},
        {"fu.renameFile(p + 'nul.txt\\0.png', p + 'moved.txt')", "false", "renameFile",
         "nul.txt\\0.png"},
        {"fu.isDirectoryExist(p + 'dir\\0x')", "false", "isDirectoryExist", "dir\\0x"},
        {"fu.createDirectory(p + 'dir\\0x/new')", "false", "createDirectory", "dir\\0x/new"},
        {"fu.removeDirectory(p + 'dir\\0x')", "false", "removeDirectory", "dir\\0x"},
        {"fu.listFiles(p + 'dir\\0x').length", "0", "fullPathForFilename", "dir\\0x"},
        {"fu.getValueMapFromFile(p + 'main.js\\0.plist').a", "undefined", "read",
         "main.js\\0.plist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto lines = logOf(std::string("var r = String(") + c.call + ");");
        EXPECT_EQ(text("r"), c.refusal);
        EXPECT_TRUE(hasLine(lines, std::string("FileUtils: ") + c.operation +
                                       " refused a path with a zero byte: \"" + p + c.name + "\""))
            << joined(lines);
    }
    EXPECT_EQ(readFile(p + "nul.txt"), "kept");
    EXPECT_EQ(readFile(p + "main.js"), "main");
    EXPECT_TRUE(std::filesystem::is_directory(p + "dir"));
    EXPECT_FALSE(std::filesystem::exists(p + "moved.txt"));
    EXPECT_FALSE(std::filesystem::exists(p + "dir/new"));

    // The asynchronous reads answer with their error.
    const auto lines = logOf(
        "var answer; fu.readTextFile(p + 'main.js\\0.png',"
        " function (e, t) { answer = e + ':' + t; });");
    EXPECT_TRUE(hasLine(lines, "refused a path with a zero byte")) << joined(lines);
}

// Scripts can read the engine's read limit; a file past it (a sparse one here, nothing large is
// written) fails at once with a line naming the file and its size, in every read form.
TEST_F(FileUtilsScriptTest, ReadsPastTheLimitFailWithALine) {
    EXPECT_EQ(text("var fu = jsb.FileUtils.getInstance(); fu.getMaxReadSize()"), "268435456");
    const std::string huge = writablePath() + "huge.bin";
    std::ofstream(huge) << "";
    ASSERT_EQ(truncate(huge.c_str(), 600LL << 20), 0);
    const std::string line =
        "FileUtils: " + huge + " is 629145600 bytes, more than the read limit of 268435456 bytes";
    for (const char* call :
         {"String(fu.getStringFromFile(p))", "String(fu.getDataFromFile(p).byteLength)"}) {
        SCOPED_TRACE(call);
        const auto lines = logOf(std::string("var p = '") + huge + "'; var r = " + call + ";");
        const bool data = std::string(call).find("byteLength") != std::string::npos;
        EXPECT_EQ(text("r"), data ? "0" : "");
        EXPECT_TRUE(hasLine(lines, line)) << joined(lines);
    }
}

} // namespace
