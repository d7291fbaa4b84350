// The generated converters of the pipeline-state and render-pass records on plain script
// objects: a PipelineStateInfo with every property given (about 80, four blend targets, two
// attributes) and a RenderPassInfo with four colour attachments and two subpasses, each beside a
// reader of the same properties written by hand with bare V8 calls (keys made once), in the same
// run.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <v8.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace ks::gfx;

// Compares the generated sevalue_to_native with a hand-written V8 reader, both filling the same
// native record from the same script object. BM_Record evaluates one of the two script texts,
// makes the property keys, and then fills a fresh record in each iteration by the way its OURS
// argument selects. The hand side goes through readPipeline or readPass, which name each property
// with KEY or NUMBER; these become indexes into KEY_NAMES at compile time, and Keys holds the
// matching V8 strings in the same order. The engine in gEngine must be running before a benchmark
// starts and must outlive the keys.
se::ScriptEngine* gEngine = nullptr;

// The text is a function called on the spot, so evaluating it yields the finished object. i & 1
// gives the four targets blend values 0, 1, 0 and 1. A property added here is read by the baseline
// only if readPipeline and KEY_NAMES get it too.
const char* const PIPELINE_CODE = R"((function () {
    var targets = [];
    for (var i = 0; i < 4; ++i) {
        targets.push({blend: i & 1, blendSrc: 2, blendDst: 3, blendEq: 0, blendSrcAlpha: 1,
                      blendDstAlpha: 0, blendAlphaEq: 0, blendColorMask: 15});
    }
    return {shader: null, pipelineLayout: null, renderPass: null,
            inputState: {attributes: [
                {name: 'a_position', format: 32, isNormalized: false, stream: 0,
                 isInstanced: false, location: 0},
                {name: 'a_uv', format: 21, isNormalized: false, stream: 0, isInstanced: false,
                 location: 1}]},
            rasterizerState: {isDiscard: 0, polygonMode: 0, shadeModel: 0, cullMode: 1,
                              isFrontFaceCCW: 1, depthBiasEnabled: 0, depthBias: 0,
                              depthBiasClamp: 0, depthBiasSlop: 0, isDepthClip: 1,
                              isMultisample: 0, lineWidth: 1},
            depthStencilState: {depthTest: 1, depthWrite: 0, depthFunc: 2, stencilTestFront: 1,
                                stencilFuncFront: 7, stencilReadMaskFront: 255,
                                stencilWriteMaskFront: 255, stencilFailOpFront: 1,
                                stencilZFailOpFront: 1, stencilPassOpFront: 2,
                                stencilRefFront: 1, stencilTestBack: 1, stencilFuncBack: 7,
                                stencilReadMaskBack: 255, stencilWriteMaskBack: 255,
                                stencilFailOpBack: 1, stencilZFailOpBack: 1,
                                stencilPassOpBack: 2, stencilRefBack: 1},
            blendState: {isA2C: 0, isIndepend: 1, blendColor: {x: 0, y: 0, z: 0, w: 1},
                         targets: targets},
            primitive: 7, dynamicStates: 3, bindPoint: 0, subpass: 0};
})())";

// Both depth attachments refer to one script object, which is simply read twice. 4294967295 is the
// largest 32-bit unsigned value and passes through Uint32Value unchanged.
const char* const PASS_CODE = R"((function () {
    var colors = [];
    for (var i = 0; i < 4; ++i) {
        colors.push({format: 35, sampleCount: 1, loadOp: 1, storeOp: 0, barrier: null});
    }
    var depth = {format: 55, sampleCount: 1, depthLoadOp: 1, depthStoreOp: 1, stencilLoadOp: 1,
                 stencilStoreOp: 1, barrier: null};
    return {colorAttachments: colors, depthStencilAttachment: depth,
            depthStencilResolveAttachment: depth,
            subpasses: [{inputs: [], colors: [0, 1, 2, 3], resolves: [], preserves: [],
                         depthStencil: 4, depthStencilResolve: 4294967295,
                         shadingRate: 4294967295, depthResolveMode: 0, stencilResolveMode: 0},
                        {inputs: [0, 1, 2], colors: [3], resolves: [], preserves: [],
                         depthStencil: 4, depthStencilResolve: 4294967295,
                         shadingRate: 4294967295, depthResolveMode: 0, stencilResolveMode: 0}],
            dependencies: []};
})())";

