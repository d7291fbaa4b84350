/*
 * Compiles GLSL to SPIR-V words with glslang and can renumber the vertex inputs in those words.
 * compileGLSL sends a text through checkSource, the parse, a measurement of the syntax tree, the
 * link and the code generation, and a failure at one of these steps leaves _output empty.
 * compressInputLocations then edits _output in place and asks the linked program which inputs are
 * in use, so it has to run after compileGLSL and before destroyParseObjects. initialize comes
 * first, since it starts glslang and sets the versions that every shader object here is given.
 */
#include "kestrel/gfx/base/SPIRVUtils.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/detail/GLSLBounds.h"

#include <glslang/Include/Types.h>
#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace ks::gfx {

// The unit name its error lines carry, fixed where the engine first kept it: tools match it.
constexpr const char* UNIT = "kestrel/renderer/gfx-base/SPIRVUtils";

namespace {

// A value that is not one of the six stages, such as a combination of flags, is compiled as a
// vertex shader.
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

// The same rules go to the probe, the counting preprocess, the parse and the link, so the text
// that is measured is read as the text that is compiled.
constexpr auto MESSAGES = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);

// What compressInputLocations knows of one SPIR-V id.
struct IdRecord {
    uint32_t opcode{0};
    uint32_t typeId{0};
    uint32_t storageClass{0};
    // Points at the operand word inside _output, so a new location can be written straight into
    // the module; it holds only while _output is not resized.
    uint32_t* location{nullptr};
};

// Scratch lists kept between calls so their capacity is reused.
struct CompressScratch {
    // Indexed by SPIR-V id, with one record for each id below the module's bound.
    std::vector<IdRecord> ids;
    std::vector<uint32_t> activeLocations;
    // Runs parallel to the caller's attributes: the new location of each, or INVALID_BINDING while
    // no shader input has matched it.
    std::vector<uint32_t> newLocations;
};

// One set of lists shared by the whole process. Each call of compressInputLocations refills them,
// so nothing in them carries over from one call to the next.
CompressScratch& scratch() {
    static CompressScratch lists;
    return lists;
}

// A shader object for `stage` with the compiler's environment, over `text`.

// The text's #version line (the probe must see the same version and profile), or "".
std::string versionLine(const std::string& source) {
    // Only the first line that is not blank is considered: if it does not start with #version, the
    // search ends with "".
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        const std::string_view line(source.data() + start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos) {
            return line.substr(first).starts_with("#version") ? std::string(line) + "\n" : "";
        }
        start = end + 1;
    }
    return "";
}

// Nodes and levels of a parsed tree, walked without recursion (the tree may be deeper than any
// stack) and stopped once past either limit.
struct TreeSize {
    size_t nodes{0};
    size_t depth{0};
};
TreeSize measureTree(const TIntermNode* root) {
    TreeSize size;
    // Nodes still to visit, each with its level; the root is level 1. This list on the heap takes
    // the place of the call stack.
    std::vector<std::pair<const TIntermNode*, size_t>> pending;
    if (root != nullptr) pending.emplace_back(root, 1);
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        ++size.nodes;
        size.depth = std::max(size.depth, depth);
        // Stopping here bounds the work on a huge tree. The figures are then only known to be past
        // a limit, which is all that compileGLSL's comparisons need.
        if (size.nodes > detail::MAX_GLSL_TREE_NODES || size.depth > detail::MAX_GLSL_TREE_DEPTH) {
            break;
        }
        const auto add = [&pending, depth = depth](const TIntermNode* child) {
            if (child != nullptr) pending.emplace_back(child, depth + 1);
        };
        // Nodes that fit none of these kinds, such as symbols and constants, are leaves: they are
        // counted but add no children.
        if (const auto* aggregate = node->getAsAggregate()) {
            for (const TIntermNode* child : aggregate->getSequence()) add(child);
        } else if (const auto* binary = node->getAsBinaryNode()) {
            add(binary->getLeft());
            add(binary->getRight());
        } else if (const auto* unary = node->getAsUnaryNode()) {
            add(unary->getOperand());
        } else if (const auto* selection = node->getAsSelectionNode()) {
            add(selection->getCondition());
            add(selection->getTrueBlock());
            add(selection->getFalseBlock());
        } else if (const auto* branch = node->getAsBranchNode()) {
            add(branch->getExpression());
        } else if (const auto* loop = node->getAsLoopNode()) {
            add(loop->getBody());
            add(loop->getTest());
            add(loop->getTerminal());
        } else if (const auto* switchNode = node->getAsSwitchNode()) {
            add(switchNode->getCondition());
            add(switchNode->getBody());
        } else if (const auto* method = node->getAsMethodNode()) {
            add(method->getObject());
        }
    }
    return size;
}

