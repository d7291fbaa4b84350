#include "kestrel/core/platform/ZipUtils.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Log.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ks {

namespace {

constexpr int ZLIB_OR_GZIP_WINDOW_BITS = 15 + 32; // 32: detect a zlib or gzip header
constexpr uint32_t GZIP_CHUNK_SIZE = 512 * 1024;
// deflate cannot expand better than about 1032:1; a KSZ header claiming more lies.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;

uint16_t readBigEndian16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

uint32_t readBigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The most a deflate stream of `packed` bytes can unpack to, with room for its headers.
uint64_t ratioBound(uint64_t packed) { return packed * MAX_DEFLATE_RATIO + 1024; }

// A gzip member ends with its unpacked length modulo 2^32: the declared size of the output.
bool isGzipMember(const unsigned char* data, size_t length) {
    return data != nullptr && length >= 18 && data[0] == 0x1f && data[1] == 0x8b;
}

uint32_t readLittleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// How much output `in` may unpack to: its declared size, else what deflate can reach.
uint64_t outputBound(const unsigned char* in, uint32_t inLength) {
    const uint64_t bound = ratioBound(inLength);
    if (!isGzipMember(in, inLength)) return bound;
    return std::min<uint64_t>(bound, readLittleEndian32(in + inLength - 4));
}

// The same for a file: a gzip file's trailer, else the ratio of its size.
uint64_t fileOutputBound(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    unsigned char head[2] = {0, 0};
    unsigned char tail[4] = {0, 0, 0, 0};
    const bool headRead = std::fread(head, 1, 2, file) == 2;
    const bool sized = std::fseek(file, 0, SEEK_END) == 0;
    const long size = sized ? std::ftell(file) : -1;
    const bool tailRead = size >= 18 && std::fseek(file, size - 4, SEEK_SET) == 0 &&
                          std::fread(tail, 1, 4, file) == 4;
    std::fclose(file);
    if (size < 0) return 0;
    const uint64_t bound = ratioBound(uint64_t(size));
    if (!headRead || !tailRead || head[0] != 0x1f || head[1] != 0x8b) return bound;
    return std::min<uint64_t>(bound, readLittleEndian32(tail));
}

Data readWholeFile(const char* path) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (fileUtils == nullptr || path == nullptr) return {};
    return fileUtils->getDataFromFile(path);
}

} // namespace

int ZipUtils::inflateWithSizeHint(const unsigned char* in, uint32_t inLength, unsigned char** out,
                                  uint32_t* outLength, uint32_t outLengthHint) {
    *outLength = 0;
    // A bomb stops as soon as it passes what it may unpack to, not when memory runs out.
    const uint64_t bound = outputBound(in, in != nullptr ? inLength : 0);
    // A zero starting size would never grow by doubling.
    size_t bufferSize = outLengthHint > 0 ? outLengthHint : 1;
    *out = static_cast<unsigned char*>(malloc(bufferSize));
    if (*out == nullptr) return Z_MEM_ERROR;

    z_stream stream{};
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = in != nullptr ? inLength : 0;
    stream.next_out = *out;
    stream.avail_out = static_cast<uInt>(bufferSize);

    int err = inflateInit2(&stream, ZLIB_OR_GZIP_WINDOW_BITS);
    if (err != Z_OK) return err;

    for (;;) {
        err = inflate(&stream, Z_NO_FLUSH);
        if (err == Z_STREAM_END) {
            *outLength = static_cast<uint32_t>(stream.total_out);
            return inflateEnd(&stream);
        }
        if (err == Z_NEED_DICT) {
            err = Z_DATA_ERROR;
            break;
        }
        if (err == Z_DATA_ERROR || err == Z_MEM_ERROR || err == Z_STREAM_ERROR) break;
        if (stream.total_out > bound) {
            KS_LOG_DEBUG("ZipUtils: the unpacked data passes its declared size");
            err = Z_DATA_ERROR;
            break;
        }
        // Free room left after the call means the input ran out before the end marker: more
        // room cannot help, so a truncated stream ends here instead of growing forever.
        if (stream.avail_out > 0) {
            err = Z_DATA_ERROR;
            break;
        }
        if (bufferSize > UINT32_MAX / 2) { // the unpacked length is 32-bit
            err = Z_MEM_ERROR;
            break;
        }
        // One byte past the bound is room enough to see a stream go past it.
        const size_t grownSize =
            static_cast<size_t>(std::min<uint64_t>(uint64_t(bufferSize) * 2, bound + 1));
        auto* grown = static_cast<unsigned char*>(realloc(*out, grownSize));
        if (grown == nullptr) {
            KS_LOG_DEBUG("ZipUtils: realloc failed");
            err = Z_MEM_ERROR;
            break;
        }
        *out = grown;
        stream.next_out = grown + bufferSize;
        stream.avail_out = static_cast<uInt>(grownSize - bufferSize);
        bufferSize = grownSize;
    }
    inflateEnd(&stream);
    return err;
}

