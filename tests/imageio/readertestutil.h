// Helpers of the reader tests: byte builders and reading through a factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/imagereader.h"
#include "testsupport.h"

namespace zrtest {

inline void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// What a factory made of a file, with everything it logged.
struct Made {
    std::unique_ptr<zr::ImageReader> reader;
    zr::ImageInfo info;
    std::string log;
};

inline Made make(zr::IRFactory& factory, const std::string& path) {
    Made m;
    zrtest::StdoutCapture out;
    m.reader.reset(factory.createReader(path, "", "", "", "", m.info));
    m.log = out.text();
    return m;
}

// The whole image as float RGBA, bottom row first; the log of the read.
struct Pixels {
    std::vector<zr::Color> px;
    std::string log;
    int w = 0;
    const zr::Color& at(int x, int y) const { return px[size_t(y) * w + x]; }
};

inline Pixels readWhole(zr::ImageReader& reader) {
    Pixels p;
    p.w = reader.getWidth();
    p.px.assign(size_t(reader.getWidth()) * reader.getHeight(), zr::Color(-9, -9, -9, -9));
    zr::ColorSerializerT<float, 4> sink;
    zrtest::StdoutCapture out;
    reader.readPixels(zr::Vec2<int>(0, 0), zr::Vec2<int>(reader.getWidth() - 1, reader.getHeight() - 1),
                      p.px.data(), sink);
    p.log = out.text();
    return p;
}

// Reads the rectangle min..max alone into a buffer larger than the whole
// image: the read must fill the rectangle densely packed with the pixels the
// whole read gives there, and write nothing past it.
inline void expectRectangleRead(zr::ImageReader& reader, const zr::Vec2<int>& min,
                                const zr::Vec2<int>& max) {
    const Pixels whole = readWhole(reader);
    const int w = max.x - min.x + 1, h = max.y - min.y + 1;
    const zr::Color guard(-7, -7, -7, -7);
    std::vector<zr::Color> px(whole.px.size() * 2 + 16, guard);
    zr::ColorSerializerT<float, 4> sink;
    zrtest::StdoutCapture out;
    reader.readPixels(min, max, px.data(), sink);
    EXPECT_EQ(out.text().find("[ERROR]"), std::string::npos) << out.text();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(px[size_t(y) * w + x], whole.at(min.x + x, min.y + y)) << x << ", " << y;
    size_t written = 0;
    for (size_t i = size_t(w) * h; i < px.size(); ++i)
        written += px[i] == guard ? 0 : 1;
    EXPECT_EQ(written, 0u) << "pixels written past the rectangle";
}

// A rectangle outside the image is refused with a logged error.
inline void expectOutsideRectangleRefused(zr::ImageReader& reader) {
    std::vector<zr::Color> px(size_t(reader.getWidth()) * reader.getHeight() + 16);
    zr::ColorSerializerT<float, 4> sink;
    zrtest::StdoutCapture out;
    reader.readPixels(zr::Vec2<int>(0, 1), zr::Vec2<int>(reader.getWidth() - 1, reader.getHeight()),
                      px.data(), sink);
    EXPECT_NE(out.text().find("lies outside image"), std::string::npos) << out.text();
}

inline zr::Color bytesColor(int r, int g, int b, int a) {
    return zr::Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

// A corrupt-file case: the bytes and the start of the error expected from
// the factory ("" when the factory must accept the file and the read must
// log it instead).
struct CorruptCase {
    std::string name;
    std::string bytes;
    std::string factoryLog;
    std::string readLog;
};

// Every case ends in a logged error and a null reader or an ended read.
inline void runCorruptCases(zr::IRFactory& factory, const std::vector<CorruptCase>& cases,
                            const std::string& ext) {
    zrtest::TempDir dir;
    for (const CorruptCase& c : cases) {
        const std::string path = dir.write("bad." + ext, c.bytes);
        Made m = make(factory, path);
        if (!c.factoryLog.empty()) {
            EXPECT_FALSE(m.reader) << c.name;
            EXPECT_NE(m.log.find(c.factoryLog), std::string::npos) << c.name << ": " << m.log;
            continue;
        }
        ASSERT_TRUE(m.reader) << c.name << ": " << m.log;
        Pixels p = readWhole(*m.reader);
        EXPECT_NE(p.log.find(c.readLog), std::string::npos) << c.name << ": " << p.log;
    }
}

} // namespace zrtest
