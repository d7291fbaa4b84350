/*
 * Copies a shader's record, its stages and the lists of resources they use, into the object for
 * the backend's doInit, and empties the lists after doDestroy.
 */
#include "kestrel/gfx/base/GFXShader.h"

namespace ks::gfx {

Shader::Shader() : GFXObject(ObjectType::SHADER) {}

Shader::~Shader() = default;

void Shader::initialize(const ShaderInfo& info) {
    _name = info.name;
    _stages = info.stages;
    _attributes = info.attributes;
    _blocks = info.blocks;
    _buffers = info.buffers;
    _samplerTextures = info.samplerTextures;
    _samplers = info.samplers;
    _textures = info.textures;
    _images = info.images;
    _subpassInputs = info.subpassInputs;
    // Taken from the record as given, not computed here.
    _hash = info.hash;
    doInit(info);
}

void Shader::destroy() {
    doDestroy();
    // The name and hash are left alone and stay readable after destroy.
    _stages.clear();
    _attributes.clear();
    _blocks.clear();
    _buffers.clear();
    _samplerTextures.clear();
    _samplers.clear();
    _textures.clear();
    _images.clear();
    _subpassInputs.clear();
}

} // namespace ks::gfx
