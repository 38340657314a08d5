/*
 * Follows a texture from its source image through the on-disk cache and back. A scene sets up a
 * temporary working directory with a small TGA and a cache folder; a factory then either writes a
 * tiled OpenEXR mip-map file and reads texels from it, reuses a file that is still valid, or falls
 * back to an in-memory chain. Tests tell these paths apart by the captured log, by opening the
 * file with OpenEXR directly, and by comparing texels with a chain built in memory. File times
 * decide whether a cache file is stale, so the tests set them explicitly instead of waiting.
 */
#include "texture/texturecache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include "imageio/tgareader.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "texture/simpletexelbuffer.h"
#include "texture/texturefactory.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// Turns on the debug and verbose messages that the tests look for. The destructor switches them
// off whatever their earlier state, so two of these must not overlap.
struct VerboseLog {
    VerboseLog() { Logger::instance().setLevelEnabled(LOG_DEBUG | LOG_VERBOSE, true); }
    ~VerboseLog() { Logger::instance().setLevelEnabled(LOG_DEBUG | LOG_VERBOSE, false); }
};

// 100 x 40 RGB; texel (3, 1) holds red 128.
std::vector<int> sourcePixel(int x, int y) {
    // Red, green, blue and alpha as bytes. The red of 128 is singled out because it loses one step
    // on its way through half precision.
    return {x == 3 && y == 1 ? 128 : (x * 2) % 256, (y * 5) % 256, (x + 3 * y) % 256, 255};
}

// Sets the last write time to now + offset seconds.
void setMtime(const std::string& path, long offset) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += offset;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec mtimeOf(const std::string& path) {
    struct stat info;
    stat(path.c_str(), &info);
    return info.st_mtim;
}

// A working directory holding a.tga (written 100 s ago) and cache/.
struct Scene {
    // dir is declared before cwd, so the directory exists before it is entered and is left again
    // before dir is destroyed.
    Scene() : cwd(dir.path()) {
        dir.write("a.tga", tgaBytes(100, 40, 3, sourcePixel));
        // Backdating the source makes a cache file written now newer than it, even on a file
        // system with coarse time stamps.
        setMtime(dir.file("a.tga"), -100);
        FileSystemUtilities::instance()->createDirectory(dir.file("cache"));
        // The cache puts the file name directly after this string, so the trailing slash is
        // required.
        cacheDir = dir.file("cache") + "/";
    }
    TextureCache* makeCache(bool readOnly = false, uint32_t tile = 64) {
        TileMemoryPool::Options o;
        o.tileWidth = tile;
        o.tileHeight = tile;
        return TextureCache::create(cacheDir, 3, true, readOnly, o);
    }
    std::string cacheFile() {
        // A throwaway cache serves to compute the name. The suffix must equal the one the factory
        // builds for a plain request; log lines show it after the name and one more bar.
        std::unique_ptr<TextureCache> cache(makeCache());
        return cache->cacheFileName("a.tga", "||||");
    }
    // Asks a fresh factory over a fresh cache for a.tga; returns the log.
    std::string run(bool readOnly = false) {
        VerboseLog verbose;
        StdoutCapture out;
        // The factory is new on each call, so nothing is remembered in memory between runs and a
        // second run can find only what the first left on disk.
        TextureFactory factory(makeCache(readOnly));
        std::unique_ptr<ZRTexture> t(factory.getTexture("a.tga", TEXTURE_MIPMAP));
        EXPECT_TRUE(t);
        return out.text();
    }
    TempDir dir;
    ScopedCwd cwd;
    std::string cacheDir;
};

