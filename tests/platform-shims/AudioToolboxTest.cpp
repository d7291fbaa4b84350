/*
 * Tests the extended audio file calls against small WAV files written on the spot. Because sample
 * values follow from the frame index, a read after a seek shows exactly which frames came back.
 * The needed order is open, set a client format, then seek and read, and finally dispose. The
 * fixture makes the file for each test and afterwards clears the length overrides, which are kept
 * outside it.
 */
#include "platform-shims/audiotoolbox/ExtAudioFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A 16-bit PCM WAV whose samples are the frame index (channel 0) and its negation (channel 1).
void writeRampWav(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
                  uint32_t frames) {
    std::vector<uint8_t> bytes;
    // Appends the lowest size bytes of value, least significant first, as WAV requires: 500 in two
    // bytes becomes F4 01.
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
    };
    const uint32_t dataBytes = frames * channels * 2;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk header make 36. With 500 stereo frames the data is 2000 bytes and the
    // field 2036.
    put(36 + dataBytes, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (uint16_t channel = 0; channel < channels; ++channel) {
            put(uint16_t(channel == 0 ? int16_t(frame) : int16_t(-int16_t(frame))), 2);
        }
    }
    kstest::writeBytes(path, bytes);
}

// The caller owns the returned URL and must release it. It is null when the path cannot be
// converted.
CFURLRef urlOf(const std::string& path) {
    return CFURLCreateFromFileSystemRepresentation(reinterpret_cast<const uint8_t*>(path.data()),
                                                   long(path.size()), false);
}

class AudioToolboxTest : public testing::Test {
protected:
    void SetUp() override {
        _root = kstest::makeTempDir("ks-audiotoolbox");
        ASSERT_FALSE(_root.empty());
        _path = (_root / "ramp.wav").string();
        writeRampWav(_path, 2, 22050, 500);
    }
    void TearDown() override {
        shim::AudioFileLengthOverrides::clear();
        std::filesystem::remove_all(_root);
    }
    // Returns null on failure and leaves the reason in _status, which the next call overwrites.
    // The path must convert to a URL, because CFRelease must not be given null.
    ExtAudioFileRef open(const std::string& path) {
        CFURLRef url = urlOf(path);
        ExtAudioFileRef file = nullptr;
        _status = ExtAudioFileOpenURL(url, &file);
        CFRelease(url);
        return file;
    }
    static AudioStreamBasicDescription clientFormat(uint32_t channels, double rate) {
        AudioStreamBasicDescription format{};
        format.mSampleRate = rate;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        // Uncompressed audio has one frame per packet, so both sizes are equal: 4 bytes for two
        // 16-bit channels.
        format.mBytesPerPacket = format.mBytesPerFrame = 2 * channels;
        format.mFramesPerPacket = 1;
        format.mChannelsPerFrame = channels;
        format.mBitsPerChannel = 16;
        return format;
    }

    std::filesystem::path _root;
    std::string _path;
    OSStatus _status{noErr};
};

