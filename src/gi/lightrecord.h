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
#include <optional>
#include <string>
#include <vector>

namespace zr {

class LightSource;
class Scene;

struct RecordedLight {
    std::string name;
    // The factor its light was stored under.
    float scale = 1.0f;
    // The instances it does not light, by name, in the scene's order.
    std::vector<std::string> unlinked;
    // What the file ended up holding of it (a photon map: whether its
    // photons stored positive power); not compared.
    bool held = true;
    // The light's digests (LightSource::lightDigest, photonDigest; the
    // latter only where the file holds photons, else 0).
    uint64_t digest = 0;
    uint64_t photons = 0;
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
    // Digests of the environment's settings (Scene::environmentDigest) and
    // of what surfaces emit (sceneEmissionDigest), where it holds them.
    uint64_t environmentDigest = 0;
    uint64_t emissionDigest = 0;
    std::vector<RecordedLight> lights;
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

// The record as bytes, and back. A record that cannot be read gives no
// value, with the reason.
std::string encodeLightRecord(const LightRecord& record);
std::optional<LightRecord> decodeLightRecord(const std::string& bytes, std::string& reason);

// What the file holds that this run would not put in it, or holds not, in
// a few words ("it holds the lights' direct light, which this run does not
// put in it"); empty when they hold the same.
std::string lightRecordDifference(const LightRecord& file, const LightRecord& run);

// What a file's record (`file`, as read) says it holds that this run's
// (`run`, as this run encoded it) would not put in it, or why the file's
// record cannot be read; empty when they hold the same. `described` tells
// whether the file's record carries the digests (true for one that cannot
// be read).
std::string fileRecordDifference(const std::string& file, const std::string& run, bool* described = nullptr);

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
