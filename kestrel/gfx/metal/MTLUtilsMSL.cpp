/*
 * Translates one SPIR-V stage to Metal Shading Language and records in a KSMTLGPUShader where its
 * resources went. spirvToMSL sets the SPIRV-Cross options, has Translation assign argument-table
 * indices to blocks and then sampled images, remaps subpass inputs and colour outputs, reads the
 * compute work-group size, and compiles last, since the text depends on the mappings. The record's
 * maps and counters carry over between calls, so stages translated into one record share the index
 * of a block at the same set and binding. A failure gives an empty string, and bindings recorded
 * up to then stay in the record.
 */
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/gfx/metal/MTLUtils.h"

#include <spirv_cross/spirv_msl.hpp>

#include <exception>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLUtils"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx::MTLUtils {

namespace {

// Set 2, binding 5 gives 5 + 128 x 2 = 261. Keys stay distinct only while bindings are below 128.
constexpr uint32_t SET_STRIDE = 128; // key = binding + 128 x set

// Both a null pass and a subpass past the end give the empty list, which leaves the caller's
// numbers unchanged. That list is static so that the returned reference stays valid.
const std::vector<uint32_t>& remapList(RenderPass* renderPass, uint32_t subpass, bool inputs) {
    static const std::vector<uint32_t> NONE;
    auto* pass = static_cast<KSMTLRenderPass*>(renderPass);
    if (pass == nullptr) return NONE;
    const auto& lists = inputs ? pass->getReadBuffers() : pass->getDrawBuffers();
    return subpass < lists.size() ? lists[subpass] : NONE;
}

// The translation of one stage, failing (false) with a log line on a plan it cannot keep.
class Translation {
public:
    Translation(spirv_cross::CompilerMSL& msl, KSMTLGPUShader* record, ShaderStageFlagBit stage,
                uint32_t maxBuffers, uint32_t maxSamplers)
        : _msl(msl),
          _record(record),
          _stage(toNumber(stage)),
          _model(msl.get_execution_model()),
          _maxBuffers(maxBuffers),
          _maxSamplers(maxSamplers) {}

    // Gives a uniform or storage block one buffer index, shared by the stages that use it, and
    // registers it with SPIRV-Cross. False stops the whole translation; a binding over the limit
    // is logged and still returns true.
    bool mapBlock(const spirv_cross::Resource& resource) {
        const uint32_t set = _msl.get_decoration(resource.id, spv::DecorationDescriptorSet);
        const uint32_t binding = _msl.get_decoration(resource.id, spv::DecorationBinding);
        const auto size = static_cast<uint32_t>(
            _msl.get_declared_struct_size(_msl.get_type(resource.base_type_id)));
        // No mapping is registered on this path, so with enable_decoration_binding SPIRV-Cross
        // falls back to the block's declared binding number.
        if (binding >= _maxBuffers) {
            KS_LOG_ERROR_POS(
                "Implementation limits: %s binding at %d, should not use more than "
                "%d entries in the buffer argument table",
                resource.name.c_str(), static_cast<int>(binding), static_cast<int>(_maxBuffers));
            return true; // the block is left to SPIRV-Cross; translation goes on
        }
        KS_FAIL_IF(set >= SET_STRIDE, false, "Shader translation: set %u of %s is out of range",
                   set, resource.name.c_str());
        const uint32_t key = binding + SET_STRIDE * set;
        // A block already mapped, for instance by the vertex stage at index 0, keeps that index:
        // the fragment stage adds its bit and registers 0 again instead of taking a new one.
        // Images share this map, so a known key without an entry in blocks belongs to an image.
        const auto known = _record->resourceBindings.find(key);
        if (known != _record->resourceBindings.end()) {
            const auto block = _record->blocks.find(key);
            KS_FAIL_IF(block == _record->blocks.end(), false,
                       "Shader translation: %s at set %u binding %u is both a block and an "
                       "image",
                       resource.name.c_str(), set, binding);
            block->second.stages |= _stage;
            known->second.bufferBinding = block->second.mappedBinding;
            registerBinding(set, binding, known->second);
            return true;
        }
        KS_FAIL_IF(_record->bufferIndexCounter >= _maxBuffers, false,
                   "Shader translation: more than %u uniform and storage blocks", _maxBuffers);
        // Indices are dense and follow the order of first use, whatever the declared bindings:
        // with the counter at 0, new blocks at bindings 4 and 9 get 0 and 1.
        const uint32_t index = _record->bufferIndexCounter++;
        _record->blocks[key] = {resource.name, set, binding, index, _stage, size};
        _record->resourceBindings[key] = {index, 0, 0};
        registerBinding(set, binding, {index, 0, 0});
        return true;
    }

