#pragma once

#include <cstdint>
#include <unordered_map>

namespace ks::gfx {
class DescriptorSet;
class DescriptorSetLayout;
class Sampler;
class Texture;
} // namespace ks::gfx

namespace ks::pipeline {

// The classic pipeline's global descriptor sets (set 0). So far the set descriptions and the
// global texture bindings, kept until the sets exist to receive them.
class GlobalDSManager final {
public:
    GlobalDSManager() = default;

    // The set-0 layout; null until the manager is activated on a device.
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const { return _descriptorSetLayout; }

    // Fills the process-wide descriptions of the global set (0) and the local set (2) from the
    // built-in tables; the application calls it before every init. A second run changes nothing.
    static void setDescriptorSetLayout();

    // How many times the description was filled in this process.
    static uint32_t getLayoutFillCount();

    // Recorded for the global set; `update` commits them.
    void bindTexture(uint32_t binding, gfx::Texture* texture);
    void bindSampler(uint32_t binding, gfx::Sampler* sampler);
    void update();
    // What is bound at a binding; null for none.
    gfx::Texture* getBoundTexture(uint32_t binding) const;
    gfx::Sampler* getBoundSampler(uint32_t binding) const;
    uint32_t getUpdateCount() const { return _updateCount; }

private:
    std::unordered_map<uint32_t, gfx::Texture*> _textures; // not owned
    std::unordered_map<uint32_t, gfx::Sampler*> _samplers; // not owned
    uint32_t _updateCount{0};
    gfx::DescriptorSetLayout* _descriptorSetLayout{nullptr};
};

} // namespace ks::pipeline
