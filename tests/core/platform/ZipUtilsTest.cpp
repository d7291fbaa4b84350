/*
 * Exercises the unpacking of zlib, gzip and KSZ data, in memory and from files, together with the
 * store for the PVR key. Valid input is deflated from generated bytes and must come back
 * unchanged; the caller then owns the buffer and releases it with free. Bad input must give the
 * failure value (0 for the memory calls, -1 for the gzip file and KSZ calls) and a null buffer.
 * Oversized streams are unpacked in a child process so that their memory growth can be measured.
 * The unpack limit is shared state, which tests change through a guard object that puts the
 * default back.
 */
#include "kestrel/core/platform/ZipUtils.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/core/platform/ImageTestFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ks::test::Bytes;
using ks::test::deflateBytes;
using ks::test::kszContainer;
using ks::test::warnLine;

// i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern as it goes. Index 0 gives 0
// and index 256 gives 1792 + 1, which is 1 as a byte. A block copied to the wrong offset is thus
// likely to show up in the comparison.
Bytes patternBytes(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

TEST(ZipUtils, InflatesOneMebibyteOfZerosByDoublingTheBuffer) {
    const Bytes zeros(1 << 20, 0);
    for (int windowBits : {15, 31}) { // zlib, then the same data as gzip
        SCOPED_TRACE(windowBits);
        const Bytes packed = deflateBytes(zeros, windowBits);
        unsigned char* out = nullptr;
        const uint32_t length =
            ks::ZipUtils::inflateMemory(packed.data(), uint32_t(packed.size()), &out);
        // Fatal, so that memcmp is not reached with a buffer shorter than the expected data.
        ASSERT_EQ(length, 1048576u);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::memcmp(out, zeros.data(), zeros.size()), 0);
        free(out);
    }
}

TEST(ZipUtils, InflatesFromAnyStartingSize) {
    const Bytes plain = patternBytes(100000);
    const Bytes packed = deflateBytes(plain);
    // The hint is only a starting size and must not change the result: 0 and tiny values force
    // growth, 99999 is one byte short of the 100000 needed, 100000 fits exactly and 1 MiB leaves
    // room to spare.
    for (uint32_t hint : {0u, 1u, 3u, 99999u, 100000u, 1u << 20}) {
        SCOPED_TRACE(hint);
        unsigned char* out = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ks::ZipUtils::inflateWithSizeHint(packed.data(), uint32_t(packed.size()), &out,
                                                    &length, hint),
                  Z_OK);
        ASSERT_EQ(length, plain.size());
        EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
        free(out);
    }
}

