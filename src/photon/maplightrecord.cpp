/*
 * Writes and reads a light record kept beside a photon map. The writer takes the map's stamp from
 * the file system and puts it before the record; the reader takes the fields back in the same
 * order, compares that stamp with the map's present one and decodes the record last, giving a
 * reason at the first check that fails.
 */
#include "photon/maplightrecord.h"

#include "gi/lightrecord.h"
#include "photon/photonfile.h"
#include "platform/filesystem.h"
#include "platform/log.h"

#include <cstring>

namespace zr {

namespace {

const char MAGIC[] = "ZRR photon map light record";
// The length of the text without its terminating zero, which is not written.
constexpr size_t MAGIC_SIZE = 27;

} // namespace

std::string mapLightRecordFile(const std::string& map)
{
    return map + ".light";
}

bool writeMapLightRecord(const std::string& map, const std::string& record)
{
    const std::string file = mapLightRecordFile(map);
    FileStamp stamp;
    // Taken now, so the map must be completely written before this call; a later write changes its
    // stamp and the reader then refuses the record.
    if (!getFileStamp(map, stamp)) {
        logMessage(LOG_ERROR, 5, "Could not write to file %s: the photon map %s it describes is gone", file.c_str(),
            map.c_str());
        return false;
    }
    PhotonFileWriter out(file);
    if (!out.isOpen()) {
        out.logFailure();
        return false;
    }
    out.put(MAGIC, MAGIC_SIZE);
    out.put(stamp.device);
    out.put(stamp.inode);
    out.put(stamp.size);
    out.put(stamp.modified);
    out.put(uint32_t(record.size()));
    out.put(record.data(), record.size());
    if (!out.finish()) {
        out.logFailure();
        return false;
    }
    return true;
}

std::optional<std::string> readMapLightRecord(const std::string& map, std::string& why)
{
    const std::string file = mapLightRecordFile(map);
    FileStamp held, stamp;
    // Only tests that the file exists; the stamp is overwritten below with the map's.
    if (!getFileStamp(file, stamp)) {
        why = "no " + file + " beside it";
        return std::nullopt;
    }
    PhotonFileReader in(file);
    char magic[MAGIC_SIZE];
    uint32_t size = 0;
    // The reads must keep the order of the writer's puts. The length is checked before the string
    // is allocated, and it must equal the bytes left, so a file cut short or with extra bytes is
    // refused.
    if (!in.isOpen() || !in.get(magic, MAGIC_SIZE) || std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0 ||
        !in.get(held.device) || !in.get(held.inode) || !in.get(held.size) || !in.get(held.modified) ||
        !in.get(size) || size > MAX_LIGHT_RECORD_BYTES || size != in.left()) {
        why = file + " beside it is no record of its light";
        return std::nullopt;
    }
    if (!getFileStamp(map, stamp) || stamp != held) {
        why = file + " beside it was written for another state of it";
        return std::nullopt;
    }
    std::string record(size_t(size), '\0');
    std::string reason;
    // An empty record skips the read but still has to pass the decoder.
    if ((size > 0 && !in.get(&record[0], size)) || !decodeLightRecord(record, reason)) {
        why = file + " beside it is no record of its light";
        return std::nullopt;
    }
    return record;
}

} // namespace zr
