/*
 * Exercises the path from a file name and kind number to a texture. A request is answered from the
 * factory's stored chains if possible, then from the TextureCache, and last by the reader
 * registered for the extension. Real TGA files check texels and sizes, while StubFactory and
 * FakeCache count calls and give chosen answers, so the tests can tell which step supplied a
 * chain.
 */
#include "texture/texturefactory.h"

#include <memory>

#include <gtest/gtest.h>

#include "imageio/tgareader.h"
#include "platform/log.h"
#include "texture/ewatexture.h"
#include "texture/simpletexelbuffer.h"
#include "texturetestutil.h"

using namespace zr;
using namespace zrtest;

namespace {

// Lets debug and verbose lines through for its lifetime.
struct VerboseLog {
    VerboseLog() { Logger::instance().setLevelEnabled(LOG_DEBUG | LOG_VERBOSE, true); }
    // Turns both levels off whatever they were before, so an inner instance would silence an outer
    // one.
    ~VerboseLog() { Logger::instance().setLevelEnabled(LOG_DEBUG | LOG_VERBOSE, false); }
};

// Red and green encode column and row: texel (3, 1) is (120, 40, 7). tgaBytes drops the 255 for
// three channels, and coordinates must stay below 7 to fit a byte.
std::string rgbTga(int w, int h) {
    return tgaBytes(w, h, 3, [](int x, int y) { return std::vector<int>{x * 40, y * 40, 7, 255}; });
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A cache that records what the factory asks and answers as scripted.
class FakeCache : public TextureCache {
public:
    FakeCache(bool enabled, bool readOnly, std::vector<std::string>& calls)
        : TextureCache(enabled, readOnly), calls(calls) {}
    TexelBuffer* findCachedTexture(const std::string& fileName, const std::string& suffix) override {
        calls.push_back("find " + fileName + " " + suffix);
        return found;
    }
    TexelBuffer* cacheTexture(const std::string& fileName, const std::string& suffix,
                              TexelBuffer* chain) override {
        calls.push_back("cache " + fileName + " " + suffix + " " +
                        std::to_string(chain->getResolution().x));
        return cached;
    }
    TexelBuffer* found = nullptr;
    // Null reports that caching failed, which leaves the factory with the chain it built.
    TexelBuffer* cached = nullptr;
    std::vector<std::string>& calls;
};

} // namespace

// The creation line must be logged once for three kinds, so the later requests reuse the chain of
// the first.
TEST(TextureFactoryTest, KindsOverOneFileShareOneChain) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("a.tga", rgbTga(5, 1));
    VerboseLog verbose;
    StdoutCapture out;
    TextureFactory factory;
    std::unique_ptr<ZRTexture> mip(factory.getTexture("a.tga", TEXTURE_MIPMAP));
    std::unique_ptr<ZRTexture> aniso(factory.getTexture("a.tga", TEXTURE_ANISO));
    std::unique_ptr<ZRTexture> ewa(factory.getTexture("a.tga", TEXTURE_EWA));
    const std::string log = out.text();
    ASSERT_TRUE(mip && aniso && ewa) << log;
    EXPECT_EQ(count(log, "[DEBUG]    Creating texture from a.tga with 5x1, 8 bpc, color and no alpha\n"),
              1u)
        << log;
    EXPECT_EQ(log.find("cache"), std::string::npos) << "no cache, no cache message";
    // The levels are buffer pointers, so equality below means the very same buffers and not equal
    // copies.
    const auto& levels = static_cast<MipChainTexture&>(*mip).getLevels();
    EXPECT_EQ(levels, static_cast<MipChainTexture&>(*aniso).getLevels());
    std::vector<Vec2<int>> sizes;
    for (TexelBuffer* b : levels)
        sizes.push_back(b->getResolution());
    // Each side halves rounding up: (5 + 1) / 2 = 3, then 2, then 1.
    EXPECT_EQ(sizes, (std::vector<Vec2<int>>{{5, 1}, {3, 1}, {2, 1}, {1, 1}}));
    EXPECT_EQ(factory.getBufferRegistry().size(), 1u);
    // The TGA's column 2 holds red 80.
    EXPECT_EQ(mip->lookup(Vec2<float>(0.5f, 0.5f), Vec2<float>(0, 0), Vec2<float>(0, 0)).r,
              80 / 255.0f);
    EXPECT_FALSE(mip->isHDR());
    EXPECT_TRUE(dynamic_cast<EWATexture*>(ewa.get()));
}

// The factory is destroyed before the first lookup, so the texture must keep its buffers alive by
// itself.
TEST(TextureFactoryTest, TexturesOutliveTheFactory) {
    TempDir dir;
    const std::string path = dir.write("a.tga", rgbTga(3, 2));
    std::unique_ptr<ZRTexture> texture;
    {
        TextureFactory factory;
        texture.reset(factory.getTexture(path, TEXTURE_SIMPLE));
    }
    ASSERT_TRUE(texture);
    // v = 0.75 over 2 rows is 1.5, which is row 1 with green 1 * 40.
    EXPECT_EQ(texture->lookup(Vec2<float>(0.5f, 0.75f), Vec2<float>(0, 0), Vec2<float>(0, 0)).g,
              40 / 255.0f);
}

