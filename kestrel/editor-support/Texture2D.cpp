/*
 * Holds the engine texture by counted reference and sends sampling values out through the
 * callback, tagged with whatever real texture index is set at that moment.
 */
#include "kestrel/editor-support/Texture2D.h"

#include "kestrel/assets/TextureBase.h"

namespace ks::middleware {

Texture2D::Texture2D() = default;

Texture2D::~Texture2D() = default;

void Texture2D::setRealTexture(TextureBase* texture) { _realTexture = texture; }

void Texture2D::applySampling(const SamplingParams& params) const {
    if (!_texParamCallback) return;
    _texParamCallback(_realTextureIndex, params.minFilter, params.magFilter, params.wrapS,
                      params.wrapT);
}

} // namespace ks::middleware
