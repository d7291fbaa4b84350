#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/render-2d/ScriptKeep.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace se {
class Object;
} // namespace se

namespace ks {

class Material;
class Node;
class UIMeshBuffer;
namespace scene {
class Model;
} // namespace scene
namespace gfx {
class Buffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class InputAssembler;
class Sampler;
class Texture;
} // namespace gfx

enum class DrawInfoKind : uint8_t {
    GEOMETRY = 0,
    SCENE_MODEL = 1,
    MIDDLEWARE_RANGE = 2,
    NODE_TREE = 3
};

// One vertex of a position source: position, uv, colour.
struct Render2dLayout {
    float position[3];
    float uv[2];
    float color[4];
};
static_assert(sizeof(Render2dLayout) == 36);

// The per-draw descriptor set of a draw with its own world matrix, and its uniform buffer, held
// while named (a script can make one of its own).
struct LocalDSBF {
    IntrusivePtr<gfx::DescriptorSet> ds;
    IntrusivePtr<gfx::Buffer> uboBuf;
};

// One draw of a 2D entity. Scripts write the 28-byte block directly; the batcher reads it every
// frame. The array pointers point into script memory, which the draw info never frees but keeps
// alive through the keep that comes with each array. Main thread only.
class RenderDrawInfo final {
public:
    // Shared with scripts byte for byte (little-endian, packed).
    struct Attributes {
        uint8_t drawInfoType{0};
        uint8_t vertDirty{0};
        uint8_t isMeshBuffer{0};
        uint8_t stride{0};
        uint16_t bufferId{0};
        uint16_t accId{0};
        uint32_t vertexOffset{0};
        uint32_t indexOffset{0};
        uint32_t vbCount{0};
        uint32_t ibCount{0};
        uint32_t dataHash{0};
    };
    static_assert(sizeof(Attributes) == 28);

    static constexpr uint32_t VERTEX_BYTES = sizeof(Render2dLayout);
    static constexpr uint32_t LOCAL_UBO_BYTES = 224;
    static constexpr uint32_t SPRITE_TEXTURE_BINDING = 12;

    RenderDrawInfo();
    ~RenderDrawInfo();
    RenderDrawInfo(const RenderDrawInfo&) = delete;
    RenderDrawInfo& operator=(const RenderDrawInfo&) = delete;

    Attributes& attributes() { return _attr; }
    const Attributes& attributes() const { return _attr; }

    DrawInfoKind getDrawInfoType() const { return static_cast<DrawInfoKind>(_attr.drawInfoType); }
    void setDrawInfoType(DrawInfoKind kind) { _attr.drawInfoType = static_cast<uint8_t>(kind); }
    bool getVertDirty() const { return _attr.vertDirty != 0; }
    void setVertDirty(bool value) { _attr.vertDirty = value ? 1 : 0; }
    bool getIsMeshBuffer() const { return _attr.isMeshBuffer != 0; }
    void setIsMeshBuffer(bool value) { _attr.isMeshBuffer = value ? 1 : 0; }
    uint8_t getStride() const { return _attr.stride; }
    void setStride(uint8_t value) { _attr.stride = value; }
    uint16_t getBufferId() const { return _attr.bufferId; }
    void setBufferId(uint16_t value) { _attr.bufferId = value; }
    uint16_t getAccId() const { return _attr.accId; }
    void setAccId(uint16_t value) { _attr.accId = value; }
    uint32_t getVertexOffset() const { return _attr.vertexOffset; }
    void setVertexOffset(uint32_t value) { _attr.vertexOffset = value; }
    uint32_t getIndexOffset() const { return _attr.indexOffset; }
    void setIndexOffset(uint32_t value) { _attr.indexOffset = value; }
    uint32_t getVbCount() const { return _attr.vbCount; }
    void setVbCount(uint32_t value) { _attr.vbCount = value; }
    uint32_t getIbCount() const { return _attr.ibCount; }
    void setIbCount(uint32_t value) { _attr.ibCount = value; }
    uint32_t getDataHash() const { return _attr.dataHash; }
    void setDataHash(uint32_t value) { _attr.dataHash = value; }

