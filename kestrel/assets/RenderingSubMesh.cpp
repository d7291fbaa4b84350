/*
 * Keeps the buffers and attributes one draw needs and derives further data from the owning mesh on
 * request. Geometric info, flat buffers and joint-mapped buffers start from _mesh and _subMeshIdx,
 * so both must be set before these are asked for, and a finished result is kept for later calls.
 * View ranges in the mesh layout are compared with the end of the mesh bytes before bundle bytes
 * are copied. The vertex-id stream extends the vertex buffers, the attributes and _iaInfo
 * together.
 */
#include "kestrel/assets/RenderingSubMesh.h"

#include "kestrel/3d/misc/Buffer.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/gfx/base/GFXDevice.h"

#include <algorithm>
#include <cstring>

namespace ks {

namespace {

// Returned whenever the info cannot be computed; never stored in a sub-mesh.
const IGeometricInfo& emptyGeometricInfo() {
    static const IGeometricInfo info;
    return info;
}

gfx::BufferInfo vertexBufferInfo(uint32_t size, uint32_t stride) {
    gfx::BufferInfo info;
    // TRANSFER_DST is needed because the contents arrive through update after the buffer is
    // created.
    info.usage = gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::DEVICE;
    info.size = size;
    info.stride = stride;
    return info;
}

// End of the mesh bytes, counted from the start of the underlying ArrayBuffer, as the view offsets
// are. The sum is 64-bit so that two large 32-bit values cannot wrap to a small limit.
uint64_t blobLimit(const Uint8Array& data) {
    return static_cast<uint64_t>(data.byteOffset()) + data.byteLength();
}

} // namespace

RenderingSubMesh::RenderingSubMesh(const BufferList& vertexBuffers,
                                   const std::vector<gfx::Attribute>& attributes,
                                   gfx::PrimitiveMode primitiveMode, gfx::Buffer* indexBuffer,
                                   gfx::Buffer* indirectBuffer, bool isOwnerOfIndexBuffer)
    : _isOwnerOfIndexBuffer(isOwnerOfIndexBuffer),
      _vertexBuffers(vertexBuffers),
      _attributes(attributes),
      _indexBuffer(indexBuffer),
      _indirectBuffer(indirectBuffer),
      _primitiveMode(primitiveMode) {
    // _iaInfo mirrors the members in stream order, so a change to _vertexBuffers or _attributes
    // must be repeated in it, as enableVertexIdChannel does.
    _iaInfo.attributes = _attributes;
    for (const auto& buffer : _vertexBuffers) _iaInfo.vertexBuffers.push_back(buffer.get());
    _iaInfo.indexBuffer = indexBuffer;
    _iaInfo.indirectBuffer = indirectBuffer;
}

RenderingSubMesh::~RenderingSubMesh() { destroy(); }

const IGeometricInfo& RenderingSubMesh::getGeometricInfo() {
    // The cached info is returned even if the mesh or index has been set anew since;
    // invalidateGeometricInfo forces a new read.
    if (_geometricInfo) return *_geometricInfo;
    if (_mesh == nullptr || !_subMeshIdx) return emptyGeometricInfo();
    const auto position =
        std::find_if(_attributes.begin(), _attributes.end(),
                     [](const gfx::Attribute& a) { return a.name == "a_position"; });
    if (position == _attributes.end()) return emptyGeometricInfo();

    const auto index = static_cast<int32_t>(*_subMeshIdx);
    const TypedArray data = _mesh->readAttribute(index, "a_position");
    // The format comes from the attribute list but the values from the mesh, so each case checks
    // that the two agree.
    const auto* halves = std::get_if<Uint16Array>(&data);
    const auto* floats = std::get_if<Float32Array>(&data);
    Float32Array positions;
    uint32_t perVertex = 3;
    switch (position->format) {
    case gfx::Format::RG16F:
    case gfx::Format::RGB16F: {
        if (halves == nullptr) return emptyGeometricInfo();
        positions = Float32Array(halves->length());
        if (positions.length() != halves->length()) return emptyGeometricInfo();
        for (uint32_t i = 0; i < halves->length(); ++i) {
            uint16_t h;
            std::memcpy(&h, halves->data() + i * 2, 2);
            const float f = halfToFloat(h);
            std::memcpy(positions.data() + i * 4, &f, 4);
        }
        perVertex = position->format == gfx::Format::RG16F ? 2 : 3;
        break;
    }
    case gfx::Format::RG32F:
    case gfx::Format::RGB32F:
        if (floats == nullptr) return emptyGeometricInfo();
        positions = *floats; // shares the array read from the mesh
        perVertex = position->format == gfx::Format::RG32F ? 2 : 3;
        break;
    case gfx::Format::RGBA16F: {
        if (halves == nullptr) return emptyGeometricInfo();
        // Four halves take 8 bytes per vertex and only x, y and z are kept: 32 bytes give 4
        // vertices and 12 floats, so perVertex stays 3.
        const uint32_t vertices = halves->byteLength() / 8;
        positions = Float32Array(vertices * 3);
        if (positions.length() != vertices * 3) return emptyGeometricInfo();
        for (uint32_t v = 0; v < vertices; ++v) {
            for (uint32_t c = 0; c < 3; ++c) {
                uint16_t h;
                std::memcpy(&h, halves->data() + (v * 4 + c) * 2, 2);
                const float f = halfToFloat(h);
                std::memcpy(positions.data() + (v * 3 + c) * 4, &f, 4);
            }
        }
        break;
    }
    case gfx::Format::RGBA32F: {
        if (floats == nullptr) return emptyGeometricInfo();
        const uint32_t vertices = floats->byteLength() / 16;
        positions = Float32Array(vertices * 3);
        if (positions.length() != vertices * 3) return emptyGeometricInfo();
        for (uint32_t v = 0; v < vertices; ++v) {
            std::memcpy(positions.data() + v * 12, floats->data() + v * 16, 12);
        }
        break;
    }
    default: return emptyGeometricInfo();
    }

    IGeometricInfo info;
    info.indices = _mesh->readIndices(index);
    const uint32_t count = positions.length() / perVertex;
    const auto at = [&](uint32_t v) {
        float p[3] = {0.0F, 0.0F, 0.0F};
        std::memcpy(p, positions.data() + static_cast<size_t>(v) * perVertex * 4, perVertex * 4);
        return Vec3(p[0], p[1], p[2]);
    };
    if (count > 0) { // no vertex leaves the box at zero
        // The box starts at the first vertex, not at zero, or the origin would always be inside
        // it: x values 2 and 5 give 2 to 5, not 0 to 5.
        info.boundingBox.min = info.boundingBox.max = at(0);
        for (uint32_t v = 1; v < count; ++v) {
            const Vec3 p = at(v);
            Vec3::min(info.boundingBox.min, p, info.boundingBox.min);
            Vec3::max(info.boundingBox.max, p, info.boundingBox.max);
        }
    }
    // The move comes last because the lambda reads positions by reference while the box is built.
    info.positions = std::move(positions);
    _geometricInfo = std::move(info);
    return *_geometricInfo;
}

// Gives each usable vertex bundle of the primitive a CPU copy of its own; an indexed primitive is
// unrolled to one vertex per index. A refused bundle leaves no entry, so positions in _flatBuffers
// can differ from those in vertexBundelIndices. Existing entries, also those from setFlatBuffers,
// stop the work.
void RenderingSubMesh::genFlatBuffers() {
    if (!_flatBuffers.empty() || _mesh == nullptr || !_subMeshIdx) return;
    const Mesh::IStruct& layout = _mesh->getStruct();
    if (*_subMeshIdx >= layout.primitives.size()) return;
    const Mesh::ISubMesh& primitive = layout.primitives[*_subMeshIdx];
    const Uint8Array& data = _mesh->getData();
    const uint8_t* bytes = data.buffer() != nullptr ? data.buffer()->getData() : nullptr;
    const uint32_t indexCount = primitive.indexView ? primitive.indexView->count : 0;
    const IndexArray indices =
        primitive.indexView ? _mesh->readIndices(static_cast<int32_t>(*_subMeshIdx)) : IndexArray();
    // Reads index j at whatever width the mesh stores. No index array, or a j past its end, gives
    // 0, so the copy then takes the bundle's first vertex.
    const auto indexAt = [&indices](uint32_t j) -> uint64_t {
        return std::visit(
            [j](const auto& a) -> uint64_t {
                if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::monostate>) {
                    return 0;
                } else {
                    using T = typename std::decay_t<decltype(a)>::value_type;
                    if (j >= a.length()) return 0;
                    T value;
                    std::memcpy(&value, a.data() + static_cast<size_t>(j) * sizeof(T), sizeof(T));
                    return value;
                }
            },
            indices);
    };

