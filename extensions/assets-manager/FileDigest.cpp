#include "extensions/assets-manager/FileDigest.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace ks::extension {

namespace {

constexpr size_t READ_STEP = 64 * 1024;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::string md5HexOfFile(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[READ_STEP]);
    size_t got = 0;
    while ((got = std::fread(buffer.get(), 1, READ_STEP, file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), buffer.get(), got) != 1) return {};
    }
    if (std::ferror(file.get())) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(HEX[digest[i] >> 4]);
        hex.push_back(HEX[digest[i] & 0x0F]);
    }
    return hex;
}

bool isMd5Hex(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool md5Matches(const std::string& expected, const std::string& computedHex) {
    if (!isMd5Hex(expected) || !isMd5Hex(computedHex)) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(expected[i])) !=
            std::tolower(static_cast<unsigned char>(computedHex[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace ks::extension
