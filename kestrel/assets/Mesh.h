#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/core/data/DataView.h"
#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ks {

class MorphRendering;
class RenderingSubMesh;
class Skeleton;
struct IDynamicGeometry;
struct Mat4;

namespace gfx {
class Buffer;
class Device;
} // namespace gfx

// One byte range of a mesh blob; offsets count from byte 0 of the blob's buffer.
struct IMeshBufferView {
    uint32_t offset{0};
    uint32_t length{0};
    uint32_t count{0};
    uint32_t stride{0};
};

struct MorphTarget {
    // One per morphed attribute of the sub-mesh, in the order of SubMeshMorph::attributes.
    std::vector<IMeshBufferView> displacements;
};

struct SubMeshMorph {
    std::vector<std::string> attributes;
    std::vector<MorphTarget> targets;
    std::optional<std::vector<float>> weights;
};

struct Morph {
    // One entry per sub-mesh; absent = that sub-mesh has no morph.
    std::vector<std::optional<SubMeshMorph>> subMeshMorphs;
    std::optional<std::vector<float>> weights;
    std::optional<std::vector<std::string>> targetNames;
};

// One component of a vertex attribute or index as the data-view accessors see it; the
// alternatives are those of a typed-array element.
using DataViewValue = TypedArrayElementValue;
// Reads one component at a byte offset of the view it was made from (which must outlive it).
using DataReader = std::function<DataViewValue(uint32_t)>;
// Writes one component; it takes only the alternative its reader gives (else bad_variant_access).
using DataWriter = std::function<void(uint32_t, const DataViewValue&)>;

// Component accessors chosen by the format's component type and width; empty for formats
// without one (packed, compressed, 3-byte or wider components, NONE and UFLOAT).
DataReader getReader(const DataView& view, gfx::Format format);
DataWriter getWriter(DataView& view, gfx::Format format);

using IndexArray = std::variant<std::monostate, Uint8Array, Uint16Array, Uint32Array>;

// A mesh asset: a layout record and one byte blob it describes (vertex streams, index lists,
// morph data). Main thread only; the blob is shared with scripts.
class Mesh : public Asset {
public:
    struct IVertexBundle {
        std::optional<uint8_t> _padding;
        IMeshBufferView view;
        std::vector<gfx::Attribute> attributes;
    };

    struct IMeshCluster {
        IMeshBufferView clusterView;
        IMeshBufferView triangleView;
        IMeshBufferView vertexView;
        IMeshBufferView coneView;
    };

    struct ISubMesh {
        std::vector<uint32_t> vertexBundelIndices;
        gfx::PrimitiveMode primitiveMode{gfx::PrimitiveMode::TRIANGLE_LIST};
        std::optional<IMeshBufferView> indexView;
        std::optional<uint32_t> jointMapIndex;
        std::optional<IMeshCluster> cluster;
    };

    struct IDynamicInfo {
        uint32_t maxSubMeshes{0};
        uint32_t maxSubMeshVertices{0};
        uint32_t maxSubMeshIndices{0};
    };

    struct IDynamicStruct {
        IDynamicInfo info;
        // One per sub-mesh; empty until updateSubMesh gives that sub-mesh its bounds.
        std::vector<std::optional<geometry::AABB>> bounds;
    };

    struct IStruct {
        std::vector<IVertexBundle> vertexBundles;
        std::vector<ISubMesh> primitives;
        std::optional<Vec3> minPosition;
        std::optional<Vec3> maxPosition;
        std::optional<std::vector<std::vector<uint32_t>>> jointMaps;
        std::optional<Morph> morph;
        std::optional<IDynamicStruct> dynamic;
        std::optional<bool> encoded;
        std::optional<bool> compressed;
        std::optional<bool> quantized;
    };

    struct ICreateInfo {
        IStruct structInfo; // script key "struct"
        Uint8Array data;    // script key "data"
    };

    using AttributeAccessor = std::function<void(const IVertexBundle&, uint32_t)>;

    Mesh();
    ~Mesh() override;

    bool destroy() override;
    std::any getNativeAsset() const override;
    // Takes a ks::ArrayBuffer* as the new blob; a null pointer changes nothing. Any other value
    // is refused with a log line.
    void setNativeAsset(const std::any& obj) override;
    void onLoaded() override { initialize(); }
    void initDefault(const std::optional<std::string>& uuid) override;