    for (const uint32_t bundleIndex : primitive.vertexBundelIndices) {
        if (bundleIndex >= layout.vertexBundles.size()) {
            KS_LOG_ERROR_POS("RenderingSubMesh::genFlatBuffers: vertex bundle %u of %zu",
                             bundleIndex, layout.vertexBundles.size());
            continue;
        }
        const IMeshBufferView& view = layout.vertexBundles[bundleIndex].view;
        if (bytes == nullptr ||
            view.offset + static_cast<uint64_t>(view.length) > blobLimit(data)) {
            KS_LOG_ERROR_POS(
                "RenderingSubMesh::genFlatBuffers: bundle %u (%u bytes at %u) is not "
                "in the mesh data",
                bundleIndex, view.length, view.offset);
            continue;
        }
        const bool indexed = primitive.indexView.has_value();
        const uint32_t count = indexed ? indexCount : view.count;
        const uint32_t stride = view.stride;
        // Six indices with stride 12 make 72 bytes, even if the bundle holds only four vertices.
        // The product is 64-bit because 70000 indices with stride 65536 need 4587520000 bytes,
        // which would wrap in 32 bits and pass the check below.
        const uint64_t size = indexed ? static_cast<uint64_t>(count) * stride : view.length;
        if (size > UINT32_MAX) continue;
        Uint8Array buffer(static_cast<uint32_t>(size));
        if (buffer.data() == nullptr && size > 0) continue;
        if (indexed) {
            uint32_t skipped = 0;
            // A zero stride copies nothing. With offset 96, stride 12 and index value 2 the source
            // is byte 120, and the vertex lands at j * 12.
            for (uint32_t j = 0; stride != 0 && j < indexCount; ++j) {
                const uint64_t source = view.offset + indexAt(j) * stride;
                // Index values come from the file: one past the data is skipped (stays zero).
                if (source + stride > blobLimit(data)) {
                    ++skipped;
                    continue;
                }
                std::memcpy(buffer.data() + static_cast<size_t>(j) * stride, bytes + source,
                            stride);
            }
            if (skipped > 0) {
                KS_LOG_ERROR_POS(
                    "RenderingSubMesh::genFlatBuffers: %u indices of bundle %u point "
                    "past the mesh data",
                    skipped, bundleIndex);
            }
        } else if (view.length > 0) {
            std::memcpy(buffer.data(), bytes + view.offset, view.length);
        }
        _flatBuffers.push_back({stride, count, std::move(buffer)});
    }
}

