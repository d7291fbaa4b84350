#include "kestrel/core/platform/ZipUtils.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Log.h"

#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ks {

namespace {

constexpr int ZLIB_OR_GZIP_WINDOW_BITS = 15 + 32; // 32: detect a zlib or gzip header
constexpr size_t GZIP_CHUNK_SIZE = 512 * 1024;
// deflate cannot expand better than about 1032:1; a KSZ header claiming more lies.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
// Output is kept in a growing buffer up to this size. Past it the rest is only counted first, so
// a stream refused at the limit never holds more memory than this, whatever the limit.
constexpr size_t KEEP_BEFORE_COUNTING = 16 * 1024 * 1024;
constexpr size_t COUNT_CHUNK = 64 * 1024;

std::atomic<uint32_t> maxInflateLength{ZipUtils::DEFAULT_MAX_INFLATE_LENGTH};

uint16_t readBigEndian16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

uint32_t readBigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The most `packed` bytes may unpack to: what deflate can reach (with room for headers), and
// never past the process-wide limit. A gzip trailer plays no part: it is only the last
// member's length, and a forged one would say anything.
uint64_t outputLimit(uint64_t packed) {
    return std::min<uint64_t>(packed * MAX_DEFLATE_RATIO + 1024,
                              maxInflateLength.load(std::memory_order_relaxed));
}

bool startsGzipMember(const unsigned char* data, size_t length) {
    return data != nullptr && length >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

void logLimit(uint64_t limit, uint64_t packed) {
    KS_LOG_WARNING("ZipUtils: the unpacked data passes the limit of %llu bytes (%llu bytes in)",
                   static_cast<unsigned long long>(limit), static_cast<unsigned long long>(packed));
}

// One pass over a zlib stream or a run of gzip members, into room the caller hands in.
class Inflater {
public:
    Inflater(const unsigned char* in, uint32_t inLength) {
        _stream.next_in = const_cast<unsigned char*>(in);
        _stream.avail_in = in != nullptr ? inLength : 0;
        _gzip = startsGzipMember(in, _stream.avail_in);
        _status = inflateInit2(&_stream, ZLIB_OR_GZIP_WINDOW_BITS);
        _initialised = _status == Z_OK;
    }
    ~Inflater() {
        if (_initialised) inflateEnd(&_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Writes up to `room` bytes at `out` (*produced of them). Z_OK: the room ran out with more to
    // come; Z_STREAM_END: the last member ended; anything else is a zlib error.
    int fill(unsigned char* out, size_t room, size_t* produced) {
        *produced = 0;
        if (_status != Z_OK) return _status;
        for (;;) {
            const auto chunk = static_cast<uInt>(std::min<size_t>(room - *produced, UINT_MAX));
            _stream.next_out = out + *produced;
            _stream.avail_out = chunk;
            const int err = inflate(&_stream, Z_NO_FLUSH);
            *produced += chunk - _stream.avail_out;
            if (err == Z_STREAM_END) {
                // gzip members may follow one another; anything else after the end is ignored.
                if (_gzip && startsGzipMember(_stream.next_in, _stream.avail_in)) {
                    if (inflateReset(&_stream) != Z_OK) return _status = Z_STREAM_ERROR;
                    continue;
                }
                return _status = Z_STREAM_END;
            }
            if (err == Z_NEED_DICT) return _status = Z_DATA_ERROR;
            if (err != Z_OK && err != Z_BUF_ERROR) return _status = err;
            if (*produced == room) return Z_OK;
            // Room left and no input: the stream was cut before its end marker.
            if (_stream.avail_in == 0) return _status = Z_DATA_ERROR;
        }
    }

private:
    z_stream _stream{};
    int _status{Z_OK};
    bool _initialised{false};
    bool _gzip{false};
};

// Counts what is left of `inflater` past `total` bytes, in a small scratch buffer. Z_STREAM_END
// with *total the whole length, Z_BUF_ERROR once past the limit, or the zlib error.
int countRest(Inflater& inflater, uint64_t limit, uint64_t* total) {
    std::vector<unsigned char> scratch(COUNT_CHUNK);
    for (;;) {
        size_t produced = 0;
        const int err = inflater.fill(scratch.data(), scratch.size(), &produced);
        *total += produced;
        if (*total > limit) return Z_BUF_ERROR;
        if (err != Z_OK) return err;
    }
}

// The file's first bytes, found through the search paths; 0 when it cannot be read.
size_t readHead(const char* path, unsigned char* head, size_t length) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (fileUtils == nullptr || path == nullptr) return 0;
    const std::string fullPath = fileUtils->fullPathForFilename(path);
    if (fullPath.empty()) return 0;
    FILE* file = std::fopen(fileUtils->getSuitableFOpen(fullPath).c_str(), "rb");
    if (file == nullptr) return 0;
    const size_t got = std::fread(head, 1, length, file);
    std::fclose(file);
    return got;
}

Data readWholeFile(const char* path) {
    FileUtils* fileUtils = FileUtils::getInstance();
    if (fileUtils == nullptr || path == nullptr) return {};
    return fileUtils->getDataFromFile(path);
}

} // namespace

bool ZipUtils::setMaxInflateLength(uint32_t maxLength) {
    if (maxLength == 0) {
        KS_LOG_WARNING("ZipUtils: an unpack limit of 0 bytes is refused");
        return false;
    }
    maxInflateLength.store(maxLength, std::memory_order_relaxed);
    return true;
}

uint32_t ZipUtils::getMaxInflateLength() {
    return maxInflateLength.load(std::memory_order_relaxed);
}

int ZipUtils::inflateWithSizeHint(const unsigned char* in, uint32_t inLength, unsigned char** out,
                                  uint32_t* outLength, uint32_t outLengthHint) {
    *outLength = 0;
    *out = nullptr;
    const uint32_t packed = in != nullptr ? inLength : 0;
    const uint64_t limit = outputLimit(packed);
    // The hint comes from callers (scripts too): never more than one byte past the limit, which
    // is room enough to see a stream go past it. A zero hint would never grow by doubling.
    size_t bufferSize = static_cast<size_t>(std::clamp<uint64_t>(outLengthHint, 1, limit + 1));
    auto* buffer = static_cast<unsigned char*>(malloc(bufferSize));
    if (buffer == nullptr) return Z_MEM_ERROR;

    Inflater inflater(in, packed);
    size_t total = 0;
    int err = Z_OK;
    for (;;) {
        size_t produced = 0;
        err = inflater.fill(buffer + total, bufferSize - total, &produced);
        total += produced;
        if (total > limit) { // also when the stream ends one byte past the limit
            logLimit(limit, packed);
            err = Z_BUF_ERROR;
            break;
        }
        if (err != Z_OK) break;
        if (bufferSize >= KEEP_BEFORE_COUNTING) {
            // Long output: count it before keeping any more of it, then unpack once more into a
            // buffer of the known length.
            uint64_t counted = total;
            err = countRest(inflater, limit, &counted);
            if (err == Z_BUF_ERROR) logLimit(limit, packed);
            if (err != Z_STREAM_END) break;
            auto* whole = static_cast<unsigned char*>(realloc(buffer, size_t(counted) + 1));
            if (whole == nullptr) {
                err = Z_MEM_ERROR;
                break;
            }
            buffer = whole;
            Inflater again(in, packed);
            err = again.fill(buffer, size_t(counted) + 1, &total);
            if (err == Z_STREAM_END && total != counted) err = Z_DATA_ERROR;
            break;
        }
        const size_t grownSize = static_cast<size_t>(std::min<uint64_t>(
            {uint64_t(bufferSize) * 2, limit + 1, std::max(bufferSize, KEEP_BEFORE_COUNTING)}));
        auto* grown = static_cast<unsigned char*>(realloc(buffer, grownSize));
        if (grown == nullptr) {
            KS_LOG_DEBUG("ZipUtils: realloc failed");
            err = Z_MEM_ERROR;
            break;
        }
        buffer = grown;
        bufferSize = grownSize;
    }
    if (err != Z_STREAM_END) {
        free(buffer);
        return err;
    }
    *out = buffer;
    *outLength = static_cast<uint32_t>(total);
    return Z_OK;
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

namespace {

// gzread in requests it can take; 0 at the end, -1 on an error.
int64_t gzipReadInto(gzFile file, unsigned char* out, size_t room) {
    size_t done = 0;
    while (done < room) {
        const auto request = static_cast<unsigned>(std::min<size_t>(room - done, INT_MAX));
        const int got = gzread(file, out + done, request);
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

// Unpacks an open gzip file (or a plain one, which gzread copies) within `limit`; the length, or
// -1 with nothing in *out.
int64_t inflateOpenGzip(gzFile file, uint64_t limit, uint64_t packed, unsigned char** out) {
    size_t bufferSize = static_cast<size_t>(std::min<uint64_t>(GZIP_CHUNK_SIZE, limit + 1));
    auto* buffer = static_cast<unsigned char*>(malloc(bufferSize));
    if (buffer == nullptr) {
        KS_LOG_DEBUG("ZipUtils: out of memory");
        return -1;
    }
    size_t total = 0;
    for (;;) {
        const int64_t got = gzipReadInto(file, buffer + total, bufferSize - total);
        if (got < 0) {
            KS_LOG_DEBUG("ZipUtils: error in gzread");
            free(buffer);
            return -1;
        }
        total += static_cast<size_t>(got);
        if (total < bufferSize) break; // the end of the file
        if (total > limit) {
            logLimit(limit, packed);
            free(buffer);
            return -1;
        }
        if (bufferSize >= KEEP_BEFORE_COUNTING) {
            // As in memory: count the rest, then read once more into a buffer of that length.
            std::vector<unsigned char> scratch(COUNT_CHUNK);
            uint64_t counted = total;
            int64_t more = 0;
            while ((more = gzipReadInto(file, scratch.data(), scratch.size())) > 0) {
                counted += static_cast<uint64_t>(more);
                if (counted > limit) break;
            }
            if (more < 0 || counted > limit || gzrewind(file) != 0) {
                if (counted > limit) logLimit(limit, packed);
                free(buffer);
                return -1;
            }
            auto* whole = static_cast<unsigned char*>(realloc(buffer, size_t(counted) + 1));
            if (whole == nullptr) {
                free(buffer);
                return -1;
            }
            buffer = whole;
            const int64_t again = gzipReadInto(file, buffer, size_t(counted) + 1);
            if (again != static_cast<int64_t>(counted)) {
                free(buffer);
                return -1;
            }
            total = size_t(counted);
            break;
        }
        const size_t grownSize = static_cast<size_t>(std::min<uint64_t>(
            {uint64_t(bufferSize) * 2, limit + 1, std::max(bufferSize, KEEP_BEFORE_COUNTING)}));
        auto* grown = static_cast<unsigned char*>(realloc(buffer, grownSize));
        if (grown == nullptr) {
            KS_LOG_DEBUG("ZipUtils: out of memory");
            free(buffer);
            return -1;
        }
        buffer = grown;
        bufferSize = grownSize;
    }
    *out = buffer;
    return static_cast<int64_t>(total);
}

} // namespace

int32_t ZipUtils::inflateGZipFile(const char* path, unsigned char** out) {
    *out = nullptr;
    if (path == nullptr) return -1;
    FileUtils* fileUtils = FileUtils::getInstance();
    const std::string openPath = fileUtils != nullptr ? fileUtils->getSuitableFOpen(path) : path;
    struct stat status {};
    gzFile file = stat(openPath.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                      ? gzopen(openPath.c_str(), "rb")
                      : nullptr;
    if (file == nullptr) {
        KS_LOG_DEBUG("ZipUtils: error open gzip file: %s", path);
        return -1;
    }
    // The result is a signed 32-bit length.
    const auto packed = static_cast<uint64_t>(status.st_size);
    const uint64_t limit = std::min<uint64_t>(outputLimit(packed), INT32_MAX);
    const int64_t length = inflateOpenGzip(file, limit, packed, out);
    if (gzclose(file) != Z_OK) KS_LOG_DEBUG("ZipUtils: gzclose failed");
    return length < 0 ? -1 : static_cast<int32_t>(length);
}

bool ZipUtils::isGZipBuffer(const unsigned char* buffer, uint32_t length) {
    return buffer != nullptr && length > 1 && buffer[0] == 0x1f && buffer[1] == 0x8b;
}

bool ZipUtils::isGZipFile(const char* path) {
    // The magic is all that is needed: a large file is not read whole for it.
    unsigned char head[2] = {};
    const size_t got = readHead(path, head, sizeof head);
    if (got == 0) {
        KS_LOG_DEBUG("ZipUtils: loading file failed");
        return false;
    }
    return isGZipBuffer(head, static_cast<uint32_t>(got));
}

bool ZipUtils::isKSZBuffer(const unsigned char* buffer, uint32_t length) {
    if (buffer == nullptr || length < KSZ_HEADER_SIZE) return false;
    return std::memcmp(buffer, "KSZ!", 4) == 0 || std::memcmp(buffer, "KSZp", 4) == 0;
}

bool ZipUtils::isKSZFile(const char* path) {
    unsigned char head[KSZ_HEADER_SIZE] = {};
    const size_t got = readHead(path, head, sizeof head);
    if (got == 0) {
        KS_LOG_DEBUG("ZipUtils: loading file failed");
        return false;
    }
    return isKSZBuffer(head, static_cast<uint32_t>(got));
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
    const uint32_t limit = getMaxInflateLength();
    if (unpackedLength > limit) {
        KS_LOG_WARNING("KSZ: unpacked length %u passes the limit of %u bytes", unpackedLength,
                       limit);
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