// The environment every shader object of a compilation gets.
struct Environment {
    int inputSemanticsVersion;
    uint32_t clientVersion;
    uint32_t targetVersion;
};

void setUp(glslang::TShader& shader, EShLanguage stage, const char* const* text,
           const Environment& env) {
    // glslang keeps the pointer and does not copy the text, so both the string and the pointer
    // variable have to live until the shader has been preprocessed or parsed.
    shader.setStrings(text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan,
                       env.inputSemanticsVersion);
    shader.setEnvClient(glslang::EShClientVulkan,
                        static_cast<glslang::EShTargetClientVersion>(env.clientVersion));
    shader.setEnvTarget(glslang::EShTargetSpv,
                        static_cast<glslang::EShTargetLanguageVersion>(env.targetVersion));
}

// glslang's own macros among the names the text mentions.
detail::CompilerMacros compilerMacros(EShLanguage stage, const std::string& source,
                                      const Environment& env,
                                      glslang::TShader::Includer& includer) {
    // One line per name the text mentions: glslang says which it defines and what each becomes.
    // The probe holds no macro of the text, so its own preprocessing stays small.
    const std::vector<std::string> names = detail::compilerMacroNames(source);
    detail::CompilerMacros macros;
    if (names.empty()) return macros;
    // The version line goes first because GLSL wants #version ahead of everything else.
    std::string probe = versionLine(source);
    // For a name VULKAN at index 0 the probe holds an #ifdef around "ks_probe_defined_0", then the
    // line "ks_probe_value_0 VULKAN". If glslang defines the name as 100, the output has both
    // markers, the second as "ks_probe_value_0 100".
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string index = std::to_string(i);
        probe += "#ifdef " + names[i] + "\nks_probe_defined_" + index +
                 "\n#endif\nks_probe_value_" + index + " " + names[i] + "\n";
    }
    glslang::TShader shader(stage);
    const char* text = probe.c_str();
    setUp(shader, stage, &text, env);
    std::string out;
    // The result is not looked at: a name whose markers do not come out keeps the defaults set
    // below.
    shader.preprocess(GetDefaultResources(), env.inputSemanticsVersion, ENoProfile, false, false,
                      MESSAGES, &out, includer);
    // A value equal to the name means that nothing replaces it; the preprocessing count makes no
    // macro of such an entry.
    for (const std::string& name : names) macros[name].value = name;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + start, end - start);
        start = end + 1;
        // A blank line makes find_first_not_of return npos; the min turns that into the line's
        // length, so the line becomes empty and is skipped.
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
        const bool defined = line.starts_with("ks_probe_defined_");
        if (!defined && !line.starts_with("ks_probe_value_")) continue;
        // 17 and 15 are the lengths of the two marker prefixes, which leaves the index at the
        // front of the line.
        line.remove_prefix(defined ? 17 : 15);
        // The min covers a line that ends with its digits, as the "defined" markers do.
        const size_t digits = std::min(line.size(), line.find_first_not_of("0123456789"));
        const size_t index =
            digits == 0 ? names.size() : std::stoul(std::string(line.substr(0, digits)));
        // An index that is missing or out of range belongs to no name, and the line is ignored.
        if (index >= names.size()) continue;
        detail::CompilerMacro& macro = macros[names[index]];
        if (defined) {
            macro.defined = true;
        } else {
            line.remove_prefix(digits);
            // The value is what follows the index, without surrounding blanks. A macro defined as
            // nothing gives an empty value, which differs from the name and so still counts as a
            // replacement.
            const size_t first = line.find_first_not_of(" \t");
            const size_t last = line.find_last_not_of(" \t\r");
            macro.value = first == std::string_view::npos
                              ? std::string()
                              : std::string(line.substr(first, last - first + 1));
        }
    }
    return macros;
}

// The limits of detail/GLSLBounds.h up to the parse; false with the cause.
bool checkSource(EShLanguage stage, const std::string& source, const Environment& env,
                 glslang::TShader::Includer& includer, std::string& cause) {
    // The length is tested before compilerMacros scans the text and runs a probe on it. The macro
    // table can be empty here, as checkGLSLSource returns at its own length test.
    if (source.size() > detail::MAX_GLSL_SOURCE_BYTES) {
        return detail::checkGLSLSource(source, {}, cause); // states the length
    }
    // This count has to come before glslang's preprocess call below, because it is what bounds the
    // expansion that call will do.
    if (!detail::checkGLSLSource(source, compilerMacros(stage, source, env, includer), cause)) {
        return false;
    }
    // A separate shader object, so the one compileGLSL is going to parse has not been used for
    // preprocessing.
    glslang::TShader preprocessor(stage);
    const char* text = source.c_str();
    setUp(preprocessor, stage, &text, env);
    std::string preprocessed;
    // A text that does not preprocess is left to the parse below, which reports it.
    return !preprocessor.preprocess(GetDefaultResources(), env.inputSemanticsVersion, ENoProfile,
                                    false, false, MESSAGES, &preprocessed, includer) ||
           detail::checkPreprocessedGLSL(preprocessed, cause);
}

