// A 64-bit digest (FNV-1a) of what determines a light: the same values give
// the same digest on every run and machine, as floats go in by their bits
// and every value in a fixed order.
#pragma once

#include "platform/color.h"
#include "platform/mtx4.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace zr {

class LightDigest {
public:
    LightDigest& bytes(const void* data, size_t size)
    {
        const auto* at = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value = (value ^ at[i]) * 0x100000001b3ull;
        }
        return *this;
    }
    LightDigest& u64(uint64_t v) { return bytes(&v, sizeof(v)); }
    LightDigest& u32(uint32_t v) { return bytes(&v, sizeof(v)); }
    LightDigest& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    LightDigest& color(const Color& c) { return f32(c.r).f32(c.g).f32(c.b).f32(c.a); }
    LightDigest& matrix(const Mtx4<float>& m)
    {
        for (float v : m.m) {
            f32(v);
        }
        return *this;
    }
    // The length first: "ab" + "c" and "a" + "bc" differ.
    LightDigest& text(const std::string& t) { return u64(t.size()).bytes(t.data(), t.size()); }

    // Never 0, which stands for a light nobody described.
    uint64_t get() const { return value ? value : 1; }

private:
    uint64_t value = 0xcbf29ce484222325ull;
};

// A file known by its bytes: their number and their digest (LightDigest).
struct FileBytesDigest {
    uint64_t size = 0;
    uint64_t digest = 0;
};

// The digest of the whole regular file open as `descriptor`; none where it
// cannot be read whole or holds holes (readWholeFile), which is then told
// at once, before a byte is read.
std::optional<FileBytesDigest> digestOpenFile(int descriptor);
// The same of the file `path` names, opened as every input is (openInput:
// the file a run checked under that name); none where it cannot be opened.
std::optional<FileBytesDigest> digestFileAt(const std::string& path);

} // namespace zr