    // The usual draw in one test of the block: a geometry quad of the default layout (4 vertices
    // of 9 floats, 6 indices) whose indices go to a shared mesh buffer.
    bool isSharedGeometryQuad() const {
        static_assert(std::endian::native == std::endian::little, "blocks shared with scripts");
        static_assert(offsetof(Attributes, ibCount) == offsetof(Attributes, vbCount) + 4);
        uint32_t head = 0; // type, vertices dirty, own buffers, stride
        std::memcpy(&head, &_attr, sizeof head);
        uint64_t counts = 0;
        std::memcpy(&counts, reinterpret_cast<const char*>(&_attr) + offsetof(Attributes, vbCount),
                    sizeof counts);
        // GEOMETRY (0), either dirty value, not own buffers (0), stride 9; 4 and 6. Two tests
        // that each branch: a combined flag would be kept on the stack for the draw's end.
        if ((head & 0xFFFF00FFU) != 9U << 24) return false;
        return counts == (uint64_t{6} << 32 | 4U);
    }

    // Bytes of a default-layout quad's source the bake reads: the last position with the float
    // after it.
    static constexpr uint32_t QUAD_SOURCE_BYTES = (3 * 9 + 4) * sizeof(float);
    // Whether the arrays hold a quad of the default layout: its vertices, its six indices, an
    // index array and a position source of QUAD_SOURCE_BYTES. Kept by the setters of those
    // arrays and of the slot, which only natives call: none of them lies in a shared block.
    bool quadArraysFit() const { return _quadArraysFit; }
    // The position source while quadArraysFit() holds.
    const float* quadSource() const { return static_cast<const float*>(_slot); }

    // What keeps each array alive (empty when none came with it).
    enum class Kept : uint8_t { VB_BUFFER, IB_BUFFER, V_DATA_BUFFER, I_DATA_BUFFER, RENDER_2D };

    // Script arrays come with their lengths (in elements) so that uploads stay inside them, and
    // with what keeps them alive while they are set.
    float* getVbBuffer() const { return _vbBuffer; }
    void setVbBuffer(float* data, uint32_t length, ScriptKeep keep = {}) {
        _vbBuffer = data, _vbLength = length;
        refitQuad();
        keepFor(Kept::VB_BUFFER, std::move(keep));
    }
    uint32_t getVbBufferLength() const { return _vbLength; }
    float* getVDataBuffer() const;
    void setVDataBuffer(float* data, uint32_t length, ScriptKeep keep = {});
    uint32_t getVDataBufferLength() const;
    uint16_t* getIbBuffer() const { return _ibBuffer; }
    void setIbBuffer(uint16_t* data, uint32_t length, ScriptKeep keep = {}) {
        _ibBuffer = data, _ibLength = length;
        refitQuad();
        keepFor(Kept::IB_BUFFER, std::move(keep));
    }
    uint32_t getIbBufferLength() const { return _ibLength; }
    uint16_t* getIDataBuffer() const { return _iDataBuffer; }
    void setIDataBuffer(uint16_t* data, uint32_t length, ScriptKeep keep = {}) {
        _iDataBuffer = data, _iDataLength = length;
        refitQuad();
        keepFor(Kept::I_DATA_BUFFER, std::move(keep));
    }
    uint32_t getIDataBufferLength() const { return _iDataLength; }
    const ScriptKeep& getKeep(Kept which) const;

    // The material and texture are held while set: the batcher reads them every frame, whoever
    // else lets go of them.
    Material* getMaterial() const { return _material.get(); }
    void setMaterial(Material* material);
    gfx::Texture* getTexture() const { return _texture.get(); }
    void setTexture(gfx::Texture* texture);
    // What the batcher draws with: the device's own sampler of the record set (a script's own
    // sampler goes with its script object).
    gfx::Sampler* getSampler() const { return _sampler; }
    // The sampler last set while it lives, else the one drawn with.
    gfx::Sampler* getGivenSampler() const;
    void setSampler(gfx::Sampler* sampler);
    UIMeshBuffer* getMeshBuffer() const { return _meshBuffer; }
    // `holder` shares the buffer's ownership (a script-made buffer's): the draw info holds the
    // buffer while it names it. Without one the buffer is its maker's (the batcher's own).
    void setMeshBuffer(UIMeshBuffer* meshBuffer, std::shared_ptr<UIMeshBuffer> holder = {});
    // The render root's batcher's buffer bufferId of accessor accId, or null.
    void changeMeshBuffer();

