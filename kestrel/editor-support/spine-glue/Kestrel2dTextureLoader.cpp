#include "kestrel/editor-support/spine-glue/Kestrel2dTextureLoader.h"

#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine/Atlas.h"

#include <cstdint>
#include <utility>

namespace spine {

namespace {

AtlasTextureProvider& atlasTextureProvider() {
    static AtlasTextureProvider provider; // made on first use, never during static initialisation
    return provider;
}

} // namespace

void setAtlasTextureProvider(AtlasTextureProvider provider) {
    atlasTextureProvider() = std::move(provider);
}

Kestrel2dTextureLoader::Kestrel2dTextureLoader() = default;
Kestrel2dTextureLoader::~Kestrel2dTextureLoader() = default;

void Kestrel2dTextureLoader::load(AtlasPage& page, const String& path) {
    const AtlasTextureProvider& provider = atlasTextureProvider();
    if (!provider) return;
    ks::middleware::Texture2D* texture = provider(path.buffer() != nullptr ? path.buffer() : "");
    if (texture == nullptr) return;
    texture->addRef(); // given back by unload when the atlas goes
    // The atlas's own filter and wrap values: the script side converts them.
    texture->applySampling({uint32_t(page.minFilter), uint32_t(page.magFilter),
                            uint32_t(page.uWrap), uint32_t(page.vWrap)});
    page.setRendererObject(texture);
    page.width = texture->getPixelsWide();
    page.height = texture->getPixelsHigh();
}

void Kestrel2dTextureLoader::unload(void* texture) {
    if (texture != nullptr) static_cast<ks::middleware::Texture2D*>(texture)->release();
}

} // namespace spine
