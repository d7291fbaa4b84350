#pragma once

#include "kestrel/core/data/DataView.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace ks {

using MapBufferValue = std::variant<std::monostate, int32_t, float>;
// (current value, component index, the source view) -> the new value.
using MapBufferCallback =
    std::function<MapBufferValue(const MapBufferValue&, uint32_t, const DataView&)>;

// The data-view accessor word of each component type ("Uint", "Int", "Float").
const std::unordered_map<gfx::FormatType, std::string>& dataViewTypeNames();
// The accessor suffix of a format: its type word and component bits ("Uint16", "Float32").
std::string dataViewTypeName(gfx::Format format);

// A view over a new buffer holding a copy of the view's bytes; empty when the view has none.
DataView copyDataViewRange(const DataView& source);

// Rewrites each component of the elements of [offset, offset + length) of source, stride bytes
// apart, through the callback; into a copy (returned) or, with out, into out (the returned view
// is then empty). Formats without 8-, 16- or 32-bit integer or 32-bit float components, and
// ranges outside the source or out, are refused with a log line (an empty view).
DataView mapBuffer(const DataView& source, const MapBufferCallback& callback,
                   std::optional<gfx::Format> format = std::nullopt,
                   std::optional<uint32_t> offset = std::nullopt,
                   std::optional<uint32_t> length = std::nullopt,
                   std::optional<uint32_t> stride = std::nullopt, DataView* out = nullptr);

} // namespace ks