// ---- the hand-written reader: V8 calls only, keys internalized once

class Keys {
public:
    explicit Keys(v8::Isolate* isolate) : _isolate(isolate) {}
    // Makes a new local handle from the stored one, so the caller needs an open handle scope. The
    // index is not checked; KEY yields only indexes that exist in the table.
    v8::Local<v8::String> operator[](size_t i) const { return _keys[i].Get(_isolate); }
    void add(const char* name) {
        // An internalized string exists once per isolate, so V8 can match it to a property name by
        // identity instead of comparing characters.
        _keys.emplace_back(_isolate,
                           v8::String::NewFromUtf8(_isolate, name, v8::NewStringType::kInternalized)
                               .ToLocalChecked());
    }

private:
    v8::Isolate* _isolate;
    // Global handles keep the strings alive apart from any handle scope. They are released with
    // this object, which must therefore go before the isolate does.
    std::vector<v8::Global<v8::String>> _keys;
};

// Every key the two records read, in one table (an index per name).
constexpr const char* KEY_NAMES[] = {
    // PipelineStateInfo
    "shader", "pipelineLayout", "renderPass", "inputState", "rasterizerState", "depthStencilState",
    "blendState", "primitive", "dynamicStates", "bindPoint", "subpass",
    // Attribute
    "attributes", "name", "format", "isNormalized", "stream", "isInstanced", "location",
    // RasterizerState
    "isDiscard", "polygonMode", "shadeModel", "cullMode", "isFrontFaceCCW", "depthBiasEnabled",
    "depthBias", "depthBiasClamp", "depthBiasSlop", "isDepthClip", "isMultisample", "lineWidth",
    // DepthStencilState
    "depthTest", "depthWrite", "depthFunc", "stencilTestFront", "stencilFuncFront",
    "stencilReadMaskFront", "stencilWriteMaskFront", "stencilFailOpFront", "stencilZFailOpFront",
    "stencilPassOpFront", "stencilRefFront", "stencilTestBack", "stencilFuncBack",
    "stencilReadMaskBack", "stencilWriteMaskBack", "stencilFailOpBack", "stencilZFailOpBack",
    "stencilPassOpBack", "stencilRefBack",
    // BlendState, BlendTarget, Color
    "isA2C", "isIndepend", "blendColor", "targets", "blend", "blendSrc", "blendDst", "blendEq",
    "blendSrcAlpha", "blendDstAlpha", "blendAlphaEq", "blendColorMask", "x", "y", "z", "w",
    // RenderPassInfo and its records
    "colorAttachments", "depthStencilAttachment", "depthStencilResolveAttachment", "subpasses",
    "dependencies", "sampleCount", "loadOp", "storeOp", "barrier", "depthLoadOp", "depthStoreOp",
    "stencilLoadOp", "stencilStoreOp", "inputs", "colors", "resolves", "preserves", "depthStencil",
    "depthStencilResolve", "shadingRate", "depthResolveMode", "stencilResolveMode"};
// Also the value that stands for not found, being one past the last index.
constexpr size_t KEY_COUNT = sizeof(KEY_NAMES) / sizeof(KEY_NAMES[0]);

// Not constexpr: a name missing from the table stops the build where KEY uses it.
size_t unknownKey() { return KEY_COUNT; }

