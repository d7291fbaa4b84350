/*
 * Replaces the backend objects of the Empty device with ones that remember what they were told.
 * The device's create methods hand out the recording classes and count them; a command buffer call
 * goes through record into its own command list and into the shared CallLog. Uploads are copied
 * twice: captureUpload keeps the raw bytes per layer, and storeUpload writes them into the
 * texture, from which read-backs are answered. CallLog locks its list, but the public record
 * fields have no lock, so a test behind a device agent reads them once the render thread is done
 * with them.
 */
#pragma once

// The recording graphics device: a test backend on the Empty device for every graphics test.
//
// - Every backend call is added to the process-wide CallLog with the thread that made it, so
//   tests can check order and thread (behind a DeviceAgent the calls come from the render
//   thread).
// - Buffers keep their bytes; textures keep the bytes of each level and layer that uploads
//   wrote, and copyTextureToBuffers answers from them (texels never written read as
//   RecordingTexture::UNWRITTEN, so a test sees that a read-back happened).
// - Each command buffer keeps its calls with their arguments, in order (`commands`).
// - Capabilities, the API number, features and format features are settable, before
//   initialisation (`configure`, run at the end of doInit) or after it (the setters).
// - Objects are counted per kind as the device makes them (`createdCount`).
// Samplers and barriers are cached by their info by the device base.

#include "kestrel/foundation/threading/Semaphore.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ks::gfx::test {

struct Call {
    // Thread ids may be used again after a thread has ended, so comparing them tells threads apart
    // only while those threads live.
    std::string what;
    std::thread::id thread;
};

// Process-wide log of backend calls.
class CallLog {
public:
    static void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex());
        // The id is taken on the calling thread, under the lock, so the order of the list is the
        // order in which callers got the lock.
        calls().push_back({std::move(what), std::this_thread::get_id()});
    }
    static std::vector<Call> snapshot() {
        std::lock_guard<std::mutex> lock(mutex());
        // Returns a copy made under the lock; a caller can walk it while other threads go on
        // adding.
        return calls();
    }
    static std::vector<std::string> names() {
        // Takes no lock of its own: snapshot takes it, and the mutex is not recursive, so locking
        // here as well would hang.
        std::vector<std::string> result;
        for (const Call& call : snapshot()) result.push_back(call.what);
        return result;
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        calls().clear();
    }

private:
    static std::mutex& mutex() {
        // Function-local statics in an inline member: one mutex and one list for the whole
        // program, made at first use whichever source file logs first. Code that touches calls()
        // must hold this mutex.
        static std::mutex instance;
        return instance;
    }
    static std::vector<Call>& calls() {
        static std::vector<Call> instance;
        return instance;
    }
};

// What a backend received for one buffer-to-texture copy.
struct UploadRecord {
    // Layers are numbered straight through the regions. With two regions of 2 and 3 layers, the
    // lists below have five entries and the second region starts at entry 2.
    std::vector<BufferTextureCopy> regions;
    std::vector<std::vector<uint8_t>> layers; // empty for a null layer pointer
    // Tells a null pointer from a layer of zero bytes, since both leave an empty entry in layers.
    std::vector<bool> nullLayers;
};

// The format a copy reads and writes: a view's own, as the device's checks bound it.
inline Format copyFormatOf(const Texture* texture) {
    // A view may read the same stored bytes under another format, so sizes and row offsets of a
    // copy must come from the view.
    return texture->isTextureView() ? texture->getViewInfo().format : texture->getFormat();
}

// Copies the bytes out because the caller's pointers need not outlive the call. The layer counter
// is not reset between regions, matching the flat order of the buffers array.
inline UploadRecord captureUpload(const uint8_t* const* buffers, const Texture* texture,
                                  const BufferTextureCopy* regions, uint32_t count) {
    UploadRecord upload;
    upload.regions.assign(regions, regions + count);
    uint32_t layer = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const Extent& e = regions[r].texExtent;
        // The size of the extent packed tight: an RGBA8 region of 4x4x1 takes 64 bytes. The
        // region's buffer offset and stride do not enter it, so a captured layer starts at the
        // layer pointer itself.
        const uint32_t size = formatSize(copyFormatOf(texture), e.width, e.height, e.depth);
        for (uint32_t l = 0; l < regions[r].texSubres.layerCount; ++l, ++layer) {
            const uint8_t* data = buffers[layer];
            upload.nullLayers.push_back(data == nullptr);
            upload.layers.emplace_back(data ? std::vector<uint8_t>(data, data + size)
                                            : std::vector<uint8_t>());
        }
    }
    return upload;
}

class RecordingBuffer final : public Buffer {
public:
    ~RecordingBuffer() override { CallLog::add("Buffer.delete"); }
    void update(const void* buffer, uint32_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        lastUpdate.assign(bytes, bytes + size);
        updates.push_back(lastUpdate);
        write(bytes, size);
        CallLog::add("Buffer.update " + std::to_string(size));
    }
    // Writes at the start, growing the contents when the update is longer.
    void write(const uint8_t* bytes, uint32_t size) {
        // Contents never shrink here. A 4-byte write to a 16-byte buffer changes bytes 0 to 3 and
        // leaves the other twelve as they were.
        if (contents.size() < size) contents.resize(size);
        // The size test keeps a null pointer with a size of 0 away from memcpy, which must not get
        // null even for no bytes.
        if (size > 0) std::memcpy(contents.data(), bytes, size);
    }
    std::vector<uint8_t> lastUpdate;
    std::vector<std::vector<uint8_t>> updates; // the bytes of every update, in order
    std::vector<uint8_t> contents;             // what updates wrote so far

protected:
    void doInit(const BufferInfo& info) override {
        // Starts at the full size with zeros, so a test can read any byte before the first update.
        contents.assign(info.size, 0);
        CallLog::add("Buffer.init");
    }
    // A buffer view does not share its source's bytes: its own contents stay empty until something
    // is written to the view.
    void doInit(const BufferViewInfo& /*info*/) override { CallLog::add("Buffer.viewInit"); }
    void doResize(uint32_t size, uint32_t /*count*/) override {
        // Keeps the bytes that still fit; growth adds zeros at the end.
        contents.resize(size);
        CallLog::add("Buffer.resize " + std::to_string(size));
    }
    void doDestroy() override { CallLog::add("Buffer.destroy"); }
};

