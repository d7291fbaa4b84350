// libFuzzer target: arbitrary bytes as a binary skeleton file, read against an atlas that has
// the regions of the seed skeletons, then posed once when the read succeeds.
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonData.h"

#include "tests/support/spine/SkeletonFixtures.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    static const std::string atlasText = kstest::spine::atlasFor(kstest::spine::fullSkeleton());
    static spine::Atlas atlas(atlasText.data(), int(atlasText.size()), "", nullptr);
    spine::AtlasAttachmentLoader loader(&atlas);
    spine::SkeletonBinary reader(&loader);
    std::unique_ptr<spine::SkeletonData> skeletonData(reader.readSkeletonData(data, int(size)));
    if (skeletonData != nullptr) {
        spine::Skeleton skeleton(skeletonData.get());
        skeleton.updateWorldTransform();
    }
    return 0;
}
