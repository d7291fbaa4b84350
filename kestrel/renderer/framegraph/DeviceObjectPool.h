#pragma once

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/framegraph/Handle.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace ks::framegraph {

// Framebuffer candidates are keyed by the whole description: two descriptions whose hashes
// collide must never share a framebuffer.
struct FramebufferInfoHasher {
    size_t operator()(const gfx::FramebufferInfo& info) const;
};
struct FramebufferInfoEqual {
    bool operator()(const gfx::FramebufferInfo& lhs, const gfx::FramebufferInfo& rhs) const;
};

// How each kind of pooled object is made from its description.
inline gfx::Texture* createPooledObject(gfx::Device& device, const gfx::TextureInfo& info) {
    return device.createTexture(info);
}
inline gfx::Buffer* createPooledObject(gfx::Device& device, const gfx::BufferInfo& info) {
    return device.createBuffer(info);
}
inline gfx::RenderPass* createPooledObject(gfx::Device& device, const gfx::RenderPassInfo& info) {
    return device.createRenderPass(info);
}
inline gfx::Framebuffer* createPooledObject(gfx::Device& device, const gfx::FramebufferInfo& info) {
    return device.createFramebuffer(info);
}

// Reusable device objects per description, made on the pool's device. An object is handed out
// (mark -1) until it is freed, then idle with the frame counter of that moment until a
// collection drops it. The pool holds one reference on every object it made. Main thread only.
template <typename Object, typename Key, typename Hasher = gfx::RecordHasher<Key>,
          typename Equal = std::equal_to<Key>>
class DeviceObjectPool {
public:
    explicit DeviceObjectPool(gfx::Device* poolDevice = nullptr) : device(poolDevice) {}
    ~DeviceObjectPool() { gc(0, true); }
    DeviceObjectPool(const DeviceObjectPool&) = delete;
    DeviceObjectPool& operator=(const DeviceObjectPool&) = delete;

    // The first idle candidate in creation order, else a new object; null when the device
    // could not make one (nothing is pooled then).
    Object* allocate(const Key& key) {
        std::vector<Object*>& candidates = objects[key];
        for (Object* object : candidates) {
            auto mark = marks.find(object);
            if (mark != marks.end() && mark->second >= 0) {
                mark->second = -1;
                return object;
            }
        }
        Object* object = device ? createPooledObject(*device, key) : nullptr;
        KS_FAIL_IF(object == nullptr, nullptr, "frame graph: the device made no pooled object");
        object->addRef();
        candidates.push_back(object);
        marks[object] = -1;
        return object;
    }

    // Hands an object back; objects the pool never made are ignored.
    void free(Object* object) {
        auto mark = marks.find(object);
        if (mark != marks.end()) mark->second = frameCounter;
    }

    // Drops every idle object that stayed idle for at least `frames` frame counts.
    void gc(uint32_t frames) { gc(frames, false); }
    // Drops every object, handed out or idle.
    void clear() { gc(0, true); }

    // Objects the pool holds, handed out or idle.
    size_t size() const { return marks.size(); }

    std::unordered_map<Key, std::vector<Object*>, Hasher, Equal> objects;
    std::unordered_map<Object*, int64_t> marks;
    int64_t frameCounter{0};
    gfx::Device* device{nullptr}; // not owned: the pools go before it

private:
    void gc(uint32_t frames, bool everything) {
        for (auto it = objects.begin(); it != objects.end();) {
            std::vector<Object*>& candidates = it->second;
            for (size_t i = 0; i < candidates.size();) {
                Object* object = candidates[i];
                const auto mark = marks.find(object);
                const int64_t at = mark == marks.end() ? 0 : mark->second;
                const bool idle = at >= 0 && static_cast<uint64_t>(frameCounter - at) >= frames;
                if (everything || idle) {
                    candidates[i] = candidates.back();
                    candidates.pop_back();
                    if (mark != marks.end()) marks.erase(mark);
                    object->release();
                } else {
                    ++i;
                }
            }
            it = candidates.empty() ? objects.erase(it) : std::next(it);
        }
    }
};

using TexturePool = DeviceObjectPool<gfx::Texture, gfx::TextureInfo>;
using BufferPool = DeviceObjectPool<gfx::Buffer, gfx::BufferInfo>;
using RenderPassPool = DeviceObjectPool<gfx::RenderPass, gfx::RenderPassInfo>;
using FramebufferPool = DeviceObjectPool<gfx::Framebuffer, gfx::FramebufferInfo,
                                         FramebufferInfoHasher, FramebufferInfoEqual>;

// What the frame graph keeps for one device between builds: the four pools and the names of
// the present targets (one per target texture id). The render core's owner (`ks::RenderCore`)
// holds the one of its device and hands it to the graphs that draw there; clear() lets go of
// every pooled object before the device goes. Main thread only.
struct DeviceObjectPools {
    explicit DeviceObjectPools(gfx::Device* device);
    ~DeviceObjectPools();
    DeviceObjectPools(const DeviceObjectPools&) = delete;
    DeviceObjectPools& operator=(const DeviceObjectPools&) = delete;

    // Drops every pooled object idle for at least `frames` compiles.
    void gc(uint32_t frames);
    // One more compile: idle objects age by one.
    void advanceFrame();
    // Every pooled object, handed out or idle, and the present names.
    void clear();
    // Objects the four pools hold.
    size_t size() const;
    // The device the pools make their objects on (the four share it).
    gfx::Device* getDevice() const { return textures.device; }

    TexturePool textures;
    BufferPool buffers;
    RenderPassPool renderPasses;
    FramebufferPool framebuffers;
    // Present target texture id -> the blackboard name its imported resource gets. The texture
    // itself and its description come from each present: a cached pointer would outlive it.
    std::unordered_map<uint32_t, NameHandle> presentNames;
};

} // namespace ks::framegraph