// Every texel of every level of two chains of one size.
float largestDifference(TexelBuffer* a, TexelBuffer* b) {
    float largest = 0.0f;
    // Both chains advance together. If one is longer, its pointer is still set after the loop and
    // one of the null checks reports it.
    for (; a && b; a = a->getNextLevel(), b = b->getNextLevel()) {
        EXPECT_EQ(a->getResolution(), b->getResolution());
        const Vec2<int> res = a->getResolution();
        a->lock();
        b->lock();
        for (int y = 0; y < res.y; ++y)
            for (int x = 0; x < res.x; ++x) {
                Color ca, cb;
                a->getTexel(ca, Vec2<int>(x, y));
                b->getTexel(cb, Vec2<int>(x, y));
                largest = std::max({largest, std::fabs(ca.r - cb.r), std::fabs(ca.g - cb.g),
                                    std::fabs(ca.b - cb.b), std::fabs(ca.a - cb.a)});
            }
        b->unlock();
        a->unlock();
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    return largest;
}

// Valid just for textures built over a mip chain, since the cast is unchecked. No reference is
// taken, so the level must not be used after the texture is gone.
TexelBuffer* finestOf(ZRTexture& texture) {
    return static_cast<MipChainTexture&>(texture).getLevels()[0];
}

// The in-memory chain of a.tga.
struct MemoryChain {
    // Opens a.tga by relative path, so a Scene must already have made its directory current.
    MemoryChain() {
        TGAFactory factory;
        ImageInfo info;
        chain = createMipChain(8, false, false, factory.createReader("a.tga", "", "", "", "", info));
        chain->addRef();
    }
    ~MemoryChain() { chain->release(); }
    TexelBuffer* chain;
};

// Returns what the command wrote to stdout, or an empty string if it could not be started; the
// exit status is dropped.
std::string shell(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

} // namespace

TEST(TextureCacheTest, NamesFilesAfterTheKeysDigest) {
    std::unique_ptr<TextureCache> cache(TextureCache::create("dir/", 0, true, false));
    // Pins the exact name: a change in how the key is spelt or hashed would leave existing cache
    // files unfound.
    EXPECT_EQ(cache->cacheFileName("a.tga", "||||"), "dir/ihpaoagfhcpdmljfcepmljmbofnjocko.exr");
    // The options are part of the key, so variants of one image get separate files.
    EXPECT_NE(cache->cacheFileName("a.tga", "|R|||"), cache->cacheFileName("a.tga", "||||"));
}

TEST(TextureCacheTest, WritesATiledMipMapFileOfTheChain) {
    Scene scene;
    const std::string log = scene.run();
    const std::string file = scene.cacheFile();
    EXPECT_TRUE(contains(log, "[VERBOSE]  Trying to cache a.tga|||||\n")) << log;
    EXPECT_TRUE(contains(log, "[VERBOSE]  Successfully cached a.tga||||| (" + file + ")\n")) << log;

    Imf::TiledRgbaInputFile exr(file.c_str());
    EXPECT_EQ(exr.levelMode(), Imf::MIPMAP_LEVELS);
    EXPECT_EQ(exr.levelRoundingMode(), Imf::ROUND_UP);
    // Rounding up, 100 goes through 50, 25, 13, 7, 4 and 2 to 1, which makes eight levels. Level 3
    // is 13 wide and, from 40, 20, 10, 5 high.
    EXPECT_EQ(exr.numLevels(), 8);
    EXPECT_EQ(exr.tileXSize(), 64u);
    EXPECT_EQ(exr.levelWidth(3), 13);
    EXPECT_EQ(exr.levelHeight(3), 5);
    // 100 texels need two tiles of 64; the second is filled up to column 99.
    EXPECT_EQ(exr.numXTiles(0), 2);
    const Imf::Header& header = exr.header();
    std::vector<std::string> channels;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
        channels.push_back(c.name());
        EXPECT_EQ(c.channel().type, Imf::HALF);
    }
    // OpenEXR iterates channels in name order, hence B before R. There is no A because the source
    // has no alpha.
    EXPECT_EQ(channels, (std::vector<std::string>{"B", "G", "R"}));
    EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("TCVersion").value(), 2);
    EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("TCSourceBPC").value(), 8);
    EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("TCSourceHDR").value(), 0);
    // Texel rows count from the source's bottom row: the last texel row is
    // the file's top row, so the file shows the image upright.
    std::vector<Imf::Rgba> pixels(100 * 64);
    exr.setFrameBuffer(pixels.data(), 1, 100);
    // Loads the right-hand tile, columns 64 to 99, at their absolute positions in the 100-wide
    // buffer.
    exr.readTile(1, 0, 0);
    for (int x = 64; x < 100; ++x) {
        // The file's row 0 is texel row 39 with green 39 * 5 = 195, and its row 39 is texel row 0
        // with green 0.
        EXPECT_EQ(float(pixels[size_t(x)].g), float(half(195 / 255.0f))) << x;
        EXPECT_EQ(float(pixels[size_t(39 * 100 + x)].g), 0.0f) << x;
    }
    EXPECT_EQ(float(pixels[70].r), float(half(140 / 255.0f)));

    // std::system returns a wait status with the exit code in the second byte, and a shell exits
    // with 127 for an unknown command. The checks above have run by then, so skipping loses the
    // header text alone.
    if (std::system("exrheader >/dev/null 2>&1") == 127 * 256)
        GTEST_SKIP() << "exrheader not installed";
    const std::string text = shell("exrheader " + file);
    EXPECT_TRUE(contains(text, "mip-map")) << text;
    EXPECT_TRUE(contains(text, "TCVersion (type int): 2")) << text;
    EXPECT_TRUE(contains(text, "TCSourceBPC (type int): 8")) << text;
    EXPECT_TRUE(contains(text, "TCSourceHDR (type int): 0")) << text;
}