uint32_t ZipUtils::inflateMemoryWithHint(const unsigned char* in, uint32_t inLength,
                                         unsigned char** out, uint32_t outLengthHint) {
    uint32_t outLength = 0;
    const int err = inflateWithSizeHint(in, inLength, out, &outLength, outLengthHint);
    if (err == Z_OK && *out != nullptr) {
        if (outLength > 0) return outLength;
        // An empty stream: 0 is this call's failure value, so hand out no buffer either.
        free(*out);
        *out = nullptr;
        return 0;
    }
    switch (err) {
    case Z_VERSION_ERROR: KS_LOG_DEBUG("ZipUtils: Incompatible zlib version!"); break;
    case Z_MEM_ERROR: KS_LOG_DEBUG("ZipUtils: Out of memory while decompressing map data!"); break;
    case Z_DATA_ERROR: KS_LOG_DEBUG("ZipUtils: Incorrect zlib compressed data!"); break;
    default: KS_LOG_DEBUG("ZipUtils: Unknown error while decompressing map data!"); break;
    }
    free(*out);
    *out = nullptr;
    return 0;
}

uint32_t ZipUtils::inflateMemory(const unsigned char* in, uint32_t inLength, unsigned char** out) {
    return inflateMemoryWithHint(in, inLength, out, DEFAULT_INFLATE_BUFFER_SIZE);
}

