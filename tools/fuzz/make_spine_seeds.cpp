// Writes the seeds of the skeletal-runtime fuzz targets from the texts and writers of the
// tests: make_spine_seeds <seed root> (folders atlas, skeleton_binary, spine_json, skeleton_json,
// spine_bindings).
#include "tests/support/spine/AtlasTexts.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <fstream>
#include <string>

namespace {
void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string root = argv[1];
    using namespace kstest::spine;
    write(root + "/atlas/two_pages.atlas", TWO_PAGE_ATLAS);
    write(root + "/atlas/regions.atlas", atlasOfRegions(20));
    const SkeletonDesc full = fullSkeleton();
    const SkeletonDesc plain = [] {
        SkeletonDesc d = fullSkeleton();
        d.nonessential = false;
        return d;
    }();
    const SkeletonDesc small = largeSkeleton(3, 2);
    int n = 0;
    for (const SkeletonDesc* desc : {&full, &plain, &small}) {
        const std::string name = "skeleton" + std::to_string(n++);
        const std::vector<uint8_t> binary = writeBinary(*desc);
        write(root + "/skeleton_binary/" + name + ".skel",
              std::string(binary.begin(), binary.end()));
        const std::string json = writeJson(*desc);
        write(root + "/spine_json/" + name + ".json", json);
        write(root + "/skeleton_json/" + name + ".json", json);
        // The bindings target: the atlas text, a zero byte, then the binary skeleton.
        write(root + "/spine_bindings/" + name + ".bin",
              atlasFor(*desc) + std::string(1, '\0') + std::string(binary.begin(), binary.end()));
        // ... or the JSON skeleton, for the registered-data path.
        write(root + "/spine_bindings/" + name + "_json.bin",
              atlasFor(*desc) + std::string(1, '\0') + json);
    }
    return 0;
}
