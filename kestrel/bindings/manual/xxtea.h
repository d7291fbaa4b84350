#pragma once

#include <cstdint>

// Decrypts one encrypted script image (XXTEA over little-endian 32-bit words, the last word
// holding the plain length). The key is taken as 16 bytes: a shorter one is completed with zero
// bytes, a longer one cut. Returns a malloc'd buffer of *retLength plain bytes followed by a zero
// byte, which the caller frees; null (and *retLength 0) when the data is no valid image.
unsigned char* xxtea_decrypt(const unsigned char* data, uint32_t dataLength,
                             const unsigned char* key, uint32_t keyLength, uint32_t* retLength);
