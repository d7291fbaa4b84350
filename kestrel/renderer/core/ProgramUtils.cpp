/*
 * Turns a shader's define list into key bits, and macro records into variant keys, define texts,
 * active attributes and uniform handles. A template is filled by copyFrom and must then go through
 * populateMacros, which installs the map and offset that getVariantKey reads. prepareDefines and
 * getVariantKey read the same macro record separately, one for the source text and one for the
 * cache key, so a change in how one reads a value has to be matched in the other. Apart from the
 * fixed version strings nothing is kept between calls: results are returned or written into the
 * template or effect passed in.
 */
#include "kestrel/renderer/core/ProgramUtils.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/renderer/core/PassUtils.h"

#include <algorithm>
#include <cstdio>

namespace ks {

namespace {

// Bits for n values: 1 up to 2, 2 up to 4, 3 up to 8 ...
int32_t bitsFor(int64_t count) {
    // A count below 2 is raised to 2, so even a define with a single value or no option takes one
    // bit. Five values double the capacity 1, 2, 4, 8 and give 3 bits. The 64-bit capacity lets
    // the loop end for a range as wide as int32_t.
    int32_t bits = 0;
    for (int64_t capacity = 1; capacity < std::max<int64_t>(count, 2); capacity <<= 1) ++bits;
    return bits;
}

// populateMacros and isOutOfRange both ask this, so a range is read as a pair only after its size
// was checked.
bool isNumberDefineWellFormed(const IDefineRecord& define) {
    return define.range && define.range->size() >= 2;
}

bool isStringDefineWellFormed(const IDefineRecord& define) { return define.options.has_value(); }

// A value a key cannot hold faithfully: outside a number define's range, or a string that is
// not among a string define's options.
bool isOutOfRange(const IDefineRecord& define, const MacroValue& value) {
    // A bool counts as 0 or 1 here, just as in the number map of populateMacros. Both ends of the
    // range are allowed. With the range 1 to 4 the define owns 2 bits; a 5 would map to 4, which
    // needs a third bit and would spill into the next define's place.
    if (define.type == "number" && isNumberDefineWellFormed(define)) {
        int64_t v = 0;
        if (const int32_t* integer = std::get_if<int32_t>(&value)) {
            v = *integer;
        } else if (const bool* flag = std::get_if<bool>(&value)) {
            v = *flag ? 1 : 0;
        } else {
            return false;
        }
        return v < (*define.range)[0] || v > (*define.range)[1];
    }
    if (define.type == "string" && isStringDefineWellFormed(define)) {
        const std::string* text = std::get_if<std::string>(&value);
        return text && std::find(define.options->begin(), define.options->end(), *text) ==
                           define.options->end();
    }
    return false;
}

} // namespace

void IProgramInfo::copyFrom(const IShaderInfo& shader) {
    name = shader.name;
    hash = shader.hash;
    glsl4 = shader.glsl4;
    glsl3 = shader.glsl3;
    glsl1 = shader.glsl1;
    builtins = shader.builtins;
    blocks = shader.blocks;
    samplerTextures = shader.samplerTextures;
    attributes = shader.attributes;
    samplers = shader.samplers;
    textures = shader.textures;
    buffers = shader.buffers;
    images = shader.images;
    subpassInputs = shader.subpassInputs;
    descriptors = shader.descriptors;
    // Records added by the resize have no map, and getVariantKey skips them. Records that were
    // there keep the map and offset built for the former define at that index, so populateMacros
    // has to run again before a key is made.
    defines.resize(shader.defines.size());
    for (size_t i = 0; i < shader.defines.size(); ++i) {
        static_cast<IDefineInfo&>(defines[i]) = shader.defines[i];
    }
}

const std::string& getDeviceShaderVersion(const gfx::Device* device) {
    // Static, because the function returns references that must outlive the call. A null device
    // counts as API 0 and gets "glsl4".
    static const std::string glsl1{"glsl1"};
    static const std::string glsl3{"glsl3"};
    static const std::string glsl4{"glsl4"};
    const uint32_t api = device ? gfx::toNumber(device->getGfxAPI()) : 0;
    switch (api) {
    case 1:
    case 6: return glsl1;
    case 2:
    case 7: return glsl3;
    default: return glsl4;
    }
}

} // namespace ks