// Keeps the bytes of each (level, layer) it was given; a view answers from its source.
class RecordingTexture final : public Texture {
public:
    static constexpr uint8_t UNWRITTEN = 0xAB;

    // Numbers its textures as a backend does (the first gets 1).
    RecordingTexture() { _typedID = generateObjectID<RecordingTexture>(); }
    ~RecordingTexture() override { CallLog::add("Texture.delete"); }

    // The texture that holds the bytes: the source of a view, else this one.
    RecordingTexture* storage() {
        // Goes one step, from a view to the texture it was made from. The cast is unchecked, so
        // that texture must also be a RecordingTexture, as those from this device's createTexture
        // are.
        if (isTextureView() && getViewInfo().texture) {
            return static_cast<RecordingTexture*>(getViewInfo().texture);
        }
        return this;
    }
    // Scripts name any level: the shift is bounded as Metal bounds it.
    uint32_t levelWidth(uint32_t level) const {
        // Shifting a 32-bit value by 32 or more is undefined, hence the bound. A width of 256
        // gives 32 at level 3; at level 40 the shift is 31, which gives 0 and is raised to 1.
        return std::max(1U, getWidth() >> std::min(level, 31U));
    }
    uint32_t levelHeight(uint32_t level) const {
        return std::max(1U, getHeight() >> std::min(level, 31U));
    }
    // Null when nothing was written to that level and layer.
    const std::vector<uint8_t>* levelBytes(uint32_t level, uint32_t layer) {
        // The pointer leads into the owner's map, whose entries do not move when others are added.
        // It stays good until a resize clears the map, and later writes to the same level show
        // through it.
        RecordingTexture* owner = storage();
        auto it = owner->_levels.find({level, layer});
        return it == owner->_levels.end() ? nullptr : &it->second;
    }
    uint32_t writeCount() { return storage()->_writes; }

    // One region of one layer, rows packed as the copy record says; clipped to the level.
    void writeRegion(const BufferTextureCopy& region, uint32_t layer, const uint8_t* source) {
        RecordingTexture* owner = storage();
        // Counts calls, not bytes: a region that is clipped away entirely still raises the number.
        ++owner->_writes;
        // Makes the level on its first write, filled with the marker, so texels outside the region
        // stay recognisable as never written.
        std::vector<uint8_t>& level = owner->levelStore(region.texSubres.mipLevel, layer);
        // Works with the owner's level size but with this texture's format, which differ in source
        // when the call comes through a view.
        owner->forEachRow(region, level, copyFormatOf(this),
                          [&](size_t texel, size_t buffer, size_t length) {
                              std::memcpy(level.data() + texel, source + buffer, length);
                          });
    }
    void readRegion(const BufferTextureCopy& region, uint32_t layer, uint8_t* target) {
        RecordingTexture* owner = storage();
        const std::vector<uint8_t>* stored = owner->levelBytes(region.texSubres.mipLevel, layer);
        std::vector<uint8_t> blank;
        if (!stored) {
            // The marker bytes go into a local vector and not into the map, so reading a level
            // does not make levelBytes report it as written.
            blank.assign(formatSize(getFormat(), owner->levelWidth(region.texSubres.mipLevel),
                                    owner->levelHeight(region.texSubres.mipLevel), 1),
                         UNWRITTEN);
            stored = &blank;
        }
        owner->forEachRow(region, *stored, copyFormatOf(this),
                          [&](size_t texel, size_t buffer, size_t length) {
                              std::memcpy(target + buffer, stored->data() + texel, length);
                          });
    }

protected:
    void doInit(const TextureInfo& /*info*/) override { CallLog::add("Texture.init"); }
    void doInit(const TextureViewInfo& /*info*/) override { CallLog::add("Texture.viewInit"); }
    void doInit(const SwapchainTextureInfo& /*info*/) override {}
    void doDestroy() override { CallLog::add("Texture.destroy"); }
    void doResize(uint32_t width, uint32_t height, uint32_t /*size*/) override {
        // Old bytes would not fit the new level sizes. After a resize, reads give the marker again
        // until the next upload; the write count goes on.
        _levels.clear();
        CallLog::add("Texture.resize " + std::to_string(width) + "x" + std::to_string(height));
    }

private:
    std::vector<uint8_t>& levelStore(uint32_t level, uint32_t layer) {
        std::vector<uint8_t>& bytes = _levels[{level, layer}];
        if (bytes.empty()) {
            // Holds a single depth slice per level and layer. A format without a size leaves the
            // vector empty, which forEachRow checks for before it copies.
            bytes.assign(formatSize(getFormat(), levelWidth(level), levelHeight(level), 1),
                         UNWRITTEN);
        }
        return bytes;
    }

