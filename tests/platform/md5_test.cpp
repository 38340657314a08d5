/*
 * Checks zr::MD5 against known digests. digestOf calls init, update and finish in that order on a
 * fresh context, and hex turns the 16 result bytes into the lower-case text the expected values
 * use. The tests vary how the same bytes are split over the update calls, as the digest may depend
 * only on the bytes.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const unsigned char digest[16])
{
    std::string s;
    // Two hex digits and the NUL that snprintf adds.
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", digest[i]);
        s += buf;
    }
    return s;
}

// Feeds `text` in pieces of `piece` bytes (0: whole).
std::string digestOf(const std::string& text, size_t piece)
{
    zr::MD5Context ctx;
    zr::MD5::init(ctx);
    if (piece == 0) {
        zr::MD5::update(ctx, text.data(), int32_t(text.size()));
    } else {
        for (size_t at = 0; at < text.size(); at += piece) {
            // The last piece may be shorter: 80 bytes in pieces of 63 go in as 63 and 17.
            const size_t n = std::min(piece, text.size() - at);
            zr::MD5::update(ctx, text.data() + at, int32_t(n));
        }
    }
    unsigned char digest[16];
    zr::MD5::finish(ctx, digest);
    return hex(digest);
}

// The test suite of RFC 1321, appendix A.5.
const struct {
    const char* text;
    const char* digest;
} kSuite[] = {
    { "", "d41d8cd98f00b204e9800998ecf8427e" },
    { "a", "0cc175b9c0f1b6a831c399e269772661" },
    { "abc", "900150983cd24fb0d6963f7d28e17f72" },
    { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
    { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
    { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "d174ab98d277d9f5a5611c2c9f419d9f" },
    { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
        "57edf4a22be3c955ac49da2e2107b67a" },
};

TEST(MD5Test, MatchesTheRfcSuiteWholeAndInPieces)
{
    // Piece sizes that cross the 64-byte block boundary in different ways.
    const size_t pieces[] = { 0, 1, 3, 63, 64, 65 };
    for (const auto& c : kSuite)
        for (size_t piece : pieces)
            EXPECT_EQ(digestOf(c.text, piece), c.digest) << '"' << c.text << "\" in pieces of " << piece;
}

TEST(MD5Test, PaddingAroundTheLengthFieldBoundary)
{
    // 55, 56 and 64 bytes need one or two padding blocks; pieces must agree.
    for (size_t len : { 55u, 56u, 57u, 64u, 119u, 120u }) {
        // Padding takes at least 9 bytes, one marker and eight of length: 55 + 9 fills one block
        // exactly, 56 spills into a second, and 119 and 120 repeat this one block later.
        const std::string text(len, 'q');
        EXPECT_EQ(digestOf(text, 0), digestOf(text, 7)) << len;
    }
    EXPECT_EQ(digestOf(std::string(56, 'a'), 0), "3b0c8ac703f828b04c6c197006d17218");
}

TEST(MD5Test, LengthBelowOneAddsNothing)
{
    zr::MD5Context ctx;
    zr::MD5::init(ctx);
    zr::MD5::update(ctx, "ab", 2);
    // Neither call may change the buffered bytes or the counted length, so the digest is that of
    // "abc".
    zr::MD5::update(ctx, "zzzz", -5);
    zr::MD5::update(ctx, "zzzz", 0);
    zr::MD5::update(ctx, "c", 1);
    unsigned char digest[16];
    zr::MD5::finish(ctx, digest);
    EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
