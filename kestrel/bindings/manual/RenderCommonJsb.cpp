/*
 * Converts render-pipeline values between script and native form: pass records and uniform blocks
 * from script objects, uniform blocks back to script, and pipeline and builder interfaces to
 * script wrappers. A record conversion picks a table of fields and lets kit::readRecordFields
 * apply it; each row pairs a property name with a reader and a rule for values that do not
 * convert. List conversions go through jsb_detail::readArray, which calls the record conversion
 * for each element. Interface pointers are first narrowed to a richer interface by wrapRichest and
 * end in wrapAs, which does the wrapping.
 */
#include "kestrel/bindings/manual/RenderCommonJsb.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <cstring>
#include <string>
#include <typeinfo>

namespace {

// The unit name and lines the record reports carry: scripts' tools match on them, so they are
// fixed texts and numbers rather than wherever this file and the calls in it sit.
constexpr const char* SOURCE_FILE = "kestrel/renderer/pipeline/custom/RenderCommonJsb";
constexpr int LIGHT_INFO_LINE = 238;
constexpr int RESOLVE_PAIR_LINE = 342;
constexpr int COPY_PAIR_LINE = 372;
constexpr int UPLOAD_PAIR_LINE = 422;
constexpr int MOVE_PAIR_LINE = 460;
// Where the light and probe reports stood before the records moved onto the kit's rule.
constexpr int LIGHT_LINE = 91;
constexpr int PROBE_LINE = 107;

// The message goes in as an argument of "%s", so a percent sign in it would be printed and not
// read as a format.
void reportNotAnObject(int line, const char* message) {
    JSB_REPORT_AT_LINE(SOURCE_FILE, line, "sevalue_to_native", "%s", message);
}

// The records below are read by the kit's record reader: absent, undefined and null leave the
// field; a FAIL field that does not convert fails the record, a SKIP one keeps what its
// conversion left.

// A text field: the script string, copied into the record's allocator-aware string.
template <auto Field>
bool readText(const se::Value& from, void* record, se::Object* ctx) {
    using Record = typename kit::MemberOf<decltype(Field)>::Record;
    // Converts into a temporary, so a failure leaves the record's previous text whole. The cast
    // below is unchecked: Record comes from the member pointer, so a row using this reader belongs
    // only in a table applied to that same record type.
    std::string text;
    if (!sevalue_to_native(from, &text, ctx)) return false;
    (static_cast<Record*>(record)->*Field).assign(text.data(), text.size());
    return true;
}

using jsb_detail::classNameOf;

// The light a script object wraps, whichever light kind its holder names; null for anything
// else.
ks::scene::Light* wrappedLight(const se::Object* object) {
    // The kinds are listed by hand. A light class that is not named here yields null, and
    // readLight then refuses its objects.
    return jsb_detail::heldAsOneOf<ks::scene::Light, ks::scene::DirectionalLight,
                                   ks::scene::SpotLight, ks::scene::SphereLight,
                                   ks::scene::PointLight, ks::scene::RangedDirectionalLight>(
        object);
}

// "light" and "probe": only a wrapped object of the expected kind is taken; an object of
// another class would be used as a light or probe (and a light referenced) by mistake.
bool readLight(const se::Value& value, void* record, se::Object* /*ctx*/) {
    se::Object* object = value.toObject();
    ks::scene::Light* light = object ? wrappedLight(object) : nullptr;
    // A value that is no object and an object of the wrong class are both refused here; the report
    // tells them apart by its last argument. Since null and undefined leave the field, a script
    // cannot clear a light by passing null.
    if (light == nullptr) {
        JSB_REPORT_AT_LINE(SOURCE_FILE, LIGHT_LINE, "sevalue_to_native",
                           "Convert property 'light' failed: the value is not a light (%s)",
                           object ? classNameOf(object) : "not an object");
        return false;
    }
    // The new light gains a reference, the previous one loses it.
    static_cast<ks::render::LightInfo*>(record)->light = light;
    return true;
}

bool readProbe(const se::Value& value, void* record, se::Object* /*ctx*/) {
    se::Object* object = value.toObject();
    // The lookup is by type, so an object wrapping something else gives null and is refused like a
    // value that is no object.
    auto* probe = object ? object->findTypedPrivateData<ks::scene::ReflectionProbe>() : nullptr;
    if (probe == nullptr) {
        JSB_REPORT_AT_LINE(SOURCE_FILE, PROBE_LINE, "sevalue_to_native",
                           "Convert property 'probe' failed: the value is not a reflection probe "
                           "(%s)",
                           object ? classNameOf(object) : "not an object");
        return false;
    }
    static_cast<ks::render::LightInfo*>(record)->probe = probe;
    return true;
}

// The upload's bytes: taken only when the whole value converts.
bool readUploadSource(const se::Value& value, void* record, se::Object* ctx) {
    std::vector<uint8_t> bytes;
    if (!sevalue_to_native(value, &bytes, ctx)) return false;
    // Copied by range, so the record's container need not have the same type as the temporary. The
    // bytes replace the old ones and are not appended.
    static_cast<ks::render::UploadPair*>(record)->source.assign(bytes.begin(), bytes.end());
    return true;
}

using ks::render::CopyPair;
using ks::render::LightInfo;
using ks::render::MovePair;
using ks::render::ResolvePair;
using ks::render::UploadPair;

constexpr kit::BadField FAIL = kit::BadField::FAIL;
constexpr kit::BadField SKIP = kit::BadField::SKIP;

// A wrong light or probe fails the record, while a wrong level or culledByLight does not. For
// example, { level: 2 } passes and leaves light as it was, but { light: {} } fails, because a
// plain object wraps no light.
constexpr kit::RecordField LIGHT_INFO_FIELDS[] = {
    {"light", readLight, FAIL},
    {"probe", readProbe, FAIL},
    {"level", kit::readMember<&LightInfo::level>, SKIP},
    {"culledByLight", kit::readMember<&LightInfo::culledByLight>, SKIP},
};

// With SKIP on each row, a bad property does not fail the record; a value that is no object still
// does, in readRecord.
constexpr kit::RecordField RESOLVE_PAIR_FIELDS[] = {
    {"source", readText<&ResolvePair::source>, SKIP},
    {"target", readText<&ResolvePair::target>, SKIP},
    {"resolveFlags", kit::readMember<&ResolvePair::resolveFlags>, SKIP},
    {"mode", kit::readMember<&ResolvePair::mode>, SKIP},
    {"mode1", kit::readMember<&ResolvePair::mode1>, SKIP},
};

// The quoted text is the property name looked up on the script object, and the member pointer
// beside it is the destination. Nothing but the row ties the two together, so renaming the member
// leaves the script's name unchanged until the text is edited too.
constexpr kit::RecordField COPY_PAIR_FIELDS[] = {
    {"source", readText<&CopyPair::source>, SKIP},
    {"target", readText<&CopyPair::target>, SKIP},
    {"mipLevels", kit::readMember<&CopyPair::mipLevels>, SKIP},
    {"numSlices", kit::readMember<&CopyPair::numSlices>, SKIP},
    {"sourceMostDetailedMip", kit::readMember<&CopyPair::sourceMostDetailedMip>, SKIP},
    {"sourceFirstSlice", kit::readMember<&CopyPair::sourceFirstSlice>, SKIP},
    {"sourcePlaneSlice", kit::readMember<&CopyPair::sourcePlaneSlice>, SKIP},
    {"targetMostDetailedMip", kit::readMember<&CopyPair::targetMostDetailedMip>, SKIP},
    {"targetFirstSlice", kit::readMember<&CopyPair::targetFirstSlice>, SKIP},
    {"targetPlaneSlice", kit::readMember<&CopyPair::targetPlaneSlice>, SKIP},
};

// The bytes are the one FAIL row: a source that does not convert fails the upload, while a missing
// source passes and leaves the record's bytes as they were.
constexpr kit::RecordField UPLOAD_PAIR_FIELDS[] = {
    {"source", readUploadSource, FAIL},
    {"target", readText<&UploadPair::target>, SKIP},
    {"mipLevels", kit::readMember<&UploadPair::mipLevels>, SKIP},
    {"numSlices", kit::readMember<&UploadPair::numSlices>, SKIP},
    {"targetMostDetailedMip", kit::readMember<&UploadPair::targetMostDetailedMip>, SKIP},
    {"targetFirstSlice", kit::readMember<&UploadPair::targetFirstSlice>, SKIP},
    {"targetPlaneSlice", kit::readMember<&UploadPair::targetPlaneSlice>, SKIP},
};

// The mip and slice positions here are those of the target; properties such as sourceFirstSlice,
// which CopyPair reads, are ignored for a move.
constexpr kit::RecordField MOVE_PAIR_FIELDS[] = {
    {"source", readText<&MovePair::source>, SKIP},
    {"target", readText<&MovePair::target>, SKIP},
    {"mipLevels", kit::readMember<&MovePair::mipLevels>, SKIP},
    {"numSlices", kit::readMember<&MovePair::numSlices>, SKIP},
    {"targetMostDetailedMip", kit::readMember<&MovePair::targetMostDetailedMip>, SKIP},
    {"targetFirstSlice", kit::readMember<&MovePair::targetFirstSlice>, SKIP},
    {"targetPlaneSlice", kit::readMember<&MovePair::targetPlaneSlice>, SKIP},
};

// A record from a plain object: a value that is no object is reported at the record's line.
template <size_t N>
bool readRecord(const se::Value& from, void* to, const kit::RecordField (&fields)[N], int line,
                const char* message) {
    // The record arrives as void*, so the compiler cannot check that the table matches it; each
    // caller below must pass the table of its own record type.
    se::Object* object = from.toObject();
    if (object == nullptr) {
        reportNotAnObject(line, message);
        return false;
    }
    // The object being read takes the place of the caller's ctx, which the overloads below leave
    // unused. Readers write straight into the record, so a false result does not undo fields
    // already read: if light was stored before a bad probe is met, the new light stays.
    return kit::readRecordFields(object, to, fields, object);
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::render::LightInfo* to, se::Object* /*ctx*/) {
    return readRecord(from, to, LIGHT_INFO_FIELDS, LIGHT_INFO_LINE,
                      " Convert parameter to LightInfo failed !");
}

bool sevalue_to_native(const se::Value& from, ks::render::ResolvePair* to, se::Object* /*ctx*/) {
    return readRecord(from, to, RESOLVE_PAIR_FIELDS, RESOLVE_PAIR_LINE,
                      " Convert parameter to ResolvePair failed !");
}

bool sevalue_to_native(const se::Value& from, ks::render::CopyPair* to, se::Object* /*ctx*/) {
    return readRecord(from, to, COPY_PAIR_FIELDS, COPY_PAIR_LINE,
                      " Convert parameter to CopyPair failed !");
}

bool sevalue_to_native(const se::Value& from, ks::render::UploadPair* to, se::Object* /*ctx*/) {
    return readRecord(from, to, UPLOAD_PAIR_FIELDS, UPLOAD_PAIR_LINE,
                      " Convert parameter to UploadPair failed !");
}

bool sevalue_to_native(const se::Value& from, ks::render::MovePair* to, se::Object* /*ctx*/) {
    return readRecord(from, to, MOVE_PAIR_FIELDS, MOVE_PAIR_LINE,
                      " Convert parameter to MovePair failed !");
}

// Uniform blocks.

namespace {

// A uniform's type: a script number only.
bool readUniformType(const se::Value& from, ks::gfx::Type* to) {
    // Strings are refused rather than parsed: { type: "5" } fails the uniform, while { type: 5 }
    // is taken.
    if (!from.isNumber()) return false;
    *to = static_cast<ks::gfx::Type>(from.toUint32());
    return true;
}

// Declared ahead because readUniformList calls it before its definition below.
bool sevalue_to_native(const se::Value& from, ks::gfx::Uniform* to, se::Object* ctx);

bool readUniformList(const se::Value& from, std::vector<ks::gfx::Uniform>* to) {
    return jsb_detail::readArray(from, to, typeid(ks::gfx::Uniform).name(),
                                 [to](const se::Value& element, uint32_t i) {
                                     // Writes directly into slot i, so it relies on readArray
                                     // having made that slot. The null ctx does no harm, because
                                     // the Uniform conversion ignores it and uses the element
                                     // itself.
                                     return sevalue_to_native(element, &(*to)[i], nullptr);
                                 });
}

// A present property that does not convert is reported and fails the block; an absent one
// leaves its field.
using ks::gfx::Uniform;
using ks::gfx::UniformBlock;
constexpr kit::BadField REPORT_AND_FAIL = kit::BadField::REPORT_AND_FAIL;

constexpr kit::RecordField UNIFORM_FIELDS[] = {
    {"name", kit::readMember<&Uniform::name>, REPORT_AND_FAIL},
    {"type", kit::readMemberWith<&Uniform::type, readUniformType>, REPORT_AND_FAIL},
    {"count", kit::readMember<&Uniform::count>, REPORT_AND_FAIL},
};

// The members row converts a nested array through readUniformList. The count row is read on its
// own and is not derived from the length of members.
constexpr kit::RecordField UNIFORM_BLOCK_FIELDS[] = {
    {"set", kit::readMember<&UniformBlock::set>, REPORT_AND_FAIL},
    {"binding", kit::readMember<&UniformBlock::binding>, REPORT_AND_FAIL},
    {"name", kit::readMember<&UniformBlock::name>, REPORT_AND_FAIL},
    {"members", kit::readMemberWith<&UniformBlock::members, readUniformList>, REPORT_AND_FAIL},
    {"count", kit::readMember<&UniformBlock::count>, REPORT_AND_FAIL},
    {"flattened", kit::readMember<&UniformBlock::flattened>, REPORT_AND_FAIL},
};

bool sevalue_to_native(const se::Value& from, ks::gfx::Uniform* to, se::Object* /*ctx*/) {
    se::Object* object = from.toObject();
    // Fails without a report, unlike readRecord, which logs a value that is no object.
    if (object == nullptr) return false;
    return kit::readRecordFields(object, to, UNIFORM_FIELDS, object);
}

} // namespace

bool sevalue_to_native(const se::Value& from, ks::gfx::UniformBlock* to, se::Object* /*ctx*/) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    // Two forms are accepted. An object that wraps a native block is copied whole, so later
    // changes to it do not reach the result; an object without a native is read property by
    // property below, and the properties it lacks leave their fields.
    if (object->getPrivateObject() != nullptr && object->getPrivateData() != nullptr) {
        const auto* wrapped = object->findTypedPrivateData<ks::gfx::UniformBlock>();
        if (wrapped == nullptr) return false; // a native of another type is never copied
        *to = *wrapped;
        return true;
    }
    return kit::readRecordFields(object, to, UNIFORM_BLOCK_FIELDS, object);
}

