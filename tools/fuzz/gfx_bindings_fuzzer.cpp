// libFuzzer target: script bytes, regions and counts from the input (JSON text, parsed by the
// script engine) through the graphics bindings' copies (the device's copyBuffersToTexture,
// copyTextureToBuffers and copyTexImagesToTexture, the command buffer's copyBuffersToTexture),
// bindDescriptorSet's offset forms, Buffer.update and CommandBuffer.updateBuffer. Every call runs
// on two recording devices: one called directly and one behind the device agent, whose render
// thread runs what was recorded before the next input. Buffers are typed arrays, DataViews,
// ArrayBuffers and data holders (live or destroyed) at offsets and lengths the input chooses;
// regions are plain objects or BufferTextureCopy records; textures and their views take sizes,
// levels, layers and formats from the input. Input that is not JSON is used as a string (every
// call must refuse it cleanly).
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_gfx_manual.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tools/fuzz/ScriptFeed.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingCommandBuffer;
using ks::gfx::test::RecordingDevice;

RecordingDevice* gDirect = nullptr;
RecordingDevice* gBackend = nullptr; // owned by the agent
ks::gfx::DeviceAgent* gAgent = nullptr;

// Sizes are bounded so that one input never asks for gigabytes; offsets, counts and regions are
// passed as the input gives them.
constexpr const char* FEED = R"((function (v, devices) {
    const o = (v !== null && typeof v === 'object' && !Array.isArray(v)) ? v : {};
    const num = (x, d) => (typeof x === 'number' && Number.isFinite(x) ? x : d);
    const obj = (x) => (x !== null && typeof x === 'object' && !Array.isArray(x) ? x : {});
    const attempt = (f) => { try { return f(); } catch (e) { return undefined; } };
    const KINDS = {u8: Uint8Array, i8: Int8Array, u16: Uint16Array, u32: Uint32Array,
                   i32: Int32Array, f32: Float32Array, f64: Float64Array};
    // Script bytes from a description {kind, total, offset, length, fill}; anything else as it is.
    const bytes = (e) => {
        if (e === null || typeof e !== 'object' || Array.isArray(e)) return e;
        const total = (num(e.total, 64) >>> 0) % 65536;
        const buffer = new ArrayBuffer(total);
        new Uint8Array(buffer).fill(num(e.fill, 90) & 255);
        if (e.kind === 'ab') return buffer;
        const Kind = KINDS[e.kind] || Uint8Array;
        const size = Kind.BYTES_PER_ELEMENT;
        const wanted = num(e.offset, 0) >>> 0;
        const offset = Math.min(wanted - (wanted % size), total - (total % size));
        const room = Math.floor((total - offset) / size);
        const length = Math.min(num(e.length, room) >>> 0, room);
        if (e.kind === 'dv') return new DataView(buffer, offset, length);
        const view = new Kind(buffer, offset, length);
        if (e.kind !== 'holder' && e.kind !== 'dead') return view;
        const holder = new jsb.JSBNativeDataHolder(view);
        if (e.kind === 'dead') holder.destroy();
        return holder;
    };
    const byteList = (x) => (Array.isArray(x) ? x.slice(0, 8).map(bytes) : bytes(x));
    const record = (r) => {
        const copy = new gfx.BufferTextureCopy();
        for (const k of Object.keys(obj(r))) attempt(() => { copy[k] = r[k]; });
        return copy;
    };
    const regions = Array.isArray(o.regions) ? o.regions.slice(0, 8) : o.regions;
    const records = Array.isArray(regions) && !o.plainRecords ? regions.map(record) : regions;
    const t = obj(o.texture);
    const side = (x, d) => (num(x, d) >>> 0) % 257;
    const count = (x) => (num(x, 1) >>> 0) % 9;
    const view = t.view !== undefined ? obj(t.view) : null;
    const b = obj(o.buffer);

    devices.forEach((device) => {
        const cmd = device.commandBuffer;
        const texture = attempt(() => device.createTexture({
            type: num(t.type, 1), usage: num(t.usage, 3), format: num(t.format, 35),
            width: side(t.width, 4), height: side(t.height, 4), depth: count(t.depth),
            layerCount: count(t.layers), levelCount: count(t.levels), flags: num(t.flags, 0),
            samples: num(t.samples, 1)}, false));
        const textureView = view && texture ? attempt(() => device.createTexture({
            texture, type: num(view.type, 1), format: num(view.format, num(t.format, 35)),
            baseLevel: num(view.baseLevel, 0), levelCount: num(view.levels, 1),
            baseLayer: num(view.baseLayer, 0), layerCount: num(view.layers, 1)}, true)) : null;
        const buffer = attempt(() => device.createBuffer({usage: num(b.usage, 1),
            memUsage: num(b.memUsage, 2), size: (num(b.size, 64) >>> 0) % 65536,
            stride: num(b.stride, 1)}, false));
        const bufferView = b.view !== undefined && buffer ? attempt(() => device.createBuffer({
            buffer, offset: num(obj(b.view).offset, 0), range: num(obj(b.view).range, 16)},
            true)) : null;
        const set = attempt(() => device.createDescriptorSet(
            {layout: device.createDescriptorSetLayout({})}));
        const pick = (name) => ({texture, view: textureView, buffer, set, null: null,
                                 none: undefined, number: 4096})[name];
        const target = o.target !== undefined ? pick(o.target) : (textureView || texture);
        const updated = o.updated !== undefined ? pick(o.updated) : (bufferView || buffer);
        const bound = o.bound !== undefined ? pick(o.bound) : set;

        attempt(() => device.copyBuffersToTexture(byteList(o.buffers), target, regions));
        attempt(() => device.copyTextureToBuffers(target, byteList(o.readBack), regions));
        attempt(() => device.copyTexImagesToTexture(byteList(o.images), target, regions));
        attempt(() => updated.update(bytes(o.update)));
        attempt(() => updated.update(bytes(o.update), num(o.updateSize, 0)));
        attempt(() => cmd.begin());
        attempt(() => cmd.copyBuffersToTexture(byteList(o.buffers), target, records));
        attempt(() => cmd.updateBuffer(updated, bytes(o.update)));
        attempt(() => cmd.bindDescriptorSet(num(o.set, 0), bound, byteList(o.offsets)));
        attempt(() => cmd.bindDescriptorSet(num(o.set, 0), bound, num(o.offsetCount, 0),
                                            bytes(o.offsetData)));
        attempt(() => cmd.end());
        attempt(() => device.flushCommands([cmd]));
    });
}))";

