/*
 * Records Metal-style command calls as log text and runs committed command buffers on one
 * background thread. Encoders write a log line per call while the log is on; clears, blit copies,
 * fills and mipmap generation are also queued on the command buffer as closures, while state, draw
 * and dispatch calls leave nothing but their log line. commit() pushes the buffer to the
 * completion thread, whose execute() runs scheduled handlers, queued work, presents and completed
 * handlers in that order. A size-class block pool serves the short-lived objects made along the
 * way.
 */
#include "platform-shims/metal/MTLCommandBuffer.h"

#include "kestrel/foundation/threading/ThreadCheck.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <thread>

namespace mtl {

namespace shim {

// ---- block pool -------------------------------------------------------------------------------

namespace {

// Size classes of 16 bytes to 16 KiB, powers of two. A short spin guards each free list: the
// render thread takes blocks and the completion thread gives them back, rarely at once.
constexpr size_t SMALLEST_CLASS = 16;
// The largest class is 16 << 10 = 16384 bytes. The value 11 is also the index classOf() returns
// for a size the pool does not serve.
constexpr size_t CLASS_COUNT = 11;

// The link is stored inside the free block itself, so a block in use has no header. This needs
// every class to be at least as large as a pointer, which 16 bytes satisfies.
struct FreeBlock {
    FreeBlock* next;
};

// One free list with its own lock, so threads working in different size classes do not wait for
// each other.
struct SizeClass {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    FreeBlock* head{nullptr};
    size_t made{0}; // blocks of this class taken from the heap so far

    // Acquire here pairs with release in unlock(), so the next holder sees the list as the last
    // one left it. The lock is not recursive: taking it twice on one thread spins forever.
    void lock() noexcept {
        while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { busy.clear(std::memory_order_release); }
};

// Trivially destructible, so still there while statics are destroyed: the completion thread may
// give blocks back that late.
SizeClass gSizeClasses[CLASS_COUNT];

// The class of `size`, or CLASS_COUNT past the largest.
size_t classOf(size_t size) {
    // Rounds up to the next power of two: 16 gives 0, 17 gives 1, 100 gives 3 (128 bytes), 16384
    // gives 10 and 16385 gives 11. Size 0 falls in class 0.
    size_t index = 0;
    for (size_t bytes = SMALLEST_CLASS; bytes < size; bytes <<= 1) {
        if (++index == CLASS_COUNT) break;
    }
    return index;
}

// ASan sees a use after free only in memory it hands out itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLED = false;
#else
constexpr bool POOLED = true;
#endif

} // namespace

// Pops a block from the free list of the size's class, or carves a new slab when the list is
// empty. The caller must hand the same size to poolFree(), since the class is worked out from it
// again and the block does not record it.
void* poolAllocate(size_t size) {
    const size_t index = classOf(size);
    // poolFree() tests the same condition. The two must stay alike, or a heap block would land on
    // a free list, or a piece of a slab would be passed to operator delete.
    if (!POOLED || index == CLASS_COUNT) return ::operator new(size == 0 ? 1 : size);
    SizeClass& sizeClass = gSizeClasses[index];
    sizeClass.lock();
    FreeBlock* block = sizeClass.head;
    if (block != nullptr) {
        sizeClass.head = block->next;
        sizeClass.unlock();
        return block;
    }
    // Out of blocks: as many again as the class has, in one slab. When more frames are in flight
    // than during warm-up (a completion thread held up by load), the pool then reaches the heap a
    // few times instead of once per block of each extra frame.
    const size_t blockSize = SMALLEST_CLASS << index;
    // A class grows by 4, 4, 8, 16 and so on, doubling its total from the second slab. For 64-byte
    // blocks the first slab is 4 * 64 = 256 bytes.
    const size_t count = std::max<size_t>(sizeClass.made, 4);
    // Counted before the lock is released, so another thread that runs out at the same moment
    // already sees the larger total.
    sizeClass.made += count;
    sizeClass.unlock(); // the heap is not called under the spin
    auto* slab = static_cast<uint8_t*>(::operator new(count* blockSize));
    sizeClass.lock();
    // Starts at 1 because block 0 is the one returned to the caller. The list is locked again
    // since other threads may have changed it while the heap was called.
    for (size_t i = 1; i < count; ++i) {
        auto* spare = reinterpret_cast<FreeBlock*>(slab + i * blockSize);
        spare->next = sizeClass.head;
        sizeClass.head = spare;
    }
    sizeClass.unlock();
    return slab;
}

// Puts the block on top of its class's list, so the block freed last is handed out first. Slabs
// are not given back to the heap: their blocks stay in the pool until the process ends.
void poolFree(void* block, size_t size) noexcept {
    if (block == nullptr) return;
    const size_t index = classOf(size);
    if (!POOLED || index == CLASS_COUNT) {
        ::operator delete(block);
        return;
    }
    SizeClass& sizeClass = gSizeClasses[index];
    auto* freed = static_cast<FreeBlock*>(block);
    sizeClass.lock();
    freed->next = sizeClass.head;
    sizeClass.head = freed;
    sizeClass.unlock();
}

namespace {

// The recorded calls and the switch for extra notes at commit. The mutex guards the list, which
// the encoding threads and the completion thread both append to; the switch is atomic and is read
// without the mutex.
struct CallLogState {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<bool> commitNotes{false};
};

CallLogState& callLog() {
    static CallLogState state;
    return state;
}

// Atomic because errors are counted on the completion thread, where queued work runs, while other
// threads read the total.
std::atomic<uint64_t> gValidationErrors{0};

// Runs committed command buffers one after another, in commit order.
class CompletionThread {
public:
    // The thread starts at the first use, which is the first commit or the first wait for
    // idleness. There is one for the process, so command buffers of different queues also run one
    // at a time.
    static CompletionThread& instance() {
        static CompletionThread thread;
        return thread;
    }

