/*
 * Rewrites GLSL text in place so that its declarations carry the set and binding recorded in the
 * shader description. The text is scanned once for each of the two keywords. A statement runs from
 * behind the previous '}' or ';' to the next '{' or ';', and its last word is taken as the
 * resource name. The qualifier built for that name replaces the statement's old one or goes in
 * front of the keyword.
 */
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"

#include "kestrel/foundation/Log.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace ks::render {

namespace {

// The set and binding of the first resource of that name, lists in a fixed order; (0, 0) when
// no list has it.
std::pair<uint32_t, uint32_t> placeOf(const gfx::ShaderInfo& info, std::string_view name) {
    std::pair<uint32_t, uint32_t> place{0, 0};
    const auto search = [&](const auto& list) {
        for (const auto& r : list) {
            if (r.name == name) {
                place = {r.set, r.binding};
                return true;
            }
        }
        return false;
    };
    (void)(search(info.blocks) || search(info.buffers) || search(info.samplerTextures) ||
           search(info.samplers) || search(info.textures) || search(info.images) ||
           search(info.subpassInputs));
    return place;
}

} // namespace

void patchShaderBindings(const gfx::ShaderInfo& shaderInfo, std::string& source,
                         ksstd::pmr::memory_resource* scratch) {
    constexpr std::string_view LAYOUT = "layout";
    constexpr std::string_view ATTACHMENT = "input_attachment_index";
    bool reported = false;
    const auto reportOnce = [&](std::string_view keyword, size_t pos) {
        if (reported) return;
        reported = true;
        KS_LOG_WARNING("Shader source: unterminated '%.*s' declaration at %zu left unpatched",
                       static_cast<int>(keyword.size() - 2), keyword.data() + 1, pos);
    };
    ksstd::pmr::string qualifier{PmrAllocator(scratch)};

    for (const std::string_view keyword :
         {std::string_view(" uniform "), std::string_view(" buffer ")}) {
        // The first scan changes the length of the text, so the second starts again from the
        // beginning.
        size_t from = 0;
        for (size_t pos = source.find(keyword, from); pos != std::string::npos;
             pos = source.find(keyword, from)) {
            const size_t end = source.find_first_of("{;", pos);
            if (end == std::string::npos) {
                reportOnce(keyword, pos);
                from = pos + keyword.size();
                continue;
            }
            // At position 0, pos - 1 would wrap to the largest size_t and search the whole text.
            const size_t prev = pos == 0 ? std::string::npos : source.find_last_of("};", pos - 1);
            const size_t start = prev == std::string::npos ? 0 : prev + 1;

            size_t r = end;
            while (r > start && std::isspace(static_cast<unsigned char>(source[r - 1]))) --r;
            // For " uniform sampler2D tex ;" the space before ';' is trimmed first, then the walk
            // back stops at the space before "tex".
            size_t nameStart = start;
            for (size_t i = r; i > start; --i) {
                if (source[i - 1] == ' ') {
                    nameStart = i;
                    break;
                }
            }
            const std::string_view name(source.data() + nameStart, r - nameStart);

            // A qualifier of this statement: the last "layout" before the keyword, up to ')'.
            const size_t z = source.rfind(LAYOUT, pos);
            // rfind can land on the qualifier of an earlier statement; z >= start rejects that
            // one.
            const bool hasQualifier = z != std::string::npos && z >= start;
            size_t qualifierLength = 0;
            if (hasQualifier) {
                const size_t close = source.find(')', z);
                if (close == std::string::npos) {
                    reportOnce(keyword, pos);
                    from = end + 1;
                    continue;
                }
                qualifierLength = close + 1 - z;
            }

            // name points into source, so the lookup has to come before the edit below.
            const auto [set, binding] = placeOf(shaderInfo, name);
            qualifier = "layout(set = ";
            qualifier += std::to_string(set).c_str();
            qualifier += ", binding = ";
            qualifier += std::to_string(binding).c_str();
            if (hasQualifier) {
                const std::string_view old(source.data() + z, qualifierLength);
                const size_t at = old.find(ATTACHMENT);
                // The index is carried over from the old text: with place (1, 3),
                // "layout(input_attachment_index = 2, binding = 0)" becomes "layout(set = 1,
                // binding = 3, input_attachment_index = 2)".
                if (at != std::string_view::npos) {
                    const size_t stop = old.find_first_of("),", at);
                    qualifier += ", ";
                    const std::string_view kept = old.substr(at, stop - at);
                    qualifier.append(kept.data(), kept.size());
                }
            }
            qualifier += ")";

            const std::string_view text(qualifier.data(), qualifier.size());
            if (hasQualifier) {
                source.replace(z, qualifierLength, text);
            } else {
                source.insert(pos, text);
            }
            // Resumes at the same '{' or ';', which the edit has moved, so this keyword is not
            // found again. With end at 40, an old qualifier of 15 characters and a new one of 28,
            // the scan goes on at 53.
            from = end + text.size() - qualifierLength;
        }
    }
}

} // namespace ks::render
