// The photon grid and the dynamic photon grid: bins, estimates, fits and
// their files, damaged files included.
#include "photontest.h"
#include "scenetest.h"
#include "testsupport.h"

#include "photon/dynamicphotongrid.h"
#include "photon/photongrid.h"
#include "photon/photonhooks.h"
#include "platform/vecops.h"
#include "shading/distributor.h"
#include "shading/shbasis.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace photontest;
using namespace zr;

// Fills photon grids by hand with photons of known cell, direction and power, and checks bins,
// irradiance, harmonics and file bytes against numbers worked out from them. A plain grid is set
// up, takes photons inside a light batch, has the batch scaled, and is then queried or saved. A
// dynamic grid keeps its photons until finalize turns them into harmonics, so a file meant to
// carry photons is saved before that call. Refused loads are compared with the state prepared
// beforehand. With a target of 8 this box splits into unit cells, cell 0 at the origin and cell 7
// at the far corner.
const BoundingBox CUBE2(Vec3<float>(0, 0, 0), Vec3<float>(2, 2, 2));

// Stores a grey photon that arrives straight down. The last argument matters to the dynamic grid,
// whose fit places the photon at the reverse of that direction; the plain grid's tests leave it at
// its default.
void store(PhotonMapBase& map, const Vec3<float>& p, const Vec3<float>& n, float power,
    const Vec3<float>& emitted = Vec3<float>(0, 0, -1))
{
    const float rgb[3] = {power, power, power};
    map.storePhoton(rgb, p, n, Vec3<float>(0, 0, -1), emitted);
}

// Follows the cell's linked list from its head, so the newest bin comes first and the indices used
// by the tests depend on that order. The pointers still belong to the grid and must not outlive
// it. An empty cell gives an empty vector.
std::vector<const PhotonGridBin*> binsOf(const PhotonGrid& grid, uint32_t cell)
{
    std::vector<const PhotonGridBin*> out;
    for (const PhotonGridBin* b = grid.bins(cell); b; b = b->next) {
        out.push_back(b);
    }
    return out;
}

// A lookup in a grid without photons must answer 0 and leave the cells without bins. The output
// starts at -1, so a 0 proves that the call wrote it.
TEST(PhotonGrid, EmptyAnswersBlackAndMakesNoBin)
{
    PhotonGrid grid(0, 8);
    grid.setUp(CUBE2);
    float out[3] = {-1, -1, -1};
    grid.irradianceAt(Vec3<float>(1, 1, 1), Vec3<float>(0, 0, 1), 1.0f, 10, out);
    EXPECT_EQ(out[0], 0.0f);
    for (uint32_t c = 0; c < grid.layout.cellCount(); ++c) {
        EXPECT_EQ(grid.bins(c), nullptr);
    }
    EXPECT_TRUE(grid.needsEmission());
}

// Four photons end in cell 0 as three bins. The second has a dot product of exactly 0.707 with the
// first and so opens its own bin, as the test is strict. The third fits both (0.8 with the first,
// about 0.99 with the second) and joins the newer one. After scaling by 0.5 the bins hold 4, (2 +
// 4) * 0.5 = 3 and 0.5, newest first.
TEST(PhotonGrid, BinsByNormalStrictlyAbove0707)
{
    PhotonGrid grid(0, 8);
    grid.setUp(CUBE2);
    ASSERT_EQ(grid.layout.cellCount(), 8u);
    grid.beginLightBatch();
    const float y = std::sqrt(1.0f - 0.707f * 0.707f);
    store(grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(1, 0, 0), 1.0f);
    store(grid, Vec3<float>(0.6f, 0.5f, 0.5f), Vec3<float>(0.707f, y, 0), 2.0f); // dot exactly 0.707f
    store(grid, Vec3<float>(0.7f, 0.5f, 0.5f), Vec3<float>(0.8f, 0.6f, 0), 4.0f); // joins the newest bin
    store(grid, Vec3<float>(-5, -5, -5), Vec3<float>(0, 0, 1), 8.0f);             // outside: border cell
    grid.scaleBatchPower(0.5f);
    EXPECT_EQ(grid.photonCount, 4u);
    const auto bins = binsOf(grid, 0);
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(bins[0]->normal[2], 1.0f); // the newest at the head
    EXPECT_EQ(bins[0]->power[0], 4.0f);
    EXPECT_EQ(bins[1]->photonCount, 2u);
    EXPECT_EQ(bins[1]->power[0], 3.0f);
    EXPECT_EQ(bins[2]->power[0], 0.5f);
    // 4294967296 marks a bin whose irradiance has not been estimated yet. Scaling a batch must
    // leave the marker in place, or a later lookup would take it for a cached result.
    EXPECT_EQ(bins[2]->irradiance[0], 4294967296.0f);
    // Scaling also empties the list of pending photons, so that the next batch's factor cannot
    // reach photons of this one.
    EXPECT_TRUE(grid.pendingPhotons.empty());
    EXPECT_FLOAT_EQ(grid.maxPhotonLuminance, 4.0f);
}

// The peak is taken after scaling: a power of 0.008 times 0.5 gives 0.004. Running both orders
// shows that a dim batch does not lower the peak and that a bright one still raises it after a dim
// one.
TEST(PhotonGrid, TheLargestLuminanceOverEveryBatch)
{
    for (bool brightFirst : {true, false}) {
        PhotonGrid grid(0, 8);
        grid.setUp(CUBE2);
        for (float peak : brightFirst ? std::vector<float>{0.004f, 0.001f} : std::vector<float>{0.001f, 0.004f}) {
            grid.beginLightBatch();
            store(grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 2.0f * peak);
            grid.scaleBatchPower(0.5f);
        }
        EXPECT_FLOAT_EQ(grid.maxPhotonLuminance, 0.004f);
    }
}

