// MD5 message digest, RFC 1321 ("The MD5 Message-Digest Algorithm", Rivest 1992).
#include "platform/md5.h"

#include <cstring>

namespace zr {

namespace {

// s must lie in 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotl(uint32_t x, unsigned s) { return (x << s) | (x >> (32 - s)); }

// Built byte by byte, so the result is the same on hosts of either byte order and p need not be
// aligned: the bytes 01 02 03 04 give 0x04030201.
inline uint32_t loadLE(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const unsigned kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

void transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = loadLE(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Takes the words five apart modulo 16: i = 16 gives 81 & 15 = 1, i = 17 gives 6. As 5
            // is odd, the sixteen steps use each word once.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding rather than replacing carries the result of the earlier blocks into this one; the
    // sums wrap at 32 bits.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5::init(MD5Context& context)
{
    context.bits[0] = 0;
    context.bits[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    std::memset(context.buffer, 0, sizeof(context.buffer));
}

void MD5::update(MD5Context& context, const char* data, int32_t length)
{
    if (length < 1 || !data)
        return;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    uint32_t len = uint32_t(length);

    // Read before the count moves on. Bits shifted right by 3 are bytes, and their low six bits
    // the fill of the buffer: after 70 bytes, 560 >> 3 = 70 and 70 & 63 = 6.
    uint32_t used = (context.bits[0] >> 3) & 63;
    const uint32_t oldLow = context.bits[0];
    context.bits[0] += len << 3;
    // A sum smaller than before has wrapped, which is a carry into the high word.
    if (context.bits[0] < oldLow)
        ++context.bits[1];
    // Adds the bits that len << 3 pushed out of the low word: for a length of 0x20000000, len << 3
    // is 0 and len >> 29 is 1.
    context.bits[1] += len >> 29;

    if (used) {
        const uint32_t room = 64 - used;
        if (len < room) {
            std::memcpy(context.buffer + used, in, len);
            return;
        }
        std::memcpy(context.buffer + used, in, room);
        transform(context.state, context.buffer);
        in += room;
        len -= room;
    }
    while (len >= 64) {
        transform(context.state, in);
        in += 64;
        len -= 64;
    }
    std::memcpy(context.buffer, in, len);
}

void MD5::finish(MD5Context& context, unsigned char digest[16])
{
    // Work on a copy so the caller's context stays as it was.
    MD5Context c = context;
    // Both words are read before the padding goes through update, which would count its bytes as
    // message.
    const uint32_t bitsLow = c.bits[0];
    const uint32_t bitsHigh = c.bits[1];

    unsigned char padding[72] = { 0x80 };
    const uint32_t used = (bitsLow >> 3) & 63;
    // The padding ends 8 bytes short of a full block, so that the length completes it: with used =
    // 3 it takes 53 bytes; with used = 56 the length no longer fits, and 64 bytes carry it into
    // the next block.
    const uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    update(c, reinterpret_cast<const char*>(padding), int32_t(padLength));

    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(bitsLow >> (8 * i));
        lengthBytes[4 + i] = static_cast<unsigned char>(bitsHigh >> (8 * i));
    }
    update(c, reinterpret_cast<const char*>(lengthBytes), 8);

    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            digest[4 * w + i] = static_cast<unsigned char>(c.state[w] >> (8 * i));
}

} // namespace zr