// Linear search by name, run by the compiler when used through KEY. If a name were listed twice,
// the first index would win.
constexpr size_t key(const char* name) {
    for (size_t i = 0; i < KEY_COUNT; ++i) {
        const char* a = KEY_NAMES[i];
        const char* b = name;
        // Stops at the first difference or at the end of a.
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        // Equal here means that both strings ended together. For depthBias against depthBiasClamp,
        // a stands at its end and b at the C, so the search goes on.
        if (*a == *b) return i;
    }
    // Reaching this call in a constant expression is an error, because the function is not
    // constexpr; a misspelt property name therefore fails to compile.
    return unknownKey();
}

// Reads single properties into native fields, leaving a field as it was when the property is
// absent, null or undefined. It holds a reference to the keys and a local context handle, so it
// may not outlive either the Keys object or the handle scope it was made in.
struct Reader {
    v8::Isolate* isolate;
    v8::Local<v8::Context> context;
    const Keys& keys;

    v8::Local<v8::Value> get(v8::Local<v8::Object> object, size_t k) const {
        // A getter that throws gives an empty handle, which present() then treats like a missing
        // property.
        return object->Get(context, keys[k]).FromMaybe(v8::Local<v8::Value>());
    }
    static bool present(v8::Local<v8::Value> value) {
        return !value.IsEmpty() && !value->IsNullOrUndefined();
    }
    bool object(v8::Local<v8::Object> from, size_t k, v8::Local<v8::Object>* to) const {
        v8::Local<v8::Value> value = get(from, k);
        // On false the output handle keeps its former value, so callers may use it only after
        // true.
        if (!present(value) || !value->IsObject()) return false;
        *to = value.As<v8::Object>();
        return true;
    }
    template <typename T>
    void number(v8::Local<v8::Object> from, size_t k, T* to) const {
        // T is deduced from the field, and that picks the conversion. A script value of 0.5 is
        // stored as 0.5 in a float field, but as 0 in an integer or enum field, since Uint32Value
        // drops the fraction.
        v8::Local<v8::Value> value = get(from, k);
        if (!present(value)) return;
        // A value whose conversion throws is stored as 0, unlike an absent one, which leaves the
        // default.
        if constexpr (std::is_same_v<T, float>) {
            *to = static_cast<float>(value->NumberValue(context).FromMaybe(0));
        } else {
            *to = static_cast<T>(value->Uint32Value(context).FromMaybe(0));
        }
    }
    void boolean(v8::Local<v8::Object> from, size_t k, bool* to) const {
        v8::Local<v8::Value> value = get(from, k);
        // Follows the script's rules for truth: 0 and the empty string give false.
        if (present(value)) *to = value->BooleanValue(isolate);
    }
    void text(v8::Local<v8::Object> from, size_t k, std::string* to) const {
        v8::Local<v8::Value> value = get(from, k);
        if (!present(value) || !value->IsString()) return;
        v8::Local<v8::String> string = value.As<v8::String>();
        // The length is counted in UTF-8 bytes, not characters, and the string is sized to it
        // before the write: a_uv takes 4 bytes.
        to->resize(string->Utf8Length(isolate));
        // The buffer has exactly the text's size, and std::string keeps its own terminator, so V8
        // is told not to write one.
        string->WriteUtf8(isolate, to->data(), static_cast<int>(to->size()), nullptr,
                          v8::String::NO_NULL_TERMINATION);
    }
    // A pointer field given as null: looked up and tested, as the converter does.
    void none(v8::Local<v8::Object> from, size_t k) const {
        // The result is handed to DoNotOptimize so that the look-up and the test are not removed
        // as having no effect.
        benchmark::DoNotOptimize(present(get(from, k)));
    }
    // Sizes the vector to the script array, then lets read fill each element in place. Four blend
    // targets give four default-made elements; an element that read rejects keeps those defaults.
    // A value that is not an array leaves the vector untouched.
    template <typename T, typename Read>
    void list(v8::Local<v8::Object> from, size_t k, std::vector<T>* to, Read read) const {
        v8::Local<v8::Value> value = get(from, k);
        if (!present(value) || !value->IsArray()) return;
        v8::Local<v8::Array> array = value.As<v8::Array>();
        to->resize(array->Length());
        for (uint32_t i = 0; i < array->Length(); ++i) {
            // ToLocalChecked ends the process if reading the element throws, which the plain
            // arrays of the two texts do not do.
            v8::Local<v8::Value> element = array->Get(context, i).ToLocalChecked();
            read(element, &(*to)[i]);
        }
    }
    void indexes(v8::Local<v8::Object> from, size_t k, std::vector<uint32_t>* to) const {
        // Elements have no presence test here: null and undefined both convert to 0. The colors
        // array [0, 1, 2, 3] becomes four uint32_t values.
        list(from, k, to, [this](v8::Local<v8::Value> e, uint32_t* n) {
            *n = e->Uint32Value(context).FromMaybe(0);
        });
    }
};

