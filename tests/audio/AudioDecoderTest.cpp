/*
 * Checks the audio decoder: opening files, reading and seeking in 16-bit interleaved PCM, and the
 * log line written on each refusal. The tests generate small WAV files whose samples can be
 * recomputed with fixtureSample(), so decoded data is compared by frame and channel. The failure
 * tests are tables that compare the captured output as a whole, which means that an extra line
 * fails as surely as a wrong one. A decoder has to be opened before it can read or seek, and
 * closing it resets what it reports.
 */
#include "kestrel/audio/apple/AudioDecoder.h"

#include "platform-shims/audiotoolbox/ExtAudioFile.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kstest::fixtureSample;

class AudioDecoderTest : public kstest::AudioTest {};

TEST_F(AudioDecoderTest, OpensMonoAndStereoAsInterleaved16Bit) {
    struct Case {
        uint32_t channels;
        uint32_t rate;
        uint32_t frames;
    };
    // Both cases write to the same file name, so the second pass replaces the first file. The
    // first decoder has been closed by then.
    for (const Case& c : {Case{1, 22050, 1000}, Case{2, 44100, 3000}}) {
        SCOPED_TRACE(c.channels);
        const std::string path = fullPath(wav("f.wav", c.channels, c.rate, c.frames));
        ks::AudioDecoder decoder;
        ASSERT_TRUE(decoder.open(path.c_str()));
        EXPECT_EQ(decoder.getTotalFrames(), c.frames);
        // Two bytes per sample and channel: 2 for mono, 4 for stereo.
        EXPECT_EQ(decoder.getBytesPerFrame(), 2 * c.channels);
        EXPECT_EQ(decoder.getSampleRate(), c.rate);
        EXPECT_EQ(decoder.getChannelCount(), c.channels);

        // Past the end readFull zeroes what it could not fill.
        std::vector<int16_t> pcm(size_t(c.frames + 10) * c.channels, 0x55);
        // Asks for 10 frames more than the file has and gets back the real count. The buffer
        // starts out as 0x55, so the zero at its end must have been written by readFull().
        EXPECT_EQ(decoder.readFull(c.frames + 10, reinterpret_cast<char*>(pcm.data())), c.frames);
        for (uint32_t frame : {0u, 1u, c.frames - 1}) {
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                // Frames are interleaved: in stereo, frame 1 of channel 1 is element 1 * 2 + 1 =
                // 3.
                EXPECT_EQ(pcm[size_t(frame) * c.channels + ch], fixtureSample(frame, ch));
            }
        }
        EXPECT_EQ(pcm.back(), 0);

        // Asserted because the next read depends on it. One frame is left after this position, so
        // a request for 5 returns 1, and last has room for just that one stereo frame.
        ASSERT_TRUE(decoder.seek(c.frames - 1));
        int16_t last[2] = {};
        EXPECT_EQ(decoder.read(5, reinterpret_cast<char*>(last)), 1u);
        EXPECT_EQ(last[0], fixtureSample(c.frames - 1, 0));
        decoder.close();
        EXPECT_FALSE(decoder.isOpened());
        EXPECT_EQ(decoder.getTotalFrames(), 0u);
    }
}