namespace ks::render {

bool populateMacros(IProgramInfo& tmpl) {
    bool wellFormed = true;
    int32_t total = 0;
    for (IDefineRecord& define : tmpl.defines) {
        int32_t width = 1;
        define.map = nullptr;
        if (define.type == "number") {
            if (isNumberDefineWellFormed(define)) {
                const int32_t min = (*define.range)[0];
                const int32_t max = (*define.range)[1];
                // Widened to 64 bits before the subtraction, since max - min + 1 can exceed
                // int32_t.
                width = bitsFor(int64_t(max) - min + 1);
                // The minimum is captured by value, so the map does not depend on the define's
                // range staying as it is. It makes codes start at 0: in the range 1 to 4, the
                // value 3 becomes 2.
                define.map = [min](const MacroValue& value) -> int32_t {
                    if (const int32_t* v = std::get_if<int32_t>(&value)) return *v - min;
                    if (const bool* b = std::get_if<bool>(&value)) return (*b ? 1 : 0) - min;
                    return 0;
                };
            } else {
                KS_LOG_ERROR("program '%s': number define '%s' has no range of two values",
                             tmpl.name.c_str(), define.name.c_str());
                wellFormed = false;
            }
        } else if (define.type == "string") {
            if (isStringDefineWellFormed(define)) {
                width = bitsFor(static_cast<int64_t>(define.options->size()));
                // The map owns a copy of the options, and the code is the option's position in
                // that list, so their order decides the key.
                const std::vector<std::string> options = *define.options;
                define.map = [options](const MacroValue& value) -> int32_t {
                    const std::string* text = std::get_if<std::string>(&value);
                    if (!text) return 0;
                    const auto it = std::find(options.begin(), options.end(), *text);
                    return it == options.end() ? 0 : static_cast<int32_t>(it - options.begin());
                };
            } else {
                KS_LOG_ERROR("program '%s': string define '%s' has no options", tmpl.name.c_str(),
                             define.name.c_str());
                wellFormed = false;
            }
        } else if (define.type == "boolean") {
            // The same truthiness as the "#define" value: two requests that compile the same
            // source share a key, and two that do not never do.
            define.map = [](const MacroValue& value) -> int32_t {
                return macroRecordAsBool(value) ? 1 : 0;
            };
        }
        // Offsets are running sums of the widths. A boolean, a number from 0 to 4 and another
        // boolean take 1, 3 and 1 bits and start at 0, 1 and 4. A malformed define still moves the
        // ones after it by its one bit.
        define.offset = total;
        total += width;
    }
    if (total > 31) tmpl.uber = true;
    // Cleared first, so that a second run on the same template does not repeat the lines.
    tmpl.constantMacros.clear();
    for (const auto& [name, value] : tmpl.builtins.statistics) {
        tmpl.constantMacros += "#define " + name + " " + std::to_string(value) + "\n";
    }
    return wellFormed;
}

// Puts each define's code at its offset. With a true boolean at 0, the value 2 of a 0 to 3 number
// at 1, and the hash 77, the bits are 1 | 2 << 1 = 5 and the key is "5|77". An uber template
// spells out offset and code instead, here "01|12|77", because its codes need not fit in one
// integer.
std::string getVariantKey(const IProgramInfo& tmpl, const MacroRecord& defines) {
    std::string outliers; // values a key cannot hold in its bits
    std::string key;
    uint32_t bits = 0;
    for (const IDefineRecord& define : tmpl.defines) {
        const auto it = defines.find(define.name);
        // In the packed form an absent define leaves its bits 0. That is also the code of a false
        // boolean and of a number's minimum, the texts prepareDefines writes for such absent
        // defines.
        if (it == defines.end() || !define.map) continue;
        if (isOutOfRange(define, it->second)) {
            KS_LOG_WARNING("program '%s': value '%s' of define '%s' is outside its range",
                           tmpl.name.c_str(), macroRecordAsString(it->second).c_str(),
                           define.name.c_str());
            outliers += "|" + define.name + "=" + macroRecordAsString(it->second);
            // Skips the map: an unlisted string would get code 0, the code of the first option.
            continue;
        }
        const int32_t mapped = define.map(it->second);
        if (tmpl.uber) {
            key += std::to_string(define.offset) + std::to_string(mapped) + "|";
        } else {
            bits |= static_cast<uint32_t>(mapped) << define.offset;
        }
    }
    if (tmpl.uber) return key + std::to_string(tmpl.hash) + outliers;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", bits);
    return std::string(hex) + "|" + std::to_string(tmpl.hash) + outliers;
}

// Gives one entry per define, in the order of the list. Macros in the record that the list does
// not name are ignored.
std::vector<IMacroInfo> prepareDefines(const MacroRecord& records,
                                       const std::vector<IDefineRecord>& defList) {
    std::vector<IMacroInfo> macros;
    macros.reserve(defList.size());
    for (const IDefineRecord& define : defList) {
        const auto it = records.find(define.name);
        const MacroValue* value = it == records.end() ? nullptr : &it->second;
        std::string text;
        if (define.type == "boolean") {
            text = value && macroRecordAsBool(*value) ? "1" : "0";
        } else if (define.type == "string") {
            text = value ? macroRecordAsString(*value) : define.defaultVal.value_or("");
        } else if (define.type == "number") {
            // A malformed number define without a range falls back to 0.
            text = value ? macroRecordAsString(*value)
                         : std::to_string(
                               define.range && !define.range->empty() ? (*define.range)[0] : 0);
        } else {
            // The supplied value is not used in this text, and populateMacros gives such a define
            // no map, so neither the source nor the key varies with it.
            text = "-1";
            KS_LOG_WARNING("unknown define type '%s', name: %s", define.type.c_str(),
                           define.name.c_str());
        }
        const std::string* asString = value ? std::get_if<std::string>(value) : nullptr;
        // Default means absent or the string "0". A supplied false or integer 0 is not default, so
        // getShaderInstanceName includes it.
        const bool isDefault = !value || (asString && *asString == "0");
        macros.push_back({define.name, text, isDefault});
    }
    return macros;
}

// A variant of "sky" with a non-default USE_FOG of "1" is named "sky|USE_FOG1"; with defaults
// only, the name stays "sky".
std::string getShaderInstanceName(const std::string& name, const std::vector<IMacroInfo>& macros) {
    std::string result = name;
    for (const IMacroInfo& macro : macros) {
        if (!macro.isDefault) result += "|" + macro.name + macro.value;
    }
    return result;
}

// All dependencies must hold, so an empty list passes. A leading '!' asks that the define be
// absent from the record, whatever its value; a plain name asks that it be present and true.
bool attributeDependenciesMet(const std::vector<std::string>& dependencies,
                              const MacroRecord& defines) {
    for (const std::string& dependency : dependencies) {
        if (!dependency.empty() && dependency[0] == '!') {
            if (defines.count(dependency.substr(1)) != 0) return false;
        } else {
            const auto it = defines.find(dependency);
            if (it == defines.end() || !macroRecordAsBool(it->second)) return false;
        }
    }
    return true;
}

std::vector<gfx::Attribute> getActiveAttributes(const IProgramInfo& tmpl,
                                                const std::vector<gfx::Attribute>& gfxAttributes,
                                                const MacroRecord& defines) {
    std::vector<gfx::Attribute> active;
    // The two lists are matched by index, so gfxAttributes must be in the template's attribute
    // order. The shorter one sets the limit, and the result keeps that order.
    const size_t count = std::min(tmpl.attributes.size(), gfxAttributes.size());
    for (size_t i = 0; i < count; ++i) {
        if (attributeDependenciesMet(tmpl.attributes[i].defines, defines)) {
            active.push_back(gfxAttributes[i]);
        }
    }
    return active;
}

namespace {

// The masks keep a field from spilling into its neighbour: binding has 6 bits, count 8 and offset
// 12, and higher bits are dropped. Binding 2, count 1 and offset 4 give 0x00201004, with the type
// above bit 25.
constexpr uint32_t packHandle(gfx::Type type, uint32_t binding, uint32_t count, uint32_t offset) {
    return (gfx::toNumber(type) << 26) | ((binding << 20) & 0x03F00000U) |
           ((count << 12) & 0x000FF000U) | (offset & 0x00000FFFU);
}

// Serves both genHandles overloads, whose block and texture types differ but have the same member
// names. Names share one map, so a later entry replaces an earlier one of the same name, and
// textures come after block members.
template <typename Block, typename SamplerTexture>
std::unordered_map<std::string, uint32_t> handlesOf(const std::vector<Block>& blocks,
                                                    const std::vector<SamplerTexture>& textures) {
    std::unordered_map<std::string, uint32_t> handles;
    handles.max_load_factor(1.0F);
    for (const Block& block : blocks) {
        uint32_t offset = 0;
        for (const gfx::Uniform& member : block.members) {
            handles[member.name] = packHandle(member.type, block.binding, member.count, offset);
            // Members are packed back to back with no padding, so their order in the block fixes
            // the offsets. A 16-byte member, a 64-byte one and a third start at 0, 4 and 20.
            offset += member.count * (gfx::getTypeSize(member.type) / 4);
        }
    }
    for (const SamplerTexture& texture : textures) {
        handles[texture.name] = packHandle(texture.type, texture.binding, texture.count, 0);
    }
    return handles;
}

} // namespace

std::unordered_map<std::string, uint32_t> genHandles(const IProgramInfo& tmpl) {
    return handlesOf(tmpl.blocks, tmpl.samplerTextures);
}

std::unordered_map<std::string, uint32_t> genHandles(const gfx::ShaderInfo& shaderInfo) {
    return handlesOf(shaderInfo.blocks, shaderInfo.samplerTextures);
}

void addEffectDefaultProperties(EffectAsset* effect) {
    if (!effect) return;
    for (ITechniqueInfo& technique : effect->techniques) {
        std::vector<IPassInfoFull>& passes = technique.passes;
        for (IPassInfoFull& pass : passes) {
            // Properties a pass already has are never replaced.
            if (!pass.propertyIndex || pass.properties) continue;
            // The index comes from the effect file: anything outside the technique is ignored.
            const int32_t index = *pass.propertyIndex;
            if (index < 0 || static_cast<size_t>(index) >= passes.size()) continue;
            const IPassInfoFull& source = passes[static_cast<size_t>(index)];
            // A source without properties at this moment leaves the pass as it is. If pass 0 names
            // 1 and pass 1 names 2, pass 1 is filled from pass 2, but pass 0 was visited before
            // that and stays empty.
            if (source.properties) pass.properties = source.properties;
        }
    }
}

} // namespace ks::render
