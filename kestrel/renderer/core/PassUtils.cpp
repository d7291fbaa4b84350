/*
 * Moves material property values in and out of uniform blocks by looking up a function for the
 * uniform type in one of three tables. Readers and writers check that the floats fit the block
 * before touching it, and on refusal leave the destination as it was. Validators answer in advance
 * whether a writer would accept the kind of value, so the writer and validator tables must change
 * together. The remaining functions supply default values and texture names by type, build
 * properties from float lists, and merge or convert shader macros.
 */
#include "kestrel/renderer/core/PassUtils.h"

#include "kestrel/foundation/Log.h"

#include <cstring>

namespace ks {

namespace {

// Errors of unknown types name this unit and a fixed line, as scripts' error maps expect.
constexpr const char* UNIT = "kestrel/renderer/core/PassUtils";
constexpr int READER_LINE = 35;
constexpr int WRITER_LINE = 75;
constexpr int VALIDATOR_LINE = 170;

// The index comes from scripts: `floats` values from it must lie inside the block.
bool fits(const char* who, uint32_t count, int32_t index, uint32_t floats) {
    // The sign is tested before the cast, and the sum is made in 64 bits so that a large index
    // cannot wrap round. In a block of 8 floats, 4 floats at index 4 end at 8 and fit; at index 5
    // they would end at 9 and are refused.
    if (index >= 0 && static_cast<uint64_t>(index) + floats <= count) return true;
    KS_LOG_WARNING("%s: %u floats at index %d do not fit a block of %u", who, floats, index, count);
    return false;
}

void wrongKind(gfx::Type type, const MaterialProperty& value) {
    // The kind logged is the position of the held alternative in the variant, not a uniform type.
    KS_LOG_WARNING("type2writer: a value of kind %zu is not written to type %u", value.index(),
                   gfx::toNumber(type));
}

template <size_t N>
void readFloats(const float* data, int32_t index, float (&out)[N]) {
    // The array is taken by reference, so sizeof gives its full size in bytes: 12 for N = 3. The
    // index counts floats.
    std::memcpy(out, data + index, sizeof(out));
}

// Vec2/Vec3/Vec4/Mat3/Mat4 readers: N floats into the alternative T.
template <typename T, size_t N>
void readInto(const float* data, uint32_t count, MaterialProperty& out, int32_t index) {
    // On refusal out keeps the value the caller put there.
    if (!fits("type2reader", count, index, N)) return;
    float values[N];
    readFloats(data, index, values);
    T result;
    if constexpr (std::is_same_v<T, Vec2>) {
        result = Vec2{values[0], values[1]};
    } else if constexpr (std::is_same_v<T, Vec3>) {
        result = Vec3{values[0], values[1], values[2]};
    } else if constexpr (std::is_same_v<T, Vec4>) {
        result = Vec4{values[0], values[1], values[2], values[3]};
    } else {
        // Mat3 and Mat4 get here; their 9 or 16 floats are copied in storage order, without
        // transposing.
        std::memcpy(result.m, values, sizeof(values));
    }
    out = result;
}

void readUnknown(const float*, uint32_t, MaterialProperty&, int32_t) {
    KS_FAIL_AT(UNIT, READER_LINE, "type2reader unknown type");
}

void readInt(const float* data, uint32_t count, MaterialProperty& out, int32_t index) {
    if (!fits("type2reader", count, index, 1)) return;
    out = static_cast<int32_t>(data[index]); // truncated toward zero
}

void readFloat(const float* data, uint32_t count, MaterialProperty& out, int32_t index) {
    if (!fits("type2reader", count, index, 1)) return;
    out = data[index];
}

template <size_t N>
void writeFloats(float* data, int32_t index, const float* values) {
    // The offset counts floats while the length is in bytes. Callers check the range with fits
    // first.
    std::memcpy(data + index, values, N * sizeof(float));
}

void writeUnknown(float*, uint32_t, const MaterialProperty&, int32_t) {
    KS_FAIL_AT(UNIT, WRITER_LINE, "type2writer unknown type");
}

// Writers that take exactly one alternative.
template <gfx::Type TYPE, typename T, size_t N>
void writeFrom(float* data, uint32_t count, const MaterialProperty& value, int32_t index) {
    // The kind is checked before the range, so a value with both problems logs just the kind.
    // Either refusal leaves the block untouched.
    const T* held = std::get_if<T>(&value);
    if (!held) {
        wrongKind(TYPE, value);
        return;
    }
    if (!fits("type2writer", count, index, N)) return;
    if constexpr (std::is_same_v<T, int32_t>) {
        // Blocks hold floats, so the integer is converted by value rather than by bit pattern: 3
        // is stored as 3.0F, and readInt turns it back into 3.
        const float f = static_cast<float>(*held);
        writeFloats<1>(data, index, &f);
    } else if constexpr (std::is_same_v<T, Vec2>) {
        const float f[2] = {held->x, held->y};
        writeFloats<2>(data, index, f);
    } else if constexpr (std::is_same_v<T, Vec3>) {
        const float f[3] = {held->x, held->y, held->z};
        writeFloats<3>(data, index, f);
    } else if constexpr (std::is_same_v<T, Vec4>) {
        const float f[4] = {held->x, held->y, held->z, held->w};
        writeFloats<4>(data, index, f);
    } else {
        writeFloats<N>(data, index, held->m);
    }
}

void writeFloat(float* data, uint32_t count, const MaterialProperty& value, int32_t index) {
    float f = 0.0F;
    // A scalar float uniform also takes an integer, since a script's whole number may arrive as
    // one. No other alternative is converted.
    if (const float* held = std::get_if<float>(&value)) {
        f = *held;
    } else if (const int32_t* integer = std::get_if<int32_t>(&value)) {
        f = static_cast<float>(*integer);
    } else {
        wrongKind(gfx::Type::FLOAT, value);
        return;
    }
    if (!fits("type2writer", count, index, 1)) return;
    data[index] = f;
}

void writeFloat4(float* data, uint32_t count, const MaterialProperty& value, int32_t index) {
    float f[4];
    if (const Vec4* v = std::get_if<Vec4>(&value)) {
        f[0] = v->x, f[1] = v->y, f[2] = v->z, f[3] = v->w;
    } else if (const Quaternion* q = std::get_if<Quaternion>(&value)) {
        f[0] = q->x, f[1] = q->y, f[2] = q->z, f[3] = q->w;
    } else if (const Color* c = std::get_if<Color>(&value)) {
        // Colour channels are scaled by 1/255, so 255 becomes 1.0 and 51 becomes 0.2. Reading the
        // uniform back gives a Vec4, not a Color.
        f[0] = c->r / 255.0F, f[1] = c->g / 255.0F, f[2] = c->b / 255.0F, f[3] = c->a / 255.0F;
    } else {
        wrongKind(gfx::Type::FLOAT4, value);
        return;
    }
    if (!fits("type2writer", count, index, 4)) return;
    writeFloats<4>(data, index, f);
}

bool validateUnknown(const MaterialProperty&) {
    KS_FAIL_AT(UNIT, VALIDATOR_LINE, "type2validator unknown type");
    return false;
}

template <typename... T>
bool holdsAnyOf(const MaterialProperty& value) {
    // The fold is true as soon as one listed alternative is held; the value's contents are not
    // looked at.
    return (std::holds_alternative<T>(value) || ...);
}

using gfx::Type;

} // namespace

// Integer vectors share the float vector readers because the block stores both as floats. A type
// without an entry has to be handled by the caller, so look it up with find; at would throw.
const std::unordered_map<gfx::Type, TypeReader> type2reader{
    {Type::UNKNOWN, readUnknown},      {Type::INT, readInt},
    {Type::INT2, readInto<Vec2, 2>},   {Type::INT3, readInto<Vec3, 3>},
    {Type::INT4, readInto<Vec4, 4>},   {Type::FLOAT, readFloat},
    {Type::FLOAT2, readInto<Vec2, 2>}, {Type::FLOAT3, readInto<Vec3, 3>},
    {Type::FLOAT4, readInto<Vec4, 4>}, {Type::MAT3, readInto<Mat3, 9>},
    {Type::MAT4, readInto<Mat4, 16>},
};

const std::unordered_map<gfx::Type, TypeWriter> type2writer{
    {Type::UNKNOWN, writeUnknown},
    {Type::INT, writeFrom<Type::INT, int32_t, 1>},
    {Type::INT2, writeFrom<Type::INT2, Vec2, 2>},
    {Type::INT3, writeFrom<Type::INT3, Vec3, 3>},
    {Type::INT4, writeFrom<Type::INT4, Vec4, 4>},
    {Type::FLOAT, writeFloat},
    {Type::FLOAT2, writeFrom<Type::FLOAT2, Vec2, 2>},
    {Type::FLOAT3, writeFrom<Type::FLOAT3, Vec3, 3>},
    {Type::FLOAT4, writeFloat4},
    {Type::MAT3, writeFrom<Type::MAT3, Mat3, 9>},
    {Type::MAT4, writeFrom<Type::MAT4, Mat4, 16>},
};

// The entries mirror what the writers accept, for example Color and Quaternion for FLOAT4 and
// int32_t for FLOAT. An alternative added to one table needs adding to the other.
const std::unordered_map<gfx::Type, TypeValidator> type2validator{
    {Type::UNKNOWN, validateUnknown},
    {Type::INT, holdsAnyOf<int32_t>},
    {Type::INT2, holdsAnyOf<Vec2>},
    {Type::INT3, holdsAnyOf<Vec3>},
    {Type::INT4, holdsAnyOf<Vec4>},
    {Type::FLOAT, holdsAnyOf<float, int32_t>},
    {Type::FLOAT2, holdsAnyOf<Vec2>},
    {Type::FLOAT3, holdsAnyOf<Vec3>},
    {Type::FLOAT4, holdsAnyOf<Vec4, Color, Quaternion>},
    {Type::MAT3, holdsAnyOf<Mat3>},
    {Type::MAT4, holdsAnyOf<Mat4>},
};

// Returns references to function statics, so they stay valid after the call. The length need not
// match the type: FLOAT3 and MAT3 take the default branch and get a single zero.
const std::vector<float>& getDefaultFloatArrayFromType(gfx::Type type) {
    static const std::vector<float> one{0.0F};
    static const std::vector<float> two{0.0F, 0.0F};
    static const std::vector<float> four{0.0F, 0.0F, 0.0F, 0.0F};
    static const std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t code = gfx::toNumber(type);
    if (code > 25) return one;
    switch (type) {
    case Type::BOOL2:
    case Type::INT2:
    case Type::UINT2:
    case Type::FLOAT2: return two;
    case Type::BOOL4:
    case Type::INT4:
    case Type::UINT4:
    case Type::FLOAT4: return four;
    case Type::MAT4: return identity;
    default: return one;
    }
}

const std::string& getDefaultStringFromType(gfx::Type type) {
    static const std::string cube{"default-cube-texture"};
    static const std::string texture{"default-texture"};
    return type == Type::SAMPLER_CUBE ? cube : texture;
}

const std::string& getStringFromType(gfx::Type type) {
    static const std::string texture{"-texture"};
    static const std::string array{"-array-texture"};
    static const std::string texture3d{"-3d-texture"};
    static const std::string cube{"-cube-texture"};
    static const std::string unknown{"-unknown"};
    switch (type) {
    case Type::SAMPLER2D: return texture;
    case Type::SAMPLER2D_ARRAY: return array;
    case Type::SAMPLER3D: return texture3d;
    case Type::SAMPLER_CUBE: return cube;
    default: return unknown;
    }
}

MaterialProperty toMaterialProperty(gfx::Type type, const std::vector<float>& list) {
    // Short lists come from effect files: missing numbers read as 0.
    const auto at = [&list](size_t i) { return i < list.size() ? list[i] : 0.0F; };
    switch (type) {
    case Type::FLOAT: return at(0);
    case Type::FLOAT2: return Vec2{at(0), at(1)};
    case Type::FLOAT3: return Vec3{at(0), at(1), at(2)};
    case Type::FLOAT4: return Vec4{at(0), at(1), at(2), at(3)};
    case Type::MAT3: {
        Mat3 m;
        // An empty list gives an all-zero matrix here, not the identity that
        // getDefaultFloatArrayFromType supplies for MAT4.
        for (size_t i = 0; i < 9; ++i) m.m[i] = at(i);
        return m;
    }
    case Type::MAT4: {
        Mat4 m;
        for (size_t i = 0; i < 16; ++i) m.m[i] = at(i);
        return m;
    }
    // Integer types end here too and yield a default-constructed property.
    default: return MaterialProperty();
    }
}

bool overrideMacros(MacroRecord& target, const MacroRecord& source) {
    bool changed = false;
    for (const auto& [name, value] : source) {
        MacroValue& current = target[name]; // inserted empty when absent
        // The comparison covers the kind as well, so replacing integer 1 by true counts as a
        // change although both print as "1". Names found only in target are kept. An empty value
        // for a new name adds the name without reporting a change.
        if (current != value) {
            current = value;
            changed = true;
        }
    }
    return changed;
}

// Integer -1 is true, while the strings "1" and "TRUE" are false. An empty value is false.
bool macroRecordAsBool(const MacroValue& value) {
    if (const int32_t* integer = std::get_if<int32_t>(&value)) return *integer != 0;
    if (const bool* flag = std::get_if<bool>(&value)) return *flag;
    if (const std::string* text = std::get_if<std::string>(&value)) return *text == "true";
    return false;
}

// True and integer 1 both give "1", so the kind cannot be recovered from the text. ProgramLib
// joins this text to the macro name when it searches its shader keys.
std::string macroRecordAsString(const MacroValue& value) {
    if (const int32_t* integer = std::get_if<int32_t>(&value)) return std::to_string(*integer);
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "1" : "0";
    if (const std::string* text = std::get_if<std::string>(&value)) return *text;
    return std::string();
}

} // namespace ks
