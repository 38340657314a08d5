/*
 * Checks the orders in which an image is cut into tiles and handed out. An order is created for a
 * scheme number, given inclusive pixel bounds and a tile size by init(), and then emptied with
 * nextTile(); tileDone() separately counts finished tiles for progress(). The tests compare cell
 * sequences, clipped rectangles and the behaviour when empty, exhausted or reset. Random orders
 * are expected to be repeatable, so their sequences are fixed lists too.
 */
#include "sampling/samplertest.h"
#include "tilerender/tileorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace zr;
using Cell = std::pair<int, int>;

// Hands out every tile of an order.
std::vector<TileRect> drain(TileInterface& order)
{
    std::vector<TileRect> out;
    TileRect t{};
    // The call that returns false also writes to t, so the tile is stored only after a true
    // result.
    while (order.nextTile(t)) {
        out.push_back(t);
    }
    return out;
}

// The tiles as (column, row) cells of a grid of tileSize tiles from (0, 0).
std::vector<Cell> cellsOf(const std::vector<TileRect>& tiles, int tileSize)
{
    std::vector<Cell> cells;
    for (const TileRect& t : tiles) {
        // The division gives cell numbers only for a grid starting at (0, 0), where each x0 and y0
        // is a multiple of the tile size.
        cells.emplace_back(t.x0 / tileSize, t.y0 / tileSize);
    }
    return cells;
}

struct OrderCase {
    const char* name;
    uint32_t scheme;
    int nx;
    int ny;
    // Spirals start at ((nx - 1) / 2, (ny - 1) / 2), rounded down, and pass over cells outside the
    // grid. The Hilbert 3x2 list matches a 4 x 4 curve with the outside cells left out, which
    // explains its jump from (0, 1) to (2, 1).
    std::vector<Cell> cells;
};

TEST(TileOrderTest, EachKindVisitsItsCellsInItsOrder)
{
    // Cells are (column, row); one tile is 10 x 10 pixels.
    const std::vector<OrderCase> cases = {
        {"LRBT 3x2", 1, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {"Hilbert 3x2", 0, 3, 2, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {2, 0}}},
        {"Spiral 3x3", 2, 3, 3, {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}}},
        {"Spiral 1x4", 2, 1, 4, {{0, 1}, {0, 2}, {0, 0}, {0, 3}}},
        {"Spiral 4x4", 2, 4, 4,
            {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2},
                {3, 3}, {2, 3}, {1, 3}, {0, 3}}},
        {"Random 3x3", 3, 3, 3, {{0, 2}, {2, 0}, {1, 2}, {1, 1}, {2, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 2}}},
        {"Hilbert 1x1", 0, 1, 1, {{0, 0}}},
        {"Spiral 1x1", 2, 1, 1, {{0, 0}}},
        {"Random 1x1", 3, 1, 1, {{0, 0}}},
        {"unknown scheme is Hilbert", 7, 3, 2, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {2, 0}}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TileInterface> order(createTileOrder(c.scheme));
        // Bounds are inclusive, so three columns of 10 pixels end at 29, not 30.
        order->init(0, uint32_t(10 * c.nx - 1), 0, uint32_t(10 * c.ny - 1), 10, 10);
        const std::vector<TileRect> tiles = drain(*order);
        EXPECT_EQ(cellsOf(tiles, 10), c.cells);
        for (const TileRect& t : tiles) {
            EXPECT_TRUE(t.valid);
            EXPECT_EQ(t.x1 - t.x0, 9);
            EXPECT_EQ(t.y1 - t.y0, 9);
        }
        // Run again from a fresh order: the same list.
        std::unique_ptr<TileInterface> again(createTileOrder(c.scheme));
        again->init(0, uint32_t(10 * c.nx - 1), 0, uint32_t(10 * c.ny - 1), 10, 10);
        EXPECT_EQ(cellsOf(drain(*again), 10), c.cells);
    }
}

