#pragma once

// Atlas texts written for the tests; the fuzz seeds and benchmarks use them too.
#include <string>

namespace kstest::spine {

// Two pages: rotated, split and padded regions, "\r\n" line ends on the second page.
inline const char* const TWO_PAGE_ATLAS =
    "hero.png\n"
    "size: 64, 32\n"
    "format: RGBA8888\n"
    "filter: MipMap,Linear\n"
    "repeat: x\n"
    "arm\n"
    "  rotate: true\n"
    "  xy: 2, 4\n"
    "  size: 10, 20\n"
    "  split: 1, 2, 3, 4\n"
    "  orig: 12, 22\n"
    "  offset: 1, 1\n"
    "  index: -1\n"
    "leg \n"
    "  rotate: 270\n"
    "  xy: 0, 0\n"
    "  size: 8, 16\n"
    "  split: 1, 2, 3, 4\n"
    "  pad: 5, 6, 7, 8\n"
    "  orig: 8, 16\n"
    "  offset: 0, 0\n"
    "  index: 3\n"
    "\n"
    "extra.png\r\n"
    "size: 32,32\r\n"
    "format: RGB\r\n"
    "filter: Nearest,Nearest\r\n"
    "repeat: none\r\n"
    "arm\r\n"
    "  rotate: 90\r\n"
    "  xy: 0, 0\r\n"
    "  size: 4, 8\r\n"
    "  orig: 4, 8\r\n"
    "  offset: 0, 0\r\n"
    "  index: 7";

// One page of count regions named "r0", "r1", ..., each 16 x 16.
inline std::string atlasOfRegions(int count) {
    std::string text =
        "page.png\nsize: 2048, 2048\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n";
    for (int i = 0; i < count; ++i) {
        const std::string x = std::to_string((i % 128) * 16), y = std::to_string((i / 128) * 16);
        text += "r" + std::to_string(i) + "\n  rotate: false\n  xy: " + x + ", " + y +
                "\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n  index: -1\n";
    }
    return text;
}

} // namespace kstest::spine