int32_t ZipUtils::inflateGZipFile(const char* path, unsigned char** out) {
    *out = nullptr;
    if (path == nullptr) return -1;
    FileUtils* fileUtils = FileUtils::getInstance();
    const std::string openPath = fileUtils != nullptr ? fileUtils->getSuitableFOpen(path) : path;
    gzFile file = gzopen(openPath.c_str(), "rb");
    if (file == nullptr) {
        KS_LOG_DEBUG("ZipUtils: error open gzip file: %s", path);
        return -1;
    }

    const uint64_t bound = fileOutputBound(openPath);
    size_t bufferSize = GZIP_CHUNK_SIZE;
    size_t request = GZIP_CHUNK_SIZE;
    size_t total = 0;
    auto* buffer = static_cast<unsigned char*>(malloc(bufferSize));
    if (buffer == nullptr) {
        KS_LOG_DEBUG("ZipUtils: out of memory");
        gzclose(file);
        return -1;
    }
    for (;;) {
        const int got = gzread(file, buffer + total, static_cast<unsigned>(request));
        if (got < 0) {
            KS_LOG_DEBUG("ZipUtils: error in gzread");
            free(buffer);
            gzclose(file);
            return -1;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
        if (total > bound) {
            KS_LOG_DEBUG("ZipUtils: the unpacked data passes its declared size");
            free(buffer);
            gzclose(file);
            return -1;
        }
        if (static_cast<size_t>(got) < request) break;

        // Never more room than one byte past the bound: enough to see the file go past it.
        request = static_cast<size_t>(
            std::max<uint64_t>(1, std::min<uint64_t>(request * 2, bound + 1 - total)));
        // The result is a signed 32-bit length and gzread takes an int-sized request.
        if (bufferSize + request > static_cast<size_t>(INT32_MAX)) {
            KS_LOG_DEBUG("ZipUtils: out of memory");
            free(buffer);
            gzclose(file);
            return -1;
        }
        auto* grown = static_cast<unsigned char*>(realloc(buffer, bufferSize + request));
        if (grown == nullptr) {
            KS_LOG_DEBUG("ZipUtils: out of memory");
            free(buffer);
            gzclose(file);
            return -1;
        }
        buffer = grown;
        bufferSize += request;
    }
    if (gzclose(file) != Z_OK) KS_LOG_DEBUG("ZipUtils: gzclose failed");
    *out = buffer;
    return static_cast<int32_t>(total);
}

bool ZipUtils::isGZipBuffer(const unsigned char* buffer, uint32_t length) {
    return buffer != nullptr && length > 1 && buffer[0] == 0x1f && buffer[1] == 0x8b;
}

bool ZipUtils::isGZipFile(const char* path) {
    const Data data = readWholeFile(path);
    if (data.isEmpty()) {
        KS_LOG_DEBUG("ZipUtils: loading file failed");
        return false;
    }
    return isGZipBuffer(data.getBytes(), data.getSize());
}

bool ZipUtils::isKSZBuffer(const unsigned char* buffer, uint32_t length) {
    if (buffer == nullptr || length < KSZ_HEADER_SIZE) return false;
    return std::memcmp(buffer, "KSZ!", 4) == 0 || std::memcmp(buffer, "KSZp", 4) == 0;
}

bool ZipUtils::isKSZFile(const char* path) {
    const Data data = readWholeFile(path);
    if (data.isEmpty()) {
        KS_LOG_DEBUG("ZipUtils: loading file failed");
        return false;
    }
    return isKSZBuffer(data.getBytes(), data.getSize());
}

int32_t ZipUtils::inflateKSZBuffer(const unsigned char* buffer, uint32_t length,
                                   unsigned char** out) {
    *out = nullptr;
    // The header is read field by field below: all 16 bytes must be there.
    if (buffer == nullptr || length < KSZ_HEADER_SIZE || std::memcmp(buffer, "KSZ", 3) != 0) {
        KS_LOG_DEBUG("Invalid KSZ file");
        return -1;
    }
    const uint16_t compressionType = readBigEndian16(buffer + 4);
    const uint16_t version = readBigEndian16(buffer + 6);
    const uint32_t unpackedLength = readBigEndian32(buffer + 12);
    if (buffer[3] == '!') {
        if (version > 2) {
            KS_LOG_DEBUG("Unsupported KSZ header format");
            return -1;
        }
    } else if (buffer[3] == 'p') {
        if (version != 0) {
            KS_LOG_DEBUG("Unsupported KSZ header format");
            return -1;
        }
    } else {
        KS_LOG_DEBUG("Invalid KSZ file");
        return -1;
    }
    if (compressionType != 0) {
        KS_LOG_DEBUG("KSZ Unsupported compression method");
        return -1;
    }

    const uint32_t packedLength = length - KSZ_HEADER_SIZE;
    // The result is a signed length, and no zlib stream of this size can unpack to more.
    if (unpackedLength > static_cast<uint32_t>(INT32_MAX) ||
        unpackedLength > uint64_t(packedLength) * MAX_DEFLATE_RATIO) {
        KS_LOG_WARNING("KSZ: unpacked length %u does not fit %u compressed bytes", unpackedLength,
                       packedLength);
        return -1;
    }
    *out = static_cast<unsigned char*>(malloc(unpackedLength > 0 ? unpackedLength : 1));
    if (*out == nullptr) {
        KS_LOG_DEBUG("KSZ: Failed to allocate memory for texture");
        return -1;
    }
    uLongf destLength = unpackedLength;
    const int err = uncompress(*out, &destLength, buffer + KSZ_HEADER_SIZE, packedLength);
    // Fewer bytes than the header promised would hand out uninitialised memory.
    if (err != Z_OK || destLength != unpackedLength) {
        KS_LOG_DEBUG("KSZ: Failed to uncompress data");
        free(*out);
        *out = nullptr;
        return -1;
    }
    return static_cast<int32_t>(unpackedLength);
}

int32_t ZipUtils::inflateKSZFile(const char* path, unsigned char** out) {
    *out = nullptr;
    const Data data = readWholeFile(path);
    if (data.isEmpty()) {
        KS_LOG_DEBUG("Error loading KSZ compressed file");
        return -1;
    }
    return inflateKSZBuffer(data.getBytes(), data.getSize(), out);
}

ZipUtils::PvrEncryptionKey& ZipUtils::pvrEncryptionKey() {
    static PvrEncryptionKey key;
    return key;
}

void ZipUtils::setPvrEncryptionKeyPart(int32_t index, uint32_t value) {
    if (index < 0 || index > 3) return; // the store holds four words
    PvrEncryptionKey& key = pvrEncryptionKey();
    if (key.words[index] != value) {
        key.words[index] = value;
        key.prepared = false;
    }
}

void ZipUtils::setPvrEncryptionKey(uint32_t keyPart1, uint32_t keyPart2, uint32_t keyPart3,
                                   uint32_t keyPart4) {
    setPvrEncryptionKeyPart(0, keyPart1);
    setPvrEncryptionKeyPart(1, keyPart2);
    setPvrEncryptionKeyPart(2, keyPart3);
    setPvrEncryptionKeyPart(3, keyPart4);
}

} // namespace ks
