/*
 * Sets up the byte range of a view and offers its integer accessors by name. A buffer handed to a
 * constructor or to setBuffer goes through assign, which stores absolute start and end positions
 * for the inline accessors in the header to check against. Two tables map names to member function
 * pointers: a reader from findReader is run through readWithReader, while a writer from findWriter
 * is a plain member pointer for the caller to invoke.
 */
#include "kestrel/core/data/DataView.h"

#include "kestrel/foundation/Log.h"

namespace ks {

namespace {

using ReaderTable = std::unordered_map<std::string, DataView::ReaderVariant>;
using WriterTable = std::unordered_map<std::string, DataView::IntWriter>;

// Each index must match the place of the getter's signature in ReaderVariant, where 0 is the empty
// entry; a mismatch does not compile.
const ReaderTable& readers() {
    static const ReaderTable table = {
        {"getInt32", DataView::ReaderVariant(std::in_place_index<1>, &DataView::getInt32)},
        {"getUint32", DataView::ReaderVariant(std::in_place_index<2>, &DataView::getUint32)},
        {"getInt16", DataView::ReaderVariant(std::in_place_index<3>, &DataView::getInt16)},
        {"getUint16", DataView::ReaderVariant(std::in_place_index<4>, &DataView::getUint16)},
        {"getInt8", DataView::ReaderVariant(std::in_place_index<5>, &DataView::getInt8)},
        {"getUint8", DataView::ReaderVariant(std::in_place_index<6>, &DataView::getUint8)},
    };
    return table;
}

const WriterTable& writers() {
    static const WriterTable table = {
        {"setUint8", &DataView::setUint8},   {"setInt8", &DataView::setInt8},
        {"setUint16", &DataView::setUint16}, {"setInt16", &DataView::setInt16},
        {"setUint32", &DataView::setUint32}, {"setInt32", &DataView::setInt32},
    };
    return table;
}

// Built during static initialisation, before any script runs; safe to use from other
// initialisers too, since each table is made on first use.
[[maybe_unused]] const bool gTablesBuilt = (readers(), writers(), true);

} // namespace

// A null buffer gives the range 0 to 0, which passes the check in assign: an empty view without a
// log line.
DataView::DataView(ArrayBuffer* buffer) { assign(buffer, 0, buffer ? buffer->byteLength() : 0); }

DataView::DataView(ArrayBuffer* buffer, uint32_t byteOffset) {
    assign(buffer, byteOffset, buffer ? buffer->byteLength() : 0);
}

DataView::DataView(ArrayBuffer* buffer, uint32_t byteOffset, uint32_t byteLength) {
    // Added in 64 bits so the end cannot wrap: offset 4294967295 with length 2 ends at 4294967297
    // and is refused, where 32 bits would give 1.
    assign(buffer, byteOffset, static_cast<uint64_t>(byteOffset) + byteLength);
}

void DataView::setBuffer(ArrayBuffer* buffer) {
    assign(buffer, 0, buffer ? buffer->byteLength() : 0);
}

// byteEnd is a position in the buffer, one past the last viewed byte, not a length.
void DataView::assign(ArrayBuffer* buffer, uint64_t byteOffset, uint64_t byteEnd) {
    _buffer = buffer; // references the new buffer before the old one goes
    // The pointer and the range are taken once: if the ArrayBuffer is later given another script
    // buffer, the view must be set again.
    _data = buffer ? buffer->getData() : nullptr;
    const uint32_t length = buffer ? buffer->byteLength() : 0;
    if (byteOffset > byteEnd || byteEnd > length) {
        // Offsets often come from asset or script data: an impossible view gives no access.
        KS_LOG_ERROR("DataView: bytes %llu to %llu are outside the buffer (%u bytes)",
                     static_cast<unsigned long long>(byteOffset),
                     static_cast<unsigned long long>(byteEnd), length);
        // With both at 0, inView fails even for one byte at index 0, so _data is not touched. The
        // buffer itself stays referenced.
        _byteOffset = 0;
        _byteEnd = 0;
        return;
    }
    _byteOffset = static_cast<uint32_t>(byteOffset);
    _byteEnd = static_cast<uint32_t>(byteEnd);
}

void DataView::reportOutside(const char* what, uint32_t byteIndex, uint32_t size) const {
    KS_LOG_ERROR("DataView: %s of %u bytes at byte index %u is outside the view (%u bytes)", what,
                 size, byteIndex, _byteEnd - _byteOffset);
}

const std::unordered_map<std::string, DataView::ReaderVariant>& DataView::intReaderMap() {
    return readers();
}

const std::unordered_map<std::string, DataView::IntWriter>& DataView::intWriterMap() {
    return writers();
}

DataView::ReaderVariant DataView::findReader(std::string_view name) {
    const ReaderTable& table = readers();
    const auto it = table.find(std::string(name));
    return it == table.end() ? ReaderVariant{} : it->second;
}

DataView::IntWriter DataView::findWriter(std::string_view name) {
    const WriterTable& table = writers();
    const auto it = table.find(std::string(name));
    return it == table.end() ? nullptr : it->second;
}

// Example: a byte 0xFF gives -1 through getInt8 and 255 through getUint8; four such bytes give -1
// through getUint32 as well.
int32_t DataView::readWithReader(const DataView& view, const ReaderVariant& reader,
                                 uint32_t byteIndex) {
    return std::visit(
        [&view, byteIndex](const auto& getter) -> int32_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(getter)>, std::monostate>) {
                return 0;
            } else {
                // Signed getters sign-extend, unsigned ones zero-extend; uint32 keeps its bits.
                return static_cast<int32_t>((view.*getter)(byteIndex));
            }
        },
        reader);
}

} // namespace ks
