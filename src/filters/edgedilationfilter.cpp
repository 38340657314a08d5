#include "filters/edgedilationfilter.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <memory>

#include "filters/filterlayers.h"
#include "frame/frame.h"
#include "platform/log.h"

namespace zr {

namespace {

constexpr const char* FILTER_NAME = "edge dilation filter";
// Ring distances are kept in 16 bits, one value above the radius meaning
// "no covered texel within the radius".
constexpr int32_t MAX_RADIUS = 65534;

// The ring a texel's search ends on: the chessboard distance to the nearest
// covered texel of the frame, capped at radius + 1. A texel at distance d has
// no covered texel on rings 1 to d - 1, so scanning ring d alone finds what
// the ring-by-ring search finds. Rows are asked for in increasing order; the
// horizontal distances of the 2 * radius + 1 rows around the current one are
// kept in a ring of row buffers.
class RingDistances {
public:
    RingDistances(LayerCacheGCT<float, 0>& z, int32_t width, int32_t height, int32_t radius)
        : m_z(z), m_width(width), m_height(height), m_radius(radius),
          m_cap(uint16_t(radius + 1)),
          m_slots(std::min(2 * radius + 1, height)),
          m_rows(size_t(m_slots) * size_t(width)), m_result(size_t(width)) {}

    const uint16_t* row(int32_t y) {
        const int32_t last = std::min(y + m_radius, m_height - 1);
        while (m_nextRow <= last)
            horizontal(m_nextRow++);
        uint16_t* d = m_result.data();
        std::fill(d, d + m_width, m_cap);
        const int32_t k0 = std::max(-m_radius, -y);
        for (int32_t k = k0; y + k <= last; ++k) {
            const uint16_t* h = slot(y + k);
            const uint16_t a = uint16_t(std::abs(k));
            for (int32_t x = 0; x < m_width; ++x)
                d[x] = std::min(d[x], std::max(a, h[x]));
        }
        return d;
    }

private:
    uint16_t* slot(int32_t row) { return m_rows.data() + size_t(row % m_slots) * size_t(m_width); }

    // Distance along the row to its nearest covered texel, capped.
    void horizontal(int32_t row) {
        uint16_t* h = slot(row);
        int32_t run = m_cap;
        for (int32_t x = 0; x < m_width; ++x) {
            run = m_z.getPixel(x, row) >= 0.0f ? 0 : std::min<int32_t>(run + 1, m_cap);
            h[x] = uint16_t(run);
        }
        run = m_cap;
        for (int32_t x = m_width - 1; x >= 0; --x) {
            run = h[x] == 0 ? 0 : std::min<int32_t>(run + 1, m_cap);
            h[x] = std::min<uint16_t>(h[x], uint16_t(run));
        }
    }

    LayerCacheGCT<float, 0>& m_z;
    int32_t m_width;
    int32_t m_height;
    int32_t m_radius;
    uint16_t m_cap;
    int32_t m_slots;
    int32_t m_nextRow = 0;
    std::vector<uint16_t> m_rows;
    std::vector<uint16_t> m_result;
};

struct Position {
    int32_t x;
    int32_t y;
};

// The covered positions of ring r around (x, y), in search order: column
// x - r, column x + r (rows increasing), then row y + r and row y - r
// (columns increasing, corners left out).
void coveredRingPositions(LayerCacheGCT<float, 0>& z, int32_t x, int32_t y, int32_t r,
                          int32_t width, int32_t height, std::vector<Position>& out) {
    out.clear();
    auto visit = [&](int32_t px, int32_t py) {
        if (px >= 0 && px < width && py >= 0 && py < height && z.getPixel(px, py) >= 0.0f)
            out.push_back(Position{px, py});
    };
    for (int32_t column : {x - r, x + r})
        if (column >= 0 && column < width)
            for (int32_t py = y - r; py <= y + r; ++py)
                visit(column, py);
    for (int32_t row : {y + r, y - r})
        if (row >= 0 && row < height)
            for (int32_t px = x - r + 1; px <= x + r - 1; ++px)
                visit(px, row);
}

// The brightest of the covered texels at the positions; `found` is false
// when none compares brighter than the lowest finite colour.
Color brightestOnRing(LayerCacheGCT<Color, 0>& source, const std::vector<Position>& positions,
                      bool& found) {
    Color best(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    float bestLuminance = filterLuminance(best);
    found = false;
    for (const Position& p : positions) {
        const Color c = source.getPixel(p.x, p.y);
        const float luminance = filterLuminance(c);
        if (luminance > bestLuminance) {
            bestLuminance = luminance;
            best = c;
            found = true;
        }
    }
    return best;
}

} // namespace

EdgeDilationFilter::EdgeDilationFilter(int32_t radius, const Color& background,
                                       const std::string& sourceLayerName)
    : FrameCommand("Edge Dilation Filter", LOG_INFO, false), m_sourceLayerName(sourceLayerName),
      m_tempLayerName(sourceLayerName + "_edgedilation"), m_radius(radius),
      m_background(background) {}

bool EdgeDilationFilter::execute(Frame& frame, std::vector<LayerObserver*>& observers,
                                 RenderIOInterface& io) {
    ColorGroupCaches<1> groups;
    CoveredSource opened;
    if (!openCoveredSource(frame, m_sourceLayerName, m_tempLayerName, FILTER_NAME, groups, opened))
        return false;
    const int32_t width = opened.width, height = opened.height;
    // Rings beyond the frame's extent hold no position inside it.
    const int32_t radius =
        std::min({std::max(m_radius, 0), std::max(std::max(width, height) - 1, 0), MAX_RADIUS});
    // Wide rings read Z over the block rows they span.
    const uint32_t zBudget =
        radius > 64 ? floatRowsBudget(uint32_t(width), uint32_t((2 * radius + 64) / 64 + 1), opened.budget / 4)
                    : opened.budget / 4;
    LayerCacheGCT<float, 0> zCache(opened.coverage, zBudget, FILTER_BLOCK_SHIFT);
    opened.temp->addObservers(observers);

    RingDistances rings(zCache, width, height, radius);
    std::vector<Position> ring, spare;
    const size_t groupCount = groups.size();
    for (int32_t y = 0; y < height; ++y) {
        io.setProgress(float(y) / float(height));
        const uint16_t* distance = rings.row(y);
        for (int32_t x = 0; x < width; ++x) {
            const bool covered = zCache.getPixel(x, y) >= 0.0f;
            const int32_t r = distance[x];
            if (!covered && r <= radius)
                coveredRingPositions(zCache, x, y, r, width, height, ring);
            for (size_t g = 0; g < groupCount; ++g) {
                Color result;
                if (covered) {
                    result = groups.source(g).getPixel(x, y);
                } else if (r > radius) {
                    result = m_background;
                } else {
                    // Ring r holds a covered texel; only colours that
                    // never compare brighter (NaN) send the search further.
                    bool found = false;
                    result = brightestOnRing(groups.source(g), ring, found);
                    for (int32_t next = r + 1; !found && next <= radius; ++next) {
                        coveredRingPositions(zCache, x, y, next, width, height, spare);
                        result = brightestOnRing(groups.source(g), spare, found);
                    }
                    if (!found)
                        result = m_background;
                }
                groups.target(g).getPixel(x, y) = result;
            }
        }
        if (io.isAborted())
            return false;
    }

    zCache.clear();
    groups.finish();
    frame.deleteLayer(m_sourceLayerName);
    frame.renameLayer(m_tempLayerName, m_sourceLayerName);
    groups.release();
    return true;
}

} // namespace zr