    // Calls copy(texel offset, buffer offset, length) per row inside both the level and the
    // region, in the copy's format (a view's may differ from the stored one). Block formats copy
    // the region's bytes from the level's start.
    template <typename Copy>
    void forEachRow(const BufferTextureCopy& region, const std::vector<uint8_t>& level,
                    Format format, Copy&& copy) const {
        const FormatInfo& info = getFormatInfo(format);
        const uint32_t levelW = levelWidth(region.texSubres.mipLevel);
        const uint32_t levelH = levelHeight(region.texSubres.mipLevel);
        const Extent& e = region.texExtent;
        // An empty extent copies nothing (the device's checks pass it unsized, as Metal does);
        // neither does a level of no bytes (a format without a size).
        if (e.width == 0 || e.height == 0 || e.depth == 0 || level.empty()) return;
        if (info.isCompressed || info.size == 0) {
            // Blocks cannot be cut by texel rows, so this case ignores the texture offset and
            // copies one run, shortened to the stored level.
            const size_t length =
                std::min<size_t>(formatSize(format, e.width, e.height, 1), level.size());
            copy(0, region.buffOffset, length);
            return;
        }
        const uint32_t pixel = info.size;
        // The stride counts pixels, not bytes, and 0 means that rows follow each other without
        // gaps.
        const uint32_t rowPixels = region.buffStride ? region.buffStride : e.width;
        // A negative offset becomes 0 before the cast; cast as it stands it would turn into a huge
        // unsigned number and drop the region.
        const uint32_t x = static_cast<uint32_t>(std::max(0, region.texOffset.x));
        const uint32_t y = static_cast<uint32_t>(std::max(0, region.texOffset.y));
        // Must come before the subtractions below, which would wrap around in unsigned arithmetic
        // for an offset past the edge.
        if (x >= levelW || y >= levelH) return;
        const uint32_t width = std::min(e.width, levelW - x);
        const uint32_t height = std::min(e.height, levelH - y);
        for (uint32_t row = 0; row < height; ++row) {
            // Example: an RGBA8 level of 8x8, offset 6,2, extent 4x2, stride 0. The width is
            // clipped to 2, row 0 goes to byte (2*8+6)*4 = 88 and row 1 to byte 120. In the
            // buffer, row 1 still starts at byte 16, because the unclipped width of 4 sets the
            // spacing.
            const size_t texel = (static_cast<size_t>(y + row) * levelW + x) * pixel;
            // The copy's format can have larger pixels than the stored one. With 8-byte pixels
            // over an 8x8 level of 4-byte ones, row 4 would start at 256, the end of the stored
            // bytes, so the walk stops there.
            if (texel >= level.size()) return;
            copy(texel, region.buffOffset + static_cast<size_t>(row) * rowPixels * pixel,
                 std::min<size_t>(static_cast<size_t>(width) * pixel, level.size() - texel));
        }
    }

    // Keyed by level, then layer; an entry exists only once something was written to it. Views
    // leave their own map empty and use the source's.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> _levels;
    uint32_t _writes{0};
};

class RecordingSwapchain final : public Swapchain {
protected:
    void doInit(const SwapchainInfo& info) override {
        CallLog::add("Swapchain.init");
        _colorTexture = new RecordingTexture();
        _depthStencilTexture = new RecordingTexture();
        setUp(info.width, info.height);
    }
    void doDestroy() override {
        CallLog::add("Swapchain.destroy");
        _colorTexture = nullptr;
        _depthStencilTexture = nullptr;
    }
    void doResize(uint32_t width, uint32_t height, SurfaceTransform transform) override {
        CallLog::add("Swapchain.resize");
        // Goes up for a resize and for a new surface, but not when a surface is destroyed.
        ++_generation;
        _surfaceTransform = transform;
        setUp(width, height);
    }
    void doDestroySurface() override { CallLog::add("Swapchain.destroySurface"); }
    void doCreateSurface(void* /*windowHandle*/) override {
        CallLog::add("Swapchain.createSurface");
        ++_generation;
    }

private:
    void setUp(uint32_t width, uint32_t height) {
        SwapchainTextureInfo info{this, Format::BGRA8, width, height};
        // Initialises the same two texture objects again on a resize, so pointers to them taken
        // earlier still name the swapchain's textures. The info is shared by both calls, with only
        // the format changed in between.
        _colorTexture->initialize(info);
        info.format = Format::DEPTH_STENCIL;
        _depthStencilTexture->initialize(info);
    }
};

class RecordingQueue final : public Queue {
public:
    void submit(CommandBuffer* const* /*cmdBuffs*/, uint32_t count) override {
        CallLog::add("Queue.submit " + std::to_string(count));
    }

protected:
    void doInit(const QueueInfo& /*info*/) override { CallLog::add("Queue.init"); }
    void doDestroy() override { CallLog::add("Queue.destroy"); }
};

class RecordingQueryPool final : public QueryPool {
public:
    void setResult(uint32_t id, uint64_t value) {
        // Results can be stored on one thread and read on another, so the write takes the pool's
        // mutex.
        std::lock_guard<std::mutex> lock(_mutex);
        _results[id] = value;
    }

protected:
    void doInit(const QueryPoolInfo& /*info*/) override {}
    void doDestroy() override {}
};

// What a descriptor set holds, slot by slot (null where nothing is bound).
struct SetContents {
    // Plain pointers without ownership, meant for comparing: two contents are equal when the same
    // objects sit in the same slots. They do not keep the objects alive.
    std::vector<const Buffer*> buffers;
    std::vector<const Texture*> textures;
    std::vector<const Sampler*> samplers;
    bool operator==(const SetContents&) const = default;
};

class RecordingDescriptorSet final : public DescriptorSet {
public:
    SetContents contents() const {
        SetContents result;
        for (const auto& slot : _buffers) result.buffers.push_back(slot.ptr);
        for (const auto& slot : _textures) result.textures.push_back(slot.ptr);
        for (const auto& slot : _samplers) result.samplers.push_back(slot.ptr);
        return result;
    }
    void update() override { CallLog::add("DescriptorSet.update"); }
    void forceUpdate() override { CallLog::add("DescriptorSet.forceUpdate"); }
    void bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index,
                    AccessFlagBit flags) override {
        // The base class does the binding, so contents() and getBuffer see it; this override only
        // adds the log line.
        DescriptorSet::bindBuffer(binding, buffer, index, flags);
        CallLog::add("DescriptorSet.bindBuffer");
    }

protected:
    void doInit(const DescriptorSetInfo& /*info*/) override { CallLog::add("DescriptorSet.init"); }
    void doDestroy() override {}
};