// Two photons along z and one along x tell which bins an estimate may add up. The query along z
// takes 1 from its own cell and 3 from the +x neighbour, 4 in all over a projected area of 2. The
// photon of power 5 faces another way, so it adds neither power nor area: with its cell in the box
// the area would be 4.
TEST(PhotonGrid, EstimatesFromTheShellsAroundTheBin)
{
    PhotonGrid grid(0, 8);
    grid.setUp(CUBE2);
    grid.beginLightBatch();
    store(grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f);
    store(grid, Vec3<float>(1.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 3.0f);
    store(grid, Vec3<float>(0.5f, 1.5f, 0.5f), Vec3<float>(1, 0, 0), 5.0f); // another direction
    grid.scaleBatchPower(1.0f);
    float out[3];
    // Own cell plus the +x neighbour: a 2 x 1 box of unit cells seen along z.
    grid.irradianceAt(Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 0.1f, 100, out);
    EXPECT_FLOAT_EQ(out[0], 4.0f / 2.0f);
    EXPECT_EQ(grid.lastVisitedCells, 7u); // a corner cell has 7 neighbours
    // Cached: more photons change nothing.
    grid.beginLightBatch();
    // The bin already holds its estimate of 2 from the lookup above, so a hundredfold photon in
    // the same bin must not show. Estimates therefore belong after the last batch.
    store(grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 100.0f);
    grid.scaleBatchPower(1.0f);
    grid.irradianceAt(Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 0.1f, 100, out);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    // A normal without a bin makes an empty one, lit by its neighbours.
    grid.irradianceAt(Vec3<float>(1.5f, 1.5f, 0.5f), Vec3<float>(1, 0, 0), 0.1f, 100, out);
    EXPECT_FLOAT_EQ(out[0], 5.0f); // a 2 x 1 x 1 box seen along x shows one cell
    // The lookup itself made this bin, though no photon was stored in the cell. This differs from
    // a grid without photons, where a lookup makes none.
    EXPECT_EQ(binsOf(grid, grid.layout.index(1, 1, 0)).size(), 1u);
}

// Counts the cells visited from the centre of a 5 x 5 x 5 grid. The first shell has 3^3 - 1 = 26
// cells and the second 5^3 - 3^3 = 98. The lone photon lies in a corner and its normal is at right
// angles to the queries, so the wanted million is out of reach and the radius decides where the
// search ends.
TEST(PhotonGrid, OneShellVisitsTheTwentySixNeighbours)
{
    PhotonGrid grid(0, 125);
    grid.setUp(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(5, 5, 5)));
    ASSERT_EQ(grid.layout.nx, 5u);
    grid.beginLightBatch();
    store(grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f);
    grid.scaleBatchPower(1.0f);
    const struct {
        float radius;
        int32_t photons;
        uint32_t visited;
    } rows[] = {{0.5f, 1000000, 26}, {1.9f, 1000000, 26}, {2.0f, 1000000, 26 + 98}};
    // Counts the rows so that every query gets its own angle: 0, 0.9 and 1.8 radians. The cosine
    // of 0.9 is about 0.62, below 0.707, so no query falls into the bin of an earlier one. A
    // shared bin would answer from its cache and the visit count would mean nothing.
    int n = 0;
    for (const auto& row : rows) {
        float out[3];
        // A fresh bin each time: another normal in the centre cell.
        const float a = 0.9f * float(n++);
        grid.irradianceAt(Vec3<float>(2.5f, 2.5f, 2.5f), Vec3<float>(std::cos(a), std::sin(a), 0), row.radius,
            row.photons, out);
        EXPECT_EQ(grid.lastVisitedCells, row.visited) << row.radius << " " << row.photons;
    }
}

// The cells come out as near cubes whose number follows the target: a box of 4 x 2 x 1 with a
// target of 8 becomes 4, 2 and 1 unit cells. Targets of 0 and below still give one cell, so the
// cell count is not zero.
TEST(PhotonGrid, SetUpFollowsTheTargetWithinTheLimit)
{
    const struct {
        BoundingBox box;
        int64_t target;
        uint32_t nx, ny, nz;
    } rows[] = {
        {CUBE2, 8, 2, 2, 2},
        {BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(4, 2, 1)), 8, 4, 2, 1},
        {CUBE2, 0, 1, 1, 1},  // a target below 1 counts as 1
        {CUBE2, -7, 1, 1, 1},
    };
    for (const auto& row : rows) {
        GridLayout layout;
        layout.setUp(row.box, row.target);
        EXPECT_EQ(layout.nx, row.nx);
        EXPECT_EQ(layout.ny, row.ny);
        EXPECT_EQ(layout.nz, row.nz);
    }
    // A flat box of extreme size with a target of 2^40 must stay within the cell limit, and its
    // thin axis must keep one cell. The product is taken in 64 bits, because a 32-bit one could
    // wrap and pass the check by accident.
    GridLayout huge;
    huge.setUp(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1e30f, 1e-3f, 1e30f)), int64_t(1) << 40);
    EXPECT_LE(uint64_t(huge.nx) * huge.ny * huge.nz, GridLayout::MAX_CELLS);
    EXPECT_GE(huge.ny, 1u);
    int32_t ix, iy, iz;
    // Converting a NaN or an infinity to an integer is undefined in C++, so cellOf has to deal
    // with such coordinates before it converts them.
    huge.cellOf(Vec3<float>(NAN, INFINITY, -INFINITY), ix, iy, iz);
    EXPECT_EQ(ix + iy + iz, 0);
}