// Numbers of the SPIR-V specification, compared with the raw words of the module.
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

// Has to run before the first compileGLSL, as glslang needs InitializeProcess before it can
// compile.
void SPIRVUtils::initialize(int vulkanMinorVersion) {
    glslang::InitializeProcess();
    // Minor version 2 gives 120.
    _clientInputSemanticsVersion = 100 + vulkanMinorVersion * 10;
    switch (vulkanMinorVersion) {
    case 1:
        _clientVersion = glslang::EShTargetVulkan_1_1;
        _targetVersion = glslang::EShTargetSpv_1_3;
        break;
    case 2:
    // Minor version 3 shares the Vulkan 1.2 and SPIR-V 1.5 targets, though its input semantics
    // version is 130.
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
    // The program refers to the previous shader, so it goes before the assignment below frees that
    // shader.
    _program.reset();
    _shader = std::make_unique<glslang::TShader>(stage);
    const char* text = source.c_str();
    const Environment env{_clientInputSemanticsVersion, _clientVersion, _targetVersion};
    setUp(*_shader, stage, &text, env);

    // Cleared ahead of every check, so a refused or failed text cannot leave the words of the
    // previous compilation behind.
    _output.clear();
    glslang::TShader::ForbidIncluder includer;
    // Hostile text is refused before glslang does more with it than the limits of
    // detail/GLSLBounds.h allow: the preprocessing is run first as a count (glslang's own would
    // grow without bound), then glslang's output is measured, then the tree it parses.
    std::string cause;
    const bool accepted = checkSource(stage, source, env, includer, cause);
    if (!accepted) {
        KS_FAIL_AT(UNIT, __LINE__, "GLSL source refused: %s", cause.c_str());
        // No program exists at this point, so a later compressInputLocations finds no inputs and
        // empties its attributes.
        return;
    }
    const bool parsed = _shader->parse(GetDefaultResources(), _clientInputSemanticsVersion,
                                       ENoProfile, false, false, MESSAGES, includer);
    // A failed parse does not return here: the tree is still measured and the link still tried, so
    // that its log is reported too. The test before the code generation stops the run.
    if (!parsed) {
        KS_FAIL_AT(UNIT, __LINE__, "GLSL Parsing Failed:\n%s\n%s", _shader->getInfoLog(),
                   _shader->getInfoDebugLog());
    }
    // Linking and generating recurse over the tree: its size is checked first.
    const glslang::TIntermediate* parsedTree = _shader->getIntermediate();
    // A missing tree measures as 0 nodes and 0 levels and so passes both limits.
    const TreeSize tree = measureTree(parsedTree != nullptr ? parsedTree->getTreeRoot() : nullptr);
    if (tree.nodes > detail::MAX_GLSL_TREE_NODES) {
        KS_FAIL_AT(UNIT, __LINE__, "GLSL source refused: the syntax tree has more than %zu nodes",
                   detail::MAX_GLSL_TREE_NODES);
        _shader.reset();
        return;
    }
    if (tree.depth > detail::MAX_GLSL_TREE_DEPTH) {
        KS_FAIL_AT(UNIT, __LINE__,
                   "GLSL source refused: the syntax tree nests deeper than %zu levels",
                   detail::MAX_GLSL_TREE_DEPTH);
        _shader.reset();
        return;
    }

    _program = std::make_unique<glslang::TProgram>();
    _program->addShader(_shader.get());
    const bool linked = _program->link(MESSAGES);
    if (!linked) {
        KS_FAIL_AT(UNIT, __LINE__, "GLSL Linking Failed:\n%s\n%s", _program->getInfoLog(),
                   _program->getInfoDebugLog());
    }

    // After a failed parse or link the intermediate is missing or half built: generating from
    // it crashes, so the stage is left without words (the translation then reports it).
    const glslang::TIntermediate* intermediate = _program->getIntermediate(stage);
    // All three conditions count: the parse can fail while the link is still attempted, and the
    // program may hold no intermediate for this stage.
    if (!parsed || !linked || intermediate == nullptr) return;
    glslang::SpvOptions options;
    options.generateDebugInfo = false;
    options.stripDebugInfo = true;
    options.disableOptimizer = false;
    // The optimizer runs and aims for small modules; debug information is neither generated nor
    // kept.
    options.optimizeSize = true;
    options.disassemble = false;
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*intermediate, _output, &logger, &options);
}

