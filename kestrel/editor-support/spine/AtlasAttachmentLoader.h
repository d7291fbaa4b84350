/*
 * Declares a loader that makes attachments for a skin, with an Atlas pointer as its only own
 * field. Region and mesh creation take a path as well as a name because those two kinds are bound
 * to atlas regions; the other kinds take just a name.
 */
#pragma once

#include "kestrel/editor-support/spine/AttachmentLoader.h"

namespace spine {

class Atlas;
class AtlasRegion;

// Binds region and mesh attachments to the atlas regions named by their paths.
class AtlasAttachmentLoader : public AttachmentLoader {
    SPINE_RTTI_DECL
public:
    explicit AtlasAttachmentLoader(Atlas* atlas);
    ~AtlasAttachmentLoader() override;

    RegionAttachment* newRegionAttachment(Skin& skin, const String& name,
                                          const String& path) override;
    MeshAttachment* newMeshAttachment(Skin& skin, const String& name, const String& path) override;
    BoundingBoxAttachment* newBoundingBoxAttachment(Skin& skin, const String& name) override;
    PathAttachment* newPathAttachment(Skin& skin, const String& name) override;
    PointAttachment* newPointAttachment(Skin& skin, const String& name) override;
    ClippingAttachment* newClippingAttachment(Skin& skin, const String& name) override;
    void configureAttachment(Attachment* attachment) override;

    // Public, so a region can be looked up without making an attachment.
    AtlasRegion* findRegion(const String& name);

private:
    Atlas* _atlas;
};

} // namespace spine
