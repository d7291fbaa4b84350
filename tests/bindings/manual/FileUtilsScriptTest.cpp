#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/core/platform/FileUtils.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>

namespace {

using kstest::KestrelManualTest;
using FileUtilsScriptTest = KestrelManualTest;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
