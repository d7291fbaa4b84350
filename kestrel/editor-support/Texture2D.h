#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <functional>

namespace ks {
class TextureBase;
} // namespace ks

namespace ks::middleware {

// The graphics layer's filter and address values, passed to scripts as they are.
struct SamplingParams {
    uint32_t minFilter{0};
    uint32_t magFilter{0};
    uint32_t wrapS{0};
    uint32_t wrapT{0};
};

// A skeleton atlas page's texture as the middleware sees it: its size, the index of the engine
// texture in script space and the engine texture itself (counted: the skeleton renderer draws
// with it). Sampling changes go to the script through the callback. Main thread only.
class Texture2D final : public RefCounted {
public:
    // (real texture index, minification filter, magnification filter, wrap s, wrap t)
    using TexParamCallback = std::function<void(int32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;

    Texture2D();
    ~Texture2D() override;

    int32_t getPixelsWide() const { return _pixelsWide; }
    int32_t getPixelsHigh() const { return _pixelsHigh; }
    void setPixelsWide(int32_t wide) { _pixelsWide = wide; }
    void setPixelsHigh(int32_t high) { _pixelsHigh = high; }
    int32_t getRealTextureIndex() const { return _realTextureIndex; }
    void setRealTextureIndex(int32_t index) { _realTextureIndex = index; }
    void setTexParamCallback(TexParamCallback callback) { _texParamCallback = std::move(callback); }
    void setRealTexture(TextureBase* texture);
    TextureBase* getRealTexture() const { return _realTexture.get(); }

    // Hands the parameters to the callback; nothing happens without one.
    void applySampling(const SamplingParams& params) const;

private:
    int32_t _pixelsWide{0};
    int32_t _pixelsHigh{0};
    int32_t _realTextureIndex{0};
    TexParamCallback _texParamCallback;
    IntrusivePtr<TextureBase> _realTexture;
};

} // namespace ks::middleware
