// Tile orders: a pixel rectangle cut into tiles of one size and handed out
// one at a time, row by row, along a Hilbert curve, in rings from the centre
// or shuffled with a fixed seed. The tile renderer calls an order only under
// its own mutex; nothing here locks.
#pragma once

#include "platform/vec.h"
#include "sampling/antialiasinterface.h"

#include <cstdint>
#include <vector>

namespace zr {

class TileInterface {
public:
    TileInterface() = default;
    virtual ~TileInterface() = default;
    TileInterface(const TileInterface&) = delete;
    TileInterface& operator=(const TileInterface&) = delete;

    // Builds the list for the inclusive bounds, tiles of tileWidth x
    // tileHeight, and starts from the first tile.
    virtual void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth,
        uint32_t tileHeight) = 0;
    // True when every tile has been handed out.
    virtual bool isFinished() = 0;
    // Hands the same list out again from its start.
    virtual void reset() = 0;
    // The next tile, inclusive bounds; false past the last tile, with a
    // zero rectangle marked valid.
    virtual bool nextTile(TileRect& out) = 0;
    virtual void tileDone() = 0;
    // Finished tiles over all tiles; 1 for an order without tiles.
    virtual float progress() = 0;
    virtual int32_t doneCount() = 0;
};

// Row by row from the bottom row up, each row left to right.
class LRBTTile : public TileInterface {
public:
    LRBTTile() = default;
    ~LRBTTile() override;

    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
    bool isFinished() override;
    void reset() override;
    bool nextTile(TileRect& out) override;
    void tileDone() override;
    float progress() override;
    int32_t doneCount() override;

    int32_t getCount() const { return count; }

protected:
    // Inclusive pixel bounds, stored in this order.
    struct Tile {
        uint32_t x0;
        uint32_t x1;
        uint32_t y0;
        uint32_t y1;
    };

    // The grid every kind shares: columns and rows, and the cell at column
    // i, row j, clipped to the bounds.
    struct Grid {
        uint32_t x0, x1, y0, y1;
        uint32_t tileWidth, tileHeight;
        uint64_t nx = 0;
        uint64_t ny = 0;
        Tile cell(uint64_t i, uint64_t j) const;
    };

    // Frees any previous list and sizes a new one for the grid; false (with
    // an empty list) when the grid has no cells or too many.
    bool makeGrid(Grid& grid, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth,
        uint32_t tileHeight);
    void fillRowByRow(const Grid& grid);

    int32_t next = 0;
    int32_t count = 0;
    int32_t done = 0;
    Tile* tiles = nullptr;
};

// Along the Hilbert curve over the grid of tiles, from column 0, row 0.
class HilbertTile final : public LRBTTile {
public:
    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
};

// In square rings around the centre tile ("Concentric").
class SpiralTile final : public LRBTTile {
public:
    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
};

// The row-by-row list shuffled with a fixed seed: the same order every run.
class RandomTile final : public LRBTTile {
public:
    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;

    // The shuffled row-by-row indices of `count` tiles: draws from the
    // fixed seed, a taken index drawn again; after `rejectionLimit` redraws
    // in a row the untaken indices follow in order.
    static void shuffle(std::vector<int32_t>& order, int32_t count, uint64_t rejectionLimit);
};

// The order of a tile scheme: 1 LeftToRight, 2 Concentric, 3 Random, any
// other value Hilbert. Owned by the caller.
TileInterface* createTileOrder(uint32_t tileScheme);

// The configured tile size, each component below 1 replaced by 32 with a
// warning: a zero size would divide the region by zero.
Vec2<int> checkedTileSize(const Vec2<int>& tileSize);

} // namespace zr
