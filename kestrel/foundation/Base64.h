#pragma once

namespace ks {

// Decodes standard base64 into out, which must hold inLength / 4 * 3 + 1 bytes. Characters
// outside the alphabet are skipped; decoding stops at the first "=". Returns 0 on success, 1 when
// the padded input misses bits (reported on stderr).
int base64Decode(const char* in, unsigned int inLength, unsigned char* out,
                 unsigned int* outLength);

// Allocates the output with malloc (the caller frees it) and returns the decoded length; on
// failure the buffer is freed and set to null, and the result is 0.
int base64DecodeAlloc(const char* in, unsigned int inLength, unsigned char** out);

} // namespace ks
