/*
 * Keeps a mesh as a layout (_struct) and one byte blob (_data) that the layout's views point into,
 * and turns the two into GPU buffers and drawable sub-meshes. A new layout comes in through
 * reset(), directly or by way of assign(), initDefault() and merge(). initialize() then unpacks
 * the blob and builds either filled buffers or, for a dynamic layout, reserved ones that
 * updateSubMesh() fills later. A static mesh drops its blob after the upload unless data access is
 * allowed, so methods that read, copy or merge vertex data must run before that or with access on.
 * View offsets count from byte 0 of the blob's buffer, and the range checks add in 64 bits so that
 * large offsets do not wrap.
 */
#include "kestrel/assets/Mesh.h"

#include "kestrel/3d/misc/BufferAssembler.h"
#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/3d/misc/StridedCopy.h"
#include "kestrel/assets/MorphRendering.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ks {

namespace {

// Hash of a mesh without a blob: the mixing step applied once to seed 0 and the value 666.
constexpr uint32_t NO_BLOB_HASH = 974970688U;
// Starting value for hashing a blob's bytes. A buffer without bytes hashes to this value itself,
// so it differs from a mesh without a buffer.
constexpr uint32_t HASH_SEED = 666U;

// Component type and width of a format, when the accessors can serve it.
struct ComponentKind {
    gfx::FormatType type{gfx::FormatType::NONE};
    // Bytes of one component, not of the whole vertex: 1, 2 or 4 once componentKind() has filled
    // it in.
    uint32_t width{0};
    // Components per vertex, so count * width is the packed size of one vertex's value.
    uint32_t count{0};
};

// The width is derived as size / count: a format of 12 bytes and 3 components gives 4. An empty
// result means that the accessors and readAttribute() cannot serve the format, and callers turn
// that into an empty result of their own.
std::optional<ComponentKind> componentKind(gfx::Format format) {
    const gfx::FormatInfo& info = gfx::getFormatInfo(format);
    // Must come before the division below, which would otherwise divide by zero.
    if (info.count == 0) return std::nullopt;
    const uint32_t width = info.size / info.count;
    if (width != 1 && width != 2 && width != 4) return std::nullopt;
    switch (info.type) {
    case gfx::FormatType::UNORM:
    case gfx::FormatType::SNORM:
    case gfx::FormatType::UINT:
    case gfx::FormatType::INT: break;
    case gfx::FormatType::FLOAT:
        // There is no 1-byte float array or accessor to map to, so such a format is refused here
        // rather than read as integers.
        if (width == 1) return std::nullopt;
        break;
    default: return std::nullopt;
    }
    return ComponentKind{info.type, width, info.count};
}

// FLOAT answers false here, so callers deal with floats before they ask for the sign.
bool isSigned(gfx::FormatType type) {
    return type == gfx::FormatType::SNORM || type == gfx::FormatType::INT;
}

// A new zero-filled typed array of the kind that holds the format's components as stored.
TypedArray makeAttributeArray(const ComponentKind& kind, uint32_t elements) {
    // Floats are settled first because the integer choice below looks at nothing but sign and
    // width, and would give a 4-byte float a Uint32Array.
    if (kind.type == gfx::FormatType::FLOAT) {
        if (kind.width == 4) return Float32Array(elements);
        return Uint16Array(elements); // half-float patterns, not converted
    }
    const bool sign = isSigned(kind.type);
    switch (kind.width) {
    case 1: return sign ? TypedArray(Int8Array(elements)) : TypedArray(Uint8Array(elements));
    case 2: return sign ? TypedArray(Int16Array(elements)) : TypedArray(Uint16Array(elements));
    default: return sign ? TypedArray(Int32Array(elements)) : TypedArray(Uint32Array(elements));
    }
}

// Gives one untyped start address whatever the element type, so that readAttribute() can fill the
// array with a byte copy. The empty alternative has no storage and gives null, which the caller
// must test.
uint8_t* typedArrayBytes(const TypedArray& arr) {
    return std::visit(
        [](const auto& a) -> uint8_t* {
            if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
                return nullptr;
            } else {
                return a.data();
            }
        },
        arr);
}

// Attributes lie in a vertex in list order without padding, so the offset is the sum of the sizes
// before it: with two 12-byte attributes in front, attribute 2 starts at 24. The index must not
// exceed the number of attributes, as it is not checked here.
uint32_t attributeOffset(const Mesh::IVertexBundle& bundle, uint32_t index) {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < index; ++i) {
        offset += gfx::getFormatInfo(bundle.attributes[i].format).size;
    }
    return offset;
}

// Whether `count` elements of `elementBytes` bytes, `stride` apart from `start`, lie within
// `limit` bytes.
bool spanFits(uint64_t start, uint32_t count, uint32_t stride, uint32_t elementBytes,
              uint64_t limit) {
    // With no elements, count - 1 would wrap to 4294967295 and refuse an empty range, so only the
    // start is tested.
    if (count == 0) return start <= limit;
    // The last element needs its own bytes but not a full stride. Three elements of 12 bytes with
    // stride 16 from 0 end at 2 * 16 + 12 = 44, so a limit of 44 is enough where 3 * 16 would ask
    // for 48.
    return start + static_cast<uint64_t>(count - 1) * stride + elementBytes <= limit;
}

// A stride other than 1 or 2 counts as 4 bytes. readIndices() and copyIndices() both take the size
// from here, so they agree on how a list is laid out.
uint32_t indexElementSize(uint32_t stride) { return stride == 1 ? 1 : (stride == 2 ? 2 : 4); }

// Where attribute `index` of `bundle` starts in the blob, when its vertices of `vertexBytes`
// bytes lie within `limit`; otherwise a log line naming `operation`, and nothing.
std::optional<uint64_t> attributeStart(const char* operation, const char* attributeName,
                                       const Mesh::IVertexBundle& bundle, uint32_t index,
                                       uint32_t vertexBytes, uint64_t limit) {
    const uint32_t n = bundle.view.count;
    // The view's offset is widened before the addition, so an offset close to 4 GiB cannot wrap
    // round and pass the check below.
    const uint64_t start =
        static_cast<uint64_t>(bundle.view.offset) + attributeOffset(bundle, index);
    if (!spanFits(start, n, bundle.view.stride, vertexBytes, limit)) {
        KS_LOG_ERROR_POS("%s: %s of %u vertices at %llu (stride %u) passes the data (%llu bytes)",
                         operation, attributeName, n, static_cast<unsigned long long>(start),
                         bundle.view.stride, static_cast<unsigned long long>(limit));
        return std::nullopt;
    }
    return start;
}

// The reader holds a reference to the view, not a copy, so the DataView must outlive it. The
// offsets passed to it are in bytes, and the result carries the exact type T inside the variant.
template <typename T>
DataReader makeReader(const DataView& view) {
    if constexpr (std::is_same_v<T, float>) {
        return [&view](uint32_t offset) -> DataViewValue { return view.getFloat32(offset); };
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return [&view](uint32_t offset) -> DataViewValue { return view.getUint8(offset); };
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return [&view](uint32_t offset) -> DataViewValue { return view.getUint16(offset); };
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return [&view](uint32_t offset) -> DataViewValue { return view.getUint32(offset); };
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return [&view](uint32_t offset) -> DataViewValue { return view.getInt8(offset); };
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return [&view](uint32_t offset) -> DataViewValue { return view.getInt16(offset); };
    } else {
        // The remaining case is int32_t. A new component type needs its own branch above, or it
        // would silently be read as a signed 32-bit integer.
        return [&view](uint32_t offset) -> DataViewValue { return view.getInt32(offset); };
    }
}

// The writer also refers to the view it was made from, which must therefore stay alive. The value
// must already hold the component type of the format, since nothing is converted: a float given to
// a uint8_t writer throws.
template <typename T>
DataWriter makeWriter(DataView& view) {
    // std::get raises bad_variant_access for another alternative, as callers rely on.
    if constexpr (std::is_same_v<T, float>) {
        return [&view](uint32_t offset, const DataViewValue& value) {
            view.setFloat32(offset, std::get<float>(value));
        };
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return [&view](uint32_t offset, const DataViewValue& value) {
            view.setUint8(offset, std::get<uint8_t>(value));
        };
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return [&view](uint32_t offset, const DataViewValue& value) {
            view.setUint16(offset, std::get<uint16_t>(value));
        };
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return [&view](uint32_t offset, const DataViewValue& value) {
            // The cast changes the type but not the bits: 4294967295 goes in as -1, which is the
            // same 32-bit pattern.
            view.setUint32(offset, static_cast<int32_t>(std::get<uint32_t>(value)));
        };
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return [&view](uint32_t offset, const DataViewValue& value) {
            view.setInt8(offset, std::get<int8_t>(value));
        };
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return [&view](uint32_t offset, const DataViewValue& value) {
            view.setInt16(offset, std::get<int16_t>(value));
        };
    } else {
        return [&view](uint32_t offset, const DataViewValue& value) {
            view.setInt32(offset, std::get<int32_t>(value));
        };
    }
}