TEST_F(AudioToolboxTest, ReadsAndSeeksSixteenBitFrames) {
    ExtAudioFileRef file = open(_path);
    ASSERT_EQ(_status, noErr);
    AudioStreamBasicDescription format{};
    uint32_t size = sizeof format;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &format),
              noErr);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mSampleRate, 22050.0);
    EXPECT_EQ(format.mBitsPerChannel, 16u);
    int64_t frames = 0;
    size = sizeof frames;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames),
              noErr);
    EXPECT_EQ(frames, 500);

    // Reads need a client format: 16-bit at the file's own rate and channels only.
    int16_t pcm[2 * 8] = {};
    // One interleaved buffer of two channels, 32 bytes long, which holds exactly 8 frames.
    AudioBufferList list{1, {{2, sizeof pcm, pcm}}};
    uint32_t count = 8;
    EXPECT_EQ(ExtAudioFileRead(file, &count, &list), kExtAudioFileError_InvalidDataFormat);
    const AudioStreamBasicDescription resampled = clientFormat(2, 44100);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat,
                                      sizeof resampled, &resampled),
              kExtAudioFileError_InvalidDataFormat);
    const AudioStreamBasicDescription client = clientFormat(2, 22050);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client,
                                      &client),
              noErr);

    ASSERT_EQ(ExtAudioFileSeek(file, 496), noErr);
    count = 8;
    ASSERT_EQ(ExtAudioFileRead(file, &count, &list), noErr);
    // The count goes in as the frames wanted and comes out as the frames read. From 496 of 500
    // that is 4 frames or 16 bytes, so the last sample, pcm[7], is channel 1 of frame 499.
    EXPECT_EQ(count, 4u) << "only four frames are left";
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 16u);
    EXPECT_EQ(pcm[0], 496);
    EXPECT_EQ(pcm[7], -499);
    count = 8;
    // The previous read lowered this to 16, so the full capacity is restored before asking for 8
    // frames again. At the end a read succeeds with a count of 0.
    list.mBuffers[0].mDataByteSize = sizeof pcm;
    ASSERT_EQ(ExtAudioFileRead(file, &count, &list), noErr);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(ExtAudioFileSeek(file, 500), noErr) << "the end itself is a position";
    EXPECT_EQ(ExtAudioFileSeek(file, 501), kExtAudioFileError_InvalidSeek);
    EXPECT_EQ(ExtAudioFileSeek(file, -1), kExtAudioFileError_InvalidSeek);
    EXPECT_EQ(ExtAudioFileDispose(file), noErr);
}

TEST_F(AudioToolboxTest, ReportedLengthCanFallShortOfTheFrames) {
    // The override is keyed by path and set before the file is opened.
    shim::AudioFileLengthOverrides::setReportedLength(_path, 300);
    ExtAudioFileRef file = open(_path);
    ASSERT_EQ(_status, noErr);
    int64_t frames = 0;
    uint32_t size = sizeof frames;
    ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames);
    EXPECT_EQ(frames, 300);
    const AudioStreamBasicDescription client = clientFormat(2, 22050);
    ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
    ASSERT_EQ(ExtAudioFileSeek(file, 300), noErr);
    std::vector<int16_t> pcm(2 * 400);
    AudioBufferList list{1, {{2, uint32_t(pcm.size() * 2), pcm.data()}}};
    uint32_t count = 400;
    ASSERT_EQ(ExtAudioFileRead(file, &count, &list), noErr);
    // 500 real frames less the 300 skipped leave 200. A reader that wants all the audio must go on
    // until the count is 0 instead of stopping at the reported length.
    EXPECT_EQ(count, 200u) << "the frames past the reported end are still there";
    ExtAudioFileDispose(file);
}

TEST_F(AudioToolboxTest, RefusesWhatItCannotOpen) {
    // Neither an empty path nor one that is not valid UTF-8 gives a URL, so these stop before the
    // open helper.
    EXPECT_EQ(urlOf(""), nullptr);
    EXPECT_EQ(urlOf("/tmp/bad\xff"), nullptr);
    kstest::writeFile(_root / "text.wav", "not audio at all");
    // A directory gives the same status as a missing file, while the text file is refused for its
    // content despite its .wav name.
    const std::pair<std::string, OSStatus> cases[] = {
        {(_root / "missing.wav").string(), kAudio_FileNotFoundError},
        {_root.string(), kAudio_FileNotFoundError},
        {(_root / "text.wav").string(), kAudioFileUnsupportedFileTypeError},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open(path), nullptr);
        EXPECT_EQ(_status, status);
    }
    ExtAudioFileRef none = nullptr;
    // Called directly, since the open helper would release the null URL.
    EXPECT_EQ(ExtAudioFileOpenURL(nullptr, &none), kAudio_ParamError);
}

} // namespace