    // The queue's reference keeps the command buffer alive until it has run, even when the
    // committer drops its own.
    void push(std::shared_ptr<CommandBuffer> commandBuffer) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(std::move(commandBuffer));
        }
        _workArrived.notify_one();
    }

    // Returns once the queue is empty and nothing is running. Both tests are needed: the last
    // buffer has already left the queue while it executes. Called from work or a handler on the
    // completion thread it would never return, as _busy stays true until that work ends.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(_mutex);
        _idle.wait(lock, [this] { return _queue.empty() && !_busy; });
    }

    ~CompletionThread() {
        {
            // The flag is set under the mutex so that the change cannot slip in between the
            // thread's test of its condition and its going to sleep, which would lose the wake-up.
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _workArrived.notify_one();
        if (_thread.joinable()) _thread.join();
    }

private:
    CompletionThread() : _thread([this] { run(); }) {}

    void run() {
        // Its own name: it would take the name of the thread that made it (the render thread).
        ks::setCurrentThreadName("mtl completion");
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            // The stop flag alone does not end the loop: the queue is tested next, so buffers
            // committed before the stop still run.
            _workArrived.wait(lock, [this] { return _stop || !_queue.empty(); });
            if (_queue.empty()) return; // stopping, and everything committed has run
            std::shared_ptr<CommandBuffer> next = std::move(_queue.front());
            _queue.pop_front();
            _busy = true;
            // Unlocked while executing, so other threads can go on committing and handlers may
            // commit further buffers.
            lock.unlock();
            next->execute();
            // The reference goes before the lock is retaken, so the destructors it may trigger run
            // without the lock, and waitIdle() returns only after this thread has let go of the
            // buffer.
            next.reset();
            lock.lock();
            _busy = false;
            _idle.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _workArrived;
    std::condition_variable _idle;
    std::deque<std::shared_ptr<CommandBuffer>, PoolAllocator<std::shared_ptr<CommandBuffer>>>
        _queue;
    bool _busy{false};
    bool _stop{false};
    // Declared last on purpose: members are initialised in order of declaration, and the thread
    // uses the mutex, the conditions, the queue and the flags as soon as it starts.
    std::thread _thread;
};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string number(uint64_t value) { return std::to_string(value); }

// Prints raw bytes as 32-bit floats, whatever the caller stored in them. Twelve bytes holding 1, 0
// and 0.5 give "[1 0 0.5]"; a tail shorter than four bytes is left out, and length 0 gives "[]".
std::string floats(const void* bytes, uint64_t length) {
    std::string text = "[";
    const auto* values = static_cast<const uint8_t*>(bytes);
    for (uint64_t i = 0; i + 4 <= length; i += 4) {
        float value;
        // Copied rather than read through a float pointer, because the caller's bytes need not be
        // aligned for floats.
        std::memcpy(&value, values + i, 4);
        if (i != 0) text += ' ';
        text += number(static_cast<double>(value));
    }
    return text + "]";
}

// Clamps first, then rounds to the nearest step: 0.5 * 255 = 127.5 gives 128, and 1.7 gives 255.
uint8_t unorm8(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// One pixel's bytes, held in place: a clear runs for every cleared attachment of every frame.
struct Pixel {
    // Sixteen bytes fit the largest pixel made here, four 32-bit floats. A larger format would
    // need a larger array, as neither the constructor nor floatPixel() checks the bound.
    uint8_t bytes[16]{};
    uint32_t size{0};

    Pixel() = default;
    Pixel(std::initializer_list<uint8_t> values) : size(static_cast<uint32_t>(values.size())) {
        std::copy(values.begin(), values.end(), bytes);
    }
};

// Packs the first `channels` colour components without clamping, so values outside 0 to 1 survive
// as far as the format can hold them. Four half channels make 8 bytes, four full ones 16.
Pixel floatPixel(const ClearColor& c, size_t channels, bool half) {
    const double values[4] = {c.red, c.green, c.blue, c.alpha};
    Pixel pixel;
    pixel.size = static_cast<uint32_t>(channels * (half ? 2 : 4));
    for (size_t i = 0; i < channels; ++i) {
        if (half) {
            const uint16_t bits = floatToHalf(float(values[i]));
            std::memcpy(pixel.bytes + i * 2, &bits, 2);
        } else {
            const auto value = float(values[i]);
            std::memcpy(pixel.bytes + i * 4, &value, 4);
        }
    }
    return pixel;
}

// The bytes of one pixel of `format` holding the clear colour; empty for formats not cleared.
Pixel clearPixel(PixelFormat format, const ClearColor& c) {
    // The cases are raw values of PixelFormat. 80 and 81 differ from 70 and 71 in byte order: blue
    // comes first and red third.
    switch (static_cast<uint32_t>(format)) {
    case 10: return {unorm8(c.red)};
    case 30: return {unorm8(c.red), unorm8(c.green)};
    case 70:
    case 71: return {unorm8(c.red), unorm8(c.green), unorm8(c.blue), unorm8(c.alpha)};
    case 80:
    case 81: return {unorm8(c.blue), unorm8(c.green), unorm8(c.red), unorm8(c.alpha)};
    // Float formats keep their first 1, 2 or 4 channels (R16Float, RG16Float, RGBA16Float;
    // R32Float, the shadow maps' format, RG32Float, RGBA32Float).
    case 25: return floatPixel(c, 1, true);
    case 65: return floatPixel(c, 2, true);
    case 115: return floatPixel(c, 4, true);
    case 55: return floatPixel(c, 1, false);
    case 105: return floatPixel(c, 2, false);
    case 125: return floatPixel(c, 4, false);
    default: return {};
    }
}

// Carries out the clears of a pass by filling the attached texture levels. It runs on the
// completion thread as queued work, so it sees the textures as the earlier steps and earlier
// committed buffers left them.
void clearAttachments(const RenderPassDescriptor& desc) {
    for (const auto& color : desc.colorAttachments) {
        if (!color.texture || color.loadAction != LoadAction::Clear) continue;
        // Not stored: nothing is defined afterwards (as for depth below), except on a drawable,
        // whose image is looked at.
        if (color.storeAction == StoreAction::DontCare && !color.texture->presentable()) continue;
        const Pixel pixel = clearPixel(color.texture->pixelFormat(), color.clearColor);
        color.texture->fill(color.level, color.slice, pixel.bytes, pixel.size);
    }
    // A depth (and stencil) stored with DontCare holds nothing defined after the pass, and no
    // shader runs here to read it inside the pass: its clear, for a window-sized pass most of
    // the bytes a frame cleared, is skipped.
    const auto& depth = desc.depthAttachment;
    // Depth and stencil can share one texture. When the stencil is stored, that texture has to be
    // filled even though its depth is not kept.
    const bool stencilKept = desc.stencilAttachment.texture == depth.texture &&
                             desc.stencilAttachment.storeAction != StoreAction::DontCare;
    if (depth.texture && depth.loadAction == LoadAction::Clear &&
        (depth.storeAction != StoreAction::DontCare || stencilKept)) {
        const auto value = static_cast<float>(depth.clearDepth);
        const uint32_t format = static_cast<uint32_t>(depth.texture->pixelFormat());
        // The pixel starts as zeros; the depth float goes into bytes 0 to 3 and the stencil value
        // into byte 4. Format 252 uses the first four bytes, 260 all eight.
        uint8_t pixel[8] = {};
        std::memcpy(pixel, &value, 4);
        if (format == 260 && desc.stencilAttachment.loadAction == LoadAction::Clear) {
            pixel[4] = static_cast<uint8_t>(desc.stencilAttachment.clearStencil);
        }
        if (format == 252) depth.texture->fill(depth.level, depth.slice, pixel, 4);
        if (format == 260) depth.texture->fill(depth.level, depth.slice, pixel, 8);
    }
}

// The four formats that clearPixel() fills with four 8-bit channels. generateMipmapsForTexture()
// uses this test to choose the textures it works on.
bool fourByteColor(PixelFormat format) {
    const auto value = static_cast<uint32_t>(format);
    return value == 70 || value == 71 || value == 80 || value == 81;
}

} // namespace

void CallLog::setEnabled(bool enabled) { _enabled = enabled; }

// Drops the call while the log is off. Lines from all threads go into one list, in the order in
// which they get the mutex.
void CallLog::add(std::string call) {
    if (!isEnabled()) return;
    CallLogState& state = callLog();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.push_back(std::move(call));
}

// Hands over the recorded lines and leaves the log empty in one step under the lock, so a line
// added meanwhile lands in the next take() and is neither lost nor returned twice.
std::vector<std::string> CallLog::take() {
    CallLogState& state = callLog();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::string> calls;
    calls.swap(state.calls);
    return calls;
}

void CallLog::clear() { take(); }

// Works together with the log itself: commit() writes the extra note only when both are on.
void CallLog::setCommitNotes(bool enabled) { callLog().commitNotes = enabled; }

uint64_t validationErrors() { return gValidationErrors.load(); }

// The count goes up even while the log is off; the text is kept only while it is on.
void addValidationError(const std::string& what) {
    ++gValidationErrors;
    CallLog::add("validation " + what);
}

// On the first call this also starts the completion thread, which is idle at once.
void waitForCompletionThread() { CompletionThread::instance().waitIdle(); }

std::string describe(const Buffer* buffer) {
    return buffer != nullptr ? "buffer#" + std::to_string(buffer->objectID()) : "nil";
}

std::string describe(const Texture* texture) {
    return texture != nullptr ? "texture#" + std::to_string(texture->objectID()) : "nil";
}

} // namespace shim

using shim::describe;
using shim::number;

namespace {

std::string describe(const SamplerState* sampler) {
    return sampler != nullptr ? "sampler#" + std::to_string(sampler->objectID()) : "nil";
}

std::string str(const Origin& o) {
    return "(" + number(o.x) + " " + number(o.y) + " " + number(o.z) + ")";
}

std::string str(const Size& s) {
    return "(" + number(s.width) + " " + number(s.height) + " " + number(s.depth) + ")";
}

// Gives the raw number of an enumerator. Callers widen it to uint64_t before number(), because a
// uint32_t would fit the double and the uint64_t overload equally well and the call would be
// ambiguous.
uint32_t u32(auto value) { return static_cast<uint32_t>(value); }

// Encoder calls build their log text only when the log is on: formatting every call's numbers
// cost the render thread more than the call itself.
bool logging() { return shim::CallLog::isEnabled(); }

} // namespace

// ---- encoders ---------------------------------------------------------------------------------

CommandEncoder::CommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer, const char* kind)
    : _commandBuffer(std::move(commandBuffer)), _kind(kind) {}

// Puts the encoder's kind in front, as in "blit.endEncoding" or "child.setCullMode 0", so lines of
// different encoder kinds can be told apart.
void CommandEncoder::log(const std::string& call) const {
    if (shim::CallLog::isEnabled()) shim::CallLog::add(std::string(_kind) + "." + call);
}

// Queues a step to run when the command buffer executes, not now. The closures in this file
// capture the resources they need by value and never the encoder, which may be gone by then.
// Without a command buffer the step is dropped.
void CommandEncoder::addWork(shim::PooledFunction<void()> work) {
    if (_commandBuffer) _commandBuffer->addWork(std::move(work));
}

// Marks the encoder as ended. There is nothing to hand over here: each step went to the command
// buffer as it was encoded.
void CommandEncoder::endEncoding() {
    _ended = true;
    if (logging()) log("endEncoding");
}

RenderCommandEncoder::RenderCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer,
                                           const RenderPassDescriptor& descriptor, const char* kind)
    : CommandEncoder(std::move(commandBuffer), kind) {
    // Builds a single line for the whole pass, for example "render.begin color0=texture#7 load
    // ..." followed by the depth and stencil parts. Attachments without a texture are left out,
    // and the clear colour appears only when the load action is Clear.
    if (shim::CallLog::isEnabled()) {
        std::string text = "begin";
        for (size_t i = 0; i < descriptor.colorAttachments.size(); ++i) {
            const auto& c = descriptor.colorAttachments[i];
            if (!c.texture) continue;
            text += " color" + std::to_string(i) + "=" + describe(c.texture.get()) + " load " +
                    number(uint64_t(u32(c.loadAction))) + " store " +
                    number(uint64_t(u32(c.storeAction)));
            if (c.loadAction == LoadAction::Clear) {
                text += " clear (" + number(c.clearColor.red) + " " + number(c.clearColor.green) +
                        " " + number(c.clearColor.blue) + " " + number(c.clearColor.alpha) + ")";
            }
            if (c.resolveTexture) text += " resolve " + describe(c.resolveTexture.get());
        }
        const auto& d = descriptor.depthAttachment;
        if (d.texture) {
            text += " depth=" + describe(d.texture.get()) + " load " +
                    number(uint64_t(u32(d.loadAction))) + " store " +
                    number(uint64_t(u32(d.storeAction))) + " clear " + number(d.clearDepth);
        }
        const auto& s = descriptor.stencilAttachment;
        if (s.texture) {
            text += " stencil load " + number(uint64_t(u32(s.loadAction))) + " store " +
                    number(uint64_t(u32(s.storeAction))) + " clear " +
                    number(uint64_t(s.clearStencil));
        }
        log(text);
    }
    // A "child" encoder skips the clear, because its parallel encoder has queued one for the whole
    // pass; clearing again would wipe what earlier steps had written. The string_view compares the
    // characters, where two char pointers would compare addresses.
    if (std::string_view(kind) == "render") {
        // The descriptor is captured as a copy, so the caller may change or reuse its own before
        // the command buffer runs. Being queued at construction, the clear comes before any step
        // encoded later.
        addWork([descriptor] { shim::clearAttachments(descriptor); });
    }
}