// Picks the component type once, when the accessor is made, so that a call does not look at the
// format again. Make is ReaderMaker or WriterMaker, which lets reading and writing share one table
// of types. An unsupported format gives an empty accessor that callers must test before calling.
template <template <typename> class Make, typename View>
auto makeAccessor(View& view, gfx::Format format) -> decltype(Make<float>::make(view)) {
    const std::optional<ComponentKind> kind = componentKind(format);
    if (!kind) return {};
    if (kind->type == gfx::FormatType::FLOAT) {
        // Half floats go through the 16-bit integer accessor: the caller gets or supplies the raw
        // bit pattern and has to convert it.
        return kind->width == 4 ? Make<float>::make(view) : Make<uint16_t>::make(view);
    }
    const bool sign = isSigned(kind->type);
    switch (kind->width) {
    case 1: return sign ? Make<int8_t>::make(view) : Make<uint8_t>::make(view);
    case 2: return sign ? Make<int16_t>::make(view) : Make<uint16_t>::make(view);
    default: return sign ? Make<int32_t>::make(view) : Make<uint32_t>::make(view);
    }
}

// These wrappers exist because a function template cannot be passed as a template template
// argument, while a class template can.
template <typename T>
struct ReaderMaker {
    static DataReader make(const DataView& view) { return makeReader<T>(view); }
};
template <typename T>
struct WriterMaker {
    static DataWriter make(DataView& view) { return makeWriter<T>(view); }
};

} // namespace

DataReader getReader(const DataView& view, gfx::Format format) {
    return makeAccessor<ReaderMaker>(view, format);
}

DataWriter getWriter(DataView& view, gfx::Format format) {
    return makeAccessor<WriterMaker>(view, format);
}

Mesh::Mesh() = default;

Mesh::~Mesh() {
    // Sub-meshes may outlive the mesh in the scene: they must not keep a dangling pointer.
    for (const auto& subMesh : _renderingSubMeshes) {
        // The back pointer is cleared only while it still names this mesh, so a sub-mesh that was
        // since given to another mesh keeps its new owner.
        if (subMesh && subMesh->getMesh() == this) subMesh->setMesh(nullptr);
    }
}

// GPU objects are released before the base class finishes. Like the other methods that touch
// rendering objects, this belongs on the main thread.
bool Mesh::destroy() {
    KS_CHECK_MAIN_THREAD("Mesh::destroy");
    destroyRenderingMesh();
    return Asset::destroy();
}

// The value inside is the Uint8Array itself, whereas setNativeAsset() expects an ArrayBuffer
// pointer, so the result cannot be handed straight back to it.
std::any Mesh::getNativeAsset() const { return _data; }

void Mesh::setNativeAsset(const std::any& obj) {
    KS_CHECK_MAIN_THREAD("Mesh::setNativeAsset");
    // The pointer form of any_cast returns null on a mismatch instead of throwing. The stored type
    // has to be exactly ArrayBuffer*; a smart pointer to the same buffer does not match and ends
    // in the log line below.
    ArrayBuffer* const* buffer = std::any_cast<ArrayBuffer*>(&obj);
    if (buffer == nullptr) {
        KS_LOG_ERROR_POS(
            "Mesh::setNativeAsset: expected an ArrayBuffer, got %s; the blob is "
            "left as it was",
            obj.has_value() ? obj.type().name() : "nothing");
        return;
    }
    // A null pointer of the right type is accepted quietly and leaves the present blob in place.
    if (*buffer == nullptr) return;
    Uint8Array data(*buffer, 0, (*buffer)->byteLength());
    if (data.buffer() == nullptr) return; // the typed array logged why
    // Replaced only after the new view proved usable, so a failure above keeps the old blob. The
    // view starts at byte 0, as the layout's offsets require.
    _data = std::move(data);
}

void Mesh::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    reset(ICreateInfo{});
}

// Computed from the blob as it is at the first call and then kept, so releasing the blob later
// does not change it. reset() clears the stored value and the next call computes it again.
uint32_t Mesh::getHash() {
    if (_hash != 0) return _hash;
    uint32_t h = NO_BLOB_HASH;
    // A buffer can exist without bytes behind it, so the buffer and its memory are tested
    // separately; the two cases get different hashes.
    if (_data.buffer() != nullptr && _data.buffer()->getData() != nullptr) {
        h = HASH_SEED;
        const uint8_t* bytes = _data.buffer()->getData();
        // The blob is laid out from byte 0 of its buffer; the view never passes the buffer.
        const uint32_t length = std::min(_data.byteLength(), _data.buffer()->byteLength());
        h = hashBytes(h, bytes, length);
    } else if (_data.buffer() != nullptr) {
        h = HASH_SEED; // a buffer of no bytes
    }
    _hash = h; // 0 stays "not computed"
    return h;
}

// Holds one entry per primitive in primitive order, with 0 for a primitive that names no joint
// map. It is filled by the first call that finds the list empty.
const std::vector<uint32_t>& Mesh::getJointBufferIndices() {
    if (_jointBufferIndices.empty()) {
        for (const ISubMesh& primitive : _struct.primitives) {
            _jointBufferIndices.push_back(primitive.jointMapIndex.value_or(0));
        }
    }
    return _jointBufferIndices;
}

// Builds the sub-meshes on first use, so calling it has the thread rule and the cost of
// initialize(). The list may be empty when the blob could not be unpacked or is absent.
const std::vector<IntrusivePtr<RenderingSubMesh>>& Mesh::getRenderingSubMeshes() {
    initialize();
    return _renderingSubMeshes;
}

// Turning access off before the upload only records the wish, and initializeStatic() drops the
// blob once it is done. Turning it on again does not bring back a released blob. A dynamic mesh
// never sets _dataUploaded, so it keeps the blob that updateSubMesh() writes to.
void Mesh::setAllowDataAccess(bool allowDataAccess) {
    _allowDataAccess = allowDataAccess;
    if (_dataUploaded && !_allowDataAccess) releaseData();
}

// Drops this mesh's hold on the bytes but leaves _struct, so counts, formats and bounds can still
// be queried.
void Mesh::releaseData() { _data = Uint8Array(); }

void Mesh::setMorphRendering(MorphRendering* morphRendering) { _morphRendering = morphRendering; }

void Mesh::initialize() {
    KS_CHECK_MAIN_THREAD("Mesh::initialize");
    if (_initialized) return;
    // Set before the work, so an attempt that fails is not repeated by each
    // getRenderingSubMeshes() call. destroyRenderingMesh(), also reached through reset(), clears
    // it for another try.
    _initialized = true;
    gfx::Device* device = gfx::Device::getInstance();
    KS_FAIL_IF(device == nullptr, , "Mesh::initialize: no graphics device");
    // A blob that fails to unpack is kept as it is, and nothing is built from it.
    bool repacked = false;
    // Unpacking runs from the outside in: inflate, then decode, then dequantize, each working on
    // the layout and blob the previous step left. Inflating does not set repacked, so morph
    // targets are still accepted after it.
    if (_struct.compressed.value_or(false) && !MeshUtils::inflateMesh(_struct, _data)) return;
    if (_struct.encoded.value_or(false)) {
        if (!MeshUtils::decodeMesh(_struct, _data)) return;
        repacked = true;
    }
    // Quantized data is expanded only when the device cannot take RG16F as a vertex attribute.
    // Otherwise it is uploaded in its compact form.
    if (_struct.quantized.value_or(false) &&
        !gfx::hasFlag(device->getFormatFeatures(gfx::Format::RG16F),
                      gfx::FormatFeatureBit::VERTEX_ATTRIBUTE)) {
        if (!MeshUtils::dequantizeMesh(_struct, _data)) return;
        repacked = true;
    }
    // The presence of the dynamic part chooses the path, not its content: such a mesh gets buffers
    // sized for later updates instead of filled ones.
    if (_struct.dynamic) {
        initializeDynamic(device);
    } else {
        initializeStatic(device, repacked);
    }
}

