#pragma once

// A small skeleton with drawable regions on middleware textures and two animations, built in
// code for the animation and cache tests and the cache benchmark.
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/AttachmentVertices.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <string>
#include <vector>

namespace kstest::spine {

struct RigSlot {
    int texture = 0; // real texture index of the region's middleware texture
    ::spine::BlendMode blend = ::spine::BlendMode_Normal;
    float red = 1, alpha = 1; // slot colour (other channels 1)
    bool dark = false;        // a dark colour (0.5, 0.25, 0) on the slot
    float size = 10;          // the region's width and height
    // Instead of a region, a clipping attachment "clip" over the left half of the regions
    // (arm-local x -20..0), ending at the last slot.
    bool clip = false;
};

inline uint16_t QUAD_INDICES[6] = {0, 1, 2, 2, 3, 0};

// Gives a region render vertices on a new middleware texture with that real texture index.
inline void giveVertices(::spine::RegionAttachment* region, int textureIndex) {
    region->setUVs(0, 0, 1, 1, false);
    region->updateOffset();
    auto* texture = new ks::middleware::Texture2D();
    texture->setRealTextureIndex(textureIndex);
    auto* vertices = new ::spine::AttachmentVertices(texture, 4, QUAD_INDICES, 6);
    for (int i = 0; i < 4; ++i) {
        vertices->_triangles->verts[i].u = region->getUVs()[size_t(i) * 2];
        vertices->_triangles->verts[i].v = region->getUVs()[size_t(i) * 2 + 1];
    }
    region->setRendererObject(vertices, ::spine::disposeAttachmentVertices);
}

// Bones "root" and "arm" (at 10, 0 under the root); slots "s0", "s1", ... on the arm, each with a
// region "r0", "r1", ... in the default skin. Animations: "move" (0.5 s, the arm's x from 0 to
// 30, so its world x is 10 + 60 t) and "turn" (0.25 s, the arm from 0 to 90 degrees).
inline ::spine::SkeletonData* buildRig(const std::vector<RigSlot>& slots) {
    SkeletonBuilder builder;
    builder.bone("root");
    builder.bone("arm", "root", 10, 0);
    ::spine::Skin& skin = builder.defaultSkin();
    std::vector<::spine::ClippingAttachment*> clipping;
    for (size_t i = 0; i < slots.size(); ++i) {
        const std::string slotName = "s" + std::to_string(i);
        const std::string regionName = "r" + std::to_string(i);
        if (slots[i].clip) {
            builder.slot(slotName.c_str(), "arm", "clip");
            auto* clip = new ::spine::ClippingAttachment("clip");
            for (float v : {-20.0F, -20.0F, 0.0F, -20.0F, 0.0F, 20.0F, -20.0F, 20.0F})
                clip->getVertices().add(v);
            clip->setWorldVerticesLength(8);
            skin.setAttachment(i, "clip", clip);
            clipping.push_back(clip);
            continue;
        }
        ::spine::SlotData& slot = builder.slot(slotName.c_str(), "arm", regionName.c_str());
        slot.setBlendMode(slots[i].blend);
        slot.getColor().set(slots[i].red, 1, 1, slots[i].alpha);
        if (slots[i].dark) {
            slot.setHasDarkColor(true);
            slot.getDarkColor().set(0.5F, 0.25F, 0, 1);
        }
        giveVertices(builder.region(skin, slotName.c_str(), regionName.c_str(), slots[i].size,
                                    slots[i].size),
                     slots[i].texture);
    }
    for (::spine::ClippingAttachment* clip : clipping)
        clip->setEndSlot(builder.data().getSlots()[builder.data().getSlots().size() - 1]);
    auto* move = new ::spine::TranslateTimeline(2);
    move->setBoneIndex(1);
    move->setFrame(0, 0, 0, 0);
    move->setFrame(1, 0.5F, 30, 0);
    builder.animation("move", 0.5F, {move});
    auto* turn = new ::spine::RotateTimeline(2);
    turn->setBoneIndex(1);
    turn->setFrame(0, 0, 0);
    turn->setFrame(1, 0.25F, 90);
    builder.animation("turn", 0.25F, {turn});
    return builder.take();
}

// Registers a rig under the key; the registry owns it.
inline ::spine::SkeletonData* registerRig(const std::string& key, const std::vector<RigSlot>& slots,
                                          std::vector<int32_t> textureIndices = {}) {
    ::spine::SkeletonData* data = buildRig(slots);
    ::spine::SkeletonDataMgr::getInstance()->addData(key, data, nullptr, nullptr, textureIndices);
    return data;
}

} // namespace kstest::spine