// Like the other state setters below, this leaves a log line and keeps no state, so nothing later
// in this encoder depends on it. The numbers follow the order of the fields: origin, size, then
// the depth range.
void RenderCommandEncoder::setViewport(const Viewport& v) {
    if (logging()) {
        log("setViewport " + number(v.originX) + " " + number(v.originY) + " " + number(v.width) +
            " " + number(v.height) + " " + number(v.znear) + " " + number(v.zfar));
    }
}

void RenderCommandEncoder::setScissorRect(const ScissorRect& r) {
    if (logging()) {
        log("setScissorRect " + number(r.x) + " " + number(r.y) + " " + number(r.width) + " " +
            number(r.height));
    }
}

void RenderCommandEncoder::setCullMode(CullMode mode) {
    if (logging()) log("setCullMode " + number(uint64_t(u32(mode))));
}

void RenderCommandEncoder::setFrontFacingWinding(Winding winding) {
    if (logging()) log("setFrontFacingWinding " + number(uint64_t(u32(winding))));
}

void RenderCommandEncoder::setTriangleFillMode(TriangleFillMode mode) {
    if (logging()) log("setTriangleFillMode " + number(uint64_t(u32(mode))));
}

void RenderCommandEncoder::setDepthClipMode(DepthClipMode mode) {
    if (logging()) log("setDepthClipMode " + number(uint64_t(u32(mode))));
}

