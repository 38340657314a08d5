// The dynamic photon map file: magic, box, resolution, photon count, band
// and gather-cell counts, then per cell its bins with their raw photons,
// raw little-endian. A damaged file is refused before anything it claims
// is allocated, and the map keeps what it had.
#include "photon/dynamicphotongrid.h"
#include "photon/photonfile.h"
#include "platform/inputfile.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace zr {

namespace {

const char MAGIC[] = "ZRR dynamic photonmap";
// The characters without the terminating zero, which is not written to the file.
constexpr size_t MAGIC_SIZE = 21;
// Magic 21, box 24, resolution 12, photon count, bands and gather cells 4 each, reserved 8: 77
// bytes. It must change together with save and load.
constexpr uint64_t HEADER_SIZE = 77;
// A photon count of 4 bytes and a normal of 12.
constexpr uint64_t BIN_HEADER_SIZE = 16;
constexpr uint64_t PHOTON_SIZE = 48;

static_assert(sizeof(DynamicPhoton) == PHOTON_SIZE, "a photon record is twelve floats");

} // namespace

bool beginsDynamicPhotonMapFile(const std::string& bytes)
{
    // A string shorter than the magic compares unequal, so short input needs no check of its own.
    return bytes.compare(0, MAGIC_SIZE, MAGIC, MAGIC_SIZE) == 0;
}

