#pragma once

// Image and compression fixtures for the tests: the shared encoders, with a failed encode
// reported as a test failure.

#include "tools/fixtures/ImageFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::test {

using fixtures::Bytes;
using fixtures::cmipContainer;
using fixtures::encodeJpeg;
using fixtures::encodeLosslessWebpRgba;
using fixtures::encodeWebpRgb;
using fixtures::kszContainer;
using fixtures::PngFixture;
using fixtures::putLittleEndian32;
using fixtures::rgbaPattern;

inline Bytes encodePng(const PngFixture& fixture) {
    Bytes out = fixtures::writePng(fixture);
    if (out.empty()) ADD_FAILURE() << "libpng could not write the fixture";
    return out;
}

inline Bytes encodeRgbaPng(uint32_t width, uint32_t height, const Bytes& rgba) {
    return encodePng({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, {}, {}, -1});
}

// windowBits 15: zlib wrapper; 31: gzip wrapper.
inline Bytes deflateBytes(const Bytes& plain, int windowBits = 15) {
    Bytes out = fixtures::deflateBytes(plain, windowBits);
    EXPECT_FALSE(out.empty()) << "zlib could not deflate the fixture";
    return out;
}

inline Bytes kszWrap(const Bytes& plain) {
    return kszContainer("KSZ!", 0, 0, uint32_t(plain.size()), deflateBytes(plain));
}

// The engine log line of a warning, without its time prefix.
inline std::string warnLine(const std::string& message) { return "[WARN]: " + message + "\n"; }

} // namespace ks::test