const RenderingSubMesh::BufferList& RenderingSubMesh::getJointMappedBuffers() {
    // Built once: a filled list is returned as it is, so enableVertexIdChannel has to run earlier
    // for its stream to be in the list.
    if (!_jointMappedBuffers.empty()) return _jointMappedBuffers;
    const Mesh::IStruct* layout = _mesh != nullptr ? &_mesh->getStruct() : nullptr;
    const Mesh::ISubMesh* primitive =
        layout != nullptr && _subMeshIdx && *_subMeshIdx < layout->primitives.size()
            ? &layout->primitives[*_subMeshIdx]
            : nullptr;
    const std::vector<uint32_t>* jointMap = nullptr;
    if (primitive != nullptr && layout->jointMaps && primitive->jointMapIndex &&
        *primitive->jointMapIndex < layout->jointMaps->size() &&
        !(*layout->jointMaps)[*primitive->jointMapIndex].empty()) {
        jointMap = &(*layout->jointMaps)[*primitive->jointMapIndex];
    }
    gfx::Device* device = gfx::Device::getInstance();
    if (jointMap == nullptr || device == nullptr) {
        // These borrowed buffers are not entered in _jointMappedBufferIndices, so destroy does not
        // destroy them explicitly.
        _jointMappedBuffers = _vertexBuffers;
        return _jointMappedBuffers;
    }

    const Uint8Array& data = _mesh->getData();
    for (size_t i = 0; i < primitive->vertexBundelIndices.size(); ++i) {
        const uint32_t bundleIndex = primitive->vertexBundelIndices[i];
        // Falls back to the unmapped buffer of the same slot, so the buffers after it keep their
        // stream numbers.
        const auto own = [&] {
            if (i < _vertexBuffers.size()) _jointMappedBuffers.push_back(_vertexBuffers[i]);
        };
        if (bundleIndex >= layout->vertexBundles.size()) {
            KS_LOG_ERROR_POS("RenderingSubMesh: joint mapping of vertex bundle %u of %zu",
                             bundleIndex, layout->vertexBundles.size());
            own();
            continue;
        }
        const Mesh::IVertexBundle& bundle = layout->vertexBundles[bundleIndex];
        // Attributes lie one after another in the bundle, so the joint offset is the sum of the
        // sizes before it: an RGB32F position and normal give 12 + 12 = 24.
        uint32_t jointOffset = 0;
        const gfx::Attribute* joints = nullptr;
        for (const gfx::Attribute& attribute : bundle.attributes) {
            if (attribute.name == "a_joints") {
                joints = &attribute;
                break;
            }
            jointOffset += gfx::getFormatInfo(attribute.format).size;
        }
        if (joints == nullptr || joints->format == gfx::Format::UNKNOWN) {
            own();
            continue;
        }
        const IMeshBufferView& view = bundle.view;
        if (data.buffer() == nullptr || data.buffer()->getData() == nullptr ||
            view.offset + static_cast<uint64_t>(view.length) > blobLimit(data)) {
            KS_LOG_ERROR_POS(
                "RenderingSubMesh: joint mapping of bundle %u (%u bytes at %u) "
                "outside the mesh data",
                bundleIndex, view.length, view.offset);
            own();
            continue;
        }
        IntrusivePtr<ArrayBuffer> copy =
            new ArrayBuffer(data.buffer()->getData() + view.offset, view.length);
        DataView mapped(copy.get());
        // The view is both input and target, so the joints are rewritten in place and the other
        // attributes of the interleaved vertices go to the new buffer with them.
        mapBuffer(
            mapped,
            [jointMap](const MapBufferValue& value, uint32_t, const DataView&) {
                // Turns a joint index into its position in the map: with a map of 4, 7, 9, joint 7
                // becomes 1 and joint 5, which is absent, becomes -1.
                const int32_t* joint = std::get_if<int32_t>(&value);
                if (joint == nullptr) return MapBufferValue(int32_t{-1});
                const auto found =
                    std::find(jointMap->begin(), jointMap->end(), static_cast<uint32_t>(*joint));
                return MapBufferValue(found == jointMap->end()
                                          ? int32_t{-1}
                                          : static_cast<int32_t>(found - jointMap->begin()));
            },
            joints->format, jointOffset, view.length, view.stride, &mapped);
        IntrusivePtr<gfx::Buffer> buffer =
            device->createBuffer(vertexBufferInfo(view.length, view.stride));
        if (!buffer) {
            own();
            continue;
        }
        if (view.length > 0 && copy->getData() != nullptr)
            buffer->update(copy->getData(), view.length);
        _jointMappedBufferIndices.push_back(static_cast<uint32_t>(_jointMappedBuffers.size()));
        _jointMappedBuffers.push_back(buffer);
    }
    // The loop visits mesh bundles only, and the id stream is not one of them, so it is added
    // after them.
    if (_vertexIdChannel) _jointMappedBuffers.push_back(createVertexIdBuffer(device));
    return _jointMappedBuffers;
}

