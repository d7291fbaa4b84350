/*
 * Packs the lights that light culling asks for into one buffer, one fixed-size element per
 * distinct light, and gives out byte offsets into it. collectLights runs each queried light
 * through addLight, stores the offset in its culled list and then copies it to the draw queues.
 * upload sends the filled elements to the GPU, so it has to follow collection. bindToLocalSets
 * points the submodels' descriptor sets at a view of one element, and the offset tells the
 * elements apart. reset empties the list between collections but keeps the buffer and its
 * capacity.
 */
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <cstring>

namespace ks::render {

namespace {
// Stands for no light offset, no culled list and no descriptor binding alike.
constexpr uint32_t NO_ENTRY = 0xFFFFFFFFU;
} // namespace

// Without a light buffer (a layout lacking the forward-light block) no light has an element.
uint32_t ForwardLightData::addLight(const scene::Light* light, bool hdr,
                                    const scene::Shadows* shadows, float exposure) {
    if (lightBuffer == nullptr || light == nullptr || elementSize == 0) return NO_ENTRY;
    auto known = slotOf.lower_bound(light);
    // A light asked for twice keeps its first offset, and its record is not filled again.
    if (known != slotOf.end() && known->first == light) return known->second * elementSize;
    if (lights.size() >= capacity) {
        rebindNeeded = true;
        capacity *= 2;
        lightBuffer->resize(elementSize * capacity);
        gfx::BufferViewInfo view;
        view.buffer = lightBuffer.get();
        view.offset = 0;
        view.range = elementSize;
        // The view spans a single element whatever the capacity, and growth replaces it, hence the
        // rebind flag.
        firstElementView = device->createBuffer(view);
        bytes.resize(static_cast<size_t>(elementSize) * capacity, 0);
        lights.reserve(capacity);
        slotOf.reserve(capacity);
        // Reserving may move the map's storage, so the insertion hint is looked up again.
        known = slotOf.lower_bound(light);
    }
    const auto slot = static_cast<uint32_t>(lights.size());
    lights.push_back(light);
    slotOf.emplace_hint(known, light, slot);

    char* element = bytes.data() + static_cast<size_t>(slot) * elementSize;
    const size_t size = std::min<size_t>(sizeof(ForwardLightRecord), elementSize);
    ForwardLightRecord record;
    // The fill writes only what the light's type defines, so the record starts from the element's
    // current bytes, which reset zeroed. The size is the smaller of record and element, so neither
    // is overrun.
    std::memcpy(&record, element, size);
    fillForwardLightRecord(*light, hdr, shadows, record, exposure);
    std::memcpy(element, &record, size);
    // In bytes: with 256-byte elements the third light, slot 2, gets 512.
    return slot * elementSize;
}

void ForwardLightData::reset() {
    std::fill(bytes.begin(), bytes.end(), 0);
    lights.clear();
    slotOf.clear();
}

void ForwardLightData::collectLights(FrameCulling& culling, bool hdr,
                                     const scene::Shadows* shadows) {
    for (const auto& [scene, queries] : culling.lightCullingQueries) {
        for (const auto& [key, index] : queries) {
            const scene::Camera* camera = key.camera;
            if (camera == nullptr && key.probe != nullptr) camera = key.probe->getCamera();
            // The exposure comes from the query's camera, else its probe's camera, else it is 1.
            const float exposure = camera != nullptr ? camera->getExposure() : 1.0F;
            const uint32_t offset = addLight(key.shadingLight, hdr, shadows, exposure);
            culling.lightCulledLists.at(index).lightOffset = offset;
        }
    }
    // Needs the loop above to be finished, as it reads the offsets stored there.
    for (const auto& [vertex, query] : culling.sceneQueries) {
        if (query.lightCulledIndex == NO_ENTRY) continue;
        culling.drawQueues.at(query.drawQueueIndex).lightIndex =
            culling.lightCulledLists.at(query.lightCulledIndex).lightOffset;
    }
}

void ForwardLightData::upload(gfx::CommandBuffer* commandBuffer) {
    if (lightBuffer == nullptr || lights.empty()) return;
    // Only the used front of the array is sent: three 256-byte elements make 768 bytes, whatever
    // the capacity.
    commandBuffer->updateBuffer(lightBuffer.get(), bytes.data(),
                                elementSize * static_cast<uint32_t>(lights.size()));
}

void ForwardLightData::bindToLocalSets(const FrameCulling& frameCulling) {
    if (firstElementView == nullptr || binding == NO_ENTRY) return;
    // No light-culling query has ever run: the local sets need no light view.
    if (frameCulling.lightCulledLists.empty()) return;
    for (const auto& [renderScene, queries] : frameCulling.cullingQueries) {
        if (renderScene == nullptr) continue;
        for (const auto& model : renderScene->getModels()) {
            for (const auto& subModel : model->getSubModels()) {
                gfx::DescriptorSet* set = subModel->getDescriptorSet();
                if (set == nullptr) continue;
                // Sets that already hold the current view are skipped unless the buffer has grown.
                if (rebindNeeded || set->getBuffer(binding, 0) != firstElementView.get()) {
                    set->bindBuffer(binding, firstElementView.get(), 0);
                    set->update();
                }
            }
        }
    }
    // Cleared only after the walk; the early returns leave it set for a later call.
    rebindNeeded = false;
}

} // namespace ks::render
