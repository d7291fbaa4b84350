/*
 * Emulates the platform's extended audio-file calls on top of libsndfile. Opening turns a URL into
 * a handle that holds the libsndfile stream, the file's format and two lengths. The caller must
 * then set the 16-bit client format before the first read, and dispose of the handle when done.
 * Results come back as status codes, with the data in out parameters. The one state shared between
 * handles is a mutex-guarded table of length overrides, which is consulted while a file is being
 * opened.
 */
#include "platform-shims/audiotoolbox/ExtAudioFile.h"

#include "kestrel/foundation/UTF.h"

#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

// Holds the path as plain text, without checking that the file exists; that check waits until the
// open.
struct CFURLObject {
    std::string path;
};

struct OpaqueExtAudioFile {
    SNDFILE* sndfile{nullptr};
    // The length libsndfile found. Seeking is bounded by this one, while the length property
    // answers reportedFrames, which an override may make smaller.
    int64_t realFrames{0};
    int64_t reportedFrames{0};
    uint32_t channels{0};
    double sampleRate{0.0};
    uint32_t fileBitsPerChannel{0};
    AudioFormatFlags fileFlags{0};
    // Reads are refused until the client format has been accepted once; there is no way to unset
    // it.
    bool clientFormatSet{false};
};

namespace {

// Maps a path to the length it should report. The key is matched as exact text, so two spellings
// of the same file's path are two entries.
struct LengthOverrides {
    std::mutex mutex;
    std::unordered_map<std::string, int64_t> frames;
};

// The table is built on first use, so it is ready even for a caller that runs during static
// initialisation.
LengthOverrides& overrides() {
    static LengthOverrides instance;
    return instance;
}

// Bits and flags of the file's own samples, as the platform describes them.
void describeSubtype(int format, uint32_t* bits, AudioFormatFlags* flags) {
    // The mask drops the container and endian bits and keeps the sample encoding. A 16-bit WAV has
    // format 0x010002, which becomes 0x0002 and lands in the default case.
    switch (format & SF_FORMAT_SUBMASK) {
    // Unsigned samples must not carry the signed flag, so this case returns before the shared
    // assignment at the end, as the two floating-point cases do.
    case SF_FORMAT_PCM_U8:
        *bits = 8;
        *flags = kAudioFormatFlagIsPacked;
        return;
    case SF_FORMAT_PCM_S8: *bits = 8; break;
    case SF_FORMAT_PCM_24: *bits = 24; break;
    case SF_FORMAT_PCM_32: *bits = 32; break;
    case SF_FORMAT_FLOAT:
        *bits = 32;
        *flags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        return;
    case SF_FORMAT_DOUBLE:
        *bits = 64;
        *flags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        return;
    default: // 16-bit PCM and every compressed format decode to 16 bits here
        *bits = 16;
        break;
    }
    *flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
}

} // namespace

CFURLRef CFURLCreateFromFileSystemRepresentation(const uint8_t* buffer, long length,
                                                 bool /*isDirectory*/) {
    // The length is checked before the cast to size_t, where a negative value would turn into a
    // huge one.
    if (buffer == nullptr || length <= 0) return nullptr;
    const auto* text = reinterpret_cast<const char*>(buffer);
    if (!ks::utf::validateUTF8(text, static_cast<size_t>(length))) return nullptr;
    auto* url = new (std::nothrow) CFURLObject{std::string(text, static_cast<size_t>(length))};
    return url;
}

void CFRelease(CFURLRef url) { delete url; }