TEST(TextureCacheTest, TiledReadsMatchTheMemoryChain) {
    Scene scene;
    MemoryChain memory;
    std::unique_ptr<TextureCache> cache(scene.makeCache());
    TexelBuffer* tiled = cache->cacheTexture("a.tga", "||||", memory.chain);
    ASSERT_TRUE(tiled);
    tiled->addRef();
    // 8-bit texels come back through half: at most one 8-bit step lower.
    EXPECT_LE(largestDifference(tiled, memory.chain), 1.0f / 255.0f + 1e-6f);
    Color c;
    tiled->getTexel(c, Vec2<int>(3, 1));
    // 128/255 becomes the half 0.501953125; times 255 that is 127.998, which the 8-bit tile texel
    // truncates to 127.
    EXPECT_EQ(c.r, 127 / 255.0f);
    EXPECT_EQ(tiled->getFormat(), Vec2<int>(8, 3));
    EXPECT_EQ(tiled->getNextLevel()->getFormat(), Vec2<int>(8, 3));
    tiled->release();
}

TEST(TextureCacheTest, ReusesAFileUntilItsSourceIsWrittenAgain) {
    Scene scene;
    const std::string file = scene.cacheFile();
    scene.run();
    std::string log = scene.run();
    EXPECT_TRUE(contains(log, "[VERBOSE]  Using cached version of a.tga||||| (" + file + ")\n")) << log;
    EXPECT_FALSE(contains(log, "Trying to cache")) << log;
    EXPECT_FALSE(contains(log, "Creating texture from")) << "the source is not read";

    // A time in the future is later than the cache file's own, however fast the test runs.
    setMtime("a.tga", 100); // touched after the cache file was written
    log = scene.run();
    EXPECT_TRUE(contains(log, "[VERBOSE]  Trying to cache a.tga|||||\n")) << log;
    EXPECT_TRUE(contains(log, "[VERBOSE]  Successfully cached a.tga||||| (" + file + ")\n")) << log;

    // The same last write time is stale too.
    const timespec written = mtimeOf(file);
    // Copies the time with its nanoseconds, so source and cache file match exactly; a valid cache
    // file has to be strictly newer.
    timespec times[2] = {written, written};
    ASSERT_EQ(utimensat(AT_FDCWD, "a.tga", times, 0), 0);
    EXPECT_TRUE(contains(scene.run(), "Trying to cache a.tga|||||"));

    // A missing source leaves the cache file in use.
    std::rename("a.tga", "b.tga");
    // With the source gone there is no time to compare, and the request can be met from the cache
    // file alone.
    VerboseLog verbose;
    StdoutCapture out;
    TextureFactory factory(scene.makeCache());
    std::unique_ptr<ZRTexture> t(factory.getTexture("a.tga", TEXTURE_SIMPLE));
    EXPECT_TRUE(t);
    EXPECT_TRUE(contains(out.text(), "Using cached version of a.tga|||||")) << out.text();
}

