#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/core/platform/FileUtils.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>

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

} // namespace
