/*
 * Runs a callback over the components of formatted data held in a DataView. mapBuffer takes the
 * component count and width from the gfx format, checks the whole range once, then reads from the
 * source and writes the answers into a copy made by copyDataViewRange or into the caller's view.
 * Integer accessors are looked up by the name that dataViewTypeName builds, while floats go
 * straight through getFloat32 and setFloat32. A view without a buffer counts as zero bytes long.
 */
#include "kestrel/3d/misc/Buffer.h"

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/Log.h"

#include <cstring>

namespace ks {

namespace {

uint32_t viewLength(const DataView& view) {
    return view.getBuffer() != nullptr ? view.byteEnd() - view.byteOffset() : 0;
}

} // namespace

// Normalized types share the words of the plain integers, so a UNORM or SNORM component is handled
// as its stored integer and is not scaled to a fraction. The map is built on the first call and
// the reference stays valid afterwards.
const std::unordered_map<gfx::FormatType, std::string>& dataViewTypeNames() {
    static const std::unordered_map<gfx::FormatType, std::string> names{
        {gfx::FormatType::UNORM, "Uint"},   {gfx::FormatType::SNORM, "Int"},
        {gfx::FormatType::UINT, "Uint"},    {gfx::FormatType::INT, "Int"},
        {gfx::FormatType::UFLOAT, "Float"}, {gfx::FormatType::FLOAT, "Float"},
    };
    return names;
}

std::string dataViewTypeName(gfx::Format format) {
    const gfx::FormatInfo& info = gfx::getFormatInfo(format);
    const auto& names = dataViewTypeNames();
    const auto found = names.find(info.type);
    const std::string word = found != names.end() ? found->second : "Uint";
    // A format of 8 bytes in 4 components gives 8 / 4 * 8 = 16 bits. One without components skips
    // the division and gets 0.
    const uint32_t bits = info.count != 0 ? info.size / info.count * 8 : 0;
    return word + std::to_string(bits);
}

DataView copyDataViewRange(const DataView& source) {
    const uint32_t length = viewLength(source);
    if (source.getBuffer() == nullptr || source.getBuffer()->getData() == nullptr) return {};
    // The copy begins at the view's first byte, so a position in the source view is the same
    // position in the copy. mapBuffer relies on this to use one pos for both.
    IntrusivePtr<ArrayBuffer> copy =
        new ArrayBuffer(source.getBuffer()->getData() + source.byteOffset(), length);
    if (copy->getJSArrayBuffer() == nullptr) return {};
    return DataView(copy.get());
}

DataView mapBuffer(const DataView& source, const MapBufferCallback& callback,
                   std::optional<gfx::Format> format, std::optional<uint32_t> offset,
                   std::optional<uint32_t> length, std::optional<uint32_t> stride, DataView* out) {
    const gfx::Format fmt = format.value_or(gfx::Format::R32F);
    const gfx::FormatInfo& info = gfx::getFormatInfo(fmt);
    const uint32_t sourceLength = viewLength(source);
    const uint32_t start = offset.value_or(0);
    KS_FAIL_IF(start > sourceLength, DataView(), "mapBuffer: offset %u past a view of %u bytes",
               start, sourceLength);
    // An explicit length is not compared with the source here. It only sets the element count, and
    // the check on last decides whether those elements fit.
    const uint32_t span = length.value_or(sourceLength - start);
    const uint32_t elementStride = stride.value_or(0) != 0 ? *stride : info.size;

    // Only 8-, 16- and 32-bit integer components and 32-bit float components have accessors.
    const uint32_t componentBytes = info.count != 0 ? info.size / info.count : 0;
    const bool isFloat =
        info.type == gfx::FormatType::FLOAT || info.type == gfx::FormatType::UFLOAT;
    const bool isInteger = info.type == gfx::FormatType::UNORM ||
                           info.type == gfx::FormatType::SNORM ||
                           info.type == gfx::FormatType::UINT || info.type == gfx::FormatType::INT;
    const bool served =
        (isFloat && componentBytes == 4) ||
        (isInteger && (componentBytes == 1 || componentBytes == 2 || componentBytes == 4));
    KS_FAIL_IF(!served, DataView(), "mapBuffer: format %.*s has no component accessors",
               static_cast<int>(info.name.size()), info.name.data());

    DataView result;
    DataView* output = out;
    if (output == nullptr) {
        result = copyDataViewRange(source);
        output = &result;
    }
    // With less than one stride there is nothing to map: the caller gets the plain copy, or an
    // empty view when out is given. This also keeps elements at 1 or more, so elements - 1 cannot
    // wrap.
    if (elementStride > span) return result;
    const uint32_t elements = span / elementStride;
    // The last element must end inside both views, or nothing is mapped.
    const uint64_t last = static_cast<uint64_t>(start) +
                          static_cast<uint64_t>(elements - 1) * elementStride +
                          static_cast<uint64_t>(info.count) * componentBytes;
    // RGB32F with stride 16 over 64 bytes from offset 0 has 4 elements, and last is 0 + 3 * 16 +
    // 12 = 60. Once this passes, the 32-bit positions in the loop cannot wrap either.
    KS_FAIL_IF(last > sourceLength || last > viewLength(*output), DataView(),
               "mapBuffer: %u elements of %u bytes from %u pass the views (%u and %u bytes)",
               elements, elementStride, start, sourceLength, viewLength(*output));

    DataView::ReaderVariant reader;
    DataView::IntWriter writer = nullptr;
    if (!isFloat) {
        const std::string name = dataViewTypeName(fmt);
        reader = DataView::findReader("get" + name);
        writer = DataView::findWriter("set" + name);
    }
    for (uint32_t i = 0; i < elements; ++i) {
        const uint32_t base = start + i * elementStride;
        for (uint32_t j = 0; j < info.count; ++j) {
            const uint32_t pos = base + j * componentBytes;
            if (isFloat) {
                const MapBufferValue answer = callback(source.getFloat32(pos), j, source);
                if (const float* value = std::get_if<float>(&answer)) {
                    output->setFloat32(pos, *value);
                } else {
                    // A wrong answer type skips this component only: it keeps the copied value, or
                    // whatever out held there, and the loop goes on.
                    KS_LOG_ERROR_POS("mapBuffer, wrong data type, expect float");
                }
            } else {
                // Integer callbacks receive and must return int32_t, for unsigned formats too.
                const int32_t current = DataView::readWithReader(source, reader, pos);
                const MapBufferValue answer = callback(current, j, source);
                if (const int32_t* value = std::get_if<int32_t>(&answer)) {
                    (output->*writer)(pos, *value);
                } else {
                    KS_LOG_ERROR_POS("mapBuffer, wrong data type, expect int32_t");
                }
            }
        }
    }
    return result;
}

} // namespace ks
