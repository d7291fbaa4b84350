#include "kestrel/assets/Mesh.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/3d/misc/detail/StridedCopy.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ks {

namespace {

// Hash of a mesh without a blob: the mixing step applied once to seed 0 and the value 666.
constexpr uint32_t NO_BLOB_HASH = 974970688U;
constexpr uint32_t HASH_SEED = 666U;

constexpr uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Component type and width of a format, when the accessors can serve it.
struct ComponentKind {
    gfx::FormatType type{gfx::FormatType::NONE};
    uint32_t width{0};
    uint32_t count{0};
};

std::optional<ComponentKind> componentKind(gfx::Format format) {
    const gfx::FormatInfo& info = gfx::getFormatInfo(format);
    if (info.count == 0) return std::nullopt;
    const uint32_t width = info.size / info.count;
    if (width != 1 && width != 2 && width != 4) return std::nullopt;
    switch (info.type) {
        case gfx::FormatType::UNORM:
        case gfx::FormatType::SNORM:
        case gfx::FormatType::UINT:
        case gfx::FormatType::INT:
            break;
        case gfx::FormatType::FLOAT:
            if (width == 1) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    return ComponentKind{info.type, width, info.count};
}

bool isSigned(gfx::FormatType type) {
    return type == gfx::FormatType::SNORM || type == gfx::FormatType::INT;
}

// A new zero-filled typed array of the kind that holds the format's components as stored.
TypedArray makeAttributeArray(const ComponentKind& kind, uint32_t elements) {
    if (kind.type == gfx::FormatType::FLOAT) {
        if (kind.width == 4) return Float32Array(elements);
        return Uint16Array(elements); // half-float patterns, not converted
    }
    const bool sign = isSigned(kind.type);
    switch (kind.width) {
        case 1:
            return sign ? TypedArray(Int8Array(elements)) : TypedArray(Uint8Array(elements));
        case 2:
            return sign ? TypedArray(Int16Array(elements)) : TypedArray(Uint16Array(elements));
        default:
            return sign ? TypedArray(Int32Array(elements)) : TypedArray(Uint32Array(elements));
    }
}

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
    if (count == 0) return start <= limit;
    return start + static_cast<uint64_t>(count - 1) * stride + elementBytes <= limit;
}

uint32_t indexElementSize(uint32_t stride) { return stride == 1 ? 1 : (stride == 2 ? 2 : 4); }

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
        return [&view](uint32_t offset) -> DataViewValue { return view.getInt32(offset); };
    }
}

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

template <template <typename> class Make, typename View>
auto makeAccessor(View& view, gfx::Format format) -> decltype(Make<float>::make(view)) {
    const std::optional<ComponentKind> kind = componentKind(format);
    if (!kind) return {};
    if (kind->type == gfx::FormatType::FLOAT) {
        return kind->width == 4 ? Make<float>::make(view) : Make<uint16_t>::make(view);
    }
    const bool sign = isSigned(kind->type);
    switch (kind->width) {
        case 1:
            return sign ? Make<int8_t>::make(view) : Make<uint8_t>::make(view);
        case 2:
            return sign ? Make<int16_t>::make(view) : Make<uint16_t>::make(view);
        default:
            return sign ? Make<int32_t>::make(view) : Make<uint32_t>::make(view);
    }
}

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
        if (subMesh && subMesh->getMesh() == this) subMesh->setMesh(nullptr);
    }
}

bool Mesh::destroy() {
    destroyRenderingMesh();
    return Asset::destroy();
}

std::any Mesh::getNativeAsset() const { return _data; }

void Mesh::setNativeAsset(const std::any& obj) {
    ArrayBuffer* const* buffer = std::any_cast<ArrayBuffer*>(&obj);
    if (buffer == nullptr) {
        KS_LOG_ERROR_POS("Mesh::setNativeAsset: expected an ArrayBuffer, got %s; the blob is "
                         "left as it was",
                         obj.has_value() ? obj.type().name() : "nothing");
        return;
    }
    if (*buffer == nullptr) return;
    Uint8Array data(*buffer, 0, (*buffer)->byteLength());
    if (data.buffer() == nullptr) return; // the typed array logged why
    _data = std::move(data);
}

void Mesh::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    reset(ICreateInfo{});
}

