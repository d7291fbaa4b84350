#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

class AtlasPage;
class String;

// Creates and releases the texture of an atlas page; only it knows the texture's type.
class TextureLoader : public SpineObject {
public:
    TextureLoader();
    ~TextureLoader() override;
    virtual void load(AtlasPage& page, const String& path) = 0;
    virtual void unload(void* texture) = 0;
};

} // namespace spine
