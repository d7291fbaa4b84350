/*
 * Keeps the stages, attributes and resource lists of a shader, so that code with only the Shader
 * pointer can look them up. initialize copies them before it calls doInit, and destroy calls
 * doDestroy before it clears them, so both backend hooks see the full lists. The list getters
 * return references to the members themselves, so pointers to their elements must not be kept
 * across destroy or another initialize.
 */
#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::gfx {

class Shader : public GFXObject, public RefCounted {
public:
    Shader();
    ~Shader() override;

    void initialize(const ShaderInfo& info);
    void destroy();

    const std::string& getName() const { return _name; }
    const std::vector<ShaderStage>& getStages() const { return _stages; }
    const std::vector<Attribute>& getAttributes() const { return _attributes; }
    const std::vector<UniformBlock>& getBlocks() const { return _blocks; }
    const std::vector<UniformStorageBuffer>& getBuffers() const { return _buffers; }
    const std::vector<UniformSamplerTexture>& getSamplerTextures() const {
        return _samplerTextures;
    }
    const std::vector<UniformSampler>& getSamplers() const { return _samplers; }
    const std::vector<UniformTexture>& getTextures() const { return _textures; }
    const std::vector<UniformStorageImage>& getImages() const { return _images; }
    const std::vector<UniformInputAttachment>& getSubpassInputs() const { return _subpassInputs; }
    uint32_t getHash() const { return _hash; }

protected:
    virtual void doInit(const ShaderInfo& info) = 0;
    virtual void doDestroy() = 0;

    std::string _name;
    std::vector<ShaderStage> _stages;
    std::vector<Attribute> _attributes;
    std::vector<UniformBlock> _blocks;
    std::vector<UniformStorageBuffer> _buffers;
    std::vector<UniformSamplerTexture> _samplerTextures;
    std::vector<UniformSampler> _samplers;
    std::vector<UniformTexture> _textures;
    std::vector<UniformStorageImage> _images;
    std::vector<UniformInputAttachment> _subpassInputs;
    // Holds this value until initialize copies one from the record; destroy does not put it back.
    uint32_t _hash{0xFFFFFFFFU};
};

} // namespace ks::gfx
