// The record of the light a file holds, for files that have no place for it
// (point clouds: a photon map of the Standard algorithm, a caustics map,
// the final-gather caches): a small file beside it, "<file>.light", that
// holds the length and a digest of the bytes the file's writer wrote, so
// that a file written again without it, or replaced, is not taken for the
// one it describes, while a copy of both (a folder copied or restored)
// still is. Raw little-endian: magic, the file's size and digest, the
// record's length, the record.
#pragma once

#include "gi/lightrecord.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class OutputFile;
class PointCloud;

// The name of the file beside `map` that holds its record.
std::string mapLightRecordFile(const std::string& map);

// Writes `cloud` at `map` (savePointCloud) with `record` beside it, bound
// to the bytes written: the record is made whole under a temporary name
// from the map's own temporary file before the map is put under its name,
// and put under its own name after it. An end of the run at any step
// leaves the earlier pair, or the new map beside the earlier record (which
// names other bytes: the map is then computed again), or the new pair. An
// empty record writes the map alone. False, logged, when either could not
// be written; a record that cannot be made keeps the map from being put in
// place.
bool saveWithLightRecord(const std::string& map, PointCloud& cloud, const std::string& record);

// The same binding for a map put in place by another writer (a stream):
// beforeRename() is handed to the writer, which calls it with the map
// written whole before putting it under its name; commit() then puts the
// record under its own name. An empty record binds nothing.
class MapRecordBinding {
public:
    MapRecordBinding(std::string map, std::string record);
    ~MapRecordBinding();
    MapRecordBinding(const MapRecordBinding&) = delete;
    MapRecordBinding& operator=(const MapRecordBinding&) = delete;

    // Makes the record of the map's very bytes whole under a temporary
    // name; false, logged, with errno set, when it cannot.
    bool bind(int descriptor);
    std::function<bool(int descriptor)> beforeRename();
    // After the map is in place: false, logged, when the record cannot be
    // put under its name. True where nothing was bound (an empty record, a
    // map written in place).
    bool commit();

private:
    std::string map;
    std::string record;
    std::unique_ptr<OutputFile> beside;
};

// The record a merge of the point clouds `inputs` writes beside its output
// (mergedLightRecord over the records beside them): empty for none.
std::string mergedMapLightRecord(const std::vector<std::string>& inputs);

// What the file beside `map` says of its light: its record; none (no
// "<map>.light" beside it, or one that is damaged or of an earlier form,
// `why` saying which), or one written for other bytes than the map holds
// (OtherBytes). A map that cannot be read whole, or holds holes, whose
// bytes then cannot be told (refused at once, however large it claims to
// be), gives `unreadable` and the reason in `why`.
FileLightRecord readMapLightRecord(const std::string& map, bool& unreadable);

} // namespace zr
