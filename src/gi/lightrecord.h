// What a cache or photon map file holds of the scene's light, recorded in
// the file: which lights, each with a digest of what determines the light
// it gives (and its photons' power), under which scale and links (and
// whether the instances a light does not light shadow it all the same),
// with or without their direct light, the environment's light and what
// surfaces emit, with digests of their settings. A run that reuses a file
// compares the file's record with the one it would write; a file holding
// something else is computed again.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class GISettingsBase;
class LightSource;
class Scene;

// Names of instances as a record stores them, each after its length, and
// compared as such: a record read takes no more memory than its bytes,
// however many names it lists.
class InstanceNames {
public:
    InstanceNames() = default;
    InstanceNames(std::initializer_list<std::string> names);

    void push_back(const std::string& name);
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The names, in order.
    std::vector<std::string> names() const;

    // The stored form (the names after their lengths), and back from one
    // that a reader has checked holds `count` names.
    const std::string& stored() const { return bytes; }
    static InstanceNames fromStored(uint32_t count, std::string bytes);

    bool operator==(const InstanceNames& other) const { return count == other.count && bytes == other.bytes; }
    bool operator!=(const InstanceNames& other) const { return !(*this == other); }

private:
    uint32_t count = 0;
    std::string bytes;
};

// A setting that changes what a file holds, by its name in the
// configuration and its value as text (a float in the digits that read back
// as its very value).
struct RecordedSetting {
    std::string name;
    std::string value;
};

struct RecordedLight {
    std::string name;
    // The factor its light was stored under.
    float scale = 1.0f;
    // The instances it does not light, by name, in the scene's order.
    InstanceNames unlinked;
    // What the file ended up holding of it (a photon map: whether its
    // photons stored positive power); not compared.
    bool held = true;
    // The light's digests (LightSource::lightDigest, photonDigest; the
    // latter only where the file holds photons, else 0).
    uint64_t digest = 0;
    uint64_t photons = 0;
    // A run's own record only (never written): its first digest in the
    // form of records that hold earlier digests
    // (LightSource::earlierLightDigest), to compare those by; 0 unknown.
    uint64_t earlierDigest = 0;
};

struct LightRecord {
    // The lights' direct light along with their bounced light.
    bool direct = false;
    bool environment = false;
    bool emission = false;
    // Shadows and photons stopped by the instances a light does not light
    // (shadowsIgnoreLightLinks); recorded only where a light is linked away
    // from an instance, as it changes nothing elsewhere.
    bool shadowsIgnoreLinks = false;
    // A merge of files that held different light: it holds no run's light.
    bool mixed = false;
    // The lights' and the settings' digests are recorded; a record written
    // before files recorded them holds the lights' names, scales and links
    // alone, and its digests are not compared.
    bool described = true;
    // Its digests are of the earlier form, written before records left out
    // what changes no light (the shadow samples, a point light's turn, the
    // image's name and time): compared with a run's earlier digests.
    bool earlierDigests = false;
    // Digests of the environment's settings (Scene::environmentDigest) and
    // of what surfaces emit (sceneEmissionDigest), where it holds them.
    uint64_t environmentDigest = 0;
    uint64_t emissionDigest = 0;
    // A run's own record only: Scene::earlierEnvironmentDigest.
    uint64_t earlierEnvironmentDigest = 0;
    std::vector<RecordedLight> lights;
    // The GI settings the file's light was computed under
    // (settingsHeldBy), in the account's order. A record written before
    // records held them does not (unknown: no run takes it for its own).
    bool settingsRecorded = false;
    std::vector<RecordedSetting> settings;
    // A run's own record only: the use-file setting that writes the file
    // ("ptUseFile"), named where a file must be written again to record
    // what it holds.
    std::string useFileSetting;
};

// What a file holds beside the lights' light.
struct RecordedKind {
    // The lights' direct light.
    bool direct = false;
    // The environment's light, what surfaces emit, and the digest of the
    // latter (sceneEmissionDigest).
    bool environment = false;
    bool emission = false;
    uint64_t emissionDigest = 0;
    // The lights' photons (a photon map): their power is recorded too.
    bool photons = false;
};