TEST(TextureCacheTest, RewritesFilesOfAnotherVersionTileSizeOrRounding) {
    Scene scene;
    const std::string file = scene.cacheFile();
    MemoryChain memory;
    auto patchVersion = [&] {
        std::string bytes = readFile(file);
        const std::string key("TCVersion\0int\0\x04\0\0\0\x02", 18);
        const size_t at = bytes.find(key);
        ASSERT_NE(at, std::string::npos);
        bytes[at + key.size() - 1] = '\x01';
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    // Writes a complete file with the expected channels, tile size and attributes, so that the
    // rounding mode is what sets it apart.
    auto roundDown = [&] {
        Imf::Header header(100, 40);
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        header.channels().insert("G", Imf::Channel(Imf::HALF));
        header.channels().insert("B", Imf::Channel(Imf::HALF));
        header.setTileDescription(Imf::TileDescription(64, 64, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN));
        header.insert("TCVersion", Imf::IntAttribute(2));
        header.insert("TCSourceBPC", Imf::IntAttribute(8));
        header.insert("TCSourceHDR", Imf::IntAttribute(0));
        Imf::TiledOutputFile out(file.c_str(), header);
        // One tile of interleaved R, G, B halves, 6 bytes per pixel, reused for each tile because
        // all texels are zero.
        std::vector<half> zeros(64 * 64 * 3);
        Imf::FrameBuffer fb;
        for (int c = 0; c < 3; ++c)
            fb.insert(c == 0 ? "R" : (c == 1 ? "G" : "B"),
                      Imf::Slice(Imf::HALF, reinterpret_cast<char*>(zeros.data() + c), 6, 6 * 64));
        out.setFrameBuffer(fb);
        for (int l = 0; l < out.numLevels(); ++l)
            for (int ty = 0; ty < out.numYTiles(l); ++ty)
                for (int tx = 0; tx < out.numXTiles(l); ++tx) {
                    // Tile coordinates are absolute: point the slices at each tile.
                    Imf::FrameBuffer tileFb;
                    // OpenEXR finds a pixel at base + x * 6 + y * 384 with x and y counted over
                    // the whole level. Subtracting the tile's first pixel maps it to the start of
                    // the buffer: tile (1, 0) starts at x = 64, so the base moves back by 384
                    // bytes.
                    const ptrdiff_t origin = (ptrdiff_t(tx) * 64 + ptrdiff_t(ty) * 64 * 64) * 6;
                    for (int c = 0; c < 3; ++c)
                        tileFb.insert(c == 0 ? "R" : (c == 1 ? "G" : "B"),
                                      Imf::Slice(Imf::HALF,
                                                 reinterpret_cast<char*>(zeros.data() + c) - origin,
                                                 6, 6 * 64));
                    out.setFrameBuffer(tileFb);
                    out.writeTile(tx, ty, l);
                }
    };
    struct Case {
        std::string what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"32 x 32 tiles", [&] { ASSERT_TRUE(writeTextureCacheFile(memory.chain, 32, 32, file, 0)); }},
        {"version 1",
         [&] {
             ASSERT_TRUE(writeTextureCacheFile(memory.chain, 64, 64, file, 0));
             patchVersion();
         }},
        {"rounded down", roundDown},
        {"not an image", [&] { scene.dir.write("cache/" + file.substr(file.rfind('/') + 1), "junk"); }},
    };
    for (const Case& c : cases) {
        c.make();
        if (c.what != "not an image") {
            // Shows that the file is rejected for what its header says and not for missing tiles.
            // The junk file cannot be opened at all, so it is left out.
            Imf::TiledRgbaInputFile probe(file.c_str());
            EXPECT_TRUE(probe.isComplete()) << c.what;
        }
        std::unique_ptr<TextureCache> cache(scene.makeCache());
        // The same cache object answers false here and true after the rewrite, so validity has to
        // be judged from the file on each call and not remembered.
        EXPECT_FALSE(cache->isCacheFileValid(file)) << c.what;
        const std::string log = scene.run();
        EXPECT_TRUE(contains(log, "Trying to cache a.tga|||||")) << c.what << log;
        EXPECT_TRUE(cache->isCacheFileValid(file)) << c.what;
        EXPECT_TRUE(contains(scene.run(), "Using cached version of a.tga|||||")) << c.what;
    }
}

