#pragma once

#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/framegraph/Handle.h"

#include <cstddef>
#include <cstdint>

namespace ks::framegraph {

class PassRecord;

// Everything a pass can read or write. Owned by its graph until reset.
class VirtualResource {
public:
    VirtualResource(const NameHandle& name, uint16_t id, bool imported)
        : name(name), id(id), imported(imported) {}
    virtual ~VirtualResource() = default;
    VirtualResource(const VirtualResource&) = delete;
    // Every build makes and drops its resources: their blocks are kept for the next one.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);
    VirtualResource& operator=(const VirtualResource&) = delete;

    // Takes its device object from the graph's pools, and hands it back.
    virtual void request(DeviceObjectPools& pools) = 0;
    virtual void release(DeviceObjectPools& pools) = 0;
    virtual gfx::GFXObject* getDeviceResource() const = 0;

    void updateLifetime(PassRecord* pass) {
        if (firstUser == nullptr) firstUser = pass;
        lastUser = pass;
    }

    PassRecord* firstUser{nullptr};
    PassRecord* lastUser{nullptr};
    NameHandle name;
    uint32_t refCount{0};
    uint16_t writerCount{0};
    uint16_t id{0};
    uint8_t version{0};
    bool imported{false};
};

// Binds a resource type to its device-object pool.
template <typename DeviceResourceType, typename DescriptorType>
struct DeviceResourceCreator {
    DeviceResourceType* operator()(DeviceObjectPools& pools, const DescriptorType& desc) const;
    void operator()(DeviceObjectPools& pools, DeviceResourceType* object) const;
};

template <>
inline gfx::Texture* DeviceResourceCreator<gfx::Texture, gfx::TextureInfo>::operator()(
    DeviceObjectPools& pools, const gfx::TextureInfo& desc) const {
    return pools.textures.allocate(desc);
}
template <>
inline void DeviceResourceCreator<gfx::Texture, gfx::TextureInfo>::operator()(
    DeviceObjectPools& pools, gfx::Texture* object) const {
    pools.textures.free(object);
}
template <>
inline gfx::Buffer* DeviceResourceCreator<gfx::Buffer, gfx::BufferInfo>::operator()(
    DeviceObjectPools& pools, const gfx::BufferInfo& desc) const {
    return pools.buffers.allocate(desc);
}
template <>
inline void DeviceResourceCreator<gfx::Buffer, gfx::BufferInfo>::operator()(
    DeviceObjectPools& pools, gfx::Buffer* object) const {
    pools.buffers.free(object);
}

// A descriptor and the device object realised for it (null while not realised).
template <typename DeviceResourceType, typename DescriptorType,
          typename CreatorType = DeviceResourceCreator<DeviceResourceType, DescriptorType>>
class Resource {
public:
    using DeviceResource = DeviceResourceType;
    using Descriptor = DescriptorType;
    using Creator = CreatorType;

    Resource() = default;
    explicit Resource(const Descriptor& desc) : _desc(desc) {}
    Resource(const Descriptor& desc, DeviceResource* object) : _desc(desc), _object(object) {}

    void request(DeviceObjectPools& pools) { _object = Creator()(pools, _desc); }
    void release(DeviceObjectPools& pools) {
        if (_object != nullptr) Creator()(pools, _object);
        _object = nullptr;
    }
    DeviceResource* get() const { return _object; }
    const Descriptor& getDesc() const { return _desc; }

private:
    Descriptor _desc;
    DeviceResource* _object{nullptr};
};

using TextureResource = Resource<gfx::Texture, gfx::TextureInfo>;
using BufferResource = Resource<gfx::Buffer, gfx::BufferInfo>;

// A virtual resource owning one typed resource. An imported entry comes with its device object
// and never goes to the pools.
template <typename ResourceType>
class ResourceEntry final : public VirtualResource {
public:
    ResourceEntry(const NameHandle& name, uint16_t id,
                  const typename ResourceType::Descriptor& desc)
        : VirtualResource(name, id, false), _resource(desc) {}
    ResourceEntry(const NameHandle& name, uint16_t id,
                  const typename ResourceType::Descriptor& desc,
                  typename ResourceType::DeviceResource* object)
        : VirtualResource(name, id, true), _resource(desc, object) {}

    void request(DeviceObjectPools& pools) override {
        if (!imported) _resource.request(pools);
    }
    void release(DeviceObjectPools& pools) override {
        if (!imported) _resource.release(pools);
    }
    gfx::GFXObject* getDeviceResource() const override { return _resource.get(); }

    const ResourceType& get() const { return _resource; }

private:
    ResourceType _resource;
};

// One version of one virtual resource; a Handle indexes the graph's list of these.
struct ResourceVersion {
    VirtualResource* resource{nullptr}; // not owned
    PassRecord* writer{nullptr};        // null for the version made by create
    uint32_t readerCount{0};
    uint8_t version{0};
};

} // namespace ks::framegraph
