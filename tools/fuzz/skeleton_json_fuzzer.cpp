// libFuzzer target: arbitrary bytes as a JSON skeleton file (exactly the input's length), read
// against an atlas that has the regions of the seed skeletons, then posed once when read.
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"

#include "tests/support/spine/SkeletonFixtures.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string atlasText = kstest::spine::atlasFor(kstest::spine::fullSkeleton());
    static spine::Atlas atlas(atlasText.data(), int(atlasText.size()), "", nullptr);
    spine::AtlasAttachmentLoader loader(&atlas);
    spine::SkeletonJson reader(&loader);
    std::unique_ptr<spine::SkeletonData> skeletonData(
        reader.readSkeletonData(reinterpret_cast<const char*>(data), size));
    if (skeletonData != nullptr) {
        spine::Skeleton skeleton(skeletonData.get());
        skeleton.updateWorldTransform();
    }
    return 0;
}
