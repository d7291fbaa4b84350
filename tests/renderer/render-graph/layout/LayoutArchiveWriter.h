/*
 * Serialises a layout graph into one byte string built from two primitives, eight-byte doubles and
 * length-prefixed strings. writeLayoutGraph drives the rest: header counts first, then the
 * vertices in index order with their descriptor sets and stage or phase payload, then the
 * graph-wide name tables and layout variants. The helpers append to the same ArchiveWriter, so the
 * order of the calls is the format. No field names or separators are written, so moving a single
 * call shifts the meaning of what follows it.
 */
#pragma once

// Writes layout graphs in the archive format, so tests can make archives and compare what the
// loader read with what went in.

#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks::render::test {

class ArchiveWriter {
public:
    // Counts, ids, flags and enum values share this encoding, since a double holds any 32-bit
    // integer exactly. Taking the low byte first makes the output little-endian on any host: 1.0
    // has the bits 0x3FF0000000000000 and becomes six 00 bytes, then F0, then 3F.
    ArchiveWriter& number(double d) {
        const auto bits = std::bit_cast<uint64_t>(d);
        for (int i = 0; i != 8; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    // The length counts bytes and no terminator follows, so "ab" takes 8 + 2 bytes and a zero byte
    // inside the text survives.
    ArchiveWriter& string(std::string_view s) {
        number(static_cast<double>(s.size()));
        bytes.append(s.data(), s.size());
        return *this;
    }
    // Appends without a length, so a caller can place bytes that do not form a complete number or
    // string.
    ArchiveWriter& raw(std::string_view s) {
        bytes.append(s.data(), s.size());
        return *this;
    }

    std::string bytes;
};

inline void writeBindingIndex(ArchiveWriter& w, const BindingIndex& index) {
    w.number(static_cast<double>(index.size()));
    for (const auto& [id, binding] : index) w.number(id).number(binding);
}

inline void writeSetLayout(ArchiveWriter& w, const SetLayoutRecord& layout) {
    w.number(layout.marker)
        .number(layout.descriptorCount)
        .number(layout.uniformBufferCount)
        .number(layout.samplerTextureCount);
    w.number(static_cast<double>(layout.ranges.size()));
    for (const auto& range : layout.ranges) {
        w.number(static_cast<int32_t>(range.typeOrder))
            .number(range.stageFlags)
            .number(range.firstBinding)
            .number(range.descriptorCount);
        w.number(static_cast<double>(range.descriptorList.size()));
        for (const auto& d : range.descriptorList) {
            w.number(d.nameId).number(d.uniformType).number(d.arrayCount);
        }
    }
    // The blocks go out in ascending key order, so equal layouts give equal bytes whatever order
    // the map iterates in.
    std::vector<uint32_t> keys;
    for (const auto& [key, block] : layout.uniformBlockMap) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    w.number(static_cast<double>(keys.size()));
    for (const auto key : keys) {
        const auto& block = layout.uniformBlockMap.at(key);
        w.number(key).number(block.set).number(block.binding).string(block.name);
        w.number(static_cast<double>(block.members.size()));
        for (const auto& m : block.members) {
            w.string(m.name).number(static_cast<uint32_t>(m.type)).number(m.count);
        }
        // The block's own count comes after its member list, not next to set and binding.
        w.number(block.count);
    }
    writeBindingIndex(w, layout.bindingIndex);
}

inline void writeSetTable(ArchiveWriter& w, const DescriptorSetTable& table) {
    w.number(static_cast<double>(table.size()));
    for (const auto& [rate, entry] : table) {
        w.number(static_cast<int32_t>(rate));
        writeSetLayout(w, entry.layout);
        w.number(static_cast<double>(entry.layoutInfo.bindings.size()));
        for (const auto& b : entry.layoutInfo.bindings) {
            w.number(b.binding)
                .number(static_cast<uint32_t>(b.descriptorType))
                .number(b.count)
                .number(static_cast<uint32_t>(b.stageFlags));
        }
    }
}

// Works for any sized table of text and number pairs; the pairs keep the table's own iteration
// order.
template <class Table>
void writeNameTable(ArchiveWriter& w, const Table& table) {
    w.number(static_cast<double>(table.size()));
    for (const auto& [name, id] : table) w.string(name).number(id);
}

inline std::string writeLayoutGraph(LayoutGraph& g) {
    ArchiveWriter w;
    w.number(g.numVertices()).number(0);
    w.number(static_cast<double>(g.stages().size())).number(static_cast<double>(g.phases().size()));
    for (uint32_t v = 0; v != g.numVertices(); ++v) {
        const auto& rec = g.vertices[v];
        // The tag picks the payload branch below. It has to match the accessor used there, because
        // stage() and phase() throw on a vertex of the other kind.
        const bool isStage = rec.tag == LayoutGraph::Kinds::tagOf<LayoutStage>();
        w.number(isStage ? 0 : 1);
        // Only the first parent is written. A root has no parent and gets the largest 32-bit value
        // instead.
        w.number(rec.second.empty() ? 4294967295.0 : rec.second.front());
        w.string(g.names[v]).number(g.vertexValues[v]);
        writeSetTable(w, g.descriptorSets[v]);
        if (isStage) {
            // Copied to a vector of pairs and sorted by key, so the hash order of the entries does
            // not reach the archive.
            std::vector<std::pair<uint32_t, uint32_t>> entries(g.stage(v).entries.begin(),
                                                               g.stage(v).entries.end());
            std::sort(entries.begin(), entries.end());
            w.number(static_cast<double>(entries.size()));
            for (const auto& [key, value] : entries) w.number(key).number(value);
        } else {
            const auto& phase = g.phase(v);
            w.string(phase.label);
            w.number(static_cast<double>(phase.programs.size()));
            for (const auto& program : phase.programs) writeSetTable(w, program.descriptorSets);
            writeNameTable(w, phase.programIndex);
        }
    }
    w.number(static_cast<double>(g.descriptorNames.size()));
    for (const auto& name : g.descriptorNames) w.string(name);
    writeNameTable(w, g.descriptorIds);
    writeNameTable(w, g.valueIndex);
    writeNameTable(w, g.layoutIndex);
    w.number(static_cast<double>(g.layoutVariants.size()));
    // Variants nest three levels deep: group, named list, then variant. Each level writes its size
    // before its items.
    for (const auto& [groupName, group] : g.layoutVariants) {
        w.string(groupName).number(static_cast<double>(group.size()));
        for (const auto& [listName, list] : group) {
            w.string(listName).number(static_cast<double>(list.size()));
            for (const auto& variant : list) {
                w.number(static_cast<double>(variant.setLayouts.size()));
                for (const auto& [rate, layout] : variant.setLayouts) {
                    w.number(static_cast<int32_t>(rate));
                    writeSetLayout(w, layout);
                }
                // The binding indices are a second table with a size and rates of its own; nothing
                // here requires its rates to match those of setLayouts.
                w.number(static_cast<double>(variant.bindingIndices.size()));
                for (const auto& [rate, index] : variant.bindingIndices) {
                    w.number(static_cast<int32_t>(rate));
                    writeBindingIndex(w, index);
                }
            }
        }
    }
    return w.bytes;
}

} // namespace ks::render::test
