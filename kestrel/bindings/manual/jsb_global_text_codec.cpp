/*
 * Gives scripts TextEncoder and TextDecoder by converting between script strings and typed arrays
 * of bytes. Registration creates both classes and keeps them in gClasses, which the constructor
 * wrappers read when a script makes an instance, so registration has to come first. Encoding
 * repairs lone surrogates and then copies the text into a new array. Decoding picks its conversion
 * by the encoding property that the constructor put on the instance. A body that returns false has
 * rejected its arguments.
 */
#include "kestrel/bindings/manual/jsb_global_text_codec.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_global_report.h"

#include <cstring>
#include <string>

using jsb_global_detail::SOURCE_FILE;

namespace {

// Set again by each start's registration; constant-initialised.
struct CodecClasses {
    // Null until registration has run, and again if creating the class fails.
    se::Class* encoder = nullptr;
    se::Class* decoder = nullptr;
};

constinit CodecClasses gClasses;

// Instances hold no native object; the engine's clean-up sweep releases the ones still alive.
bool js_TextEncoder_constructor(se::State&) { return true; }

bool js_TextEncoder_finalize(se::State&) { return true; }

// Takes exactly one string and returns its UTF-8 bytes; an empty string is accepted and gives zero
// bytes.
bool js_TextEncoder_encode(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    if (!args[0].isString()) {
        JSB_GLOBAL_PRECONDITION("js_TextEncoder_encode",
                                "js_TextEncoder_encode, arg0 is not a string");
        return false;
    }
    std::string text = args[0].toString();
    // Works on the local copy and must run before the array is made, because createTypedArray is
    // handed the bytes as they stand at that moment.
    jsb_replace_lone_surrogates(text);
    se::Object* bytes =
        se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, text.data(), text.size());
    if (bytes == nullptr) return false;
    s.rval().setObject(bytes);
    // Gives up the reference that came with creation, and only after the return value has taken
    // the object.
    bytes->decRef();
    return true;
}

// Settles the encoding once per instance. A missing label, or one that is not a string, silently
// means utf-8; an unknown string label also falls back to utf-8, but with a warning.
bool js_TextDecoder_constructor(se::State& s) {
    const se::ValueVector& args = s.args();
    std::string encoding = "utf-8";
    if (!args.empty() && args[0].isString()) {
        std::string label = args[0].toString();
        // Labels match without regard to ASCII case: "UTF-16LE" becomes "utf-16le". Spaces are not
        // trimmed, so " utf-8" counts as unknown.
        for (char& c : label) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (label == "utf-16" || label == "utf-16le") {
            // Both labels are stored under one name, since decode compares with exactly "utf-8"
            // and "utf-16le".
            encoding = "utf-16le";
        } else if (label != "utf-8" && label != "utf8" && label != "unicode-1-1-utf-8") {
            KS_LOG_WARNING("TextDecoder only supports utf-8 and utf-16, but got: %s",
                           label.c_str());
        }
    }
    se::Object* self = s.thisObject();
    // No native object: this only makes the instance reachable as the receiver of decode.
    self->setPrivateObject(nullptr);
    self->setProperty("encoding", se::Value(encoding));
    self->setProperty("fatal", se::Value(false));
    self->setProperty("ignoreBOM", se::Value(false));
    return true;
}

bool js_TextDecoder_finalize(se::State&) { return true; }

// Bad arguments return false. Trouble with the encoding property is reported but returns true,
// with no result set.
bool js_TextDecoder_decode(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    se::Object* array = args[0].toObject();
    // The null test comes first because a value that is not an object has nothing to ask
    // isTypedArray of.
    if (array == nullptr || !array->isTypedArray()) {
        JSB_GLOBAL_PRECONDITION("js_TextDecoder_decode",
                                "js_TextDecoder_decode, arg0 is not a Uint8Array");
        return false;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!array->getTypedArrayData(&data, &length)) {
        JSB_GLOBAL_PRECONDITION("js_TextDecoder_decode",
                                "js_TextDecoder_decode, get typedarray data failed!");
        return false;
    }
    se::Value encoding;
    se::Object* self = s.thisObject();
    // The property is read at each call, so a script that assigns to encoding changes how later
    // calls decode.
    if (self == nullptr || !self->getProperty("encoding", &encoding) || !encoding.isString()) {
        SE_REPORT_ERROR(SOURCE_FILE, "TextDecoder.encoding is not a string");
        return true;
    }
    const std::string& name = encoding.toString();
    if (name == "utf-8") {
        // The length is passed explicitly, so zero bytes inside the data do not end the text.
        s.rval().setString(std::string(reinterpret_cast<const char*>(data), length));
    } else if (name == "utf-16le") {
        s.rval().setString(jsb_utf16le_to_utf8(data, length));
    } else {
        SE_REPORT_ERROR(SOURCE_FILE, "Wrong encoding: %s, only utf-8 & utf-16 are supported",
                        name.c_str());
    }
    return true;
}

