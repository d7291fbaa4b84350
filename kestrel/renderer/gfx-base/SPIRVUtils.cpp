/*
 * Compiles GLSL to SPIR-V words through glslang and renumbers the input locations in the result.
 * initialize picks the target versions and has to run before compileGLSL, which leaves the shader,
 * the linked program and the words in members. compressInputLocations then reads the program's
 * reflection and patches those words in place. destroyParseObjects drops shader and program but
 * keeps the words, so it belongs after the renumbering.
 */
#include "kestrel/renderer/gfx-base/SPIRVUtils.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/gfx-base/detail/GLSLBounds.h"

#include <glslang/Include/Types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>

namespace ks::gfx {

namespace {

EShLanguage stageOf(ShaderStageFlagBit type) {
    switch (type) {
    case ShaderStageFlagBit::VERTEX: return EShLangVertex;
    case ShaderStageFlagBit::CONTROL: return EShLangTessControl;
    case ShaderStageFlagBit::EVALUATION: return EShLangTessEvaluation;
    case ShaderStageFlagBit::GEOMETRY: return EShLangGeometry;
    case ShaderStageFlagBit::FRAGMENT: return EShLangFragment;
    case ShaderStageFlagBit::COMPUTE: return EShLangCompute;
    default: return EShLangVertex;
    }
}

constexpr auto MESSAGES = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);

// What compressInputLocations knows of one SPIR-V id.
struct IdRecord {
    uint32_t opcode{0};
    uint32_t typeId{0};
    uint32_t storageClass{0};
    // Points into _output at the location operand, so writing through it patches the module. It
    // holds only while _output is not resized, and is null for an id without a location.
    uint32_t* location{nullptr};
};

// Scratch lists kept between calls so their capacity is reused.
struct CompressScratch {
    std::vector<IdRecord> ids;
    std::vector<uint32_t> activeLocations;
    std::vector<uint32_t> newLocations;
};

// The same lists serve every call, so two calls must not overlap.
CompressScratch& scratch() {
    static CompressScratch lists;
    return lists;
}

constexpr uint32_t OP_VARIABLE = 59;
constexpr uint32_t OP_DECORATE = 71;
constexpr uint32_t DECORATION_LOCATION = 30;
constexpr uint32_t STORAGE_INPUT = 1;

} // namespace

SPIRVUtils* SPIRVUtils::getInstance() {
    static SPIRVUtils instance;
    return &instance;
}

SPIRVUtils::SPIRVUtils() = default;

SPIRVUtils::~SPIRVUtils() {
    _program.reset(); // before the shader it links
    _shader.reset();
}

void SPIRVUtils::initialize(int vulkanMinorVersion) {
    glslang::InitializeProcess();
    // Gives 100 for Vulkan 1.0 and 120 for 1.2. Minor version 3 gives 130 but shares the 1.2
    // client and SPIR-V 1.5 targets below.
    _clientInputSemanticsVersion = 100 + vulkanMinorVersion * 10;
    switch (vulkanMinorVersion) {
    case 1:
        _clientVersion = glslang::EShTargetVulkan_1_1;
        _targetVersion = glslang::EShTargetSpv_1_3;
        break;
    case 2:
    case 3:
        _clientVersion = glslang::EShTargetVulkan_1_2;
        _targetVersion = glslang::EShTargetSpv_1_5;
        break;
    default:
        _clientVersion = glslang::EShTargetVulkan_1_0;
        _targetVersion = glslang::EShTargetSpv_1_0;
        break;
    }
}

void SPIRVUtils::compileGLSL(ShaderStageFlagBit type, const std::string& source) {
    const EShLanguage stage = stageOf(type);
    // The old program refers to the old shader, so it goes before the shader is replaced.
    _program.reset();
    _shader = std::make_unique<glslang::TShader>(stage);
    const char* text = source.c_str();
    // glslang keeps this pointer instead of copying the text, so text and source must stay alive
    // until the parse is done.
    _shader->setStrings(&text, 1);
    _shader->setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan,
                         _clientInputSemanticsVersion);
    _shader->setEnvClient(glslang::EShClientVulkan,
                          static_cast<glslang::EShTargetClientVersion>(_clientVersion));
    _shader->setEnvTarget(glslang::EShTargetSpv,
                          static_cast<glslang::EShTargetLanguageVersion>(_targetVersion));

    // Cleared before the first early return, so a failed compile leaves no words of the previous
    // shader behind.
    _output.clear();
    glslang::TShader::ForbidIncluder includer;
    // Hostile text is refused before glslang builds anything from it: the raw text and its
    // macros first (counted), then the preprocessed text (expression depth, struct nesting).
    std::string cause;
    if (!detail::checkGLSLSource(source, cause)) {
        KS_LOG_ERROR_POS("GLSL source refused: %s", cause.c_str());
        return;
    }
    {
        // A separate shader object does the trial preprocessing, which leaves _shader untouched
        // for the real parse.
        glslang::TShader preprocessor(stage);
        preprocessor.setStrings(&text, 1);
        preprocessor.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan,
                                 _clientInputSemanticsVersion);
        preprocessor.setEnvClient(glslang::EShClientVulkan,
                                  static_cast<glslang::EShTargetClientVersion>(_clientVersion));
        preprocessor.setEnvTarget(glslang::EShTargetSpv,
                                  static_cast<glslang::EShTargetLanguageVersion>(_targetVersion));
        std::string preprocessed;
        // A text that does not preprocess is left to the parse below, which reports it.
        if (preprocessor.preprocess(GetDefaultResources(), _clientInputSemanticsVersion, ENoProfile,
                                    false, false, MESSAGES, &preprocessed, includer) &&
            !detail::checkPreprocessedGLSL(preprocessed, cause)) {
            KS_LOG_ERROR_POS("GLSL source refused: %s", cause.c_str());
            return;
        }
    }
    const bool parsed = _shader->parse(GetDefaultResources(), _clientInputSemanticsVersion,
                                       ENoProfile, false, false, MESSAGES, includer);
    // Does not return yet: the link still runs and logs its own messages, and the check before
    // code generation stops the call.
    if (!parsed) {
        KS_LOG_ERROR_POS("GLSL Parsing Failed:\n%s\n%s", _shader->getInfoLog(),
                         _shader->getInfoDebugLog());
    }

    _program = std::make_unique<glslang::TProgram>();
    _program->addShader(_shader.get());
    const bool linked = _program->link(MESSAGES);
    if (!linked) {
        KS_LOG_ERROR_POS("GLSL Linking Failed:\n%s\n%s", _program->getInfoLog(),
                         _program->getInfoDebugLog());
    }

    // After a failed parse or link the intermediate is missing or half built: generating from
    // it crashes, so the stage is left without words (the translation then reports it).
    const glslang::TIntermediate* intermediate = _program->getIntermediate(stage);
    if (!parsed || !linked || intermediate == nullptr) return;
    glslang::SpvOptions options;
    options.generateDebugInfo = false;
    // Names are not needed later, because compressInputLocations matches inputs by location
    // number.
    options.stripDebugInfo = true;
    options.disableOptimizer = false;
    options.optimizeSize = true;
    options.disassemble = false;
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*intermediate, _output, &logger, &options);
}