// Writes each region of a copy into the textures' stored bytes, one source buffer per layer.
inline void storeUpload(const uint8_t* const* buffers, Texture* texture,
                        const BufferTextureCopy* regions, uint32_t count) {
    // Other texture classes, and null, are skipped: the upload is still logged and captured by the
    // caller, just not stored.
    auto* target = dynamic_cast<RecordingTexture*>(texture);
    if (!target) return;
    uint32_t buffer = 0;
    for (uint32_t r = 0; r < count; ++r) {
        // The buffer index also moves past null layers. If the second of two layers is null, the
        // next region still starts at buffer 2.
        for (uint32_t l = 0; l < regions[r].texSubres.layerCount; ++l, ++buffer) {
            if (buffers[buffer]) {
                target->writeRegion(regions[r], regions[r].texSubres.baseArrayLayer + l,
                                    buffers[buffer]);
            }
        }
    }
}

inline std::string describeRegions(const BufferTextureCopy* regions, uint32_t count) {
    std::string text;
    for (uint32_t r = 0; r < count; ++r) {
        const BufferTextureCopy& c = regions[r];
        // Gives text such as " {level 1 layer 0+2 at 0,0 size 64x32}", where 0+2 means two layers
        // from layer 0. The leading space separates regions and the command name; depth and the z
        // offset are left out.
        text += " {level " + std::to_string(c.texSubres.mipLevel) + " layer " +
                std::to_string(c.texSubres.baseArrayLayer) + "+" +
                std::to_string(c.texSubres.layerCount) + " at " + std::to_string(c.texOffset.x) +
                "," + std::to_string(c.texOffset.y) + " size " + std::to_string(c.texExtent.width) +
                "x" + std::to_string(c.texExtent.height) + "}";
    }
    return text;
}