TEST(TextureCacheTest, ReadOnlyCacheWithoutFileFallsBack) {
    Scene scene;
    const std::string log = scene.run(true);
    EXPECT_TRUE(contains(log, "[WARNING]  Read only cache can't find/use texture for file a.tga, "
                              "falling back\n"))
        << log;
    // Falling back must not leave a file behind, since the cache was opened read-only.
    EXPECT_FALSE(FileSystemUtilities::instance()->fileExists(scene.cacheFile()));
}

TEST(TextureCacheTest, UnwritableDirectoryFallsBackToMemory) {
    Scene scene;
    // The directory is never created, so opening the output file fails while the source itself
    // stays readable.
    scene.cacheDir = scene.dir.file("missing") + "/";
    const std::string file = scene.cacheFile();
    VerboseLog verbose;
    StdoutCapture out;
    TextureFactory factory(scene.makeCache());
    std::unique_ptr<ZRTexture> t(factory.getTexture("a.tga", TEXTURE_MIPMAP));
    const std::string log = out.text();
    EXPECT_TRUE(contains(log, "[ERROR]    Failed to write texture cache file " + file +
                                  ": Failed to open file: " + file + "\n"))
        << log;
    EXPECT_TRUE(contains(log, "[WARNING]  Failed to load cached texture for file a.tga\n")) << log;
    ASSERT_TRUE(t);
    MemoryChain memory;
    // Exactly zero: the fallback keeps the 8-bit texels in memory, whereas a trip through the half
    // file could lower a value by one step.
    EXPECT_EQ(largestDifference(finestOf(*t), memory.chain), 0.0f);
}

TEST(TextureCacheTest, AFailedWriteRemovesThePartialFile) {
    Scene scene;
    StubImage image;
    image.width = 3;
    image.height = 3;
    // A chain whose levels do not halve as the file's.
    TexelBuffer* chain = createSimpleTexelBuffer(8, false, false, new StubReader(image, "s"));
    chain->addRef();
    const std::string file = scene.cacheDir + "broken.exr";
    StdoutCapture out;
    // The buffer is a single 3 x 3 level, while the file's header calls for levels of 3, 2 and 1,
    // so the write starts and then runs out of levels.
    EXPECT_FALSE(writeTextureCacheFile(chain, 64, 64, file, 0));
    EXPECT_TRUE(contains(out.text(), "[ERROR]    Failed to write texture cache file " + file + ": "))
        << out.text();
    // A partial file left here could be taken for a cached texture by a later run.
    EXPECT_FALSE(FileSystemUtilities::instance()->fileExists(file));
    chain->release();
}

