#pragma once

#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"

namespace spine {

// The atlas attachment loader that gives every region and mesh attachment its render vertices
// (an AttachmentVertices as its renderer object). Keeps the base's run-time type record.
class Kestrel2dAtlasAttachmentLoader : public AtlasAttachmentLoader {
public:
    explicit Kestrel2dAtlasAttachmentLoader(Atlas* atlas);
    ~Kestrel2dAtlasAttachmentLoader() override;

    void configureAttachment(Attachment* attachment) override;
};

} // namespace spine