class RecordingCommandBuffer final : public CommandBuffer {
public:
    using CommandBuffer::copyBuffersToTexture;
    ~RecordingCommandBuffer() override { CallLog::add("Cmd.delete"); }
    void begin(RenderPass*, uint32_t subpass, Framebuffer*) override {
        record("Cmd.begin", "begin subpass=" + std::to_string(subpass));
    }
    void end() override { record("Cmd.end", "end"); }
    void beginRenderPass(RenderPass*, Framebuffer* framebuffer, const Rect& area,
                         const Color* colors, float depth, uint32_t stencil, CommandBuffer* const*,
                         uint32_t secondaryCount) override {
        framebuffers.push_back(framebuffer);
        // Colours may be null, so the first one is read only after the test. A zero colour goes in
        // otherwise, which keeps this list in step with framebuffers.
        clearColors.push_back(colors == nullptr ? Color{} : colors[0]);
        // The shared log gets two different names, so a test can see from it alone whether colours
        // were passed.
        record(colors == nullptr ? "Cmd.beginRenderPass nocolors" : "Cmd.beginRenderPass colors",
               "beginRenderPass area=" + std::to_string(area.x) + "," + std::to_string(area.y) +
                   "," + std::to_string(area.width) + "x" + std::to_string(area.height) +
                   " depth=" + std::to_string(depth) + " stencil=" + std::to_string(stencil) +
                   " secondaries=" + std::to_string(secondaryCount));
    }
    void endRenderPass() override { record("Cmd.endRenderPass", "endRenderPass"); }
    void insertMarker(const MarkerInfo& marker) override {
        record("Cmd.insertMarker " + marker.name, "insertMarker " + marker.name);
    }
    void beginMarker(const MarkerInfo& marker) override {
        record("Cmd.beginMarker " + marker.name, "beginMarker " + marker.name);
    }
    void endMarker() override { record("Cmd.endMarker", "endMarker"); }
    void bindPipelineState(PipelineState* state) override {
        bindings.push_back(state);
        record("Cmd.bindPipelineState", "bindPipelineState");
    }
    void bindDescriptorSet(uint32_t set, DescriptorSet* descriptorSet, uint32_t count,
                           const uint32_t* offsets) override {
        // Scripts pass any number: a set index no layout has is refused before it sizes the
        // bound list, as the Metal command buffer refuses one past its layout's sets.
        if (set >= MAX_BOUND_SETS) {
            // Returns before the lists below are touched: a refused bind shows in the commands and
            // the log, but not in setBinds, boundSetTextures or boundSets. Index 63 is the highest
            // accepted.
            record("Cmd.bindDescriptorSet.refused",
                   "bindDescriptorSet refused set=" + std::to_string(set));
            return;
        }
        // What the set holds now: behind an agent, binds and updates happen at once, so a
        // later change to the set would show in what the draw reads.
        SetBind bind{set, descriptorSet, {}};
        // A null set, or one of another class, leaves the contents empty while the bind itself is
        // still kept.
        if (const auto* recording = dynamic_cast<const RecordingDescriptorSet*>(descriptorSet)) {
            bind.contents = recording->contents();
        }
        setBinds.push_back(std::move(bind));
        std::string text = "Cmd.bindDescriptorSet";
        for (uint32_t i = 0; i < count; ++i) text += " " + std::to_string(offsets[i]);
        boundSetTextures.push_back("set=" + std::to_string(set) + describeTextures(descriptorSet));
        // Sets may be bound in any order. Binding index 2 first leaves null at 0 and 1, which the
        // readers of this list must accept.
        if (set >= boundSets.size()) boundSets.resize(set + 1, nullptr);
        boundSets[set] = descriptorSet;
        // The number 21 is the length of "Cmd.bindDescriptorSet", so only the offsets are taken
        // over. Set 1 with offset 256 logs "Cmd.bindDescriptorSet 256" and records
        // "bindDescriptorSet set=1 256". A change of the prefix needs a change of the number.
        record(text, "bindDescriptorSet set=" + std::to_string(set) + text.substr(21));
    }
    void bindInputAssembler(InputAssembler* inputAssembler) override {
        bindings.push_back(inputAssembler);
        record("Cmd.bindInputAssembler", "bindInputAssembler");
    }
    void setViewport(const Viewport& v) override {
        record("Cmd.setViewport", "setViewport " + std::to_string(v.left) + "," +
                                      std::to_string(v.top) + "," + std::to_string(v.width) + "x" +
                                      std::to_string(v.height));
    }
    void setScissor(const Rect& r) override {
        record("Cmd.setScissor", "setScissor " + std::to_string(r.x) + "," + std::to_string(r.y) +
                                     "," + std::to_string(r.width) + "x" +
                                     std::to_string(r.height));
    }
    void setLineWidth(float width) override {
        record("Cmd.setLineWidth", "setLineWidth " + std::to_string(width));
    }
    void setDepthBias(float constant, float clamp, float slope) override {
        record("Cmd.setDepthBias", "setDepthBias " + std::to_string(constant) + " " +
                                       std::to_string(clamp) + " " + std::to_string(slope));
    }
    void setBlendConstants(const Color& c) override {
        record("Cmd.setBlendConstants", "setBlendConstants " + std::to_string(c.x) + " " +
                                            std::to_string(c.y) + " " + std::to_string(c.z) + " " +
                                            std::to_string(c.w));
    }
    void setDepthBound(float minBounds, float maxBounds) override {
        record("Cmd.setDepthBound",
               "setDepthBound " + std::to_string(minBounds) + " " + std::to_string(maxBounds));
    }
    void setStencilWriteMask(StencilFace face, uint32_t mask) override {
        record("Cmd.setStencilWriteMask", "setStencilWriteMask " +
                                              std::to_string(static_cast<uint32_t>(face)) + " " +
                                              std::to_string(mask));
    }
    void setStencilCompareMask(StencilFace face, uint32_t ref, uint32_t mask) override {
        record("Cmd.setStencilCompareMask", "setStencilCompareMask " +
                                                std::to_string(static_cast<uint32_t>(face)) + " " +
                                                std::to_string(ref) + " " + std::to_string(mask));
    }
    void nextSubpass() override { record("Cmd.nextSubpass", "nextSubpass"); }
    void draw(const DrawInfo& info) override {
        // Overriding draw replaces the base's version, so the draw counter has to be raised here.
        ++_numDrawCalls;
        record("Cmd.draw " + std::to_string(info.vertexCount),
               "draw vertices=" + std::to_string(info.vertexCount) +
                   " firstVertex=" + std::to_string(info.firstVertex) +
                   " indices=" + std::to_string(info.indexCount) +
                   " firstIndex=" + std::to_string(info.firstIndex) +
                   " vertexOffset=" + std::to_string(info.vertexOffset) +
                   " instances=" + std::to_string(info.instanceCount) +
                   " firstInstance=" + std::to_string(info.firstInstance));
    }
    void updateBuffer(Buffer* buffer, const void* data, uint32_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        lastUpdate.assign(bytes, bytes + size);
        // Calls write and not update: the contents change, but the buffer's own update history and
        // the "Buffer.update" log line are left for direct updates.
        if (auto* recording = dynamic_cast<RecordingBuffer*>(buffer)) recording->write(bytes, size);
        record("Cmd.updateBuffer " + std::to_string(size), "updateBuffer " + std::to_string(size));
    }
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                              const BufferTextureCopy* regions, uint32_t count) override {
        // Both steps copy the bytes before the call returns, so the caller may reuse its memory.
        // The capture keeps what was passed; the store keeps what landed in the texture after
        // clipping.
        lastUpload = captureUpload(buffers, texture, regions, count);
        storeUpload(buffers, texture, regions, count);
        record("Cmd.copyBuffersToTexture",
               "copyBuffersToTexture" + describeRegions(regions, count));
    }
    void blitTexture(Texture* src, Texture* dst, const TextureBlit* regions, uint32_t count,
                     Filter filter) override {
        // The regions are copied into a vector because the pointer belongs to the caller; the
        // textures are kept as plain pointers.
        blits.push_back({src, dst, std::vector<TextureBlit>(regions, regions + count), filter});
        record("Cmd.blitTexture", "blitTexture " + std::to_string(count) +
                                      " filter=" + std::to_string(static_cast<uint32_t>(filter)));
    }
    void copyTexture(Texture* src, Texture* dst, const TextureCopy* regions,
                     uint32_t count) override {
        copies.push_back({src, dst, std::vector<TextureCopy>(regions, regions + count)});
        record("Cmd.copyTexture", "copyTexture " + std::to_string(count));
    }
    void resolveTexture(Texture*, Texture*, const TextureCopy*, uint32_t count) override {
        record("Cmd.resolveTexture", "resolveTexture " + std::to_string(count));
    }
    void execute(CommandBuffer* const*, uint32_t count) override {
        record("Cmd.execute " + std::to_string(count), "execute " + std::to_string(count));
    }
    void dispatch(const DispatchInfo& info) override {
        // Copies bytes at the moment of the dispatch, so a later update does not change the entry.
        // The bound list is not emptied by begin or end, so the last set bound at index 0 counts,
        // even from an earlier recording.
        dispatchSet0Buffers.push_back(bufferContents(boundSets.empty() ? nullptr : boundSets[0]));
        record("Cmd.dispatch", "dispatch " + std::to_string(info.groupCountX) + "x" +
                                   std::to_string(info.groupCountY) + "x" +
                                   std::to_string(info.groupCountZ));
    }
    void beginQuery(QueryPool*, uint32_t id) override {
        record("Cmd.beginQuery", "beginQuery " + std::to_string(id));
    }
    void endQuery(QueryPool*, uint32_t id) override {
        record("Cmd.endQuery", "endQuery " + std::to_string(id));
    }
    void resetQueryPool(QueryPool*) override { record("Cmd.resetQueryPool", "resetQueryPool"); }
    void completeQueryPool(QueryPool*) override {
        record("Cmd.completeQueryPool", "completeQueryPool");
    }
    void customCommand(CustomCommand&& cmd) override {
        record("Cmd.customCommand", "customCommand");
        // Runs at once on this thread, after the record, so log lines made inside it follow
        // "Cmd.customCommand". The command gets null as its argument and must cope with that.
        cmd(nullptr);
    }
    void pipelineBarrier(const GeneralBarrier* general, const BufferBarrier* const* bufferBarriers,
                         const Buffer* const* buffers, uint32_t bufferCount,
                         const TextureBarrier* const* textureBarriers,
                         const Texture* const* textures, uint32_t textureCount) override {
        Barriers call;
        call.general = general;
        for (uint32_t i = 0; i < bufferCount; ++i) {
            // The two arrays run in parallel: barrier i belongs to buffer i, and both need at
            // least the given count. The texture loop below works the same way.
            call.buffers.emplace_back(buffers[i], bufferBarriers[i]);
        }
        for (uint32_t i = 0; i < textureCount; ++i) {
            call.textures.emplace_back(textures[i], textureBarriers[i]);
        }
        barriers.push_back(std::move(call));
        record("Cmd.pipelineBarrier " + std::to_string(bufferCount) + " " +
                   std::to_string(textureCount),
               std::string("pipelineBarrier general=") + (general ? "1" : "0") + " buffers=" +
                   std::to_string(bufferCount) + " textures=" + std::to_string(textureCount));
    }
    std::vector<uint8_t> lastUpdate;
    UploadRecord lastUpload;
    // Every call with its arguments, in order.
    std::vector<std::string> commands;
    // The framebuffer of each beginRenderPass, in order.
    std::vector<Framebuffer*> framebuffers;
    // The first clear colour of each beginRenderPass (zero without colours), in order.
    std::vector<Color> clearColors;
    // Per bindDescriptorSet, in order: the set index and the textures the set holds when the
    // command runs, as "set=1 textures=0:3,1:4" (binding:texture id); behind a device agent
    // that is when the frame is flushed.
    std::vector<std::string> boundSetTextures;
    // Per dispatch, in order: the contents of each recording buffer the set bound at index 0
    // holds when the command runs, by binding (empty where a binding has none).
    std::vector<std::vector<std::vector<uint8_t>>> dispatchSet0Buffers;
    // Every blit with its textures and regions, in order.
    struct Blit {
        // Filled by position in blitTexture, so the order of these fields is part of how it works:
        // swapping src and dst here would compile and swap their meaning.
        Texture* src;
        Texture* dst;
        std::vector<TextureBlit> regions;
        Filter filter;
    };
    std::vector<Blit> blits;
    // Every texture copy with its regions, in order.
    struct Copy {
        Texture* src;
        Texture* dst;
        std::vector<TextureCopy> regions;
    };
    std::vector<Copy> copies;
    // Every pipelineBarrier call: each resource with its barrier, in order.
    struct Barriers {
        const GeneralBarrier* general{nullptr};
        std::vector<std::pair<const Buffer*, const BufferBarrier*>> buffers;
        std::vector<std::pair<const Texture*, const TextureBarrier*>> textures;
    };
    std::vector<Barriers> barriers;
    // Every set bind with what the set held at that moment.
    struct SetBind {
        // bindDescriptorSet fills this by position with index, set and empty contents; keep the
        // order when adding a field.
        uint32_t index{0};
        DescriptorSet* set{nullptr};
        SetContents contents;
    };
    std::vector<SetBind> setBinds;
    // The pipeline state or input assembler of every such bind, in order.
    std::vector<const void*> bindings;

