#pragma once

#include <cstdint>
#include <string>

// The extended audio-file service, as far as the audio decoder uses it: open a file by URL, read
// its data format and length, ask for 16-bit signed interleaved PCM at the file's own rate and
// channel count, read and seek by frame. Backed by libsndfile (WAV, AIFF, FLAC, Ogg Vorbis ...).
// One file handle is used by one thread at a time; different handles are independent.

using OSStatus = int32_t;
using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;
using ExtAudioFilePropertyID = uint32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudio_FileNotFoundError = -43;
inline constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
inline constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;
inline constexpr OSStatus kExtAudioFileError_InvalidDataFormat = -66566;
inline constexpr OSStatus kExtAudioFileError_InvalidSeek = -66569;
inline constexpr OSStatus kAudioFileUnsupportedFileTypeError = 0x7479703F; // 'typ?'

constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;

// Properties: the file's own format, the format reads deliver, the length in frames (int64_t).
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = fourCharCode("ffmt");
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat =
    fourCharCode("cfmt");
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileLengthFrames =
    fourCharCode("#frm");

struct AudioStreamBasicDescription {
    double mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

// A file URL. Made from a file-system path; null for an empty path or one that is not UTF-8.
struct CFURLObject;
using CFURLRef = CFURLObject*;
CFURLRef CFURLCreateFromFileSystemRepresentation(const uint8_t* buffer, long length,
                                                 bool isDirectory);
void CFRelease(CFURLRef url);

struct OpaqueExtAudioFile;
using ExtAudioFileRef = OpaqueExtAudioFile*;

// A missing file answers kAudio_FileNotFoundError, one libsndfile cannot read
// kAudioFileUnsupportedFileTypeError; *outFile is null then.
OSStatus ExtAudioFileOpenURL(CFURLRef url, ExtAudioFileRef* outFile);
// *ioPropertyDataSize must hold the property's size (40, or 8 for the length).
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 uint32_t* ioPropertyDataSize, void* outPropertyData);
// Only the client format can be set, and only to 16-bit signed packed linear PCM at the file's
// rate and channel count (no conversion is done); anything else answers InvalidDataFormat.
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 uint32_t propertyDataSize, const void* propertyData);
// Reads up to *ioNumberFrames frames (and no more than the buffer holds) into the one buffer of
// the list; *ioNumberFrames becomes the count delivered, 0 at the end of the file.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioNumberFrames, AudioBufferList* ioData);
// Frame 0 up to the real end of the file (which may lie past the reported length).
OSStatus ExtAudioFileSeek(ExtAudioFileRef file, int64_t frameOffset);
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

namespace shim {

// The length a file reports, for tests: files opened at `path` afterwards report `frames` as
// their length (capped at the real one) while still reading their real frames, as some encoded
// files do on the platform. Safe from any thread.
class AudioFileLengthOverrides {
public:
    static void setReportedLength(const std::string& path, int64_t frames);
    static void clear();
};

} // namespace shim