TEST(TileOrderTest, TheLastColumnAndRowAreClippedToTheBounds)
{
    for (uint32_t scheme = 0; scheme < 4; ++scheme) {
        SCOPED_TRACE(scheme);
        std::unique_ptr<TileInterface> order(createTileOrder(scheme));
        // 100 x 70 pixels in tiles of 32 make 4 columns and 3 rows. The last column keeps 4 pixels
        // (96 to 99) and the last row 6 (64 to 69).
        order->init(0, 99, 0, 69, 32, 32);
        const std::vector<TileRect> tiles = drain(*order);
        ASSERT_EQ(tiles.size(), 12u);
        std::set<std::vector<int>> rects;
        for (const TileRect& t : tiles) {
            rects.insert({t.x0, t.y0, t.x1, t.y1});
        }
        // A set drops duplicates, so 12 entries from 12 tiles means no rectangle was handed out
        // twice.
        EXPECT_EQ(rects.size(), 12u);
        EXPECT_TRUE(rects.count({0, 0, 31, 31}));
        EXPECT_TRUE(rects.count({96, 0, 99, 31}));
        EXPECT_TRUE(rects.count({0, 64, 31, 69}));
        EXPECT_TRUE(rects.count({96, 64, 99, 69}));
        if (scheme == 1) {
            EXPECT_EQ((std::vector<int>{tiles.front().x0, tiles.front().y0, tiles.front().x1, tiles.front().y1}),
                (std::vector<int>{0, 0, 31, 31}));
            EXPECT_EQ((std::vector<int>{tiles.back().x0, tiles.back().y0, tiles.back().x1, tiles.back().y1}),
                (std::vector<int>{96, 64, 99, 69}));
        }
    }
}

TEST(TileOrderTest, BoundsAwayFromTheOriginKeepTheirOffset)
{
    LRBTTile order;
    // init() takes both x bounds before the y bounds, unlike the x0, y0, x1, y1 order of the
    // checks. Eleven columns of pixels from 10 to 20 give tiles 10 to 17 and 18 to 20; the five
    // rows fit in one tile.
    order.init(10, 20, 5, 9, 8, 8);
    const std::vector<TileRect> tiles = drain(order);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ((std::vector<int>{tiles[0].x0, tiles[0].y0, tiles[0].x1, tiles[0].y1}), (std::vector<int>{10, 5, 17, 9}));
    EXPECT_EQ((std::vector<int>{tiles[1].x0, tiles[1].y0, tiles[1].x1, tiles[1].y1}), (std::vector<int>{18, 5, 20, 9}));
}

TEST(TileOrderTest, PastTheLastTileAndAfterReset)
{
    for (uint32_t scheme = 0; scheme < 4; ++scheme) {
        SCOPED_TRACE(scheme);
        std::unique_ptr<TileInterface> order(createTileOrder(scheme));
        order->init(0, 99, 0, 69, 32, 32);
        const std::vector<TileRect> first = drain(*order);
        EXPECT_TRUE(order->isFinished());
        // Filled with other values to show that a failed call overwrites them. The result is a
        // zero rectangle still marked valid, so a caller must go by the return value and not by
        // the valid flag.
        TileRect t{1, 2, 3, 4, false};
        EXPECT_FALSE(order->nextTile(t));
        EXPECT_EQ((std::vector<int>{t.x0, t.y0, t.x1, t.y1}), (std::vector<int>{0, 0, 0, 0}));
        EXPECT_TRUE(t.valid);

        for (size_t i = 0; i < first.size(); ++i) {
            // Handing out tiles doesn't advance progress: the order is already drained here, yet
            // progress reaches 1 only after the twelfth tileDone().
            EXPECT_LT(order->progress(), 1.0f);
            order->tileDone();
        }
        EXPECT_EQ(order->progress(), 1.0f);
        EXPECT_EQ(order->doneCount(), 12);

        order->reset();
        EXPECT_FALSE(order->isFinished());
        EXPECT_EQ(order->doneCount(), 0);
        EXPECT_EQ(order->progress(), 0.0f);
        // Reset rewinds the hand-out as well as the done count, and a random order repeats its
        // sequence instead of drawing a new one.
        EXPECT_EQ(cellsOf(drain(*order), 32), cellsOf(first, 32));
    }
}

