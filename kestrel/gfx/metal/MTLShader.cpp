/*
 * Translates GLSL stages to Metal functions on first use and records where their resources ended
 * up. getGPUShader holds the translation lock while compileMTLShader takes one stage after another
 * through SPIR-V and MSL to a library and its entry function. The stages share one KSMTLGPUShader,
 * which the translator receives each time, so it can carry bindings from stage to stage. Once all
 * stages are done, the buffer indices left free are listed and the binding maps are packed for
 * drawing. If any stage fails, the whole shader is emptied.
 */
#include "kestrel/gfx/metal/MTLShader.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/SPIRVUtils.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <new>
#include <string>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLShader"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx {

namespace {

// GLSL wants the #version line ahead of other code, so this text goes in front of the stage's
// source.
constexpr const char* SHADER_PREFIX = "#version 450\n#define KS_USE_METAL 1\n";
// MSL does not accept an entry function called main, and SPIRV-Cross renames it to this.
constexpr const char* ENTRY_FUNCTION = "main0";

// glslang's compiler and the SPIR-V scratch lists are process-wide: one translation at a time.
std::mutex& translationMutex() {
    static std::mutex mutex;
    return mutex;
}

// glslang and SPIRV-Cross recurse over the expression tree, about 1 KiB of stack per level: the
// deepest text the bounds accept needs several MiB, more than a render or worker thread has, so
// every stage is translated on a thread of its own with this stack (reserved, touched on use).
constexpr size_t TRANSLATION_STACK_BYTES = size_t(64) << 20;

// Runs `work` on a thread with the translation stack and waits for it; false when no such
// thread could be started.
template <typename Work>
bool runOnTranslationStack(Work& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, TRANSLATION_STACK_BYTES) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void* {
                                 (*static_cast<Work*>(argument))();
                                 return nullptr;
                             },
                             &work) == 0;
    pthread_attr_destroy(&attributes);
    // The join keeps `work`, which lives in the caller's frame, valid for as long as the thread
    // uses it, and makes its results visible to the caller.
    if (started) pthread_join(thread, nullptr);
    return started;
}

// Used for log text; a stage other than vertex and fragment reads as compute.
const char* stageName(ShaderStageFlagBit stage) {
    switch (stage) {
    case ShaderStageFlagBit::VERTEX: return "vertex";
    case ShaderStageFlagBit::FRAGMENT: return "fragment";
    default: return "compute";
    }
}

} // namespace

KSMTLGPUShader::KSMTLGPUShader() {
    blocks.max_load_factor(1.0F);
    samplers.max_load_factor(1.0F);
    resourceBindings.max_load_factor(1.0F);
}

void KSMTLGPUShader::packBinds() {
    // The size comparison is the whole test for staleness: an entry changed in place, with the map
    // sizes unchanged, does not trigger a new pack.
    if (blockBinds.size() == blocks.size() && samplerBinds.size() == samplers.size()) return;
    blockBinds.clear();
    blockBinds.reserve(blocks.size());
    // The packed array follows the map's iteration order, so the key is copied along to find the
    // full entry again.
    for (const auto& [key, block] : blocks) {
        blockBinds.push_back({key, block.set, block.binding, block.mappedBinding, block.stages});
    }
    samplerBinds.clear();
    samplerBinds.reserve(samplers.size());
    for (const auto& [key, sampler] : samplers) {
        samplerBinds.push_back({key, sampler.set, sampler.binding, sampler.textureBinding,
                                sampler.samplerBinding, sampler.stages});
    }
}

KSMTLShader::KSMTLShader() { _typedID = generateObjectID<KSMTLShader>(); }

KSMTLShader::~KSMTLShader() { destroy(); }

void KSMTLShader::doInit(const ShaderInfo& /*info*/) {} // translated at first use

void KSMTLShader::doDestroy() {
    _gpuShader.reset();
    _availableVertexBufferBindingIndex.clear();
    _availableFragmentBufferBindingIndex.clear();
    // A shader that was never translated, or was already emptied, has nothing to hand over, so no
    // empty job is queued.
    if (!_vertFunction && !_fragFunction && !_cmptFunction && !_vertLibrary && !_fragLibrary &&
        !_cmptLibrary) {
        return;
    }
    // The functions and libraries move into the callback, so they stay alive until the pool runs
    // or drops it, while the shader itself lets go of them at once.
    KSMTLGPUGarbageCollectionPool::getInstance()->collect(
        [vf = std::move(_vertFunction), ff = std::move(_fragFunction),
         cf = std::move(_cmptFunction), vl = std::move(_vertLibrary), fl = std::move(_fragLibrary),
         cl = std::move(_cmptLibrary)]() mutable {
            vf.reset();
            ff.reset();
            cf.reset();
            vl.reset();
            fl.reset();
            cl.reset();
        });
    _vertFunction = _fragFunction = _cmptFunction = nullptr;
    _vertLibrary = _fragLibrary = _cmptLibrary = nullptr;
}

