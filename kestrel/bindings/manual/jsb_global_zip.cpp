/*
 * Lets scripts unpack compressed data, test its format, and set the key and size limit that
 * ks::ZipUtils uses. Each wrapper runs a body that checks its arguments, borrows the input as
 * bytes or copies a path, and calls ks::ZipUtils. The unpacking bodies then pass the output to
 * unpackedResult, which turns it into a script value and frees it. A body returns false for
 * rejected arguments, while an unpack that yields nothing returns true with Null as its result.
 */
#include "kestrel/bindings/manual/jsb_global_zip.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_global_report.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/ZipUtils.h"

#include <cstdlib>

using jsb_global_detail::SOURCE_FILE;

namespace {

// Bytes of the first argument; the view borrows the script's string or buffer.
struct ByteInput {
    // Not owned: never free it or keep it after the call, because the storage belongs to the
    // argument.
    const unsigned char* bytes{nullptr};
    uint32_t length{0};
};

// Accepts a string, an ArrayBuffer or a typed array. The input is filled in only on success, and
// each failure is reported here, so callers just return false. An empty string passes with length
// 0.
bool readBytes(const se::Value& value, const char* function, ByteInput* input) {
    if (value.isString()) {
        // Bound by reference because the pointer handed out through input has to outlive this
        // function; the data of a local copy would be gone on return.
        const std::string& text = value.toString();
        if (text.size() > UINT32_MAX) {
            JSB_GLOBAL_PRECONDITION(function, "args[0] is too large: %zu bytes", text.size());
            return false;
        }
        input->bytes = reinterpret_cast<const unsigned char*>(text.data());
        input->length = static_cast<uint32_t>(text.size());
        return true;
    }
    se::Object* object = value.toObject();
    uint8_t* data = nullptr;
    size_t length = 0;
    if (object != nullptr && object->isArrayBuffer()) {
        if (!object->getArrayBufferData(&data, &length)) {
            JSB_GLOBAL_PRECONDITION(function, "getArrayBufferData failed!");
            return false;
        }
    } else if (object != nullptr && object->isTypedArray()) {
        if (!object->getTypedArrayData(&data, &length)) {
            JSB_GLOBAL_PRECONDITION(function, "getTypedArrayData failed!");
            return false;
        }
    } else {
        JSB_GLOBAL_PRECONDITION(function,
                                "args[0] is not in type of string | ArrayBuffer | "
                                "TypedArray");
        return false;
    }
    // Checked before narrowing: 4294967296 bytes would turn into a length of 0.
    if (length > UINT32_MAX) {
        JSB_GLOBAL_PRECONDITION(function, "args[0] is too large: %zu bytes", length);
        return false;
    }
    input->bytes = data;
    input->length = static_cast<uint32_t>(length);
    return true;
}

// A new ArrayBuffer with a copy of the unpacked bytes, or Null; the buffer is freed here.
void unpackedResult(unsigned char* out, int64_t length, se::Value* result) {
    if (out != nullptr && length > 0) {
        se::Object* buffer = se::Object::createArrayBufferObject(out, static_cast<size_t>(length));
        if (buffer != nullptr) {
            result->setObject(buffer);
            buffer->decRef();
        } else {
            result->setNull();
        }
    } else {
        // An output of zero length ends here as well, so a script sees the same Null for empty and
        // for failed.
        result->setNull();
    }
    // Reached on every path, also when out was set but the length is not positive. A null pointer
    // is fine for free, and the ArrayBuffer has its own copy by now.
    free(out);
}

// The path is written before the last check, so it can hold rejected text when this returns false;
// use it only on true.
bool readPath(const se::ValueVector& args, const char* function, std::string* path) {
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    if (!args[0].isString()) {
        JSB_GLOBAL_PRECONDITION(function, "path is invalid!");
        return false;
    }
    *path = args[0].toString();
    // The unpackers take a C string: a zero byte would cut the path short.
    return ks::FileUtils::isUsablePath(*path, function);
}

// For the bodies that take exactly one argument; inflateMemory counts for itself because it allows
// a second.
bool readOneBuffer(const se::ValueVector& args, const char* function, ByteInput* input) {
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    return readBytes(args[0], function, input);
}

bool inflateMemory(se::State& s) {
    constexpr const char* NAME = "JSB_zipUtils_inflateMemory";
    const se::ValueVector& args = s.args();
    // Has to precede args[0], which does not exist in an empty list.
    if (args.empty()) {
        JSB_GLOBAL_ARG_COUNT(0, 1);
        return false;
    }
    ByteInput input;
    if (!readBytes(args[0], NAME, &input)) return false;
    // Starts as null so that unpackedResult can tell that no buffer was produced.
    unsigned char* out = nullptr;
    uint32_t length = 0;
    if (args.size() == 1) {
        length = ks::ZipUtils::inflateMemory(input.bytes, input.length, &out);
    } else if (args.size() == 2) {
        // The hint is optional, but once given it must be a number; an explicit undefined is
        // rejected.
        if (!args[1].isNumber()) {
            JSB_GLOBAL_PRECONDITION(NAME, "outLengthHint is invalid!");
            return false;
        }
        length = ks::ZipUtils::inflateMemoryWithHint(input.bytes, input.length, &out,
                                                     args[1].toUint32());
    } else {
        JSB_GLOBAL_PRECONDITION(NAME, "args number is not as expected!");
        // Nothing to free on this path, since no unpacker has run yet.
        return false;
    }
    unpackedResult(out, length, &s.rval());
    return true;
}

bool inflateGZipFile(se::State& s) {
    std::string path;
    if (!readPath(s.args(), "JSB_zipUtils_inflateGZipFile", &path)) return false;
    unsigned char* out = nullptr;
    // The signed length goes on unchecked, because unpackedResult turns zero and negative values
    // into Null.
    const int32_t length = ks::ZipUtils::inflateGZipFile(path.c_str(), &out);
    unpackedResult(out, length, &s.rval());
    return true;
}

bool isGZipFile(se::State& s) {
    std::string path;
    if (!readPath(s.args(), "JSB_zipUtils_isGZipFile", &path)) return false;
    s.rval().setBoolean(ks::ZipUtils::isGZipFile(path.c_str()));
    return true;
}

bool isGZipBuffer(se::State& s) {
    ByteInput input;
    if (!readOneBuffer(s.args(), "JSB_zipUtils_isGZipBuffer", &input)) return false;
    // Only the test's answer goes back to the script; the bytes are borrowed for this call and
    // nothing is allocated for them here.
    s.rval().setBoolean(ks::ZipUtils::isGZipBuffer(input.bytes, input.length));
    return true;
}

bool inflateKSZFile(se::State& s) {
    std::string path;
    if (!readPath(s.args(), "JSB_zipUtils_inflateKSZFile", &path)) return false;
    unsigned char* out = nullptr;
    const int32_t length = ks::ZipUtils::inflateKSZFile(path.c_str(), &out);
    unpackedResult(out, length, &s.rval());
    return true;
}

bool inflateKSZBuffer(se::State& s) {
    ByteInput input;
    if (!readOneBuffer(s.args(), "JSB_zipUtils_inflateKSZBuffer", &input)) return false;
    unsigned char* out = nullptr;
    // The input view must stay valid until this returns; the output is a separate buffer that
    // unpackedResult frees.
    const int32_t length = ks::ZipUtils::inflateKSZBuffer(input.bytes, input.length, &out);
    unpackedResult(out, length, &s.rval());
    return true;
}

bool isKSZFile(se::State& s) {
    std::string path;
    if (!readPath(s.args(), "JSB_zipUtils_isKSZFile", &path)) return false;
    s.rval().setBoolean(ks::ZipUtils::isKSZFile(path.c_str()));
    return true;
}

bool isKSZBuffer(se::State& s) {
    ByteInput input;
    if (!readOneBuffer(s.args(), "JSB_zipUtils_isKSZBuffer", &input)) return false;
    s.rval().setBoolean(ks::ZipUtils::isKSZBuffer(input.bytes, input.length));
    return true;
}

// Sets no return value, so a script learns of a bad call only through the failure.
bool setPvrEncryptionKeyPart(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 2) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 2);
        return false;
    }
    if (!args[0].isNumber() || !args[1].isNumber()) {
        JSB_GLOBAL_PRECONDITION("JSB_zipUtils_setPvrEncryptionKeyPart", "args is not as expected");
        return false;
    }
    // The key part is read as unsigned because a 32-bit value with its top bit set, such as
    // 0x80000000, is above the signed range.
    ks::ZipUtils::setPvrEncryptionKeyPart(args[0].toInt32(), args[1].toUint32());
    return true;
}

