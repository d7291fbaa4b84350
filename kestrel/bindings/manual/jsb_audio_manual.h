#pragma once

namespace se {
class Object;
} // namespace se

// AudioEngine.getPCMHeader and AudioEngine.getOriginalPCMBuffer, on "jsb".
// A register callback of the script engine start, after the audio module; always true.
// Generated from the rows naming their hand-written functions in jsb_audio_auto.toml.
bool register_all_audio_manual(se::Object* global);
