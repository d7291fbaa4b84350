/*
 * Opens one audio file through ExtAudioFile and hands out its frames as packed 16-bit samples,
 * which the platform converts to while reading. A successful open() sets the output format, the
 * frame size and the frame count that read(), readFull() and seek() work with, so it has to come
 * first; without it they refuse. The frame count is in the file's own rate, and as the output
 * keeps that rate, one frame number means the same position in all of them. close() puts the
 * decoder back to its unopened state, and both open() and the destructor call it.
 */
#include "kestrel/audio/apple/AudioDecoder.h"

#include "kestrel/audio/apple/AudioLog.h"

#include <cstring>

namespace ks {

namespace {
constexpr const char* TAG = "AudioDecoder";
} // namespace

AudioDecoder::AudioDecoder() = default;

AudioDecoder::~AudioDecoder() { close(); }

// A null or empty path is refused before close(), so a file that was already open stays open in
// that case. Past that check the old file is gone, whether or not the new one opens.
bool AudioDecoder::open(const char* path) {
    if (path == nullptr || strlen(path) == 0) {
        audio::printLine('E', TAG, 49,
                         "(path == nullptr || strlen(path) == 0) failed, message: Invalid path!");
        return false;
    }
    close();
    CFURLRef fileURL = CFURLCreateFromFileSystemRepresentation(
        reinterpret_cast<const uint8_t*>(path), static_cast<long>(strlen(path)), false);
    if (fileURL == nullptr) {
        audio::printLine('E', TAG, 54,
                         "(fileURL == nullptr) failed, message: Converting path to CFURLRef "
                         "failed!");
        return false;
    }
    bool ok = false;
    // The loop body runs once: each break leads to the shared end, where the URL is released and a
    // half-finished open is undone.
    do {
        const OSStatus status = ExtAudioFileOpenURL(fileURL, &_file);
        if (status != noErr) {
            audio::printLine('E', TAG, 57,
                             "(status != noErr) failed, message: ExtAudioFileOpenURL FAILED, "
                             "Error = %ld",
                             static_cast<long>(status));
            break;
        }
        AudioStreamBasicDescription fileFormat{};
        // The size is passed in as the room available and comes back as the bytes written, so it
        // is set again before the next property is read.
        uint32_t size = sizeof fileFormat;
        if (ExtAudioFileGetProperty(_file, kExtAudioFileProperty_FileDataFormat, &size,
                                    &fileFormat) != noErr) {
            break;
        }
        if (fileFormat.mChannelsPerFrame > 2) {
            audio::printLine('E', TAG, 65,
                             "(fileFormat.mChannelsPerFrame > 2) failed, message: Unsupported "
                             "Format, channel count is greater than stereo!");
            break;
        }
        // The frame size follows from the channel count: stereo gives 2 * 2 = 4 bytes, mono 2. In
        // linear PCM a packet is one frame, so both byte sizes are equal.
        _outputFormat = AudioStreamBasicDescription{};
        _outputFormat.mSampleRate = fileFormat.mSampleRate;
        _outputFormat.mFormatID = kAudioFormatLinearPCM;
        _outputFormat.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        _outputFormat.mBytesPerPacket = 2 * fileFormat.mChannelsPerFrame;
        _outputFormat.mFramesPerPacket = 1;
        _outputFormat.mBytesPerFrame = 2 * fileFormat.mChannelsPerFrame;
        _outputFormat.mChannelsPerFrame = fileFormat.mChannelsPerFrame;
        _outputFormat.mBitsPerChannel = 16;
        _sampleRate = static_cast<uint32_t>(fileFormat.mSampleRate);
        _channelCount = fileFormat.mChannelsPerFrame;
        _bytesPerFrame = 2 * fileFormat.mChannelsPerFrame;
        // Setting the client format makes ExtAudioFile decode to it on each read. It has to be in
        // place before the first read.
        if (ExtAudioFileSetProperty(_file, kExtAudioFileProperty_ClientDataFormat,
                                    sizeof _outputFormat, &_outputFormat) != noErr) {
            break;
        }
        int64_t totalFrames = 0;
        size = sizeof totalFrames;
        if (ExtAudioFileGetProperty(_file, kExtAudioFileProperty_FileLengthFrames, &size,
                                    &totalFrames) != noErr) {
            break;
        }
        if (totalFrames <= 0) {
            audio::printLine('E', TAG, 90,
                             "(totalFrames <= 0) failed, message: Total frames is 0, it's an "
                             "invalid audio file: %s",
                             path);
            break;
        }
        // Lengths beyond 32 bits keep their low part, as the frame counts are 32-bit.
        _totalFrames = static_cast<uint32_t>(totalFrames);
        _opened = true;
        ok = true;
    } while (false);
    CFRelease(fileURL);
    // On a failure after the file was opened, _file is set while _opened is still false; close()
    // goes by _file, so the handle is disposed of here too.
    if (!ok) close();
    return ok;
}

// May be called repeatedly or on a decoder that was not opened: the handle is tested and then
// cleared, so it is disposed of once.
void AudioDecoder::close() {
    if (_file != nullptr) {
        ExtAudioFileDispose(_file);
        _file = nullptr;
    }
    _opened = false;
    _totalFrames = 0;
    _bytesPerFrame = 0;
    _sampleRate = 0;
    _channelCount = 0;
}

uint32_t AudioDecoder::read(uint32_t framesToRead, char* pcmBuf) {
    if (!isOpened()) {
        audio::printLine('E', TAG, 122, "(!isOpened()) failed, message: decoder isn't openned");
        return 0;
    }
    if (framesToRead == INVALID_FRAME_INDEX) {
        audio::printLine('E', TAG, 123,
                         "(framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is "
                         "INVALID_FRAME_INDEX");
        return 0;
    }
    if (framesToRead == 0) {
        audio::printLine('E', TAG, 124, "(framesToRead == 0) failed, message: frameToRead is 0");
        return 0;
    }
    if (pcmBuf == nullptr) {
        audio::printLine('E', TAG, 125, "(pcmBuf == nullptr) failed, message: pcmBuf is nullptr");
        return 0;
    }
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = _outputFormat.mChannelsPerFrame;
    // The room in the buffer, in bytes: 1000 stereo frames are 1000 * 4 = 4000. The caller must
    // supply at least that much.
    list.mBuffers[0].mDataByteSize = framesToRead * _bytesPerFrame;
    list.mBuffers[0].mData = pcmBuf;
    // Goes in as the number of frames wanted and comes back as the number delivered, which is 0 at
    // the end of the file. A platform error also gives 0, so a caller can't tell the two apart.
    uint32_t frames = framesToRead;
    if (ExtAudioFileRead(_file, &frames, &list) != noErr) return 0;
    return frames;
}

uint32_t AudioDecoder::readFull(uint32_t framesToRead, char* pcmBuf) {
    uint32_t framesRead = 0;
    // Each pass asks for the rest and writes behind what is already there. With 1000 stereo frames
    // wanted and 600 delivered, the next read asks for 400 at byte 600 * 4 = 2400. A request for 0
    // frames skips the loop and so prints no error.
    while (framesRead < framesToRead) {
        const uint32_t got =
            read(framesToRead - framesRead, pcmBuf + size_t(framesRead) * _bytesPerFrame);
        if (got == 0) break;
        framesRead += got;
    }
    // An invalid count was refused by read(): there is no buffer of that size to zero.
    if (framesRead < framesToRead && pcmBuf != nullptr && framesToRead != INVALID_FRAME_INDEX) {
        // On a closed decoder _bytesPerFrame is 0, so this clears nothing and the buffer keeps its
        // contents.
        memset(pcmBuf + size_t(framesRead) * _bytesPerFrame, 0,
               size_t(framesToRead - framesRead) * _bytesPerFrame);
    }
    return framesRead;
}

bool AudioDecoder::seek(uint32_t frameOffset) {
    if (!isOpened()) {
        audio::printLine('E', TAG, 160, "(!isOpened()) failed, message: decoder isn't openned");
        return false;
    }
    if (frameOffset == INVALID_FRAME_INDEX) {
        audio::printLine('E', TAG, 161,
                         "(frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is "
                         "INVALID_FRAME_INDEX");
        return false;
    }
    // The offset is not compared with _totalFrames here; the platform call decides whether it is
    // accepted.
    return ExtAudioFileSeek(_file, frameOffset) == noErr;
}

} // namespace ks