bool setPvrEncryptionKey(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 4) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 4);
        return false;
    }
    if (!args[0].isNumber() || !args[1].isNumber()) {
        JSB_GLOBAL_PRECONDITION("JSB_zipUtils_setPvrEncryptionKey", "args is not as expected");
        return false;
    }
    ks::ZipUtils::setPvrEncryptionKey(args[0].toUint32(), args[1].toUint32(), args[2].toUint32(),
                                      args[3].toUint32());
    return true;
}

// The limit on one unpacked result, for callers that expect larger (or want smaller) data.
bool setMaxInflateLength(se::State& s) {
    constexpr const char* NAME = "JSB_zipUtils_setMaxInflateLength";
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    // Anything but a number becomes 0.0, which the range test rejects, so both mistakes share one
    // error.
    const double bytes = args[0].isNumber() ? args[0].toDouble() : 0.0;
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected
    // too. It also guards the cast below, which is undefined for values that do not fit:
    // 4294967295 passes, 4294967296 does not, and 1.9 is cut to 1.
    if (!(bytes >= 1.0 && bytes <= double(UINT32_MAX))) {
        JSB_GLOBAL_PRECONDITION(NAME, "maxLength is invalid!");
        return false;
    }
    // The script receives the boolean that ks::ZipUtils answers with, so passing the range test is
    // not yet proof that the limit was taken.
    s.rval().setBoolean(ks::ZipUtils::setMaxInflateLength(static_cast<uint32_t>(bytes)));
    return true;
}