TEST(TextureCacheTest, StoresEverySourceLayout) {
    Scene scene;
    struct Case {
        // Bits per channel, grayscale, alpha. The separate hdr flag is what the stub reader itself
        // reports.
        ImageInfo info;
        bool hdr;
        std::vector<std::string> channels;
        Imf::PixelType type;
        int sourceHdr;
        Vec2<int> format;
    };
    // Grey with alpha is widened to four channels, as the second case shows. 8 and 16 bits are
    // stored as HALF and 32 bits as FLOAT. The source counts as HDR from 16 bits up, even in the
    // fifth case, where the reader says it is not.
    const Case cases[] = {
        {{8, true, false}, false, {"Y"}, Imf::HALF, 0, {8, 1}},
        {{8, true, true}, false, {"A", "B", "G", "R"}, Imf::HALF, 0, {8, 4}},
        {{8, false, true}, false, {"A", "B", "G", "R"}, Imf::HALF, 0, {8, 4}},
        {{16, false, false}, true, {"B", "G", "R"}, Imf::HALF, 1, {16, 3}},
        {{16, false, true}, false, {"A", "B", "G", "R"}, Imf::HALF, 1, {16, 4}},
        {{32, false, true}, true, {"A", "B", "G", "R"}, Imf::FLOAT, 1, {32, 4}},
    };
    int n = 0;
    for (const Case& c : cases) {
        StubImage image;
        image.width = 70;
        image.height = 5;
        image.hdr = c.hdr;
        image.paint = [](int x, int y) {
            return Color(x / 70.0f, y / 5.0f, 0.5f, (x + y) % 3 / 2.0f);
        };
        std::unique_ptr<TextureCache> cache(scene.makeCache());
        // The factory gets a cache of its own; the one above serves to compute file names. Both
        // point at the same directory and therefore agree on the name.
        TextureFactory factory(scene.makeCache());
        factory.registerImageReader("stub", new StubFactory(image, c.info));
        // A new name for each case gives it its own cache file, so no case picks up the layout of
        // the one before.
        const std::string name = "s" + std::to_string(n++) + ".stub";
        std::unique_ptr<ZRTexture> cached(factory.getTexture(name, TEXTURE_MIPMAP));
        ASSERT_TRUE(cached);
        TexelBuffer* tiled = finestOf(*cached);
        EXPECT_EQ(tiled->getFormat(), c.format) << name;

        const std::string file = cache->cacheFileName(name, "||||");
        Imf::TiledRgbaInputFile exr(file.c_str());
        std::vector<std::string> channels;
        for (auto ch = exr.header().channels().begin(); ch != exr.header().channels().end(); ++ch) {
            channels.push_back(ch.name());
            EXPECT_EQ(ch.channel().type, c.type) << name;
        }
        EXPECT_EQ(channels, c.channels) << name;
        EXPECT_EQ(exr.header().typedAttribute<Imf::IntAttribute>("TCSourceHDR").value(), c.sourceHdr);

        // The same colours as the in-memory chain, within half precision
        // (8-bit: one step).
        TexelBuffer* memory = createMipChain(int(c.info.bitsPerChannel), c.info.grayscale,
                                             c.info.alpha, new StubReader(image, "m"));
        memory->addRef();
        // Halves just below 1 are 2^-11 apart, about 0.0005, so rounding stays under 1e-3. For 8
        // bits the truncation after the half can cost a full step.
        EXPECT_LE(largestDifference(tiled, memory), c.info.bitsPerChannel == 8 ? 1 / 255.0f + 1e-6f : 1e-3f)
            << name;
        memory->release();
    }
}

TEST(TextureCacheTest, ATexelReadTwiceReadsTheFileOnce) {
    Scene scene;
    // Uncompressed and wide, so the tiles lie beyond what the stream buffers.
    scene.dir.write("a.tga", tgaBytes(2048, 64, 3, sourcePixel));
    // Writing the larger image renewed its time, so it is backdated again.
    setMtime("a.tga", -100);
    std::unique_ptr<ZRTexture> texture;
    {
        TileMemoryPool::Options o;
        TextureFactory factory(TextureCache::create(scene.cacheDir, 0, true, false, o));
        // The texture leaves this block while the factory and its cache are destroyed at its end,
        // so it must keep alive by itself all that its tile reads need.
        texture.reset(factory.getTexture("a.tga", TEXTURE_SIMPLE));
    }
    ASSERT_TRUE(texture);
    const Vec2<float> zero(0, 0);
    // 0.025 * 2048 = 51.2 and 0.03 * 64 = 1.92 select texel (51, 1), which brings its tile into
    // memory.
    const Color first = texture->lookup(Vec2<float>(0.025f, 0.03f), zero, zero);
    // Empty the file under the open reader: only tiles already read survive.
    ASSERT_EQ(truncate(scene.cacheFile().c_str(), 0), 0);
    StdoutCapture out;
    EXPECT_EQ(texture->lookup(Vec2<float>(0.025f, 0.03f), zero, zero), first);
    // A tile read from the emptied file would log an error, so silence shows that the texel came
    // from memory.
    EXPECT_EQ(out.text(), "");
    StdoutCapture again;
    // 0.97 * 2048 = 1986.56 is column 1986, far from the first texel, so its tile has to come from
    // the emptied file and fails. The failure is logged, and the lookup still returns.
    texture->lookup(Vec2<float>(0.97f, 0.5f), zero, zero);
    EXPECT_TRUE(contains(again.text(), "[ERROR]    Error reading tile in Tiled EXR file, please "
                                       "rebuild the file " + scene.cacheFile()))
        << again.text();
}
