/*
 * Builds the layout and byte blob of static and dynamic meshes, and unpacks stored ones. The
 * create functions size everything in 64 bits first, refuse what passes 4 GiB, and only then fill
 * a single buffer that the vertex and index views point into by offset. inflateMesh, decodeMesh
 * and dequantizeMesh each replace the data of a mesh, and the last two also rewrite its views.
 * These three work on a new buffer and assign the caller's arguments at the end, so a failure
 * leaves them as they were.
 */
#include "kestrel/3d/misc/MeshUtils.h"

#include "kestrel/3d/misc/BufferAssembler.h"
#include "kestrel/3d/misc/StridedCopy.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/MathBase.h"

#include <meshoptimizer.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ks {

namespace {

// Record entries a dynamic layout may hold (bundles plus primitives): the script options are
// plain numbers and a layout past this is a mistake, not a mesh.
constexpr uint64_t MAX_DYNAMIC_RECORD_ENTRIES = 1U << 24;

gfx::Attribute makeAttribute(const char* name, gfx::Format format, uint32_t stream = 0) {
    gfx::Attribute attribute;
    attribute.name = name;
    attribute.format = format;
    attribute.stream = stream;
    return attribute;
}

// Integer components keep the low bits of the truncated value.
template <typename T>
void storeComponent(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// What planWrite worked out for the write loop. base already includes the view's own offset and
// the caller's offset, so element i starts at base + i * elementStride.
struct WritePlan {
    uint8_t* base{nullptr};
    uint32_t elements{0};
    uint32_t count{0};
    uint32_t componentBytes{0};
    uint32_t elementStride{0};
    gfx::FormatType type{gfx::FormatType::NONE};
};

// Checks the format and the range once; nothing to write gives elements 0.
template <typename V>
bool planWrite(DataView& target, const std::vector<V>& values, gfx::Format format, uint32_t offset,
               uint32_t stride, WritePlan& plan) {
    const gfx::FormatInfo& info = gfx::getFormatInfo(format);
    if (info.count == 0) return false;
    const uint32_t componentBytes = info.size / info.count;
    switch (info.type) {
    case gfx::FormatType::UNORM:
    case gfx::FormatType::UINT:
    case gfx::FormatType::SNORM:
    case gfx::FormatType::INT:
        if (componentBytes != 1 && componentBytes != 2 && componentBytes != 4) return false;
        break;
    case gfx::FormatType::UFLOAT:
    case gfx::FormatType::FLOAT:
        KS_FAIL_IF(componentBytes != 4, false,
                   "writeFormattedValues: %.*s has %u-byte float components; only 32-bit "
                   "floats are written",
                   static_cast<int>(info.name.size()), info.name.data(), componentBytes);
        break;
    default: return false;
    }
    // Values that do not fill a whole element are dropped: 10 floats in RGB32F make 3 elements and
    // the tenth is ignored.
    const auto elements =
        static_cast<uint32_t>(std::min<size_t>(values.size() / info.count, UINT32_MAX));
    if (elements == 0) return false;
    const uint32_t elementStride = stride != 0 ? stride : info.size;
    ArrayBuffer* buffer = target.getBuffer();
    KS_FAIL_IF(buffer == nullptr || buffer->getData() == nullptr, false,
               "writeFormattedValues: the target view has no buffer");
    const uint32_t viewLength = target.byteEnd() - target.byteOffset();
    // The last element needs room for its components only, not for a full stride. Three RGB32F
    // elements at offset 4 with stride 16 end at 4 + 2 * 16 + 12 = 48.
    const uint64_t end = offset + static_cast<uint64_t>(elements - 1) * elementStride +
                         static_cast<uint64_t>(info.count) * componentBytes;
    KS_FAIL_IF(end > viewLength, false,
               "writeFormattedValues: %u elements at %u (stride %u) need %llu bytes of a %u-byte "
               "view",
               elements, offset, elementStride, static_cast<unsigned long long>(end), viewLength);
    plan = {buffer->getData() + target.byteOffset() + offset,
            elements,
            info.count,
            componentBytes,
            elementStride,
            info.type};
    return true;
}

// Values are converted, not normalized: 1.0 written to an 8-bit UNORM component stores the byte 1,
// not 255.
template <typename V>
void writeComponent(uint8_t* at, gfx::FormatType type, uint32_t bytes, V value) {
    const bool isFloat = type == gfx::FormatType::FLOAT || type == gfx::FormatType::UFLOAT;
    if (isFloat) {
        storeComponent(at, static_cast<float>(value));
        return;
    }
    const bool isUnsigned = type == gfx::FormatType::UNORM || type == gfx::FormatType::UINT;
    // Signedness matters only at 32 bits, where the two conversions cover different ranges.
    // Narrower components keep low bits that are the same either way, so -1 becomes 0xFF in one
    // byte and 300 becomes 44.
    if (bytes == 4) {
        if (isUnsigned) {
            storeComponent(at, convertTypedArrayElement<uint32_t>(value));
        } else {
            storeComponent(at, convertTypedArrayElement<int32_t>(value));
        }
        return;
    }
    // Narrower components keep the low bits of the integer.
    const auto wide = static_cast<uint32_t>(convertTypedArrayElement<int32_t>(value));
    if (bytes == 2) {
        storeComponent(at, static_cast<uint16_t>(wide));
    } else {
        storeComponent(at, static_cast<uint8_t>(wide));
    }
}

template <typename V>
void writeValues(DataView& target, const std::vector<V>& values, gfx::Format format,
                 uint32_t offset, uint32_t stride) {
    WritePlan plan;
    if (!planWrite(target, values, format, offset, stride, plan)) return;
    // The block copy is right only when the source values are floats too. uint32_t values bound
    // for a float format have to be converted one by one.
    const bool plainFloats =
        std::is_same_v<V, float> && plan.componentBytes == 4 &&
        (plan.type == gfx::FormatType::FLOAT || plan.type == gfx::FormatType::UFLOAT);
    const V* src = values.data();
    if (plainFloats) { // the stored bytes are the floats themselves
        // The source is tightly packed, so its stride and the element size are the same number.
        stridedCopy(plan.base, plan.elementStride, reinterpret_cast<const uint8_t*>(src),
                    plan.count * 4U, plan.count * 4U, plan.elements);
        return;
    }
    for (uint32_t i = 0; i < plan.elements; ++i) {
        uint8_t* element = plan.base + static_cast<size_t>(i) * plan.elementStride;
        for (uint32_t j = 0; j < plan.count; ++j) {
            writeComponent(element + j * plan.componentBytes, plan.type, plan.componentBytes,
                           src[static_cast<size_t>(i) * plan.count + j]);
        }
    }
}

// A fresh view over a new zero-filled buffer of that many bytes; null without a script engine.
IntrusivePtr<ArrayBuffer> newBuffer(uint32_t bytes) {
    IntrusivePtr<ArrayBuffer> buffer = new ArrayBuffer(bytes);
    if (buffer->getJSArrayBuffer() == nullptr) return nullptr;
    return buffer;
}

// One attribute's place in the interleaved vertex. values points into the caller's geometry and is
// not owned, so a Channel must not outlive that geometry.
struct Channel {
    uint32_t offset{0};
    const std::vector<float>* values{nullptr};
    gfx::Attribute attribute;
};

} // namespace

// When the format or range is refused nothing is written, and the target keeps its bytes. The
// caller gets no result to tell this by.
void writeFormattedValues(DataView& target, const std::vector<float>& values, gfx::Format format,
                          uint32_t offset, uint32_t stride) {
    writeValues(target, values, format, offset, stride);
}

void writeFormattedValues(DataView& target, const std::vector<uint32_t>& values, gfx::Format format,
                          uint32_t offset, uint32_t stride) {
    writeValues(target, values, format, offset, stride);
}

// The order is fixed: createMeshInfo picks rows by number, with 0 for positions and 1 to 4 for
// normals, uvs, tangents and colors. A row moved here must move in its list of standard channels
// too.
const std::vector<gfx::Attribute>& MeshUtils::defaultAttributes() {
    static const std::vector<gfx::Attribute> attributes{
        makeAttribute("a_position", gfx::Format::RGB32F),
        makeAttribute("a_normal", gfx::Format::RGB32F),
        makeAttribute("a_texCoord", gfx::Format::RG32F),
        makeAttribute("a_tangent", gfx::Format::RGBA32F),
        makeAttribute("a_color", gfx::Format::RGBA32F),
    };
    return attributes;
}

// Interleaves all channels into one vertex bundle, followed by the indices. Four vertices with
// positions, normals and uvs in the default formats have stride 12 + 12 + 8 = 32 and channel
// offsets 0, 12 and 24. They fill 128 bytes, six 16-bit indices follow at 128, and the blob is 140
// bytes long.
Mesh::ICreateInfo MeshUtils::createMeshInfo(const IGeometry& geometry,
                                            const ICreateMeshOptions& options) {
    std::vector<gfx::Attribute> attributes;
    std::vector<Channel> channels;
    uint64_t stride = 0;
    uint64_t vertexCount = 0;

    // The geometry can replace a default attribute, its format included, by listing one with the
    // same name. The result is a copy, so later changes to it do not reach the shared defaults.
    auto lookup = [&](size_t row) {
        const gfx::Attribute& fallback = defaultAttributes()[row];
        if (geometry.attributes) {
            for (const gfx::Attribute& attribute : *geometry.attributes) {
                if (attribute.name == fallback.name) return attribute;
            }
        }
        return fallback;
    };
    auto addChannel = [&](const std::vector<float>& values, const gfx::Attribute& attribute) {
        const gfx::FormatInfo& info = gfx::getFormatInfo(attribute.format);
        attributes.push_back(attribute);
        channels.push_back(
            {static_cast<uint32_t>(std::min<uint64_t>(stride, UINT32_MAX)), &values, attribute});
        // The longest channel sets the vertex count. A shorter one leaves zeros in its place for
        // the remaining vertices, because the blob starts zero-filled.
        const uint64_t count = info.count != 0 ? values.size() / info.count : 0;
        vertexCount = std::max(vertexCount, count);
        stride += info.size;
    };

    if (!geometry.positions.empty()) addChannel(geometry.positions, lookup(0));
    const std::optional<std::vector<float>>* standard[] = {&geometry.normals, &geometry.uvs,
                                                           &geometry.tangents, &geometry.colors};
    for (size_t row = 1; row <= 4; ++row) {
        const auto& channel = *standard[row - 1];
        if (channel && !channel->empty()) addChannel(*channel, lookup(row));
    }
    if (geometry.customAttributes) {
        // Unlike the standard channels, a custom one is added even when it has no values, so it
        // still takes its room in every vertex.
        for (const CustomAttribute& custom : *geometry.customAttributes) {
            addChannel(custom.values, custom.attr);
        }
    }

    // Indices that do not fit 16 bits get a 32-bit view; every other mesh keeps 16-bit indices.
    uint32_t indexStride = 2;
    if (geometry.indices) {
        // One index above 65535 is enough to widen them all; 65535 itself still fits.
        for (const uint32_t index : *geometry.indices) {
            if (index > 0xFFFFU) {
                indexStride = 4;
                break;
            }
        }
    }
    const uint64_t vertexBytes = vertexCount * stride;
    const uint64_t indexBytes =
        geometry.indices ? static_cast<uint64_t>(geometry.indices->size()) * indexStride : 0;
    // The 3 is the most padding that aligning 4-byte indices can add. Once this passes, the
    // offsets, lengths and counts derived from these sums fit the 32-bit casts below.
    KS_FAIL_IF(vertexBytes + indexBytes + 3 > UINT32_MAX, Mesh::ICreateInfo{},
               "MeshUtils::createMeshInfo: %llu vertex and %llu index bytes pass 4 GiB",
               static_cast<unsigned long long>(vertexBytes),
               static_cast<unsigned long long>(indexBytes));

    // The blob is laid out as an assembler would lay it (vertices at 0, then the indices aligned
    // to their size, zero padding), written in place in one buffer.
    const uint64_t indexOffset = (vertexBytes + indexStride - 1) / indexStride * indexStride;
    const uint64_t blobBytes = geometry.indices ? indexOffset + indexBytes : vertexBytes;
    IntrusivePtr<ArrayBuffer> blob = newBuffer(static_cast<uint32_t>(blobBytes));
    if (!blob) return {};
    DataView vertexView(blob.get(), 0, static_cast<uint32_t>(vertexBytes));
    // 32-bit float channels are the floats themselves: they are copied block by block of
    // vertices, all channels of a block while it is in cache; the others go value by value.
    std::vector<const Channel*> plainChannels;
    for (const Channel& channel : channels) {
        const gfx::FormatInfo& info = gfx::getFormatInfo(channel.attribute.format);
        if (info.type == gfx::FormatType::FLOAT && info.count != 0 && info.size == info.count * 4) {
            plainChannels.push_back(&channel);
        } else {
            // A format that the writer refuses leaves this channel zero in every vertex, and the
            // mesh is still built.
            writeFormattedValues(vertexView, *channel.values, channel.attribute.format,
                                 channel.offset, static_cast<uint32_t>(stride));
        }
    }
    constexpr uint32_t BLOCK = 512;
    uint8_t* vertices = blob->getData();
    // Each pass covers up to 512 vertices. With 1300 vertices the blocks start at 0, 512 and 1024,
    // and the last one copies 276.
    for (uint64_t first = 0; first < vertexCount; first += BLOCK) {
        for (const Channel* channel : plainChannels) {
            const uint32_t size = gfx::getFormatInfo(channel->attribute.format).size;
            const uint64_t available = channel->values->size() * sizeof(float) / size;
            // A channel shorter than the vertex count has run out before this block. Skipping it
            // also keeps available - first from wrapping below zero.
            if (first >= available) continue;
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(BLOCK, available - first));
            stridedCopy(vertices + first * stride + channel->offset, stride,
                        reinterpret_cast<const uint8_t*>(channel->values->data()) + first * size,
                        size, size, count);
        }
    }
    Mesh::IVertexBundle bundle;
    bundle.view = {0, static_cast<uint32_t>(vertexBytes), static_cast<uint32_t>(vertexCount),
                   static_cast<uint32_t>(stride)};
    bundle.attributes = attributes;