TEST_F(AudioDecoderTest, RefusesFilesItCannotPlayWithTheirLines) {
    wav("three.wav", 3, 44100, 100);
    wav("empty.wav", 1, 44100, 0);
    kstest::writeTruncatedHeaderWav(_root / "cut.wav");
    // The byte 0xff cannot occur in valid UTF-8, so the path fails while it is being converted,
    // before a file is looked for.
    const std::string badUtf8 = fullPath("bad\xff.wav");
    struct Case {
        std::string path;
        std::string line;
    };
    // The cases follow the order of the checks: the path itself, its conversion, opening the file,
    // the channel count and last the length. The numbers in parentheses are part of the compared
    // text, so a change to them in the decoder's output has to be repeated here.
    const Case cases[] = {
        {"",
         "E/AudioDecoder (49): (path == nullptr || strlen(path) == 0) failed, message: "
         "Invalid path!"},
        {badUtf8,
         "E/AudioDecoder (54): (fileURL == nullptr) failed, message: Converting path "
         "to CFURLRef failed!"},
        {fullPath("missing.wav"),
         "E/AudioDecoder (57): (status != noErr) failed, message: "
         "ExtAudioFileOpenURL FAILED, Error = -43"},
        {fullPath("cut.wav"),
         "E/AudioDecoder (57): (status != noErr) failed, message: "
         "ExtAudioFileOpenURL FAILED, Error = 1954115647"},
        {fullPath("three.wav"),
         "E/AudioDecoder (65): (fileFormat.mChannelsPerFrame > 2) failed, "
         "message: Unsupported Format, channel count is greater than "
         "stereo!"},
        {fullPath("empty.wav"),
         "E/AudioDecoder (90): (totalFrames <= 0) failed, message: Total "
         "frames is 0, it's an invalid audio file: " +
             fullPath("empty.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh decoder for each case keeps one failure from affecting the next.
        ks::AudioDecoder decoder;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(decoder.open(c.path.c_str()));
        // Compares the complete output, so a refusal must log exactly one line and stop at the
        // first failed check.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line + "\n");
        // The last cases fail after the file itself could be opened, and even then the decoder
        // must not count as open.
        EXPECT_FALSE(decoder.isOpened());
    }
}

TEST_F(AudioDecoderTest, RefusesBadReadsAndSeeksWithTheirLines) {
    const std::string path = fullPath(wav("f.wav", 2, 44100, 100));
    // Never opened, so its calls fail on the open check although their other arguments are valid.
    ks::AudioDecoder closed;
    ks::AudioDecoder open;
    ASSERT_TRUE(open.open(path.c_str()));
    char buffer[64] = {};
    struct Case {
        // Returns true when the decoder refused the call: a read that gives 0 frames or a seek
        // that gives false.
        std::function<bool()> call;
        const char* line;
    };
    // Each call breaks a single rule, so only one check can write a line. The 64-byte buffer is
    // never filled, since the reads are refused before decoding.
    const Case cases[] = {
        {[&] { return closed.read(1, buffer) == 0; },
         "E/AudioDecoder (122): (!isOpened()) failed, message: decoder isn't openned"},
        {[&] { return open.read(ks::AudioDecoder::INVALID_FRAME_INDEX, buffer) == 0; },
         "E/AudioDecoder (123): (framesToRead == INVALID_FRAME_INDEX) failed, message: "
         "frameToRead is INVALID_FRAME_INDEX"},
        {[&] { return open.read(0, buffer) == 0; },
         "E/AudioDecoder (124): (framesToRead == 0) failed, message: frameToRead is 0"},
        {[&] { return open.read(1, nullptr) == 0; },
         "E/AudioDecoder (125): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr"},
        {[&] { return !closed.seek(0); },
         "E/AudioDecoder (160): (!isOpened()) failed, message: decoder isn't openned"},
        {[&] { return !open.seek(ks::AudioDecoder::INVALID_FRAME_INDEX); },
         "E/AudioDecoder (161): (frameOffset == INVALID_FRAME_INDEX) failed, message: "
         "frameIndex is INVALID_FRAME_INDEX"},
        // readFull of an invalid count refuses without touching the buffer.
        {[&] { return open.readFull(ks::AudioDecoder::INVALID_FRAME_INDEX, buffer) == 0; },
         "E/AudioDecoder (123): (framesToRead == INVALID_FRAME_INDEX) failed, message: "
         "frameToRead is INVALID_FRAME_INDEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    }
    // The file has 100 frames, so 101 lies past its end. This stands apart from the table because
    // only the result is checked here, not the output.
    EXPECT_FALSE(open.seek(101)) << "past the end of the file";
}

// A data chunk that claims more than the file holds: only the frames present are read.
TEST_F(AudioDecoderTest, TruncatedDataReadsOnlyWhatIsThere) {
    // The last two arguments are the frames really written, 400, and the frames that the header
    // claims, 1000.
    const std::string path = fullPath(wav("short.wav", 2, 44100, 400, 1000));
    ks::AudioDecoder decoder;
    ASSERT_TRUE(decoder.open(path.c_str()));
    // The total follows the data that is present, not the claim in the header.
    EXPECT_EQ(decoder.getTotalFrames(), 400u);
    std::vector<int16_t> pcm(2000, 7);
    // 1000 stereo frames fill the 2000 samples of the buffer. The 400 real frames take elements 0
    // to 799, so 799 is channel 1 of frame 399 and 800 is the first one zeroed. Filling with 7
    // beforehand makes that zero visible.
    EXPECT_EQ(decoder.readFull(1000, reinterpret_cast<char*>(pcm.data())), 400u);
    EXPECT_EQ(pcm[799], fixtureSample(399, 1));
    EXPECT_EQ(pcm[800], 0);
}

} // namespace
