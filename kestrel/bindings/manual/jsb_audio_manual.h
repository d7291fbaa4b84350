#pragma once

namespace se {
class Object;
} // namespace se

// AudioEngine.getPCMHeader and AudioEngine.getOriginalPCMBuffer, on "jsb".
// A register callback of the script engine start: makes "jsb" when absent; always true.
bool register_all_audio_manual(se::Object* global);
