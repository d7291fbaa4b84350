/*
 * Anchors the abstract loader's constructor and destructor; subclasses do the texture work.
 */
#include "kestrel/editor-support/spine/TextureLoader.h"

namespace spine {

TextureLoader::TextureLoader() = default;
TextureLoader::~TextureLoader() = default;

} // namespace spine
