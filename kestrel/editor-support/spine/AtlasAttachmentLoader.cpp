/*
 * Creates attachments for a skeleton from the regions of an atlas. Region and mesh attachments
 * look up their region by path and receive its texture coordinates and sizes; the other kinds draw
 * on no region and are simply allocated. The atlas keeps ownership of the regions, so it must
 * outlive the attachments that refer to them.
 */
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"

#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"

namespace spine {

SPINE_RTTI_IMPL(AtlasAttachmentLoader, AttachmentLoader)

AtlasAttachmentLoader::AtlasAttachmentLoader(Atlas* atlas) : _atlas(atlas) {}
AtlasAttachmentLoader::~AtlasAttachmentLoader() = default;

AtlasRegion* AtlasAttachmentLoader::findRegion(const String& name) {
    // Without an atlas each lookup counts as not found, so region and mesh creation return null.
    return _atlas != nullptr ? _atlas->findRegion(name) : nullptr;
}

RegionAttachment* AtlasAttachmentLoader::newRegionAttachment(Skin&, const String& name,
                                                             const String& path) {
    // The path selects the region, while the name only labels the attachment, so several
    // attachments can share one region.
    AtlasRegion* region = findRegion(path);
    // Checked before allocating, so a missing region leaves nothing to free; the caller has to
    // handle the null.
    if (region == nullptr) return nullptr;
    auto* attachment = new (__FILE__, __LINE__) RegionAttachment(name);
    // Stores the region itself, not its page; the texture is reached through the region's page.
    attachment->setRendererObject(region);
    attachment->setUVs(region->u, region->v, region->u2, region->v2, region->rotate);
    attachment->setRegionOffsetX(region->offsetX);
    attachment->setRegionOffsetY(region->offsetY);
    attachment->setRegionWidth(float(region->width));
    attachment->setRegionHeight(float(region->height));
    attachment->setRegionOriginalWidth(float(region->originalWidth));
    attachment->setRegionOriginalHeight(float(region->originalHeight));
    return attachment;
}

MeshAttachment* AtlasAttachmentLoader::newMeshAttachment(Skin&, const String& name,
                                                         const String& path) {
    AtlasRegion* region = findRegion(path);
    if (region == nullptr) return nullptr;
    auto* attachment = new (__FILE__, __LINE__) MeshAttachment(name);
    attachment->setRendererObject(region);
    // Only the region's bounds and rotation are handed over; unlike setUVs above, no call here
    // takes them all together. The angle goes along too, as the flag covers 90 degrees only.
    attachment->setRegionU(region->u);
    attachment->setRegionV(region->v);
    attachment->setRegionU2(region->u2);
    attachment->setRegionV2(region->v2);
    attachment->setRegionRotate(region->rotate);
    attachment->setRegionDegrees(region->degrees);
    attachment->setRegionOffsetX(region->offsetX);
    attachment->setRegionOffsetY(region->offsetY);
    attachment->setRegionWidth(float(region->width));
    attachment->setRegionHeight(float(region->height));
    attachment->setRegionOriginalWidth(float(region->originalWidth));
    attachment->setRegionOriginalHeight(float(region->originalHeight));
    return attachment;
}

// Needs no texture, so unlike the two methods above it does not consult the atlas and has no
// not-found case.
BoundingBoxAttachment* AtlasAttachmentLoader::newBoundingBoxAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) BoundingBoxAttachment(name);
}

PathAttachment* AtlasAttachmentLoader::newPathAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) PathAttachment(name);
}

PointAttachment* AtlasAttachmentLoader::newPointAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) PointAttachment(name);
}

ClippingAttachment* AtlasAttachmentLoader::newClippingAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) ClippingAttachment(name);
}

// Empty because the creation methods above already do all the set-up this loader performs.
void AtlasAttachmentLoader::configureAttachment(Attachment*) {}

} // namespace spine