uint32_t Mesh::getHash() {
    if (_hash != 0) return _hash;
    uint32_t h = NO_BLOB_HASH;
    if (_data.buffer() != nullptr && _data.buffer()->getData() != nullptr) {
        h = HASH_SEED;
        const uint8_t* bytes = _data.buffer()->getData();
        // The blob is laid out from byte 0 of its buffer; the view never passes the buffer.
        const uint32_t length = std::min(_data.byteLength(), _data.buffer()->byteLength());
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t k = static_cast<uint32_t>(bytes[i]) * 0xCC9E2D51U;
            k = rotl(k, 15);
            k *= 0x1B873593U;
            h ^= k;
            h = rotl(h, 13);
            h = h * 5U + 0xE6546B64U;
        }
    } else if (_data.buffer() != nullptr) {
        h = HASH_SEED; // a buffer of no bytes
    }
    _hash = h; // 0 stays "not computed"
    return h;
}

const std::vector<uint32_t>& Mesh::getJointBufferIndices() {
    if (_jointBufferIndices.empty()) {
        for (const ISubMesh& primitive : _struct.primitives) {
            _jointBufferIndices.push_back(primitive.jointMapIndex.value_or(0));
        }
    }
    return _jointBufferIndices;
}

const std::vector<IntrusivePtr<RenderingSubMesh>>& Mesh::getRenderingSubMeshes() {
    initialize();
    return _renderingSubMeshes;
}

void Mesh::setAllowDataAccess(bool allowDataAccess) {
    _allowDataAccess = allowDataAccess;
    if (_dataUploaded && !_allowDataAccess) releaseData();
}

void Mesh::releaseData() { _data = Uint8Array(); }

void Mesh::initialize() {
    if (_initialized) return;
    _initialized = true;
    // A blob that fails to unpack is kept as it is, and nothing is built from it.
    if (_struct.compressed.value_or(false) && !MeshUtils::inflateMesh(_struct, _data)) return;
    if (_struct.encoded.value_or(false) && !MeshUtils::decodeMesh(_struct, _data)) return;
}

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

void Mesh::reset(ICreateInfo&& info) {
    destroyRenderingMesh();
    _struct = std::move(info.structInfo);
    _data = std::move(info.data);
    _hash = 0;
}

void Mesh::assign(const IStruct& structInfo, const Uint8Array& data) {
    ICreateInfo info;
    info.structInfo = structInfo;
    info.data = data;
    reset(std::move(info));
}

void Mesh::updateSubMesh(int32_t primitiveIndex, const IDynamicGeometry& geometry) {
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

    std::vector<const Float32Array*> channels;
    if (geometry.positions.byteLength() != 0) channels.push_back(&geometry.positions);
    for (const auto* channel :
         {&geometry.normals, &geometry.uvs, &geometry.tangents, &geometry.colors}) {
        if (*channel && (*channel)->byteLength() != 0) channels.push_back(&**channel);
    }
    if (geometry.customAttributes) {
        for (const DynamicCustomAttribute& custom : *geometry.customAttributes) {
            channels.push_back(&custom.values);
        }
    }

    // Everything is checked before the first byte is written.
    uint8_t* blob = _data.buffer()->getData();
    const uint64_t blobLimit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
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
        KS_FAIL_IF(length > view.length || view.offset + static_cast<uint64_t>(length) > blobLimit,
                   , "Mesh::updateSubMesh: channel %zu of sub-mesh %u (%u bytes) passes its "
                     "reserved %u bytes or the data",
                   k, index, length, view.length);
    }
    const void* indexSource = nullptr;
    uint32_t indexCount = 0;
    if (primitive.indexView) {
        const IMeshBufferView& view = *primitive.indexView;
        uint32_t listBytes = 0;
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
        indexCount = view.stride != 0 ? listBytes / view.stride : 0;
        const uint64_t bytes = static_cast<uint64_t>(indexCount) * view.stride;
        KS_FAIL_IF(bytes > view.length || view.offset + bytes > blobLimit, ,
                   "Mesh::updateSubMesh: %u indices of sub-mesh %u pass its reserved %u bytes "
                   "or the data",
                   indexCount, index, view.length);
    }

    RenderingSubMesh* subMesh =
        index < _renderingSubMeshes.size() ? _renderingSubMeshes[index].get() : nullptr;
    for (size_t k = 0; k < channels.size(); ++k) {
        IMeshBufferView& view = _struct.vertexBundles[primitive.vertexBundelIndices[k]].view;
        const uint32_t length = channels[k]->byteLength();
        if (length > 0) {
            std::memcpy(blob + view.offset, channels[k]->data(), length);
            if (subMesh && k < subMesh->getVertexBuffers().size()) {
                subMesh->getVertexBuffers()[k]->update(channels[k]->data(), length);
            }
        }
        view.count = view.stride != 0 ? length / view.stride : 0;
        if (subMesh && subMesh->getDrawInfo()) subMesh->getDrawInfo()->vertexCount = view.count;
    }
    if (primitive.indexView) {
        IMeshBufferView& view = *primitive.indexView;
        if (indexCount > 0) {
            const uint32_t bytes = indexCount * view.stride;
            std::memcpy(blob + view.offset, indexSource, bytes);
            if (subMesh && subMesh->getIndexBuffer()) {
                subMesh->getIndexBuffer()->update(indexSource, bytes);
            }
        }
        view.count = indexCount;
        if (subMesh && subMesh->getDrawInfo()) subMesh->getDrawInfo()->indexCount = indexCount;
    }

    if (geometry.minPos && geometry.maxPos) {
        IDynamicStruct& dynamic = *_struct.dynamic;
        if (dynamic.bounds.size() <= index) dynamic.bounds.resize(_struct.primitives.size());
        geometry::AABB box;
        geometry::AABB::fromPoints(*geometry.minPos, *geometry.maxPos, &box);
        dynamic.bounds[index] = box;
        Vec3 minPos = *geometry.minPos;
        Vec3 maxPos = *geometry.maxPos;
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
    if (subMesh) subMesh->invalidateGeometricInfo();
}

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