OSStatus ExtAudioFileOpenURL(CFURLRef url, ExtAudioFileRef* outFile) {
    // The out handle is cleared as soon as it can be written, so each later failure leaves the
    // caller with null and not a stale handle.
    if (outFile == nullptr) return kAudio_ParamError;
    *outFile = nullptr;
    if (url == nullptr) return kAudio_ParamError;
    struct stat st {};
    // A directory or device answers "not found" as well, because just regular files are accepted.
    // This also keeps a missing file apart from one that libsndfile cannot decode.
    if (stat(url->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kAudio_FileNotFoundError;

    // libsndfile wants the format field to be zero when a file is opened for reading, hence the
    // zeroed struct.
    SF_INFO info{};
    SNDFILE* sndfile = sf_open(url->path.c_str(), SFM_READ, &info);
    if (sndfile == nullptr) return kAudioFileUnsupportedFileTypeError;
    auto* file = new (std::nothrow) OpaqueExtAudioFile();
    if (file == nullptr) {
        // The stream has no owner yet at this point, so it is closed here by hand.
        sf_close(sndfile);
        return kAudio_ParamError;
    }
    file->sndfile = sndfile;
    file->realFrames = info.frames;
    file->reportedFrames = info.frames;
    file->channels = static_cast<uint32_t>(info.channels);
    file->sampleRate = static_cast<double>(info.samplerate);
    describeSubtype(info.format, &file->fileBitsPerChannel, &file->fileFlags);
    {
        LengthOverrides& lengths = overrides();
        std::lock_guard<std::mutex> lock(lengths.mutex);
        // The override is taken once, at open, and a handle that is already open keeps its length.
        // With 44100 real frames, an override of 40000 reports 40000, one of 50000 reports 44100
        // and one of -5 reports 0.
        const auto found = lengths.frames.find(url->path);
        if (found != lengths.frames.end()) {
            file->reportedFrames = std::clamp<int64_t>(found->second, 0, info.frames);
        }
    }
    *outFile = file;
    return noErr;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 uint32_t* ioPropertyDataSize, void* outPropertyData) {
    if (file == nullptr || ioPropertyDataSize == nullptr || outPropertyData == nullptr) {
        return kAudio_ParamError;
    }
    switch (propertyID) {
    case kExtAudioFileProperty_FileDataFormat:
    case kExtAudioFileProperty_ClientDataFormat: {
        // A larger buffer is accepted; on success the size is rewritten to the number of bytes
        // filled in.
        if (*ioPropertyDataSize < sizeof(AudioStreamBasicDescription)) {
            return kExtAudioFileError_InvalidPropertySize;
        }
        const bool client = propertyID == kExtAudioFileProperty_ClientDataFormat;
        // The client format is fixed, so it can be asked for before it has been set. A caller may
        // fetch it here and pass it straight back to the setter.
        const uint32_t bits = client ? 16 : file->fileBitsPerChannel;
        AudioStreamBasicDescription format{};
        format.mSampleRate = file->sampleRate;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags =
            client ? (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked) : file->fileFlags;
        // Samples are interleaved and uncompressed, so a packet is one frame. A 24-bit stereo file
        // gives 24 / 8 * 2 = 6 bytes for both.
        format.mBytesPerFrame = bits / 8 * file->channels;
        format.mBytesPerPacket = format.mBytesPerFrame;
        format.mFramesPerPacket = 1;
        format.mChannelsPerFrame = file->channels;
        format.mBitsPerChannel = bits;
        std::memcpy(outPropertyData, &format, sizeof format);
        *ioPropertyDataSize = sizeof format;
        return noErr;
    }
    case kExtAudioFileProperty_FileLengthFrames: {
        if (*ioPropertyDataSize < sizeof(int64_t)) return kExtAudioFileError_InvalidPropertySize;
        // Copying bytes puts no alignment demand on the caller's buffer.
        std::memcpy(outPropertyData, &file->reportedFrames, sizeof(int64_t));
        *ioPropertyDataSize = sizeof(int64_t);
        return noErr;
    }
    default: return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID,
                                 uint32_t propertyDataSize, const void* propertyData) {
    if (file == nullptr || propertyData == nullptr) return kAudio_ParamError;
    if (propertyID != kExtAudioFileProperty_ClientDataFormat) {
        return kExtAudioFileError_InvalidProperty;
    }
    // The size must match exactly here, unlike in the getter, which accepts more room than needed.
    if (propertyDataSize != sizeof(AudioStreamBasicDescription)) {
        return kExtAudioFileError_InvalidPropertySize;
    }
    AudioStreamBasicDescription format;
    std::memcpy(&format, propertyData, sizeof format);
    const AudioFormatFlags wanted = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Every field but the reserved one has to agree. For a stereo file at 44100 Hz that means 16
    // bits, 4 bytes per frame and per packet, 1 frame per packet and a rate of exactly 44100.
    const bool supported = format.mFormatID == kAudioFormatLinearPCM &&
                           format.mFormatFlags == wanted && format.mBitsPerChannel == 16 &&
                           format.mChannelsPerFrame == file->channels &&
                           format.mBytesPerFrame == 2 * file->channels &&
                           format.mBytesPerPacket == format.mBytesPerFrame &&
                           format.mFramesPerPacket == 1 && format.mSampleRate == file->sampleRate;
    if (!supported) return kExtAudioFileError_InvalidDataFormat;
    file->clientFormatSet = true;
    return noErr;
}

OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioNumberFrames, AudioBufferList* ioData) {
    if (file == nullptr || ioNumberFrames == nullptr || ioData == nullptr ||
        ioData->mNumberBuffers != 1 || ioData->mBuffers[0].mData == nullptr) {
        return kAudio_ParamError;
    }
    // Without a client format the samples would come in the file's format, which we do not
    // convert to.
    if (!file->clientFormatSet) return kExtAudioFileError_InvalidDataFormat;
    AudioBuffer& buffer = ioData->mBuffers[0];
    // The samples are interleaved into one buffer, so its channel count must be the file's own.
    if (buffer.mNumberChannels != file->channels) return kAudio_ParamError;
    const uint32_t bytesPerFrame = 2 * file->channels;
    // Whole frames that fit; leftover bytes stay unused. A stereo buffer of 4096 bytes has room
    // for 4096 / 4 = 1024 frames, so a request for 2000 is cut to 1024.
    const uint32_t room = buffer.mDataByteSize / bytesPerFrame;
    const uint32_t wanted = std::min(*ioNumberFrames, room);
    sf_count_t got = 0;
    // This call counts frames, not single samples, and converts the file's own encoding to 16 bits
    // on the way.
    if (wanted > 0) got = sf_readf_short(file->sndfile, static_cast<short*>(buffer.mData), wanted);
    if (got < 0) got = 0;
    *ioNumberFrames = static_cast<uint32_t>(got);
    // The byte size shrinks to what was delivered: 100 stereo frames leave 400. A caller reusing
    // the list must restore the full size before the next read, or that read is limited to 100
    // frames.
    buffer.mDataByteSize = static_cast<uint32_t>(got) * bytesPerFrame;
    return noErr;
}

OSStatus ExtAudioFileSeek(ExtAudioFileRef file, int64_t frameOffset) {
    if (file == nullptr) return kAudio_ParamError;
    // The end itself is a valid target; a read from there delivers 0 frames.
    if (frameOffset < 0 || frameOffset > file->realFrames) return kExtAudioFileError_InvalidSeek;
    if (sf_seek(file->sndfile, frameOffset, SEEK_SET) < 0) return kExtAudioFileError_InvalidSeek;
    return noErr;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
    if (file == nullptr) return kAudio_ParamError;
    sf_close(file->sndfile);
    delete file;
    return noErr;
}

namespace shim {

void AudioFileLengthOverrides::setReportedLength(const std::string& path, int64_t frames) {
    LengthOverrides& lengths = overrides();
    std::lock_guard<std::mutex> lock(lengths.mutex);
    // The value is stored as given and limited at open, when the real length is known. A second
    // call for the same path replaces the first.
    lengths.frames[path] = frames;
}

void AudioFileLengthOverrides::clear() {
    LengthOverrides& lengths = overrides();
    std::lock_guard<std::mutex> lock(lengths.mutex);
    lengths.frames.clear();
}

} // namespace shim
