#pragma once

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/gfx/base/GFXDef.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {

namespace gfx {
class Device;
} // namespace gfx

// One define of a program template: the effect's description plus its place in variant keys.
struct IDefineRecord : IDefineInfo {
    // Macro value to key bits; empty for an unknown type (or a malformed define).
    std::function<int32_t(const MacroValue&)> map;
    int32_t offset{0}; // the define's first bit in the variant key
};

// One "#define" line of a variant.
struct IMacroInfo {
    std::string name;
    std::string value;
    bool isDefault{false};
};

// A program template: an effect shader plus what variant keys need. Its own define records
// hide the shader's define list (which stays empty).
struct IProgramInfo : IShaderInfo {
    std::vector<IDefineRecord> defines;
    std::string effectName;
    std::string constantMacros;
    bool uber{false}; // the defines need more than 31 key bits

    // Takes the shader's description; record i's define part becomes define i, its map and
    // offset stay. effectName, constantMacros and uber stay.
    void copyFrom(const IShaderInfo& shader);
};

// "glsl1", "glsl3" or "glsl4" by the device's API number (Metal: "glsl4").
const std::string& getDeviceShaderVersion(const gfx::Device* device);

} // namespace ks

namespace ks::render {

// Lays out the key bits of every define, sets uber and the constant macros. False (with a log
// line naming the program and the define) when a define is malformed: a number define without
// a two-value range or a string define without options takes one bit and never enters a key.
bool populateMacros(IProgramInfo& tmpl);

// The name of a variant in a shader cache. A value outside its define's range or options is
// logged and written into the key, so it never shares a key with another value.
std::string getVariantKey(const IProgramInfo& tmpl, const MacroRecord& defines);

std::vector<IMacroInfo> prepareDefines(const MacroRecord& records,
                                       const std::vector<IDefineRecord>& defList);
std::string getShaderInstanceName(const std::string& name, const std::vector<IMacroInfo>& macros);
std::vector<gfx::Attribute> getActiveAttributes(const IProgramInfo& tmpl,
                                                const std::vector<gfx::Attribute>& gfxAttributes,
                                                const MacroRecord& defines);
bool attributeDependenciesMet(const std::vector<std::string>& dependencies,
                              const MacroRecord& defines);

// Packed uniform handles: type in bits 26-31, binding 20-25, count 12-19, offset 0-11 (floats).
std::unordered_map<std::string, uint32_t> genHandles(const IProgramInfo& tmpl);
std::unordered_map<std::string, uint32_t> genHandles(const gfx::ShaderInfo& shaderInfo);

// Gives every pass that names a propertyIndex and has no properties a copy of the properties of
// the pass at that index in the same technique, when that pass has them. Passes are visited in
// order, so a pass filled earlier in the walk can serve a later one.
void addEffectDefaultProperties(EffectAsset* effect);

} // namespace ks::render