void RenderCommandEncoder::setDepthBias(float depthBias, float slopeScale, float clamp) {
    if (logging()) {
        log("setDepthBias " + number(double(depthBias)) + " " + number(double(slopeScale)) + " " +
            number(double(clamp)));
    }
}

void RenderCommandEncoder::setBlendColor(float red, float green, float blue, float alpha) {
    if (logging()) {
        log("setBlendColor " + number(double(red)) + " " + number(double(green)) + " " +
            number(double(blue)) + " " + number(double(alpha)));
    }
}

void RenderCommandEncoder::setRenderPipelineState(
    const std::shared_ptr<RenderPipelineState>& state) {
    if (logging()) {
        log("setRenderPipelineState " +
            (state ? "pipeline#" + std::to_string(state->objectID()) : std::string("nil")));
    }
}

void RenderCommandEncoder::setDepthStencilState(const std::shared_ptr<DepthStencilState>& state) {
    if (logging()) {
        log("setDepthStencilState " +
            (state ? "depthStencil#" + std::to_string(state->objectID()) : std::string("nil")));
    }
}

void RenderCommandEncoder::setStencilReferenceValues(uint32_t front, uint32_t back) {
    if (logging()) {
        log("setStencilReferenceValues " + number(uint64_t(front)) + " " + number(uint64_t(back)));
    }
}

// Logs the buffer by its object number, or "nil" to show an unbound slot, then the offset and the
// slot index. No reference is kept, so binding does not extend the buffer's life.
void RenderCommandEncoder::setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset,
                                           uint64_t index) {
    if (logging()) {
        log("setVertexBuffer " + describe(buffer.get()) + " " + number(offset) + " " +
            number(index));
    }
}

void RenderCommandEncoder::setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset,
                                             uint64_t index) {
    if (logging()) {
        log("setFragmentBuffer " + describe(buffer.get()) + " " + number(offset) + " " +
            number(index));
    }
}

