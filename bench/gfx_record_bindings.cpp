// The generated graphics record converters on plain script objects: a ShaderInfo (two stages of
// 8 KiB source, 8 attributes, 4 blocks of 8 members) and a DrawInfo, each beside a reader of the
// same properties written by hand with bare V8 calls (keys made once), in the same run.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <v8.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ks::gfx;

// Times the conversion of a script object into a ShaderInfo or DrawInfo, once through
// sevalue_to_native and once through a reader that looks up each property directly in V8. main
// starts the engine with the gfx bindings registered and keeps it in gEngine, which BM_Record
// needs before a benchmark can run. BM_Record evaluates a script literal once, makes the property
// keys, then converts that same object into a fresh record on every iteration. The results pass
// through one RatioReporter, which printRatios reads after the run.
se::ScriptEngine* gEngine = nullptr;

// Joining 8193 empty elements puts 8192 separators between them, so source is 8192 characters
// long. Both stages refer to that one string.
const char* const SHADER_CODE = R"((function () {
    var source = new Array(8193).join('x');
    var attributes = [], blocks = [];
    for (var i = 0; i < 8; ++i) {
        attributes.push({name: 'a_attr' + i, format: 32, isNormalized: false, stream: 0,
                         isInstanced: false, location: i});
    }
    for (var b = 0; b < 4; ++b) {
        var members = [];
        for (var m = 0; m < 8; ++m) members.push({name: 'u_member' + m, type: 16, count: 1});
        blocks.push({set: 0, binding: b, name: 'Block' + b, members: members, count: 1,
                     flattened: 0});
    }
    return {name: 'bench', stages: [{stage: 1, source: source}, {stage: 16, source: source}],
            attributes: attributes, blocks: blocks, hash: 7};
})())";

// The parentheses make this an object expression; without them the braces would parse as a block.
const char* const DRAW_CODE =
    "({vertexCount: 6, firstVertex: 0, indexCount: 0, firstIndex: 0, "
    "vertexOffset: 0, instanceCount: 1, firstInstance: 0})";

// ---- the hand-written reader: V8 calls only, keys internalized once

class Keys {
public:
    explicit Keys(v8::Isolate* isolate) : _isolate(isolate) {}
    // Makes a new local handle from the stored one, so the caller must have a HandleScope open.
    v8::Local<v8::String> operator[](size_t i) const { return _keys[i].Get(_isolate); }
    // The returned index is the insertion position, so names must be added in the order of the Key
    // enum.
    size_t add(const char* name) {
        _keys.emplace_back(_isolate,
                           v8::String::NewFromUtf8(_isolate, name, v8::NewStringType::kInternalized)
                               .ToLocalChecked());
        return _keys.size() - 1;
    }

private:
    v8::Isolate* _isolate;
    // Global handles keep the strings alive through the garbage collection that BM_Record requests
    // before timing.
    std::vector<v8::Global<v8::String>> _keys;
};

struct Reader {
    v8::Isolate* isolate;
    v8::Local<v8::Context> context;
    // Held by reference, so the Keys object must outlive the reader.
    const Keys& keys;

