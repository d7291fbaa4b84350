// Writes the seeds of the skeletal-runtime fuzz targets from the texts and writers of the
// tests: make_spine_seeds <atlas seed folder>
#include "tests/support/spine/AtlasTexts.h"

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string atlas = argv[1];
    std::ofstream(atlas + "/two_pages.atlas", std::ios::binary) << kstest::spine::TWO_PAGE_ATLAS;
    std::ofstream(atlas + "/regions.atlas", std::ios::binary) << kstest::spine::atlasOfRegions(20);
    return 0;
}