// The bytes are read during the call, and only while the log is on, so the caller may reuse them
// afterwards. The line has the length, the index and then the contents read as floats.
void RenderCommandEncoder::setVertexBytes(const void* bytes, uint64_t length, uint64_t index) {
    if (logging()) {
        log("setVertexBytes " + number(length) + " " + number(index) + " " +
            shim::floats(bytes, length));
    }
}

void RenderCommandEncoder::setFragmentBytes(const void* bytes, uint64_t length, uint64_t index) {
    if (logging()) {
        log("setFragmentBytes " + number(length) + " " + number(index) + " " +
            shim::floats(bytes, length));
    }
}

void RenderCommandEncoder::setVertexTexture(const std::shared_ptr<Texture>& texture,
                                            uint64_t index) {
    if (logging()) log("setVertexTexture " + describe(texture.get()) + " " + number(index));
}

void RenderCommandEncoder::setFragmentTexture(const std::shared_ptr<Texture>& texture,
                                              uint64_t index) {
    if (logging()) log("setFragmentTexture " + describe(texture.get()) + " " + number(index));
}

void RenderCommandEncoder::setVertexSamplerState(const std::shared_ptr<SamplerState>& sampler,
                                                 uint64_t index) {
    if (logging()) log("setVertexSamplerState " + describe(sampler.get()) + " " + number(index));
}

void RenderCommandEncoder::setFragmentSamplerState(const std::shared_ptr<SamplerState>& sampler,
                                                   uint64_t index) {
    if (logging()) log("setFragmentSamplerState " + describe(sampler.get()) + " " + number(index));
}

void RenderCommandEncoder::setVisibilityResultMode(VisibilityResultMode mode, uint64_t offset) {
    if (logging()) {
        log("setVisibilityResultMode " + number(uint64_t(u32(mode))) + " " + number(offset));
    }
}

// Logs the draw without running it. This form writes three numbers and the instanced one below
// adds the instance count as a fourth, so the log shows which overload was called even when the
// count is 1.
void RenderCommandEncoder::drawPrimitives(PrimitiveType type, uint64_t vertexStart,
                                          uint64_t vertexCount) {
    if (logging()) {
        log("drawPrimitives " + number(uint64_t(u32(type))) + " " + number(vertexStart) + " " +
            number(vertexCount));
    }
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, uint64_t vertexStart,
                                          uint64_t vertexCount, uint64_t instanceCount) {
    if (logging()) {
        log("drawPrimitives " + number(uint64_t(u32(type))) + " " + number(vertexStart) + " " +
            number(vertexCount) + " " + number(instanceCount));
    }
}

// The line gives the raw number of the index type and the byte offset into the index buffer; the
// index data itself is not read.
void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, uint64_t indexCount,
                                                 IndexType indexType,
                                                 const std::shared_ptr<Buffer>& indexBuffer,
                                                 uint64_t offset) {
    if (logging()) {
        log("drawIndexedPrimitives " + number(uint64_t(u32(type))) + " " + number(indexCount) +
            " " + number(uint64_t(u32(indexType))) + " " + describe(indexBuffer.get()) + " " +
            number(offset));
    }
}

void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, uint64_t indexCount,
                                                 IndexType indexType,
                                                 const std::shared_ptr<Buffer>& indexBuffer,
                                                 uint64_t offset, uint64_t instanceCount) {
    if (logging()) {
        log("drawIndexedPrimitives " + number(uint64_t(u32(type))) + " " + number(indexCount) +
            " " + number(uint64_t(u32(indexType))) + " " + describe(indexBuffer.get()) + " " +
            number(offset) + " " + number(instanceCount));
    }
}

// Logged under a name of its own, since the draw's counts lie in the indirect buffer and are not
// looked up here.
void RenderCommandEncoder::drawPrimitives(PrimitiveType type,
                                          const std::shared_ptr<Buffer>& indirectBuffer,
                                          uint64_t indirectOffset) {
    if (logging()) {
        log("drawPrimitivesIndirect " + number(uint64_t(u32(type))) + " " +
            describe(indirectBuffer.get()) + " " + number(indirectOffset));
    }
}

// The index buffer and its offset come first in the line, then the indirect buffer and its offset,
// in the order of the parameters.
void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, IndexType indexType,
                                                 const std::shared_ptr<Buffer>& indexBuffer,
                                                 uint64_t indexOffset,
                                                 const std::shared_ptr<Buffer>& indirectBuffer,
                                                 uint64_t indirectOffset) {
    if (logging()) {
        log("drawIndexedPrimitivesIndirect " + number(uint64_t(u32(type))) + " " +
            number(uint64_t(u32(indexType))) + " " + describe(indexBuffer.get()) + " " +
            number(indexOffset) + " " + describe(indirectBuffer.get()) + " " +
            number(indirectOffset));
    }
}

ComputeCommandEncoder::ComputeCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer)
    : CommandEncoder(std::move(commandBuffer), "compute") {}

// Compute calls are logged in the same way as render calls, under the prefix "compute."; no kernel
// runs, so a dispatch changes no buffer or texture.
void ComputeCommandEncoder::setComputePipelineState(
    const std::shared_ptr<ComputePipelineState>& state) {
    if (logging()) {
        log("setComputePipelineState " +
            (state ? "compute#" + std::to_string(state->objectID()) : std::string("nil")));
    }
}

void ComputeCommandEncoder::setBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset,
                                      uint64_t index) {
    if (logging()) {
        log("setBuffer " + describe(buffer.get()) + " " + number(offset) + " " + number(index));
    }
}

void ComputeCommandEncoder::setTexture(const std::shared_ptr<Texture>& texture, uint64_t index) {
    if (logging()) log("setTexture " + describe(texture.get()) + " " + number(index));
}

void ComputeCommandEncoder::setSamplerState(const std::shared_ptr<SamplerState>& sampler,
                                            uint64_t index) {
    if (logging()) log("setSamplerState " + describe(sampler.get()) + " " + number(index));
}