TEST(TileOrderTest, AnEmptyOrderHandsOutNothingAndIsDone)
{
    // x1 below x0: no columns. Hilbert must not hand out the curve's (0, 0).
    for (uint32_t scheme = 0; scheme < 4; ++scheme) {
        SCOPED_TRACE(scheme);
        std::unique_ptr<TileInterface> order(createTileOrder(scheme));
        order->init(5, 4, 0, 69, 32, 32);
        TileRect t{};
        EXPECT_FALSE(order->nextTile(t));
        EXPECT_TRUE(order->isFinished());
        // With no tiles the ratio of done to total would be 0 / 0, so an empty order must report 1
        // explicitly.
        EXPECT_EQ(order->progress(), 1.0f);
    }
}

TEST(TileOrderTest, RandomOrdersHoldEveryTileOnce)
{
    RandomTile order;
    order.init(0, 999, 0, 499, 7, 9);
    const std::vector<TileRect> tiles = drain(order);
    ASSERT_EQ(int(tiles.size()), order.getCount());
    std::set<std::pair<int, int>> seen;
    for (const TileRect& t : tiles) {
        EXPECT_TRUE(seen.insert({t.x0, t.y0}).second);
    }
    // 1000 / 7 rounds up to 143 columns and 500 / 9 to 56 rows, 8008 tiles in all.
    EXPECT_EQ(tiles.size(), size_t(143 * 56));
}

TEST(TileOrderTest, TheShuffleEndsWhenRedrawsFindNothingNew)
{
    // Without redraws the first collision ends the draws and the rest follow
    // in row order: still a permutation.
    std::vector<int32_t> order;
    // The last argument limits the redraws, so 0 forces the fallback that appends the numbers not
    // yet drawn.
    RandomTile::shuffle(order, 1000, 0);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 1000u);
    for (int32_t i = 0; i < 1000; ++i) {
        // Sorted, a permutation of 0 to 999 has each number at its own index; a repeated or lost
        // one would shift the rest.
        EXPECT_EQ(sorted[size_t(i)], i);
    }
    // With the limit the renderer uses the order is the plain shuffle.
    std::vector<int32_t> full;
    RandomTile::shuffle(full, 9, 32 * 9 + 1024);
    // These are the Random 3x3 cells as row * 3 + column: 6 is cell (0, 2) and 2 is cell (2, 0).
    EXPECT_EQ(full, (std::vector<int32_t>{6, 2, 7, 4, 5, 3, 0, 1, 8}));
}

TEST(TileOrderTest, ATileSizeBelowOneBecomes32WithAWarning)
{
    struct Case {
        Vec2<int> in;
        Vec2<int> out;
        const char* warning;
    };
    const Case cases[] = {
        {Vec2<int>(0, 32), Vec2<int>(32, 32), "Frame setting tileSize = (0, 32) is out of range, using (32, 32)"},
        {Vec2<int>(16, -3), Vec2<int>(16, 32), "Frame setting tileSize = (16, -3) is out of range, using (16, 32)"},
        {Vec2<int>(1, 1), Vec2<int>(1, 1), nullptr},
    };
    for (const Case& c : cases) {
        Vec2<int> used;
        // The log is captured around the call, so the value and the warning are checked from the
        // same run. A component below 1 is replaced on its own: (16, -3) keeps its 16.
        const std::string log = zrtest::captureLog(LOG_WARNING, [&] { used = checkedTileSize(c.in); });
        EXPECT_EQ(used.x, c.out.x);
        EXPECT_EQ(used.y, c.out.y);
        if (c.warning) {
            EXPECT_NE(log.find(std::string("[WARNING]  ") + c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    // A direct caller handing 0 gets the same 32 x 32 grid.
    LRBTTile order;
    // init() applies the same fallback itself, without which a width of 0 would divide by zero.
    // The 4 x 3 grid gives the 12 below.
    order.init(0, 99, 0, 69, 0, 32);
    EXPECT_EQ(order.getCount(), 12);
}

} // namespace