// What the recording backends kept of this input: the next one starts from nothing.
void forgetRecorded(RecordingDevice* device) {
    auto* cmd = static_cast<RecordingCommandBuffer*>(device->getCommandBuffer());
    cmd->commands.clear();
    cmd->setBinds.clear();
    cmd->boundSetTextures.clear();
    cmd->lastUpdate.clear();
    cmd->lastUpload = {};
    device->lastUpload = {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    gDirect = new RecordingDevice();
    gBackend = new RecordingDevice();
    gAgent = new ks::gfx::DeviceAgent(gBackend); // the process device, as in the engine
    if (!gDirect->initialize(ks::gfx::DeviceInfo()) || !gAgent->initialize(ks::gfx::DeviceInfo())) {
        std::fprintf(stderr, "the recording devices did not start\n");
        std::abort();
    }
    // The engine goes first: its wrappers let go of their objects before the devices go.
    fuzzfeed::start({register_all_kestrel, register_all_gfx, register_all_gfx_manual}, FEED,
                    "graphics", [] {
                        gAgent->destroy();
                        delete gAgent;
                        gAgent = nullptr;
                        gDirect->destroy();
                        delete gDirect;
                        gDirect = nullptr;
                        CallLog::clear();
                    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const se::Value value = fuzzfeed::valueOf(data, size);
    se::RootedObjectHandle devices(se::Object::createArrayObject(2));
    ks::gfx::Device* const both[2] = {gDirect, gAgent};
    for (uint32_t i = 0; i < 2; ++i) {
        se::Value device;
        if (!kit::toScript(both[i], &device)) std::abort();
        devices->setArrayElement(i, device);
    }
    // Collected now and then before the render thread runs what was recorded, so a command that
    // kept a pointer into script memory reads freed memory.
    fuzzfeed::call({value, se::Value(devices.get())}, 64);
    gAgent->getMessageQueue()->kickAndWait();
    forgetRecorded(gDirect);
    forgetRecorded(gBackend);
    CallLog::clear();
    return 0;
}