protected:
    void doInit(const CommandBufferInfo&) override { CallLog::add("Cmd.init"); }
    void doDestroy() override { CallLog::add("Cmd.destroy"); }

private:
    static std::vector<std::vector<uint8_t>> bufferContents(const DescriptorSet* descriptorSet) {
        std::vector<std::vector<uint8_t>> result;
        const DescriptorSetLayout* layout = descriptorSet ? descriptorSet->getLayout() : nullptr;
        if (!layout) return result;
        for (const DescriptorSetLayoutBinding& binding : layout->getBindings()) {
            // Indexed by binding number and grown on demand, so the layout may list bindings in
            // any order. Bindings 0 and 3 give four entries, with 1 and 2 empty.
            if (binding.binding >= result.size()) result.resize(binding.binding + 1);
            // The cast gives null for an empty slot as well as for another buffer class; both
            // leave the entry empty.
            const auto* buffer =
                dynamic_cast<const RecordingBuffer*>(descriptorSet->getBuffer(binding.binding));
            if (buffer) result[binding.binding] = buffer->contents;
        }
        return result;
    }
    static constexpr uint32_t MAX_BOUND_SETS = 64;
    std::vector<DescriptorSet*> boundSets;
    static std::string describeTextures(const DescriptorSet* descriptorSet) {
        std::string text = " textures=";
        const DescriptorSetLayout* layout = descriptorSet ? descriptorSet->getLayout() : nullptr;
        if (!layout) return text;
        bool first = true;
        for (const DescriptorSetLayoutBinding& binding : layout->getBindings()) {
            for (uint32_t i = 0; i < binding.count; ++i) {
                const Texture* texture = descriptorSet->getTexture(binding.binding, i);
                // Empty elements are left out without a mark. An array binding repeats its number,
                // so binding 0 with textures 3 and 5 reads "0:3,0:5" and does not show which
                // elements they sit in.
                if (!texture) continue;
                text += (first ? "" : ",") + std::to_string(binding.binding) + ":" +
                        std::to_string(texture->getTypedID());
                first = false;
            }
        }
        return text;
    }
    // Takes two texts: a short one for the log shared by all objects, and one with the arguments
    // for this buffer's own list. Methods here call it for their commands, so the two stay in the
    // same order.
    void record(std::string logName, std::string command) {
        commands.push_back(std::move(command));
        CallLog::add(std::move(logName));
    }
};

