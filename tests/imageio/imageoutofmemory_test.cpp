// Memory that runs out inside an image library while a file is read or
// written: every allocation of the operation failing in turn, in a program
// of its own (imageallocationprobe.cpp) with the failing allocator
// preloaded, each run ends with std::bad_alloc or reads what the file holds
// (writes it); never as a damaged file or a failed write. zlib inside
// OpenEXR reported "Data decompression (zlib) failed.", OpenEXR's own
// aligned buffers "Failed to allocate memory for scanline buffers", libpng
// "Out of memory", libjpeg "Insufficient memory", libtiff "Failed to
// allocate memory for ...".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include "imageio/exrwriter.h"
#include "libimagefiles.h"
#include "testlayers.h"
#include "testsupport.h"

namespace {

// A ZIP-compressed file (the library's default) of the float channels,
// w x h, every value 0.5, so that each block compresses; tiled 32 x 32 with
// mip levels and a texture cache's attributes when `texture`.
void writeZipFile(const std::string& path, const std::vector<std::string>& channels, int w, int h,
                  bool texture) {
    Imf::Header header(w, h);
    header.compression() = Imf::ZIP_COMPRESSION;
    for (const std::string& c : channels)
        header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    std::vector<float> plane(size_t(w) * size_t(h), 0.5f);
    Imf::FrameBuffer fb;
    for (const std::string& c : channels)
        fb.insert(c, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.data()), 4, 4 * size_t(w)));
    if (!texture) {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(h);
        return;
    }
    header.setTileDescription(Imf::TileDescription(32, 32, Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
    header.insert("TCVersion", Imf::IntAttribute(2));
    header.insert("TCSourceBPC", Imf::IntAttribute(32));
    header.insert("TCSourceHDR", Imf::IntAttribute(1));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    for (int l = 0; l < file.numLevels(); ++l)
        file.writeTiles(0, file.numXTiles(l) - 1, 0, file.numYTiles(l) - 1, l);
}

struct ProbeRun {
    int status = -1;
    std::string output;
};

// Runs the probe with `arguments`, the failing allocator preloaded with
// the settings `environment` ("NAME=value" each), counting the main
// thread's allocations, the C allocator's too, from the probe's first line.
ProbeRun runProbe(const std::vector<std::string>& environment, const std::vector<std::string>& arguments) {
    ProbeRun run;
#ifdef IMAGE_ALLOCATION_PROBE
    std::vector<std::string> settings = {"LD_PRELOAD=" FAILALLOC_SHIM, "ZR_FAIL_ALLOC_CALLS=all",
                                         "ZR_FAIL_ALLOC_THREADS=main",
                                         "ZR_FAIL_ALLOC_AFTER=probe begins"};
    settings.insert(settings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(&setting[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = {IMAGE_ALLOCATION_PROBE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
#else
    (void)environment;
    (void)arguments;
#endif
    return run;
}

struct Operation {
    const char* label;
    const char* name;
    // Writes the inputs into the folder; returns the probe's arguments.
    std::vector<std::string> (*prepare)(const zrtest::TempDir& dir);
};

// 100 of 255, the value of every component of the 8-bit files.
const char LDR_VALUE[] = "0.392157";

const Operation OPERATIONS[] = {
    {"ExrScanlineFrame", "a scanline OpenEXR file read as a frame",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         writeZipFile(dir.file("in.exr"), {"R", "G", "B"}, 16, 16, false);
         return {"frame", "0.5", dir.file("in.exr")};
     }},
    {"ExrScanlinePixels", "a scanline OpenEXR file read as a texture",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         writeZipFile(dir.file("in.exr"), {"R", "G", "B"}, 16, 16, false);
         return {"exr", "0.5", dir.file("in.exr")};
     }},
    {"ExrTiledFrame", "a tiled OpenEXR file of the writer's read as a frame",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         zr::Frame frame{zr::Resolution(16, 16)};
         for (const char* name : {"Z", "v"}) {
             auto* layer = new zrtest::VecLayer<float>(name, 16, 16);
             std::fill(layer->pixels.begin(), layer->pixels.end(), 0.5f);
             frame.addLayer(layer);
         }
         EXPECT_TRUE(zr::writeTiledEXRFrame(dir.file("in.exr"), frame, false));
         return {"frame", "0.5", dir.file("in.exr")};
     }},
    {"ExrTextureCacheTile", "a tile of an OpenEXR texture cache file",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         writeZipFile(dir.file("in.exr"), {"R", "G", "B", "A"}, 16, 16, true);
         return {"texture", "0.5", dir.file("in.exr")};
     }},
    {"ExrWriteAddingEarlierChannels", "a frame written with the channels of an earlier OpenEXR file",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         return {"adding", "-", dir.file("out.exr")};
     }},
    {"Png", "a PNG file (zlib inside libpng)",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         zrtest::PngSpec spec;
         spec.w = spec.h = 16;
         spec.rows.assign(16, std::string(16 * 3, char(100)));
         zrtest::writePng(dir.file("in.png"), spec);
         return {"png", LDR_VALUE, dir.file("in.png")};
     }},
    {"Jpeg", "a JPEG file",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         zrtest::writeGreyJpeg(dir.file("in.jpg"), 16, 16, 100);
         return {"jpeg", LDR_VALUE, dir.file("in.jpg")};
     }},
    // Uncompressed: libtiff 4.5 itself crashes on some allocations that fail
    // while it sets up its Deflate codec.
    {"Tiff", "a TIFF file",
     [](const zrtest::TempDir& dir) -> std::vector<std::string> {
         zrtest::writeTiff(dir.file("in.tif"), 16, 16, 3, 8, 0, std::string(16 * 16 * 3, char(100)));
         return {"tiff", LDR_VALUE, dir.file("in.tif")};
     }},
};