void js_TextEncoder_finalizeWrap(se::Object* object) {
    se::callFinalizerBody(object, js_TextEncoder_finalize, "js_TextEncoder_finalize");
}
void js_TextEncoder_constructorWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // gClasses is read at call time, so after a restart new instances get the newly registered
    // class.
    se::callConstructorBody(info, js_TextEncoder_constructor, js_TextEncoder_finalizeWrap,
                            gClasses.encoder, "js_TextEncoder_constructor");
}
void js_TextEncoder_encodeWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_TextEncoder_encode, "js_TextEncoder_encode");
}
void js_TextDecoder_finalizeWrap(se::Object* object) {
    se::callFinalizerBody(object, js_TextDecoder_finalize, "js_TextDecoder_finalize");
}
void js_TextDecoder_constructorWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, js_TextDecoder_constructor, js_TextDecoder_finalizeWrap,
                            gClasses.decoder, "js_TextDecoder_constructor");
}
void js_TextDecoder_decodeWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_TextDecoder_decode, "js_TextDecoder_decode");
}

} // namespace

void jsb_replace_lone_surrogates(std::string& utf8) {
    // A surrogate written on its own: ED, then A0..BF, then a continuation byte.
    size_t at = utf8.find('\xED');
    // Needs three bytes from at onwards: with size 3 and at 0, 2 < 3 holds. A shorter tail cannot
    // hold a whole sequence and is left as it is.
    while (at != std::string::npos && at + 2 < utf8.size()) {
        const auto second = static_cast<uint8_t>(utf8[at + 1]);
        const auto third = static_cast<uint8_t>(utf8[at + 2]);
        // ED also starts valid characters: ED 9F BF is U+D7FF and stays, while ED A0 80 would be
        // U+D800 and is replaced. The second byte tells them apart.
        if (second >= 0xA0 && second <= 0xBF && (third & 0xC0) == 0x80) {
            // Three bytes replace three, so the size and the later positions do not change.
            utf8.replace(at, 3, "\xEF\xBF\xBD");
            at += 3;
        } else {
            // Skips only the ED, as the next byte may itself start a sequence: in ED ED A0 80 the
            // match is at index 1.
            ++at;
        }
        at = utf8.find('\xED', at);
    }
}

std::string jsb_utf16le_to_utf8(const uint8_t* bytes, size_t length) {
    // Appends one code point as one to four UTF-8 bytes: 0x20AC takes the three-byte branch and
    // gives E2 82 AC. The loop below never passes it a surrogate.
    auto append = [](std::string& out, uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    constexpr uint32_t REPLACEMENT = 0xFFFD;
    std::string out;
    // A two-byte unit needs at most three bytes of UTF-8, and a four-byte pair needs four, so 4
    // bytes in give at most 6 out.
    out.reserve(length + length / 2);
    const size_t units = length / 2;
    auto unitAt = [bytes](size_t i) {
        // Joins low byte and high byte by hand, so neither the host's byte order nor the alignment
        // of bytes matters: 3D D8 reads as 0xD83D.
        return static_cast<uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = unitAt(i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            // The bound is tested before unitAt(i + 1), which would otherwise read past the end
            // when a high half is the last unit.
            append(out, unit);
        } else if (unit <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 &&
                   unitAt(i + 1) <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else {
            append(out, REPLACEMENT); // a lone half; the next unit is read on its own
        }
    }
    // With 5 bytes the loop covers two units, and the fifth byte becomes one replacement
    // character.
    if (length % 2 != 0) append(out, REPLACEMENT);
    return out;
}

// A failure with one class does not stop the other from being registered, but the result is true
// only when both exist. Each class gets its function and finalizer before install is called.
bool jsb_global_register_text_codecs(se::Object* global) {
    gClasses.encoder =
        se::Class::create("TextEncoder", global, nullptr, js_TextEncoder_constructorWrap);
    if (gClasses.encoder != nullptr) {
        gClasses.encoder->defineFunction("encode", js_TextEncoder_encodeWrap);
        gClasses.encoder->defineFinalizeFunction(js_TextEncoder_finalizeWrap);
        gClasses.encoder->install();
    }
    gClasses.decoder =
        se::Class::create("TextDecoder", global, nullptr, js_TextDecoder_constructorWrap);
    if (gClasses.decoder != nullptr) {
        gClasses.decoder->defineFunction("decode", js_TextDecoder_decodeWrap);
        gClasses.decoder->defineFinalizeFunction(js_TextDecoder_finalizeWrap);
        gClasses.decoder->install();
    }
    return gClasses.encoder != nullptr && gClasses.decoder != nullptr;
}