    Mesh::ISubMesh primitive;
    primitive.vertexBundelIndices = {0};
    if (geometry.indices) {
        const auto count = static_cast<uint32_t>(geometry.indices->size());
        DataView indexView(blob.get(), static_cast<uint32_t>(indexOffset),
                           static_cast<uint32_t>(indexBytes));
        // The view already starts at the indices, so they are written from its offset 0. The
        // format must match indexStride, which was chosen so that no index loses bits.
        writeFormattedValues(indexView, *geometry.indices,
                             indexStride == 2 ? gfx::Format::R16UI : gfx::Format::R32UI);
        primitive.indexView =
            IMeshBufferView{static_cast<uint32_t>(indexOffset), static_cast<uint32_t>(indexBytes),
                            count, indexStride};
    }
    primitive.primitiveMode = geometry.primitiveMode.value_or(gfx::PrimitiveMode::TRIANGLE_LIST);

    Mesh::ICreateInfo info;
    const bool calculate = options.calculateBounds.value_or(false);
    // Each corner is settled separately: a value given by the geometry wins, and a calculated one
    // fills in only when calculateBounds is set. Positions are read as three floats per vertex. If
    // there are none, the calculated box stays inverted, with min at +infinity and max at
    // -infinity.
    if (geometry.minPos || geometry.maxPos || calculate) {
        constexpr float INF = std::numeric_limits<float>::infinity();
        Vec3 minPos(INF, INF, INF);
        Vec3 maxPos(-INF, -INF, -INF);
        if (calculate && (!geometry.minPos || !geometry.maxPos)) {
            const std::vector<float>& p = geometry.positions;
            for (uint64_t i = 0; i < vertexCount && 3 * i + 2 < p.size(); ++i) {
                const Vec3 point(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
                Vec3::min(minPos, point, minPos);
                Vec3::max(maxPos, point, maxPos);
            }
        }
        if (geometry.minPos) {
            info.structInfo.minPosition = *geometry.minPos;
        } else if (calculate) {
            info.structInfo.minPosition = minPos;
        }
        if (geometry.maxPos) {
            info.structInfo.maxPosition = *geometry.maxPos;
        } else if (calculate) {
            info.structInfo.maxPosition = maxPos;
        }
    }

    info.structInfo.vertexBundles.push_back(std::move(bundle));
    info.structInfo.primitives.push_back(std::move(primitive));
    info.data = Uint8Array(blob.get(), 0, blob->byteLength());
    return info;
}

Mesh* MeshUtils::createMesh(const IGeometry& geometry, Mesh* out,
                            const ICreateMeshOptions& options) {
    if (out == nullptr) out = new Mesh();
    // A refused geometry still goes through reset, with an empty create info, and the mesh is
    // returned all the same.
    out->reset(createMeshInfo(geometry, options));
    return out;
}

// Lays out capacity, not content: the geometry only tells which channels and which index size
// exist. Each attribute has its own bundle in each sub-mesh, with the indices after them. Two
// sub-meshes of 100 vertices and 300 16-bit indices, positions only, give vertices at 0 and
// indices at 1200, then vertices at 1800 and indices at 3000, 3600 bytes in all.
Mesh::ICreateInfo MeshUtils::createDynamicMeshInfo(const IDynamicGeometry& geometry,
                                                   const ICreateDynamicMeshOptions& options) {
    std::vector<gfx::Attribute> attributes;
    auto add = [&](const char* name, gfx::Format format) {
        // The stream number is the attribute's position in the list, which is also the order of
        // the bundles within a sub-mesh.
        attributes.push_back(makeAttribute(name, format, static_cast<uint32_t>(attributes.size())));
    };
    const auto present = [](const std::optional<Float32Array>& channel) {
        return channel && channel->byteLength() != 0;
    };
    if (geometry.positions.byteLength() != 0) add("a_position", gfx::Format::RGB32F);
    if (present(geometry.normals)) add("a_normal", gfx::Format::RGB32F);
    if (present(geometry.uvs)) add("a_texCoord", gfx::Format::RG32F);
    if (present(geometry.tangents)) add("a_tangent", gfx::Format::RGBA32F);
    if (present(geometry.colors)) add("a_color", gfx::Format::RGBA32F);
    if (geometry.customAttributes) {
        for (const DynamicCustomAttribute& custom : *geometry.customAttributes) {
            gfx::Attribute attribute = custom.attr;
            attribute.stream = static_cast<uint32_t>(attributes.size());
            attributes.push_back(std::move(attribute));
        }
    }

    // When both index lists hold data the 16-bit one wins. Without either, the sub-meshes get no
    // index view.
    uint32_t indexSize = 0;
    if (geometry.indices16 && geometry.indices16->byteLength() != 0) {
        indexSize = 2;
    } else if (geometry.indices32 && geometry.indices32->byteLength() != 0) {
        indexSize = 4;
    }

    // The whole layout is sized in 64 bits before anything is made: the options come from scripts.
    const uint64_t entries = static_cast<uint64_t>(options.maxSubMeshes) * (attributes.size() + 1);
    KS_FAIL_IF(entries > MAX_DYNAMIC_RECORD_ENTRIES, Mesh::ICreateInfo{},
               "MeshUtils::createDynamicMeshInfo: %u sub-meshes of %zu attributes are too many",
               options.maxSubMeshes, attributes.size());
    // This pass repeats the offset arithmetic of the layout loop below, which runs in 32 bits and
    // does no checks of its own. Change both together. It stops as soon as the total passes the
    // limit, which also keeps the 64-bit sum from growing further.
    uint64_t end = 0;
    for (uint32_t s = 0; s < options.maxSubMeshes && end <= UINT32_MAX; ++s) {
        for (const gfx::Attribute& attribute : attributes) {
            end += static_cast<uint64_t>(options.maxSubMeshVertices) *
                   gfx::getFormatInfo(attribute.format).size;
        }
        if (indexSize != 0) {
            end = (end + indexSize - 1) / indexSize * indexSize;
            end += static_cast<uint64_t>(options.maxSubMeshIndices) * indexSize;
        }
    }
    KS_FAIL_IF(end > UINT32_MAX, Mesh::ICreateInfo{},
               "MeshUtils::createDynamicMeshInfo: %u sub-meshes of %u vertices and %u indices "
               "pass 4 GiB",
               options.maxSubMeshes, options.maxSubMeshVertices, options.maxSubMeshIndices);

    Mesh::ICreateInfo info;
    Mesh::IStruct& layout = info.structInfo;
    uint32_t offset = 0;
    for (uint32_t s = 0; s < options.maxSubMeshes; ++s) {
        Mesh::ISubMesh primitive;
        for (const gfx::Attribute& attribute : attributes) {
            const uint32_t size = gfx::getFormatInfo(attribute.format).size;
            Mesh::IVertexBundle bundle;
            bundle._padding = 0;
            // The length is the reserved room, while the count is 0 because the sub-mesh holds no
            // vertices yet.
            bundle.view = {offset, options.maxSubMeshVertices * size, 0, size};
            bundle.attributes = {attribute};
            // The index is taken before the bundle is pushed, so it names the bundle about to be
            // added. With 3 attributes, sub-mesh 2 refers to bundles 6, 7 and 8.
            primitive.vertexBundelIndices.push_back(
                static_cast<uint32_t>(layout.vertexBundles.size()));
            offset += bundle.view.length;
            layout.vertexBundles.push_back(std::move(bundle));
        }
        if (indexSize != 0) {
            offset = (offset + indexSize - 1) / indexSize * indexSize;
            primitive.indexView =
                IMeshBufferView{offset, options.maxSubMeshIndices * indexSize, 0, indexSize};
            offset += primitive.indexView->length;
        }
        primitive.primitiveMode =
            geometry.primitiveMode.value_or(gfx::PrimitiveMode::TRIANGLE_LIST);
        layout.primitives.push_back(std::move(primitive));
    }
    Mesh::IDynamicStruct dynamic;
    dynamic.info = {options.maxSubMeshes, options.maxSubMeshVertices, options.maxSubMeshIndices};
    dynamic.bounds.resize(options.maxSubMeshes); // no sub-mesh has bounds yet
    layout.dynamic = std::move(dynamic);

    IntrusivePtr<ArrayBuffer> blob = newBuffer(offset);
    if (!blob) return {};
    info.data = Uint8Array(blob.get(), 0, offset);
    return info;
}

Mesh* MeshUtils::createDynamicMesh(uint32_t primitiveIndex, const IDynamicGeometry& geometry,
                                   Mesh* out, const ICreateDynamicMeshOptions& options) {
    if (out == nullptr) out = new Mesh();
    out->reset(createDynamicMeshInfo(geometry, options));
    // The layout from createDynamicMeshInfo holds room only, with counts of 0, so the geometry's
    // own data enters through updateSubMesh. Keep the order: reset hands over the layout,
    // initialize follows, and the sub-mesh is filled last.
    out->initialize();
    // An index past 2^31 - 1 is out of range like any other.
    out->updateSubMesh(static_cast<int32_t>(std::min<uint32_t>(primitiveIndex, INT32_MAX)),
                       geometry);
    return out;
}

// zlib needs the output size in advance, and it is estimated here from the views of the layout.
// The layout itself is not changed, so its views must already describe the inflated bytes.
bool MeshUtils::inflateMesh(const Mesh::IStruct& structInfo, Uint8Array& data) {
    uint64_t capacity = 0;
    auto add = [&capacity](const IMeshBufferView& view) {
        // The extra stride leaves room for padding in front of the view, which is less than one
        // stride when a view is aligned to its stride. A 4-byte index view after 18 bytes of
        // vertices needs 2 bytes, and 4 are allowed.
        capacity += static_cast<uint64_t>(view.length) + view.stride;
    };
    for (const Mesh::ISubMesh& primitive : structInfo.primitives) {
        if (primitive.indexView) add(*primitive.indexView);
        if (primitive.cluster) {
            add(primitive.cluster->clusterView);
            add(primitive.cluster->triangleView);
            add(primitive.cluster->vertexView);
            add(primitive.cluster->coneView);
        }
    }
    for (const Mesh::IVertexBundle& bundle : structInfo.vertexBundles) add(bundle.view);
    KS_FAIL_IF(capacity > UINT32_MAX, false,
               "MeshUtils::inflateMesh: the layout announces %llu bytes, past 4 GiB",
               static_cast<unsigned long long>(capacity));
    KS_FAIL_IF(data.buffer() == nullptr || data.buffer()->getData() == nullptr, false,
               "MeshUtils::inflateMesh: no data to inflate");

    IntrusivePtr<ArrayBuffer> inflated = newBuffer(static_cast<uint32_t>(capacity));
    if (!inflated) return false;
    Bytef spare = 0; // zlib wants somewhere to write even for an empty blob
    Bytef* dst = capacity != 0 ? inflated->getData() : &spare;
    // In and out: uncompress reads the room available here and stores the number of bytes it
    // wrote. A stream that inflates to more than the room gives an error, not a longer result.
    uLongf produced = static_cast<uLongf>(capacity);
    const uint32_t sourceLength = std::min(data.byteLength(), data.buffer()->byteLength());
    const int rc = uncompress(dst, &produced, data.buffer()->getData(), sourceLength);
    KS_FAIL_IF(rc != Z_OK, false,
               "MeshUtils::inflateMesh: zlib error %d inflating %u bytes into %llu; the data is "
               "kept as it was",
               rc, sourceLength, static_cast<unsigned long long>(capacity));
    // The array covers only the bytes produced; the buffer behind it may be longer, since the
    // capacity is an upper estimate.
    data = Uint8Array(inflated.get(), 0, static_cast<uint32_t>(produced));
    return true;
}

// Replaces the meshoptimizer streams with plain vertex and index data. On entry the length of a
// view is its encoded size, while count and stride describe the decoded elements. Afterwards
// length is count * stride and offset points into the new blob.
bool MeshUtils::decodeMesh(Mesh::IStruct& structInfo, Uint8Array& data) {
    KS_FAIL_IF(data.buffer() == nullptr || data.buffer()->getData() == nullptr, false,
               "MeshUtils::decodeMesh: no data to decode");
    const uint8_t* source = data.buffer()->getData();
    const uint64_t limit = std::min<uint64_t>(
        static_cast<uint64_t>(data.byteOffset()) + data.byteLength(), data.buffer()->byteLength());

    // Plan the decoded blob first (vertex bundles, then index lists, each aligned to its
    // stride), checking every view and the decoder's limits, so that a refusal changes nothing.
    struct Job {
        // Points into structInfo, so its bundle and primitive vectors must not grow or shrink
        // while jobs are pending.
        IMeshBufferView* view;
        bool isIndex;
        uint64_t offset;
    };
    std::vector<Job> jobs;
    uint64_t end = 0;
    auto plan = [&](IMeshBufferView& view, bool isIndex) {
        const uint64_t bytes = static_cast<uint64_t>(view.count) * view.stride;
        KS_FAIL_IF(static_cast<uint64_t>(view.offset) + view.length > limit, false,
                   "MeshUtils::decodeMesh: a view of %u bytes at %u passes the data (%llu bytes)",
                   view.length, view.offset, static_cast<unsigned long long>(limit));
        if (isIndex) {
            // The decoders take the element size and whole triangles as preconditions and do not
            // report a breach through their return code, so these have to be tested before the
            // call.
            KS_FAIL_IF(view.stride != 2 && view.stride != 4, false,
                       "MeshUtils::decodeMesh: index size %u (2 or 4 decode)", view.stride);
            KS_FAIL_IF(view.count % 3 != 0, false,
                       "MeshUtils::decodeMesh: %u indices are no whole triangles", view.count);
        } else if (view.count != 0) {
            KS_FAIL_IF(view.stride == 0 || view.stride > 256 || view.stride % 4 != 0, false,
                       "MeshUtils::decodeMesh: vertex size %u (a multiple of 4 up to 256 decode)",
                       view.stride);
        }
        // The stride can be 0 only for a vertex bundle without vertices, and then the division has
        // to be skipped. Otherwise the offset rounds up to a multiple of the stride: with stride
        // 12, an end of 64 becomes 72.
        if (view.stride != 0) end = (end + view.stride - 1) / view.stride * view.stride;
        jobs.push_back({&view, isIndex, end});
        end += bytes;
        return end <= UINT32_MAX;
    };
    for (Mesh::IVertexBundle& bundle : structInfo.vertexBundles) {
        if (!plan(bundle.view, false)) return false;
    }
    for (Mesh::ISubMesh& primitive : structInfo.primitives) {
        if (primitive.indexView && !plan(*primitive.indexView, true)) return false;
    }
    KS_FAIL_IF(end > UINT32_MAX, false, "MeshUtils::decodeMesh: %llu decoded bytes pass 4 GiB",
               static_cast<unsigned long long>(end));

    IntrusivePtr<ArrayBuffer> decoded = newBuffer(static_cast<uint32_t>(end));
    if (!decoded) return false;
    for (const Job& job : jobs) {
        const IMeshBufferView& view = *job.view;
        // An empty view has nothing to decode, but its job stays in the list so that the last loop
        // still gives it a new offset and a length of 0.
        if (view.count == 0) continue;
        uint8_t* dst = decoded->getData() + job.offset;
        const uint8_t* src = source + view.offset;
        const int rc =
            job.isIndex
                ? meshopt_decodeIndexBuffer(dst, view.count, view.stride, src, view.length)
                : meshopt_decodeVertexBuffer(dst, view.count, view.stride, src, view.length);
        KS_FAIL_IF(rc != 0, false,
                   "MeshUtils::decodeMesh: the %s stream at %u (%u bytes) does not decode "
                   "(error %d); the data is kept as it was",
                   job.isIndex ? "index" : "vertex", view.offset, view.length, rc);
    }
    // Views change only after every stream has decoded, because a failure halfway must leave
    // structInfo matching the old data. The products fit 32 bits, since their sum was checked
    // through end.
    for (const Job& job : jobs) {
        job.view->offset = static_cast<uint32_t>(job.offset);
        job.view->length = job.view->count * job.view->stride;
    }
    data = Uint8Array(decoded.get(), 0, static_cast<uint32_t>(end));
    return true;
}

namespace {

// Only the half-float formats change, each to the 32-bit format with the same number of
// components. Getting the same format back tells dequantizeMesh to copy the bytes unconverted.
gfx::Format widenedFormat(gfx::Format format) {
    switch (format) {
    case gfx::Format::R16F: return gfx::Format::R32F;
    case gfx::Format::RG16F: return gfx::Format::RG32F;
    case gfx::Format::RGB16F: return gfx::Format::RGB32F;
    case gfx::Format::RGBA16F: return gfx::Format::RGBA32F;
    default: return format;
    }
}

} // namespace

// Widens half floats to 32-bit floats and rebuilds the blob around the larger vertices. A vertex
// of RGBA16F and RG16F has its attributes at 0 and 8 in 12 bytes; widened, they sit at 0 and 16 in
// 24 bytes. Attributes are taken to follow one another without gaps, in list order, and old stride
// bytes after the last one are not carried over.
bool MeshUtils::dequantizeMesh(Mesh::IStruct& structInfo, Uint8Array& data) {
    KS_FAIL_IF(data.buffer() == nullptr || data.buffer()->getData() == nullptr, false,
               "MeshUtils::dequantizeMesh: no data");
    const uint8_t* blob = data.buffer()->getData();
    const uint64_t limit = static_cast<uint64_t>(data.byteOffset()) + data.byteLength();
    Mesh::IStruct layout = structInfo; // committed only when everything fits
    BufferAssembler assembler;
    assembler.alignTo(0);
    for (size_t b = 0; b < layout.vertexBundles.size(); ++b) {
        Mesh::IVertexBundle& bundle = layout.vertexBundles[b];
        // The next loop overwrites the formats in the bundle, and the conversion still needs the
        // old ones to read the source.
        const std::vector<gfx::Attribute> old = bundle.attributes;
        const uint32_t count = bundle.view.count;
        const uint32_t oldStride = bundle.view.stride;
        uint64_t newStride = 0;
        uint64_t oldOffset = 0;
        for (gfx::Attribute& attribute : bundle.attributes) {
            const uint32_t size = gfx::getFormatInfo(attribute.format).size;
            // Tests where this attribute ends in the last vertex, the furthest byte the copy loop
            // will read for it. Without vertices nothing is read, and count - 1 would wrap.
            KS_FAIL_IF(count > 0 && bundle.view.offset + oldOffset +
                                            static_cast<uint64_t>(count - 1) * oldStride + size >
                                        limit,
                       false, "MeshUtils::dequantizeMesh: %s of bundle %zu is outside the data",
                       attribute.name.c_str(), b);
            oldOffset += size;
            attribute.format = widenedFormat(attribute.format);
            newStride += gfx::getFormatInfo(attribute.format).size;
        }
        KS_FAIL_IF(newStride * count > UINT32_MAX, false,
                   "MeshUtils::dequantizeMesh: bundle %zu passes 4 GiB", b);
        IntrusivePtr<ArrayBuffer> widened = newBuffer(static_cast<uint32_t>(newStride * count));
        if (!widened) return false;
        const uint8_t* src = blob + bundle.view.offset;
        uint8_t* dst = widened->getData();
        uint32_t from = 0;
        uint32_t to = 0;
        // Works attribute by attribute over all vertices. from and to are the offsets of the
        // attribute in the old and new vertex, and they drift apart once a format has been
        // widened.
        for (size_t i = 0; i < old.size(); ++i) {
            const gfx::FormatInfo& before = gfx::getFormatInfo(old[i].format);
            const gfx::FormatInfo& after = gfx::getFormatInfo(bundle.attributes[i].format);
            const bool converted = old[i].format != bundle.attributes[i].format;
            for (uint32_t v = 0; before.size > 0 && v < count; ++v) {
                const uint8_t* in = src + static_cast<size_t>(v) * oldStride + from;
                uint8_t* out = dst + static_cast<size_t>(v) * newStride + to;
                if (!converted) {
                    // Kept formats (normalized integers, packed formats) keep their bytes.
                    std::memcpy(out, in, before.size);
                    continue;
                }
                for (uint32_t c = 0; c < before.count; ++c) {
                    uint16_t half;
                    // Copied through memcpy because neither side is sure to be aligned for its
                    // type. Each 2-byte half becomes a 4-byte float, so component 1 moves from
                    // byte 2 to byte 4; 0x3C00, for example, becomes 1.0.
                    std::memcpy(&half, in + 2 * c, 2);
                    const float value = halfToFloat(half);
                    std::memcpy(out + 4 * c, &value, 4);
                }
            }
            from += before.size;
            to += after.size;
        }
        // Padding has to come before length() is read, so that the offset stored in the view is
        // the one append will use. With 36 bytes so far and a stride of 24, the bundle starts at
        // 48.
        assembler.alignTo(static_cast<uint32_t>(newStride));
        bundle.view = {assembler.length(), static_cast<uint32_t>(newStride * count), count,
                       static_cast<uint32_t>(newStride)};
        assembler.append(widened.get());
    }
    for (size_t p = 0; p < layout.primitives.size(); ++p) {
        auto& view = layout.primitives[p].indexView;
        if (!view) continue;
        KS_FAIL_IF(view->offset + static_cast<uint64_t>(view->length) > limit, false,
                   "MeshUtils::dequantizeMesh: the indices of primitive %zu are outside the data",
                   p);
        // Indices are not converted. Their bytes go into the new blob as they are, and only the
        // offset of the view changes.
        IntrusivePtr<ArrayBuffer> indices = new ArrayBuffer(blob + view->offset, view->length);
        if (indices->getJSArrayBuffer() == nullptr) return false;
        assembler.alignTo(view->stride);
        view->offset = assembler.length();
        assembler.append(indices.get());
    }
    layout.quantized = false;
    IntrusivePtr<ArrayBuffer> combined = assembler.combine();
    // The total size is checked here, in combine. Offsets taken from a saturated length() may be
    // meaningless by then, but they sit in the layout copy, which is dropped on failure.
    if (!combined) return false;
    structInfo = std::move(layout);
    // blob points into the old buffer of data, so data is replaced only after the last read from
    // it. From here on, the offsets in structInfo and the new bytes belong together.
    data = Uint8Array(combined.get(), 0, combined->byteLength());
    return true;
}

} // namespace ks
