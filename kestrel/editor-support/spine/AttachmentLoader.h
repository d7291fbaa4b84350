/*
 * Declares the interface through which attachments of six kinds are made, so that calling code
 * need not know how a kind is built. Callers pass the skin and a name; region and mesh attachments
 * also take a path, which may differ from the name.
 */
#pragma once

#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

// Forward declarations are enough, since these types appear here just as pointers and references.
class Attachment;
class BoundingBoxAttachment;
class ClippingAttachment;
class MeshAttachment;
class PathAttachment;
class PointAttachment;
class RegionAttachment;
class Skin;
class String;

// Makes the empty attachments that the skeleton readers fill; null means no attachment.
class AttachmentLoader : public SpineObject {
    SPINE_RTTI_DECL_BASE
public:
    AttachmentLoader();
    ~AttachmentLoader() override;

    virtual RegionAttachment* newRegionAttachment(Skin& skin, const String& name,
                                                  const String& path) = 0;
    virtual MeshAttachment* newMeshAttachment(Skin& skin, const String& name,
                                              const String& path) = 0;
    virtual BoundingBoxAttachment* newBoundingBoxAttachment(Skin& skin, const String& name) = 0;
    virtual PathAttachment* newPathAttachment(Skin& skin, const String& name) = 0;
    virtual PointAttachment* newPointAttachment(Skin& skin, const String& name) = 0;
    virtual ClippingAttachment* newClippingAttachment(Skin& skin, const String& name) = 0;
    virtual void configureAttachment(Attachment* attachment) = 0;
};

} // namespace spine
