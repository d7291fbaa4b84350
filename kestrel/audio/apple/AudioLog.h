#pragma once

// The audio back end, cache, decoder and player write their lines straight to standard output,
// whatever the engine's log threshold: "<level>/<tag> (<line>): <message>". The line numbers are
// fixed per message (scripts and tools match on them), not taken from the source.
namespace ks::audio {

void printLine(char level, const char* tag, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace ks::audio