TEST(ZipUtils, BadStreamsFailWithANullBuffer) {
    const Bytes plain = patternBytes(50000);
    const Bytes packed = deflateBytes(plain);
    Bytes corrupt = packed;
    // The low four bits of a zlib header's first byte name the method, which is 8 for deflate;
    // here they are 2. A gzip stream would begin with 0x1f.
    corrupt[0] = 0x12; // not a zlib or gzip header

    Bytes withDictionary;
    {
        z_stream stream{};
        deflateInit(&stream, Z_DEFAULT_COMPRESSION);
        const unsigned char dictionary[] = "dictionary";
        // zlib accepts the dictionary only between deflateInit and the first deflate call. The
        // stream header then records that a dictionary is needed, so inflating cannot go on
        // without one.
        deflateSetDictionary(&stream, dictionary, sizeof dictionary);
        // deflateBound gives enough room to finish in a single deflate call; the vector is trimmed
        // to total_out afterwards.
        withDictionary.resize(deflateBound(&stream, plain.size()));
        stream.next_in = const_cast<unsigned char*>(plain.data());
        stream.avail_in = uInt(plain.size());
        stream.next_out = withDictionary.data();
        stream.avail_out = uInt(withDictionary.size());
        deflate(&stream, Z_FINISH);
        withDictionary.resize(stream.total_out);
        deflateEnd(&stream);
    }

    struct Case {
        const char* what;
        Bytes input;
        uint32_t hint;
    };
    // The hints steer which path meets the fault. With 1 the buffer has to grow before the input
    // runs out. With 1 MiB the 50000 bytes never fill the buffer, so the failure can come only
    // from the missing end of the stream and not from a lack of space.
    const Case cases[] = {
        {"corrupt header", corrupt, 1024},
        {"cut before the end marker", Bytes(packed.begin(), packed.begin() + packed.size() / 2), 1},
        {"cut, large buffer", Bytes(packed.begin(), packed.end() - 5), 1 << 20},
        {"header only", Bytes(packed.begin(), packed.begin() + 2), 16},
        {"empty", Bytes(), 16},
        {"needs a preset dictionary", withDictionary, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null address that was never allocated, so the null check below proves
        // that the call wrote to it.
        unsigned char* out = reinterpret_cast<unsigned char*>(&out); // must be overwritten
        testing::internal::CaptureStdout();
        EXPECT_EQ(ks::ZipUtils::inflateMemoryWithHint(c.input.data(), uint32_t(c.input.size()),
                                                      &out, c.hint),
                  0u);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // level 4: never printed
    }

    unsigned char* out = nullptr;
    uint32_t length = 0;
    const Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
    // This form returns the zlib status, and input that simply ends too early is reported as
    // Z_DATA_ERROR.
    EXPECT_EQ(ks::ZipUtils::inflateWithSizeHint(cut.data(), uint32_t(cut.size()), &out, &length, 1),
              Z_DATA_ERROR);
    // The pointer is not checked in this case; free accepts a null pointer as well as a partly
    // filled buffer.
    free(out);
}

TEST(ZipUtils, RecognisesGzipAndKszBuffers) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool gzip;
        bool ksz;
    };
    // The KSZ test needs 16 bytes as well as the magic: the same four letters in 15 bytes are not
    // accepted. For gzip the two magic bytes are enough.
    Bytes ksz16(16, 0), kszp16(16, 0), ksz15(15, 0), other16(16, 0);
    std::memcpy(ksz16.data(), "KSZ!", 4);
    std::memcpy(kszp16.data(), "KSZp", 4);
    std::memcpy(ksz15.data(), "KSZ!", 4);
    std::memcpy(other16.data(), "KSZx", 4);
    const Case cases[] = {
        {"one gzip byte", {0x1f}, false, false},
        {"gzip magic", {0x1f, 0x8b}, true, false},
        {"reversed magic", {0x8b, 0x1f}, false, false},
        {"KSZ! of 16 bytes", ksz16, false, true},
        {"KSZp of 16 bytes", kszp16, false, true},
        {"KSZ! of 15 bytes", ksz15, false, false},
        {"KSZx", other16, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ks::ZipUtils::isGZipBuffer(c.bytes.data(), uint32_t(c.bytes.size())), c.gzip);
        EXPECT_EQ(ks::ZipUtils::isKSZBuffer(c.bytes.data(), uint32_t(c.bytes.size())), c.ksz);
    }
    // The lengths would be sufficient for both tests, so it is the null pointer that is refused.
    EXPECT_FALSE(ks::ZipUtils::isGZipBuffer(nullptr, 2));
    EXPECT_FALSE(ks::ZipUtils::isKSZBuffer(nullptr, 16));
}

TEST(ZipUtils, InflatesKszContainers) {
    const Bytes plain = patternBytes(70000);
    const Bytes packed = deflateBytes(plain);
    struct Case {
        const char* magic;
        uint16_t version;
    };
    for (const Case& c : {Case{"KSZ!", 0}, Case{"KSZ!", 1}, Case{"KSZ!", 2}, Case{"KSZp", 0}}) {
        SCOPED_TRACE(std::string(c.magic) + " version " + std::to_string(c.version));
        // KSZ! is accepted with versions 0 to 2 and KSZp with version 0; the refusal test below
        // takes the next version of each.
        const Bytes container = kszContainer(c.magic, 0, c.version, uint32_t(plain.size()), packed);
        unsigned char* out = nullptr;
        // The result is signed because -1 stands for failure, unlike the unsigned length of
        // inflateMemory.
        const int32_t length =
            ks::ZipUtils::inflateKSZBuffer(container.data(), uint32_t(container.size()), &out);
        ASSERT_EQ(length, int32_t(plain.size()));
        EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
        free(out);
    }
}