// The record of `lights` of the scene (in the scene's order) as a file
// made by this run holds them: each under its scale for the ray type
// `rayType` (the one where the file's light is read), with its links and
// digests; the kind as given, with the digests of the environment's and
// the emission's settings where it holds them; `shadowsIgnoreLinks` where a
// light is linked away.
LightRecord recordSceneLights(const Scene& scene, const std::vector<const LightSource*>& lights, uint32_t rayType,
    const RecordedKind& kind, bool shadowsIgnoreLinks);

// The record of what gathers read from a file of the scene's light (a path
// tracer cache, a final-gather cache): every light that gives the scene
// light, under its scale for final-gather rays, with its links; the
// environment's light where gather rays find any, what surfaces emit where
// they emit for GI; the lights' direct light and their photons' power where
// the file holds them.
LightRecord recordGatheredLight(const Scene& scene, const GISettingsBase& gi, bool direct, bool photons,
    bool shadowsIgnoreLinks);

// The record of a merge of files whose records are `parts` (each with the
// file it came from; none for a file that records none): their record
// where they all carry the same one; a record of mixed light, which no run
// takes for its own, where two of them hold different light (or a part's
// record names other bytes than its file), with a line naming the two files
// (`what`: "Path tracer cache file", `merged`: "the merged cache"); else
// none.
struct RecordedPart {
    std::string file;
    std::optional<std::string> record;
    // Its record beside it was written for other bytes than the file holds.
    bool otherBytes = false;
};
std::optional<std::string> mergedLightRecord(const std::vector<RecordedPart>& parts, const std::string& what,
    const std::string& merged);

// The record as bytes, and back. A record that cannot be read gives no
// value, with the reason.
std::string encodeLightRecord(const LightRecord& record);
std::optional<LightRecord> decodeLightRecord(const std::string& bytes, std::string& reason);

// What the file holds that this run would not put in it, or holds not, in
// a few words ("it holds the lights' direct light, which this run does not
// put in it"); empty when they hold the same.
std::string lightRecordDifference(const LightRecord& file, const LightRecord& run);

// What a file's record (`file`, as read) says it holds that `run` would
// not put in it, or why the file's record cannot be read; empty when they
// hold the same. `described` tells whether the file's record carries the
// digests (true for one that cannot be read).
std::string fileRecordDifference(const std::string& file, const LightRecord& run, bool* described = nullptr);

// What a file read for reuse carries of its light: a record, none (written
// before files recorded it, or beside a map without it: `why` says which),
// or a record beside it that names other bytes than the file's (`why`).
struct FileLightRecord {
    enum State { Recorded, Unrecorded, OtherBytes };
    State state = Unrecorded;
    std::string record;
    std::string why = "written before files recorded it";
};

// Whether a file read for reuse, of the kind `what` ("Path tracer cache
// file") at `file`, holds the light `run` would put in it, as its record
// `held` says, each outcome with its line: the file holds other light, or
// its record beside it names other bytes, is computed again (the line
// says so: for this run alone, the file left as it is, where
// `leftAsItIs`); a file that records none, or no digests, is taken to
// hold this run's light, with a warning (once a run for each file where
// `warnOnce`). `read`, when given, gets the file's record where it holds
// this run's light and records one.
bool fileHoldsRunsLight(const std::string& what, const std::string& file, const FileLightRecord& held,
    const LightRecord& run, bool leftAsItIs, bool warnOnce = false, std::optional<LightRecord>* read = nullptr);

// The line a run logs when it reuses a file of the kind (`what`, "path
// tracer cache file") that holds something else: "<What> <file> holds other
// light than this run would put in it: <difference>; it is computed again",
// and, where the run only reads the file ("Reuse"), "for this run, and the
// file is left as it is".
std::string recomputedLine(const std::string& what, const std::string& file, const std::string& difference,
    bool leftAsItIs);
// The line for a file that records nothing, for the reason given ("written
// before files recorded it"): it is taken to hold what this run would put
// in it.
std::string unrecordedLine(const std::string& what, const std::string& file, const std::string& why);

// The line for a file whose record was written before records held what
// determines each light: it is taken to hold this run's light where its
// lights, scales and links are this run's.
std::string undescribedLine(const std::string& what, const std::string& file);

// The largest record a file may carry; a larger claim is damage.
constexpr uint32_t MAX_LIGHT_RECORD_BYTES = 64u << 20;

// The record a file written at `file` keeps: `record`, or none (with a
// warning) where it is larger than a reader takes, so that the file is read
// as one that records nothing rather than refused as damaged.
std::string keptLightRecord(const std::string& record, const std::string& file);

} // namespace zr