// The Empty device with recording objects, no frame pacing sleep, and switches for failures.
class RecordingDevice final : public EmptyDevice {
public:
    using EmptyDevice::copyBuffersToTexture;
    using EmptyDevice::copyTextureToBuffers;
    using EmptyDevice::createBuffer;
    using EmptyDevice::createCommandBuffer;
    using EmptyDevice::createDescriptorSet;
    using EmptyDevice::createDescriptorSetLayout;
    using EmptyDevice::createFramebuffer;
    using EmptyDevice::createInputAssembler;
    using EmptyDevice::createPipelineLayout;
    using EmptyDevice::createPipelineState;
    using EmptyDevice::createQueryPool;
    using EmptyDevice::createQueue;
    using EmptyDevice::createRenderPass;
    using EmptyDevice::createShader;
    using EmptyDevice::createSwapchain;
    using EmptyDevice::createTexture;
    using EmptyDevice::flushCommands;

    // Sizes the counters by the highest kind counted here. A kind with a greater value than
    // BUFFER_BARRIER would index past the array.
    static constexpr size_t OBJECT_KINDS = static_cast<size_t>(ObjectType::BUFFER_BARRIER) + 1;

    // Read once, at the start of doInit, so it has to be set before the device is initialised.
    bool failInit{false};
    // Atomic because a test can switch it while a render thread is inside the device.
    std::atomic<bool> throwOnFrameSync{false};
    std::atomic<bool> throwOnPresent{false};
    Semaphore* presentGate{nullptr}; // when set, each present waits on it
    uint64_t queryReads{0};
    UploadRecord lastUpload;
    size_t stagingLimit{0};
    std::atomic<int> stagingLive{0}; // staging handed out and not yet let go of
    bool stagedInside{false};        // every layer of the last staged copy lay in its staging
    // Run at the end of initialisation: set capabilities, features, formats there.
    std::function<void(RecordingDevice&)> configure;

    // Settable facts (after initialisation; before it, through `configure`).
    DeviceCaps& capabilities() { return _caps; }
    void setGfxAPI(API api) { _gfxAPI = api; }
    // The enumerator is the index into the base's table, and the new value replaces whatever
    // initialisation put there.
    void setFeature(Feature feature, bool supported) {
        _features[static_cast<size_t>(feature)] = supported;
    }
    void setFormatFeatures(Format format, FormatFeatureBit features) {
        _formatFeatures[static_cast<size_t>(format)] = features;
    }

    // How many objects of that kind the device made (views and swapchain textures included).
    uint32_t createdCount(ObjectType type) const {
        return _created[static_cast<size_t>(type)].load(std::memory_order_relaxed);
    }

