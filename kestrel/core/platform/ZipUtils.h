#pragma once

#include <cstdint>

namespace ks {

// Stateless zlib, gzip and KSZ unpacking. Every output buffer is malloc'd and belongs to the
// caller, who frees it; a failure leaves it null.
class ZipUtils {
public:
    // The words scripts set for protected KSZp textures, and whether they were prepared since.
    struct PvrEncryptionKey {
        uint32_t words[4]{};
        bool prepared{false};
    };

    static constexpr uint32_t DEFAULT_INFLATE_BUFFER_SIZE = 256 * 1024;
    static constexpr uint32_t KSZ_HEADER_SIZE = 16;
    // The most any call here unpacks, whatever a header or trailer declares, unless changed.
    static constexpr uint32_t DEFAULT_MAX_INFLATE_LENGTH = 128u * 1024 * 1024;

    // The process-wide limit on one unpacked result (any thread may read it). Past it a call
    // fails with a warning; 0 is refused and keeps the previous limit.
    static bool setMaxInflateLength(uint32_t maxLength);
    static uint32_t getMaxInflateLength();

    // zlib or gzip input (gzip members one after another are one stream). Returns the unpacked
    // length, or 0 with a null buffer.
    static uint32_t inflateMemory(const unsigned char* in, uint32_t inLength, unsigned char** out);
    static uint32_t inflateMemoryWithHint(const unsigned char* in, uint32_t inLength,
                                          unsigned char** out, uint32_t outLengthHint);
    // Returns a zlib status (0 on success). The buffer is the caller's whatever the status.
    static int inflateWithSizeHint(const unsigned char* in, uint32_t inLength, unsigned char** out,
                                   uint32_t* outLength, uint32_t outLengthHint);

    // Unpacked length, or -1 with a null buffer.
    static int32_t inflateGZipFile(const char* path, unsigned char** out);
    static bool isGZipFile(const char* path);
    static bool isGZipBuffer(const unsigned char* buffer, uint32_t length);

    // Unpacked length, or -1 with a null buffer.
    static int32_t inflateKSZFile(const char* path, unsigned char** out);
    static int32_t inflateKSZBuffer(const unsigned char* buffer, uint32_t length,
                                    unsigned char** out);
    static bool isKSZFile(const char* path);
    static bool isKSZBuffer(const unsigned char* buffer, uint32_t length);

    // An index outside 0 to 3 is ignored.
    static void setPvrEncryptionKeyPart(int32_t index, uint32_t value);
    static void setPvrEncryptionKey(uint32_t keyPart1, uint32_t keyPart2, uint32_t keyPart3,
                                    uint32_t keyPart4);
    // The process-wide store; set from scripts on the main thread.
    static PvrEncryptionKey& pvrEncryptionKey();
};

} // namespace ks
