#pragma once

namespace se {

// The script layer's log line: "<tag> <message>" at the given level. It does not test the log
// threshold, so these lines always print. Messages are cut to 511 characters.
void log(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace se