bool sevalue_to_native(const se::Value& from, std::vector<ks::gfx::UniformBlock>* to,
                       se::Object* ctx) {
    // Elements may mix both forms, wrapped blocks and plain objects, since each goes through the
    // conversion above on its own.
    return jsb_detail::readArray(from, to, typeid(ks::gfx::UniformBlock).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     return ::sevalue_to_native(element, &(*to)[i], ctx);
                                 });
}

// Gives the script an array of independent copies: changes made there do not reach the source
// vector, and the array may outlive it. An empty vector gives an empty array, not null.
bool native_to_sevalue(const std::vector<ks::gfx::UniformBlock>& from, se::Value* to,
                       se::Object* /*ctx*/) {
    se::RootedObjectHandle array(se::Object::createArrayObject(from.size()));
    // Here the output is left untouched, while a failure inside the loop sets it to null.
    if (!array) return false;
    se::Value element;
    for (size_t i = 0; i < from.size(); ++i) {
        // Owned by this function until handToScript succeeds, and by the script side from then on.
        // If the second of three blocks cannot be wrapped, the second copy is deleted here, the
        // first is left to its wrapper and the third is never made.
        auto* copy = new ks::gfx::UniformBlock(from[i]);
        if (!ks::render::handToScript(copy, &element)) {
            delete copy; // no class to wrap it with: nothing owns the copy
            to->setNull();
            return false;
        }
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    to->setObject(array, true);
    return true;
}

// Pointers: the richest interface first, then the landed conversion under that static type.

namespace {

template <typename T>
bool wrapAs(T* from, se::Value* to, bool* cached) {
    // The explicit <T> selects the general template. Without it, overload resolution would prefer
    // the non-template functions below, and those that call wrapAs would recurse without end.
    return ::native_to_sevalue<T>(from, to, cached);
}

// The first interface among Richer... that `from` implements, else T itself.
template <typename T, typename Richer, typename... Rest>
bool wrapRichest(T* from, se::Value* to, bool* cached) {
    // A hit goes to that interface's own overload, which may narrow further. A null pointer fails
    // each dynamic_cast and so falls through to wrapAs under the static type.
    if (auto* richer = dynamic_cast<Richer*>(from)) return native_to_sevalue(richer, to, cached);
    // Must be if constexpr: with Rest empty, the recursive call would name no Richer type and
    // would not compile.
    if constexpr (sizeof...(Rest) > 0) {
        return wrapRichest<T, Rest...>(from, to, cached);
    } else {
        return wrapAs(from, to, cached);
    }
}

} // namespace

using namespace ks::render;

// Narrows in steps: an object that implements Pipeline goes from here to the BasicPipeline
// overload, then to the Pipeline one, and is wrapped as Pipeline. One that stops at BasicPipeline
// is wrapped as that.
bool native_to_sevalue(PipelineRuntime* from, se::Value* to, bool* cached) {
    return wrapRichest<PipelineRuntime, BasicPipeline>(from, to, cached);
}
bool native_to_sevalue(BasicPipeline* from, se::Value* to, bool* cached) {
    return wrapRichest<BasicPipeline, Pipeline>(from, to, cached);
}
// The end of the chain, where no richer interface is tried; the other overloads that call wrapAs
// directly work the same way.
bool native_to_sevalue(Pipeline* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(RenderingModule* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(SceneBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(RenderQueueBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
// The candidates are tried in order, so RenderPassBuilder wins if an object implements both. A
// multisample builder misses the first, matches the second, and its own overload then tries
// MultisampleRenderPassBuilder.
bool native_to_sevalue(BasicRenderPassBuilder* from, se::Value* to, bool* cached) {
    return wrapRichest<BasicRenderPassBuilder, RenderPassBuilder,
                       BasicMultisampleRenderPassBuilder>(from, to, cached);
}
bool native_to_sevalue(BasicMultisampleRenderPassBuilder* from, se::Value* to, bool* cached) {
    return wrapRichest<BasicMultisampleRenderPassBuilder, MultisampleRenderPassBuilder>(from, to,
                                                                                        cached);
}
bool native_to_sevalue(RenderPassBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(MultisampleRenderPassBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
// A multisample subpass is wrapped under its own interface; one that is not keeps the plain
// subpass type.
bool native_to_sevalue(RenderSubpassBuilder* from, se::Value* to, bool* cached) {
    return wrapRichest<RenderSubpassBuilder, MultisampleRenderSubpassBuilder>(from, to, cached);
}
bool native_to_sevalue(MultisampleRenderSubpassBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(ComputeSubpassBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(ComputeQueueBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}
bool native_to_sevalue(ComputePassBuilder* from, se::Value* to, bool* cached) {
    return wrapAs(from, to, cached);
}

// Pass-description lists.

namespace {

template <typename T>
bool readPassList(const se::Value& from, std::vector<T>* to, se::Object* ctx) {
    // Shared by the copy, upload and move lists, which need no starting values beyond those their
    // entries already hold. Fields missing from a script element keep what the entry has.
    return jsb_detail::readArray(from, to, typeid(T).name(),
                                 [to, ctx](const se::Value& element, uint32_t i) {
                                     return ::sevalue_to_native(element, &(*to)[i], ctx);
                                 });
}

} // namespace

namespace ks::render {

// Standing in ks::render, these list overloads are found by argument-dependent lookup, because the
// namespace of a vector's element type counts in the search.
bool sevalue_to_native(const se::Value& from, std::vector<ResolvePair>* to, se::Object* ctx) {
    // New entries resolve with modes 1 (sample zero), not the record's zero.
    const size_t before = to->size();
    return jsb_detail::readArray(from, to, typeid(ResolvePair).name(),
                                 [to, ctx, before](const se::Value& element, uint32_t i) {
                                     ResolvePair& entry = (*to)[i];
                                     // Entries the vector held before the call keep their modes.
                                     // With two entries before and a script array of three, only
                                     // index 2 gets the defaults.
                                     if (i >= before) {
                                         // Set before the conversion, so a mode given by the
                                         // script overrides the 1; set afterwards, it would
                                         // overwrite the script's choice.
                                         entry.mode = 1;
                                         entry.mode1 = 1;
                                     }
                                     // The leading :: is needed, since the list overloads of this
                                     // namespace would otherwise hide the global record
                                     // conversion.
                                     return ::sevalue_to_native(element, &entry, ctx);
                                 });
}
bool sevalue_to_native(const se::Value& from, std::vector<CopyPair>* to, se::Object* ctx) {
    return readPassList(from, to, ctx);
}
bool sevalue_to_native(const se::Value& from, std::vector<UploadPair>* to, se::Object* ctx) {
    return readPassList(from, to, ctx);
}
bool sevalue_to_native(const se::Value& from, std::vector<MovePair>* to, se::Object* ctx) {
    return readPassList(from, to, ctx);
}

} // namespace ks::render