// Writes both sizes in brackets, so 8 by 8 by 1 groups appear as "(8 8 1)", followed by the
// threads in a group.
void ComputeCommandEncoder::dispatchThreadgroups(const Size& groups, const Size& threads) {
    if (logging()) log("dispatchThreadgroups " + str(groups) + " " + str(threads));
}

void ComputeCommandEncoder::dispatchThreadgroups(const std::shared_ptr<Buffer>& indirectBuffer,
                                                 uint64_t indirectOffset, const Size& threads) {
    if (logging()) {
        log("dispatchThreadgroupsIndirect " + describe(indirectBuffer.get()) + " " +
            number(indirectOffset) + " " + str(threads));
    }
}

BlitCommandEncoder::BlitCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer)
    : CommandEncoder(std::move(commandBuffer), "blit") {}

// Copies bytes between buffers when the command buffer executes, so the copy takes the source's
// contents at that time and not those at encoding.
void BlitCommandEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source,
                                        uint64_t sourceOffset,
                                        const std::shared_ptr<Buffer>& destination,
                                        uint64_t destinationOffset, uint64_t size) {
    if (logging()) {
        log("copyFromBuffer " + describe(source.get()) + " " + number(sourceOffset) + " " +
            describe(destination.get()) + " " + number(destinationOffset) + " " + number(size));
    }
    // The captured shared pointers keep both buffers alive until the step has run.
    addWork([source, sourceOffset, destination, destinationOffset, size] {
        // The offset is compared first and the size then against what remains, because offset +
        // size could wrap around. With length 256 and offset 200, a size of 56 passes and 57
        // fails. A null buffer is reported like a range outside it.
        if (!source || !destination || sourceOffset > source->length() ||
            size > source->length() - sourceOffset || destinationOffset > destination->length() ||
            size > destination->length() - destinationOffset) {
            shim::addValidationError("copyFromBuffer outside a buffer");
            return;
        }
        // memmove and not memcpy: source and destination may be the same buffer with overlapping
        // ranges.
        std::memmove(destination->bytes() + destinationOffset, source->bytes() + sourceOffset,
                     static_cast<size_t>(size));
    });
}

void BlitCommandEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source,
                                        uint64_t sourceOffset, uint64_t sourceBytesPerRow,
                                        uint64_t sourceBytesPerImage, const Size& sourceSize,
                                        const std::shared_ptr<Texture>& destination,
                                        uint64_t destinationSlice, uint64_t destinationLevel,
                                        const Origin& destinationOrigin) {
    if (logging()) {
        log("copyFromBufferToTexture " + describe(source.get()) + " " + number(sourceOffset) + " " +
            number(sourceBytesPerRow) + " " + number(sourceBytesPerImage) + " " + str(sourceSize) +
            " " + describe(destination.get()) + " " + number(destinationSlice) + " " +
            number(destinationLevel) + " " + str(destinationOrigin));
    }
    // Everything is captured by value, the sizes and origins too, since the caller's references
    // are long gone when this runs.
    addWork([=] {
        if (!source || !destination) return;
        const PixelFormatLayout layout = pixelFormatLayout(destination->pixelFormat());
        // Counts rows of blocks, rounded up: with blocks 4 pixels high, a height of 10 gives (10 +
        // 3) / 4 = 3 rows. For formats with a block height of 1 it is the pixel height.
        const uint64_t rows = (sourceSize.height + layout.blockHeight - 1) / layout.blockHeight;
        const uint64_t rowBytes =
            imageBytes(destination->pixelFormat(), static_cast<uint32_t>(sourceSize.width), 1);
        // The last row counts with its real bytes and not the full stride, so a tightly cut buffer
        // is accepted. With depth 1, 3 rows, a stride of 256 and rows of 40 bytes, 2 * 256 + 40 =
        // 552 bytes are needed, not 768. An empty region needs none, and the test for it keeps the
        // "- 1" terms from wrapping.
        const uint64_t needed = sourceSize.depth == 0 || rows == 0
                                    ? 0
                                    : (sourceSize.depth - 1) * sourceBytesPerImage +
                                          (rows - 1) * sourceBytesPerRow + rowBytes;
        if (sourceOffset > source->length() || needed > source->length() - sourceOffset) {
            shim::addValidationError("copyFromBuffer reads past " + describe(source.get()));
            return;
        }
        destination->replaceRegion(Region{destinationOrigin, sourceSize}, destinationLevel,
                                   destinationSlice, source->bytes() + sourceOffset,
                                   sourceBytesPerRow, sourceBytesPerImage);
    });
}

// The reverse of the copy above: texture pixels go into a buffer with the caller's row and image
// strides, and the bytes needed are worked out in the same way.
void BlitCommandEncoder::copyFromTexture(const std::shared_ptr<Texture>& source,
                                         uint64_t sourceSlice, uint64_t sourceLevel,
                                         const Origin& sourceOrigin, const Size& sourceSize,
                                         const std::shared_ptr<Buffer>& destination,
                                         uint64_t destinationOffset,
                                         uint64_t destinationBytesPerRow,
                                         uint64_t destinationBytesPerImage) {
    if (logging()) {
        log("copyFromTextureToBuffer " + describe(source.get()) + " " + number(sourceSlice) + " " +
            number(sourceLevel) + " " + str(sourceOrigin) + " " + str(sourceSize) + " " +
            describe(destination.get()) + " " + number(destinationOffset) + " " +
            number(destinationBytesPerRow) + " " + number(destinationBytesPerImage));
    }
    addWork([=] {
        if (!source || !destination) return;
        const PixelFormatLayout layout = pixelFormatLayout(source->pixelFormat());
        const uint64_t rows = (sourceSize.height + layout.blockHeight - 1) / layout.blockHeight;
        const uint64_t rowBytes =
            imageBytes(source->pixelFormat(), static_cast<uint32_t>(sourceSize.width), 1);
        const uint64_t needed = sourceSize.depth == 0 || rows == 0
                                    ? 0
                                    : (sourceSize.depth - 1) * destinationBytesPerImage +
                                          (rows - 1) * destinationBytesPerRow + rowBytes;
        // Besides the room in the buffer, the row stride is checked: with a stride shorter than a
        // row, each row would overwrite the end of the one before.
        if (destinationOffset > destination->length() ||
            needed > destination->length() - destinationOffset ||
            destinationBytesPerRow < rowBytes) {
            shim::addValidationError("copyFromTexture writes past " + describe(destination.get()));
            return;
        }
        source->getBytes(destination->bytes() + destinationOffset, destinationBytesPerRow,
                         destinationBytesPerImage, Region{sourceOrigin, sourceSize}, sourceLevel,
                         sourceSlice);
    });
}