// Needs a file system that tells the two names apart; otherwise the second write would replace the
// first and both textures would be 3 wide. Both spellings still reach the TGA reader.
TEST(TextureFactoryTest, KeysKeepTheCaseAndExtensionsDoNot) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("a.tga", rgbTga(2, 2));
    dir.write("a.TGA", rgbTga(3, 2));
    TextureFactory factory;
    std::unique_ptr<ZRTexture> lower(factory.getTexture("a.tga", TEXTURE_SIMPLE));
    std::unique_ptr<ZRTexture> upper(factory.getTexture("a.TGA", TEXTURE_SIMPLE));
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(lower->getResolution(), Vec2<int>(2, 2));
    EXPECT_EQ(upper->getResolution(), Vec2<int>(3, 2));
    EXPECT_EQ(factory.getBufferRegistry().size(), 2u);
}

TEST(TextureFactoryTest, UnknownExtensionsGiveNoTexture) {
    TextureFactory factory;
    struct Case {
        std::string path, extension;
    };
    for (const Case& c : {Case{"x.foo", "foo"}, Case{"oruna://img", "oruna"}, Case{"noext", "noext"},
                          Case{"dir.v2/file", "v2/file"}})
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A fresh capture for each attempt shows that a repeated request warns again.
            StdoutCapture out;
            EXPECT_EQ(factory.getTexture(c.path, TEXTURE_EWA), nullptr);
            EXPECT_NE(out.text().find("[WARNING]  No image reader for extension " + c.extension +
                                      " registered\n"),
                      std::string::npos)
                << out.text();
        }
    std::string path, extension;
    // The scheme counts only at the start of the name, where it is stripped and wins over .tga.
    // Further in it stays part of the path.
    EXPECT_TRUE(splitImagePath("oruna://dir/x.tga", path, extension));
    EXPECT_EQ(path, "dir/x.tga");
    EXPECT_EQ(extension, "oruna");
    EXPECT_TRUE(splitImagePath("c/oruna://x.png", path, extension));
    EXPECT_EQ(path, "c/oruna://x.png");
    EXPECT_EQ(extension, "png");
}

// a.tga is requested with two sets of channel names but listed once. The expected order is both
// alphabetical and the order of asking.
TEST(TextureFactoryTest, NamesEveryFileAskedFor) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("a.tga", rgbTga(2, 2));
    TextureFactory factory;
    EXPECT_TRUE(factory.getFileNames().empty());
    StdoutCapture out;
    std::unique_ptr<ZRTexture> simple(factory.getTexture("a.tga", TEXTURE_SIMPLE));
    std::unique_ptr<ZRTexture> ewa(factory.getTexture("a.tga", TEXTURE_EWA, "R", "G", "B"));
    EXPECT_TRUE(simple && ewa);
    // Also the names that gave no texture: the run reads or tries them.
    EXPECT_EQ(factory.getTexture("missing.tga", TEXTURE_SIMPLE), nullptr);
    EXPECT_EQ(factory.getTexture("x.foo", TEXTURE_SIMPLE), nullptr);
    EXPECT_EQ(factory.getFileNames(), (std::vector<std::string>{"a.tga", "missing.tga", "x.foo"}));
}

TEST(TextureFactoryTest, RegistersEachExtensionOnce) {
    TextureFactory factory;
    TGAFactory extra;
    StdoutCapture out;
    // Case is ignored, so TGA clashes with the tga reader the factory starts with. extra lives on
    // the stack, so a refused reader factory must remain the caller's.
    EXPECT_FALSE(factory.registerImageReader("TGA", &extra));
    EXPECT_NE(out.text().find("[WARNING]  Image reader for extension tga already registered\n"),
              std::string::npos);
    StubImage image;
    EXPECT_TRUE(factory.registerImageReader("Stub", new StubFactory(image, ImageInfo())));
    ImageInfo info;
    std::unique_ptr<ImageReader> reader(factory.createImageReader("x.STUB", "", "", "", "", info));
    EXPECT_TRUE(reader);
}

// Numbers outside 0 to 4, here 7 and -1, fall back to MipMapTexture.
TEST(TextureFactoryTest, KindNumbersChooseTheLookup) {
    StubImage image;
    TextureFactory factory;
    factory.registerImageReader("stub", new StubFactory(image, ImageInfo()));
    struct Case {
        int kind;
        std::function<bool(ZRTexture*)> is;
    };
    const Case cases[] = {
        {0, [](ZRTexture* t) { return dynamic_cast<SimpleTexture*>(t) != nullptr; }},
        {1, [](ZRTexture* t) { return dynamic_cast<EWATexture*>(t) != nullptr; }},
        {2, [](ZRTexture* t) { return dynamic_cast<MipMapTexture*>(t) != nullptr; }},
        {3, [](ZRTexture* t) { return dynamic_cast<AnisoTexture*>(t) != nullptr; }},
        {4, [](ZRTexture* t) { return dynamic_cast<PrepassMipMapTexture*>(t) != nullptr; }},
        {7, [](ZRTexture* t) { return dynamic_cast<MipMapTexture*>(t) != nullptr; }},
        {-1, [](ZRTexture* t) { return dynamic_cast<MipMapTexture*>(t) != nullptr; }},
    };
    for (const Case& c : cases) {
        // If getTexture returned null, the dynamic_cast would give null too and the check would
        // fail without a crash.
        std::unique_ptr<ZRTexture> t(factory.getTexture("k.stub", c.kind));
        EXPECT_TRUE(c.is(t.get())) << c.kind;
    }
    EXPECT_EQ(factory.getBlackTexture()->lookup(Vec2<float>(0, 0), Vec2<float>(0, 0), Vec2<float>(0, 0)),
              Color(0, 0, 0, 1));
}

