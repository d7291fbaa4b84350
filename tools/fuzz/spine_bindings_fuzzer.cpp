// libFuzzer target: the input up to its first zero byte is atlas text, the rest a binary skeleton;
// a script builds the atlas and a reader through the skeletal-animation bindings, reads the
// skeleton, and walks every list, finder, skin and attachment of what it read, then poses and
// hit-tests a skeleton in every skin. Input without a zero byte is all atlas text and no bytes.
// The same rest, as text, goes to spine.initSkeletonData as JSON with the atlas text and a texture
// map of middleware textures under the atlas's page names; what registers is posed and disposed.
#include "kestrel/bindings/auto/jsb_editor_support_auto.h"
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

se::ScriptEngine* gEngine = nullptr;
se::Object* gWalk = nullptr;

constexpr const char* WALK = R"((function (text, bytes, json) {
    const atlas = new spine.TextureAtlas(text, text.length, '', null, false);
    atlas.getPages().forEach((p) => p.name);
    // Registered data: a map of the pages' names (a number under a .png key when the text's
    // length is odd: the refused map), then the same data fetched, posed and disposed.
    const textures = {other: 5};
    atlas.getPages().forEach((p, i) => {
        const t = new middleware.Texture2D();
        t.setRealTextureIndex(i);
        textures[p.name] = t;
    });
    if (text.length % 2) textures['odd.png'] = 1;
    const registered = spine.initSkeletonData('fuzz', json, text, textures, 1);
    if (registered) {
        spine.retainSkeletonData('fuzz');
        const posed = new spine.Skeleton(registered);
        posed.setToSetupPose();
        posed.updateWorldTransform();
        posed.getBounds({}, {}, []);
        posed.slots.forEach((slot) => {
            const a = slot.getAttachment();
            if (a instanceof spine.RegionAttachment) a.computeWorldVertices(slot.bone, [], 0, 2);
            else if (a instanceof spine.VertexAttachment) {
                const out = new Float32Array(a.worldVerticesLength);
                a.computeWorldVertices(slot, 0, out, a.worldVerticesLength, 0, 2);
            }
        });
        if (registered.defaultSkin) registered.defaultSkin.getAttachments();
    }
    spine.disposeSkeletonData('fuzz');
    const reader = new spine.SkeletonBinary(atlas);
    const data = reader.readSkeletonData(bytes);
    reader.getError();
    if (!data) return;
    const lists = ['bones', 'slots', 'skins', 'events', 'animations', 'ikConstraints',
                   'transformConstraints', 'pathConstraints'];
    const finders = {bones: ['findBone', 'findBoneIndex'], slots: ['findSlot', 'findSlotIndex'],
                     skins: ['findSkin'], events: ['findEvent'], animations: ['findAnimation'],
                     ikConstraints: ['findIkConstraint'],
                     transformConstraints: ['findTransformConstraint'],
                     pathConstraints: ['findPathConstraint', 'findPathConstraintIndex']};
    [data.name, data.version, data.hash, data.x, data.width, data.fps, data.imagesPath,
     data.audioPath, data.defaultSkin];
    for (const list of lists) {
        for (const item of data[list]) {
            const name = item.name !== undefined ? item.name : (item.data ? item.data.name : '');
            for (const finder of finders[list]) data[finder](name === null ? '' : name);
        }
    }
    const slots = data.slots;
    const attachments = [];
    for (const skin of data.skins) {
        [skin.name, skin.bones, skin.constraints];
        slots.forEach((slot, i) => {
            const a = skin.getAttachment(i, slot.attachmentName);
            if (a) attachments.push(a);
        });
    }
    const sk = new spine.Skeleton(data);
    const bounds = new spine.SkeletonBounds();
    for (const skin of [null].concat(data.skins)) {
        sk.skin = skin;
        sk.setToSetupPose();
        sk.updateWorldTransform();
        bounds.update(sk, true);
        bounds.containsPoint(0, 0);
        bounds.intersectsSegment(-10, -10, 10, 10);
        sk.slots.forEach((slot) => {
            const a = sk.getAttachment(slot.data.name, slot.data.attachmentName);
            if (a) attachments.push(a);
            if (a instanceof spine.BoundingBoxAttachment) {
                const polygon = bounds.getPolygon(a);
                if (polygon) bounds.containsPoint(polygon, 1, 1);
            }
        });
        sk._updateCache;
        sk.drawOrder;
    }
    for (const a of attachments) {
        [a.name, a.getRefCount()];
        a.copy();
        if (a instanceof spine.VertexAttachment) {
            [a.id, a.bones, a.vertices, a.worldVerticesLength, a.deformAttachment];
        }
        if (a instanceof spine.MeshAttachment) {
            [a.path, a.regionUVs, a.uvs, a.triangles, a.edges, a.color.r, a.getParentMesh()];
            a.newLinkedMesh();
        } else if (a instanceof spine.RegionAttachment) {
            [a.offset, a.uvs, a.rendererObject, a.color.g];
            a.updateOffset();
        } else if (a instanceof spine.PathAttachment) {
            [a.lengths, a.closed, a.constantSpeed];
        } else if (a instanceof spine.PointAttachment) {
            if (sk.bones.length) a.computeWorldRotation(sk.bones[0]);
        } else if (a instanceof spine.ClippingAttachment) {
            a.endSlot;
        }
    }
    const sum = new spine.Skin('sum');
    for (const skin of data.skins) {
        sum.addSkin(skin);
        new spine.Skin('copy').copySkin(skin);
    }
}))";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_editor_support);
    gEngine->addRegisterCallback(register_all_spine);
    gEngine->addRegisterCallback(register_all_spine_manual);
    se::Value walk;
    if (!gEngine->start() || !gEngine->evalString(WALK, 0, &walk) || !walk.isObject()) {
        std::fprintf(stderr, "the skeletal-animation bindings did not start\n");
        std::abort();
    }
    gWalk = walk.toObject();
    gWalk->root();
    gWalk->incRef();
    // The owner registry is made on first use; made now, it outlives the engine torn down at
    // exit below (statics made later would be gone before the engine's clean-up reaches them).
    jsb_spine::isScriptOwned(nullptr);
    std::atexit([] {
        gWalk->unroot();
        gWalk->decRef();
        gWalk = nullptr;
        delete gEngine;
        gEngine = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1U << 20)) return 0;
    const auto* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textLength = split ? static_cast<size_t>(split - data) : size;
    const uint8_t* skeleton = split ? split + 1 : data + size;
    se::Value text(std::string(reinterpret_cast<const char*>(data), textLength));
    se::Value json(std::string(reinterpret_cast<const char*>(skeleton),
                               static_cast<size_t>(data + size - skeleton)));
    se::Value bytes;
    if (!kit::bytesToScript(skeleton, static_cast<size_t>(data + size - skeleton), &bytes)) {
        return 0;
    }
    se::Value result;
    gWalk->call({text, bytes, json}, nullptr, &result);
    gEngine->clearException();
    // Every input's objects go, so finalizers and runtime frees run against each other.
    gEngine->garbageCollect();
    return 0;
}