bool getMaxInflateLength(se::State& s) {
    const se::ValueVector& args = s.args();
    if (!args.empty()) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 0);
        return false;
    }
    // A double holds each value up to UINT32_MAX exactly, where a signed 32-bit integer would not.
    s.rval().setDouble(ks::ZipUtils::getMaxInflateLength());
    return true;
}

// Makes the engine callback for a body: inflateMemory yields inflateMemoryWrap, which passes on
// the name "JSB_zipUtils_inflateMemory".
#define JSB_ZIP_WRAPPER(body)                                          \
    void body##Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callFunctionBody(info, body, "JSB_zipUtils_" #body);       \
    }

// A new function needs its body above, a line here and a defineFunction call below; without the
// last, scripts cannot reach it.
JSB_ZIP_WRAPPER(inflateMemory)
JSB_ZIP_WRAPPER(inflateGZipFile)
JSB_ZIP_WRAPPER(isGZipFile)
JSB_ZIP_WRAPPER(isGZipBuffer)
JSB_ZIP_WRAPPER(inflateKSZFile)
JSB_ZIP_WRAPPER(inflateKSZBuffer)
JSB_ZIP_WRAPPER(isKSZFile)
JSB_ZIP_WRAPPER(isKSZBuffer)
JSB_ZIP_WRAPPER(setPvrEncryptionKeyPart)
JSB_ZIP_WRAPPER(setPvrEncryptionKey)
JSB_ZIP_WRAPPER(setMaxInflateLength)
JSB_ZIP_WRAPPER(getMaxInflateLength)

#undef JSB_ZIP_WRAPPER

} // namespace

se::Object* jsb_global_create_zip_utils() {
    se::Object* zipUtils = se::Object::createPlainObject();
    // The caller has to handle null; no function has been attached at this point.
    if (zipUtils == nullptr) return nullptr;
    zipUtils->defineFunction("inflateMemory", inflateMemoryWrap);
    zipUtils->defineFunction("inflateGZipFile", inflateGZipFileWrap);
    zipUtils->defineFunction("isGZipFile", isGZipFileWrap);
    zipUtils->defineFunction("isGZipBuffer", isGZipBufferWrap);
    zipUtils->defineFunction("inflateKSZFile", inflateKSZFileWrap);
    zipUtils->defineFunction("inflateKSZBuffer", inflateKSZBufferWrap);
    zipUtils->defineFunction("isKSZFile", isKSZFileWrap);
    zipUtils->defineFunction("isKSZBuffer", isKSZBufferWrap);
    zipUtils->defineFunction("setPvrEncryptionKeyPart", setPvrEncryptionKeyPartWrap);
    zipUtils->defineFunction("setPvrEncryptionKey", setPvrEncryptionKeyWrap);
    zipUtils->defineFunction("setMaxInflateLength", setMaxInflateLengthWrap);
    zipUtils->defineFunction("getMaxInflateLength", getMaxInflateLengthWrap);
    // No decRef here, unlike in unpackedResult: the creation reference passes to the caller, who
    // must release it.
    return zipUtils;
}
