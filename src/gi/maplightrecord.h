// The record of the light a photon map holds, for maps whose file has no
// place for it (a point cloud of photons): a small file beside the map,
// "<map>.light", written right after the map and holding the map's size and
// a digest of its bytes, so that a map written again without it, or
// replaced, is not taken for the one it describes, while a copy of both (a
// folder copied or restored) still is. Raw little-endian: magic, the map's
// size and digest, the record's length, the record.
#pragma once

#include <optional>
#include <string>

namespace zr {

// The name of the file beside `map` that holds its record.
std::string mapLightRecordFile(const std::string& map);

// Writes `record` beside the map just written at `map`, under the size and
// digest of the bytes the map holds now; false, logged, when it cannot.
bool writeMapLightRecord(const std::string& map, const std::string& record);

// The record beside `map`, or none, with why ("no <map>.light beside it",
// "<map>.light beside it was written for another map", or what is damaged
// in it, an earlier form of it too): the map then does not record its light.
std::optional<std::string> readMapLightRecord(const std::string& map, std::string& why);

} // namespace zr
