/*
 * Turns a SkeletonDesc into a flat run of bytes with no tags or offsets, so a value's meaning
 * comes from its position alone. writeBinary first collects the shared texts into a table, then
 * walks the description once, and the helpers in detail append to the same BinaryWriter. Lists are
 * mostly led by their count, and optional parts by a flag or type written earlier. Moving, adding
 * or dropping one write therefore shifts everything after it. Texts go out in two ways: inline
 * through string, or as a number into the table through ref.
 */
#pragma once

// Writes a skeleton description in the binary skeleton form, byte by byte as the reader reads it.
#include "tests/support/spine/SkeletonDescription.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kstest::spine {

// Holds the primitive encodings; each call appends to bytes and nothing is ever patched
// afterwards, so counts must be known before their items are written.
class BinaryWriter {
public:
    std::vector<uint8_t> bytes;

    void byte(int v) { bytes.push_back(uint8_t(v)); }
    void boolean(bool v) { byte(v ? 1 : 0); }
    // Highest byte first: 0x01020304 goes out as 01 02 03 04.
    void integer(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(int((v >> shift) & 0xFF));
    }
    // Sends the float's bit pattern through integer, so 1.0F (0x3F800000) becomes 3F 80 00 00. The
    // memcpy reads the bits without breaking the aliasing rules.
    void floating(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        integer(bits);
    }
    // Seven bits a byte, lowest group first, with the top bit set while more follow: 300 gives AC
    // 02. With optimizePositive false the sign is folded into the lowest bit, so 0, -1, 1, -2
    // become 0, 1, 2, 3 and small negatives stay short. With it true, -1 still works but takes
    // five bytes, FF FF FF FF 0F.
    void varint(int value, bool optimizePositive = true) {
        uint32_t v =
            optimizePositive ? uint32_t(value) : (uint32_t(value) << 1) ^ uint32_t(value >> 31);
        for (int i = 0; i < 4 && v >= 0x80; ++i) {
            byte(int((v & 0x7F) | 0x80));
            v >>= 7;
        }
        byte(int(v)); // the fifth byte, when reached, carries the rest
    }
    // The stored length is one more than the byte count, which keeps 0 free for nullString: "arm"
    // writes 4 and three bytes, an empty text writes just 1.
    void string(const std::string& s) {
        varint(int(s.size()) + 1);
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void nullString() { varint(0); }
    void color(const Rgba& c) {
        for (uint8_t v : c) byte(v);
    }
    // A varint count, then two bytes for each value, high byte first: 258 gives 01 02.
    void shorts(const std::vector<uint16_t>& values) {
        varint(int(values.size()));
        for (uint16_t v : values) {
            byte(v >> 8);
            byte(v & 0xFF);
        }
    }
    // The four control values follow type 2 only; any other type is a single byte.
    void curve(const CurveDesc& c) {
        byte(c.type);
        if (c.type == 2) {
            floating(c.cx1);
            floating(c.cy1);
            floating(c.cx2);
            floating(c.cy2);
        }
    }
};

namespace detail {

// Gives each distinct text a number from 1 in the order of first adding. An entry in index is
// always the position in texts plus one, so the two must grow together.
struct StringTable {
    std::vector<std::string> texts;
    std::map<std::string, int> index;
    void add(const std::string& s) {
        if (s.empty() || index.count(s) != 0) return;
        index[s] = int(texts.size()) + 1;
        texts.push_back(s);
    }
    // 0 for an empty text (null).
    int ref(const std::string& s) const {
        // A text that was never added also yields 0, so a field written through ref has to be
        // gathered in collectStrings too, or it silently turns into null.
        auto it = index.find(s);
        return it == index.end() ? 0 : it->second;
    }
};

// The visiting order fixes the numbers: slots using "arm" and "leg" followed by a skin "default"
// give 1, 2 and 3. Repeats keep their first number.
inline StringTable collectStrings(const SkeletonDesc& d) {
    StringTable t;
    for (const SlotDesc& s : d.slots) t.add(s.attachment);
    for (const SkinDesc& skin : d.skins) {
        t.add(skin.name);
        for (const auto& [slot, a] : skin.attachments) {
            t.add(a.key);
            t.add(a.name);
            t.add(a.path);
            t.add(a.parentSkin);
            t.add(a.parent);
        }
    }
    for (const EventDesc& e : d.events) t.add(e.name);
    for (const AnimationDesc& a : d.animations) {
        for (const TimelineDesc& tl : a.timelines) {
            t.add(tl.attachment);
            for (const KeyDesc& k : tl.keys) t.add(k.name);
        }
    }
    return t;
}

// Writes a flag and then the vertices, either as plain floats or as influences per vertex.
// Weighted data wins when both are present. The plain form has no count of its own, so callers
// write vertexCount beforehand.
inline void writeVertices(BinaryWriter& w, const AttachmentDesc& a) {
    if (a.weighted.empty()) {
        w.boolean(false);
        for (float v : a.vertices) w.floating(v);
        return;
    }
    w.boolean(true);
    for (const auto& vertex : a.weighted) {
        w.varint(int(vertex.size()));
        for (const Influence& i : vertex) {
            w.varint(i.bone);
            w.floating(i.x);
            w.floating(i.y);
            w.floating(i.weight);
        }
    }
}

// Name and type byte come first, since the type decides which fields follow. The enum's numeric
// values go straight into the output, so renumbering AttachmentDesc's types changes the format
// written.
inline void writeAttachment(BinaryWriter& w, const StringTable& t, const SkeletonDesc& d,
                            const AttachmentDesc& a) {
    w.varint(t.ref(a.name));
    w.byte(a.type);
    const Rgba editorColor{1, 2, 3, 4};
    switch (a.type) {
    case AttachmentDesc::Region:
        w.varint(t.ref(a.path));
        w.floating(a.rotation);
        w.floating(a.x);
        w.floating(a.y);
        w.floating(a.scaleX);
        w.floating(a.scaleY);
        w.floating(a.width);
        w.floating(a.height);
        w.color(a.color);
        break;
    case AttachmentDesc::BoundingBox:
        w.varint(int(a.vertexCount()));
        writeVertices(w, a);
        if (d.nonessential) w.color(editorColor);
        break;
    case AttachmentDesc::Mesh:
        w.varint(t.ref(a.path));
        w.color(a.color);
        w.varint(int(a.vertexCount()));
        // The uvs carry no count; their number has to agree with the vertex count just written.
        for (float v : a.uvs) w.floating(v);
        w.shorts(a.triangles);
        writeVertices(w, a);
        // The description's hull is twice the number written: 8 goes out as 4.
        w.varint(a.hull / 2);
        if (d.nonessential) {
            w.shorts(a.edges);
            w.floating(a.width);
            w.floating(a.height);
        }
        break;
    case AttachmentDesc::LinkedMesh:
        w.varint(t.ref(a.path));
        w.color(a.color);
        w.varint(t.ref(a.parentSkin));
        w.varint(t.ref(a.parent));
        w.boolean(a.inheritDeform);
        if (d.nonessential) {
            w.floating(a.width);
            w.floating(a.height);
        }
        break;
    case AttachmentDesc::Path:
        w.boolean(a.closed);
        w.boolean(a.constantSpeed);
        w.varint(int(a.vertexCount()));
        writeVertices(w, a);
        // No count precedes the lengths, so the list must have the size that the vertex count
        // implies.
        for (float v : a.lengths) w.floating(v);
        if (d.nonessential) w.color(editorColor);
        break;
    case AttachmentDesc::Point:
        w.floating(a.rotation);
        w.floating(a.x);
        w.floating(a.y);
        if (d.nonessential) w.color(editorColor);
        break;
    case AttachmentDesc::Clipping:
        w.varint(a.endSlot);
        w.varint(int(a.vertexCount()));
        writeVertices(w, a);
        if (d.nonessential) w.color(editorColor);
        break;
    }
}

// Writes the number of slots, then for each slot its index, its attachment count and the
// attachments, each led by its key.
inline void writeSkinSlots(BinaryWriter& w, const StringTable& t, const SkeletonDesc& d,
                           const SkinDesc& skin) {
    std::vector<int> slots;
    for (const auto& [slot, a] : skin.attachments) {
        // Compares with the last slot only. Entries for slots 4, 4, 7 give the list 4, 7, but 4,
        // 7, 4 would list slot 4 twice and write its attachments both times, hence the grouping
        // rule on writeBinary.
        if (slots.empty() || slots.back() != slot) slots.push_back(slot);
    }
    w.varint(int(slots.size()));
    for (int slot : slots) {
        w.varint(slot);
        int count = 0;
        for (const auto& entry : skin.attachments) count += entry.first == slot;
        w.varint(count);
        for (const auto& [s, a] : skin.attachments) {
            if (s != slot) continue;
            w.varint(t.ref(a.key));
            writeAttachment(w, t, d, a);
        }
    }
}

// Writes the key count and then each key through values, which must write the time as well. A
// curve describes the way to the next key, so the last key has none: three keys carry two curves,
// and an empty timeline is a lone 0.
template <typename Pred>
void writeKeys(BinaryWriter& w, const TimelineDesc& tl, Pred values) {
    w.varint(int(tl.keys.size()));
    for (size_t k = 0; k < tl.keys.size(); ++k) {
        values(tl.keys[k]);
        if (k + 1 < tl.keys.size()) w.curve(tl.keys[k].curve);
    }
}

} // namespace detail

// Attachments of one slot must be listed together in a skin.
inline std::vector<uint8_t> writeBinary(const SkeletonDesc& d) {
    using namespace detail;
    BinaryWriter w;
    // Collected before the first byte is written, because the table goes out ahead of everything
    // that refers to it.
    const StringTable t = collectStrings(d);
    w.string(d.hash);
    w.string(d.version);
    w.floating(d.x);
    w.floating(d.y);
    w.floating(d.width);
    w.floating(d.height);
    w.boolean(d.nonessential);
    // The same flag also governs the bone colours below and the extra attachment fields in
    // writeAttachment, so all of these must test d.nonessential alike.
    if (d.nonessential) {
        w.floating(d.fps);
        w.string(d.images);
        w.string(d.audio);
    }
    w.varint(int(t.texts.size()));
    for (const std::string& s : t.texts) w.string(s);

    w.varint(int(d.bones.size()));
    for (size_t i = 0; i < d.bones.size(); ++i) {
        const BoneDesc& b = d.bones[i];
        w.string(b.name);
        // The first bone is the root and has no parent field; the others name theirs by index.
        if (i > 0) w.varint(b.parent);
        w.floating(b.rotation);
        w.floating(b.x);
        w.floating(b.y);
        w.floating(b.scaleX);
        w.floating(b.scaleY);
        w.floating(b.shearX);
        w.floating(b.shearY);
        w.floating(b.length);
        w.varint(b.transformMode);
        w.boolean(b.skinRequired);
        if (d.nonessential) w.color({9, 9, 9, 9});
    }
    w.varint(int(d.slots.size()));
    for (const SlotDesc& s : d.slots) {
        w.string(s.name);
        w.varint(s.bone);
        w.color(s.color);
        // Four bytes of 255 stand for no dark colour. A real one ends in 0, so even a white dark
        // colour, 255 255 255 0, stays distinct from the marker.
        if (s.hasDark) {
            w.color({s.dark[0], s.dark[1], s.dark[2], 0});
        } else {
            w.color({255, 255, 255, 255});
        }
        w.varint(t.ref(s.attachment));
        w.varint(s.blend);
    }
    // The opening shared by ik, transform and path constraints; each loop below adds its target
    // and own fields right after it.
    auto constraintHead = [&](const std::string& name, int order, bool skinRequired,
                              const std::vector<int>& bones) {
        w.string(name);
        w.varint(order);
        w.boolean(skinRequired);
        w.varint(int(bones.size()));
        for (int b : bones) w.varint(b);
    };
    w.varint(int(d.ik.size()));
    for (const IkDesc& c : d.ik) {
        constraintHead(c.name, c.order, c.skinRequired, c.bones);
        w.varint(c.target);
        w.floating(c.mix);
        w.floating(c.softness);
        // Keeps the low byte of a signed value, so -1 goes out as FF.
        w.byte(c.bend & 0xFF);
        w.boolean(c.compress);
        w.boolean(c.stretch);
        w.boolean(c.uniform);
    }
    w.varint(int(d.transform.size()));
    for (const TransformDesc& c : d.transform) {
        constraintHead(c.name, c.order, c.skinRequired, c.bones);
        w.varint(c.target);
        w.boolean(c.local);
        w.boolean(c.relative);
        for (float v : {c.rotation, c.x, c.y, c.scaleX, c.scaleY, c.shearY, c.rotateMix,
                        c.translateMix, c.scaleMix, c.shearMix}) {
            w.floating(v);
        }
    }
    w.varint(int(d.path.size()));
    for (const PathDesc& c : d.path) {
        constraintHead(c.name, c.order, c.skinRequired, c.bones);
        w.varint(c.target);
        w.varint(c.positionMode);
        w.varint(c.spacingMode);
        w.varint(c.rotateMode);
        for (float v : {c.rotation, c.position, c.spacing, c.rotateMix, c.translateMix})
            w.floating(v);
    }

    // A leading skin named "default" is written as bare slots, without name, bone or constraint
    // lists. Without one, a slot count of 0 holds its place. A "default" further down the list is
    // written like any other named skin.
    size_t firstNamed = 0;
    if (!d.skins.empty() && d.skins[0].name == "default") {
        writeSkinSlots(w, t, d, d.skins[0]);
        firstNamed = 1;
    } else {
        w.varint(0);
    }
    w.varint(int(d.skins.size() - firstNamed));
    for (size_t i = firstNamed; i < d.skins.size(); ++i) {
        const SkinDesc& skin = d.skins[i];
        w.varint(t.ref(skin.name));
        for (const std::vector<int>* list : {&skin.bones, &skin.ik, &skin.transform, &skin.path}) {
            w.varint(int(list->size()));
            for (int v : *list) w.varint(v);
        }
        writeSkinSlots(w, t, d, skin);
    }

    w.varint(int(d.events.size()));
    for (const EventDesc& e : d.events) {
        w.varint(t.ref(e.name));
        // Uses the sign-folding form, so -1 takes one byte instead of five.
        w.varint(e.intValue, false);
        w.floating(e.floatValue);
        w.string(e.stringValue);
        w.string(e.audio);
        // Volume and balance exist only for an event with audio; event keys in the animations
        // follow the same rule.
        if (!e.audio.empty()) {
            w.floating(e.volume);
            w.floating(e.balance);
        }
    }

    w.varint(int(d.animations.size()));
    for (const AnimationDesc& a : d.animations) {
        w.string(a.name);
        // Picks the timelines of the given kinds, kept in the description's order whatever the
        // order of kinds. The pointers refer into a.timelines, which stays unchanged meanwhile.
        auto of = [&](std::initializer_list<TimelineDesc::Kind> kinds) {
            std::vector<const TimelineDesc*> found;
            for (const TimelineDesc& tl : a.timelines) {
                for (auto k : kinds) {
                    if (tl.kind == k) found.push_back(&tl);
                }
            }
            return found;
        };
        // Groups of timelines keyed by index, in first-seen order.
        auto grouped = [&](const std::vector<const TimelineDesc*>& list, auto writeOne) {
            // Timelines with indices 2, 5, 2 make two groups: index 2 with two timelines, then
            // index 5 with one. The inner search keeps first-seen order, and an empty list writes
            // a single 0.
            std::vector<int> indices;
            for (const TimelineDesc* tl : list) {
                bool seen = false;
                for (int i : indices) seen = seen || i == tl->index;
                if (!seen) indices.push_back(tl->index);
            }
            w.varint(int(indices.size()));
            for (int index : indices) {
                w.varint(index);
                int count = 0;
                for (const TimelineDesc* tl : list) count += tl->index == index;
                w.varint(count);
                for (const TimelineDesc* tl : list) {
                    if (tl->index == index) writeOne(*tl);
                }
            }
        };
        grouped(of({TimelineDesc::Attachment, TimelineDesc::Color, TimelineDesc::TwoColor}),
                [&](const TimelineDesc& tl) {
                    // Attachment keys have no curves, so they bypass writeKeys; an empty name
                    // writes 0.
                    if (tl.kind == TimelineDesc::Attachment) {
                        w.byte(0);
                        w.varint(int(tl.keys.size()));
                        for (const KeyDesc& k : tl.keys) {
                            w.floating(k.time);
                            w.varint(t.ref(k.name));
                        }
                        return;
                    }
                    const bool two = tl.kind == TimelineDesc::TwoColor;
                    w.byte(two ? 2 : 1);
                    writeKeys(w, tl, [&](const KeyDesc& k) {
                        w.floating(k.time);
                        // Colour values are whole numbers from 0 to 255 held as floats, not
                        // fractions of 1. A key needs four of them, or seven for TwoColor.
                        for (int i = 0; i < 4; ++i) w.byte(int(k.values[size_t(i)]));
                        if (two) {
                            w.byte(0x12);
                            for (int i = 4; i < 7; ++i) w.byte(int(k.values[size_t(i)]));
                        }
                    });
                });
        grouped(of({TimelineDesc::Rotate, TimelineDesc::Translate, TimelineDesc::Scale,
                    TimelineDesc::Shear}),
                [&](const TimelineDesc& tl) {
                    // The type byte is the distance from Rotate in the enum, so the order of these
                    // kinds in TimelineDesc::Kind is part of the format. Values have no count, so
                    // each key must hold as many as its kind takes.
                    w.byte(int(tl.kind) - int(TimelineDesc::Rotate));
                    writeKeys(w, tl, [&](const KeyDesc& k) {
                        w.floating(k.time);
                        for (float v : k.values) w.floating(v);
                    });
                });
        // These are not grouped: each timeline is written directly with its own index and no inner
        // count.
        for (TimelineDesc::Kind kind : {TimelineDesc::Ik, TimelineDesc::Transform}) {
            auto list = of({kind});
            w.varint(int(list.size()));
            for (const TimelineDesc* tl : list) {
                w.varint(tl->index);
                writeKeys(w, *tl, [&](const KeyDesc& k) {
                    w.floating(k.time);
                    if (kind == TimelineDesc::Ik) {
                        w.floating(k.values[0]);
                        w.floating(k.values[1]);
                        w.byte(int(k.values[2]) & 0xFF);
                        w.boolean(k.values[3] != 0);
                        w.boolean(k.values[4] != 0);
                    } else {
                        for (float v : k.values) w.floating(v);
                    }
                });
            }
        }
        grouped(of({TimelineDesc::PathPosition, TimelineDesc::PathSpacing, TimelineDesc::PathMix}),
                [&](const TimelineDesc& tl) {
                    w.byte(int(tl.kind) - int(TimelineDesc::PathPosition));
                    writeKeys(w, tl, [&](const KeyDesc& k) {
                        w.floating(k.time);
                        for (float v : k.values) w.floating(v);
                    });
                });
        // Deform: skin, then slot, then attachments.
        auto deforms = of({TimelineDesc::Deform});
        // Skins are gathered in first-seen order, then grouped splits each skin's timelines by
        // index. Pairs of skin and slot 0/3, 1/3, 0/4 come out as skin 0 with slots 3 and 4, then
        // skin 1 with slot 3.
        std::vector<int> skins;
        for (const TimelineDesc* tl : deforms) {
            bool seen = false;
            for (int s : skins) seen = seen || s == tl->skin;
            if (!seen) skins.push_back(tl->skin);
        }
        w.varint(int(skins.size()));
        for (int skin : skins) {
            w.varint(skin);
            std::vector<const TimelineDesc*> ofSkin;
            for (const TimelineDesc* tl : deforms) {
                if (tl->skin == skin) ofSkin.push_back(tl);
            }
            grouped(ofSkin, [&](const TimelineDesc& tl) {
                w.varint(t.ref(tl.attachment));
                writeKeys(w, tl, [&](const KeyDesc& k) {
                    w.floating(k.time);
                    // A key without values ends after the 0; the start position is written only
                    // when values follow.
                    if (k.values.empty()) {
                        w.varint(0);
                        return;
                    }
                    w.varint(int(k.values.size()));
                    w.varint(k.start);
                    for (float v : k.values) w.floating(v);
                });
            });
        }
        // Draw order has no index or type byte, just one key list taken from the first such
        // timeline. An animation without one writes 0.
        auto drawOrders = of({TimelineDesc::DrawOrder});
        w.varint(drawOrders.empty() ? 0 : int(drawOrders[0]->keys.size()));
        if (!drawOrders.empty()) {
            for (const KeyDesc& k : drawOrders[0]->keys) {
                w.floating(k.time);
                w.varint(int(k.offsets.size()));
                for (auto [slot, offset] : k.offsets) {
                    w.varint(slot);
                    // Written without sign folding, so an offset of -1 takes five bytes.
                    w.varint(offset);
                }
            }
        }
        auto events = of({TimelineDesc::Event});
        w.varint(events.empty() ? 0 : int(events[0]->keys.size()));
        if (!events.empty()) {
            for (const KeyDesc& k : events[0]->keys) {
                w.floating(k.time);
                w.varint(k.event);
                w.varint(int(k.values[0]), false);
                w.floating(k.values[1]);
                // The flag separates a key with no text of its own from one whose text is empty.
                w.boolean(k.hasString);
                if (k.hasString) w.string(k.string);
                // Looks the event up in the description, so k.event must be a valid index there,
                // and a key for an event with audio needs four values instead of two.
                if (!d.events[size_t(k.event)].audio.empty()) {
                    w.floating(k.values[2]);
                    w.floating(k.values[3]);
                }
            }
        }
    }
    return w.bytes;
}

} // namespace kstest::spine