// Returns exactly one entry per vertex bundle, null where the bundle failed, so that a primitive's
// bundle indices can be used on the result directly.
std::vector<IntrusivePtr<gfx::Buffer>> Mesh::buildVertexBuffers(gfx::Device* device,
                                                                ArrayBuffer* arrayBuffer) const {
    std::vector<IntrusivePtr<gfx::Buffer>> buffers;
    for (const IVertexBundle& bundle : _struct.vertexBundles) {
        const IMeshBufferView& view = bundle.view;
        // Adding in 64 bits matters here: an offset of 4294967290 plus a length of 10 would wrap
        // to 4 in 32 bits and pass.
        if (device == nullptr || arrayBuffer == nullptr || arrayBuffer->getData() == nullptr ||
            view.offset + static_cast<uint64_t>(view.length) > arrayBuffer->byteLength()) {
            KS_LOG_ERROR_POS("Mesh: vertex bundle of %u bytes at %u is outside the data",
                             view.length, view.offset);
            // The null keeps later bundles at their own index; skipping the entry would shift them
            // and make primitives draw from the wrong buffer.
            buffers.emplace_back(nullptr);
            continue;
        }
        gfx::BufferInfo info;
        info.usage = gfx::BufferUsageBit::VERTEX;
        info.memUsage = gfx::MemoryUsageBit::DEVICE;
        info.size = view.length;
        info.stride = view.stride;
        IntrusivePtr<gfx::Buffer> buffer = device->createBuffer(info);
        if (buffer && view.length > 0) {
            buffer->update(arrayBuffer->getData() + view.offset, view.length);
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// Uploads the blob and makes a sub-mesh for each primitive that can be drawn. A faulty primitive
// is logged and left out while the others go on. The buffers are made once per bundle, so
// primitives naming the same bundle share one buffer.
void Mesh::initializeStatic(gfx::Device* device, bool repacked) {
    // Without bytes nothing is built and _dataUploaded stays false.
    if (_data.buffer() == nullptr || _data.buffer()->getData() == nullptr) return;
    const std::vector<IntrusivePtr<gfx::Buffer>> vertexBuffers =
        buildVertexBuffers(device, _data.buffer());
    const uint8_t* blob = _data.buffer()->getData();
    // End of the usable bytes, counted from the start of the buffer like the view offsets, which
    // is why the view's own byteOffset is added.
    const uint64_t limit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
    const bool uintIndices = device->hasFeature(gfx::Feature::ELEMENT_INDEX_UINT);

    std::vector<IntrusivePtr<RenderingSubMesh>> subMeshes;
    for (size_t i = 0; i < _struct.primitives.size(); ++i) {
        const ISubMesh& primitive = _struct.primitives[i];
        // A primitive needs at least one bundle, because entry [0] is read below for the vertex
        // count and the attributes.
        if (primitive.vertexBundelIndices.empty()) continue;
        RenderingSubMesh::BufferList buffers;
        bool usable = true;
        for (const uint32_t k : primitive.vertexBundelIndices) {
            if (k >= vertexBuffers.size() || !vertexBuffers[k]) {
                usable = false;
                break;
            }
            buffers.push_back(vertexBuffers[k]);
        }
        if (!usable) {
            KS_LOG_ERROR_POS("Mesh: primitive %zu draws from a vertex bundle that has no buffer",
                             i);
            continue;
        }

        IntrusivePtr<gfx::Buffer> indexBuffer;
        if (primitive.indexView) {
            const IMeshBufferView& view = *primitive.indexView;
            const uint32_t sourceSize = view.stride == 1 ? 1 : (view.stride == 2 ? 2 : 4);
            // Both the declared length and the bytes the indices really take must lie in the data,
            // and the indices must fit the length. The straight upload uses the length, while the
            // conversion reads count * sourceSize bytes.
            if (view.offset + static_cast<uint64_t>(view.length) > limit ||
                view.offset + static_cast<uint64_t>(view.count) * sourceSize > limit ||
                static_cast<uint64_t>(view.count) * sourceSize > view.length) {
                KS_LOG_ERROR_POS("Mesh: the %u indices of primitive %zu are outside the data",
                                 view.count, i);
                continue;
            }
            uint32_t stride = view.stride;
            uint32_t size = view.length;
            // Devices without 32-bit indices get a 16-bit copy when the first bundle has fewer
            // than 65536 vertices, since valid indices are then at most 65534. A larger mesh would
            // lose high bits, so that primitive is left out.
            if (stride == 4 && !uintIndices) {
                const uint32_t vertexCount =
                    _struct.vertexBundles[primitive.vertexBundelIndices[0]].view.count;
                if (vertexCount >= 65536) {
                    KS_LOG_WARNING(
                        "Device does not support UINT element index type and "
                        "vertexCount (%u) is larger than ushort",
                        vertexCount);
                    continue;
                }
                stride = 2;
                // The size must follow the new width: 300 indices of 4 bytes take 1200 bytes in
                // the blob but 600 in the buffer.
                size = view.count * 2;
            } else if (stride == 1) {
                // The device refuses an index buffer of 1-byte indices: widen them to 16 bits.
                stride = 2;
                size = view.count * 2;
            }
            gfx::BufferInfo info;
            info.usage = gfx::BufferUsageBit::INDEX;
            info.memUsage = gfx::MemoryUsageBit::DEVICE;
            info.size = size;
            info.stride = stride;
            indexBuffer = device->createBuffer(info);
            // An unchanged stride means that the blob already has the layout of the buffer and
            // goes up as it is. In the other cases the indices are rewritten as 16-bit values
            // first.
            if (indexBuffer && stride == view.stride) {
                if (size > 0) indexBuffer->update(blob + view.offset, size);
            } else if (indexBuffer) {
                std::vector<uint16_t> narrow(view.count);
                for (uint32_t j = 0; j < view.count; ++j) {
                    if (view.stride == 1) {
                        narrow[j] = blob[view.offset + j];
                    } else {
                        uint32_t wide;
                        // Copied through memcpy because the view's offset need not be a multiple
                        // of 4, and reading through a uint32_t pointer would require that.
                        std::memcpy(&wide, blob + view.offset + static_cast<size_t>(j) * 4, 4);
                        narrow[j] = static_cast<uint16_t>(wide); // the low 16 bits
                    }
                }
                if (size > 0) indexBuffer->update(narrow.data(), size);
            }
        }

        // Entry [0] is valid here: empty lists were skipped, and an index past the bundles made
        // the primitive unusable earlier.
        const std::vector<gfx::Attribute>& attributes =
            _struct.vertexBundles[primitive.vertexBundelIndices[0]].attributes;
        IntrusivePtr<RenderingSubMesh> subMesh =
            new RenderingSubMesh(buffers, attributes, primitive.primitiveMode, indexBuffer.get());
        subMesh->setMesh(this);
        // The primitive's own number is stored because the position in the list can differ: if
        // primitive 0 is left out, primitive 1 sits at position 0 but keeps index 1.
        subMesh->setSubMeshIdx(static_cast<uint32_t>(i));
        subMeshes.push_back(std::move(subMesh));
    }
    _renderingSubMeshes = std::move(subMeshes);

    if (_struct.morph) {
        if (repacked) {
            // Decoding and dequantizing rebuild the blob without the morph ranges.
            KS_LOG_ERROR_POS(
                "Mesh: morph targets of a decoded or dequantized mesh point into the "
                "old data; no morph renderer is made");
        } else {
            // Made before the release below, while _data still holds the bytes that the morph
            // ranges refer to.
            _morphRendering = new StdMorphRendering(this, device);
        }
    }
    // From here on setAllowDataAccess(false) may drop the blob at once, as the GPU has its copy.
    _dataUploaded = true;
    if (!_allowDataAccess) releaseData();
}

// Reserves buffers at the full length of each view without writing to them. Each primitive gets a
// sub-mesh and none is left out, so list position and primitive index agree, which updateSubMesh()
// relies on when it looks up its sub-mesh.
void Mesh::initializeDynamic(gfx::Device* device) {
    std::vector<IntrusivePtr<gfx::Buffer>> vertexBuffers;
    for (const IVertexBundle& bundle : _struct.vertexBundles) {
        gfx::BufferInfo info;
        // TRANSFER_DST is added because the contents arrive later, through the buffer updates in
        // updateSubMesh().
        info.usage = gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST;
        info.memUsage = gfx::MemoryUsageBit::DEVICE;
        info.size = bundle.view.length;
        info.stride = bundle.view.stride;
        vertexBuffers.emplace_back(device->createBuffer(info));
    }
    for (size_t i = 0; i < _struct.primitives.size(); ++i) {
        const ISubMesh& primitive = _struct.primitives[i];
        IntrusivePtr<gfx::Buffer> indexBuffer;
        if (primitive.indexView) {
            gfx::BufferInfo info;
            info.usage = gfx::BufferUsageBit::INDEX | gfx::BufferUsageBit::TRANSFER_DST;
            info.memUsage = gfx::MemoryUsageBit::DEVICE;
            info.size = primitive.indexView->length;
            info.stride = primitive.indexView->stride;
            indexBuffer = device->createBuffer(info);
        }
        RenderingSubMesh::BufferList buffers;
        std::vector<gfx::Attribute> attributes;
        for (const uint32_t k : primitive.vertexBundelIndices) {
            if (k >= vertexBuffers.size()) continue;
            buffers.push_back(vertexBuffers[k]);
            // The attributes of the named bundles are joined in the same order as their buffers,
            // since here each bundle can carry one channel such as positions or normals.
            const auto& own = _struct.vertexBundles[k].attributes;
            attributes.insert(attributes.end(), own.begin(), own.end());
        }
        IntrusivePtr<RenderingSubMesh> subMesh =
            new RenderingSubMesh(buffers, attributes, primitive.primitiveMode, indexBuffer.get());
        subMesh->setDrawInfo(gfx::DrawInfo{}); // draws nothing until updateSubMesh
        subMesh->setMesh(this);
        subMesh->setSubMeshIdx(static_cast<uint32_t>(i));
        _renderingSubMeshes.push_back(std::move(subMesh));
    }
}

// Undoes initialize() but leaves layout and blob alone, so initialize() can build again if the
// blob is still held. Sub-meshes held elsewhere are destroyed too and lose their pointer to this
// mesh.
void Mesh::destroyRenderingMesh() {
    for (const auto& subMesh : _renderingSubMeshes) {
        if (!subMesh) continue;
        subMesh->destroy();
        if (subMesh->getMesh() == this) subMesh->setMesh(nullptr);
    }
    _renderingSubMeshes.clear();
    _initialized = false;
    _dataUploaded = false;
}

// The old rendering objects go first, since they were built from the layout and blob replaced
// here. Nothing is built for the new content until initialize() or getRenderingSubMeshes() is
// called.
void Mesh::reset(ICreateInfo&& info) {
    KS_CHECK_MAIN_THREAD("Mesh::reset");
    destroyRenderingMesh();
    _struct = std::move(info.structInfo);
    _data = std::move(info.data);
    _hash = 0;
}

// For callers that want to keep their own layout: it is copied into a temporary, and reset() then
// moves from that copy rather than from the argument.
void Mesh::assign(const IStruct& structInfo, const Uint8Array& data) {
    KS_CHECK_MAIN_THREAD("Mesh::assign");
    ICreateInfo info;
    info.structInfo = structInfo;
    info.data = data;
    reset(std::move(info));
}

// Writes new vertex and index data for one primitive into both the blob and the GPU buffers, then
// updates counts and bounds. A static mesh or a bad index is ignored silently, while a mesh
// without initialization or data is reported.
void Mesh::updateSubMesh(int32_t primitiveIndex, const IDynamicGeometry& geometry) {
    KS_CHECK_MAIN_THREAD("Mesh::updateSubMesh");
    if (!_struct.dynamic) return;
    if (primitiveIndex < 0 || static_cast<size_t>(primitiveIndex) >= _struct.primitives.size()) {
        return;
    }
    const auto index = static_cast<uint32_t>(primitiveIndex);
    KS_FAIL_IF(!_initialized, , "Mesh::updateSubMesh: sub-mesh %u of a mesh not initialized",
               index);
    KS_FAIL_IF(_data.buffer() == nullptr || _data.data() == nullptr, ,
               "Mesh::updateSubMesh: sub-mesh %u of a mesh without data", index);
    ISubMesh& primitive = _struct.primitives[index];

    // Channel k goes to the primitive's k-th bundle. Absent or empty standard channels are left
    // out and the later ones move up: with positions and uvs alone, the uvs go to the second
    // bundle. The layout must therefore have been made for the same set of channels in this order.
    std::vector<const Float32Array*> channels;
    if (geometry.positions.byteLength() != 0) channels.push_back(&geometry.positions);
    for (const auto* channel :
         {&geometry.normals, &geometry.uvs, &geometry.tangents, &geometry.colors}) {
        if (*channel && (*channel)->byteLength() != 0) channels.push_back(&**channel);
    }
    if (geometry.customAttributes) {
        for (const DynamicCustomAttribute& custom : *geometry.customAttributes) {
            // Custom channels are added even when empty, so they keep their place; an empty one
            // later sets its bundle's count to 0.
            channels.push_back(&custom.values);
        }
    }

    // Everything is checked before the first byte is written.
    uint8_t* blob = _data.buffer()->getData();
    const uint64_t blobLimit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
    // Fewer channels than bundles are accepted, and the bundles left over keep their old data and
    // counts.
    KS_FAIL_IF(channels.size() > primitive.vertexBundelIndices.size(), ,
               "Mesh::updateSubMesh: %zu channels for the %zu vertex bundles of sub-mesh %u",
               channels.size(), primitive.vertexBundelIndices.size(), index);
    for (size_t k = 0; k < channels.size(); ++k) {
        const uint32_t bundleIndex = primitive.vertexBundelIndices[k];
        KS_FAIL_IF(bundleIndex >= _struct.vertexBundles.size(), ,
                   "Mesh::updateSubMesh: sub-mesh %u names vertex bundle %u of %zu", index,
                   bundleIndex, _struct.vertexBundles.size());
        const IMeshBufferView& view = _struct.vertexBundles[bundleIndex].view;
        const uint32_t length = channels[k]->byteLength();
        // view.length is the space reserved for the bundle, not its present use. With 1200 bytes
        // reserved, a channel of 1300 is refused even if the blob is longer, as it would run into
        // the next view.
        KS_FAIL_IF(length > view.length || view.offset + static_cast<uint64_t>(length) > blobLimit,
                   ,
                   "Mesh::updateSubMesh: channel %zu of sub-mesh %u (%u bytes) passes its "
                   "reserved %u bytes or the data",
                   k, index, length, view.length);
    }
    const void* indexSource = nullptr;
    uint32_t indexCount = 0;
    if (primitive.indexView) {
        const IMeshBufferView& view = *primitive.indexView;
        uint32_t listBytes = 0;
        // The stride fixed when the mesh was made decides which list is read, so the caller has to
        // fill the matching one; the other is ignored.
        if (view.stride == 2) {
            KS_FAIL_IF(!geometry.indices16, ,
                       "Mesh::updateSubMesh: sub-mesh %u has 16-bit indices and no indices16",
                       index);
            indexSource = geometry.indices16->data();
            listBytes = geometry.indices16->byteLength();
        } else {
            KS_FAIL_IF(!geometry.indices32, ,
                       "Mesh::updateSubMesh: sub-mesh %u has %u-byte indices and no indices32",
                       index, view.stride);
            indexSource = geometry.indices32->data();
            listBytes = geometry.indices32->byteLength();
        }
        // The count comes from bytes, so a 16-bit list of 72 bytes holds 36 indices. A stride of 0
        // yields no indices instead of a division by zero.
        indexCount = view.stride != 0 ? listBytes / view.stride : 0;
        const uint64_t bytes = static_cast<uint64_t>(indexCount) * view.stride;
        KS_FAIL_IF(bytes > view.length || view.offset + bytes > blobLimit, ,
                   "Mesh::updateSubMesh: %u indices of sub-mesh %u pass its reserved %u bytes "
                   "or the data",
                   indexCount, index, view.length);
    }

    // May be null when the list has no such sub-mesh. The blob and the counts are updated even
    // then, and only the GPU side is skipped.
    RenderingSubMesh* subMesh =
        index < _renderingSubMeshes.size() ? _renderingSubMeshes[index].get() : nullptr;
    for (size_t k = 0; k < channels.size(); ++k) {
        IMeshBufferView& view = _struct.vertexBundles[primitive.vertexBundelIndices[k]].view;
        const uint32_t length = channels[k]->byteLength();
        if (length > 0) {
            // The blob gets the same bytes as the GPU buffer, so readAttribute() and
            // copyAttribute() see the current geometry.
            std::memcpy(blob + view.offset, channels[k]->data(), length);
            if (subMesh && k < subMesh->getVertexBuffers().size()) {
                subMesh->getVertexBuffers()[k]->update(channels[k]->data(), length);
            }
        }
        // Only the count follows the new data, 144 bytes with stride 12 giving 12 vertices.
        // view.length keeps the reserved size so that a later update may grow again.
        view.count = view.stride != 0 ? length / view.stride : 0;
        // Set once per channel, so the draw uses the vertex count of the last one; the channels
        // should describe equally many vertices.
        if (subMesh && subMesh->getDrawInfo()) subMesh->getDrawInfo()->vertexCount = view.count;
    }
    if (primitive.indexView) {
        IMeshBufferView& view = *primitive.indexView;
        if (indexCount > 0) {
            // Cannot overflow: the check above compared the same product, in 64 bits, with
            // view.length, which is itself a 32-bit value.
            const uint32_t bytes = indexCount * view.stride;
            std::memcpy(blob + view.offset, indexSource, bytes);
            if (subMesh && subMesh->getIndexBuffer()) {
                subMesh->getIndexBuffer()->update(indexSource, bytes);
            }
        }
        view.count = indexCount;
        // Replaces the empty draw range from initializeDynamic(), so the sub-mesh starts to draw
        // its indices.
        if (subMesh && subMesh->getDrawInfo()) subMesh->getDrawInfo()->indexCount = indexCount;
    }

    // Bounds change only when both corners are given; otherwise the old ones stay, even if the
    // positions moved.
    if (geometry.minPos && geometry.maxPos) {
        IDynamicStruct& dynamic = *_struct.dynamic;
        if (dynamic.bounds.size() <= index) dynamic.bounds.resize(_struct.primitives.size());
        geometry::AABB box;
        geometry::AABB::fromPoints(*geometry.minPos, *geometry.maxPos, &box);
        dynamic.bounds[index] = box;
        Vec3 minPos = *geometry.minPos;
        Vec3 maxPos = *geometry.maxPos;
        // The mesh bounds are rebuilt from the stored box of each primitive instead of growing the
        // old ones, so they can shrink. On one axis, boxes 0..1 and 2..5 give 0..5; if the second
        // becomes 2..3, the result is 0..3. Primitives that never had bounds are skipped.
        for (const std::optional<geometry::AABB>& bounds : dynamic.bounds) {
            if (!bounds) continue;
            Vec3 boxMin;
            Vec3 boxMax;
            bounds->getMinMax(&boxMin, &boxMax);
            Vec3::min(minPos, boxMin, minPos);
            Vec3::max(maxPos, boxMax, maxPos);
        }
        _struct.minPosition = minPos;
        _struct.maxPosition = maxPos;
    }
    // The sub-mesh may hold geometry derived from the old vertices, so it is told to discard it
    // once the new data is in place.
    if (subMesh) subMesh->invalidateGeometricInfo();
}

// Calls the accessor at most once, for the first match in the primitive's bundle order. When
// nothing matches it is not called, so callers set their failure result beforehand. Only the
// layout is needed, not the blob.
void Mesh::visitAttribute(int32_t primitiveIndex, const char* attributeName,
                          const AttributeAccessor& accessor) const {
    if (attributeName == nullptr || primitiveIndex < 0 ||
        static_cast<size_t>(primitiveIndex) >= _struct.primitives.size()) {
        return;
    }
    const ISubMesh& primitive = _struct.primitives[static_cast<size_t>(primitiveIndex)];
    for (const uint32_t bundleIndex : primitive.vertexBundelIndices) {
        if (bundleIndex >= _struct.vertexBundles.size()) {
            KS_LOG_ERROR_POS("Mesh: primitive %d names vertex bundle %u of %zu", primitiveIndex,
                             bundleIndex, _struct.vertexBundles.size());
            continue;
        }
        const IVertexBundle& bundle = _struct.vertexBundles[bundleIndex];
        for (size_t i = 0; i < bundle.attributes.size(); ++i) {
            if (bundle.attributes[i].name == attributeName) {
                accessor(bundle, static_cast<uint32_t>(i));
                return;
            }
        }
    }
}

// Gathers one attribute out of the interleaved vertices into a tightly packed array of its own. An
// empty array stands for each failure and also for an attribute of zero vertices.
TypedArray Mesh::readAttribute(int32_t primitiveIndex, const char* attributeName) const {
    TypedArray result;
    visitAttribute(primitiveIndex, attributeName, [&](const IVertexBundle& bundle, uint32_t i) {
        const uint32_t n = bundle.view.count;
        if (n == 0) return;
        const std::optional<ComponentKind> kind = componentKind(bundle.attributes[i].format);
        if (!kind) return;
        if (_data.buffer() == nullptr || _data.buffer()->getData() == nullptr) return;
        const uint32_t vertexBytes = kind->count * kind->width;
        const std::optional<uint64_t> found =
            attributeStart("Mesh::readAttribute", attributeName, bundle, i, vertexBytes,
                           static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength());
        if (!found) return;
        const uint64_t start = *found;
        const uint64_t elements = static_cast<uint64_t>(n) * kind->count;
        // The array's byte size has to fit 32 bits, and this also makes the narrowing of the
        // element count below lossless.
        if (elements * kind->width > UINT32_MAX) return;
        TypedArray values = makeAttributeArray(*kind, static_cast<uint32_t>(elements));
        uint8_t* dst = typedArrayBytes(values);
        if (dst == nullptr) return;
        // The array's elements are the stored components themselves: a strided copy.
        stridedCopy(dst, vertexBytes, _data.buffer()->getData() + start, bundle.view.stride,
                    vertexBytes, n);
        result = std::move(values);
    });
    return result;
}

// Stride and offset describe the target, in bytes; the source side comes from the layout.
// Components are copied as stored, without conversion. The target is checked in full before
// writing, so a false result leaves it untouched.
bool Mesh::copyAttribute(int32_t primitiveIndex, const char* attributeName, ArrayBuffer* buffer,
                         uint32_t stride, uint32_t offset) const {
    bool result = false;
    visitAttribute(primitiveIndex, attributeName, [&](const IVertexBundle& bundle, uint32_t i) {
        const uint32_t n = bundle.view.count;
        // Nothing to copy counts as success, even without a target buffer or a blob.
        if (n == 0) {
            result = true;
            return;
        }
        const std::optional<ComponentKind> kind = componentKind(bundle.attributes[i].format);
        if (!kind) return;
        if (_data.buffer() == nullptr || _data.buffer()->getData() == nullptr) return;
        if (buffer == nullptr || buffer->getData() == nullptr) {
            KS_LOG_ERROR_POS("Mesh::copyAttribute: no target buffer for %s", attributeName);
            return;
        }
        const uint32_t vertexBytes = kind->count * kind->width;
        const std::optional<uint64_t> found =
            attributeStart("Mesh::copyAttribute", attributeName, bundle, i, vertexBytes,
                           static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength());
        if (!found) return;
        const uint64_t start = *found;
        // Ten vertices of 12 bytes at offset 4 and stride 16 need 4 + 9 * 16 + 12 = 160 bytes, so
        // a target of 160 passes and one of 159 does not.
        if (!spanFits(offset, n, stride, vertexBytes, buffer->byteLength())) {
            KS_LOG_ERROR_POS(
                "Mesh::copyAttribute: %u vertices of %s at offset %u, stride %u do "
                "not fit a target of %u bytes",
                n, attributeName, offset, stride, buffer->byteLength());
            return;
        }
        const uint8_t* src = _data.buffer()->getData() + start;
        uint8_t* dst = buffer->getData() + offset;
        if (buffer->getData() == _data.buffer()->getData()) {
            // The target is the blob's own buffer: element by element, as the ranges may overlap.
            for (uint32_t v = 0; v < n; ++v) {
                std::memmove(dst + static_cast<size_t>(v) * stride,
                             src + static_cast<size_t>(v) * bundle.view.stride, vertexBytes);
            }
        } else {
            stridedCopy(dst, stride, src, bundle.view.stride, vertexBytes, n);
        }
        result = true;
    });
    return result;
}

// Unlike readAttribute(), this lays the array directly over the blob's buffer instead of copying
// the elements out. The element type follows the stored width, and a primitive without indices
// gives an empty result.
IndexArray Mesh::readIndices(int32_t primitiveIndex) const {
    if (primitiveIndex < 0 || static_cast<size_t>(primitiveIndex) >= _struct.primitives.size()) {
        return {};
    }
    const ISubMesh& primitive = _struct.primitives[static_cast<size_t>(primitiveIndex)];
    if (!primitive.indexView || _data.buffer() == nullptr) return {};
    const IMeshBufferView& view = *primitive.indexView;
    const uint32_t size = indexElementSize(view.stride);
    const uint64_t bytes = static_cast<uint64_t>(view.count) * size;
    const uint64_t limit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
    if (view.offset + bytes > limit) {
        KS_LOG_ERROR_POS(
            "Mesh::readIndices: %u indices of %u bytes at %u pass the data (%llu "
            "bytes)",
            view.count, size, view.offset, static_cast<unsigned long long>(limit));
        return {};
    }
    // This is the size in bytes, not the number of indices, and it is passed in bytes for each of
    // the three array types. It fits 32 bits because the check above held.
    const auto length = static_cast<uint32_t>(bytes);
    switch (size) {
    case 1: return Uint8Array(_data.buffer(), view.offset, length);
    case 2: return Uint16Array(_data.buffer(), view.offset, length);
    default: return Uint32Array(_data.buffer(), view.offset, length);
    }
}

// Writes the indices into an array supplied by the caller, whose element type may differ from the
// stored width. An output longer than the index list is accepted, and its remaining elements are
// left alone.
bool Mesh::copyIndices(int32_t primitiveIndex, TypedArray& outputArray) const {
    if (primitiveIndex < 0 || static_cast<size_t>(primitiveIndex) >= _struct.primitives.size()) {
        return false;
    }
    const ISubMesh& primitive = _struct.primitives[static_cast<size_t>(primitiveIndex)];
    if (!primitive.indexView) return false;
    if (_data.buffer() == nullptr || _data.buffer()->getData() == nullptr) return false;
    const IMeshBufferView& view = *primitive.indexView;
    const uint32_t size = indexElementSize(view.stride);
    const uint64_t limit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
    KS_FAIL_IF(view.offset + static_cast<uint64_t>(view.count) * size > limit, false,
               "Mesh::copyIndices: %u indices of %u bytes at %u pass the data (%llu bytes)",
               view.count, size, view.offset, static_cast<unsigned long long>(limit));
    KS_FAIL_IF(getTypedArrayLength(outputArray) < view.count, false,
               "Mesh::copyIndices: %u indices do not fit an output of %u elements", view.count,
               getTypedArrayLength(outputArray));
    const uint8_t* src = _data.buffer()->getData() + view.offset;
    for (uint32_t i = 0; i < view.count; ++i) {
        const uint8_t* at = src + static_cast<size_t>(i) * size;
        // The variant must hold the type of the stored width, as that is how
        // writeTypedArrayElement() learns what it converts from.
        DataViewValue value;
        if (size == 1) {
            value = *at;
        } else if (size == 2) {
            uint16_t v;
            std::memcpy(&v, at, 2);
            value = v;
        } else {
            uint32_t v;
            std::memcpy(&v, at, 4);
            value = v;
        }
        writeTypedArrayElement(outputArray, i, value);
    }
    return true;
}

// Returns null when the primitive or attribute does not exist. The pointer refers to the shared
// format description, so callers must not free it.
const gfx::FormatInfo* Mesh::readAttributeFormat(int32_t primitiveIndex,
                                                 const char* attributeName) const {
    const gfx::FormatInfo* result = nullptr;
    visitAttribute(primitiveIndex, attributeName, [&](const IVertexBundle& bundle, uint32_t i) {
        result = &gfx::getFormatInfo(bundle.attributes[i].format);
    });
    return result;
}

// Compares layouts only, so vertex counts, index widths and the blobs may differ. Both meshes must
// be static, with the same number of bundles and primitives. Formats are compared by position in
// the list.
bool Mesh::validateMergingMesh(Mesh* other) const {
    if (other == nullptr) return false;
    const IStruct& mine = _struct;
    const IStruct& theirs = other->_struct;
    if (mine.dynamic || theirs.dynamic) return false;
    if (mine.vertexBundles.size() != theirs.vertexBundles.size()) return false;
    for (size_t i = 0; i < mine.vertexBundles.size(); ++i) {
        const auto& a = mine.vertexBundles[i].attributes;
        const auto& b = theirs.vertexBundles[i].attributes;
        if (a.size() != b.size()) return false;
        for (size_t j = 0; j < a.size(); ++j) {
            if (a[j].format != b[j].format) return false; // names are not compared
        }
    }
    if (mine.primitives.size() != theirs.primitives.size()) return false;
    for (size_t i = 0; i < mine.primitives.size(); ++i) {
        const ISubMesh& a = mine.primitives[i];
        const ISubMesh& b = theirs.primitives[i];
        // Equal bundle lists and modes let the merged primitive take over this mesh's values. Both
        // or neither must be indexed, since a list for only one side could not address the other's
        // vertices.
        if (a.vertexBundelIndices != b.vertexBundelIndices || a.primitiveMode != b.primitiveMode ||
            a.indexView.has_value() != b.indexView.has_value()) {
            return false;
        }
    }
    return true;
}

namespace {

// Three 32-bit floats at p, transformed as a point (perspective divide) or rotated.
void transformFloats(uint8_t* p, const Mat4& matrix, const Quaternion& rotation, bool isPosition) {
    float xyz[3];
    std::memcpy(xyz, p, 12);
    Vec3 v(xyz[0], xyz[1], xyz[2]);
    if (isPosition) {
        Vec3::transformMat4(v, matrix, v);
    } else {
        v.transformQuat(rotation);
    }
    xyz[0] = v.x;
    xyz[1] = v.y;
    xyz[2] = v.z;
    std::memcpy(p, xyz, 12);
}

bool isPositionOrNormal(const gfx::Attribute& attribute) {
    return attribute.name == "a_position" || attribute.name == "a_normal";
}

// A stride other than 1 or 2 reads 4 bytes; mergeableViews() makes sure beforehand that the stride
// is 1, 2 or 4.
uint32_t readIndex(const uint8_t* at, uint32_t stride) {
    if (stride == 1) return *at;
    if (stride == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Cuts off the high bits for narrow widths, so the caller must have chosen a width that holds the
// value.
void writeIndex(uint8_t* at, uint32_t width, uint32_t value) {
    if (width == 1) {
        *at = static_cast<uint8_t>(value);
    } else if (width == 2) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
    } else {
        std::memcpy(at, &value, 4);
    }
}

// Count * stride and length are tested separately, as a layout may state either one larger. The
// merge copies count * stride bytes, so testing the length alone would not cover that read.
bool viewInside(const IMeshBufferView& view, uint64_t limit) {
    return view.offset + static_cast<uint64_t>(view.count) * view.stride <= limit &&
           view.offset + static_cast<uint64_t>(view.length) <= limit;
}

// The box of min..max moved by the matrix, as the min and max of the moved box.
void transformBounds(const Mat4& matrix, Vec3& min, Vec3& max) {
    geometry::AABB box;
    geometry::AABB::fromPoints(min, max, &box);
    geometry::AABB moved;
    box.transform(matrix, &moved);
    moved.getMinMax(&min, &max);
}

// One side of a merge: a mesh's layout and the blob its views point into.
struct MergeSide {
    const Mesh::IStruct& layout;
    const uint8_t* blob;
    // End of the readable bytes counted from blob, including the byteOffset of the mesh's data
    // view.
    uint64_t limit;
};

// How the merged-in mesh's positions (as points) and normals (rotated) move; no matrix: not.
struct MergeMove {
    const Mat4* matrix;
    // Taken from the matrix by merge(), and meaningful only when matrix is set.
    Quaternion rotation;
};

// Moves the positions and normals of a copied mesh, and its bounds, in place.
void moveCopiedMesh(Mesh::IStruct& copy, uint8_t* bytes, uint64_t limit, const MergeMove& move) {
    if (copy.minPosition && copy.maxPosition) {
        transformBounds(*move.matrix, *copy.minPosition, *copy.maxPosition);
    }
    for (const Mesh::IVertexBundle& bundle : copy.vertexBundles) {
        if (!viewInside(bundle.view, limit)) {
            KS_LOG_ERROR_POS(
                "Mesh::merge: a vertex bundle of %u vertices at %u is "
                "outside the data",
                bundle.view.count, bundle.view.offset);
            continue;
        }
        uint32_t attrOffset = 0;
        for (const gfx::Attribute& attribute : bundle.attributes) {
            const gfx::FormatInfo& info = gfx::getFormatInfo(attribute.format);
            // The offset is kept before advancing, so that the sum is right for the next attribute
            // even when this one is skipped by a continue below.
            const uint32_t offset = attrOffset;
            attrOffset += info.size;
            if (!isPositionOrNormal(attribute)) continue;
            // Only 32-bit float vectors of three or more components are moved.
            if (info.type != gfx::FormatType::FLOAT || info.count < 3 ||
                info.size != info.count * 4 || offset + 12 > bundle.view.stride) {
                KS_LOG_WARNING("Mesh::merge: %s in format %.*s is not moved by the matrix",
                               attribute.name.c_str(), static_cast<int>(info.name.size()),
                               info.name.data());
                continue;
            }
            for (uint32_t t = 0; t < bundle.view.count; ++t) {
                transformFloats(bytes + bundle.view.offset +
                                    static_cast<size_t>(t) * bundle.view.stride + offset,
                                *move.matrix, move.rotation, attribute.name == "a_position");
            }
        }
    }
}

// Every view of both sides inside its blob, and index widths the merge can read.
bool mergeableViews(const MergeSide& mine, const MergeSide& theirs) {
    for (size_t i = 0; i < mine.layout.vertexBundles.size(); ++i) {
        KS_FAIL_IF(!viewInside(mine.layout.vertexBundles[i].view, mine.limit) ||
                       !viewInside(theirs.layout.vertexBundles[i].view, theirs.limit),
                   false, "Mesh::merge: vertex bundle %zu is outside its mesh's data", i);
    }
    const auto usableStride = [](uint32_t stride) {
        return stride == 1 || stride == 2 || stride == 4;
    };
    for (size_t i = 0; i < mine.layout.primitives.size(); ++i) {
        const auto& a = mine.layout.primitives[i].indexView;
        const auto& b = theirs.layout.primitives[i].indexView;
        // The other side's indices matter only where this mesh has indices too, because
        // mergePrimitives() ignores them otherwise.
        KS_FAIL_IF((a && !viewInside(*a, mine.limit)) ||
                       (a && b && !viewInside(*b, theirs.limit)) ||
                       (a && !usableStride(a->stride)) || (a && b && !usableStride(b->stride)),
                   false,
                   "Mesh::merge: the indices of primitive %zu are outside their data or not 1, "
                   "2 or 4 bytes wide",
                   i);
    }
    return true;
}

// Copies one attribute of every vertex of `theirs` behind `mine`'s vertices in `out`, moved
// when it is a position or normal and a matrix is given.
void appendAttribute(const gfx::Attribute& attribute, uint32_t attrOffset,
                     const Mesh::IVertexBundle& theirs, const uint8_t* theirBlob, uint8_t* out,
                     uint32_t stride, const MergeMove& move) {
    const uint32_t size = gfx::getFormatInfo(attribute.format).size;
    uint32_t otherOffset = 0;
    bool found = false;
    // Looks up the attribute by name and format, adding up sizes on the way, so the order may
    // differ. If uvs are at 12 here but follow position and normal there, they are read from 24
    // and written to 12. If there is no match, the output bytes are not written.
    for (const gfx::Attribute& candidate : theirs.attributes) {
        if (candidate.name == attribute.name && candidate.format == attribute.format) {
            found = true;
            break;
        }
        otherOffset += gfx::getFormatInfo(candidate.format).size;
    }
    const uint32_t otherCount = theirs.view.count;
    // Attributes past either vertex's stride would read or write outside a vertex.
    if (!found || otherCount == 0 || size == 0 || attrOffset + size > stride ||
        otherOffset + size > theirs.view.stride) {
        return;
    }
    // At least 12 bytes of float are needed for a move: three 32-bit floats pass, while four half
    // floats take 8 bytes and are copied unmoved.
    const bool moved = move.matrix != nullptr && isPositionOrNormal(attribute) && size >= 12 &&
                       gfx::getFormatInfo(attribute.format).type == gfx::FormatType::FLOAT;
    for (uint32_t v = 0; v < otherCount; ++v) {
        uint8_t* dst = out + attrOffset + static_cast<size_t>(v) * stride;
        std::memcpy(dst,
                    theirBlob + theirs.view.offset + otherOffset +
                        static_cast<size_t>(v) * theirs.view.stride,
                    size);
        if (moved)
            transformFloats(dst, *move.matrix, move.rotation, attribute.name == "a_position");
    }
}

// Each vertex bundle: this mesh's vertices, then the other's in this mesh's attribute layout.
bool mergeVertexBundles(const MergeSide& mine, const MergeSide& theirs, const MergeMove& move,
                        BufferAssembler& assembler, Mesh::IStruct& merged) {
    for (size_t i = 0; i < mine.layout.vertexBundles.size(); ++i) {
        const Mesh::IVertexBundle& ours = mine.layout.vertexBundles[i];
        const Mesh::IVertexBundle& other = theirs.layout.vertexBundles[i];
        const uint32_t stride = ours.view.stride;
        const uint32_t thisCount = ours.view.count;
        const uint32_t otherCount = other.view.count;
        // The result uses this mesh's stride for both parts: 100 + 50 vertices with stride 32 give
        // 4800 bytes.
        const uint64_t bytes = (static_cast<uint64_t>(thisCount) + otherCount) * stride;
        KS_FAIL_IF(bytes > UINT32_MAX, false, "Mesh::merge: bundle %zu passes 4 GiB", i);
        IntrusivePtr<ArrayBuffer> vb = new ArrayBuffer(static_cast<uint32_t>(bytes));
        // A missing underlying buffer means that the allocation failed. The merge stops here with
        // this mesh unchanged, as its content is replaced only at the end.
        if (vb->getJSArrayBuffer() == nullptr) return false;
        uint8_t* out = vb->getData();
        const uint32_t thisBytes = thisCount * stride;
        if (thisBytes > 0) std::memcpy(out, mine.blob + ours.view.offset, thisBytes);
        uint32_t attrOffset = 0;
        for (const gfx::Attribute& attribute : ours.attributes) {
            // Writing starts at thisBytes, right behind this mesh's vertices, so the other's
            // vertex v becomes vertex thisCount + v. The index shift in mergeIndexLists() depends
            // on that.
            appendAttribute(attribute, attrOffset, other, theirs.blob, out + thisBytes, stride,
                            move);
            attrOffset += gfx::getFormatInfo(attribute.format).size;
        }
        Mesh::IVertexBundle bundle;
        bundle.attributes = ours.attributes;
        // The length so far is the place where the next append lands, so it has to be read before
        // append().
        bundle.view = {assembler.length(), static_cast<uint32_t>(bytes), thisCount + otherCount,
                       stride};
        assembler.append(vb.get());
        merged.vertexBundles.push_back(std::move(bundle));
    }
    return true;
}

// One primitive's index list: this mesh's indices, then the other's shifted past this mesh's
// vertices, in the narrowest width that holds the largest index.
bool mergeIndexLists(size_t i, const IMeshBufferView& a, const IMeshBufferView& b, uint32_t base,
                     const MergeSide& mine, const MergeSide& theirs, BufferAssembler& assembler,
                     Mesh::ISubMesh& primitive) {
    const uint64_t total = static_cast<uint64_t>(a.count) + b.count;
    // The width follows the largest index, so that no index wraps.
    uint64_t largest = 0;
    // The first pass over both lists only finds the largest index; the second one writes, once the
    // width is known.
    for (uint32_t j = 0; j < a.count; ++j) {
        largest = std::max<uint64_t>(
            largest, readIndex(mine.blob + a.offset + static_cast<size_t>(j) * a.stride, a.stride));
    }
    for (uint32_t j = 0; j < b.count; ++j) {
        // Added in 64 bits, so a sum beyond 32 bits is seen as too large and refused below instead
        // of wrapping to a small index.
        largest = std::max<uint64_t>(
            largest,
            base + static_cast<uint64_t>(readIndex(
                       theirs.blob + b.offset + static_cast<size_t>(j) * b.stride, b.stride)));
    }
    // With 200 vertices here and a largest index of 99 there, the result is 299 and needs 2 bytes,
    // although both source lists fit in 1. An index of 255 still takes 1 byte and 256 takes 2.
    // One-byte lists are widened again for the GPU by initializeStatic().
    const uint32_t width = largest < 256 ? 1 : (largest < 65536 ? 2 : 4);
    KS_FAIL_IF(total * width > UINT32_MAX || largest > UINT32_MAX, false,
               "Mesh::merge: the indices of primitive %zu pass 32 bits", i);
    IntrusivePtr<ArrayBuffer> ib = new ArrayBuffer(static_cast<uint32_t>(total * width));
    if (ib->getJSArrayBuffer() == nullptr) return false;
    uint8_t* out = ib->getData();
    for (uint32_t j = 0; j < a.count; ++j) {
        writeIndex(out + static_cast<size_t>(j) * width, width,
                   readIndex(mine.blob + a.offset + static_cast<size_t>(j) * a.stride, a.stride));
    }
    for (uint32_t j = 0; j < b.count; ++j) {
        writeIndex(
            out + static_cast<size_t>(a.count + j) * width, width,
            base + readIndex(theirs.blob + b.offset + static_cast<size_t>(j) * b.stride, b.stride));
    }
    // Starts the list at a multiple of its width, as the typed arrays laid over the blob by
    // readIndices() expect. It must come before length() is read, or the view would point at the
    // padding.
    assembler.alignTo(width);
    primitive.indexView = IMeshBufferView{assembler.length(), static_cast<uint32_t>(total * width),
                                          static_cast<uint32_t>(total), width};
    assembler.append(ib.get());
    return true;
}

// Each primitive keeps this mesh's mode and bundles; index lists merge where both have one.
bool mergePrimitives(const MergeSide& mine, const MergeSide& theirs, BufferAssembler& assembler,
                     Mesh::IStruct& merged) {
    for (size_t i = 0; i < mine.layout.primitives.size(); ++i) {
        const Mesh::ISubMesh& ours = mine.layout.primitives[i];
        const Mesh::ISubMesh& other = theirs.layout.primitives[i];
        Mesh::ISubMesh primitive;
        primitive.primitiveMode = ours.primitiveMode;
        primitive.vertexBundelIndices = ours.vertexBundelIndices;
        // The shift is the largest vertex count among the primitive's bundles. With bundles of 100
        // vertices each, the other's index 0 becomes 100, its first appended vertex.
        uint32_t base = 0;
        for (const uint32_t k : ours.vertexBundelIndices) {
            if (k < mine.layout.vertexBundles.size())
                base = std::max(base, mine.layout.vertexBundles[k].view.count);
        }
        // When only one side has indices, which can happen without validation, the merged
        // primitive gets no index list.
        if (ours.indexView && other.indexView &&
            !mergeIndexLists(i, *ours.indexView, *other.indexView, base, mine, theirs, assembler,
                             primitive)) {
            return false;
        }
        merged.primitives.push_back(std::move(primitive));
    }
    return true;
}

// The merged bounds hold both meshes' bounds, the other's moved; none unless both have them.
void mergeBounds(const Mesh::IStruct& mine, const Mesh::IStruct& theirs, const Mat4* matrix,
                 Mesh::IStruct& merged) {
    merged.minPosition = mine.minPosition;
    merged.maxPosition = mine.maxPosition;
    // When the other mesh lacks a corner, the values copied above remain, so the result then
    // carries this mesh's own bounds.
    if (!merged.minPosition || !merged.maxPosition || !theirs.minPosition || !theirs.maxPosition) {
        return;
    }
    Vec3 otherMin = *theirs.minPosition;
    Vec3 otherMax = *theirs.maxPosition;
    // The other's corners are moved before they are combined, because its vertices are stored
    // moved as well.
    if (matrix) transformBounds(*matrix, otherMin, otherMax);
    Vec3::min(*merged.minPosition, otherMin, *merged.minPosition);
    Vec3::max(*merged.maxPosition, otherMax, *merged.maxPosition);
}

} // namespace

// Works in two ways: a mesh not yet initialized takes over a moved copy of the other, while an
// initialized one is rebuilt from both. The other mesh must still hold its blob. The new content
// is built completely before reset() installs it, so an early false leaves this mesh as it was.
bool Mesh::merge(Mesh* other, const Mat4* worldMatrix, bool validate) {
    KS_CHECK_MAIN_THREAD("Mesh::merge");
    KS_FAIL_IF(other == nullptr, false, "Mesh::merge: no mesh to merge");
    // Comes before the case of an uninitialized mesh. An empty target has 0 bundles and fails
    // against a mesh with 2, so taking over into an empty mesh needs validate set to false.
    if (validate && !validateMergingMesh(other)) return false;
    MergeMove move{worldMatrix, Quaternion()};
    if (worldMatrix) Mat4::getRotation(*worldMatrix, &move.rotation);
    const Uint8Array& otherData = other->_data;
    KS_FAIL_IF(otherData.buffer() == nullptr || otherData.buffer()->getData() == nullptr, false,
               "Mesh::merge: the mesh to merge has no data (kept only with allowDataAccess)");
    const uint8_t* otherBlob = otherData.buffer()->getData();
    const uint64_t otherLimit =
        static_cast<uint64_t>(otherData.byteOffset()) + otherData.byteLength();

    // The flag decides, not the content: a layout that was set but not initialized is replaced
    // rather than merged. Call initialize() first if it has to be kept.
    if (!_initialized) {
        // Take over a copy of the other mesh, moved by the matrix.
        IStruct copy = other->_struct;
        IntrusivePtr<ArrayBuffer> bytes =
            new ArrayBuffer(otherBlob, static_cast<uint32_t>(otherLimit));
        if (bytes->getJSArrayBuffer() == nullptr) return false;
        if (worldMatrix) moveCopiedMesh(copy, bytes->getData(), otherLimit, move);
        reset({std::move(copy), Uint8Array(bytes.get(), 0, bytes->byteLength())});
        initialize();
        return true;
    }

    // Without validation the caller promises as many bundles and primitives: check it.
    const IStruct& theirs = other->_struct;
    KS_FAIL_IF(theirs.vertexBundles.size() < _struct.vertexBundles.size() ||
                   theirs.primitives.size() < _struct.primitives.size(),
               false,
               "Mesh::merge: the mesh to merge has %zu bundles and %zu primitives, this "
               "one %zu and %zu",
               theirs.vertexBundles.size(), theirs.primitives.size(), _struct.vertexBundles.size(),
               _struct.primitives.size());
    // Each merge ends in initialize(), which releases the blob if access is not allowed. Merging
    // several meshes in a row therefore needs setAllowDataAccess(true) on this mesh.
    KS_FAIL_IF(_data.buffer() == nullptr || _data.buffer()->getData() == nullptr, false,
               "Mesh::merge: this mesh has no data (kept only with allowDataAccess)");
    const MergeSide mine{_struct, _data.buffer()->getData(),
                         static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength()};
    const MergeSide theirSide{theirs, otherBlob, otherLimit};
    if (!mergeableViews(mine, theirSide)) return false;

    BufferAssembler assembler;
    // Starts from an empty layout, into which the three steps below put bundles, primitives and
    // bounds. Vertex data is appended before the index lists.
    IStruct merged;
    if (!mergeVertexBundles(mine, theirSide, move, assembler, merged)) return false;
    if (!mergePrimitives(mine, theirSide, assembler, merged)) return false;
    mergeBounds(_struct, theirs, worldMatrix, merged);
    IntrusivePtr<ArrayBuffer> combined = assembler.combine();
    if (!combined) return false;
    // Must be the last use of the two sides, because it replaces the layout and blob they refer
    // to.
    reset({std::move(merged), Uint8Array(combined.get(), 0, combined->byteLength())});
    initialize();
    return true;
}

// Gives one entry per joint: the box, in that joint's space, of the vertices it influences.
// Results are cached by the skeleton's hash, even when no joint was hit, so the first call for a
// skeleton should come while the blob is held. The returned list shares its boxes with the cache,
// so callers should not change them.
std::vector<IntrusivePtr<geometry::AABB>> Mesh::getBoneSpaceBounds(Skeleton* skeleton) {
    if (skeleton == nullptr) return {};
    const uint32_t key = skeleton->getHash();
    const auto cached = _boneSpaceBounds.find(key);
    if (cached != _boneSpaceBounds.end()) return cached->second;

    std::vector<IntrusivePtr<geometry::AABB>>& bounds = _boneSpaceBounds[key];
    const std::vector<Mat4>& bindposes = skeleton->getBindposes();
    const size_t jointCount = bindposes.size();
    constexpr float INF = std::numeric_limits<float>::infinity();
    // While scanning, the center holds the running minimum and the half extents the maximum.
    for (size_t j = 0; j < jointCount; ++j) {
        // Minimum starts at +infinity and maximum at -infinity, so the first point replaces both
        // without a special case.
        bounds.emplace_back(new geometry::AABB(INF, INF, INF, -INF, -INF, -INF));
    }
    // Tells the joints that got a point from the rest, whose boxes still hold infinities and must
    // not be turned into center and extents.
    std::vector<bool> seen(jointCount, false);

    // Whole arrays converted once (one dispatch on the element type, not one per element).
    const auto convertAll = [](const TypedArray& arr, auto& out, bool halves) {
        using Out = typename std::decay_t<decltype(out)>::value_type;
        std::visit(
            [&out, halves](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (!std::is_same_v<A, std::monostate>) {
                    using T = typename A::value_type;
                    out.resize(a.length());
                    for (uint32_t i = 0; i < a.length(); ++i) {
                        T value;
                        std::memcpy(&value, a.data() + static_cast<size_t>(i) * sizeof(T),
                                    sizeof(T));
                        // Only this pair of types is ambiguous: a 16-bit element may be a plain
                        // number or a half-float pattern, and the array cannot tell which. The
                        // caller decides through halves.
                        if constexpr (std::is_same_v<T, uint16_t> && std::is_same_v<Out, float>) {
                            out[i] = halves ? halfToFloat(value) : static_cast<float>(value);
                        } else {
                            out[i] = convertTypedArrayElement<Out>(value);
                        }
                    }
                }
            },
            arr);
    };
    const auto toFloats = [&convertAll](const TypedArray& arr, bool halves) {
        std::vector<float> out;
        convertAll(arr, out, halves);
        return out;
    };
    for (size_t p = 0; p < _struct.primitives.size(); ++p) {
        const auto primitive = static_cast<int32_t>(p);
        const TypedArray joints = readAttribute(primitive, "a_joints");
        const TypedArray weights = readAttribute(primitive, "a_weights");
        const TypedArray positions = readAttribute(primitive, "a_position");
        // A primitive without joints, weights or positions is not skinned and adds nothing to the
        // boxes.
        if (getTypedArrayLength(joints) == 0 || getTypedArrayLength(weights) == 0 ||
            getTypedArrayLength(positions) == 0) {
            continue;
        }
        // Half-float positions arrive as their bit patterns: widen them.
        const gfx::FormatInfo* positionFormat = readAttributeFormat(primitive, "a_position");
        // A component size of 2 bytes marks half floats, for example 6 bytes over 3 components.
        const bool halves =
            positionFormat != nullptr && positionFormat->type == gfx::FormatType::FLOAT &&
            positionFormat->count != 0 && positionFormat->size / positionFormat->count == 2;
        const std::vector<float> point = toFloats(positions, halves);
        // Weights are only compared with zero below, so their scale does not matter: a stored 255
        // counts the same as 1.0.
        const std::vector<float> weight = toFloats(weights, false);
        std::vector<int32_t> joint;
        convertAll(joints, joint, false);
        // The shortest array sets the number of vertices, so no index runs past an end: 400
        // joints, 400 weights and 300 position values give 100.
        const size_t n = std::min({joint.size() / 4, weight.size() / 4, point.size() / 3});
        for (size_t i = 0; i < n; ++i) {
            const Vec3 position(point[3 * i], point[3 * i + 1], point[3 * i + 2]);
            for (size_t k = 0; k < 4; ++k) {
                // A slot without weight has no influence, and its joint index may be just filler,
                // so it must not widen that joint's box.
                if (std::fabs(weight[4 * i + k]) < EPSILON) continue;
                const int32_t j = joint[4 * i + k];
                // A joint index that the skeleton does not have is skipped, since it would reach
                // past both bindposes and bounds.
                if (j < 0 || static_cast<size_t>(j) >= jointCount) continue;
                Vec3 q;
                Vec3::transformMat4(position, bindposes[static_cast<size_t>(j)], q);
                seen[static_cast<size_t>(j)] = true;
                geometry::AABB& box = *bounds[static_cast<size_t>(j)];
                Vec3::min(box.center, q, box.center);
                Vec3::max(box.halfExtents, q, box.halfExtents);
            }
        }
    }
    for (size_t j = 0; j < jointCount; ++j) {
        if (seen[j]) {
            geometry::AABB& box = *bounds[j];
            // Both corners are copied out first, because fromPoints() writes its result into the
            // same box. A range of 2 to 6 becomes center 4 and half extent 2.
            const Vec3 minPos = box.center;
            const Vec3 maxPos = box.halfExtents;
            geometry::AABB::fromPoints(minPos, maxPos, &box);
        } else {
            // Null marks a joint that moves no vertex. The entry stays in the list so that
            // positions still match joint indices, and callers must test for it.
            bounds[j] = nullptr;
        }
    }
    return bounds;
}

} // namespace ks