    void frameSync() override {
        CallLog::add("Device.frameSync");
        // Thrown after the log line, so a test still sees the call that failed.
        if (throwOnFrameSync) throw std::runtime_error("frame sync failed");
    }
    void acquire(Swapchain* const* /*swapchains*/, uint32_t count) override {
        CallLog::add("Device.acquire " + std::to_string(count));
    }
    void present() override {
        // Waits before logging: while the gate is closed, the log does not yet show the present. A
        // test must signal once per present, or the presenting thread stays blocked.
        if (presentGate != nullptr) presentGate->wait();
        CallLog::add("Device.present");
        if (throwOnPresent) throw std::runtime_error("present failed");
    }
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* dst,
                              const BufferTextureCopy* regions, uint32_t count) override {
        // This is the device's own record; uploads recorded through a command buffer go to that
        // buffer's lastUpload instead.
        lastUpload = captureUpload(buffers, dst, regions, count);
        storeUpload(buffers, dst, regions, count);
        CallLog::add("Device.copyBuffersToTexture");
    }
    // Staging as a GPU backend hands it out, when a test sets a limit (none by default).
    UploadStaging allocateUploadStaging(size_t size) override {
        // With the default limit of 0, a request for 1 byte or more gets the empty staging, which
        // sends the caller down its path without staging.
        if (size > stagingLimit) return {};
        struct Block {
            std::vector<uint8_t> bytes;
            std::atomic<int>* live;
            // Runs when the last copy of the staging's owner is dropped, so stagingLive shows what
            // is still held. It writes to a counter inside the device, which must therefore
            // outlive its staging.
            ~Block() { live->fetch_sub(1); }
        };
        auto block = std::make_shared<Block>();
        // Sized before its address is taken below, and not resized afterwards, since that could
        // move the bytes away from staging.data.
        block->bytes.resize(size);
        block->live = &stagingLive;
        stagingLive.fetch_add(1);
        UploadStaging staging;
        staging.data = block->bytes.data();
        staging.size = size;
        // Moving the shared pointer does not move the block, so the data pointer set above stays
        // valid.
        staging.owner = std::move(block);
        staging.issuer = this;
        return staging;
    }
    void copyStagedBuffersToTexture(const UploadStaging& staging, const uint8_t* const* buffers,
                                    Texture* dst, const BufferTextureCopy* regions,
                                    uint32_t count) override {
        lastUpload = captureUpload(buffers, dst, regions, count);
        storeUpload(buffers, dst, regions, count);
        // Starts from whether this device issued the staging and can only drop to false in the
        // loop. A copy without layers thus reports the issuer test alone.
        stagedInside = staging.issuer == this;
        size_t layer = 0;
        for (uint32_t r = 0; r < count; ++r) {
            const Extent& e = regions[r].texExtent;
            const size_t size = formatSize(dst->getFormat(), e.width, e.height, e.depth);
            for (uint32_t l = 0; l < regions[r].texSubres.layerCount; ++l, ++layer) {
                // Null layers carry no bytes and are passed over; the rest must lie in the staging
                // with their full tight size, not just with their first byte.
                if (buffers[layer] != nullptr && !staging.holds(buffers[layer], size)) {
                    stagedInside = false;
                }
            }
        }
        CallLog::add("Device.copyStagedBuffersToTexture");
    }
    // Answers from the texture's stored bytes, one target buffer per region.
    void copyTextureToBuffers(Texture* src, uint8_t* const* buffers,
                              const BufferTextureCopy* regions, uint32_t count) override {
        auto* source = dynamic_cast<RecordingTexture*>(src);
        for (uint32_t r = 0; r < count; ++r) {
            if (source) {
                // Reads only the base layer of a region, whatever its layer count, because there
                // is one target buffer per region.
                source->readRegion(regions[r], regions[r].texSubres.baseArrayLayer, buffers[r]);
            } else {
                const Extent& e = regions[r].texExtent;
                // Textures of another class have no stored bytes, so the target gets the same
                // marker as texels that were never written.
                std::memset(buffers[r], RecordingTexture::UNWRITTEN,
                            formatSize(src->getFormat(), e.width, e.height, e.depth));
            }
        }
        CallLog::add("Device.copyTextureToBuffers");
    }
    void getQueryPoolResults(QueryPool* queryPool) override {
        // Query 0 gets a counter that rises with each read: 1 after the first, 2 after the second.
        // A test can so tell a new result from an old one. The cast is unchecked and needs a pool
        // from this device.
        static_cast<RecordingQueryPool*>(queryPool)->setResult(0, ++queryReads);
        CallLog::add("Device.getQueryPoolResults");
    }
    void enableAutoBarrier(bool enable) override {
        // Still passed to the base, so the setting takes effect besides being logged.
        EmptyDevice::enableAutoBarrier(enable);
        CallLog::add(enable ? "Device.enableAutoBarrier 1" : "Device.enableAutoBarrier 0");
    }
    void flushCommands(CommandBuffer* const* /*cmdBuffs*/, uint32_t count) override {
        CallLog::add("Device.flushCommands " + std::to_string(count));
    }
    void makeCurrent(bool current) override {
        CallLog::add(current ? "Device.makeCurrent 1" : "Device.makeCurrent 0");
    }

    CommandBuffer* createCommandBuffer(const CommandBufferInfo&, bool) override {
        return counted(ObjectType::COMMAND_BUFFER, new RecordingCommandBuffer());
    }
    Queue* createQueue() override { return counted(ObjectType::QUEUE, new RecordingQueue()); }
    QueryPool* createQueryPool() override {
        return counted(ObjectType::QUERY_POOL, new RecordingQueryPool());
    }
    Swapchain* createSwapchain() override {
        return counted(ObjectType::SWAPCHAIN, new RecordingSwapchain());
    }
    Buffer* createBuffer() override { return counted(ObjectType::BUFFER, new RecordingBuffer()); }
    Texture* createTexture() override {
        return counted(ObjectType::TEXTURE, new RecordingTexture());
    }
    DescriptorSet* createDescriptorSet() override {
        return counted(ObjectType::DESCRIPTOR_SET, new RecordingDescriptorSet());
    }
    Shader* createShader() override {
        // The base makes the object and this override only counts it. Kinds without a recording
        // class are handled in this way, so createdCount covers them too.
        return counted(ObjectType::SHADER, EmptyDevice::createShader());
    }
    InputAssembler* createInputAssembler() override {
        return counted(ObjectType::INPUT_ASSEMBLER, EmptyDevice::createInputAssembler());
    }
    RenderPass* createRenderPass() override {
        return counted(ObjectType::RENDER_PASS, EmptyDevice::createRenderPass());
    }
    Framebuffer* createFramebuffer() override {
        return counted(ObjectType::FRAMEBUFFER, EmptyDevice::createFramebuffer());
    }
    DescriptorSetLayout* createDescriptorSetLayout() override {
        return counted(ObjectType::DESCRIPTOR_SET_LAYOUT, EmptyDevice::createDescriptorSetLayout());
    }
    PipelineLayout* createPipelineLayout() override {
        return counted(ObjectType::PIPELINE_LAYOUT, EmptyDevice::createPipelineLayout());
    }
    PipelineState* createPipelineState() override {
        return counted(ObjectType::PIPELINE_STATE, EmptyDevice::createPipelineState());
    }
    Sampler* createSampler(const SamplerInfo& info) override {
        return counted(ObjectType::SAMPLER, EmptyDevice::createSampler(info));
    }
    GeneralBarrier* createGeneralBarrier(const GeneralBarrierInfo& info) override {
        return counted(ObjectType::GENERAL_BARRIER, EmptyDevice::createGeneralBarrier(info));
    }
    TextureBarrier* createTextureBarrier(const TextureBarrierInfo& info) override {
        return counted(ObjectType::TEXTURE_BARRIER, EmptyDevice::createTextureBarrier(info));
    }
    BufferBarrier* createBufferBarrier(const BufferBarrierInfo& info) override {
        return counted(ObjectType::BUFFER_BARRIER, EmptyDevice::createBufferBarrier(info));
    }

protected:
    bool doInit(const DeviceInfo& info) override {
        // Fails before the base has set anything up, so there is nothing to take back.
        if (failInit) return false;
        if (!EmptyDevice::doInit(info)) return false;
        // Comes after the base's initialisation, which could otherwise overwrite the capabilities
        // and features that the test sets.
        if (configure) configure(*this);
        return true;
    }
    void doDestroy() override {
        // Logged first, so it stands before lines that the base's teardown may cause.
        CallLog::add("Device.destroy");
        EmptyDevice::doDestroy();
    }

private:
    template <typename T>
    T* counted(ObjectType type, T* object) {
        // A null object is passed through uncounted. Relaxed order is enough, since the number is
        // used on its own and does not announce other data to the reading thread.
        if (object) _created[static_cast<size_t>(type)].fetch_add(1, std::memory_order_relaxed);
        return object;
    }

    // One counter per object kind, indexed by the enumerator; the braces start them at zero.
    std::array<std::atomic<uint32_t>, OBJECT_KINDS> _created{};
};

} // namespace ks::gfx::test
