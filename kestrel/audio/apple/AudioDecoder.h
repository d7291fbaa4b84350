#pragma once

#include "platform-shims/audiotoolbox/ExtAudioFile.h"

#include <cstdint>

namespace ks {

// Reads one audio file as signed 16-bit interleaved PCM at the file's own rate, mono or stereo.
// One thread at a time.
class AudioDecoder final {
public:
    static constexpr uint32_t INVALID_FRAME_INDEX = 0xFFFFFFFFu;

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // A full path; false (with its line) when the file cannot be opened, has more than two
    // channels or no frames.
    bool open(const char* path);
    void close();
    bool isOpened() const { return _opened; }

    // One platform read of up to `framesToRead` frames; 0 on a refusal or a platform error.
    uint32_t read(uint32_t framesToRead, char* pcmBuf);
    // Reads until `framesToRead` frames are in or a read gives 0; zeroes what is left unfilled.
    uint32_t readFull(uint32_t framesToRead, char* pcmBuf);
    bool seek(uint32_t frameOffset);

    uint32_t getTotalFrames() const { return _totalFrames; }
    uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    uint32_t getSampleRate() const { return _sampleRate; }
    uint32_t getChannelCount() const { return _channelCount; }

private:
    bool _opened{false};
    ExtAudioFileRef _file{nullptr};
    uint32_t _totalFrames{0};
    uint32_t _bytesPerFrame{0};
    uint32_t _sampleRate{0};
    uint32_t _channelCount{0};
    AudioStreamBasicDescription _outputFormat{};
};

} // namespace ks