// integral_constant forces key() to run at compile time, so the timed loop uses a plain index and
// compares no names.
#define KEY(name) (std::integral_constant<size_t, key(#name)>::value)
// Uses one name for both the script property and the native field, so the two must be spelt alike.
// It expects a Reader called r in scope, which is why the lambdas below capture r. The parentheses
// around record let an expression such as &s->blendColor be passed.
#define NUMBER(object, record, name) r.number(object, KEY(name), &(record)->name)

void readPipeline(const Reader& r, v8::Local<v8::Object> o, PipelineStateInfo* to) {
    // These three are null in the script object, so they are looked up but nothing is stored in
    // the record.
    r.none(o, KEY(shader));
    r.none(o, KEY(pipelineLayout));
    r.none(o, KEY(renderPass));
    // One handle serves for each nested object in turn. After a failed look-up it would still hold
    // the previous one, so it is used only inside the if.
    v8::Local<v8::Object> part;
    if (r.object(o, KEY(inputState), &part)) {
        r.list(part, KEY(attributes), &to->inputState.attributes,
               [&r](v8::Local<v8::Value> e, Attribute* a) {
                   // An element that is not an object is passed over, and the attribute keeps its
                   // defaults.
                   if (!e->IsObject()) return;
                   v8::Local<v8::Object> x = e.As<v8::Object>();
                   r.text(x, KEY(name), &a->name);
                   NUMBER(x, a, format);
                   r.boolean(x, KEY(isNormalized), &a->isNormalized);
                   NUMBER(x, a, stream);
                   r.boolean(x, KEY(isInstanced), &a->isInstanced);
                   NUMBER(x, a, location);
               });
    }
    if (r.object(o, KEY(rasterizerState), &part)) {
        RasterizerState* s = &to->rasterizerState;
        NUMBER(part, s, isDiscard);
        NUMBER(part, s, polygonMode);
        NUMBER(part, s, shadeModel);
        NUMBER(part, s, cullMode);
        NUMBER(part, s, isFrontFaceCCW);
        NUMBER(part, s, depthBiasEnabled);
        // NUMBER serves floats and integers alike; number() picks the conversion from the type of
        // the field.
        NUMBER(part, s, depthBias);
        NUMBER(part, s, depthBiasClamp);
        NUMBER(part, s, depthBiasSlop);
        NUMBER(part, s, isDepthClip);
        NUMBER(part, s, isMultisample);
        NUMBER(part, s, lineWidth);
    }
    if (r.object(o, KEY(depthStencilState), &part)) {
        DepthStencilState* s = &to->depthStencilState;
        NUMBER(part, s, depthTest);
        NUMBER(part, s, depthWrite);
        NUMBER(part, s, depthFunc);
        NUMBER(part, s, stencilTestFront);
        NUMBER(part, s, stencilFuncFront);
        NUMBER(part, s, stencilReadMaskFront);
        NUMBER(part, s, stencilWriteMaskFront);
        NUMBER(part, s, stencilFailOpFront);
        NUMBER(part, s, stencilZFailOpFront);
        NUMBER(part, s, stencilPassOpFront);
        NUMBER(part, s, stencilRefFront);
        NUMBER(part, s, stencilTestBack);
        NUMBER(part, s, stencilFuncBack);
        NUMBER(part, s, stencilReadMaskBack);
        NUMBER(part, s, stencilWriteMaskBack);
        NUMBER(part, s, stencilFailOpBack);
        NUMBER(part, s, stencilZFailOpBack);
        NUMBER(part, s, stencilPassOpBack);
        NUMBER(part, s, stencilRefBack);
    }
    if (r.object(o, KEY(blendState), &part)) {
        BlendState* s = &to->blendState;
        NUMBER(part, s, isA2C);
        NUMBER(part, s, isIndepend);
        v8::Local<v8::Object> color;
        // The colour is an object with x, y, z and w, one level below the blend state, so it needs
        // a handle of its own while part is still in use.
        if (r.object(part, KEY(blendColor), &color)) {
            NUMBER(color, &s->blendColor, x);
            NUMBER(color, &s->blendColor, y);
            NUMBER(color, &s->blendColor, z);
            NUMBER(color, &s->blendColor, w);
        }
        // part is read again here, after the colour, to fetch the targets.
        r.list(part, KEY(targets), &s->targets, [&r](v8::Local<v8::Value> e, BlendTarget* t) {
            if (!e->IsObject()) return;
            v8::Local<v8::Object> x = e.As<v8::Object>();
            NUMBER(x, t, blend);
            NUMBER(x, t, blendSrc);
            NUMBER(x, t, blendDst);
            NUMBER(x, t, blendEq);
            NUMBER(x, t, blendSrcAlpha);
            NUMBER(x, t, blendDstAlpha);
            NUMBER(x, t, blendAlphaEq);
            NUMBER(x, t, blendColorMask);
        });
    }
    NUMBER(o, to, primitive);
    NUMBER(o, to, dynamicStates);
    NUMBER(o, to, bindPoint);
    NUMBER(o, to, subpass);
}