TEST(ZipUtils, RefusesBadKszContainers) {
    const Bytes plain = patternBytes(4000);
    const Bytes packed = deflateBytes(plain);
    const uint32_t size = uint32_t(plain.size());
    struct Case {
        const char* what;
        Bytes container;
        std::string printed; // only the lines this code adds are above the debug level
    };
    // The declared length must match exactly: for 4000 bytes both 4001 and 3999 are refused. The
    // last case declares 0x7FFFFFF0, which is 2147483632 and still positive as a signed 32-bit
    // number, so it is not caught as a negative length. Deflate expands by roughly 1000 to 1 at
    // best, so 8 bytes cannot yield that much.
    const Case cases[] = {
        {"not KSZ", kszContainer("KSX!", 0, 0, size, packed), ""},
        {"unknown fourth byte", kszContainer("KSZ?", 0, 0, size, packed), ""},
        {"KSZ! version 3", kszContainer("KSZ!", 0, 3, size, packed), ""},
        {"KSZp version 1", kszContainer("KSZp", 0, 1, size, packed), ""},
        {"compression type 1", kszContainer("KSZ!", 1, 0, size, packed), ""},
        {"header cut short", Bytes{'K', 'S', 'Z', '!', 0, 0}, ""},
        {"length above the stream's", kszContainer("KSZ!", 0, 0, size + 1, packed), ""},
        {"length below the stream's", kszContainer("KSZ!", 0, 0, size - 1, packed), ""},
        {"corrupt stream", kszContainer("KSZ!", 0, 0, size, Bytes(packed.size(), 0x55)), ""},
        {"length no stream can give", kszContainer("KSZ!", 0, 0, 0x7FFFFFF0u, Bytes(8, 0)),
         warnLine("KSZ: unpacked length 2147483632 does not fit 8 compressed bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* out = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(
            ks::ZipUtils::inflateKSZBuffer(c.container.data(), uint32_t(c.container.size()), &out),
            -1);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, nullptr);
        if (c.printed.empty()) {
            EXPECT_EQ(printed, "");
        } else {
            // Only the end is compared, because a log line starts with a time prefix that changes
            // from run to run.
            EXPECT_TRUE(printed.ends_with(c.printed)) << printed;
        }
    }
}

TEST(ZipUtils, PvrKeyStoreTakesFourWords) {
    // A reference to the stored key, so the changes made through the setters below are visible in
    // it without fetching it again.
    ks::ZipUtils::PvrEncryptionKey& key = ks::ZipUtils::pvrEncryptionKey();
    ks::ZipUtils::setPvrEncryptionKey(1, 2, 3, 4);
    EXPECT_EQ(key.words[0], 1u);
    EXPECT_EQ(key.words[3], 4u);

    key.prepared = true; // as the texture decryptor leaves it
    ks::ZipUtils::setPvrEncryptionKey(1, 2, 3, 4);
    EXPECT_TRUE(key.prepared) << "unchanged words keep the prepared key";
    // Changing a single word clears the flag, since whatever was prepared belonged to the old
    // words 1, 2, 3, 4.
    ks::ZipUtils::setPvrEncryptionKeyPart(2, 30);
    EXPECT_EQ(key.words[2], 30u);
    EXPECT_FALSE(key.prepared);

    key.prepared = true;
    // Valid indexes are 0 to 3. Others must leave both the words and the flag alone; a stray write
    // would show up as 99 or as a cleared flag.
    for (int32_t index : {-1, 4, 1000}) ks::ZipUtils::setPvrEncryptionKeyPart(index, 99);
    EXPECT_TRUE(key.prepared);
    EXPECT_EQ(key.words[0], 1u);
    EXPECT_EQ(key.words[1], 2u);
    EXPECT_EQ(key.words[2], 30u);
    EXPECT_EQ(key.words[3], 4u);
}

// The file forms read through the platform file utilities.
class ZipUtilsFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ks::createPlatformFileUtils(), nullptr);
        char pattern[] = "/tmp/ks-ziputils-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }
    void TearDown() override {
        // Only paths recorded by write() are removed, and rmdir needs an empty directory, so files
        // in it should be created through write().
        for (const std::string& path : _written) std::remove(path.c_str());
        rmdir(_dir.c_str());
    }
    // Uses EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    // Writing the same name twice replaces the file and records the path twice; the second removal
    // then merely finds nothing.
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = _dir + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        // An empty vector may have a null data pointer, so fwrite is skipped and an empty file is
        // left.
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::fclose(file);
        _written.push_back(path);
        return path;
    }
    std::string _dir;
    std::vector<std::string> _written;
};