    v8::Local<v8::Value> get(v8::Local<v8::Object> object, size_t key) const {
        // A getter that throws yields an empty handle, which present() then treats like a missing
        // property.
        return object->Get(context, keys[key]).FromMaybe(v8::Local<v8::Value>());
    }
    static bool present(v8::Local<v8::Value> value) {
        return !value.IsEmpty() && !value->IsNullOrUndefined();
    }
    // A missing, null or undefined property leaves the default in *to, while a value whose
    // conversion throws stores 0. Conversion wraps modulo 2^32, so -1 arrives as 4294967295.
    void number(v8::Local<v8::Object> object, size_t key, uint32_t* to) const {
        v8::Local<v8::Value> value = get(object, key);
        if (present(value)) *to = value->Uint32Value(context).FromMaybe(0);
    }
    template <typename E>
    void enumeration(v8::Local<v8::Object> object, size_t key, E* to) const {
        // Starting from the current value means an absent property writes the same enumerator
        // back.
        uint32_t value = static_cast<uint32_t>(*to);
        number(object, key, &value);
        *to = static_cast<E>(value);
    }
    void boolean(v8::Local<v8::Object> object, size_t key, bool* to) const {
        v8::Local<v8::Value> value = get(object, key);
        if (present(value)) *to = value->BooleanValue(isolate);
    }
    void text(v8::Local<v8::Object> object, size_t key, std::string* to) const {
        v8::Local<v8::Value> value = get(object, key);
        if (!present(value) || !value->IsString()) return;
        v8::Local<v8::String> string = value.As<v8::String>();
        // Sized in UTF-8 bytes, not characters: 'a_attr0' needs 7, but a string with accented
        // letters needs more than its length. The write below adds no terminator, since
        // std::string keeps its own.
        to->resize(string->Utf8Length(isolate));
        string->WriteUtf8(isolate, to->data(), static_cast<int>(to->size()), nullptr,
                          v8::String::NO_NULL_TERMINATION);
    }
    template <typename T, typename Read>
    void list(v8::Local<v8::Object> object, size_t key, std::vector<T>* to, Read read) const {
        v8::Local<v8::Value> value = get(object, key);
        if (!present(value) || !value->IsArray()) return;
        v8::Local<v8::Array> array = value.As<v8::Array>();
        to->resize(array->Length());
        for (uint32_t i = 0; i < array->Length(); ++i) {
            v8::Local<v8::Value> element = array->Get(context, i).ToLocalChecked();
            // An element that is not an object is skipped but keeps its slot, so indices still
            // match the script array: [{}, 5, {}] gives three records, the middle one untouched.
            if (element->IsObject()) read(element.As<v8::Object>(), &(*to)[i]);
        }
    }
};

// Each enumerator is an index into both KEY_NAMES and Keys, so the two lists must stay in the same
// order. STAGES is 1, for example, and "stages" is the second name added. A new key goes before
// KEY_COUNT and at the same place in the table.
enum Key : size_t {
    NAME,
    STAGES,
    ATTRIBUTES,
    BLOCKS,
    BUFFERS,
    SAMPLER_TEXTURES,
    SAMPLERS,
    TEXTURES,
    IMAGES,
    SUBPASS_INPUTS,
    HASH,
    STAGE,
    SOURCE,
    FORMAT,
    IS_NORMALIZED,
    STREAM,
    IS_INSTANCED,
    LOCATION,
    SET,
    BINDING,
    MEMBERS,
    COUNT,
    FLATTENED,
    TYPE,
    VERTEX_COUNT,
    FIRST_VERTEX,
    INDEX_COUNT,
    FIRST_INDEX,
    VERTEX_OFFSET,
    INSTANCE_COUNT,
    FIRST_INSTANCE,
    KEY_COUNT
};

// KEY_COUNT fixes the size: one name too many fails to compile, but one too few leaves a null
// pointer at the end that would reach Keys::add.
const char* const KEY_NAMES[KEY_COUNT] = {
    "name",         "stages",          "attributes",   "blocks",
    "buffers",      "samplerTextures", "samplers",     "textures",
    "images",       "subpassInputs",   "hash",         "stage",
    "source",       "format",          "isNormalized", "stream",
    "isInstanced",  "location",        "set",          "binding",
    "members",      "count",           "flattened",    "type",
    "vertexCount",  "firstVertex",     "indexCount",   "firstIndex",
    "vertexOffset", "instanceCount",   "firstInstance"};

void readShader(const Reader& r, v8::Local<v8::Object> o, ShaderInfo* to) {
    r.text(o, NAME, &to->name);
    r.list(o, STAGES, &to->stages, [&r](v8::Local<v8::Object> e, ShaderStage* s) {
        r.enumeration(e, STAGE, &s->stage);
        r.text(e, SOURCE, &s->source);
    });
    r.list(o, ATTRIBUTES, &to->attributes, [&r](v8::Local<v8::Object> e, Attribute* a) {
        r.text(e, NAME, &a->name);
        r.enumeration(e, FORMAT, &a->format);
        r.boolean(e, IS_NORMALIZED, &a->isNormalized);
        r.number(e, STREAM, &a->stream);
        r.boolean(e, IS_INSTANCED, &a->isInstanced);
        r.number(e, LOCATION, &a->location);
    });
    r.list(o, BLOCKS, &to->blocks, [&r](v8::Local<v8::Object> e, UniformBlock* b) {
        r.number(e, SET, &b->set);
        r.number(e, BINDING, &b->binding);
        r.text(e, NAME, &b->name);
        // The nested list runs to completion inside the block's callback, so capturing the reader
        // by reference is enough.
        r.list(e, MEMBERS, &b->members, [&r](v8::Local<v8::Object> m, Uniform* u) {
            r.text(m, NAME, &u->name);
            r.enumeration(m, TYPE, &u->type);
            r.number(m, COUNT, &u->count);
        });
        r.number(e, COUNT, &b->count);
        r.number(e, FLATTENED, &b->flattened);
    });
    // The lists this shader leaves out are still looked up, as the converter does.
    for (size_t key : {BUFFERS, SAMPLER_TEXTURES, SAMPLERS, TEXTURES, IMAGES, SUBPASS_INPUTS}) {
        benchmark::DoNotOptimize(r.get(o, key));
    }
    r.number(o, HASH, &to->hash);
}

