#pragma once

namespace se {
class State;
} // namespace se

// The audio members the module's table cannot express.
namespace audio_ext {

// end(): script objects of the default profile, which end() deletes, are detached first.
bool js_ks_AudioEngine_end_static(se::State& s);
// setFinishCallback(id, callback): a function, undefined or null.
bool js_ks_AudioEngine_setFinishCallback_static(se::State& s);
// getProfile(key): a String looks the profile up by name, any other value by instance id.
bool js_ks_AudioEngine_getProfile_static(se::State& s);
// preload(path[, callback]).
bool js_ks_AudioEngine_preload_static(se::State& s);

} // namespace audio_ext
