/*
 * Reads PCM data for an audio path through the audio engine and hands it to scripts as a plain
 * object or an ArrayBuffer. Each function checks the argument count, converts the path, asks the
 * engine, and holds the new script object in a rooted handle until the return value refers to it.
 * A false result means the call stopped before the return value was set.
 */
#include "kestrel/bindings/manual/jsb_audio_manual.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_namespace.h"

#include <string>
#include <vector>

namespace audio_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_audio_manual.cpp";

// script: jsb.AudioEngine.getPCMHeader(path: string) -> object -- {totalFrames, sampleRate,
// bytesPerFrame, channelCount, audioFormat}
bool js_audio_AudioEngine_getPCMHeader(se::State& s) {
    constexpr const char* NAME = "js_audio_AudioEngine_getPCMHeader";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    std::string path;
    if (!kit::convert(s.args()[0], &path, s, SOURCE_FILE, __LINE__, NAME)) return false;
    const ks::PCMHeader header = ks::AudioEngine::getPCMHeader(path);
    // Rooted because the setProperty calls below may allocate, and a collection in between must
    // not take the half-filled object.
    se::RootedObjectHandle object(se::Object::createPlainObject());
    if (!object) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    object->setProperty("totalFrames", se::Value(header.totalFrames));
    object->setProperty("sampleRate", se::Value(header.sampleRate));
    object->setProperty("bytesPerFrame", se::Value(header.bytesPerFrame));
    object->setProperty("channelCount", se::Value(header.channelCount));
    // The format is a signed code.
    object->setProperty("audioFormat", se::Value(static_cast<int32_t>(header.audioFormat)));
    s.rval().setObject(object.get());
    return true;
}

// script: jsb.AudioEngine.getOriginalPCMBuffer(path: string, channel: uint32) -> ArrayBuffer
bool js_audio_AudioEngine_getOriginalPCMBuffer(se::State& s) {
    constexpr const char* NAME = "js_audio_AudioEngine_getOriginalPCMBuffer";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    std::string path;
    if (!kit::convert(s.args()[0], &path, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The channel is read by plain number conversion, which reports no failure, so unlike the path
    // it has no error branch.
    const uint32_t channel = s.args()[1].toUint32();
    const std::vector<uint8_t> bytes = ks::AudioEngine::getOriginalPCMBuffer(path, channel);
    // An empty vector may return a null data(), so a zero-length buffer is created from the
    // address of this byte; its value never reaches the script.
    static const uint8_t none = 0;
    se::RootedObjectHandle buffer(
        se::Object::createArrayBufferObject(bytes.empty() ? &none : bytes.data(), bytes.size()));
    if (!buffer) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    s.rval().setObject(buffer.get());
    return true;
}

} // namespace audio_manual
