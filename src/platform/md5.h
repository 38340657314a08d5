// MD5 message digest (RFC 1321), computed incrementally. The texture cache
// names its files after the digest of a text.
#pragma once

#include <cstdint>

namespace zr {

struct MD5Context {
    uint32_t bits[2];       // message length in bits, low word first
    uint32_t state[4];      // A, B, C, D
    unsigned char buffer[64]; // input not yet processed
};

struct MD5 {
    static void init(MD5Context& context);
    // Adds length bytes of input; a length below 1 adds nothing.
    static void update(MD5Context& context, const char* data, int32_t length);
    // Pads, then writes A, B, C, D least significant byte first. The context
    // is left as it is.
    static void finish(MD5Context& context, unsigned char digest[16]);
};

} // namespace zr