// Shared by the two depth-stencil attachments of a render pass, which have the same properties.
void readDepthStencil(const Reader& r, v8::Local<v8::Object> o, DepthStencilAttachment* a) {
    NUMBER(o, a, format);
    NUMBER(o, a, sampleCount);
    NUMBER(o, a, depthLoadOp);
    NUMBER(o, a, depthStoreOp);
    NUMBER(o, a, stencilLoadOp);
    NUMBER(o, a, stencilStoreOp);
    r.none(o, KEY(barrier));
}

void readPass(const Reader& r, v8::Local<v8::Object> o, RenderPassInfo* to) {
    // With the four attachments of PASS_CODE the vector gets four elements, each filled from its
    // own script object.
    r.list(o, KEY(colorAttachments), &to->colorAttachments,
           [&r](v8::Local<v8::Value> e, ColorAttachment* a) {
               if (!e->IsObject()) return;
               v8::Local<v8::Object> x = e.As<v8::Object>();
               NUMBER(x, a, format);
               NUMBER(x, a, sampleCount);
               NUMBER(x, a, loadOp);
               NUMBER(x, a, storeOp);
               r.none(x, KEY(barrier));
           });
    v8::Local<v8::Object> part;
    if (r.object(o, KEY(depthStencilAttachment), &part)) {
        readDepthStencil(r, part, &to->depthStencilAttachment);
    }
    if (r.object(o, KEY(depthStencilResolveAttachment), &part)) {
        readDepthStencil(r, part, &to->depthStencilResolveAttachment);
    }
    r.list(o, KEY(subpasses), &to->subpasses, [&r](v8::Local<v8::Value> e, SubpassInfo* s) {
        if (!e->IsObject()) return;
        v8::Local<v8::Object> x = e.As<v8::Object>();
        // Empty arrays, such as resolves and preserves in both subpasses, give empty vectors.
        r.indexes(x, KEY(inputs), &s->inputs);
        r.indexes(x, KEY(colors), &s->colors);
        r.indexes(x, KEY(resolves), &s->resolves);
        r.indexes(x, KEY(preserves), &s->preserves);
        NUMBER(x, s, depthStencil);
        NUMBER(x, s, depthStencilResolve);
        NUMBER(x, s, shadingRate);
        NUMBER(x, s, depthResolveMode);
        NUMBER(x, s, stencilResolveMode);
    });
    // The property is looked up and its length taken, but the elements are not read: the array in
    // PASS_CODE is empty, so the lambda is not called.
    r.list(o, KEY(dependencies), &to->dependencies,
           [](v8::Local<v8::Value> /*e*/, SubpassDependency* /*d*/) {});
}

