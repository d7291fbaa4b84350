#pragma once

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/core/data/DataView.h"
#include "kestrel/core/data/TypedArray.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ks {

struct DynamicCustomAttribute {
    gfx::Attribute attr;
    Float32Array values;
};

// The geometry of one dynamic sub-mesh; creating a dynamic mesh reads only which channels exist.
struct IDynamicGeometry {
    Float32Array positions;
    std::optional<Float32Array> normals;
    std::optional<Float32Array> uvs;
    std::optional<Float32Array> tangents;
    std::optional<Float32Array> colors;
    std::optional<std::vector<DynamicCustomAttribute>> customAttributes;
    std::optional<Vec3> minPos;
    std::optional<Vec3> maxPos;
    std::optional<Uint16Array> indices16;
    std::optional<Uint32Array> indices32;
    std::optional<gfx::PrimitiveMode> primitiveMode;
    std::optional<bool> doubleSided;
};

struct ICreateMeshOptions {
    std::optional<bool> calculateBounds;
};

struct ICreateDynamicMeshOptions {
    uint32_t maxSubMeshes{1};
    uint32_t maxSubMeshVertices{1024};
    uint32_t maxSubMeshIndices{1024};
};

// Builds mesh records and blobs from procedural or run-time geometry, and unpacks packed blobs.
// Stateless; main thread (the blobs are script buffers).
class MeshUtils {
public:
    // a_position, a_normal, a_texCoord, a_tangent, a_color (32-bit float formats).
    static const std::vector<gfx::Attribute>& defaultAttributes();

    // One interleaved vertex bundle in channel order and an optional index view: 16-bit while
    // every index fits, else 32-bit. An empty record (with a log line) when the blob passes 4 GiB.
    static Mesh::ICreateInfo createMeshInfo(const IGeometry& geometry,
                                            const ICreateMeshOptions& options = {});
    static Mesh* createMesh(const IGeometry& geometry, Mesh* out = nullptr,
                            const ICreateMeshOptions& options = {});
    // Fixed-capacity zero-filled storage: one bundle per channel per sub-mesh. A layout past
    // 4 GiB is refused with a log line (empty record).
    static Mesh::ICreateInfo createDynamicMeshInfo(const IDynamicGeometry& geometry,
                                                   const ICreateDynamicMeshOptions& options = {});
    static Mesh* createDynamicMesh(uint32_t primitiveIndex, const IDynamicGeometry& geometry,
                                   Mesh* out = nullptr,
                                   const ICreateDynamicMeshOptions& options = {});

    // Replace data with the zlib-inflated blob. False (with a log line, data left as it was)
    // for a damaged stream, a stream larger than the layout announces, or no data.
    static bool inflateMesh(const Mesh::IStruct& structInfo, Uint8Array& data);
    // Replace data with the decoded blob and point the vertex-bundle and index views into it.
    // False (with a log line, layout and data left as they were) for a view outside the blob,
    // sizes the decoder cannot take, or a stream that fails to decode.
    static bool decodeMesh(Mesh::IStruct& structInfo, Uint8Array& data);
    // Widens half-float attributes (R16F .. RGBA16F) to 32-bit floats and rebuilds the blob:
    // bundles, then index lists, each aligned to its stride. Other formats keep their bytes.
    // False (with a log line, layout and data left as they were) for views outside the blob.
    static bool dequantizeMesh(Mesh::IStruct& structInfo, Uint8Array& data);
};

// Writes the numbers as elements of `format` at offset + i x stride (stride 0 = the format's
// size). Floats are truncated, never scaled. Formats with no 8-, 16- or 32-bit integer or 32-bit
// float components, and ranges that do not fit the view, are refused whole with a log line.
void writeFormattedValues(DataView& target, const std::vector<float>& values, gfx::Format format,
                          uint32_t offset = 0, uint32_t stride = 0);
void writeFormattedValues(DataView& target, const std::vector<uint32_t>& values, gfx::Format format,
                          uint32_t offset = 0, uint32_t stride = 0);

} // namespace ks