TypedArray Mesh::readAttribute(int32_t primitiveIndex, const char* attributeName) const {
    TypedArray result;
    visitAttribute(primitiveIndex, attributeName, [&](const IVertexBundle& bundle, uint32_t i) {
        const uint32_t n = bundle.view.count;
        if (n == 0) return;
        const std::optional<ComponentKind> kind = componentKind(bundle.attributes[i].format);
        if (!kind) return;
        if (_data.buffer() == nullptr || _data.buffer()->getData() == nullptr) return;
        const uint64_t start = static_cast<uint64_t>(bundle.view.offset) + attributeOffset(bundle, i);
        const uint32_t vertexBytes = kind->count * kind->width;
        const uint64_t limit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
        if (!spanFits(start, n, bundle.view.stride, vertexBytes, limit)) {
            KS_LOG_ERROR_POS("Mesh::readAttribute: %s of %u vertices at %llu (stride %u) "
                             "passes the data (%llu bytes)",
                             attributeName, n, static_cast<unsigned long long>(start),
                             bundle.view.stride, static_cast<unsigned long long>(limit));
            return;
        }
        const uint64_t elements = static_cast<uint64_t>(n) * kind->count;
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

bool Mesh::copyAttribute(int32_t primitiveIndex, const char* attributeName, ArrayBuffer* buffer,
                         uint32_t stride, uint32_t offset) const {
    bool result = false;
    visitAttribute(primitiveIndex, attributeName, [&](const IVertexBundle& bundle, uint32_t i) {
        const uint32_t n = bundle.view.count;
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
        const uint64_t start = static_cast<uint64_t>(bundle.view.offset) + attributeOffset(bundle, i);
        const uint32_t vertexBytes = kind->count * kind->width;
        const uint64_t limit = static_cast<uint64_t>(_data.byteOffset()) + _data.byteLength();
        if (!spanFits(start, n, bundle.view.stride, vertexBytes, limit)) {
            KS_LOG_ERROR_POS("Mesh::copyAttribute: %s of %u vertices at %llu (stride %u) "
                             "passes the data (%llu bytes)",
                             attributeName, n, static_cast<unsigned long long>(start),
                             bundle.view.stride, static_cast<unsigned long long>(limit));
            return;
        }
        if (!spanFits(offset, n, stride, vertexBytes, buffer->byteLength())) {
            KS_LOG_ERROR_POS("Mesh::copyAttribute: %u vertices of %s at offset %u, stride %u do "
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
        KS_LOG_ERROR_POS("Mesh::readIndices: %u indices of %u bytes at %u pass the data (%llu "
                         "bytes)",
                         view.count, size, view.offset, static_cast<unsigned long long>(limit));
        return {};
    }
    const auto length = static_cast<uint32_t>(bytes);
    switch (size) {
        case 1:
            return Uint8Array(_data.buffer(), view.offset, length);
        case 2:
            return Uint16Array(_data.buffer(), view.offset, length);
        default:
            return Uint32Array(_data.buffer(), view.offset, length);
    }
}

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

const gfx::FormatInfo* Mesh::readAttributeFormat(int32_t primitiveIndex,
                                                 const char* attributeName) const {
    const gfx::FormatInfo* result = nullptr;
    visitAttribute(primitiveIndex, attributeName, [&](const IVertexBundle& bundle, uint32_t i) {
        result = &gfx::getFormatInfo(bundle.attributes[i].format);
    });
    return result;
}

} // namespace ks