void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

// The allocations the probe counts in a run with `arguments` that fails none
// and ends with `status`; 0 (with a failure) when it ends otherwise.
[[maybe_unused]] long countAllocations(const zrtest::TempDir& dir, const std::vector<std::string>& arguments,
                                       int status) {
    const std::string countFile = dir.file("count");
    const ProbeRun whole = runProbe({"ZR_FAIL_ALLOC_COUNT=" + countFile}, arguments);
    EXPECT_EQ(whole.status, status) << whole.output;
    return whole.status == status ? std::atol(zrtest::readFile(countFile).c_str()) : 0;
}

class ImageOutOfMemory : public ::testing::TestWithParam<Operation> {};

// Each allocation the operation makes from its start on fails in a run of
// its own; the operation is small, so that every one is tried.
TEST_P(ImageOutOfMemory, EveryAllocationThatFailsEndsAsOutOfMemory) {
#ifndef IMAGE_ALLOCATION_PROBE
    GTEST_SKIP() << "the failing allocator cannot be preloaded into a sanitizer build";
#else
    const Operation& operation = GetParam();
    SCOPED_TRACE(operation.name);
    zrtest::TempDir dir;
    const std::vector<std::string> arguments = operation.prepare(dir);
    const long total = countAllocations(dir, arguments, 0);
    ASSERT_GT(total, 0);
    int outOfMemory = 0;
    for (long n = 1; n <= total; ++n) {
        const ProbeRun run = runProbe({"ZR_FAIL_ALLOC_AT=" + std::to_string(n)}, arguments);
        EXPECT_TRUE(run.status == 3 || run.status == 0)
            << "allocation " << n << " of " << total << ": status " << run.status << "\n" << run.output;
        outOfMemory += run.status == 3 ? 1 : 0;
    }
    EXPECT_GT(outOfMemory, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Images, ImageOutOfMemory, ::testing::ValuesIn(OPERATIONS),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.label);
                         });

// The first `keep` bytes of the file.
void cutFile(const std::string& path, size_t keep) {
    std::string bytes = zrtest::readFile(path);
    ASSERT_GT(bytes.size(), keep);
    bytes.resize(keep);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

// A damaged file is a damaged file, whatever errno an allocation that
// succeeded left behind inside the library's call (glibc leaves ENOMEM
// after a heap growth it made with mmap when brk could not): each of the
// read's allocations in turn succeeds leaving ENOMEM, and every run ends
// as a failed read, never as out of memory. The readers take memory run
// out from the library's own allocator (libpng) or its own word for it
// with the failed allocation's errno (libjpeg).
TEST(ImageOutOfMemory, AnAllocationThatRecoveredLeavesADamagedFileDamaged) {
#ifndef IMAGE_ALLOCATION_PROBE
    GTEST_SKIP() << "the failing allocator cannot be preloaded into a sanitizer build";
#else
    const Operation damaged[] = {
        {"Png", "a PNG file cut short in its image data",
         [](const zrtest::TempDir& dir) -> std::vector<std::string> {
             zrtest::PngSpec spec;
             spec.w = spec.h = 16;
             spec.rows.assign(16, std::string(16 * 3, char(100)));
             zrtest::writePng(dir.file("in.png"), spec);
             cutFile(dir.file("in.png"), zrtest::readFile(dir.file("in.png")).size() - 30);
             return {"png", LDR_VALUE, dir.file("in.png")};
         }},
        {"Jpeg", "a JPEG file cut short in its header",
         [](const zrtest::TempDir& dir) -> std::vector<std::string> {
             zrtest::writeGreyJpeg(dir.file("in.jpg"), 16, 16, 100);
             cutFile(dir.file("in.jpg"), 100);
             return {"jpeg", LDR_VALUE, dir.file("in.jpg")};
         }},
    };
    for (const Operation& operation : damaged) {
        SCOPED_TRACE(operation.name);
        zrtest::TempDir dir;
        const std::vector<std::string> arguments = operation.prepare(dir);
        const long total = countAllocations(dir, arguments, 1);
        ASSERT_GT(total, 0);
        for (long n = 1; n <= total; ++n) {
            const ProbeRun run =
                runProbe({"ZR_FAIL_ALLOC_AT=" + std::to_string(n), "ZR_FAIL_ALLOC_RECOVER=1"}, arguments);
            EXPECT_EQ(run.status, 1) << "allocation " << n << " of " << total << "\n" << run.output;
        }
    }
#endif
}

} // namespace
