#pragma once

#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ks::gfx {
class Buffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class Sampler;
class Texture;
} // namespace ks::gfx

namespace ks::scene {
class Light;
} // namespace ks::scene

namespace ks::pipeline {

// Everything bound at set 0: the layout, the global set every camera binds, two shared
// samplers, a default texture for empty texture bindings, and one copy of the global set per
// shadow-casting light whose shadow block (binding 2) has a buffer of its own.
// Main thread only.
class GlobalDSManager final {
public:
    GlobalDSManager();
    ~GlobalDSManager();
    GlobalDSManager(const GlobalDSManager&) = delete;
    GlobalDSManager& operator=(const GlobalDSManager&) = delete;

    gfx::Sampler* getLinearSampler() const { return _linearSampler; }
    gfx::Sampler* getPointSampler() const { return _pointSampler; }
    // The set-0 layout; null until the manager is activated on a device.
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const { return _descriptorSetLayout.get(); }
    gfx::DescriptorSet* getGlobalDescriptorSet() const { return _globalDescriptorSet.get(); }
    gfx::Texture* getDefaultTexture() const { return _defaultTexture.get(); }
    gfx::Device* getDevice() const { return _device; }

    // Creates (or replaces) the samplers, the default texture, the layout and the global set,
    // and sizes the uniform skinning block from the device's vertex uniform vectors. Per-light
    // sets made earlier are kept.
    void activate(gfx::Device* device);

    // Bind at (binding, 0) of the global set and of every per-light set; a null texture binds
    // the default texture.
    void bindBuffer(uint32_t binding, gfx::Buffer* buffer);
    void bindSampler(uint32_t binding, gfx::Sampler* sampler);
    void bindTexture(uint32_t binding, gfx::Texture* texture);
    // Commits the pending bindings of the global set, then of every per-light set.
    void update();

    // The light's copy of the global set, made on first request with its own 256-byte shadow
    // buffer at binding 2. Null before activation.
    gfx::DescriptorSet* getOrCreateDescriptorSet(const scene::Light* light);

    // Releases every object made here; the samplers stay in the device's cache.
    void destroy();

    // Fills the process-wide descriptions of the global set (0) and the local set (2) from the
    // built-in tables; the application calls it before every init. A second run changes nothing.
    static void setDescriptorSetLayout();

    // How many times the description was filled in this process.
    static uint32_t getLayoutFillCount();

    // Vertex uniform vectors to joints of uniform skinning: the first 38 vectors hold the other
    // uniforms and each joint takes 3; at most 256. A device with fewer than 38 has room for
    // none (the joints then go through a texture).
    static uint32_t jointCapacityFor(uint32_t maxVertexUniformVectors);

    // What is bound at (binding, 0) of the global set; before activation, what the last bind
    // asked for. Null for none.
    gfx::Texture* getBoundTexture(uint32_t binding) const;
    gfx::Sampler* getBoundSampler(uint32_t binding) const;
    gfx::Buffer* getBoundBuffer(uint32_t binding) const;

    size_t getPerLightSetCount() const { return _perLightSets.size(); }
    size_t getShadowBufferCount() const { return _shadowBuffers.size(); }

private:
    // Destroys and drops the global set: it reads only the layout that goes with it, and a
    // script may hold it past this manager.
    void retireGlobalDescriptorSet();

    gfx::Device* _device{nullptr};
    gfx::Sampler* _linearSampler{nullptr}; // the device's cache owns it
    gfx::Sampler* _pointSampler{nullptr};  // the device's cache owns it
    IntrusivePtr<gfx::Texture> _defaultTexture;
    IntrusivePtr<gfx::DescriptorSetLayout> _descriptorSetLayout;
    IntrusivePtr<gfx::DescriptorSet> _globalDescriptorSet;
    std::vector<IntrusivePtr<gfx::Buffer>> _shadowBuffers;
    // A set reads its layout for every bind and may hold the default texture: each keeps those
    // it was made with, which a later activation replaces for the global set only.
    struct PerLightSet {
        IntrusivePtr<gfx::DescriptorSetLayout> layout; // declared first: released last
        IntrusivePtr<gfx::Texture> defaultTexture;
        IntrusivePtr<gfx::DescriptorSet> set;
    };
    std::unordered_map<const scene::Light*, PerLightSet> _perLightSets;
    // Binds asked for while no global set exists yet.
    // Held until the sets take them; samplers wait as the device's own of their record.
    std::unordered_map<uint32_t, IntrusivePtr<gfx::Buffer>> _pendingBuffers;
    std::unordered_map<uint32_t, IntrusivePtr<gfx::Texture>> _pendingTextures;
    std::unordered_map<uint32_t, gfx::Sampler*> _pendingSamplers;
};

} // namespace ks::pipeline
