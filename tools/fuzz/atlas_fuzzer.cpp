// libFuzzer target: arbitrary bytes as atlas text (the memory form, which must stay inside
// the given length), then the region look-ups and the attachment loader over the result.
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/TextureLoader.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {
class NullLoader : public spine::TextureLoader {
public:
    void load(spine::AtlasPage& page, const spine::String&) override {
        page.setRendererObject(&page);
    }
    void unload(void*) override {}
};
} // namespace

float g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    NullLoader loader;
    spine::Atlas atlas(reinterpret_cast<const char*>(data), int(size), "dir", &loader);
    spine::AtlasAttachmentLoader attachments(&atlas);
    spine::Skin skin("fuzz");
    spine::Vector<spine::AtlasRegion*>& regions = atlas.getRegions();
    for (size_t i = 0; i < regions.size() && i < 8; ++i) {
        spine::RegionAttachment* region =
            attachments.newRegionAttachment(skin, "r", regions[i]->name);
        if (region != nullptr) {
            region->updateOffset();
            g_sink += region->getOffset()[0];
            delete region;
        }
        spine::MeshAttachment* mesh = attachments.newMeshAttachment(skin, "m", regions[i]->name);
        if (mesh != nullptr) {
            mesh->getRegionUVs().add(0.5f);
            mesh->getRegionUVs().add(0.5f);
            mesh->updateUVs();
            g_sink += mesh->getUVs()[0];
            delete mesh;
        }
    }
    atlas.flipV();
    return 0;
}
