/*
 * Turns one in-memory skeleton description into a single JSON string, built by appending text
 * instead of through a JSON library. The helpers in detail each render one small piece (a number,
 * a quoted string, a list, a curve, an attachment), and writeJson strings them together section by
 * section. The description links its parts by index while the JSON links them by name, so most of
 * the work is looking up names in the same description. Commas and brackets are placed by hand:
 * optional fields bring their own leading comma, and the opening text of a section also closes the
 * section before it.
 */
#pragma once

// Writes a skeleton description in the JSON skeleton form.
#include "tests/support/spine/SkeletonDescription.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kstest::spine {

namespace detail {

// Nine significant digits are enough for a finite float to survive the trip to text and back
// unchanged, while %g keeps simple values short: 1.0f gives 1 and 0.1f gives 0.100000001. The
// longest such text, with sign, point and exponent, fits easily in 32 bytes.
inline std::string num(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", double(v));
    return buffer;
}

// Escapes just the double quote and the backslash and copies other bytes through as they are, so
// UTF-8 text passes unchanged but control characters must not occur in the input. The result
// includes the surrounding quotes, so callers add none.
inline std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes two lowercase digits per byte, high half first, so the bytes 255, 128, 0 become ff8000.
// The caller must supply at least count readable bytes and adds the quotes itself.
inline std::string hex(const uint8_t* bytes, int count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A comma goes before each element except the first, so an empty vector gives [] and there is no
// trailing comma, which JSON forbids.
inline std::string numbers(const std::vector<float>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + num(values[i]);
    return out + "]";
}

// Same layout as numbers(), but for element types std::to_string accepts, so large integers are
// not rounded to nine digits.
template <typename T>
std::string integers(const std::vector<T>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

// Unweighted attachments give their coordinates directly. Weighted ones are flattened into one run
// per vertex: the influence count, then bone, x, y and weight for each influence. A vertex bound
// to bone 3 at (1, 2) with weight 1 becomes 1,3,1,2,1. A non-empty weighted list takes precedence,
// and a.vertices is then ignored.
inline std::string vertices(const AttachmentDesc& a) {
    if (a.weighted.empty()) return numbers(a.vertices);
    std::vector<float> flat;
    for (const auto& vertex : a.weighted) {
        // The count has to come first, because it is what tells a reader where this vertex ends
        // and the next begins.
        flat.push_back(float(vertex.size()));
        for (const Influence& i : vertex) {
            flat.push_back(float(i.bone));
            flat.push_back(i.x);
            flat.push_back(i.y);
            flat.push_back(i.weight);
        }
    }
    return numbers(flat);
}

// Returns a fragment that starts with a comma, ready to follow other fields in an open key object.
// Type 1 is stepped, and type 2 spreads its four control values over curve, c2, c3 and c4. Other
// types return nothing, so such a key has no curve field.
inline std::string curve(const CurveDesc& c) {
    if (c.type == 1) return ",\"curve\":\"stepped\"";
    if (c.type == 2) {
        return ",\"curve\":" + num(c.cx1) + ",\"c2\":" + num(c.cy1) + ",\"c3\":" + num(c.cx2) +
               ",\"c4\":" + num(c.cy2);
    }
    return "";
}

// Renders one attachment as a complete object. The skeleton is needed just to turn a clipping
// attachment's end slot index into a slot name.
inline std::string attachment(const SkeletonDesc& d, const AttachmentDesc& a) {
    // Indexed directly by a.type, so the order here must match the enumerator values in
    // AttachmentDesc.
    static const char* const types[] = {"region", "boundingbox", "mesh",    "linkedmesh",
                                        "path",   "point",       "clipping"};
    std::string o = "{\"type\":\"" + std::string(types[a.type]) + "\"";
    // The name is left out when empty, so the skin's key is then the one name the output holds for
    // this attachment.
    if (!a.name.empty()) o += ",\"name\":" + quote(a.name);
    // Built ahead of the switch because several cases share it. It comes from the attachment's
    // vertexCount() and not from the length of the vertices array, which for weighted data also
    // holds counts, bones and weights.
    const std::string vertexCount = ",\"vertexCount\":" + std::to_string(a.vertexCount());
    switch (a.type) {
    case AttachmentDesc::Region:
        if (!a.path.empty()) o += ",\"path\":" + quote(a.path);
        o += ",\"x\":" + num(a.x) + ",\"y\":" + num(a.y) + ",\"rotation\":" + num(a.rotation) +
             ",\"scaleX\":" + num(a.scaleX) + ",\"scaleY\":" + num(a.scaleY) +
             ",\"width\":" + num(a.width) + ",\"height\":" + num(a.height) + ",\"color\":\"" +
             hex(a.color.data(), 4) + "\"";
        break;
    case AttachmentDesc::BoundingBox:
    case AttachmentDesc::Clipping:
        o += vertexCount + ",\"vertices\":" + vertices(a);
        // The end slot is looked up without a range check, so a clipping attachment must hold a
        // valid slot index.
        if (a.type == AttachmentDesc::Clipping)
            o += ",\"end\":" + quote(d.slots[size_t(a.endSlot)].name);
        break;
    case AttachmentDesc::Mesh:
        if (!a.path.empty()) o += ",\"path\":" + quote(a.path);
        o += ",\"color\":\"" + hex(a.color.data(), 4) + "\",\"uvs\":" + numbers(a.uvs) +
             ",\"triangles\":" + integers(a.triangles) + ",\"vertices\":" + vertices(a) +
             ",\"hull\":" + std::to_string(a.hull) + ",\"edges\":" + integers(a.edges) +
             ",\"width\":" + num(a.width) + ",\"height\":" + num(a.height);
        break;
    case AttachmentDesc::LinkedMesh:
        if (!a.path.empty()) o += ",\"path\":" + quote(a.path);
        // A linked mesh writes no geometry of its own, just its parent's name and the size and
        // colour fields.
        o += ",\"color\":\"" + hex(a.color.data(), 4) + "\",\"parent\":" + quote(a.parent) +
             ",\"deform\":" + (a.inheritDeform ? "true" : "false") + ",\"width\":" + num(a.width) +
             ",\"height\":" + num(a.height);
        // The skin field appears just when a parent skin is named.
        if (!a.parentSkin.empty()) o += ",\"skin\":" + quote(a.parentSkin);
        break;
    case AttachmentDesc::Path:
        // The explicit std::string is required: two string literals or char pointers cannot be
        // joined with +, so one operand has to be a string first. The same wrapper recurs below
        // wherever a separator is picked with ?:.
        o += std::string(",\"closed\":") + (a.closed ? "true" : "false") +
             ",\"constantSpeed\":" + (a.constantSpeed ? "true" : "false") + vertexCount +
             ",\"vertices\":" + vertices(a) + ",\"lengths\":" + numbers(a.lengths);
        break;
    case AttachmentDesc::Point:
        o += ",\"x\":" + num(a.x) + ",\"y\":" + num(a.y) + ",\"rotation\":" + num(a.rotation);
        break;
    }
    return o + "}";
}

} // namespace detail

// Sections are written in a fixed order: skeleton, bones, slots, ik, transform, path, skins,
// events, animations. Arrays and maps are written even when empty. Indices in the description are
// used without range checks, so slots, bones, constraints, skins and events that are referred to
// must exist in d.
inline std::string writeJson(const SkeletonDesc& d) {
    using namespace detail;
    std::string o = "{\"skeleton\":{\"hash\":" + quote(d.hash) + ",\"spine\":" + quote(d.version) +
                    ",\"x\":" + num(d.x) + ",\"y\":" + num(d.y) + ",\"width\":" + num(d.width) +
                    ",\"height\":" + num(d.height) + ",\"fps\":" + num(d.fps) +
                    ",\"images\":" + quote(d.images) + ",\"audio\":" + quote(d.audio) + "},\n";
    // Indexed by transformMode, so the order must follow that enumeration. The blend, position,
    // spacing and rotate tables further down depend on their enumerations in the same way.
    static const char* const modes[] = {"normal", "onlyTranslation", "noRotationOrReflection",
                                        "noScale", "noScaleOrReflection"};
    o += "\"bones\":[";
    for (size_t i = 0; i < d.bones.size(); ++i) {
        const BoneDesc& b = d.bones[i];
        o += std::string(i ? ",\n" : "") + "{\"name\":" + quote(b.name);
        // A negative parent marks a root bone, which gets no parent field. Others refer to the
        // parent by name, so bone names need to be unique for the link to be clear.
        if (b.parent >= 0) o += ",\"parent\":" + quote(d.bones[size_t(b.parent)].name);
        o += ",\"rotation\":" + num(b.rotation) + ",\"x\":" + num(b.x) + ",\"y\":" + num(b.y) +
             ",\"scaleX\":" + num(b.scaleX) + ",\"scaleY\":" + num(b.scaleY) +
             ",\"shearX\":" + num(b.shearX) + ",\"shearY\":" + num(b.shearY) +
             ",\"length\":" + num(b.length) + ",\"transform\":\"" + modes[b.transformMode] +
             "\",\"skin\":" + (b.skinRequired ? "true" : "false") + "}";
    }
    static const char* const blends[] = {"normal", "additive", "multiply", "screen"};
    o += "],\n\"slots\":[";
    for (size_t i = 0; i < d.slots.size(); ++i) {
        const SlotDesc& s = d.slots[i];
        o += std::string(i ? ",\n" : "") + "{\"name\":" + quote(s.name) +
             ",\"bone\":" + quote(d.bones[size_t(s.bone)].name) + ",\"color\":\"" +
             hex(s.color.data(), 4) + "\",\"blend\":\"" + blends[s.blend] + "\"";
        // The dark colour has three bytes and no alpha, unlike the four-byte slot colour, and is
        // present just for slots that use one.
        if (s.hasDark) o += ",\"dark\":\"" + hex(s.dark.data(), 3) + "\"";
        if (!s.attachment.empty()) o += ",\"attachment\":" + quote(s.attachment);
        o += "}";
    }
    // Turns bone indices into an array of quoted names, keeping their order. Constraints and skins
    // share it.
    auto boneNames = [&](const std::vector<int>& bones) {
        std::string out = "[";
        for (size_t i = 0; i < bones.size(); ++i)
            out += (i ? "," : "") + quote(d.bones[size_t(bones[i])].name);
        return out + "]";
    };
    // Writes the fields that the three constraint kinds have in common. The object is left open on
    // purpose: each caller appends its own fields and then the closing brace.
    auto head = [&](const std::string& name, int order, bool skin, const std::vector<int>& bones) {
        return "{\"name\":" + quote(name) + ",\"order\":" + std::to_string(order) +
               ",\"skin\":" + (skin ? "true" : "false") + ",\"bones\":" + boneNames(bones);
    };
    o += "],\n\"ik\":[";
    for (size_t i = 0; i < d.ik.size(); ++i) {
        const IkDesc& c = d.ik[i];
        // bendPositive is true for a bend above zero, so zero counts as false. compress, stretch
        // and uniform are written as 1 or 0, not as true or false.
        o += std::string(i ? "," : "") + head(c.name, c.order, c.skinRequired, c.bones) +
             ",\"target\":" + quote(d.bones[size_t(c.target)].name) + ",\"mix\":" + num(c.mix) +
             ",\"softness\":" + num(c.softness) +
             ",\"bendPositive\":" + (c.bend > 0 ? "true" : "false") +
             ",\"compress\":" + (c.compress ? "1" : "0") +
             ",\"stretch\":" + (c.stretch ? "1" : "0") + ",\"uniform\":" + (c.uniform ? "1" : "0") +
             "}";
    }
    o += "],\n\"transform\":[";
    for (size_t i = 0; i < d.transform.size(); ++i) {
        const TransformDesc& c = d.transform[i];
        o += std::string(i ? "," : "") + head(c.name, c.order, c.skinRequired, c.bones) +
             ",\"target\":" + quote(d.bones[size_t(c.target)].name) +
             ",\"local\":" + (c.local ? "1" : "0") + ",\"relative\":" + (c.relative ? "1" : "0") +
             ",\"rotation\":" + num(c.rotation) + ",\"x\":" + num(c.x) + ",\"y\":" + num(c.y) +
             ",\"scaleX\":" + num(c.scaleX) + ",\"scaleY\":" + num(c.scaleY) +
             ",\"shearY\":" + num(c.shearY) + ",\"rotateMix\":" + num(c.rotateMix) +
             ",\"translateMix\":" + num(c.translateMix) + ",\"scaleMix\":" + num(c.scaleMix) +
             ",\"shearMix\":" + num(c.shearMix) + "}";
    }
    static const char* const positionModes[] = {"fixed", "percent"};
    static const char* const spacingModes[] = {"length", "fixed", "percent"};
    static const char* const rotateModes[] = {"tangent", "chain", "chainScale"};
    o += "],\n\"path\":[";
    for (size_t i = 0; i < d.path.size(); ++i) {
        const PathDesc& c = d.path[i];
        // The target of a path constraint is looked up among the slots, whereas ik and transform
        // constraints target bones.
        o += std::string(i ? "," : "") + head(c.name, c.order, c.skinRequired, c.bones) +
             ",\"target\":" + quote(d.slots[size_t(c.target)].name) + ",\"positionMode\":\"" +
             positionModes[c.positionMode] + "\",\"spacingMode\":\"" + spacingModes[c.spacingMode] +
             "\",\"rotateMode\":\"" + rotateModes[c.rotateMode] +
             "\",\"rotation\":" + num(c.rotation) + ",\"position\":" + num(c.position) +
             ",\"spacing\":" + num(c.spacing) + ",\"rotateMix\":" + num(c.rotateMix) +
             ",\"translateMix\":" + num(c.translateMix) + "}";
    }
    o += "],\n\"skins\":[";
    for (size_t i = 0; i < d.skins.size(); ++i) {
        const SkinDesc& skin = d.skins[i];
        // General form of boneNames: nameOf maps an index to a name, which lets one loop serve the
        // three constraint lists.
        auto names = [&](const std::vector<int>& list, auto nameOf) {
            std::string out = "[";
            for (size_t k = 0; k < list.size(); ++k) out += (k ? "," : "") + quote(nameOf(list[k]));
            return out + "]";
        };
        o += std::string(i ? ",\n" : "") + "{\"name\":" + quote(skin.name) +
             ",\"bones\":" + boneNames(skin.bones) +
             ",\"ik\":" + names(skin.ik, [&](int k) { return d.ik[size_t(k)].name; }) +
             ",\"transform\":" +
             names(skin.transform, [&](int k) { return d.transform[size_t(k)].name; }) +
             ",\"path\":" + names(skin.path, [&](int k) { return d.path[size_t(k)].name; }) +
             ",\"attachments\":{";
        // Attachments come as a flat list of slot and attachment pairs and are nested by slot
        // here. A new slot object opens when the slot differs from the previous entry, so entries
        // of one slot must be adjacent, or its name would appear twice as a key. Slots 0, 0, 2
        // give two objects, the first with two attachments. Starting at -1 makes the first entry
        // open an object, since valid slot indices are not negative.
        int lastSlot = -1;
        bool firstSlot = true;
        for (const auto& [slot, a] : skin.attachments) {
            if (slot != lastSlot) {
                // Closes the previous slot's object, which does not exist yet on the first entry.
                if (!firstSlot) o += "}";
                o += std::string(firstSlot ? "" : ",") + quote(d.slots[size_t(slot)].name) + ":{";
                firstSlot = false;
                lastSlot = slot;
            } else {
                o += ",";
            }
            o += quote(a.key) + ":" + attachment(d, a);
        }
        // The last slot's object is still open after the loop. With no attachments nothing was
        // opened, and the result is an empty map.
        if (!firstSlot) o += "}";
        // Closes the attachments map, then the skin.
        o += "}}";
    }
    o += "],\n\"events\":{";
    for (size_t i = 0; i < d.events.size(); ++i) {
        const EventDesc& e = d.events[i];
        o += std::string(i ? "," : "") + quote(e.name) + ":{\"int\":" + std::to_string(e.intValue) +
             ",\"float\":" + num(e.floatValue) + ",\"string\":" + quote(e.stringValue);
        // Volume and balance are written just for events that have an audio path. The event keys
        // in the animations follow the same condition.
        if (!e.audio.empty())
            o += ",\"audio\":" + quote(e.audio) + ",\"volume\":" + num(e.volume) +
                 ",\"balance\":" + num(e.balance);
        o += "}";
    }
    o += "},\n\"animations\":{";
    for (size_t ai = 0; ai < d.animations.size(); ++ai) {
        const AnimationDesc& a = d.animations[ai];
        o += std::string(ai ? ",\n" : "") + quote(a.name) + ":{";
        // Writes the keys of one timeline as an array. The body callback supplies the fields
        // particular to the timeline kind, as text that starts with a comma or is empty.
        auto keyList = [&](const TimelineDesc& tl, auto body) {
            std::string out = "[";
            for (size_t k = 0; k < tl.keys.size(); ++k) {
                const KeyDesc& key = tl.keys[k];
                out += std::string(k ? "," : "") + "{\"time\":" + num(key.time) + body(key);
                // A curve describes the way from this key to the next, so the last key has none,
                // even if its description sets one.
                if (k + 1 < tl.keys.size()) out += curve(key.curve);
                out += "}";
            }
            return out + "]";
        };
        // Timelines of one kind group keyed by name, in first-seen order.
        auto group = [&](std::initializer_list<TimelineDesc::Kind> kinds, auto nameOf,
                         auto timelineName, auto body) {
            // The timelines are a flat list, but JSON needs all those of one bone, slot or path
            // under a single key. This pass collects the distinct indices, and the next writes an
            // object for each. Rotate on bone 4, translate on bone 1, scale on bone 4 gives
            // indices 4, 1: bone 4 holds rotate and scale, then bone 1 holds translate.
            std::vector<int> indices;
            for (const TimelineDesc& tl : a.timelines) {
                bool match = false;
                for (auto k : kinds) match = match || tl.kind == k;
                if (!match) continue;
                bool seen = false;
                for (int i : indices) seen = seen || i == tl.index;
                if (!seen) indices.push_back(tl.index);
            }
            std::string out = "{";
            for (size_t n = 0; n < indices.size(); ++n) {
                out += std::string(n ? "," : "") + quote(nameOf(indices[n])) + ":{";
                bool first = true;
                // Scans the whole list again for each index, which is quadratic but keeps the
                // timelines inside an object in their original order.
                for (const TimelineDesc& tl : a.timelines) {
                    bool match = false;
                    for (auto k : kinds) match = match || tl.kind == k;
                    if (!match || tl.index != indices[n]) continue;
                    // The timeline name is a key in this object, so an index should have at most
                    // one timeline of each kind.
                    out += std::string(first ? "" : ",") + quote(timelineName(tl)) + ":" +
                           keyList(tl, [&](const KeyDesc& k) { return body(tl, k); });
                    first = false;
                }
                out += "}";
            }
            return out + "}";
        };
        o += "\"slots\":" +
             group(
                 {TimelineDesc::Attachment, TimelineDesc::Color, TimelineDesc::TwoColor},
                 [&](int i) { return d.slots[size_t(i)].name; },
                 [](const TimelineDesc& tl) {
                     // Converting to std::string gives the callback a proper string to return, as
                     // quote() takes one.
                     return std::string(tl.kind == TimelineDesc::Attachment ? "attachment"
                                        : tl.kind == TimelineDesc::Color    ? "color"
                                                                            : "twoColor");
                 },
                 [&](const TimelineDesc& tl, const KeyDesc& k) {
                     if (tl.kind == TimelineDesc::Attachment) {
                         // An empty name means that the slot shows no attachment from this key on,
                         // which is written as a bare null and not as an empty string.
                         return ",\"name\":" +
                                (k.name.empty() ? std::string("null") : quote(k.name));
                     }
                     // Room for four light bytes followed by three dark ones. Key values hold
                     // channels as 0 to 255, not 0 to 1, since they are cast straight to bytes. A
                     // Color key must supply at least four values and a TwoColor key seven,
                     // because hex() reads that many.
                     uint8_t bytes[7];
                     for (size_t i = 0; i < k.values.size() && i < 7; ++i)
                         bytes[i] = uint8_t(k.values[i]);
                     if (tl.kind == TimelineDesc::Color)
                         return ",\"color\":\"" + hex(bytes, 4) + "\"";
                     return ",\"light\":\"" + hex(bytes, 4) + "\",\"dark\":\"" + hex(bytes + 4, 3) +
                            "\"";
                 });
        // Indexed by the distance from Rotate, so Rotate, Translate, Scale and Shear must be
        // consecutive enumerators in this order. Being static, the table can be used in the lambda
        // below without a capture.
        static const char* const boneKinds[] = {"rotate", "translate", "scale", "shear"};
        o += ",\"bones\":" + group(
                                 {TimelineDesc::Rotate, TimelineDesc::Translate,
                                  TimelineDesc::Scale, TimelineDesc::Shear},
                                 [&](int i) { return d.bones[size_t(i)].name; },
                                 [](const TimelineDesc& tl) {
                                     return std::string(boneKinds[tl.kind - TimelineDesc::Rotate]);
                                 },
                                 [&](const TimelineDesc& tl, const KeyDesc& k) {
                                     // Rotation needs one value, the other three kinds need two.
                                     if (tl.kind == TimelineDesc::Rotate)
                                         return ",\"angle\":" + num(k.values[0]);
                                     return ",\"x\":" + num(k.values[0]) +
                                            ",\"y\":" + num(k.values[1]);
                                 });
        // Both maps are gathered in a single pass over the timelines and joined to the output
        // afterwards. Each string starts as one brace, so a size above 1 means an entry is already
        // there and a comma is due. There is no grouping here: a constraint should have one
        // timeline, or its name would be repeated.
        std::string ik = "{";
        std::string transform = "{";
        for (const TimelineDesc& tl : a.timelines) {
            if (tl.kind == TimelineDesc::Ik) {
                ik += std::string(ik.size() > 1 ? "," : "") + quote(d.ik[size_t(tl.index)].name) +
                      ":" + keyList(tl, [&](const KeyDesc& k) {
                          // The values are read by position: mix, softness, bend direction,
                          // compress, stretch. Each key must therefore hold five.
                          return ",\"mix\":" + num(k.values[0]) +
                                 ",\"softness\":" + num(k.values[1]) +
                                 ",\"bendPositive\":" + (k.values[2] > 0 ? "true" : "false") +
                                 ",\"compress\":" + (k.values[3] != 0 ? "1" : "0") +
                                 ",\"stretch\":" + (k.values[4] != 0 ? "1" : "0");
                      });
            } else if (tl.kind == TimelineDesc::Transform) {
                transform += std::string(transform.size() > 1 ? "," : "") +
                             quote(d.transform[size_t(tl.index)].name) + ":" +
                             keyList(tl, [&](const KeyDesc& k) {
                                 // Four values by position: rotate, translate, scale and shear
                                 // mix.
                                 return ",\"rotateMix\":" + num(k.values[0]) +
                                        ",\"translateMix\":" + num(k.values[1]) +
                                        ",\"scaleMix\":" + num(k.values[2]) +
                                        ",\"shearMix\":" + num(k.values[3]);
                             });
            }
        }
        o += ",\"ik\":" + ik + "},\"transform\":" + transform + "}";
        // The names serve twice, as the timeline's key and, for position and spacing, as the name
        // of the value inside each key. As with the bone kinds, the three enumerators must be
        // consecutive.
        static const char* const pathKinds[] = {"position", "spacing", "mix"};
        o += ",\"path\":" +
             group(
                 {TimelineDesc::PathPosition, TimelineDesc::PathSpacing, TimelineDesc::PathMix},
                 [&](int i) { return d.path[size_t(i)].name; },
                 [](const TimelineDesc& tl) {
                     return std::string(pathKinds[tl.kind - TimelineDesc::PathPosition]);
                 },
                 [&](const TimelineDesc& tl, const KeyDesc& k) {
                     if (tl.kind == TimelineDesc::PathMix) {
                         return ",\"rotateMix\":" + num(k.values[0]) +
                                ",\"translateMix\":" + num(k.values[1]);
                     }
                     return ",\"" + std::string(pathKinds[tl.kind - TimelineDesc::PathPosition]) +
                            "\":" + num(k.values[0]);
                 });
        // Deform: skin name -> slot name -> attachment name -> keys.
        o += ",\"deform\":{";
        // group() nests one level and this needs three, so the same collect-then-write steps are
        // done by hand, first for skins and then for slots within each skin.
        std::vector<int> skins;
        for (const TimelineDesc& tl : a.timelines) {
            if (tl.kind != TimelineDesc::Deform) continue;
            bool seen = false;
            for (int s : skins) seen = seen || s == tl.skin;
            if (!seen) skins.push_back(tl.skin);
        }
        for (size_t s = 0; s < skins.size(); ++s) {
            o += std::string(s ? "," : "") + quote(d.skins[size_t(skins[s])].name) + ":{";
            std::vector<int> slots;
            for (const TimelineDesc& tl : a.timelines) {
                // Slots are collected per skin, so a slot deformed in two skins appears once under
                // each.
                if (tl.kind != TimelineDesc::Deform || tl.skin != skins[s]) continue;
                bool seen = false;
                for (int i : slots) seen = seen || i == tl.index;
                if (!seen) slots.push_back(tl.index);
            }
            for (size_t n = 0; n < slots.size(); ++n) {
                o += std::string(n ? "," : "") + quote(d.slots[size_t(slots[n])].name) + ":{";
                bool first = true;
                for (const TimelineDesc& tl : a.timelines) {
                    if (tl.kind != TimelineDesc::Deform || tl.skin != skins[s] ||
                        tl.index != slots[n])
                        continue;
                    // The attachment name is the innermost key, which separates several deform
                    // timelines on the same skin and slot.
                    o += std::string(first ? "" : ",") + quote(tl.attachment) + ":" +
                         keyList(tl, [&](const KeyDesc& k) {
                             // A key without values has no offset or vertices and carries just its
                             // time and perhaps a curve. The explicit std::string keeps both
                             // return statements the same type, as the lambda's deduced return
                             // type requires.
                             if (k.values.empty()) return std::string();
                             // The offset says where in the deform array the listed values begin,
                             // so a key can store just the stretch that changes.
                             return ",\"offset\":" + std::to_string(k.start) +
                                    ",\"vertices\":" + numbers(k.values);
                         });
                    first = false;
                }
                o += "}";
            }
            o += "}";
        }
        o += "}";
        // Draw order and events belong to the animation as a whole, so they have no name level and
        // are left out when no such timeline exists. Each needs at most one timeline per
        // animation, because the field name is fixed.
        for (const TimelineDesc& tl : a.timelines) {
            if (tl.kind == TimelineDesc::DrawOrder) {
                o += ",\"drawOrder\":" + keyList(tl, [&](const KeyDesc& k) {
                         // Each pair is a slot index and how far that slot moves. A key without
                         // pairs still writes an empty offsets array.
                         std::string offsets = ",\"offsets\":[";
                         for (size_t i = 0; i < k.offsets.size(); ++i) {
                             offsets += std::string(i ? "," : "") + "{\"slot\":" +
                                        quote(d.slots[size_t(k.offsets[i].first)].name) +
                                        ",\"offset\":" + std::to_string(k.offsets[i].second) + "}";
                         }
                         return offsets + "]";
                     });
            } else if (tl.kind == TimelineDesc::Event) {
                // The key refers to an event definition by index and takes its name from there.
                // Values are read by position: int, float, then volume and balance, the last two
                // just when the event has audio. The int is stored as a float, so it is exact up
                // to 16777216 in size.
                o += ",\"events\":" + keyList(tl, [&](const KeyDesc& k) {
                         const EventDesc& e = d.events[size_t(k.event)];
                         std::string out = ",\"name\":" + quote(e.name) +
                                           ",\"int\":" + std::to_string(int(k.values[0])) +
                                           ",\"float\":" + num(k.values[1]);
                         // hasString, not an empty check, decides whether the key overrides the
                         // event's default string, so a key can replace it with an empty one.
                         out += ",\"string\":" + quote(k.hasString ? k.string : e.stringValue);
                         if (!e.audio.empty())
                             out += ",\"volume\":" + num(k.values[2]) +
                                    ",\"balance\":" + num(k.values[3]);
                         return out;
                     });
            }
        }
        o += "}";
    }
    // Closes the animations map and then the root object.
    return o + "}}\n";
}

} // namespace kstest::spine
