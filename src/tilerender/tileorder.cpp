/*
 * Cuts an inclusive pixel rectangle into tiles and hands them out in a chosen order. Each init
 * goes through makeGrid, which drops the old list and allocates a new one, and then fills it row
 * by row, along a Hilbert curve, in rings from the centre or shuffled. nextTile walks that list
 * with one counter while tileDone advances another, so progress reflects finished tiles and not
 * those handed out. init has to run before tiles are requested.
 */
#include "tilerender/tileorder.h"

#include "platform/hilbert.h"
#include "platform/log.h"
#include "platform/random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zr {

namespace {

constexpr int32_t DEFAULT_TILE_SIZE = 32;
constexpr int32_t RANDOM_TILE_SEED = 90210;

// Tiles per axis as the float division and ceiling give them.
uint64_t tilesAlong(uint32_t first, uint32_t last, uint32_t tileSize)
{
    // Both ends are inclusive: 0 to 99 is 100 pixels, and with tiles of 32 the quotient 3.125
    // becomes 4 tiles. A last that is one below first gives an extent of 0 and no tiles.
    const uint32_t extent = last - first + 1u;
    const float n = std::ceil(float(extent) / float(tileSize));
    return n > 0.0f ? uint64_t(n) : 0u;
}

} // namespace

Vec2<int> checkedTileSize(const Vec2<int>& tileSize)
{
    if (tileSize.x >= 1 && tileSize.y >= 1) {
        return tileSize;
    }
    // Each axis is judged alone, so (0, 64) becomes (32, 64).
    const Vec2<int> used(tileSize.x >= 1 ? tileSize.x : DEFAULT_TILE_SIZE,
        tileSize.y >= 1 ? tileSize.y : DEFAULT_TILE_SIZE);
    logMessage(LOG_WARNING, 6, "Frame setting tileSize = (%d, %d) is out of range, using (%d, %d)", tileSize.x,
        tileSize.y, used.x, used.y);
    return used;
}

LRBTTile::Tile LRBTTile::Grid::cell(uint64_t i, uint64_t j) const
{
    // 64-bit, so a cell beyond 2^32 pixels cannot wrap around to the start.
    const uint64_t left = uint64_t(x0) + i * tileWidth;
    const uint64_t bottom = uint64_t(y0) + j * tileHeight;
    Tile t;
    t.x0 = uint32_t(left);
    // Tile bounds are inclusive and cut at the rectangle's edge. For pixels 0 to 99 and width 32,
    // cell 3 starts at 96 and ends at 99 instead of 127.
    t.x1 = uint32_t(std::min<uint64_t>(left + tileWidth - 1u, x1));
    t.y0 = uint32_t(bottom);
    t.y1 = uint32_t(std::min<uint64_t>(bottom + tileHeight - 1u, y1));
    return t;
}

LRBTTile::~LRBTTile()
{
    delete[] tiles;
}

bool LRBTTile::makeGrid(Grid& grid, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth,
    uint32_t tileHeight)
{
    // The old list goes first, so init can be called again on the same object. If the grid is then
    // refused, count stays 0 and the order reads as finished.
    delete[] tiles;
    tiles = nullptr;
    count = 0;
    next = 0;
    done = 0;
    // The renderer replaces a zero size with a warning; a direct caller gets
    // the same default rather than a division by zero.
    grid.tileWidth = tileWidth ? tileWidth : uint32_t(DEFAULT_TILE_SIZE);
    grid.tileHeight = tileHeight ? tileHeight : uint32_t(DEFAULT_TILE_SIZE);
    grid.x0 = x0;
    grid.x1 = x1;
    grid.y0 = y0;
    grid.y1 = y1;
    grid.nx = tilesAlong(x0, x1, grid.tileWidth);
    grid.ny = tilesAlong(y0, y1, grid.tileHeight);
    if (grid.nx == 0 || grid.ny == 0) {
        grid.nx = grid.ny = 0;
        return false;
    }
    const uint64_t cells = grid.nx * grid.ny;
    // nx is tested by itself because the product can wrap: 2^32 times 2^32 is 0 in 64 bits. Once
    // nx fits 31 bits the product cannot overflow.
    if (grid.nx > uint64_t(std::numeric_limits<int32_t>::max()) ||
        cells > uint64_t(std::numeric_limits<int32_t>::max())) {
        logMessage(LOG_ERROR, 6, "Tile grid of %llu x %llu tiles is too large", (unsigned long long)grid.nx,
            (unsigned long long)grid.ny);
        grid.nx = grid.ny = 0;
        return false;
    }
    tiles = new Tile[cells];
    count = int32_t(cells);
    return true;
}