// Writes the raw photons and not the fits, so it has to run before finalize, which empties the
// bins; load fits again from what it reads.
bool DynamicPhotonGrid::save(const std::string& file)
{
    if (file.empty()) {
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Saving dynamic photon map to file %s", file.c_str());
    PhotonFileWriter out(file);
    if (!out.isOpen()) {
        out.logFailure();
        return false;
    }
    out.put(MAGIC, MAGIC_SIZE);
    const BoundingBox& b = layout.bounds;
    const float box[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    out.put(box, sizeof(box));
    out.put(int32_t(layout.nx));
    out.put(int32_t(layout.ny));
    out.put(int32_t(layout.nz));
    out.put(int32_t(photonCount.load()));
    out.put(shBands);
    out.put(shGatherCells);
    // Fills the eight reserved bytes, which load reads past without looking at them.
    out.put(int32_t(0));
    out.put(int32_t(0));
    for (const auto& cell : cells) {
        // Written for empty cells too, because a cell is known only by its place in the sequence.
        out.put(int32_t(cell.size()));
        for (const DynamicPhotonBin& bin : cell) {
            out.put(int32_t(bin.photons.size()));
            out.put(bin.normal, sizeof(bin.normal));
            for (const DynamicPhoton& photon : bin.photons) {
                out.put(photon);
            }
        }
    }
    if (!out.finish()) {
        out.logFailure();
        return false;
    }
    return true;
}

bool DynamicPhotonGrid::load(const std::string& file)
{
    if (file.empty()) {
        logMessage(LOG_WARNING, 5, "Dynamic photon map loading specified, but no filename was given, recalculating.");
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Loading dynamic photon map from file %s", file.c_str());
    PhotonFileReader in(file);
    if (!in.isOpen()) {
        logUnopenedCache(5, file);
        return false;
    }
    char magic[MAGIC_SIZE];
    if (!in.get(magic, MAGIC_SIZE) || std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0) {
        logMessage(LOG_ERROR, 5, "Not a dynamic photon map file!");
        return false;
    }
    // Logs the reason and yields false, so a check can refuse and return in one statement. No
    // member is assigned until the last check has passed.
    auto refuse = [&](const std::string& reason) {
        logMessage(LOG_ERROR, 5, "Invalid dynamic photon map file %s: %s", file.c_str(), reason.c_str());
        return false;
    };

    float box[6];
    int32_t n[3], count = 0, bands = 0, gatherCells = 0, reserved[2];
    if (!in.get(box, sizeof(box)) || !in.get(n, sizeof(n)) || !in.get(count) || !in.get(bands) ||
        !in.get(gatherCells) || !in.get(reserved, sizeof(reserved))) {
        return refuse("the file ends in the header");
    }
    if (n[0] < 1 || n[1] < 1 || n[2] < 1) {
        return refuse("resolution " + std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " +
            std::to_string(n[2]) + " has no cells");
    }
    // The product of two dimensions is bounded before the third multiplies it; three factors near
    // 2^31 would overflow 64 bits.
    const uint64_t xy = uint64_t(n[0]) * uint64_t(n[1]);
    if (xy > GridLayout::MAX_CELLS || xy * uint64_t(n[2]) > GridLayout::MAX_CELLS) {
        return refuse("resolution " + std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " +
            std::to_string(n[2]) + " passes the limit of " + std::to_string(GridLayout::MAX_CELLS) + " cells");
    }
    const uint64_t cellCount = xy * uint64_t(n[2]);
    // Each cell takes at least the 4 bytes of its bin count, so a file of 4077 bytes can have at
    // most 1000 cells. The full header has been read by now.
    if (cellCount > (in.size() - HEADER_SIZE) / 4) {
        return refuse("cell count " + std::to_string(cellCount) + " does not fit the file size");
    }
    // Compared before subtracting, since an unsigned difference below zero would wrap to a huge
    // allowance.
    if (cellCount > (in.held() > HEADER_SIZE ? in.held() - HEADER_SIZE : 0) / 4) {
        return refuse("it claims " + std::to_string(cellCount) + " cells, more than the file holds");
    }

    // Read into a local table, so a refusal halfway simply drops it.
    std::vector<std::vector<DynamicPhotonBin>> table(cellCount);
    for (uint64_t c = 0; c < cellCount; ++c) {
        int32_t binCount = 0;
        if (!in.get(binCount)) {
            return refuse("the file ends in cell " + std::to_string(c));
        }
        if (binCount <= 0) {
            continue;
        }
        // Dividing the bytes left avoids an overflowing product: 100 bytes left allow 6 bins. The
        // photon check below works alike, where 100 bytes allow 2 photons.
        if (uint64_t(binCount) > in.left() / BIN_HEADER_SIZE) {
            return refuse("bin count " + std::to_string(binCount) + " of cell " + std::to_string(c) +
                " passes the bytes left");
        }
        std::vector<DynamicPhotonBin>& cell = table[c];
        cell.resize(size_t(binCount));
        for (DynamicPhotonBin& bin : cell) {
            int32_t photons = 0;
            if (!in.get(photons) || !in.get(bin.normal, sizeof(bin.normal))) {
                return refuse("the file ends in a bin of cell " + std::to_string(c));
            }
            // The bin stays, with its normal and no photons, and finalize gives it an empty fit.
            if (photons <= 0) {
                continue;
            }
            if (uint64_t(photons) > in.left() / PHOTON_SIZE) {
                return refuse("photon count " + std::to_string(photons) + " of a bin of cell " + std::to_string(c) +
                    " passes the bytes left");
            }
            bin.photons.resize(size_t(photons));
            if (!in.get(bin.photons.data(), size_t(photons) * PHOTON_SIZE)) {
                return refuse("the file ends in a bin of cell " + std::to_string(c));
            }
        }
    }
    const BoundingBox bounds(Vec3<float>(box[0], box[1], box[2]), Vec3<float>(box[3], box[4], box[5]));
    // Has to precede the comparison of the corners, which a NaN would pass, as its comparisons are
    // false.
    for (float v : box) {
        if (!std::isfinite(v)) {
            return refuse("the box is not finite");
        }
    }
    if (box[0] > box[3] || box[1] > box[4] || box[2] > box[5]) {
        return refuse("the box's minimum passes its maximum");
    }
    if (bands < 1 || bands > MAX_SH_BANDS) {
        return refuse("band count " + std::to_string(bands) + " is outside 1 to " + std::to_string(MAX_SH_BANDS));
    }
    // The band count is already known to be at most 11, so its square cannot overflow; three bands
    // admit 9 to 524287 cells.
    if (gatherCells < bands * bands || gatherCells > MAX_SH_GATHER_CELLS) {
        return refuse("gather cell count " + std::to_string(gatherCells) + " is outside " +
            std::to_string(bands * bands) + " to " + std::to_string(MAX_SH_GATHER_CELLS));
    }

    // From here on the load no longer refuses. Layout, band count and table belong together,
    // because cells are indexed through the layout and the fits are sized by the bands.
    layout.bounds = bounds;
    layout.nx = uint32_t(n[0]);
    layout.ny = uint32_t(n[1]);
    layout.nz = uint32_t(n[2]);
    shBands = bands;
    shCoefficientCount = bands * bands;
    // Files of earlier versions may hold fewer cells than the fit can use.
    shGatherCells = std::max(gatherCells, fewestGatherCells(bands));
    for (auto& cell : table) {
        for (DynamicPhotonBin& bin : cell) {
            for (int c = 0; c < 3; ++c) {
                bin.ownSH[c].assign(size_t(shCoefficientCount), 0.0f);
                bin.gatheredSH[c].assign(size_t(shCoefficientCount), 0.0f);
            }
        }
    }
    // The previous bins move into the local table and are freed on return.
    cells.swap(table);
    photonCount = count;
    // Reset before finalize, which only ever raises it, so that the old map's brightest photon
    // does not linger.
    maxPhotonLuminance = 0.0f;
    // Fits the photons just read with the band and cell counts set above, then releases them,
    // leaving the grid ready for lookups.
    finalize();
    return true;
}

} // namespace zr
