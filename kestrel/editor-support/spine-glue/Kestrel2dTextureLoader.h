#pragma once

#include "kestrel/editor-support/spine/TextureLoader.h"

#include <functional>

namespace ks::middleware {
class Texture2D;
} // namespace ks::middleware

namespace spine {

// Gives the middleware texture of an atlas page path, or null.
using AtlasTextureProvider = std::function<ks::middleware::Texture2D*(const char* path)>;

// Installs the provider (an empty one removes it). The skeleton registration installs it while
// it builds an atlas and removes it again. Main thread only.
void setAtlasTextureProvider(AtlasTextureProvider provider);

// Turns atlas pages into middleware textures through the installed provider.
class Kestrel2dTextureLoader : public TextureLoader {
public:
    Kestrel2dTextureLoader();
    ~Kestrel2dTextureLoader() override;

    // Without a provider, or with a null texture from it, the page keeps no texture. Otherwise
    // the page holds one reference on the texture, the texture gets the page's sampling and
    // the page the texture's size.
    void load(AtlasPage& page, const String& path) override;
    // Releases the page's reference (nothing for null).
    void unload(void* texture) override;
};

} // namespace spine