std::shared_ptr<KSMTLGPUShader> KSMTLShader::getGPUShader(RenderPass* renderPass,
                                                          uint32_t subpass) {
    // Held for the whole translation: a second thread asking for the same shader waits here and
    // then gets the finished record from the next line instead of translating again.
    std::lock_guard<std::mutex> lock(translationMutex());
    if (_gpuShader != nullptr) return _gpuShader;
    _gpuShader = std::shared_ptr<KSMTLGPUShader>(new (std::nothrow) KSMTLGPUShader());
    KS_FAIL_IF(_gpuShader == nullptr, nullptr, "KSMTLShader: no memory for the shader record");
    for (ShaderStage& stage : _stages) {
        if (!compileMTLShader(stage, renderPass, subpass)) {
            destroy(); // empties the shader; a later call makes a fresh, empty record
            return nullptr;
        }
    }
    setAvailableBufferBindingIndex();
    // Runs after the last stage, because a later stage can still add entries to the maps.
    _gpuShader->packBinds();
    KS_LOG_INFO("%s compile succeed.", _name.c_str());
    // The sources are dropped only after the last stage has succeeded: a failing compile logs its
    // source, and later calls return the record without needing the text.
    for (ShaderStage& stage : _stages) {
        stage.source.clear();
        stage.source.shrink_to_fit();
    }
    return _gpuShader;
}

bool KSMTLShader::compileMTLShader(ShaderStage& stage, RenderPass* renderPass, uint32_t subpass) {
    SPIRVUtils* compiler = SPIRVUtils::getInstance();
    static std::once_flag started;
    // The compiler instance is process-wide, so it is initialised once, by whichever shader is
    // translated first.
    std::call_once(started, [compiler] { compiler->initialize(2); });

    // The stage boundary: nothing thrown inside (allocation failure above all) gets past it.
    std::string failure;
    // Runs on the other thread, where an escaping exception could not reach this function and
    // would end the process. Errors are therefore carried back as text in `failure`, and an empty
    // string means success.
    auto translate = [&]() noexcept {
        try {
            compiler->compileGLSL(stage.stage, SHADER_PREFIX + stage.source);
            // Only vertex shaders have attributes to match. This comes before output() is read, so
            // the words given to spirvToMSL are those left after this step.
            if (stage.stage == ShaderStageFlagBit::VERTEX) {
                compiler->compressInputLocations(_attributes);
            }
            compiler->destroyParseObjects();
            const std::vector<uint32_t>& words = compiler->output();
            // Besides returning the text, this call is given the shared record and the render pass
            // with its subpass, the inputs that binding and framebuffer fetch decisions depend on.
            _lastMSL = MTLUtils::spirvToMSL(words.data(), words.size(), stage.stage,
                                            _gpuShader.get(), renderPass, subpass);
        } catch (const std::bad_alloc&) {
            failure = "out of memory";
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown failure";
        }
        // An exception in the first steps jumps over the call above, so the parse objects are
        // released here before the next translation.
        if (!failure.empty()) compiler->destroyParseObjects();
    };
    // If no thread could be started, `translate` has not run and `failure` would still be empty,
    // so it is set here.
    if (!runOnTranslationStack(translate)) failure = "no thread to translate on";
    if (!failure.empty()) {
        // Clears the text so that lastMSL does not return the previous stage's result after a
        // failure.
        _lastMSL.clear();
        KS_LOG_ERROR_POS("Compile to MSL failed.");
        KS_LOG_ERROR("%s shader of %s: %s", stageName(stage.stage), _name.c_str(), failure.c_str());
        return false;
    }

    KSMTLDevice* device = KSMTLDevice::getInstance();
    KS_FAIL_IF(device == nullptr || !device->getMTLDevice(), false,
               "KSMTLShader: no Metal device to compile %s", _name.c_str());
    mtl::CompileOptions options;
    mtl::Error error;
    std::shared_ptr<mtl::Library> library =
        device->getMTLDevice()->newLibraryWithSource(_lastMSL, &options, &error);
    if (!library) {
        KS_LOG_ERROR_POS("Can not compile %s shader: %s", stageName(stage.stage),
                         error.localizedDescription.c_str());
        KS_LOG_ERROR("%s", stage.source.c_str());
        return false;
    }

    // Points at the field for this stage, so creating and checking the function is written once
    // for all three.
    std::shared_ptr<mtl::Function>* function = nullptr;
    switch (stage.stage) {
    case ShaderStageFlagBit::VERTEX:
        _vertLibrary = library;
        function = &_vertFunction;
        break;
    case ShaderStageFlagBit::FRAGMENT:
        _fragLibrary = library;
        function = &_fragFunction;
        break;
    case ShaderStageFlagBit::COMPUTE:
        _cmptLibrary = library;
        function = &_cmptFunction;
        break;
    default: KS_LOG_ERROR_POS("Shader type not supported yet!"); return false;
    }
    *function = library->newFunctionWithName(ENTRY_FUNCTION);
    if (!*function) {
        KS_LOG_ERROR_POS("Can not create %s function: %s", stageName(stage.stage), ENTRY_FUNCTION);
        // The library is dropped with the missing function, so a stage never keeps one without the
        // other.
        if (stage.stage == ShaderStageFlagBit::VERTEX) _vertLibrary = nullptr;
        if (stage.stage == ShaderStageFlagBit::FRAGMENT) _fragLibrary = nullptr;
        if (stage.stage == ShaderStageFlagBit::COMPUTE) _cmptLibrary = nullptr;
        return false;
    }
    return true;
}