    // One slot for the model, the node to walk or the position source. The slot records the kind
    // it holds, and each getter answers only while the slot holds its kind and the type byte
    // (which scripts rewrite at will) names that kind; else null. A model or node in the slot is
    // held while it is there.
    scene::Model* getModel() const;
    // Taken only while the type is SCENE_MODEL.
    void setModel(scene::Model* model);
    Node* getSubNode() const;
    // Taken only while the type is NODE_TREE.
    void setSubNode(Node* node);
    Render2dLayout* getRender2dLayout() const {
        const bool layout =
            _slotKind == DrawInfoKind::GEOMETRY && getDrawInfoType() == DrawInfoKind::GEOMETRY;
        return layout ? static_cast<Render2dLayout*>(_slot) : nullptr;
    }
    // The same for a draw whose type byte was just read as GEOMETRY: only the slot's kind is
    // left to test.
    Render2dLayout* getRender2dLayoutOfGeometry() const {
        return _slotKind == DrawInfoKind::GEOMETRY ? static_cast<Render2dLayout*>(_slot) : nullptr;
    }
    // What the slot holds, whatever its kind: only to prefetch.
    const void* getSlotForPrefetch() const { return _slot; }
    // Taken whatever the type: the slot then holds a position source.
    void setRender2dBufferToNative(uint8_t* data, uint32_t byteLength, ScriptKeep keep = {});
    uint32_t getRender2dByteLength() const { return _slotBytes; }

    // The same ArrayBuffer on every call; needs the script engine.
    se::Object* getAttrSharedBufferForJS();

    gfx::InputAssembler* requestIA(gfx::Device* device);
    // Whether uploadBuffers sends the counts' vertices and indices: the data arrays hold them.
    bool buffersFitTheirData() const;
    void uploadBuffers();
    void resetMeshIA() {}

    void updateLocalDescriptorSet(Node* transform, gfx::DescriptorSetLayout* layout);
    gfx::DescriptorSet* getLocalDes() const;

    // Destroys the own GPU objects and zeroes everything but the type and the mesh buffer.
    void resetDrawInfo();

private:
    // What the batcher does not read for a draw of a frame: made on first use, so a draw info is
    // two cache lines and the walk over many of them stays dense.
    struct Cold;
    Cold& cold();
    // Stores a keep; an empty one needs no cold part to be made.
    void keepFor(Kept which, ScriptKeep keep);
    // Holds what the slot now names (null for a position source or nothing).
    void holdSlot(RefCounted* object);
    void refitQuad() {
        _quadArraysFit = _vbBuffer != nullptr && _vbLength >= 4 * 9 && _ibBuffer != nullptr &&
                         _ibLength >= 6 && _iDataBuffer != nullptr &&
                         _slotKind == DrawInfoKind::GEOMETRY && _slot != nullptr &&
                         _slotBytes >= QUAD_SOURCE_BYTES;
    }
    void destroy();

    // What the batcher reads for every draw of every frame comes first: the 96 bytes up to the
    // texture.
    Attributes _attr;
    DrawInfoKind _slotKind{DrawInfoKind::GEOMETRY};
    bool _quadArraysFit{false}; // in the padding before the material
    IntrusivePtr<Material> _material;
    UIMeshBuffer* _meshBuffer{nullptr};
    float* _vbBuffer{nullptr};
    uint16_t* _ibBuffer{nullptr};
    uint16_t* _iDataBuffer{nullptr};
    void* _slot{nullptr};
    uint32_t _vbLength{0};
    uint32_t _ibLength{0};
    uint32_t _iDataLength{0};
    uint32_t _slotBytes{0};
    // Read when a batch starts.
    IntrusivePtr<gfx::Texture> _texture;
    gfx::Sampler* _sampler{nullptr};
    std::unique_ptr<Cold> _cold;
};

} // namespace ks