// Copies through a temporary byte array rather than directly: getBytes() fills it and
// replaceRegion() writes it out. The whole region is therefore read before anything is written,
// which also holds when both sides are the same texture.
void BlitCommandEncoder::copyFromTexture(const std::shared_ptr<Texture>& source,
                                         uint64_t sourceSlice, uint64_t sourceLevel,
                                         const Origin& sourceOrigin, const Size& sourceSize,
                                         const std::shared_ptr<Texture>& destination,
                                         uint64_t destinationSlice, uint64_t destinationLevel,
                                         const Origin& destinationOrigin) {
    if (logging()) {
        log("copyFromTextureToTexture " + describe(source.get()) + " " + number(sourceSlice) + " " +
            number(sourceLevel) + " " + str(sourceOrigin) + " " + str(sourceSize) + " " +
            describe(destination.get()) + " " + number(destinationSlice) + " " +
            number(destinationLevel) + " " + str(destinationOrigin));
    }
    addWork([=] {
        if (!source || !destination) return;
        // The raw block bytes are carried over without conversion, so the formats may differ as
        // long as their blocks have the same size.
        if (pixelFormatLayout(source->pixelFormat()).bytesPerBlock !=
            pixelFormatLayout(destination->pixelFormat()).bytesPerBlock) {
            shim::addValidationError("copyFromTexture between formats of different sizes");
            return;
        }
        // Checked before the staging bytes are sized from the region.
        if (!source->inside(Region{sourceOrigin, sourceSize}, sourceLevel, sourceSlice)) {
            shim::addValidationError("getBytes outside " + describe(source.get()));
            return;
        }
        // The array is packed tightly: its row stride is one row of blocks and its image stride
        // one slice, with no padding between them.
        const uint64_t rowBytes =
            imageBytes(source->pixelFormat(), static_cast<uint32_t>(sourceSize.width), 1);
        const uint64_t image =
            imageBytes(source->pixelFormat(), static_cast<uint32_t>(sourceSize.width),
                       static_cast<uint32_t>(sourceSize.height));
        std::vector<uint8_t> bytes(static_cast<size_t>(image * sourceSize.depth));
        // The result of getBytes() is not looked at here; a failed read is recognised by the error
        // count having moved, and then the array's contents are not written to the destination.
        const uint64_t before = shim::validationErrors();
        source->getBytes(bytes.data(), rowBytes, image, Region{sourceOrigin, sourceSize},
                         sourceLevel, sourceSlice);
        if (shim::validationErrors() != before) return;
        destination->replaceRegion(Region{destinationOrigin, sourceSize}, destinationLevel,
                                   destinationSlice, bytes.data(), rowBytes, image);
    });
}

void BlitCommandEncoder::fillBuffer(const std::shared_ptr<Buffer>& buffer, Range range,
                                    uint8_t value) {
    if (logging()) {
        log("fillBuffer " + describe(buffer.get()) + " " + number(range.location) + " " +
            number(range.length) + " " + number(uint64_t(value)));
    }
    addWork([buffer, range, value] {
        // Same order of tests as in the buffer copy: the location first, then the length against
        // what is left after it, so that the sum is never formed.
        if (!buffer || range.location > buffer->length() ||
            range.length > buffer->length() - range.location) {
            shim::addValidationError("fillBuffer outside a buffer");
            return;
        }
        std::memset(buffer->bytes() + range.location, value, static_cast<size_t>(range.length));
    });
}

void BlitCommandEncoder::generateMipmapsForTexture(const std::shared_ptr<Texture>& texture) {
    if (logging()) log("generateMipmapsForTexture " + describe(texture.get()));
    addWork([texture] {
        // Other formats, and a null texture, are passed over without a validation error; the call
        // still shows in the log.
        if (texture && shim::fourByteColor(texture->pixelFormat())) texture->generateMipmaps();
    });
}

// Stands for one pass shared by several child encoders. It keeps the descriptor because every
// child is made from it.
ParallelRenderCommandEncoder::ParallelRenderCommandEncoder(
    std::shared_ptr<CommandBuffer> commandBuffer, const RenderPassDescriptor& descriptor)
    : CommandEncoder(std::move(commandBuffer), "parallel"), _descriptor(descriptor) {
    if (logging()) log("begin");
    // Queued once for the pass, at construction and thus before any child exists, so it runs ahead
    // of whatever is encoded afterwards.
    addWork([descriptor] { shim::clearAttachments(descriptor); });
}

// The kind "child" does two things: it prefixes the child's log lines, and it keeps the child's
// constructor from queueing a second clear.
std::shared_ptr<RenderCommandEncoder> ParallelRenderCommandEncoder::renderCommandEncoder() {
    if (logging()) log("renderCommandEncoder");
    return shim::makePooled<RenderCommandEncoder>(_commandBuffer, _descriptor, "child");
}