void KSMTLShader::setAvailableBufferBindingIndex() {
    const KSMTLDevice* device = KSMTLDevice::getInstance();
    // 31 is the table size used when there is no device to ask.
    const uint32_t maxBuffers = device != nullptr ? device->getMaxBufferBindingIndex() : 31;
    std::vector<bool> vertexUsed(maxBuffers, false);
    std::vector<bool> fragmentUsed(maxBuffers, false);
    for (const auto& [key, block] : _gpuShader->blocks) {
        // An index outside the table would write past the two vectors, and it cannot collide with
        // an index listed here.
        if (block.mappedBinding >= maxBuffers) continue;
        if (block.stages & toNumber(ShaderStageFlagBit::VERTEX)) {
            vertexUsed[block.mappedBinding] = true;
        }
        if (block.stages & toNumber(ShaderStageFlagBit::FRAGMENT)) {
            fragmentUsed[block.mappedBinding] = true;
        }
    }
    _availableVertexBufferBindingIndex.clear();
    _availableFragmentBufferBindingIndex.clear();
    // Walks down from the highest index, so the lists are in descending order. With 31 indices and
    // vertex blocks at 0 and 1, the vertex list is 30, 29, ... 2, and stream 0 gets 30. `i-- > 0`
    // tests before decrementing, so index 0 is visited and the unsigned counter does not wrap
    // inside the loop.
    for (uint32_t i = maxBuffers; i-- > 0;) {
        if (!vertexUsed[i]) _availableVertexBufferBindingIndex.push_back(i);
        if (!fragmentUsed[i]) _availableFragmentBufferBindingIndex.push_back(i);
    }
}

uint32_t KSMTLShader::getAvailableBufferBindingIndex(ShaderStageFlagBit stage, uint32_t n) const {
    const std::vector<uint32_t>* list = nullptr;
    // Vertex is tested first, so a value with both flags set gets the vertex list.
    if (hasFlag(stage, ShaderStageFlagBit::VERTEX)) {
        list = &_availableVertexBufferBindingIndex;
    } else if (hasFlag(stage, ShaderStageFlagBit::FRAGMENT)) {
        list = &_availableFragmentBufferBindingIndex;
    } else {
        KS_LOG_ERROR_POS("getAvailableBufferBindingIndex: invalid shader stage %d",
                         static_cast<int>(toNumber(stage)));
        return 0;
    }
    KS_FAIL_IF(n >= list->size(), INVALID_BINDING,
               "getAvailableBufferBindingIndex: stream %u has no free buffer index (%zu left)", n,
               list->size());
    return (*list)[n];
}

} // namespace ks::gfx

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
