// A tile store that keeps tiles in a map and records every call, for the
// tile cache and tiled layer tests.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/tilestorage.h"

namespace zrtest {

struct TileCall {
    char op; // 'r' or 'w'
    int32_t tx, ty;
    bool operator==(const TileCall& o) const { return op == o.op && tx == o.tx && ty == o.ty; }
};

inline std::ostream& operator<<(std::ostream& os, const TileCall& c) {
    return os << c.op << "(" << c.tx << ", " << c.ty << ")";
}

// What a store saw; may outlive the store (layers delete theirs).
template <class T>
struct TileRecord {
    std::vector<TileCall> calls;
    std::map<std::pair<int, int>, std::vector<T>> tiles;
    std::set<std::string> layerNames;
};

template <class T>
class FakeTileStorage : public zr::TiledStorageT<T> {
public:
    // Records into its own record, or into one the test keeps.
    explicit FakeTileStorage(zr::Vec2<int> tileSize, TileRecord<T>* record = nullptr)
        : m_tileSize(tileSize), m_record(record ? record : &m_own), calls(m_record->calls),
          layerNames(m_record->layerNames) {}

    void writeTile(const std::string& name, int32_t tx, int32_t ty, const T* tile) override {
        calls.push_back({'w', tx, ty});
        layerNames.insert(name);
        m_record->tiles[{tx, ty}].assign(tile, tile + count());
    }
    bool readTile(const std::string& name, int32_t tx, int32_t ty, T* tile) override {
        calls.push_back({'r', tx, ty});
        layerNames.insert(name);
        auto it = m_record->tiles.find({tx, ty});
        for (size_t i = 0; i < count(); ++i)
            tile[i] = it == m_record->tiles.end() ? T() : it->second[i];
        return true;
    }
    zr::Vec2<int> getTileSize() override { return m_tileSize; }

private:
    size_t count() const { return size_t(m_tileSize.x) * m_tileSize.y; }

    zr::Vec2<int> m_tileSize;
    TileRecord<T> m_own;
    TileRecord<T>* m_record;

public:
    std::vector<TileCall>& calls;
    std::set<std::string>& layerNames;
};

} // namespace zrtest