// ---- queues and command buffers ---------------------------------------------------------------

CommandQueue::CommandQueue(std::weak_ptr<Device> device)
    : _device(std::move(device)), _objectID(shim::nextObjectID()) {}

// The new command buffer holds a strong reference to this queue, so the queue outlives the buffers
// made from it. The queue itself must be owned by a shared_ptr.
std::shared_ptr<CommandBuffer> CommandQueue::commandBuffer() {
    return shim::makePooled<CommandBuffer>(shared_from_this());
}

CommandBuffer::CommandBuffer(std::shared_ptr<CommandQueue> queue)
    : _queue(std::move(queue)), _objectID(shim::nextObjectID()) {}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _status;
}

// Changes the status alone, and only from the initial one. The place in the running order is taken
// by commit().
void CommandBuffer::enqueue() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_status == CommandBufferStatus::NotEnqueued) _status = CommandBufferStatus::Enqueued;
}

void CommandBuffer::commit() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A second commit returns here, so a buffer is pushed once. The comparison relies on the
        // enumerators being declared in the order of a buffer's life.
        if (_status >= CommandBufferStatus::Committed) return;
        _status = CommandBufferStatus::Committed;
    }
    // The log takes a string: build none while it is off.
    if (shim::CallLog::isEnabled()) shim::CallLog::add("commandBuffer.commit");
    // The note records how many device objects had been made by this commit, so two notes can be
    // compared to see whether any were made in between.
    if (shim::CallLog::isEnabled() && shim::callLog().commitNotes) {
        shim::CallLog::add("device objects " + std::to_string(shim::deviceObjectsMade()));
    }
    // Pushed after the log lines are written, so "commandBuffer.commit" comes before anything the
    // buffer's own work logs. The status lock is already released: execute() takes it on the other
    // thread.
    shim::CompletionThread::instance().push(shared_from_this());
}

// Keeps the drawable until execute() has run the queued work, then presents it. Several are
// presented in the order given; a null one is logged but not stored.
void CommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) {
    if (shim::CallLog::isEnabled()) shim::CallLog::add("commandBuffer.presentDrawable");
    std::lock_guard<std::mutex> lock(_mutex);
    if (drawable) _drawables.push_back(std::move(drawable));
}

// To be called before commit(): execute() takes the list once, at its start.
void CommandBuffer::addScheduledHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _scheduledHandlers.push_back(std::move(handler));
}

// This list is taken after the work and the presents, so a scheduled handler may still add a
// completed handler to its own buffer.
void CommandBuffer::addCompletedHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _completedHandlers.push_back(std::move(handler));
}

// Blocks until the completion thread has marked the buffer Completed, so the buffer must be
// committed by then or later by another thread. A scheduled handler or work step of this buffer
// must not call it: it would wait for the very thread it runs on.
void CommandBuffer::waitUntilCompleted() {
    std::unique_lock<std::mutex> lock(_mutex);
    _completed.wait(lock, [this] { return _status == CommandBufferStatus::Completed; });
}

// Steps run in the order they were added, across all encoders of the buffer. A step should not
// hold a shared_ptr to this command buffer, as the two would keep each other alive until
// execution.
void CommandBuffer::addWork(Work work) {
    std::lock_guard<std::mutex> lock(_mutex);
    _work.push_back(std::move(work));
}

// The encoder gets a strong reference to this buffer, so the buffer lives at least as long as its
// encoders. The pass's clear is queued before this returns.
std::shared_ptr<RenderCommandEncoder> CommandBuffer::renderCommandEncoderWithDescriptor(
    const RenderPassDescriptor& descriptor) {
    return shim::makePooled<RenderCommandEncoder>(shared_from_this(), descriptor);
}

std::shared_ptr<ParallelRenderCommandEncoder>
CommandBuffer::parallelRenderCommandEncoderWithDescriptor(const RenderPassDescriptor& descriptor) {
    return shim::makePooled<ParallelRenderCommandEncoder>(shared_from_this(), descriptor);
}

std::shared_ptr<ComputeCommandEncoder> CommandBuffer::computeCommandEncoder() {
    return shim::makePooled<ComputeCommandEncoder>(shared_from_this());
}

std::shared_ptr<BlitCommandEncoder> CommandBuffer::blitCommandEncoder() {
    return shim::makePooled<BlitCommandEncoder>(shared_from_this());
}

// Runs the buffer on the completion thread, once for each commit. The lists are swapped into
// locals under the lock and walked without it, because handlers may call status() or the add
// functions, which take the same non-recursive mutex.
void CommandBuffer::execute() {
    PooledVector<Handler> scheduled;
    PooledVector<Work> work;
    PooledVector<std::shared_ptr<Drawable>> drawables;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _status = CommandBufferStatus::Scheduled;
        scheduled.swap(_scheduledHandlers);
        work.swap(_work);
        drawables.swap(_drawables);
    }
    // Handlers get a raw pointer. It stays valid during the call because the completion thread
    // holds a reference until execute() returns.
    for (Handler& handler : scheduled) handler(this);
    // Presents come after the last step, so a presented image already contains the pass's clears
    // and copies.
    for (auto& step : work) step();
    for (auto& drawable : drawables) drawable->present();
    // Lets go of the drawables before the completed handlers run, so this buffer no longer holds
    // them when a handler tells another thread that the frame is done.
    drawables.clear();
    PooledVector<Handler> completed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set in the same locked section that takes the handlers, and before they run, so a
        // completed handler that asks for the status reads Completed.
        _status = CommandBufferStatus::Completed;
        completed.swap(_completedHandlers);
    }
    for (Handler& handler : completed) handler(this);
    // Wakes every thread in waitUntilCompleted(), as more than one may be waiting on the same
    // buffer.
    _completed.notify_all();
}

} // namespace mtl