void LRBTTile::fillRowByRow(const Grid& grid)
{
    for (uint64_t j = 0; j < grid.ny; ++j) {
        for (uint64_t i = 0; i < grid.nx; ++i) {
            tiles[j * grid.nx + i] = grid.cell(i, j);
        }
    }
}

void LRBTTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight)
{
    Grid grid;
    if (makeGrid(grid, x0, x1, y0, y1, tileWidth, tileHeight)) {
        fillRowByRow(grid);
    }
}

bool LRBTTile::isFinished()
{
    return next >= count;
}

void LRBTTile::reset()
{
    // Keeps the tile list, so the same order is handed out again.
    next = 0;
    done = 0;
}

// Check, read and increment are separate steps, so calls must not overlap.
bool LRBTTile::nextTile(TileRect& out)
{
    if (next < count) {
        const Tile& t = tiles[next];
        out.x0 = int32_t(t.x0);
        out.y0 = int32_t(t.y0);
        out.x1 = int32_t(t.x1);
        out.y1 = int32_t(t.y1);
        // False for a cell that starts beyond the rectangle's end, which can happen when the float
        // tile count of a huge extent rounds up.
        out.valid = out.x0 <= out.x1 && out.y0 <= out.y1;
        ++next;
        return true;
    }
    out.x0 = out.y0 = out.x1 = out.y1 = 0;
    // The empty rectangle after the last tile is marked valid too, so the end shows only in the
    // return value.
    out.valid = true;
    return false;
}

void LRBTTile::tileDone()
{
    ++done;
}

float LRBTTile::progress()
{
    // Nothing to render is all rendered.
    return count > 0 ? float(done) / float(count) : 1.0f;
}

int32_t LRBTTile::doneCount()
{
    return done;
}

void HilbertTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight)
{
    Grid grid;
    if (!makeGrid(grid, x0, x1, y0, y1, tileWidth, tileHeight)) {
        return;
    }
    std::vector<Vec2<float>> cells;
    cells.reserve(size_t(count));
    HilbertCurve curve;
    curve.generate(int(grid.nx), int(grid.ny), cells);
    int32_t placed = 0;
    for (const Vec2<float>& c : cells) {
        if (placed == count) {
            break;
        }
        tiles[placed++] = grid.cell(uint64_t(c.x), uint64_t(c.y));
    }
    // If the curve yields fewer cells than the grid has, count shrinks to match and no unfilled
    // tile is handed out.
    count = placed;
}

void SpiralTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight)
{
    Grid grid;
    if (!makeGrid(grid, x0, x1, y0, y1, tileWidth, tileHeight)) {
        return;
    }
    const int64_t nx = int64_t(grid.nx);
    const int64_t ny = int64_t(grid.ny);
    // An even count has no middle cell, so the lower of the two is taken: 4 columns give 1, 5 give
    // 2. The 2 x 2 block placed first extends from there to the right and up.
    const int64_t cx = (nx - 1) / 2;
    const int64_t cy = (ny - 1) / 2;
    int32_t placed = 0;
    // Cells outside the grid are dropped here, which lets the rings run past its borders.
    auto place = [&](int64_t i, int64_t j) {
        if (placed < count && i >= 0 && i < nx && j >= 0 && j < ny) {
            tiles[placed++] = grid.cell(uint64_t(i), uint64_t(j));
        }
    };
    // Runs along one row or column, walked only where they meet the grid so
    // that a long thin grid does not walk rings of empty cells.
    auto column = [&](int64_t i, int64_t from, int64_t to) {
        if (i < 0 || i >= nx) {
            return;
        }
        if (from <= to) {
            for (int64_t j = std::max<int64_t>(from, 0); j <= std::min(to, ny - 1) && placed < count; ++j) {
                place(i, j);
            }
        } else {
            for (int64_t j = std::min(from, ny - 1); j >= std::max<int64_t>(to, 0) && placed < count; --j) {
                place(i, j);
            }
        }
    };
    auto row = [&](int64_t j, int64_t from, int64_t to) {
        if (j < 0 || j >= ny) {
            return;
        }
        if (from <= to) {
            for (int64_t i = std::max<int64_t>(from, 0); i <= std::min(to, nx - 1) && placed < count; ++i) {
                place(i, j);
            }
        } else {
            for (int64_t i = std::min(from, nx - 1); i >= std::max<int64_t>(to, 0) && placed < count; --i) {
                place(i, j);
            }
        }
    };

    place(cx, cy);
    place(cx + 1, cy);
    place(cx + 1, cy + 1);
    place(cx, cy + 1);
    // Ring k is the outline of a square 2k + 2 cells wide, walked down the left side, along the
    // bottom, up the right side and back along the top. On a 4 x 4 grid the centre block takes 4
    // cells and ring 1 the other 12. Each cell lies in exactly one ring, so placed reaches count.
    for (int64_t k = 1; placed < count; ++k) {
        place(cx - k, cy + k);
        column(cx - k, cy + k - 1, cy - k);
        row(cy - k, cx - k + 1, cx + k + 1);
        column(cx + k + 1, cy - k + 1, cy + k + 1);
        row(cy + k + 1, cx + k, cx - k);
    }
}

void RandomTile::shuffle(std::vector<int32_t>& order, int32_t count, uint64_t rejectionLimit)
{
    order.clear();
    order.reserve(size_t(count));
    std::vector<bool> taken(size_t(count), false);
    // The fixed seed makes the order repeat for the same tile count.
    RandomGenerator random(RANDOM_TILE_SEED);
    uint64_t rejected = 0;
    while (int32_t(order.size()) < count) {
        const float r = random.nextFloat() * float(count - 1);
        // Rounds to the nearest index: with 5 tiles a draw of 0.6 gives 2.4 and index 2. A single
        // tile gives 0.
        const int32_t index = int32_t(std::floor(r + 0.5f));
        if (index < 0 || index >= count || taken[size_t(index)]) {
            // Past about 2^23 tiles the single-precision draw cannot reach
            // every index, so redrawing alone would never end; the tiles
            // still untaken then follow in row order.
            if (++rejected > rejectionLimit) {
                break;
            }
            continue;
        }
        // The limit applies to rejections in a row, so each accepted index starts the count anew.
        rejected = 0;
        taken[size_t(index)] = true;
        order.push_back(index);
    }
    for (int32_t i = 0; i < count && int32_t(order.size()) < count; ++i) {
        if (!taken[size_t(i)]) {
            order.push_back(i);
        }
    }
}

void RandomTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight)
{
    Grid grid;
    if (!makeGrid(grid, x0, x1, y0, y1, tileWidth, tileHeight)) {
        return;
    }
    fillRowByRow(grid);
    std::vector<int32_t> order;
    // Far more redraws in a row than a reachable index ever needs.
    shuffle(order, count, 32u * uint64_t(count) + 1024u);
    // The copy is needed because writing the new order in place would overwrite tiles still to be
    // read.
    std::vector<Tile> rowOrder(tiles, tiles + count);
    for (int32_t q = 0; q < count; ++q) {
        tiles[q] = rowOrder[size_t(order[size_t(q)])];
    }
}

// The caller owns the returned object, whose list is empty until init. Any scheme other than 1, 2
// or 3 gets the Hilbert order.
TileInterface* createTileOrder(uint32_t tileScheme)
{
    switch (tileScheme) {
    case 1:
        return new LRBTTile();
    case 2:
        return new SpiralTile();
    case 3:
        return new RandomTile();
    default:
        return new HilbertTile();
    }
}

} // namespace zr
