#pragma once

#include <cstdint>

namespace ks {

// The shape of a file's PCM as the audio engine decodes it. All zero when the file could not be
// read.
struct PCMHeader {
    static constexpr uint32_t SIGNED_16 = 3; // audioFormat of every decoded file

    uint32_t totalFrames{0};
    uint32_t bytesPerFrame{0};
    uint32_t sampleRate{0};
    uint32_t channelCount{0};
    uint32_t audioFormat{0};
};

} // namespace ks