TEST(TextureFactoryTest, RefusesReadersOfUnusableSize) {
    StubImage image;
    image.width = 0;
    image.height = 5;
    TextureFactory factory;
    auto* stub = new StubFactory(image, ImageInfo());
    factory.registerImageReader("stub", stub);
    for (int attempt = 0; attempt < 2; ++attempt) {
        StdoutCapture out;
        EXPECT_EQ(factory.getTexture("z.stub", TEXTURE_EWA), nullptr);
        EXPECT_NE(out.text().find("[ERROR]    Invalid size 0x5 of image z.stub, no texture created\n"),
                  std::string::npos)
            << out.text();
    }
    EXPECT_EQ(stub->created, 2) << "nothing is stored for a refused image";
    EXPECT_EQ(factory.getBufferRegistry().size(), 0u);
}

// The cache is searched first, and only an enabled one is then offered the new chain. FakeCache
// answers null both times, so the factory must fall back to its own chain, with a warning that
// depends on readOnly. The suffix is a bar before each of four empty channel names; 4 is the
// stub's default width.
TEST(TextureFactoryTest, AsksTheCacheInOrder) {
    StubImage image;
    struct Case {
        bool enabled, readOnly;
        std::vector<std::string> calls;
        std::string warning;
    };
    const Case cases[] = {
        {false, false, {"find t.stub ||||"}, ""},
        {true, true, {"find t.stub ||||", "cache t.stub |||| 4"},
         "[WARNING]  Read only cache can't find/use texture for file t.stub, falling back\n"},
        {true, false, {"find t.stub ||||", "cache t.stub |||| 4"},
         "[WARNING]  Failed to load cached texture for file t.stub\n"},
    };
    for (const Case& c : cases) {
        // Declared before the factory, so it is destroyed after it: the cache writes here through
        // a reference.
        std::vector<std::string> calls;
        auto* cache = new FakeCache(c.enabled, c.readOnly, calls);
        TextureFactory factory(cache);
        factory.registerImageReader("stub", new StubFactory(image, ImageInfo()));
        StdoutCapture out;
        std::unique_ptr<ZRTexture> t(factory.getTexture("t.stub", TEXTURE_SIMPLE));
        // Adds nothing to calls, because the factory already holds the chain, whatever the kind.
        std::unique_ptr<ZRTexture> again(factory.getTexture("t.stub", TEXTURE_EWA));
        const std::string log = out.text();
        EXPECT_TRUE(t && again);
        EXPECT_EQ(calls, c.calls);
        if (c.warning.empty())
            EXPECT_EQ(log.find("cache"), std::string::npos) << log;
        else
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

TEST(TextureFactoryTest, UsesChainsTheCacheGives) {
    // Widths identify the origin of a chain: 4 for the source, 7 for a cache hit, 9 for the result
    // of cacheTexture.
    StubImage source, stored, replacement;
    stored.width = 7;
    replacement.width = 9;
    std::vector<std::string> calls;
    auto* cache = new FakeCache(true, false, calls);
    TextureFactory factory(cache);
    auto* stub = new StubFactory(source, ImageInfo());
    factory.registerImageReader("stub", stub);

    cache->found = createMipChain(8, false, false, new StubReader(stored, "stored"));
    std::unique_ptr<ZRTexture> found(factory.getTexture("f.stub", TEXTURE_MIPMAP, "R", "G", "B", "A"));
    EXPECT_EQ(found->getResolution().x, 7);
    EXPECT_EQ(stub->created, 0) << "a found chain is used without reading the source";
    EXPECT_EQ(calls, std::vector<std::string>{"find f.stub |R|G|B|A"});

    // Left set, found would answer this request too. A name not asked for before keeps the
    // factory's own store from answering.
    cache->found = nullptr;
    cache->cached = createMipChain(8, false, false, new StubReader(replacement, "replacement"));
    std::unique_ptr<ZRTexture> cached(factory.getTexture("g.stub", TEXTURE_MIPMAP));
    EXPECT_EQ(cached->getResolution().x, 9);
    // A reader is made for the chain offered to the cache, but the returned chain replaces it
    // before any source pixel is read.
    EXPECT_EQ(stub->created, 1);
    EXPECT_EQ(source.reads, 0);
}