// A grid of 8 cells with bins in two of them.
std::unique_ptr<PhotonGrid> filledGrid()
{
    // The two photons at the same point have normals at right angles and so make two bins in cell
    // 0; the third goes to cell 7. After scaling, the powers are 0.25, 0.5 and 0.75.
    std::unique_ptr<PhotonGrid> grid(new PhotonGrid(0, 8));
    grid->setUp(CUBE2);
    grid->beginLightBatch();
    store(*grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f);
    store(*grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(1, 0, 0), 2.0f);
    store(*grid, Vec3<float>(1.5f, 1.5f, 1.5f), Vec3<float>(0, 1, 0), 3.0f);
    grid->scaleBatchPower(0.25f);
    float out[3];
    // This lookup leaves a cached estimate in the bin of cell 7, while the bins of cell 0 keep
    // their marker. A file saved from this grid thus covers both states.
    grid->irradianceAt(Vec3<float>(1.5f, 1.5f, 1.5f), Vec3<float>(0, 1, 0), 0.1f, 0, out);
    return grid;
}

// Runs the function while the log is captured and hands back what it logged. Callers that want a
// result as well pass a lambda that writes to a captured variable.
std::string quietly(const std::function<void()>& f)
{
    scenetest::LogCapture log;
    f();
    return log.text();
}

