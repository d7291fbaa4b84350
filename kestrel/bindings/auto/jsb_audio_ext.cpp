/*
 * Script calls to the audio engine are turned into native ones here: each binding checks its
 * argument count, converts the arguments and touches the engine only once they have passed. Script
 * callbacks are wrapped by holdFunction in a shared HeldFunction, which the native callback
 * captures, so the function lives as long as the engine keeps a copy of that callback. When it
 * fires, callHeld makes the script call. Profiles go back to the script through profileResult.
 */
#include "kestrel/bindings/auto/jsb_audio_ext.h"

#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/bindings/kit/Kit.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_audio_ext.cpp";

using bindings_ext::HeldFunction;
using bindings_ext::holdFunction;

// Opens its own handle scope, because the engine may fire the callback with no script call on the
// stack to provide one. The function runs without a this object, and what the call returns is
// ignored.
void callHeld(const HeldFunction& held, se::ValueVector& args) {
    if (!held.function.isObject()) return;
    se::HandleScopeGuard scope;
    held.function.toObject()->call(args, nullptr);
}

// A profile that was not found is a successful null result; false means only that wrapping an
// existing profile failed.
bool profileResult(ks::AudioProfile* profile, se::State& s) {
    if (profile == nullptr) {
        s.rval().setNull();
        return true;
    }
    return kit::toScript(profile, &s.rval());
}

} // namespace

namespace audio_ext {

// script: jsb.AudioEngine.end()
bool js_ks_AudioEngine_end_static(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    ks::AudioProfile* profile = ks::AudioEngine::getDefaultProfile();
    if (se::NativeObjectMap::Map* map = se::NativeObjectMap::instance()) {
        // One profile can have several script objects in the map. They are gathered first, so the
        // walk over the map is finished before setPrivateObject changes any of them.
        std::vector<se::Object*> holders;
        const auto range = map->equal_range(profile);
        for (auto it = range.first; it != range.second; ++it) holders.push_back(it->second);
        // Their holders never own the profile: dropping them leaves objects that wrap nothing.
        for (se::Object* object : holders) object->setPrivateObject(nullptr);
    }
    // Must come after the detaching, since it deletes the profile those objects point to.
    ks::AudioEngine::end();
    return true;
}

// script: jsb.AudioEngine.setFinishCallback(audioId: int32, callback: function or null) -- called
// with (audioId, path)
bool js_ks_AudioEngine_setFinishCallback_static(se::State& s) {
    constexpr const char* NAME = "js_ks_AudioEngine_setFinishCallback_static";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    int32_t id = 0;
    if (!kit::convert(s.args()[0], &id, s, SOURCE_FILE, __LINE__, NAME)) return false;
    std::shared_ptr<HeldFunction> held;
    if (!holdFunction(s.args()[1], &held))
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    ks::AudioEngine::FinishCallback callback;
    // Without a held function the callback stays empty, and the engine is given that empty
    // callback for this id.
    if (held != nullptr) {
        callback = [held](int32_t audioId, const std::string& path) {
            se::ValueVector args{se::Value(audioId), se::Value(path)};
            callHeld(*held, args);
        };
    }
    ks::AudioEngine::setFinishCallback(id, callback);
    return true;
}

// script: jsb.AudioEngine.getProfile(name: string) -> jsb.AudioProfile or null
// script: jsb.AudioEngine.getProfile(audioId: int32) -> jsb.AudioProfile or null
bool js_ks_AudioEngine_getProfile_static(se::State& s) {
    constexpr const char* NAME = "js_ks_AudioEngine_getProfile_static";
    const size_t argc = s.args().size();
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    const se::Value& key = s.args()[0];
    // A String names a profile (the id form would read it as a number and never reach names).
    if (key.isString()) {
        if (profileResult(ks::AudioEngine::getProfile(key.toString()), s)) return true;
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    // Here the number 7 asks for instance 7, while the string "7" has already been looked up as a
    // name above.
    int32_t id = 0;
    if (!sevalue_to_native(key, &id)) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    if (profileResult(ks::AudioEngine::getProfile(id), s)) return true;
    return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
}

// script: jsb.AudioEngine.preload(path: string, callback?: function or null) -- called with (ok:
// bool)
bool js_ks_AudioEngine_preload_static(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1 && argc != 2) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    // The name only tells the two forms apart in error reports; both continue through the same
    // code.
    const char* name = argc == 2 ? "js_ks_AudioEngine_preload_static__SWIG_1"
                                 : "js_ks_AudioEngine_preload_static__SWIG_0";
    std::string path;
    if (!kit::convert(s.args()[0], &path, s, SOURCE_FILE, __LINE__, name)) {
        return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    }
    ks::AudioEngine::LoadCallback callback;
    if (argc == 2) {
        std::shared_ptr<HeldFunction> held;
        // The callback is converted before preload is called, so a bad second argument starts no
        // loading.
        if (!holdFunction(s.args()[1], &held)) {
            kit::reportConversion(SOURCE_FILE, __LINE__, name);
            return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
        }
        if (held != nullptr) {
            callback = [held](bool ok) {
                se::ValueVector args{se::Value(ok)};
                callHeld(*held, args);
            };
        }
    }
    ks::AudioEngine::preload(path, callback);
    return true;
}

} // namespace audio_ext