    bool mapSampledImage(const spirv_cross::Resource& resource, uint32_t offset) {
        const uint32_t set = _msl.get_decoration(resource.id, spv::DecorationDescriptorSet);
        const uint32_t binding = _msl.get_decoration(resource.id, spv::DecorationBinding);
        // A binding of 128 or more would collide with another set's key: set 0, binding 130 and
        // set 1, binding 2 both give 130.
        KS_FAIL_IF(binding >= SET_STRIDE || set >= SET_STRIDE, false,
                   "Shader translation: %s at set %u binding %u is out of range",
                   resource.name.c_str(), set, binding);
        const spirv_cross::SPIRType& type = _msl.get_type(resource.type_id);
        uint32_t elements = 1;
        // array[0] is a length only when it is a literal; for a specialization constant it holds
        // an id, so one element is assumed. A literal length of 0 registers nothing.
        if (!type.array.empty() && type.array_size_literal[0]) elements = type.array[0];
        if (elements < 1) return true;
        const uint32_t key = binding + SET_STRIDE * set;
        for (uint32_t i = 0; i < elements; ++i) {
            const auto known = _record->resourceBindings.find(key);
            if (known != _record->resourceBindings.end()) {
                auto found = _record->samplers.find(known->second.textureBinding);
                if (found != _record->samplers.end()) found->second.stages |= _stage;
                registerBinding(set, binding + i, known->second);
                continue;
            }
            KS_FAIL_IF(_record->textureIndexCounter + offset >= _maxSamplers, false,
                       "Implementation limits: Should not use more than %d entries in the "
                       "sampler state argument table",
                       static_cast<int>(_maxSamplers));
            // Sampler slots follow the counter while texture slots are shifted by the offset: with
            // the counter at 0 and offset 2, the sampler goes to 0 and the texture to 2.
            const uint32_t samplerIndex = _record->textureIndexCounter++;
            const uint32_t textureIndex = samplerIndex + offset;
            _record->resourceBindings[key] = {0, textureIndex, textureIndex};
            _record->samplers[textureIndex] = {resource.name, set,          binding,
                                               textureIndex,  samplerIndex, _stage};
            registerBinding(set, binding + i, {0, textureIndex, samplerIndex});
        }
        return true;
    }

private:
    // SPIRV-Cross looks a mapping up by stage, set and binding while compiling, so a resource
    // known from an earlier stage still has to be registered for this one.
    void registerBinding(uint32_t set, uint32_t binding, const KSMTLGPUResourceBinding& where) {
        spirv_cross::MSLResourceBinding msl;
        msl.stage = _model;
        msl.desc_set = set;
        msl.binding = binding;
        msl.count = 0;
        msl.msl_buffer = where.bufferBinding;
        msl.msl_texture = where.textureBinding;
        msl.msl_sampler = where.samplerBinding;
        _msl.add_msl_resource_binding(msl);
    }

    // Borrowed, as is the record; both must outlive this object.
    spirv_cross::CompilerMSL& _msl;
    KSMTLGPUShader* _record;
    uint32_t _stage;
    spv::ExecutionModel _model;
    uint32_t _maxBuffers;
    uint32_t _maxSamplers;
};

} // namespace

