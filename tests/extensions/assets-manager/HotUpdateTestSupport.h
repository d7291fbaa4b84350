/*
 * Builds the material for a hot-update test: zip packages and manifest text whose checksums and
 * sizes agree with the content. A test describes its files as TestAsset values, and manifestJson
 * derives each md5 through md5Hex unless the asset brings its own.
 */
#pragma once

#include <openssl/evp.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kstest {

// The md5 of a text as 32 lower-case hex digits.
inline std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets length to the bytes written, 16 for MD5, while the buffer has room for the largest
    // digest OpenSSL knows.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0x9C gives 9, then 12, which is "9c".
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 15];
    }
    return text;
}

struct ZipEntry {
    std::string name;
    std::string content;
};

// A zip of the entries, written with minizip; folder entries end in "/".
inline bool writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
            zipClose(zip, nullptr);
            return false;
        }
        if (!e.content.empty()) {
            zipWriteInFileInZip(zip, e.content.data(), unsigned(e.content.size()));
        }
        zipCloseFileInZip(zip);
    }
    return zipClose(zip, nullptr) == ZIP_OK;
}

// One asset of a test manifest: its path and content (the md5 and size follow from it).
struct TestAsset {
    // With a default for each argument the type can be default-constructed, as operator[] of a
    // std::map requires.
    TestAsset(std::string p = "", std::string c = "", bool z = false, std::string m = "")
        : path(std::move(p)), content(std::move(c)), compressed(z), md5(std::move(m)) {}
    std::string path;
    std::string content;
    bool compressed;
    std::string md5; // empty: the content's
};

// A manifest's JSON text.
inline std::string manifestJson(const std::string& version, const std::string& packageUrl,
                                const std::string& manifestUrl, const std::string& versionUrl,
                                const std::map<std::string, TestAsset>& assets,
                                bool withAssets = true) {
    // Values are pasted in unescaped, so a quote or backslash in one would break the JSON or
    // change its meaning.
    std::string json = "{\"version\":\"" + version + "\",\"packageUrl\":\"" + packageUrl +
                       "\",\"remoteManifestUrl\":\"" + manifestUrl + "\",\"remoteVersionUrl\":\"" +
                       versionUrl + "\"";
    // Without assets the text holds just the version and the three addresses.
    if (withAssets) {
        json += ",\"assets\":{";
        bool first = true;
        // A std::map iterates in key order, so equal input gives identical text.
        for (const auto& [key, asset] : assets) {
            if (!first) json += ",";
            first = false;
            // An md5 set by the test replaces the computed one, which allows a manifest that
            // contradicts its content. The size still follows the content, and "compressed" is
            // written only when true.
            json += "\"" + key + "\":{\"path\":\"" + asset.path + "\",\"md5\":\"" +
                    (asset.md5.empty() ? md5Hex(asset.content) : asset.md5) +
                    "\",\"size\":" + std::to_string(asset.content.size()) +
                    (asset.compressed ? ",\"compressed\":true" : "") + "}";
        }
        json += "}";
    }
    return json + "}";
}

} // namespace kstest