#undef NUMBER
#undef KEY

// ---- the pairs

template <typename Record, bool OURS>
void BM_Record(benchmark::State& state, const char* code,
               void (*hand)(const Reader&, v8::Local<v8::Object>, Record*)) {
    v8::Isolate* isolate = gEngine->getIsolate();
    // The scope covers the whole benchmark, because the context and object handles made below are
    // used in each iteration.
    v8::HandleScope scope(isolate);
    se::Value value;
    if (!gEngine->evalString(code, 0, &value) || !value.isObject()) {
        state.SkipWithError("the record did not evaluate");
        return;
    }
    Keys keys(isolate);
    // Adding the names in table order is what makes slot i of keys belong to KEY_NAMES[i], the
    // index that KEY computes.
    for (const char* name : KEY_NAMES) keys.add(name);
    const Reader reader{isolate, isolate->GetCurrentContext(), keys};
    // Taken once, so the baseline loop starts from a ready V8 handle. value stays in scope beside
    // it and keeps the object referenced.
    v8::Local<v8::Object> object = value.toObject()->getHandle();
    // Clears what evaluation and set-up left behind before the timing starts.
    gEngine->garbageCollect();
    for (auto _ : state) {
        // A fresh record in each iteration means both ways start from default fields and empty
        // vectors, and both pay for the allocations.
        Record record;
        // The choice is made at compile time, so no branch is added to the timed loop.
        if constexpr (OURS) {
            benchmark::DoNotOptimize(sevalue_to_native(value, &record, nullptr));
        } else {
            hand(reader, object, &record);
        }
        benchmark::DoNotOptimize(record);
    }
    // One iteration converts one record, so the item rate is records per second.
    state.SetItemsProcessed(state.iterations());
}
// BENCHMARK registers a function that takes only the state, so these four wrappers fix the record
// type, the way of reading, the script text and the reader. The hand reader is passed in the ours
// variants too, as the shared signature asks for it.
void BM_PipelineBaseline(benchmark::State& state) {
    BM_Record<PipelineStateInfo, false>(state, PIPELINE_CODE, readPipeline);
}
void BM_PipelineOurs(benchmark::State& state) {
    BM_Record<PipelineStateInfo, true>(state, PIPELINE_CODE, readPipeline);
}
void BM_PassBaseline(benchmark::State& state) {
    BM_Record<RenderPassInfo, false>(state, PASS_CODE, readPass);
}
void BM_PassOurs(benchmark::State& state) {
    BM_Record<RenderPassInfo, true>(state, PASS_CODE, readPass);
}
BENCHMARK(BM_PipelineBaseline)->Name("pipeline_state_info_from_object/baseline");
BENCHMARK(BM_PipelineOurs)->Name("pipeline_state_info_from_object/ours");
BENCHMARK(BM_PassBaseline)->Name("render_pass_info_from_object/baseline");
BENCHMARK(BM_PassOurs)->Name("render_pass_info_from_object/ours");

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments before anything else runs.
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_gfx);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    // No pattern is given here, so the library's filter flag decides which benchmarks run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // The benchmarks have returned by now, so their keys and handles are gone before the engine
    // is.
    delete gEngine;
    benchmark::Shutdown();
}