void readDraw(const Reader& r, v8::Local<v8::Object> o, DrawInfo* to) {
    r.number(o, VERTEX_COUNT, &to->vertexCount);
    r.number(o, FIRST_VERTEX, &to->firstVertex);
    r.number(o, INDEX_COUNT, &to->indexCount);
    r.number(o, FIRST_INDEX, &to->firstIndex);
    // Read apart from the other fields because number() converts to unsigned; Int32Value keeps an
    // offset of -4 as -4.
    v8::Local<v8::Value> offset = r.get(o, VERTEX_OFFSET);
    if (Reader::present(offset)) to->vertexOffset = offset->Int32Value(r.context).FromMaybe(0);
    r.number(o, INSTANCE_COUNT, &to->instanceCount);
    r.number(o, FIRST_INSTANCE, &to->firstInstance);
}

// ---- the pairs

template <typename Record, bool OURS>
void BM_Record(benchmark::State& state, const char* code,
               void (*hand)(const Reader&, v8::Local<v8::Object>, Record*)) {
    v8::Isolate* isolate = gEngine->getIsolate();
    // Keeps the object and context handles valid for the whole function, including the timed loop.
    v8::HandleScope scope(isolate);
    se::Value value;
    if (!gEngine->evalString(code, 0, &value) || !value.isObject()) {
        state.SkipWithError("the record did not evaluate");
        return;
    }
    Keys keys(isolate);
    for (const char* name : KEY_NAMES) keys.add(name);
    const Reader reader{isolate, isolate->GetCurrentContext(), keys};
    v8::Local<v8::Object> object = value.toObject()->getHandle();
    // Collects what evaluation and setup left behind before timing starts. The record survives
    // because object still refers to it.
    gEngine->garbageCollect();
    for (auto _ : state) {
        // A new record per iteration puts construction and destruction inside the timing on both
        // sides, and stops strings and vectors from reusing capacity from the previous pass.
        Record record;
        // Chosen at compile time, so the timed loop has no branch between the two paths.
        if constexpr (OURS) {
            benchmark::DoNotOptimize(sevalue_to_native(value, &record, nullptr));
        } else {
            hand(reader, object, &record);
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_ShaderInfoFloor(benchmark::State& state) {
    BM_Record<ShaderInfo, false>(state, SHADER_CODE, readShader);
}
void BM_ShaderInfoOurs(benchmark::State& state) {
    // The hand reader is passed only to satisfy the signature; with OURS true it is not called.
    BM_Record<ShaderInfo, true>(state, SHADER_CODE, readShader);
}
void BM_DrawInfoFloor(benchmark::State& state) {
    BM_Record<DrawInfo, false>(state, DRAW_CODE, readDraw);
}
void BM_DrawInfoOurs(benchmark::State& state) {
    BM_Record<DrawInfo, true>(state, DRAW_CODE, readDraw);
}
BENCHMARK(BM_ShaderInfoFloor)->Name("shader_info_from_object/floor");
BENCHMARK(BM_ShaderInfoOurs)->Name("shader_info_from_object/ours");
BENCHMARK(BM_DrawInfoFloor)->Name("draw_info_from_object/floor");
BENCHMARK(BM_DrawInfoOurs)->Name("draw_info_from_object/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    // Registered before start() so that the gfx bindings are part of the engine's startup.
    gEngine->addRegisterCallback(register_all_gfx);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // Deleted only after every benchmark has returned, because their handles and keys belong to
    // this engine's isolate.
    delete gEngine;
    benchmark::Shutdown();
}