// Packs locations so that active inputs take 0 upwards and inactive ones follow; attributes
// matching no input variable are dropped. With inputs at 0, 3 and 5 in id order, of which 0 and 5
// are active, they become 0, 2 and 1, and an attribute at 7 is removed.
void SPIRVUtils::compressInputLocations(std::vector<Attribute>& attributes) {
    CompressScratch& lists = scratch();
    // A SPIR-V module starts with five header words; the fourth is the id bound, which all ids
    // stay below.
    if (_output.size() < 5 || !_program) {
        attributes.clear(); // no shader inputs to match
        return;
    }
    const uint32_t bound = _output[3];
    lists.ids.assign(bound, IdRecord{});

    for (size_t word = 5; word < _output.size();) {
        const uint32_t count = _output[word] >> 16;
        const uint32_t opcode = _output[word] & 0xFFFF;
        // A zero length would loop forever, and a length past the end would read outside the
        // words.
        if (count == 0 || word + count > _output.size()) break;
        if (opcode == OP_VARIABLE && count >= 4) {
            const uint32_t id = _output[word + 2];
            if (id < bound) {
                lists.ids[id].opcode = OP_VARIABLE;
                lists.ids[id].typeId = _output[word + 1];
                lists.ids[id].storageClass = _output[word + 3];
            }
        } else if (opcode == OP_DECORATE && count >= 4 &&
                   _output[word + 2] == DECORATION_LOCATION) {
            const uint32_t id = _output[word + 1];
            if (id < bound) lists.ids[id].location = &_output[word + 3];
        }
        word += count;
    }

    _program->buildReflection();
    lists.activeLocations.clear();
    for (int i = 0; i < _program->getNumPipeInputs(); ++i) {
        const glslang::TType* type = _program->getPipeInput(i).getType();
        if (type != nullptr) lists.activeLocations.push_back(type->getQualifier().layoutLocation);
    }

    // New numbers are collected apart from the attributes, so one already assigned is not mistaken
    // for another input's old location.
    lists.newLocations.assign(attributes.size(), INVALID_BINDING);
    const auto activeCount = static_cast<uint32_t>(lists.activeLocations.size());
    uint32_t nextActive = 0;
    uint32_t nextInactive = activeCount;
    for (IdRecord& record : lists.ids) {
        if (record.opcode != OP_VARIABLE || record.storageClass != STORAGE_INPUT ||
            record.location == nullptr) {
            continue;
        }
        const uint32_t oldLocation = *record.location;
        const bool active = std::find(lists.activeLocations.begin(), lists.activeLocations.end(),
                                      oldLocation) != lists.activeLocations.end();
        const uint32_t newLocation = active ? nextActive++ : nextInactive++;
        *record.location = newLocation;
        for (size_t a = 0; a < attributes.size(); ++a) {
            if (attributes[a].location == oldLocation) {
                lists.newLocations[a] = newLocation;
                // The first attribute with this location takes the new number; a later duplicate
                // stays INVALID_BINDING and is dropped below.
                break;
            }
        }
    }

    size_t kept = 0;
    for (size_t a = 0; a < attributes.size(); ++a) {
        if (lists.newLocations[a] == INVALID_BINDING) continue;
        // Going through a local avoids moving an element onto itself when nothing has been dropped
        // yet.
        Attribute attribute = std::move(attributes[a]);
        attribute.location = lists.newLocations[a];
        attributes[kept++] = std::move(attribute);
    }
    attributes.resize(kept);
}

void SPIRVUtils::destroyParseObjects() {
    // Without a program, a later compressInputLocations call would clear its attributes.
    _program.reset();
    _shader.reset();
}

} // namespace ks::gfx