// Checks a round trip through a file, byte sizes first. The 73 bytes of header are 25 of magic, 24
// of bounds, 12 of cell counts, and 4 each for the photon count, the record length and a float.
// Every cell adds a 4-byte bin count and every bin 40 bytes, so 8 cells with 3 bins make 73 + 32 +
// 120 = 225.
TEST(PhotonGridFile, SaveThenLoadKeepsTheGrid)
{
    zrtest::TempDir dir;
    auto grid = filledGrid();
    const std::string path = dir.file("grid.pm");
    bool saved = false;
    quietly([&] { saved = grid->save(path); });
    ASSERT_TRUE(saved);
    const std::string bytes = zrtest::readFile(path);
    EXPECT_EQ(bytes.size(), 73u + 4u * 8u + 40u * 3u);
    EXPECT_EQ(bytes.substr(0, 25), "ZRR ambervortex photonmap");

    // Prepared with another box and another target on purpose: the load must replace both with
    // those of the file.
    PhotonGrid loaded(0, 1000);
    loaded.setUp(BoundingBox(Vec3<float>(-1, -1, -1), Vec3<float>(0, 0, 0)));
    bool read = false;
    quietly([&] { read = loaded.load(path); });
    ASSERT_TRUE(read);
    EXPECT_EQ(loaded.layout.bounds.min, grid->layout.bounds.min);
    EXPECT_EQ(loaded.layout.bounds.max, grid->layout.bounds.max);
    EXPECT_EQ(loaded.layout.nx, 2u);
    EXPECT_EQ(loaded.photonCount, 3u);
    EXPECT_EQ(loaded.maxPhotonLuminance, grid->maxPhotonLuminance);
    EXPECT_FALSE(loaded.needsEmission());
    for (uint32_t c = 0; c < 8; ++c) {
        // Bins are compared by their place in the list, so the load must rebuild each list in the
        // saved order and not reversed, as plain insertion at the head would do. The comparison is
        // by bytes, which allows no rounding.
        const auto a = binsOf(*grid, c), b = binsOf(loaded, c);
        ASSERT_EQ(a.size(), b.size()) << c;
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(std::memcmp(a[k]->normal, b[k]->normal, 12), 0);
            EXPECT_EQ(std::memcmp(a[k]->power, b[k]->power, 12), 0);
            EXPECT_EQ(std::memcmp(a[k]->irradiance, b[k]->irradiance, 12), 0);
            EXPECT_EQ(a[k]->photonCount, b[k]->photonCount);
        }
    }
    // The first cell's bins were never estimated: the marker survives.
    EXPECT_EQ(binsOf(loaded, 0)[0]->irradiance[0], 4294967296.0f);
    EXPECT_NE(binsOf(loaded, 7)[0]->irradiance[0], 4294967296.0f);

    // A grid without photons can still be saved: 8 bin counts of 0 follow the header, 73 + 32 =
    // 105 bytes.
    PhotonGrid empty(0, 8);
    empty.setUp(CUBE2);
    quietly([&] { saved = empty.save(dir.file("empty.pm")); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(zrtest::readFile(dir.file("empty.pm")).size(), 73u + 4u * 8u);
}

// On Linux /dev/full opens normally but refuses every write for lack of space. A file this small
// may sit in a buffer until it is flushed, so save must check the stream after flushing and not
// just after opening. The other two paths fail on opening. The message is counted before they are
// tried, so theirs cannot blur the count.
TEST(PhotonFiles, WriteErrorsFail)
{
    PhotonGrid grid(0, 8);
    grid.setUp(CUBE2);
    DynamicPhotonGrid dynamic(100, 8, 2, 10, Vec3<float>(1, 1, 1));
    dynamic.setUp(CUBE2);
    for (PhotonMapBase* map : {static_cast<PhotonMapBase*>(&grid), static_cast<PhotonMapBase*>(&dynamic)}) {
        scenetest::LogCapture log;
        EXPECT_FALSE(map->save("/dev/full"));
        EXPECT_EQ(log.count("[ERROR]    Could not write to file /dev/full!\n"), 1);
        EXPECT_FALSE(map->save(""));
        EXPECT_FALSE(map->save("/nonexistent-folder/x.pm"));
    }
}

// Little-endian field writers for damaged files.
std::string u32(uint32_t v)
{
    // The explicit length keeps zero bytes: u32(0) is four of them, where a plain C string would
    // end at the first. The bytes are copied in memory order, which matches the files on a
    // little-endian machine.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string f32(float v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Builds the 73 bytes that come before the cells. The upper corner is fixed at 2, so minX alone
// can make the bounds invalid: NaN, or 3 to put the minimum above the maximum.
std::string gridHeader(uint32_t nx, uint32_t ny, uint32_t nz, float minX = 0.0f)
{
    return std::string("ZRR ambervortex photonmap") + f32(minX) + f32(0) + f32(0) + f32(2) + f32(2) + f32(2) +
        u32(nx) + u32(ny) + u32(nz) + u32(5) + u32(0) + f32(0.5f);
}

// One bin record of 40 bytes: photon count, normal along z, grey power, and an irradiance whose
// first float is the marker for not yet estimated.
std::string bin(uint32_t photons, float power)
{
    return u32(photons) + f32(0) + f32(0) + f32(1) + f32(power) + f32(power) + f32(power) + f32(4294967296.0f) +
        f32(0) + f32(0);
}

// Every row must be refused with its own message and leave the prepared grid untouched, so load
// has to read and check the whole file before it replaces anything. Claimed counts must be checked
// against the file before memory is reserved for them.
TEST(PhotonGridFile, DamagedFilesAreRefusedAndLeaveTheGridAsPrepared)
{
    zrtest::TempDir dir;
    std::string good;
    {
        auto grid = filledGrid();
        quietly([&] { grid->save(dir.file("good.pm")); });
        good = zrtest::readFile(dir.file("good.pm"));
    }
    const std::string other = "ZRR ambervortex pathtracer" + good.substr(25);
    // The length of the record of the file's light, after the photon count.
    const auto recordOf = [&good](uint32_t length) { return good.substr(0, 65) + u32(length) + good.substr(69); };
    // Bin counts for a 2 x 2 x 2 grid without bins. Behind a sound header they would make a valid
    // file, so the header field under test is what gets refused.
    const std::string eightEmpty = u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0);
    // Some rows aim at arithmetic. 2^11 cells on each axis make 2^33, which is 0 in 32 bits. A
    // record length of 0xFFFFFFF0 added to offset 69 would wrap to 53. In the rows with holes the
    // length alone does not expose the claim: 64^3 cells need 1 MiB of a 4 MiB file, and a million
    // bins 40 MB of 64 MiB, yet both must be refused.
    const struct {
        const char* name;
        std::string bytes;
        const char* logged;
        // When not 0, the file is made this long by a hole after the bytes
        // (a sparse file: the hole reads as zeros and holds nothing).
        uint64_t holesTo = 0;
    } rows[] = {
        {"empty", "", "[ERROR]    Not a ambervortex photonmap file!\n"},
        {"cut at 20", good.substr(0, 20), "[ERROR]    Not a ambervortex photonmap file!\n"},
        {"another magic", other, "[ERROR]    Not a ambervortex photonmap file!\n"},
        {"cut after the magic", good.substr(0, 25), "[ERROR]    Invalid photonmap file "},
        {"cut in the cells", good.substr(0, 73 + 6), "[ERROR]    Invalid photonmap file "},
        {"cut in a bin", good.substr(0, good.size() - 7), "[ERROR]    Invalid photonmap file "},
        {"nx 0xFFFFFFFF", gridHeader(0xFFFFFFFFu, 1, 1) + eightEmpty, "[ERROR]    Invalid photonmap file "},
        {"nx 0", gridHeader(0, 2, 2) + eightEmpty, "[ERROR]    Invalid photonmap file "},
        {"2^33 cells in 200 bytes", gridHeader(1u << 11, 1u << 11, 1u << 11) + std::string(127, '\0'),
            "[ERROR]    Invalid photonmap file "},
        {"cells beyond the file", gridHeader(64, 64, 64) + eightEmpty, "does not fit the file size\n"},
        {"bin count 10^9", gridHeader(2, 2, 2) + u32(1000000000u) + bin(1, 1) + std::string(28, '\0'),
            "passes the bytes left\n"},
        {"a record past the file's end", recordOf(12), "passes the bytes left\n"},
        {"a record of 4 GiB", recordOf(0xFFFFFFF0u), "passes the bytes left\n"},
        {"NaN bounds", gridHeader(2, 2, 2, NAN) + eightEmpty, "[ERROR]    Invalid photonmap file "},
        {"min above max", gridHeader(2, 2, 2, 3.0f) + eightEmpty, "[ERROR]    Invalid photonmap file "},
        {"cells in a hole", gridHeader(64, 64, 64) + eightEmpty,
            "it claims 262144 cells, more than the file holds\n", 4ull << 20},
        {"a million bins in a hole", gridHeader(2, 2, 2) + u32(1000000u), "passes the bytes left\n", 64ull << 20},
    };
    for (const auto& row : rows) {
        const std::string path = dir.write("bad.pm", row.bytes);
        if (row.holesTo != 0) {
            // Growing the file with truncate appends a hole that reads as zeros, so the row stays
            // small in memory and on disk.
            ASSERT_EQ(truncate(path.c_str(), off_t(row.holesTo)), 0) << row.name;
        }
        PhotonGrid grid(0, 8);
        grid.setUp(CUBE2);
        // Gives the grid one photon in one bin before the load. The checks below would notice if a
        // refused load had cleared or half replaced it.
        grid.beginLightBatch();
        store(grid, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f);
        grid.scaleBatchPower(1.0f);
        scenetest::LogCapture log;
        const bool read = grid.load(path);
        const std::string text = log.text();
        EXPECT_FALSE(read) << row.name;
        EXPECT_NE(text.find(row.logged), std::string::npos) << row.name << ": " << text;
        EXPECT_EQ(grid.layout.cellCount(), 8u) << row.name;
        EXPECT_EQ(grid.photonCount, 1u) << row.name;
        EXPECT_EQ(binsOf(grid, 0).size(), 1u) << row.name;
    }
    // A negative bin count is an empty cell.
    const std::string negative = gridHeader(2, 2, 2) + u32(uint32_t(-5)) + u32(1) + bin(2, 7.0f) + u32(0) + u32(0) +
        u32(0) + u32(0) + u32(0) + u32(0);
    PhotonGrid grid(0, 8);
    grid.setUp(CUBE2);
    // Read as unsigned, -5 would be over four billion bins and be refused like the large counts
    // above. It has to be taken as signed and as no bins, after which cell 1 must still be read
    // from the right offset, giving its power of 7.
    bool read = false;
    quietly([&] { read = grid.load(dir.write("negative.pm", negative)); });
    ASSERT_TRUE(read);
    EXPECT_EQ(binsOf(grid, 0).size(), 0u);
    ASSERT_EQ(binsOf(grid, 1).size(), 1u);
    EXPECT_EQ(binsOf(grid, 1)[0]->power[0], 7.0f);
}

// Fills two neighbouring cells, fits them and looks them up. The constructor takes the photon
// limit, the target cell count, the bands, the gather cells and the preview direction; 4 bands
// give 4 * 4 = 16 coefficients per colour. Finalize keeps each bin's photon count but drops its
// photons, so it has to come after the last store and scale.
TEST(DynamicPhotonGrid, FitsBinsAndForgetsThePhotons)
{
    // The preview light comes from straight above, as the photons did.
    DynamicPhotonGrid map(1000, 8, 4, 100, Vec3<float>(0, 0, 2));
    map.setUp(CUBE2);
    EXPECT_EQ(map.shCoefficientCount, 16);
    map.beginLightBatch();
    for (int i = 0; i < 50; ++i) {
        store(map, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 2.0f, Vec3<float>(0, 0, -1));
    }
    store(map, Vec3<float>(1.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 2.0f, Vec3<float>(0, 0, -1));
    map.scaleBatchPower(0.5f);
    EXPECT_EQ(map.photonCount.load(), 51);
    {
        scenetest::LogCapture log;
        map.finalize();
        EXPECT_EQ(log.count("[PROGRESS] Generating dynamic irradiance cache...\n"), 1);
    }
    const DynamicPhotonBin& bin = map.cells[0][0];
    EXPECT_EQ(bin.photonCount, 50u);
    EXPECT_TRUE(bin.photons.empty());
    EXPECT_EQ(bin.ownSH[0].size(), 16u);
    EXPECT_GT(bin.ownSH[0][0], 0.0f);
    EXPECT_FLOAT_EQ(map.maxPhotonLuminance, 1.0f);

    // Asking for 5 bands leaves coefficients 16 to 24 at 0.
    ShadingIntersection hit;
    hit.position = Vec3<float>(0.5f, 0.5f, 0.5f);
    hit.normal = Vec3<float>(0, 0, 1);
    Ray ray;
    ShaderContext context(&hit, &ray, nullptr);
    PhotonMap::SamplingOptions options;
    options.radius = 0.1f;
    options.photons = 1000;
    // Filled with 9 so that a coefficient the call skipped would stand out from one it set to 0.
    // The map has 16 coefficients, while 5 bands ask for 25.
    std::vector<float> r(25, 9.0f), g(25, 9.0f), b(25, 9.0f);
    map.getDynamicSH(context, &options, r.data(), g.data(), b.data(), 5);
    for (int i = 16; i < 25; ++i) {
        EXPECT_EQ(r[size_t(i)], 0.0f) << i;
    }
    // Without a material only the photons answer: own fit plus the +x
    // neighbour's, over a 2 x 1 box seen along z.
    std::vector<float> own(16);
    map.lookup(hit.position, hit.normal, 0.1f, 1000, own.data(), g.data(), b.data());
    EXPECT_FLOAT_EQ(r[0], own[0]);
    // The looked-up value is the sum of both cells' fits over an area of 2. Half of the own fit
    // alone would mean that the neighbour had been left out.
    EXPECT_GT(own[0], bin.ownSH[0][0] / 2.0f);
    float ir, ig, ib;
    map.getIrradiance(context, &options, ir, ig, ib);
    EXPECT_GT(ir, 0.0f);
}

// Photons whose power is a known sum of harmonics, one at the direction of
// each cell of the fit's set, give those harmonics back: at the fewest
// gather cells the fit allows, for any band count.
TEST(DynamicPhotonGrid, TheFitGivesKnownHarmonicsBack)
{
    // One target cell and one shared normal put all photons into a single bin, so the fit sees
    // exactly the samples made here. No batch is scaled, which means that the stored powers are
    // the ones fitted.
    for (int32_t bands : {1, 2, 3, 4, 5, 8, 11}) {
        SCOPED_TRACE(bands);
        const int32_t cells = DynamicPhotonGrid::fewestGatherCells(bands);
        DynamicPhotonGrid map(100000, 1, bands, cells, Vec3<float>(0, 0, 1));
        map.setUp(CUBE2);
        ASSERT_EQ(map.shGatherCells, cells);
        const int32_t n = bands * bands;
        std::vector<float> known(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            // Gives a repeating pattern of small coefficients with a larger constant term: 8, 0,
            // 2, -1, 1, then -2, 0, 2, -1, 1 and so on. Mixed signs and zeros show up swapped or
            // sign-flipped coefficients.
            known[size_t(k)] = float((k * 7) % 5) - 2.0f + (k == 0 ? 10.0f : 0.0f);
        }
        const RectEquiarealDistributor set(6.2831855f, uint32_t(cells));
        std::vector<float> basis;
        for (const DistributorCell& cell : set.cells) {
            const float d[3] = {cell.direction.x, cell.direction.y, cell.direction.z};
            evalSHBasisDirection(basis, d, uint32_t(bands), true);
            float power = 0.0f;
            for (int32_t k = 0; k < n; ++k) {
                // The photon's power is the known function evaluated at this direction, the sum of
                // coefficient times basis value. A least-squares fit over these samples must
                // return the same coefficients.
                power += known[size_t(k)] * basis[size_t(k)];
            }
            // The fit places a photon at the direction it came from.
            store(map, Vec3<float>(1, 1, 1), Vec3<float>(0, 0, 1), power,
                Vec3<float>(-cell.direction.x, -cell.direction.y, -cell.direction.z));
        }
        quietly([&] { map.finalize(); });
        ASSERT_EQ(map.cells[0].size(), 1u);
        const std::vector<float>& fitted = map.cells[0][0].ownSH[0];
        ASSERT_EQ(fitted.size(), size_t(n));
        for (int32_t k = 0; k < n; ++k) {
            // Within the rounding of a single-precision least-squares
            // solve (largest at 11 bands, about 0.03).
            EXPECT_NEAR(fitted[size_t(k)], known[size_t(k)], 0.05f) << "coefficient " << k;
        }
    }
}

// Light from one direction alone is a spike the fit of 4 bands rings
// around, below zero on the far side; the light looked up there is none,
// never negative, while the near side keeps the fit's value.
TEST(DynamicPhotonGrid, TheLightLookedUpIsNeverNegative)
{
    // The flag says whether the raw fit is below zero in the preview direction. Asserting it for
    // each case makes sure that the negative rows really reach the clamp and the positive row does
    // not.
    const struct {
        const char* name;
        Vec3<float> preview;
        bool ringsBelowZero;
    } cases[] = {
        {"from the photons' side", Vec3<float>(0, 0, 1), false},
        {"from the far side", Vec3<float>(0, 0, -1), true},
        {"from the far side, aslant", Vec3<float>(1, 0, -1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t bands = 4;
        DynamicPhotonGrid map(1000, 1, bands, DynamicPhotonGrid::fewestGatherCells(bands), c.preview);
        map.setUp(CUBE2);
        // Coming down from straight above.
        store(map, Vec3<float>(1, 1, 1), Vec3<float>(0, 0, 1), 1.0f, Vec3<float>(0, 0, -1));
        quietly([&] { map.finalize(); });
        ShadingIntersection hit;
        hit.position = Vec3<float>(1, 1, 1);
        hit.normal = Vec3<float>(0, 0, 1);
        Ray ray;
        ShaderContext context(&hit, &ray, nullptr);
        PhotonMap::SamplingOptions options;
        options.radius = 1.0f;
        options.photons = 10;

        std::vector<float> sh[3];
        for (auto& channel : sh) {
            channel.assign(size_t(bands * bands), 0.0f);
        }
        map.lookup(hit.position, hit.normal, options.radius, options.photons, sh[0].data(), sh[1].data(),
            sh[2].data());
        // The third preview direction is not of unit length, and the basis has to be evaluated at
        // a unit vector to match what the map does with it.
        const Vec3<float> d = vecops::normalized(c.preview);
        const float direction[3] = {d.x, d.y, d.z};
        std::vector<float> basis;
        evalSHBasisDirection(basis, direction, uint32_t(bands), true);
        // Rebuilds the unclamped value from the coefficients of lookup, which may be negative.
        // What getIrradiance returns must equal this value held at 0 or above, in all three
        // colours since the photon is grey.
        const float fitted = dotFloatVectors(sh[0], basis);
        ASSERT_EQ(fitted < 0.0f, c.ringsBelowZero) << fitted;

        float r = -1.0f, g = -1.0f, b = -1.0f;
        map.getIrradiance(context, &options, r, g, b);
        const float expected = std::max(0.0f, fitted);
        EXPECT_FLOAT_EQ(r, expected);
        EXPECT_FLOAT_EQ(g, expected);
        EXPECT_FLOAT_EQ(b, expected);
    }
}

// A surface without a usable normal (a flattened instance's: zero or not a
// number) stores no photon and gathers nothing, and makes no bin.
TEST(DynamicPhotonGrid, PointsWithoutAUsableNormalAddNothing)
{
    const float nan = std::nanf("");
    // The last normal has one bad component between two ordinary ones, so a check that looks at x
    // or z alone would let it through.
    const Vec3<float> normals[] = {Vec3<float>(0, 0, 0), Vec3<float>(nan, nan, nan), Vec3<float>(0, nan, 1)};
    for (const Vec3<float>& normal : normals) {
        DynamicPhotonGrid map(1000, 1, 4, 100, Vec3<float>(0, 0, 1));
        map.setUp(CUBE2);
        // A sound photon comes first, so the map does hold light at the query point. The zeros
        // expected below then come from the bad normal and not from an empty map.
        store(map, Vec3<float>(1, 1, 1), Vec3<float>(0, 0, 1), 1.0f);
        store(map, Vec3<float>(1, 1, 1), normal, 1.0f);
        EXPECT_EQ(map.photonCount.load(), 1);
        quietly([&] { map.finalize(); });
        ShadingIntersection hit;
        hit.position = Vec3<float>(1, 1, 1);
        hit.normal = normal;
        Ray ray;
        ShaderContext context(&hit, &ray, nullptr);
        PhotonMap::SamplingOptions options;
        options.radius = 1.0f;
        options.photons = 10;
        float r = -1.0f, g = -1.0f, b = -1.0f;
        map.getIrradiance(context, &options, r, g, b);
        EXPECT_EQ(r, 0.0f);
        EXPECT_EQ(g, 0.0f);
        EXPECT_EQ(b, 0.0f);
        std::vector<float> sh[3];
        for (auto& channel : sh) {
            // Starts as NaN, which compares unequal to 0, so a coefficient left unwritten makes
            // the test fail.
            channel.assign(16, nan);
        }
        map.getDynamicSH(context, &options, sh[0].data(), sh[1].data(), sh[2].data(), 4);
        for (const auto& channel : sh) {
            for (float v : channel) {
                EXPECT_EQ(v, 0.0f);
            }
        }
        // Neither the store nor the two lookups may add a bin. A dot product of 0 or NaN matches
        // no bin, so without a refusal up front each such call could add another.
        EXPECT_EQ(map.cells[0].size(), 1u);
    }
}

// The limit is 3 and five photons are offered at x = 0.5, 0.7, 0.9, 1.1 and 1.3. The last two
// would land in the next cell, so both the counter and the photons held in the bins must stop at
// 3.
TEST(DynamicPhotonGrid, PhotonsBeyondTheLimitLeaveNoTrace)
{
    DynamicPhotonGrid map(3, 8, 2, 10, Vec3<float>(1, 1, 1));
    map.setUp(CUBE2);
    for (int i = 0; i < 5; ++i) {
        store(map, Vec3<float>(0.5f + 0.2f * float(i), 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f);
    }
    EXPECT_EQ(map.photonCount.load(), 3);
    size_t held = 0;
    for (const auto& cell : map.cells) {
        for (const auto& bin : cell) {
            held += bin.photons.size();
        }
    }
    EXPECT_EQ(held, 3u);
}

// A dynamic map of 8 cells with photons in two bins, not yet fitted.
std::unique_ptr<DynamicPhotonGrid> filledDynamic(int32_t bands)
{
    // The first two photons share cell and normal and so share a bin, though they were emitted in
    // different directions; the third has its own bin in cell 7. The caller decides whether to
    // save the photons or fit them first.
    std::unique_ptr<DynamicPhotonGrid> map(new DynamicPhotonGrid(100, 8, bands, 30, Vec3<float>(1, 1, 1)));
    map->setUp(CUBE2);
    store(*map, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f, Vec3<float>(0, 0.6f, -0.8f));
    store(*map, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 2.0f, Vec3<float>(0.6f, 0, -0.8f));
    store(*map, Vec3<float>(1.5f, 1.5f, 1.5f), Vec3<float>(1, 0, 0), 3.0f, Vec3<float>(-1, 0, 0));
    return map;
}

// The file stores photons and not fits, so the map is saved before finalize drops them, and load
// fits them again. The size is 77 bytes of header, 4 for each of 8 cells, 16 for each of 2 bins
// and 48 for each of 3 photons: 285 in all.
TEST(DynamicPhotonGridFile, SaveThenLoadRefits)
{
    zrtest::TempDir dir;
    auto map = filledDynamic(3);
    const std::string path = dir.file("dynamic.pm");
    bool saved = false, read = false;
    quietly([&] { saved = map->save(path); });
    ASSERT_TRUE(saved);
    const std::string bytes = zrtest::readFile(path);
    EXPECT_EQ(bytes.size(), 77u + 4u * 8u + 16u * 2u + 48u * 3u);

    // A 3-band file makes the loaded map use 9 coefficients.
    DynamicPhotonGrid loaded(100, 8, 4, 30, Vec3<float>(1, 1, 1));
    loaded.setUp(CUBE2);
    quietly([&] {
        map->finalize();
        read = loaded.load(path);
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(loaded.shBands, 3);
    EXPECT_EQ(loaded.shCoefficientCount, 9);
    EXPECT_EQ(loaded.photonCount.load(), 3);
    EXPECT_FALSE(loaded.needsEmission());
    for (size_t c = 0; c < map->cells.size(); ++c) {
        ASSERT_EQ(loaded.cells[c].size(), map->cells[c].size());
        for (size_t k = 0; k < map->cells[c].size(); ++k) {
            EXPECT_EQ(loaded.cells[c][k].photonCount, map->cells[c][k].photonCount);
            // Compared for exact equality: the same photons in the same order, with the same bands
            // and gather cells, have to run through the same arithmetic.
            EXPECT_EQ(loaded.cells[c][k].ownSH[1], map->cells[c][k].ownSH[1]);
        }
    }
    // After the fit every bin is written with no photons.
    quietly([&] { saved = map->save(dir.file("fitted.pm")); });
    EXPECT_EQ(zrtest::readFile(dir.file("fitted.pm")).size(), 77u + 4u * 8u + 16u * 2u);
    DynamicPhotonGrid empty(100, 8, 4, 30, Vec3<float>(1, 1, 1));
    empty.setUp(CUBE2);
    quietly([&] { empty.save(dir.file("empty.pm")); });
    EXPECT_EQ(zrtest::readFile(dir.file("empty.pm")).size(), 77u + 4u * 8u);
}

// Builds the 77 bytes of header: 21 of magic, 24 of bounds and eight 4-byte fields. The counts are
// signed here so that a row can pass -1 and get 0xFFFFFFFF in the file.
std::string dynamicHeader(int32_t nx, int32_t ny, int32_t nz, int32_t bands = 2, int32_t cells = 10,
    float minX = 0.0f)
{
    return std::string("ZRR dynamic photonmap") + f32(minX) + f32(0) + f32(0) + f32(2) + f32(2) + f32(2) +
        u32(uint32_t(nx)) + u32(uint32_t(ny)) + u32(uint32_t(nz)) + u32(3) + u32(uint32_t(bands)) +
        u32(uint32_t(cells)) + u32(0) + u32(0);
}

TEST(DynamicPhotonGridFile, DamagedFilesAreRefusedAndLeaveTheMapAsPrepared)
{
    zrtest::TempDir dir;
    std::string good;
    {
        auto map = filledDynamic(2);
        quietly([&] { map->save(dir.file("good.pm")); });
        good = zrtest::readFile(dir.file("good.pm"));
    }
    const std::string eightEmpty = u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0);
    // A cell with one bin that claims 10^9 photons but has 48 bytes behind it, the room of a
    // single one.
    const std::string oneBin = u32(1) + u32(1000000000u) + f32(0) + f32(0) + f32(1) + std::string(48, '\0');
    // The row of 200 bands gives 40000 gather cells, which is 200 squared, so the band limit is
    // what it meets. The row with 15 cells falls one short of the 16 coefficients of 4 bands. A
    // million photons take 48 MB and would fit into the 64 MiB length, so that row too must be
    // refused for its hole.
    const struct {
        const char* name;
        std::string bytes;
        const char* logged;
        // When not 0, the file is made this long by a hole after the bytes.
        uint64_t holesTo = 0;
    } rows[] = {
        {"empty", "", "[ERROR]    Not a dynamic photon map file!\n"},
        {"cut at 20", good.substr(0, 20), "[ERROR]    Not a dynamic photon map file!\n"},
        {"another magic", "ZRR dynamic photonmaq" + good.substr(21), "[ERROR]    Not a dynamic photon map file!\n"},
        {"cut after the magic", good.substr(0, 21), "[ERROR]    Invalid dynamic photon map file "},
        {"cut in the cells", good.substr(0, 77 + 6), "[ERROR]    Invalid dynamic photon map file "},
        {"cut in a bin", good.substr(0, good.size() - 7), "[ERROR]    Invalid dynamic photon map file "},
        {"nx 0xFFFFFFFF", dynamicHeader(-1, 1, 1) + eightEmpty, "[ERROR]    Invalid dynamic photon map file "},
        {"2^33 cells in 200 bytes", dynamicHeader(1 << 11, 1 << 11, 1 << 11) + std::string(123, '\0'),
            "[ERROR]    Invalid dynamic photon map file "},
        {"bin count 10^9", dynamicHeader(2, 2, 2) + u32(1000000000u) + std::string(60, '\0'),
            "passes the bytes left\n"},
        {"photon count 10^9", dynamicHeader(2, 2, 2) + oneBin + std::string(28, '\0'), "passes the bytes left\n"},
        {"NaN bounds", dynamicHeader(2, 2, 2, 2, 10, NAN) + eightEmpty, "[ERROR]    Invalid dynamic photon map file "},
        {"200 bands", dynamicHeader(2, 2, 2, 200, 40000) + eightEmpty, "[ERROR]    Invalid dynamic photon map file "},
        {"gather cells below bands^2", dynamicHeader(2, 2, 2, 4, 15) + eightEmpty,
            "[ERROR]    Invalid dynamic photon map file "},
        {"cells in a hole", dynamicHeader(64, 64, 64) + eightEmpty,
            "it claims 262144 cells, more than the file holds\n", 4ull << 20},
        {"a million photons in a hole", dynamicHeader(2, 2, 2) + u32(1) + u32(1000000u) + f32(0) + f32(0) + f32(1),
            "passes the bytes left\n", 64ull << 20},
    };
    for (const auto& row : rows) {
        const std::string path = dir.write("bad.pm", row.bytes);
        if (row.holesTo != 0) {
            ASSERT_EQ(truncate(path.c_str(), off_t(row.holesTo)), 0) << row.name;
        }
        DynamicPhotonGrid map(100, 8, 2, 10, Vec3<float>(1, 1, 1));
        map.setUp(CUBE2);
        store(map, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 1.0f);
        scenetest::LogCapture log;
        const bool read = map.load(path);
        const std::string text = log.text();
        EXPECT_FALSE(read) << row.name;
        EXPECT_NE(text.find(row.logged), std::string::npos) << row.name << ": " << text;
        EXPECT_EQ(map.layout.cellCount(), 8u) << row.name;
        EXPECT_EQ(map.photonCount.load(), 1) << row.name;
        EXPECT_EQ(map.cells[0].size(), 1u) << row.name;
        // Some rows carry other band counts, such as 200 or 4. The map's own 2 must survive, or
        // its coefficient count would no longer agree with the prepared state.
        EXPECT_EQ(map.shBands, 2) << row.name;
    }
}

// Bands are held first, because the fewest gather cells depend on them: 200 becomes 11, and 100
// cells are then raised to the 347 that 11 bands need. The log is compared as a whole, so an empty
// string means that the settings passed without any warning.
TEST(DynamicPhotonGrid, SettingsAreHeldToTheirLimits)
{
    giscenes::GIScene s;
    s.build();
    const struct {
        int32_t bands, cells;
        int32_t heldBands, heldCells;
        const char* logged;
    } rows[] = {
        // The fewest gather cells of a fit of 11 bands are 347 (11 rings).
        {200, 100, 11, 347,
            "[WARNING]  GI setting dynamicPhotonMapSHBands = 200 is out of range, using 11\n"
            "[WARNING]  GI setting dynamicPhotonMapSHGatherCells = 100 is out of range, using 347\n"},
        {0, 100, 1, 100, "[WARNING]  GI setting dynamicPhotonMapSHBands = 0 is out of range, using 1\n"},
        // 16 to 19 cells make 12 directions, 20 to 38 three rings: the fit of
        // 16 coefficients needs 39 (four rings of 13).
        {4, 3, 4, 39, "[WARNING]  GI setting dynamicPhotonMapSHGatherCells = 3 is out of range, using 39\n"},
        {4, 16, 4, 39, "[WARNING]  GI setting dynamicPhotonMapSHGatherCells = 16 is out of range, using 39\n"},
        {4, 38, 4, 39, "[WARNING]  GI setting dynamicPhotonMapSHGatherCells = 38 is out of range, using 39\n"},
        {4, 39, 4, 39, ""},
        {4, 100, 4, 100, ""},
    };
    for (const auto& row : rows) {
        s.manager->settings.dynamicPhotonMapSHBands.value = row.bands;
        s.manager->settings.dynamicPhotonMapSHGatherCells.value = row.cells;
        scenetest::LogCapture log;
        std::unique_ptr<LightIntegrator> made(createPhotonMapFor(*s.manager, PhotonMapRole::Dynamic));
        // The factory returns the base type, so the cast also checks that the dynamic role gives
        // this kind of map. The unique pointer keeps ownership.
        auto* map = dynamic_cast<DynamicPhotonGrid*>(made.get());
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->shBands, row.heldBands);
        EXPECT_EQ(map->shGatherCells, row.heldCells);
        EXPECT_EQ(log.text(), row.logged);
    }
}

} // namespace
