#pragma once

// An in-code skeleton description that the binary and JSON writers serialise, so that tests,
// benchmarks and fuzz seeds have skeleton files of our own making.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kstest::spine {

struct CurveDesc {
    int type = 0; // 0 linear, 1 stepped, 2 Bézier
    float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
};

using Rgba = std::array<uint8_t, 4>;

struct BoneDesc {
    std::string name;
    int parent = -1;
    float rotation = 0, x = 0, y = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0, length = 0;
    int transformMode = 0;
    bool skinRequired = false;
};

struct SlotDesc {
    std::string name;
    int bone = 0;
    Rgba color{255, 255, 255, 255};
    bool hasDark = false;
    std::array<uint8_t, 3> dark{0, 0, 0};
    std::string attachment;
    int blend = 0;
};

struct IkDesc {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0;
    float mix = 1, softness = 0;
    int bend = 1;
    bool compress = false, stretch = false, uniform = false;
};

struct TransformDesc {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0;
    bool local = false, relative = false;
    float rotation = 0, x = 0, y = 0, scaleX = 0, scaleY = 0, shearY = 0;
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
};

struct PathDesc {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0; // a slot
    int positionMode = 1, spacingMode = 0, rotateMode = 0;
    float rotation = 0, position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
};

// One influence of a weighted vertex.
struct Influence {
    int bone;
    float x, y, weight;
};

struct AttachmentDesc {
    enum Type { Region = 0, BoundingBox, Mesh, LinkedMesh, Path, Point, Clipping };
    Type type = Region;
    std::string key;  // the name in the skin
    std::string name; // empty: the key
    std::string path; // empty: the name
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 32, height = 32;
    Rgba color{255, 255, 255, 255};
    // Unweighted x, y pairs, or per vertex its influences.
    std::vector<float> vertices;
    std::vector<std::vector<Influence>> weighted;
    std::vector<float> uvs;
    std::vector<uint16_t> triangles, edges;
    int hull = 0;
    std::string parentSkin, parent;
    bool inheritDeform = true;
    bool closed = false, constantSpeed = true;
    std::vector<float> lengths;
    int endSlot = 0;

    size_t vertexCount() const { return weighted.empty() ? vertices.size() / 2 : weighted.size(); }
};

struct SkinDesc {
    std::string name;
    std::vector<int> bones, ik, transform, path;
    std::vector<std::pair<int, AttachmentDesc>> attachments; // slot index, attachment
};

struct EventDesc {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue, audio;
    float volume = 1, balance = 0;
};

struct KeyDesc {
    float time = 0;
    std::vector<float> values; // the key's numbers, by timeline kind
    std::string name;          // attachment keys
    CurveDesc curve;
    int start = 0; // deform: offset of values; no values means the setup pose
    std::vector<std::pair<int, int>> offsets; // draw order: slot, offset
    int event = 0;
    bool hasString = false;
    std::string string;
};

struct TimelineDesc {
    enum Kind {
        Attachment,
        Color,
        TwoColor,
        Rotate,
        Translate,
        Scale,
        Shear,
        Ik,
        Transform,
        PathPosition,
        PathSpacing,
        PathMix,
        Deform,
        DrawOrder,
        Event
    };
    Kind kind;
    int index = 0;          // slot, bone or constraint
    int skin = 0;           // deform
    std::string attachment; // deform
    std::vector<KeyDesc> keys;
};

struct AnimationDesc {
    std::string name;
    std::vector<TimelineDesc> timelines;
};

struct SkeletonDesc {
    std::string hash = "h4sh", version = "3.8.99";
    float x = -1, y = -2, width = 30, height = 40;
    bool nonessential = true;
    float fps = 24;
    std::string images = "./images/", audio = "./audio/";
    std::vector<BoneDesc> bones;
    std::vector<SlotDesc> slots;
    std::vector<IkDesc> ik;
    std::vector<TransformDesc> transform;
    std::vector<PathDesc> path;
    std::vector<SkinDesc> skins; // a skin named "default" must come first
    std::vector<EventDesc> events;
    std::vector<AnimationDesc> animations;
};

} // namespace kstest::spine
