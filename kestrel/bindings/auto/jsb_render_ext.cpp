#include "kestrel/bindings/auto/jsb_render_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/RenderCommonJsb.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"

#include <memory>
#include <string>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_render_ext.cpp";
} // namespace

namespace ks::render {

bool sevalue_to_native(const se::Value& from, LightInfo* to, se::Object* ctx) {
    return ::sevalue_to_native(from, to, ctx);
}

namespace {

// The native pipeline whose current graph a native builder works on; null for any other.
NativePipeline* pipelineOf(const RenderNode& builder) {
    const auto* native = dynamic_cast<const NativeRenderNode*>(&builder);
    if (native == nullptr) return nullptr;
    auto* pipeline = dynamic_cast<NativePipeline*>(native->pipelineRuntime);
    return pipeline != nullptr && native->setupCounter == pipeline->setupCounter() ? pipeline
                                                                                   : nullptr;
}

} // namespace

RenderNode* reuseScriptBuilder(RenderNode* fresh) {
    NativePipeline* pipeline = pipelineOf(*fresh);
    if (pipeline == nullptr || pipeline->findScriptBuilders() == nullptr) return fresh;
    RenderNode* kept = pipeline->scriptBuilders().reuse(*fresh);
    if (kept == nullptr) return fresh;
    delete fresh;
    return kept;
}

void keepScriptBuilder(RenderNode* builder, se::Object* object) {
    NativePipeline* pipeline = pipelineOf(*builder);
    if (pipeline == nullptr) return;
    // Kept alive by the pipeline's script object, not rooted: both go when scripts let go of
    // the pipeline, and a builder a script still holds stays the script's.
    se::Value owner;
    if (!::native_to_sevalue(static_cast<PipelineRuntime*>(pipeline), &owner) ||
        !owner.isObject() || !owner.toObject()->attachHiddenReference(object)) {
        return;
    }
    pipeline->scriptBuilders().adopt(*builder);
}

} // namespace ks::render

namespace render_ext {

bool js_ks_render_PipelineRuntime_macros_get(se::State& s) {
    auto* self = kit::self<ks::render::PipelineRuntime>(s);
    if (self == nullptr) return true;
    return ::native_to_sevalue(self->getMacros(), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_render_PipelineRuntime_macros_get");
}

bool js_ks_render_PipelineRuntime_geometryRenderer_get(se::State& /*s*/) { return true; }

namespace {

// The script buffer a value's bytes live in: an ArrayBuffer itself, a typed array's buffer when
// the view covers all of it, else a new buffer holding a copy of just the view's bytes (a view
// must not hand native code the bytes around it). Null for any other value.
se::Object* bufferOfBytes(const se::Value& from, se::Value* keep) {
    se::Object* object = from.isObject() ? from.toObject() : nullptr;
    if (object == nullptr) return nullptr;
    if (object->isArrayBuffer()) return object;
    if (!object->isTypedArray()) return nullptr;
    uint8_t* viewBytes = nullptr;
    size_t viewLength = 0;
    if (!object->getTypedArrayData(&viewBytes, &viewLength)) return nullptr;
    se::Value bufferValue;
    object->getProperty("buffer", &bufferValue);
    se::Object* whole = bufferValue.isObject() ? bufferValue.toObject() : nullptr;
    uint8_t* wholeBytes = nullptr;
    size_t wholeLength = 0;
    if (whole != nullptr && whole->isArrayBuffer() &&
        whole->getArrayBufferData(&wholeBytes, &wholeLength) && wholeBytes == viewBytes &&
        wholeLength == viewLength) {
        keep->setObject(whole);
        return whole;
    }
    se::Object* copy = se::Object::createArrayBufferObject(viewBytes, viewLength);
    if (copy == nullptr) return nullptr;
    keep->setObject(copy, true);
    copy->decRef(); // `keep` holds it now (and the engine buffer made over it, its own)
    return copy;
}

} // namespace

bool js_ks_render_Setter_setArrayBuffer(se::State& s) {
    const se::ValueVector& args = s.args();
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::render::Setter>(s);
    if (self == nullptr) return true;
    constexpr const char* FUNCTION = "js_ks_render_Setter_setArrayBuffer";
    std::string name;
    if (!kit::convert(args[0], &name, s, SOURCE_FILE, __LINE__, FUNCTION)) return false;
    se::Value keep;
    se::Object* bytes = bufferOfBytes(args[1], &keep);
    ks::ArrayBuffer* buffer = nullptr;
    if (bytes == nullptr || !::sevalue_to_native(se::Value(bytes), &buffer) || buffer == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, FUNCTION);
    }
    // The conversion's reference goes with the frame's release list.
    self->setArrayBuffer(name, buffer);
    return true;
}

bool js_ks_render_RenderQueueBuilder_addCustomCommand(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::render::RenderQueueBuilder>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    self->addCustomCommand(value.isString() ? value.toString() : std::string());
    return true;
}

bool js_ks_render_BasicPipeline_capabilities_get(se::State& s) {
    auto* self = kit::self<ks::render::BasicPipeline>(s);
    if (self == nullptr) return true;
    auto copy = std::make_shared<ks::render::PipelineCapabilities>(self->getCapabilities());
    return kit::newOwnedObject(typeid(ks::render::PipelineCapabilities).name(),
                               ks::render::makeConstructedHolder(std::move(copy)), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__,
                                 "js_ks_render_BasicPipeline_capabilities_get");
}

void addUploadPass(ks::render::Pipeline& pipeline, std::vector<ks::render::UploadPair>& pairs) {
    auto list = ks::render::toPmrList(pairs);
    pipeline.addUploadPass(list);
}

} // namespace render_ext
