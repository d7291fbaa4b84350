#pragma once

#include "kestrel/assets/TextureBase.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks {

namespace scene {
class RenderWindow;
struct IRenderWindowInfo;
} // namespace scene

struct IRenderTextureCreateInfo {
    std::optional<std::string> name;
    uint32_t width{0};
    uint32_t height{0};
    std::optional<gfx::RenderPassInfo> passInfo;
    std::optional<uint32_t> externalResLow;
    std::optional<uint32_t> externalResHigh;
    std::optional<gfx::TextureFlagBit> externalFlag;
};

// A texture that cameras render into: its gfx texture is the first colour target of a render
// window that the render root makes and keeps. Main thread only.
class RenderTexture final : public TextureBase {
public:
    // Sides are clamped to this by resize; larger textures do not validate.
    static constexpr uint32_t MAX_SIZE = 2048;

    RenderTexture();
    ~RenderTexture() override;

    void initialize(const IRenderTextureCreateInfo& info);
    void reset(const IRenderTextureCreateInfo& info) { initialize(info); }
    void initWindow(const IRenderTextureCreateInfo& info);
    // From the texture's own name and size, with the default pass.
    void initWindow();
    // Each side: 0 becomes 1, above MAX_SIZE becomes MAX_SIZE.
    void resize(uint32_t width, uint32_t height);
    // RGBA bytes of the region; empty (error 7606) without a colour target or for a region
    // that leaves the texture.
    std::vector<uint8_t> readPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

    gfx::Texture* getGFXTexture() const override;
    bool destroy() override;
    void onLoaded() override { initWindow(); }
    using TextureBase::initDefault;
    void initDefault(const std::optional<std::string>& uuid) override;
    bool validate() const override;

    scene::RenderWindow* getWindow() const { return _window; }

private:
    void initWindow(scene::IRenderWindowInfo& windowInfo);

    scene::RenderWindow* _window{nullptr}; // kept by the root's window list
};

} // namespace ks