    uint32_t getSubMeshCount() const { return static_cast<uint32_t>(_renderingSubMeshes.size()); }
    const Vec3* getMinPosition() const {
        return _struct.minPosition ? &*_struct.minPosition : nullptr;
    }
    const Vec3* getMaxPosition() const {
        return _struct.maxPosition ? &*_struct.maxPosition : nullptr;
    }
    const IStruct& getStruct() const { return _struct; }
    IStruct& getStruct() { return _struct; }
    // Both drop the stored hash; the rendering sub-meshes stay until the next reset.
    void setStruct(const IStruct& info) {
        _struct = info;
        _hash = 0;
    }
    const Uint8Array& getData() const { return _data; }
    void setData(const Uint8Array& data) {
        _data = data;
        _hash = 0;
    }

    // Content hash of the blob's bytes, cached while not 0.
    uint32_t getHash();
    uint32_t _hash{0};
    // Per primitive its joint-map index (0 when absent); built once and kept.
    const std::vector<uint32_t>& getJointBufferIndices();
    // Initializes first.
    const std::vector<IntrusivePtr<RenderingSubMesh>>& getRenderingSubMeshes();

    bool getAllowDataAccess() const { return _allowDataAccess; }
    void setAllowDataAccess(bool allowDataAccess);
    bool isInitialized() const { return _initialized; }
    bool isDataUploaded() const { return _dataUploaded; }

    MorphRendering* getMorphRendering() const { return _morphRendering.get(); }
    void setMorphRendering(MorphRendering* morphRendering);

    // Unpacks the blob (inflate, decode, dequantize) and builds the GPU buffers and one rendering
    // sub-mesh per drawable primitive, once until reset. A step that fails stops it (logged).
    void initialize();
    // One device vertex buffer per vertex bundle, filled from the blob (null for a bundle whose
    // view lies outside the blob).
    std::vector<IntrusivePtr<gfx::Buffer>> buildVertexBuffers(gfx::Device* device,
                                                              ArrayBuffer* arrayBuffer) const;
    void destroyRenderingMesh();
    void reset(ICreateInfo&& info);
    void assign(const IStruct& structInfo, const Uint8Array& data);

    // Whether the other mesh's geometry can be appended to this one.
    bool validateMergingMesh(Mesh* other) const;
    // Appends the other mesh's geometry (moved by worldMatrix when given) and rebuilds.
    bool merge(Mesh* other, const Mat4* worldMatrix = nullptr, bool validate = false);

    // Per joint of the skeleton, the box of the vertices it moves in its own space (null when it
    // moves none); cached per skeleton hash.
    std::vector<IntrusivePtr<geometry::AABB>> getBoneSpaceBounds(Skeleton* skeleton);

    // Writes one dynamic sub-mesh's channels and indices into the blob (and its buffers).
    void updateSubMesh(int32_t primitiveIndex, const IDynamicGeometry& geometry);

    void visitAttribute(int32_t primitiveIndex, const char* attributeName,
                        const AttributeAccessor& accessor) const;
    TypedArray readAttribute(int32_t primitiveIndex, const char* attributeName) const;
    bool copyAttribute(int32_t primitiveIndex, const char* attributeName, ArrayBuffer* buffer,
                       uint32_t stride, uint32_t offset) const;
    IndexArray readIndices(int32_t primitiveIndex) const;
    bool copyIndices(int32_t primitiveIndex, TypedArray& outputArray) const;
    const gfx::FormatInfo* readAttributeFormat(int32_t primitiveIndex,
                                               const char* attributeName) const;

    // Its sub-meshes and morph rendering name the mesh, which holds them: they read null once it
    // goes.
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    void releaseData();
    void initializeStatic(gfx::Device* device, bool repacked);
    void initializeDynamic(gfx::Device* device);

    IntrusivePtr<MorphRendering> _morphRendering;
    IStruct _struct;
    Uint8Array _data;
    bool _initialized{false};
    bool _allowDataAccess{true};
    bool _dataUploaded{false};
    std::vector<IntrusivePtr<RenderingSubMesh>> _renderingSubMeshes;
    std::unordered_map<uint32_t, std::vector<IntrusivePtr<geometry::AABB>>> _boneSpaceBounds;
    std::vector<uint32_t> _jointBufferIndices;
    WeakLinks _weakLinks; // last: cleared first as the mesh goes
};

} // namespace ks
