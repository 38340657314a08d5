/*
 * Fills uncovered texels along chart borders with the mean of covered neighbours. execute() copies
 * the colours and Z into temporary layers, then visits each uncovered texel, gathers those of its
 * eight neighbours that the mesh search confirms, and writes their mean and a coverage mark into
 * the copies. Decisions and colours are read from the originals, so a texel filled in this run
 * never feeds another. The copies replace the originals only at the very end; a failed or aborted
 * run returns false before that swap.
 */
#include "filters/bilinearfilter.h"

#include <algorithm>

#include "filters/filterlayers.h"
#include "frame/frame.h"
#include "platform/log.h"
#include "tilerender/meshsearch.h"

namespace zr {

namespace {

constexpr const char* FILTER_NAME = "bilinear filter";
constexpr const char* Z_TEMP_NAME = "Z_bilinear";
// How far a texel's window reaches into its neighbours.
constexpr float MARGIN = 0.499f;

} // namespace

BilinearFilter::BilinearFilter(const MeshSearch* meshSearch, const std::string& sourceLayerName,
                               const Region& renderRegion)
    : FrameCommand("Bilinear Filter", LOG_INFO, false), m_meshSearch(meshSearch),
      m_sourceLayerName(sourceLayerName), m_tempLayerName(sourceLayerName + "_bilinear"),
      m_offsetX(renderRegion.minX), m_offsetY(renderRegion.minY) {}

bool BilinearFilter::execute(Frame& frame, std::vector<LayerObserver*>& observers,
                             RenderIOInterface& io) {
    ColorGroupCaches<2> groups;
    CoveredSource opened;
    if (!openCoveredSource(frame, m_sourceLayerName, m_tempLayerName, FILTER_NAME, groups, opened))
        return false;
    const int32_t width = opened.width, height = opened.height;
    LayerCacheGCT<float, 0> zCache(opened.coverage, opened.budget / 4, FILTER_BLOCK_SHIFT);
    opened.temp->addObservers(observers);
    LayerT<float>* zTemp = addTemporaryFloatLayer(frame, Z_TEMP_NAME, FILTER_NAME);
    if (!zTemp) {
        // Nothing has been filtered yet: the frame is left as it came.
        groups.discard();
        frame.deleteLayer(m_tempLayerName);
        return false;
    }
    LayerCacheGCT<float, 2> zTempCache(zTemp, opened.budget, FILTER_BLOCK_SHIFT);

    // The targets start as full copies, so the main loop writes only the texels it fills.
    const size_t groupCount = groups.size();
    for (size_t g = 0; g < groupCount; ++g)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                groups.target(g).getPixel(x, y) = groups.source(g).getPixel(x, y);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            zTempCache.getPixel(x, y) = zCache.getPixel(x, y);

    // Texels in the full texture's coordinates, divided by the frame's size.
    const float invW = 1.0f / float(width), invH = 1.0f / float(height);
    MeshSearchCache lookupCache{};
    MeshSearchElement hit{};
    std::vector<std::pair<int32_t, int32_t>> neighbours;
    neighbours.reserve(8);
    for (int32_t y = 0; y < height; ++y) {
        io.setProgress(float(y) / float(height));
        for (int32_t x = 0; x < width; ++x) {
            // Z at or above zero marks a covered texel, which keeps its copied colour.
            if (zCache.getPixel(x, y) >= 0.0f)
                continue;
            const float X = float(m_offsetX + x), Y = float(m_offsetY + y);
            // With X = 10 and a width of 100 the window runs from 0.09501 to 0.11499: the texel
            // itself plus almost half a texel on each side.
            const float windowMinX = (X - MARGIN) * invW, windowMinY = (Y - MARGIN) * invH;
            const float windowMaxX = (X + 1.0f + MARGIN) * invW, windowMaxY = (Y + 1.0f + MARGIN) * invH;
            neighbours.clear();
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    // Coverage comes from zCache, not zTempCache, so the result does not depend on
                    // the scan order. The negated comparison also rejects a NaN depth.
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height ||
                        !(zCache.getPixel(nx, ny) >= 0.0f))
                        continue;
                    // The strip or corner square between the texel and this
                    // neighbour: the neighbour's cell within the window.
                    Vec2<float> boxMin(std::max((X + float(dx)) * invW, windowMinX),
                                       std::max((Y + float(dy)) * invH, windowMinY));
                    // For X = 10, in texels, dx = -1 gives the span 9.501 to 10, dx = 0 gives 10
                    // to 11 and dx = 1 gives 11 to 11.499.
                    Vec2<float> boxMax(std::min((X + float(dx) + 1.0f) * invW, windowMaxX),
                                       std::min((Y + float(dy) + 1.0f) * invH, windowMaxY));
                    // Keeps the box from being inverted; at worst it shrinks to zero size.
                    boxMax.x = std::max(boxMax.x, boxMin.x);
                    boxMax.y = std::max(boxMax.y, boxMin.y);
                    const Vec2<float> centre(0.5f * (boxMin.x + boxMax.x), 0.5f * (boxMin.y + boxMax.y));
                    // Only the success of the lookup counts; hit is not read. Without a mesh
                    // search no neighbour qualifies, and the layers are replaced by plain copies.
                    if (m_meshSearch && m_meshSearch->lookup(centre, hit, lookupCache, &boxMin, &boxMax))
                        neighbours.emplace_back(nx, ny);
                }
            }
            if (neighbours.empty())
                continue;
            // All neighbours weigh the same, corners included: reds of 0.2, 0.4 and 0.9 give 0.5.
            // One neighbour list serves every colour group.
            const float weight = 1.0f / float(neighbours.size());
            for (size_t g = 0; g < groupCount; ++g) {
                Color sum(0.0f, 0.0f, 0.0f, 0.0f);
                for (const auto& n : neighbours) {
                    const Color c = groups.source(g).getPixel(n.first, n.second);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    sum.a += c.a;
                }
                groups.target(g).getPixel(x, y) =
                    Color(sum.r * weight, sum.g * weight, sum.b * weight, sum.a * weight);
            }
            // A coverage mark rather than a measured depth: it passes the same test for zero or
            // above.
            zTempCache.getPixel(x, y) = 1.0f;
        }
        // Checked once per row, while the source layer and "Z" still exist under their own names.
        if (io.isAborted()) {
            zTempCache.clear();
            return false;
        }
    }

    // The caches are finished before the layers they work on are deleted or renamed.
    zCache.clear();
    zTempCache.flush();
    groups.finish();
    // The originals go first, so that their names are free for the copies.
    frame.deleteLayer(m_sourceLayerName);
    frame.deleteLayer("Z");
    frame.renameLayer(m_tempLayerName, m_sourceLayerName);
    frame.renameLayer(Z_TEMP_NAME, "Z");
    groups.release();
    return true;
}

} // namespace zr