void RenderingSubMesh::enableVertexIdChannel(gfx::Device* device) {
    if (_vertexIdChannel || device == nullptr) return;
    // Both numbers are read before the lists grow: with 2 buffers and 5 attributes the new stream
    // is 2 and the new attribute index 5.
    const auto stream = static_cast<uint32_t>(_vertexBuffers.size());
    const auto index = static_cast<uint32_t>(_attributes.size());
    _vertexBuffers.emplace_back(createVertexIdBuffer(device));
    gfx::Attribute attribute;
    attribute.name = "a_vertexId";
    attribute.format = gfx::Format::R32F;
    attribute.stream = stream;
    _attributes.push_back(attribute);
    _iaInfo.attributes = _attributes;
    // The pointer list is rebuilt in full from _vertexBuffers, which also undoes joint-mapped
    // streams set through the mutable getIaInfo.
    _iaInfo.vertexBuffers.clear();
    for (const auto& buffer : _vertexBuffers) _iaInfo.vertexBuffers.push_back(buffer.get());
    _vertexIdChannel = VertexIdChannel{stream, index};
}

gfx::Buffer* RenderingSubMesh::createVertexIdBuffer(gfx::Device* device) {
    uint32_t vertexCount = 0;
    // The first vertex buffer sets the vertex count: 960 bytes with stride 32 give 30. No buffer
    // or a zero stride gives 0, and then no data is uploaded.
    if (!_vertexBuffers.empty() && _vertexBuffers[0] && _vertexBuffers[0]->getStride() != 0) {
        vertexCount = _vertexBuffers[0]->getSize() / _vertexBuffers[0]->getStride();
    }
    std::vector<float> ids(vertexCount);
    // The half keeps truncation stable: vertex 7 holds 7.5, which still becomes 7 after a small
    // drift either way. It is exact in a float for indices below 8388608.
    for (uint32_t i = 0; i < vertexCount; ++i) ids[i] = static_cast<float>(i) + 0.5F;
    gfx::BufferInfo info = vertexBufferInfo(vertexCount * 4, 4);
    gfx::Buffer* buffer = device->createBuffer(info);
    if (buffer != nullptr && vertexCount > 0) buffer->update(ids.data(), vertexCount * 4);
    return buffer;
}

// The destructor calls this too, so it must stand being run twice; cleared lists and null pointers
// leave the second run nothing to release.
bool RenderingSubMesh::destroy() {
    _vertexBuffers.clear();
    _indexBuffer = nullptr;
    _indirectBuffer = nullptr;
    if (!_jointMappedBuffers.empty() && !_jointMappedBufferIndices.empty()) {
        // Only the slots recorded as made by the joint mapping get an explicit destroy; borrowed
        // buffers may have other holders and just lose this reference.
        for (const uint32_t at : _jointMappedBufferIndices) {
            if (at < _jointMappedBuffers.size() && _jointMappedBuffers[at]) {
                _jointMappedBuffers[at]->destroy();
            }
        }
        _jointMappedBuffers.clear();
        _jointMappedBufferIndices.clear();
    }
    return true;
}

} // namespace ks
