// The record of the light a photon map holds, for maps whose file has no
// place for it (a point cloud of photons): a small file beside the map,
// "<map>.light", written right after the map and holding the map's stamp
// (device, number, size, last-write time), so that a map written again
// without it, or replaced, is not taken for the one it describes. Raw
// little-endian: magic, the stamp, the record's length, the record.
#pragma once

#include <optional>
#include <string>

namespace zr {

// The name of the file beside `map` that holds its record.
std::string mapLightRecordFile(const std::string& map);

// Writes `record` beside the map just written at `map`, under the map's
// stamp now; false, logged, when it cannot.
bool writeMapLightRecord(const std::string& map, const std::string& record);

// The record beside `map`, or none, with why ("no <map>.light beside it",
// "<map>.light beside it was written for another state of it", or what is
// damaged in it): the map then does not record its light.
std::optional<std::string> readMapLightRecord(const std::string& map, std::string& why);

} // namespace zr