TEST_F(ZipUtilsFiles, InflatesGzipFilesAcrossBufferGrowth) {
    // 2 MiB crosses the 512 KiB, 1.5 MiB growth steps.
    const Bytes plain = patternBytes(2 * 1024 * 1024 + 17);
    const std::string path = write("big.gz", deflateBytes(plain, 31));
    EXPECT_TRUE(ks::ZipUtils::isGZipFile(path.c_str()));
    unsigned char* out = nullptr;
    ASSERT_EQ(ks::ZipUtils::inflateGZipFile(path.c_str(), &out), int32_t(plain.size()));
    EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
    free(out);

    // Set to a non-null value again, so that the missing file is seen to reset it.
    out = reinterpret_cast<unsigned char*>(&out);
    EXPECT_EQ(ks::ZipUtils::inflateGZipFile((_dir + "/missing.gz").c_str(), &out), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ZipUtilsFiles, ReadsKszFilesAndTestsFileKinds) {
    const Bytes plain = patternBytes(3000);
    const std::string ksz =
        write("a.ksz", kszContainer("KSZ!", 0, 2, uint32_t(plain.size()), deflateBytes(plain)));
    // Holds the first gzip magic byte without the second, so the file test has to deal with a read
    // that comes back short.
    const std::string oneByte = write("one", Bytes{0x1f});
    const std::string empty = write("empty", Bytes());

    EXPECT_TRUE(ks::ZipUtils::isKSZFile(ksz.c_str()));
    EXPECT_FALSE(ks::ZipUtils::isGZipFile(ksz.c_str()));
    EXPECT_FALSE(ks::ZipUtils::isGZipFile(oneByte.c_str()));
    EXPECT_FALSE(ks::ZipUtils::isKSZFile(empty.c_str()));
    EXPECT_FALSE(ks::ZipUtils::isKSZFile((_dir + "/missing").c_str()));

    unsigned char* out = nullptr;
    ASSERT_EQ(ks::ZipUtils::inflateKSZFile(ksz.c_str(), &out), int32_t(plain.size()));
    EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
    free(out);
    EXPECT_EQ(ks::ZipUtils::inflateKSZFile(empty.c_str(), &out), -1);
    // Before the call the pointer still held the address freed above, so null here shows that a
    // failed call clears it.
    EXPECT_EQ(out, nullptr);
}

// A gzip member of `size` zero bytes whose trailer declares `declared` bytes; made in pieces,
// so the test never holds the unpacked bytes.
Bytes zeroBomb(size_t size, uint32_t declared, int windowBits = 31) {
    // Zero initialisation leaves the allocator fields null, which tells zlib to use its own
    // defaults.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes packed;
    unsigned char chunk[1 << 16];
    // Feeds the same block of zeros again and again, at most 1 MiB at a time, and runs until zlib
    // has taken the last piece. Memory use depends on the packed size, not on the size being
    // simulated.
    for (size_t left = size; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0 && left > 0) {
            const size_t piece = std::min(left, zeros.size());
            stream.next_in = const_cast<unsigned char*>(zeros.data());
            stream.avail_in = uInt(piece);
            left -= piece;
        }
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        // Z_FINISH may be given while the last piece is still being read, as no input follows it.
        // zlib then requires Z_FINISH on later calls too, which holds because left stays 0.
        deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        packed.insert(packed.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    // The loop above ends once the input is consumed, when the end of the stream may still be
    // pending. If the stream had already ended, deflate reports Z_STREAM_END again and adds
    // nothing.
    for (int finished = Z_OK; finished != Z_STREAM_END;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        finished = deflate(&stream, Z_FINISH);
        packed.insert(packed.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    deflateEnd(&stream);
    if (windowBits > 15) { // a gzip trailer to forge
        // The last four bytes of a gzip member hold the unpacked length, lowest byte first: 4096
        // is stored as 00 10 00 00. The checksum in front of it stays correct. In a zlib stream
        // those last bytes are the checksum, so they are left alone and `declared` has no effect.
        for (int i = 0; i < 4; ++i) packed[packed.size() - 4 + i] = (declared >> (8 * i)) & 0xff;
    }
    return packed;
}

// Runs `unpack` in a child process: whether it refused (a zero or negative result), and how
// far the child's resident memory grew meanwhile, in MiB (-1 when the child did not report).
template <typename Unpack>
long refusedAndGrowthInMiB(Unpack&& unpack, bool* refused) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    // A separate process is used because ru_maxrss is a peak that never falls: in one process, an
    // earlier large test would hide the growth of a later one.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const long result = unpack();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long report[2] = {result, (after.ru_maxrss - before.ru_maxrss) / 1024};
        // The report is two longs, small enough for a pipe to take in one piece, so the parent
        // needs a single read. _exit skips the exit handlers and stdio buffers inherited from the
        // test program.
        if (write(channel[1], report, sizeof report) != sizeof report) _exit(1);
        _exit(0);
    }
    // The parent must close its copy of the write end, or read would wait forever when the child
    // dies without reporting.
    close(channel[1]);
    long report[2] = {0, -1};
    // The :: is needed because the variable being declared is itself called read.
    const bool read = ::read(channel[0], report, sizeof report) == sizeof report;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Leaves *refused as it was, so callers set it to false beforehand.
    if (!read) return -1;
    *refused = report[0] <= 0;
    return report[1];
}

TEST_F(ZipUtilsFiles, ABombStopsWhereItPassesItsDeclaredSize) {
    // 256 MiB of zeros that claim to be 4 KiB: refused long before they are unpacked.
    const Bytes bomb = zeroBomb(size_t(256) << 20, 4096);
    const std::string path = write("bomb.gz", bomb);
    bool refused = false;
    // The lambda runs in the child, so its buffer is allocated and freed there and only the length
    // comes back. A refusal is 0 from memory and -1 from a file; both count as refused.
    const long inMemory = refusedAndGrowthInMiB(
        [&] {
            unsigned char* out = nullptr;
            const uint32_t length =
                ks::ZipUtils::inflateMemory(bomb.data(), uint32_t(bomb.size()), &out);
            free(out);
            return long(length);
        },
        &refused);
    EXPECT_TRUE(refused);
    // Rejects the -1 that stands for a child that did not report, which would otherwise pass the
    // upper bound below.
    EXPECT_GE(inMemory, 0);
    EXPECT_LT(inMemory, 64);

    // Reset, because the true left by the first run would hide a second run that did not report.
    refused = false;
    const long fromFile = refusedAndGrowthInMiB(
        [&] {
            unsigned char* out = nullptr;
            const int32_t length = ks::ZipUtils::inflateGZipFile(path.c_str(), &out);
            free(out);
            return long(length);
        },
        &refused);
    EXPECT_TRUE(refused);
    EXPECT_GE(fromFile, 0);
    EXPECT_LT(fromFile, 64);
}

// Sets the unpack limit for one test and puts the default back after it.
class InflateLimit {
public:
    // The destructor restores the default and not the value found here, so nesting two of these
    // would not bring the outer limit back.
    explicit InflateLimit(uint32_t limit) { EXPECT_TRUE(ks::ZipUtils::setMaxInflateLength(limit)); }
    ~InflateLimit() { ks::ZipUtils::setMaxInflateLength(ks::ZipUtils::DEFAULT_MAX_INFLATE_LENGTH); }
    // A copy would restore the default when it was destroyed, while the original was still meant
    // to be in force.
    InflateLimit(const InflateLimit&) = delete;
    InflateLimit& operator=(const InflateLimit&) = delete;
};

// `packed` is the size of the whole compressed input, not of the part consumed when the limit was
// reached.
std::string limitLine(uint64_t limit, size_t packed) {
    return warnLine("ZipUtils: the unpacked data passes the limit of " + std::to_string(limit) +
                    " bytes (" + std::to_string(packed) + " bytes in)");
}

// Bombs without a trailer to believe (zlib) or with one that claims 4 GiB: each stops at the
// default limit, in memory and through a file, having held no more than the part it keeps before
// counting; the refusal is one warning naming the limit.
TEST_F(ZipUtilsFiles, BombsStopAtTheLimitWhateverTheTrailerSays) {
    const uint32_t limit = ks::ZipUtils::DEFAULT_MAX_INFLATE_LENGTH;
    // Also shows that no earlier test in this process has left another limit behind.
    EXPECT_EQ(ks::ZipUtils::getMaxInflateLength(), limit);
    // One MiB beyond the limit, so the streams are genuinely too long whatever their trailers
    // claim.
    const size_t size = size_t(limit) + (1u << 20);
    const Bytes zlib = zeroBomb(size, 0, 15);
    const Bytes forged = zeroBomb(size, 0xFFFFFFFFu);
    Bytes honest = forged;
    // Writes the true size into the trailer. This stream is consistent in itself, so its refusal
    // can come only from the limit.
    for (int i = 0; i < 4; ++i) honest[honest.size() - 4 + i] = (size >> (8 * i)) & 0xff;
    struct Case {
        const char* what;
        // References avoid copying the streams for each case; the vectors above outlive the table.
        const Bytes& bomb;
        bool asFile;
    };
    const Case cases[] = {
        {"zlib, in memory", zlib, false},
        {"gzip claiming 4 GiB, in memory", forged, false},
        {"gzip claiming 4 GiB, from a file", forged, true},
        {"honest gzip, from a file", honest, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("bomb", c.bomb);
        bool refused = false;
        // The capture redirects the output descriptor, which the forked child inherits. That is
        // how a warning printed in the child can be read here.
        testing::internal::CaptureStdout();
        const long grownMiB = refusedAndGrowthInMiB(
            [&] {
                unsigned char* out = nullptr;
                // One call returns a signed length and the other an unsigned one, so both are
                // widened to long before they share a result.
                const long length = c.asFile
                                        ? long(ks::ZipUtils::inflateGZipFile(path.c_str(), &out))
                                        : long(ks::ZipUtils::inflateMemory(
                                              c.bomb.data(), uint32_t(c.bomb.size()), &out));
                free(out);
                return length;
            },
            &refused);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(refused);
        EXPECT_GE(grownMiB, 0);
        EXPECT_LT(grownMiB, 40) << "kept more than the part before counting";
        EXPECT_TRUE(printed.ends_with(limitLine(limit, c.bomb.size()))) << printed;
        // Each case removes its file at once, and pop_back keeps the list of written files in
        // step.
        std::remove(path.c_str());
        _written.pop_back();
    }
}

// The caller's limit holds exactly: its length unpacks, one byte more is refused, both for a
// result kept whole and for one long enough to be counted first.
TEST_F(ZipUtilsFiles, TheLimitACallerSetsHoldsToTheByte) {
    for (uint32_t limit : {uint32_t(1) << 20, uint32_t(20) << 20}) {
        SCOPED_TRACE(limit);
        // Created anew for each limit and destroyed at the end of the iteration, so the default is
        // back in force when the loop is done.
        const InflateLimit set(limit);
        for (int windowBits : {15, 31}) {
            SCOPED_TRACE(windowBits);
            const Bytes fits = zeroBomb(limit, limit, windowBits);
            // The trailer is truthful here as well, so the one byte above the limit is the only
            // reason to refuse.
            const Bytes over = zeroBomb(size_t(limit) + 1, limit + 1, windowBits);
            unsigned char* out = nullptr;
            EXPECT_EQ(ks::ZipUtils::inflateMemory(fits.data(), uint32_t(fits.size()), &out), limit);
            free(out);
            out = nullptr;
            testing::internal::CaptureStdout();
            EXPECT_EQ(ks::ZipUtils::inflateMemory(over.data(), uint32_t(over.size()), &out), 0u);
            EXPECT_TRUE(
                testing::internal::GetCapturedStdout().ends_with(limitLine(limit, over.size())));
            EXPECT_EQ(out, nullptr);
            // The file call is tested with gzip data only; the zlib round ends here.
            if (windowBits != 31) continue;
            const std::string fitsPath = write("fits.gz", fits);
            const std::string overPath = write("over.gz", over);
            EXPECT_EQ(ks::ZipUtils::inflateGZipFile(fitsPath.c_str(), &out), int32_t(limit));
            free(out);
            testing::internal::CaptureStdout();
            EXPECT_EQ(ks::ZipUtils::inflateGZipFile(overPath.c_str(), &out), -1);
            EXPECT_TRUE(
                testing::internal::GetCapturedStdout().ends_with(limitLine(limit, over.size())));
            EXPECT_EQ(out, nullptr);
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ks::ZipUtils::setMaxInflateLength(0));
    EXPECT_TRUE(testing::internal::GetCapturedStdout().ends_with(
        warnLine("ZipUtils: an unpack limit of 0 bytes is refused")));
    // A refused value leaves the earlier limit in place, here the default restored by the guard in
    // the loop.
    EXPECT_EQ(ks::ZipUtils::getMaxInflateLength(), ks::ZipUtils::DEFAULT_MAX_INFLATE_LENGTH);

    // A KSZ header declares its length: one past the limit is refused before anything is held.
    const InflateLimit set(4096);
    const Bytes plain = patternBytes(4097);
    // The header's 4097 matches the 4097 bytes packed, so the container is valid in itself and
    // fails only against the limit of 4096.
    const Bytes container = kszContainer("KSZ!", 0, 0, 4097, deflateBytes(plain));
    unsigned char* out = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ks::ZipUtils::inflateKSZBuffer(container.data(), uint32_t(container.size()), &out),
              -1);
    EXPECT_TRUE(testing::internal::GetCapturedStdout().ends_with(
        warnLine("KSZ: unpacked length 4097 passes the limit of 4096 bytes")));
    EXPECT_EQ(out, nullptr);
}

// The braced list holds copies of its parts, so a caller may assign the result to a vector that is
// also one of the parts.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// gzip members one after another are one stream (as gzip itself writes them when files are
// appended), however the last member's trailer compares with the whole; both when the result is
// kept as it grows and when it is long enough to be counted first.
TEST_F(ZipUtilsFiles, HonestMultiMemberGzipStreamsUnpackWhole) {
    const Bytes small = patternBytes(10);
    const Bytes medium = patternBytes(300000);
    const Bytes large = patternBytes(size_t(18) << 20);
    struct Case {
        const char* what;
        std::vector<const Bytes*> members;
    };
    // A trailer covers its own member only. In the first case it says 10 while the whole is 300010
    // bytes; in the last it says 300000 while the whole is 18874368 + 10 + 300000 = 19174378.
    // Treating the final trailer as the total would refuse these streams.
    const Case cases[] = {
        {"a large member, then a small one", {&medium, &small}},
        {"three members", {&small, &medium, &small}},
        {"past the part kept before counting", {&large, &small, &medium}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes packed;
        Bytes plain;
        for (const Bytes* member : c.members) {
            packed = concat({packed, deflateBytes(*member, 31)});
            plain = concat({plain, *member});
        }
        // A start of 1 byte makes the buffer grow across the member boundaries; the other value is
        // the library's own default.
        for (uint32_t hint : {1u, ks::ZipUtils::DEFAULT_INFLATE_BUFFER_SIZE}) {
            unsigned char* out = nullptr;
            ASSERT_EQ(ks::ZipUtils::inflateMemoryWithHint(packed.data(), uint32_t(packed.size()),
                                                          &out, hint),
                      plain.size());
            EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
            free(out);
        }
        const std::string path = write("multi.gz", packed);
        unsigned char* out = nullptr;
        ASSERT_EQ(ks::ZipUtils::inflateGZipFile(path.c_str(), &out), int32_t(plain.size()));
        EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
        free(out);
    }
    // A single zlib stream that long unpacks whole as well.
    unsigned char* out = nullptr;
    const Bytes zlib = deflateBytes(large);
    ASSERT_EQ(ks::ZipUtils::inflateMemory(zlib.data(), uint32_t(zlib.size()), &out), large.size());
    EXPECT_EQ(std::memcmp(out, large.data(), large.size()), 0);
    free(out);
    // A member cut short still fails, first or last.
    const Bytes two = concat({deflateBytes(medium, 31), deflateBytes(small, 31)});
    // The first cut takes 3 bytes off the closing 8-byte trailer, so the last member's data is
    // complete but its length field is not. The second keeps just the first 1000 bytes. Neither
    // may return the part that did unpack.
    for (const Bytes& cut :
         {Bytes(two.begin(), two.end() - 3), Bytes(two.begin(), two.begin() + 1000)}) {
        out = nullptr;
        EXPECT_EQ(ks::ZipUtils::inflateMemory(cut.data(), uint32_t(cut.size()), &out), 0u);
        EXPECT_EQ(out, nullptr);
    }
}

} // namespace