// Three passes: the module's words give each input variable and the place of its location,
// reflection tells which locations are used, and then both the module and the attributes get the
// new numbers. Used inputs are numbered from 0 and unused ones after them.
void SPIRVUtils::compressInputLocations(std::vector<Attribute>& attributes) {
    CompressScratch& lists = scratch();
    // A SPIR-V module starts with a header of five words, so anything shorter holds no
    // instructions.
    if (_output.size() < 5 || !_program) {
        attributes.clear(); // no shader inputs to match
        return;
    }
    // The fourth header word is the bound: every id in the module is below it, which makes it the
    // size of the table.
    const uint32_t bound = _output[3];
    lists.ids.assign(bound, IdRecord{});

    for (size_t word = 5; word < _output.size();) {
        // The first word of an instruction has its length in words in the high half and its opcode
        // in the low half: 0x0004003B is 4 words of opcode 59, a variable.
        const uint32_t count = _output[word] >> 16;
        const uint32_t opcode = _output[word] & 0xFFFF;
        // A length of 0 would keep the loop on the same word forever, and one past the end would
        // read outside the module; either ends the scan.
        if (count == 0 || word + count > _output.size()) break;
        if (opcode == OP_VARIABLE && count >= 4) {
            // The operands of OpVariable are the result type, the result id and the storage class,
            // in that order.
            const uint32_t id = _output[word + 2];
            if (id < bound) {
                lists.ids[id].opcode = OP_VARIABLE;
                lists.ids[id].typeId = _output[word + 1];
                lists.ids[id].storageClass = _output[word + 3];
            }
        } else if (opcode == OP_DECORATE && count >= 4 &&
                   _output[word + 2] == DECORATION_LOCATION) {
            // The operands of OpDecorate are the target id, the decoration and, for Location, its
            // value.
            const uint32_t id = _output[word + 1];
            if (id < bound) lists.ids[id].location = &_output[word + 3];
        }
        word += count;
    }

    // Reflection works on the linked program and reports the stage's inputs that are in use; an
    // input it does not list is treated as inactive.
    _program->buildReflection();
    lists.activeLocations.clear();
    for (int i = 0; i < _program->getNumPipeInputs(); ++i) {
        const glslang::TType* type = _program->getPipeInput(i).getType();
        if (type != nullptr) lists.activeLocations.push_back(type->getQualifier().layoutLocation);
    }

    lists.newLocations.assign(attributes.size(), INVALID_BINDING);
    const auto activeCount = static_cast<uint32_t>(lists.activeLocations.size());
    uint32_t nextActive = 0;
    // Inactive inputs start after the active ones, so the two ranges cannot collide. With inputs
    // at 0, 1 and 3 in id order, of which 0 and 3 are active, location 0 stays 0, 3 becomes 1 and
    // 1 becomes 2.
    uint32_t nextInactive = activeCount;
    for (IdRecord& record : lists.ids) {
        if (record.opcode != OP_VARIABLE || record.storageClass != STORAGE_INPUT ||
            record.location == nullptr) {
            continue;
        }
        // Read before the word is overwritten: the active list and the attributes both still use
        // the old number.
        const uint32_t oldLocation = *record.location;
        const bool active = std::find(lists.activeLocations.begin(), lists.activeLocations.end(),
                                      oldLocation) != lists.activeLocations.end();
        const uint32_t newLocation = active ? nextActive++ : nextInactive++;
        *record.location = newLocation;
        // Only the first attribute with this location is matched; a second one with the same
        // location stays unmatched and is removed below.
        for (size_t a = 0; a < attributes.size(); ++a) {
            if (attributes[a].location == oldLocation) {
                lists.newLocations[a] = newLocation;
                break;
            }
        }
    }

    // The kept attributes are moved forward within the same vector and stay in order; kept never
    // runs ahead of a, so no unread entry is overwritten.
    size_t kept = 0;
    for (size_t a = 0; a < attributes.size(); ++a) {
        if (lists.newLocations[a] == INVALID_BINDING) continue;
        Attribute attribute = std::move(attributes[a]);
        attribute.location = lists.newLocations[a];
        attributes[kept++] = std::move(attribute);
    }
    attributes.resize(kept);
}

// After this compressInputLocations has no program to ask and would empty its attributes, so it
// has to be called earlier.
void SPIRVUtils::destroyParseObjects() {
    _program.reset();
    _shader.reset();
}

} // namespace ks::gfx
