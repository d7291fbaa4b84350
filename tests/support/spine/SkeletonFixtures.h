/*
 * Builds plain in-memory descriptions of skeletons, one small and varied, one sized by the caller,
 * and the atlas text for the regions their attachments use. Records refer to each other by
 * position in their lists, so reordering bones, slots, skins, constraints or events silently
 * points constraints, attachments and timelines at something else. The functions share no state,
 * and each returns a fresh value that a test may change. atlasFor reads the skins, so it has to be
 * called after the last attachment is in place.
 */
#pragma once

// Skeleton descriptions for the reader tests, benchmarks and fuzz seeds, and their atlas text.
#include "tests/support/spine/SkeletonDescription.h"

#include <set>
#include <string>

namespace kstest::spine {

// One description with every record, attachment and timeline kind.
inline SkeletonDesc fullSkeleton() {
    SkeletonDesc d;
    // The second value is the parent's index, and parents stand before their children: hand (3)
    // hangs on arm (2), arm on hip (1), hip on root (0).
    d.bones = {
        {"root"},
        {"hip", 0, 30, 1.5f, -2, 1.25f, 1, 5, 0, 10, 0, false},
        {"arm", 1, -15, 4, 0.5f, 1, 0.75f, 0, 2, 8, 3, false},
        {"hand", 2, 0, 8, 0, 1, 1, 0, 0, 3, 0, true},
        {"tail", 0, -45, -3, 0, 1, 1, 0, 0, 6, 1, false},
        {"target", 0, 0, 20, 5, 1, 1, 0, 0, 0, 4, false},
    };
    // The second value is a bone index, and the attachment name has to match a key that the
    // default skin holds for that slot. Slot 1 has its dark-colour flag on and is the one the
    // TwoColor timeline below animates.
    d.slots = {
        {"body", 1, {255, 128, 64, 255}, false, {0, 0, 0}, "body", 1},
        {"armSlot", 2, {255, 255, 255, 128}, true, {10, 20, 30}, "arm-mesh", 2},
        {"handSlot", 3, {255, 255, 255, 255}, false, {0, 0, 0}, "point", 3},
        {"hit", 0, {255, 255, 255, 255}, false, {0, 0, 0}, "box", 0},
        {"track", 0, {255, 255, 255, 255}, false, {0, 0, 0}, "path", 0},
        {"clipper", 0, {255, 255, 255, 255}, false, {0, 0, 0}, "clip", 0},
    };
    // Bones 2 and 3, arm and hand, reach for bone 5. The orders 0, 1 and 2 run through the three
    // constraint kinds as one sequence.
    d.ik = {{"aim", 0, false, {2, 3}, 5, 0.5f, 2, -1, true, true, true}};
    TransformDesc follow;
    follow.name = "follow";
    follow.order = 1;
    follow.skinRequired = true;
    follow.bones = {4};
    follow.target = 5;
    follow.local = true;
    follow.rotation = 10;
    follow.x = 1;
    follow.y = -1;
    follow.scaleX = 0.5f;
    follow.scaleY = 0.25f;
    follow.shearY = 3;
    follow.rotateMix = 0.5f;
    follow.translateMix = 0.25f;
    follow.scaleMix = 0.75f;
    follow.shearMix = 0;
    d.transform = {follow};
    PathDesc along;
    along.name = "along";
    along.order = 2;
    along.bones = {4};
    // A path constraint targets a slot, not a bone: this 4 is the slot "track", which shows the
    // path attachment, while the 4 in bones is the tail.
    along.target = 4;
    along.positionMode = 0;
    along.spacingMode = 1;
    along.rotateMode = 2;
    along.rotation = 12;
    along.position = 3;
    along.spacing = 4;
    along.rotateMix = 0.5f;
    along.translateMix = 0.25f;
    d.path = {along};

    SkinDesc base;
    base.name = "default";
    AttachmentDesc body;
    body.key = "body";
    body.x = 1;
    body.y = 2;
    body.rotation = 15;
    body.scaleX = 1.5f;
    body.scaleY = 0.5f;
    body.width = 20;
    body.height = 10;
    body.color = {255, 0, 128, 255};
    AttachmentDesc mesh;
    mesh.type = AttachmentDesc::Mesh;
    mesh.key = "arm-mesh";
    mesh.vertices = {0, 0, 8, 0, 8, 4, 0, 4};
    mesh.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh.triangles = {0, 1, 2, 2, 3, 0};
    // The hull counts coordinates, not vertices: four corners give 8.
    mesh.hull = 8;
    mesh.edges = {0, 2, 2, 4};
    mesh.width = 16;
    mesh.height = 8;
    AttachmentDesc weighted = mesh;
    weighted.key = "arm-weighted";
    // The copy brings the plain vertices of the mesh along; they are cleared because this mesh
    // takes its positions from the weighted list instead.
    weighted.vertices.clear();
    // One list per vertex, each entry a bone index, a position relative to that bone and a weight.
    // The weights of a vertex add up to 1: the middle one is half on bone 1, half on bone 2.
    weighted.weighted = {{{1, 0, 0, 1}}, {{1, 2, 0, 0.5f}, {2, 0, 0, 0.5f}}, {{2, 1, 1, 1}}};
    weighted.uvs = {0, 0, 1, 0, 1, 1};
    weighted.triangles = {0, 1, 2};
    weighted.hull = 6;
    weighted.edges = {};
    AttachmentDesc linked;
    linked.type = AttachmentDesc::LinkedMesh;
    linked.key = "arm-linked";
    // Using the parent's path means the linked mesh needs no atlas region of its own.
    linked.path = "arm-mesh";
    linked.parent = "arm-mesh";
    linked.inheritDeform = false;
    linked.width = 16;
    linked.height = 8;
    AttachmentDesc point;
    point.type = AttachmentDesc::Point;
    point.key = "point";
    point.x = 3;
    point.y = 4;
    point.rotation = 90;
    AttachmentDesc box;
    box.type = AttachmentDesc::BoundingBox;
    box.key = "box";
    box.vertices = {0, 0, 10, 0, 5, 8};
    AttachmentDesc path;
    path.type = AttachmentDesc::Path;
    path.key = "path";
    path.vertices = {-1, 0, 0, 0, 1, 0, 9, 0, 10, 0, 11, 0};
    // One length per three points of the path: six points, two lengths.
    path.lengths = {10, 20};
    path.closed = false;
    path.constantSpeed = false;
    AttachmentDesc clip;
    clip.type = AttachmentDesc::Clipping;
    clip.key = "clip";
    clip.name = "clip-named";
    clip.vertices = {0, 0, 0, 20, 20, 20, 20, 0};
    clip.endSlot = 2;
    // Pairs of slot index and attachment. Slot 1 holds three, told apart by their keys.
    base.attachments = {{0, body},  {1, mesh}, {1, weighted}, {1, linked},
                        {2, point}, {3, box},  {4, path},     {5, clip}};
    SkinDesc armored;
    armored.name = "armored";
    // Indices again: bone 3 is the hand, and each 0 is the first constraint of its kind, so aim,
    // follow and along.
    armored.bones = {3};
    armored.ik = {0};
    armored.transform = {0};
    armored.path = {0};
    AttachmentDesc armoredBody = body;
    armoredBody.name = "body-armored";
    armoredBody.path = "body";
    AttachmentDesc armoredArm = linked;
    armoredArm.key = "arm-mesh";
    // This key equals the parent's name, so the skin is needed to tell the parent in "default"
    // from the attachment itself.
    armoredArm.parentSkin = "default";
    armoredArm.inheritDeform = true;
    armored.attachments = {{0, armoredBody}, {1, armoredArm}};
    d.skins = {base, armored};

    // The event keys below refer to these by position, 0 for "step" and 1 for "sound".
    d.events = {{"step", 3, 1.5f, "left", "", 1, 0},
                {"sound", -7, 0, "", "boom.ogg", 0.5f, -0.25f}};

    using T = TimelineDesc;
    auto key = [](float time, std::vector<float> values, CurveDesc curve = {}) {
        KeyDesc k;
        k.time = time;
        k.values = std::move(values);
        k.curve = curve;
        return k;
    };
    const CurveDesc bezier{2, 0.25f, 0, 0.75f, 1};
    const CurveDesc stepped{1};
    AnimationDesc walk;
    walk.name = "walk";
    KeyDesc show;
    show.name = "body";
    // Names no attachment, so from 0.5 on the slot shows nothing.
    KeyDesc hide;
    hide.time = 0.5f;
    walk.timelines.push_back({T::Attachment, 0, 0, "", {show, hide}});
    walk.timelines.push_back(
        {T::Color, 0, 0, "", {key(0, {255, 0, 0, 255}, bezier), key(1, {0, 255, 0, 128})}});
    // Seven values a key: the light colour with alpha, then the dark colour without.
    walk.timelines.push_back(
        {T::TwoColor,
         1,
         0,
         "",
         {key(0, {255, 255, 255, 255, 255, 128, 0}, stepped), key(1, {0, 0, 0, 255, 1, 2, 3})}});
    // From -170 to 170 the plain difference is 340 degrees, but the short way round is 20, so this
    // pair exercises the wrap at 180.
    walk.timelines.push_back(
        {T::Rotate, 1, 0, "", {key(0, {10}, stepped), key(0.5f, {-170}), key(1, {170})}});
    walk.timelines.push_back({T::Translate, 2, 0, "", {key(0, {1, 2}, bezier), key(1, {3, 4})}});
    walk.timelines.push_back({T::Scale, 2, 0, "", {key(0, {1, 1}), key(1, {2, 0.5f})}});
    walk.timelines.push_back({T::Shear, 4, 0, "", {key(0, {0, 0}), key(1.5f, {10, -5})}});
    walk.timelines.push_back(
        {T::Ik, 0, 0, "", {key(0, {1, 0, 1, 0, 0}), key(1, {0.5f, 2, -1, 1, 1})}});
    walk.timelines.push_back(
        {T::Transform, 0, 0, "", {key(0, {1, 1, 1, 1}), key(1, {0.5f, 0.25f, 0, 0.75f})}});
    walk.timelines.push_back({T::PathPosition, 0, 0, "", {key(0, {0}), key(1, {5})}});
    walk.timelines.push_back({T::PathSpacing, 0, 0, "", {key(0, {1})}});
    walk.timelines.push_back({T::PathMix, 0, 0, "", {key(0, {1, 1}), key(2, {0.5f, 0})}});
    // Three shapes of deform key: no values at all, a run starting inside the array, and the full
    // array. The partial one covers coordinates 2 to 5, the second and third vertex.
    KeyDesc setupKey;
    KeyDesc partial = key(0.5f, {1, 2, 3, 4});
    partial.start = 2;
    // Each value is the mesh's own coordinate plus 1: 0, 0, 8, 0 becomes 1, 1, 9, 1.
    KeyDesc whole = key(1, {1, 1, 9, 1, 9, 5, 1, 5});
    walk.timelines.push_back({T::Deform, 1, 0, "arm-mesh", {setupKey, partial, whole}});
    walk.timelines.push_back({T::Deform, 1, 0, "arm-weighted", {key(0, {1, 1}), key(2.5f, {})}});
    KeyDesc swap;
    // Slot 2 moves two places down, which gives the order 2, 0, 1, 3, 4, 5. The later key has no
    // offsets and restores the setup order.
    swap.offsets = {{2, -2}};
    KeyDesc none;
    none.time = 1;
    walk.timelines.push_back({T::DrawOrder, 0, 0, "", {swap, none}});
    // Two values suffice here because "step" has no audio file; "sound" has one, so its key adds
    // volume and balance.
    KeyDesc step = key(0.25f, {3, 1.5f});
    step.event = 0;
    KeyDesc bang = key(0.75f, {7, -2, 0.5f, -0.25f});
    bang.event = 1;
    bang.hasString = true;
    bang.string = "bang";
    walk.timelines.push_back({T::Event, 0, 0, "", {step, bang}});
    AnimationDesc idle;
    idle.name = "idle";
    idle.timelines.push_back({T::Rotate, 0, 0, "", {key(0, {5})}});
    // Has no timelines, for the case of an animation without content.
    AnimationDesc empty;
    empty.name = "empty";
    d.animations = {walk, idle, empty};
    return d;
}

// A chain of bones, each keyed by every animation.
inline SkeletonDesc largeSkeleton(int bones, int animations) {
    SkeletonDesc d;
    for (int i = 0; i < bones; ++i) {
        BoneDesc bone;
        bone.name = "bone" + std::to_string(i);
        // Gives the first bone -1, meaning no parent, and hangs each other bone on the one before
        // it.
        bone.parent = i - 1;
        bone.x = 2;
        bone.rotation = float(i % 7);
        bone.length = 2;
        d.bones.push_back(bone);
    }
    // Sits on bone 0, so the caller must ask for at least one bone.
    d.slots.push_back({"slot", 0, {255, 255, 255, 255}, false, {0, 0, 0}, "", 0});
    for (int a = 0; a < animations; ++a) {
        AnimationDesc animation;
        animation.name = "animation" + std::to_string(a);
        for (int b = 0; b < bones; ++b) {
            TimelineDesc rotate{TimelineDesc::Rotate, b, 0, "", {}};
            TimelineDesc translate{TimelineDesc::Translate, b, 0, "", {}};
            for (int k = 0; k < 4; ++k) {
                KeyDesc key;
                key.time = float(k) * 0.25f;
                key.curve = {2, 0.25f, 0, 0.75f, 1};
                // Stays within -180 to 179: key 3 of bone 250 gives 385, wrapped to 25, then -155.
                key.values = {float((k * 45 + b) % 360) - 180};
                rotate.keys.push_back(key);
                // The same key object serves both timelines, so only the values are replaced; time
                // and curve carry over.
                key.values = {float(k), float(b % 3)};
                translate.keys.push_back(key);
            }
            animation.timelines.push_back(rotate);
            animation.timelines.push_back(translate);
        }
        d.animations.push_back(animation);
    }
    return d;
}

// A 16 x 16 region for every region and mesh path of the description.
inline std::string atlasFor(const SkeletonDesc& d) {
    // A set, since attachments may share a path and the atlas should name it once. For
    // fullSkeleton six drawable attachments come down to three regions: arm-mesh, arm-weighted and
    // body.
    std::set<std::string> paths;
    for (const SkinDesc& skin : d.skins) {
        for (const auto& [slot, a] : skin.attachments) {
            if (a.type != AttachmentDesc::Region && a.type != AttachmentDesc::Mesh &&
                a.type != AttachmentDesc::LinkedMesh) {
                continue;
            }
            // The path wins over the name, and the name over the key.
            const std::string name = a.name.empty() ? a.key : a.name;
            paths.insert(a.path.empty() ? name : a.path);
        }
    }
    std::string text =
        "skeleton.png\nsize: 256, 256\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n";
    int i = 0;
    for (const std::string& path : paths) {
        // Sixteen columns of 16 pixels fill the page width, so region 17 lands at 16, 16. The page
        // has room for 256 regions.
        text += path + "\n  rotate: false\n  xy: " + std::to_string((i % 16) * 16) + ", " +
                std::to_string((i / 16) * 16) +
                "\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n  index: -1\n";
        ++i;
    }
    return text;
}

} // namespace kstest::spine