std::string spirvToMSL(const uint32_t* words, size_t wordCount, ShaderStageFlagBit stage,
                       KSMTLGPUShader* record, RenderPass* renderPass, uint32_t subpass) {
    KS_FAIL_IF(words == nullptr || wordCount == 0 || record == nullptr, std::string(),
               "Compile to MSL failed.");
    const KSMTLDevice* device = KSMTLDevice::getInstance();
    // With no device instance the limits fall back to 31 buffers and 16 samplers, so translation
    // can still run.
    const uint32_t maxBuffers = device != nullptr ? device->getMaxBufferBindingIndex() : 31;
    const uint32_t maxSamplers = device != nullptr ? device->getMaxSamplerUnits() : 16;
    try {
        spirv_cross::CompilerMSL msl(words, wordCount);
        const spv::ExecutionModel model = msl.get_execution_model();
        // Only variables the entry point uses are listed, so unused declarations take no slots.
        // The set is moved away only after get_shader_resources has read it.
        auto active = msl.get_active_interface_variables();
        const spirv_cross::ShaderResources resources = msl.get_shader_resources(active);
        msl.set_enabled_interface_variables(std::move(active));

        spirv_cross::CompilerMSL::Options options = msl.get_msl_options();
        options.platform = spirv_cross::CompilerMSL::Options::iOS;
        options.msl_version = spirv_cross::CompilerMSL::Options::make_msl_version(2, 0);
        options.pad_fragment_output_components = true;
        // Subpass inputs are read from colour attachments by their input attachment index, so the
        // index set further down decides which attachment is read.
        options.use_framebuffer_fetch_subpasses = true;
        options.enable_decoration_binding = true;
        options.emulate_subgroups = true;
        msl.set_msl_options(options);

        Translation translation(msl, record, stage, maxBuffers, maxSamplers);
        for (const auto& block : resources.uniform_buffers) {
            if (!translation.mapBlock(block)) return {};
        }
        for (const auto& block : resources.storage_buffers) {
            if (!translation.mapBlock(block)) return {};
        }

        if (resources.sampled_images.size() > maxSamplers) {
            KS_LOG_ERROR_POS(
                "Implementation limits: Should not use more than %d entries in the "
                "sampler state argument table",
                static_cast<int>(maxSamplers));
            return {};
        }
        const bool fragment = model == spv::ExecutionModelFragment;
        // Fragment textures start past one slot for each subpass input; other stages use no
        // offset.
        const auto inputOffset =
            fragment ? static_cast<uint32_t>(resources.subpass_inputs.size()) : 0U;
        for (const auto& image : resources.sampled_images) {
            if (!translation.mapSampledImage(image, inputOffset)) return {};
        }

        if (fragment) {
            const std::vector<uint32_t>& inputRemap = remapList(renderPass, subpass, true);
            for (const auto& input : resources.subpass_inputs) {
                uint32_t index = msl.get_decoration(input.id, spv::DecorationInputAttachmentIndex);
                // With a read list of {2, 0}, index 1 becomes 0; an index past the list stays as
                // it is.
                if (index < inputRemap.size()) index = inputRemap[index];
                record->subpassInputs.push_back({input.name, 0xFFFFFFFFU, 0xFFFFFFFFU});
                msl.set_decoration(input.id, spv::DecorationInputAttachmentIndex, index);
            }
            const std::vector<uint32_t>& colorRemap = remapList(renderPass, subpass, false);
            record->outputs.resize(resources.stage_outputs.size());
            for (size_t j = 0; j < resources.stage_outputs.size(); ++j) {
                const auto& output = resources.stage_outputs[j];
                const uint32_t set = msl.get_decoration(output.id, spv::DecorationDescriptorSet);
                uint32_t location = msl.get_decoration(output.id, spv::DecorationLocation);
                // The Location decoration becomes the colour attachment index in the emitted text,
                // so with a draw list of {1, 3} output 0 goes to attachment 1. It must be set
                // before compile().
                if (location < colorRemap.size()) location = colorRemap[location];
                msl.set_decoration(output.id, spv::DecorationLocation, location);
                record->outputs[j] = {output.name, set, location};
            }
        }

        if (model == spv::ExecutionModelGLCompute) {
            spirv_cross::SpecializationConstant x, y, z;
            const uint32_t constant = msl.get_work_group_size_specialization_constants(x, y, z);
            // A nonzero id means the size comes from a constant, whose three components are read;
            // otherwise the literal LocalSize is used, such as 8, 8, 1.
            if (constant != 0) {
                const spirv_cross::SPIRConstant& size = msl.get_constant(constant);
                for (uint32_t i = 0; i < 3; ++i) record->workGroupSize[i] = size.scalar(0, i);
            } else {
                for (uint32_t i = 0; i < 3; ++i) {
                    record->workGroupSize[i] =
                        msl.get_execution_mode_argument(spv::ExecutionModeLocalSize, i);
                }
            }
        }

        std::string text = msl.compile();
        if (text.empty()) {
            KS_LOG_ERROR_POS("Compile to MSL failed.");
            KS_LOG_ERROR("%s", text.c_str());
        }
        return text;
    } catch (const std::exception& error) {
        // SPIRV-Cross throws on words it cannot read (a stage that did not compile).
        KS_LOG_ERROR_POS("Compile to MSL failed.");
        KS_LOG_ERROR("%s", error.what());
        return {};
    }
}

} // namespace ks::gfx::MTLUtils

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
