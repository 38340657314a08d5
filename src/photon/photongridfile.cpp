// The photon grid file: magic, box, resolution, photon count, the length of
// the record of the light it holds (0: none, as in files written before
// files recorded it), largest photon luminance, then per cell its bin count
// and bins, then that record, raw little-endian. A damaged file is refused
// before anything it claims is allocated, and the grid keeps what it had.
#include "gi/lightrecord.h"
#include "photon/photonfile.h"
#include "photon/photongrid.h"
#include "platform/inputfile.h"
#include "platform/log.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace zr {

namespace {

const char MAGIC[] = "ZRR ambervortex photonmap";
constexpr size_t MAGIC_SIZE = 25;
// 25 bytes of magic, 24 of box, 12 of resolution, and 4 each for photon count, record length and
// luminance: 25 + 24 + 12 + 12 = 73.
constexpr uint64_t HEADER_SIZE = 73;
// A 4-byte photon count and three vectors of 12 bytes each: normal, power and irradiance.
constexpr uint64_t BIN_SIZE = 40;

bool finite(const BoundingBox& b)
{
    return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
        std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

} // namespace

bool beginsPhotonGridFile(const std::string& bytes)
{
    // A string shorter than the magic compares unequal, so a short file needs no test of its own.
    return bytes.compare(0, MAGIC_SIZE, MAGIC, MAGIC_SIZE) == 0;
}

bool PhotonGrid::save(const std::string& file)
{
    if (file.empty()) {
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Saving photonmap to file %s", file.c_str());
    PhotonFileWriter out(file);
    if (!out.isOpen()) {
        out.logFailure();
        return false;
    }
    out.put(MAGIC, MAGIC_SIZE);
    const BoundingBox& b = layout.bounds;
    const float box[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    out.put(box, sizeof(box));
    out.put(layout.nx);
    out.put(layout.ny);
    out.put(layout.nz);
    // The record's bytes come last but its length stands in the header, so the record must be at
    // hand before the cells are written.
    const std::string record = keptLightRecord(heldLightRecord(), file);
    out.put(photonCount);
    out.put(uint32_t(record.size()));
    out.put(maxPhotonLuminance);
    for (const PhotonGridBin* head : cells) {
        uint32_t count = 0;
        for (const PhotonGridBin* bin = head; bin; bin = bin->next) {
            ++count;
        }
        out.put(count);
        for (const PhotonGridBin* bin = head; bin; bin = bin->next) {
            out.put(bin->photonCount);
            out.put(bin->normal, sizeof(bin->normal));
            out.put(bin->power, sizeof(bin->power));
            // An unestimated bin goes out with its marker in the red channel, so after a load it
            // is still estimated on its first query.
            out.put(bin->irradiance, sizeof(bin->irradiance));
        }
    }
    out.put(record.data(), record.size());
    if (!out.finish()) {
        out.logFailure();
        return false;
    }
    return true;
}

// Reads into `read` and `table` and swaps them in after the last check, so an early return leaves
// the grid as it was. refuse() serves until the table exists; from then on fail() must be used,
// since it frees the bins read so far.
bool PhotonGrid::load(const std::string& file)
{
    if (file.empty()) {
        logMessage(LOG_WARNING, 5, "Photonmap loading specified, but no filename was given, recalculating.");
        return false;
    }
    logMessage(LOG_PROGRESS, 5, "Loading photonmap from file %s", file.c_str());
    PhotonFileReader in(file);
    if (!in.isOpen()) {
        logUnopenedCache(5, file);
        return false;
    }
    char magic[MAGIC_SIZE];
    if (!in.get(magic, MAGIC_SIZE) || std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0) {
        logMessage(LOG_ERROR, 5, "Not a ambervortex photonmap file!");
        return false;
    }
    auto refuse = [&](const std::string& reason) {
        logMessage(LOG_ERROR, 5, "Invalid photonmap file %s: %s", file.c_str(), reason.c_str());
        return false;
    };

    GridLayout read;
    float box[6];
    uint32_t count = 0, reserved = 0;
    float brightest = 0.0f;
    if (!in.get(box, sizeof(box)) || !in.get(read.nx) || !in.get(read.ny) || !in.get(read.nz) || !in.get(count) ||
        !in.get(reserved) || !in.get(brightest)) {
        return refuse("the file ends in the header");
    }
    read.bounds = BoundingBox(Vec3<float>(box[0], box[1], box[2]), Vec3<float>(box[3], box[4], box[5]));
    if (read.nx < 1 || read.ny < 1 || read.nz < 1) {
        return refuse("resolution " + std::to_string(read.nx) + " x " + std::to_string(read.ny) + " x " +
            std::to_string(read.nz) + " has no cells");
    }
    // Testing nx * ny against the limit before multiplying by nz keeps the product from wrapping
    // in 64 bits, as three resolutions near 2^31 would.
    const uint64_t cellCount64 = uint64_t(read.nx) * read.ny;
    const bool overLimit = cellCount64 > GridLayout::MAX_CELLS || cellCount64 * read.nz > GridLayout::MAX_CELLS;
    const uint64_t cellCount = overLimit ? 0 : cellCount64 * read.nz;
    if (overLimit) {
        return refuse("resolution " + std::to_string(read.nx) + " x " + std::to_string(read.ny) + " x " +
            std::to_string(read.nz) + " passes the limit of " + std::to_string(GridLayout::MAX_CELLS) + " cells");
    }
    // A cell takes at least the 4 bytes of its bin count, so a file of 1073 bytes can have at most
    // (1073 - 73) / 4 = 250.
    if (cellCount > (in.size() - HEADER_SIZE) / 4) {
        return refuse("cell count " + std::to_string(cellCount) + " does not fit the file size");
    }
    // A sparse file can be long yet hold little, so the claim is tested against held() too. The
    // guard keeps the unsigned subtraction from wrapping below zero.
    if (cellCount > (in.held() > HEADER_SIZE ? in.held() - HEADER_SIZE : 0) / 4) {
        return refuse("it claims " + std::to_string(cellCount) + " cells, more than the file holds");
    }

    std::vector<PhotonGridBin*> table(cellCount, nullptr);
    auto fail = [&](const std::string& reason) {
        releaseCells(table);
        return refuse(reason);
    };
    for (uint64_t c = 0; c < cellCount; ++c) {
        int32_t bins = 0;
        if (!in.get(bins)) {
            return fail("the file ends in cell " + std::to_string(c));
        }
        if (bins <= 0) {
            continue;
        }
        // Tested before the bins are allocated: with 100 bytes left, at most 100 / 40 = 2 bins are
        // believed.
        if (uint64_t(bins) > in.left() / BIN_SIZE) {
            return fail("bin count " + std::to_string(bins) + " of cell " + std::to_string(c) +
                " passes the bytes left");
        }
        // Appending at the tail keeps the saved order, on which the choice of the first matching
        // bin depends.
        PhotonGridBin** tail = &table[c];
        for (int32_t k = 0; k < bins; ++k) {
            // The bin is linked in before its fields are read, so that fail() frees it as well
            // when the file ends inside it.
            PhotonGridBin* bin = new PhotonGridBin();
            *tail = bin;
            tail = &bin->next;
            if (!in.get(bin->photonCount) || !in.get(bin->normal, sizeof(bin->normal)) ||
                !in.get(bin->power, sizeof(bin->power)) || !in.get(bin->irradiance, sizeof(bin->irradiance))) {
                return fail("the file ends in a bin of cell " + std::to_string(c));
            }
        }
    }
    std::optional<std::string> record;
    if (reserved > 0) {
        if (reserved > MAX_LIGHT_RECORD_BYTES || reserved > in.left()) {
            return fail("the record of its light of " + std::to_string(reserved) + " bytes passes the bytes left");
        }
        record.emplace(size_t(reserved), '\0');
        if (!in.get(&(*record)[0], reserved)) {
            return fail("the record of its light is truncated");
        }
    }
    // Comes before the comparison of minimum and maximum, which a NaN would pass.
    if (!finite(read.bounds) || !std::isfinite(brightest)) {
        return fail("the box or the largest luminance is not finite");
    }
    if (read.bounds.min.x > read.bounds.max.x || read.bounds.min.y > read.bounds.max.y ||
        read.bounds.min.z > read.bounds.max.z) {
        return fail("the box's minimum passes its maximum");
    }

    FileLightRecord held;
    if (record) {
        held.state = FileLightRecord::Recorded;
        held.record = std::move(*record);
    }
    if (!acceptsFileRecord(file, held)) {
        releaseCells(table);
        return false;
    }
    // Nothing refuses the file from here on; the old bins are freed first, and the swap leaves
    // `table` empty.
    releaseCells(cells);
    cells.swap(table);
    layout = read;
    photonCount = count;
    maxPhotonLuminance = brightest;
    finalize();
    return true;
}

} // namespace zr
