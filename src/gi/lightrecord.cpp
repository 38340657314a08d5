/*
 * Describes the light a file of computed GI holds as a compact byte string, and decides from it
 * whether a run may take that file as its own light. recordSceneLights and recordGatheredLight
 * build a LightRecord from the scene, encodeLightRecord turns it into bytes and decodeLightRecord
 * reads them back. lightRecordDifference compares a file's record with the run's and returns the
 * first difference as a phrase, empty when it finds none. fileHoldsRunsLight logs that phrase and
 * answers whether to use the file, and mergedLightRecord settles one record for several parts.
 * Encoder and decoder must keep the same field order.
 */
#include "gi/lightrecord.h"

#include "gi/lightaccount.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "scene/scene.h"

#include <cstring>
#include <set>
#include <sstream>

namespace zr {

namespace {

// Version 1 holds no digests; version 2 a light's two after its held flag,
// and the environment's and the emission's after the lights; version 3
// the same, its digests leaving out what changes no light; version 4 the
// same followed by the GI settings it was computed under.
constexpr uint8_t NAMES_ONLY_VERSION = 1;
constexpr uint8_t EARLIER_DIGESTS_VERSION = 2;
constexpr uint8_t LIGHTS_ONLY_VERSION = 3;
constexpr uint8_t RECORD_VERSION = 4;
// Bits of the record's second byte, combined by or: direct light with emission is 1 + 4 = 5. They
// are stored in files, so changing a value would make existing records read wrongly.
constexpr uint8_t DIRECT = 1, ENVIRONMENT = 2, EMISSION = 4, SHADOWS_IGNORE_LINKS = 8, MIXED = 16;

// Appends the bytes in the machine's own order, which is how RecordReader::raw copies them back.
void putU32(std::string& out, uint32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

void putU64(std::string& out, uint64_t value)
{
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    out.append(bytes, 8);
}

// The length goes ahead of the bytes, so a text may contain any byte and needs no terminator: "ab"
// takes 4 + 2 = 6 bytes.
void putText(std::string& out, const std::string& text)
{
    putU32(out, uint32_t(text.size()));
    out += text;
}

// Reads from a record's bytes; every count is checked against the bytes
// left before anything is sized by it.
class RecordReader {
public:
    explicit RecordReader(const std::string& bytes_) : bytes(bytes_) {}

    bool u8(uint8_t& value) { return raw(value); }
    bool u32(uint32_t& value) { return raw(value); }
    bool u64(uint64_t& value) { return raw(value); }
    bool f32(float& value) { return raw(value); }
    bool text(std::string& value)
    {
        // The size is compared with what is left after its own four bytes were read. On failure
        // those four stay consumed, so a caller has to give up on the whole record, as the decoder
        // does.
        uint32_t size = 0;
        if (!u32(size) || size > left()) {
            return false;
        }
        value.assign(bytes, at, size);
        at += size;
        return true;
    }
    // Cannot wrap below zero: each step forward is checked against this value first, so the
    // position never passes the end.
    size_t left() const { return bytes.size() - at; }
    size_t position() const { return at; }
    bool skip(size_t size)
    {
        // Compared with the bytes left instead of adding to the position, since a huge size could
        // wrap the sum.
        if (size > left()) {
            return false;
        }
        at += size;
        return true;
    }

private:
    template <class T>
    bool raw(T& value)
    {
        if (left() < sizeof(T)) {
            return false;
        }
        // Copied instead of read through a cast pointer, because texts of varying length leave the
        // values after them at unaligned positions.
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return true;
    }

    // A reference, so the string has to outlive the reader.
    const std::string& bytes;
    size_t at = 0;
};

// Reads a list of instance names: each name's length checked against the
// bytes left, the list kept as it is stored.
bool readNames(RecordReader& in, const std::string& bytes, size_t at, InstanceNames& names)
{
    uint32_t count = 0;
    // Each name takes at least the four bytes of its length, so 40 bytes left can hold no more
    // than 10 names.
    if (!in.u32(count) || count > in.left() / 4) {
        return false;
    }
    // `at` is where the count begins, so the names start four bytes on. With the count at byte 20
    // and the single name "ab", start is 24, the reader ends at 30, and the 6 bytes between are
    // kept.
    const size_t start = at + 4;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (!in.u32(size) || !in.skip(size)) {
            return false;
        }
    }
    names = InstanceNames::fromStored(count, bytes.substr(start, bytes.size() - in.left() - start));
    return true;
}

// The run's digest in the form the file's record holds, 0 where it is not
// known (the run's record read from a file of the later form).
uint64_t inFileForm(const LightRecord& file, const LightRecord& run, uint64_t digest, uint64_t earlier)
{
    // Both records hold their digests in the same form, so the run's own digest compares directly.
    if (file.earlierDigests == run.earlierDigests) {
        return digest;
    }
    // A file of the earlier form is compared with the digest the run computed in that form. In the
    // opposite case the run has no digest of the later form, and the 0 returned makes the caller
    // skip the comparison.
    return file.earlierDigests ? earlier : 0;
}

// Whether the run has not yet said that the file `file` records no light:
// it says so once, however often the file is read.
bool firstToldOf(const std::string& file)
{
    // Both statics are initialised once, on the first call, even if several threads arrive
    // together. The lock then guards the set.
    static ZRMutex* const mutex = createMutex(false, true);
    static std::set<std::string> told;
    ScopedLock lock(mutex);
    // insert reports true only when the name was not in the set, so looking up and remembering are
    // one step under the lock.
    return told.insert(file).second;
}

// Null when no setting has that name. The pointer leads into the caller's vector and is good only
// while that vector is unchanged.
const RecordedSetting* findSetting(const std::vector<RecordedSetting>& settings, const std::string& name)
{
    for (const RecordedSetting& setting : settings) {
        if (setting.name == name) {
            return &setting;
        }
    }
    return nullptr;
}

// The first GI setting the file's light was computed under otherwise than
// this run's would be; a file that does not record them holds light of
// unknown settings.
std::string settingsDifference(const LightRecord& file, const LightRecord& run)
{
    if (!file.settingsRecorded) {
        std::string line = "it does not record the GI settings its light was computed under (written before "
                           "records held them)";
        // The advice needs the name of the setting to write the file under, so it is left off when
        // the run gives none.
        if (!run.useFileSetting.empty()) {
            line += ": write it once under " + run.useFileSetting + " Overwrite to record them";
        }
        return line;
    }
    // This pass goes over the run's settings and finds those the file lacks or holds with another
    // value. A setting only the file has would slip through, which is what the second loop
    // catches.
    for (const RecordedSetting& setting : run.settings) {
        const RecordedSetting* stored = findSetting(file.settings, setting.name);
        if (!stored) {
            return "it holds light computed without " + setting.name + ", this run under " + setting.name + " " +
                setting.value;
        }
        if (stored->value != setting.value) {
            return "it holds light computed under " + setting.name + " " + stored->value + ", this run under " +
                setting.value;
        }
    }
    for (const RecordedSetting& setting : file.settings) {
        if (!findSetting(run.settings, setting.name)) {
            return "it holds light computed under " + setting.name + " " + setting.value +
                ", which this run does not read";
        }
    }
    return std::string();
}

std::string quoted(const std::string& name)
{
    return "light " + name;
}

std::string number(float value)
{
    // A stream's default format drops trailing zeros, so a scale reads as 0.5 and not as 0.500000.
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

InstanceNames::InstanceNames(std::initializer_list<std::string> names)
{
    for (const std::string& name : names) {
        push_back(name);
    }
}

// Names are kept in the very form putText writes, so encodeLightRecord can append the whole list
// as one block after its count.
void InstanceNames::push_back(const std::string& name)
{
    putText(bytes, name);
    ++count;
}

std::vector<std::string> InstanceNames::names() const
{
    std::vector<std::string> list;
    RecordReader in(bytes);
    std::string name;
    // Stops early at a name that does not read whole, so the list can be shorter than the count if
    // the two do not belong together.
    for (uint32_t i = 0; i < count && in.text(name); ++i) {
        list.push_back(name);
    }
    return list;
}

// Takes count and bytes on trust; readNames has walked all the names before it calls this.
InstanceNames InstanceNames::fromStored(uint32_t count, std::string bytes)
{
    InstanceNames names;
    names.count = count;
    names.bytes = std::move(bytes);
    return names;
}

LightRecord recordSceneLights(const Scene& scene, const std::vector<const LightSource*>& lights, uint32_t rayType,
    const RecordedKind& kind, bool shadowsIgnoreLinks)
{
    LightRecord record;
    record.direct = kind.direct;
    record.environment = kind.environment;
    record.emission = kind.emission;
    // Digests stay 0 for a kind of light the estimate does not hold, so a change to an unused sky
    // or emission leaves the encoded bytes the same.
    record.environmentDigest = kind.environment ? scene.environmentDigest : 0;
    record.earlierEnvironmentDigest = kind.environment ? scene.earlierEnvironmentDigest : 0;
    record.emissionDigest = kind.emission ? kind.emissionDigest : 0;
    const LightSet* set = scene.getLightSet();
    for (const LightSource* light : lights) {
        RecordedLight entry;
        entry.name = light->getName();
        entry.scale = light->scaleForRayType(rayType);
        entry.digest = light->lightDigest;
        entry.earlierDigest = light->earlierLightDigest;
        // The photon digest is kept only for estimates made of photons; elsewhere a change of
        // photon power must not make a file look out of date.
        entry.photons = kind.photons ? light->photonDigest : 0;
        // Without a light set there is nothing to ask about links, and the light counts as linked
        // to every instance. Names are added in the scene's instance order.
        for (uint32_t i = 0; set && i < scene.getInstanceCount(); ++i) {
            const Instance* instance = scene.getInstance(i);
            if (instance && !set->hasLink(instance->index, light->index)) {
                entry.unlinked.push_back(instance->getName());
            }
        }
        // Once true it stays true: a single light with an instance linked away is enough. Where
        // every light reaches every instance, the setting makes no difference to the record.
        record.shadowsIgnoreLinks = record.shadowsIgnoreLinks || (shadowsIgnoreLinks && !entry.unlinked.empty());
        record.lights.push_back(std::move(entry));
    }
    return record;
}

LightRecord recordGatheredLight(const Scene& scene, const GISettingsBase& gi, bool direct, bool photons,
    bool shadowsIgnoreLinks)
{
    std::vector<const LightSource*> lights;
    if (const LightSet* set = scene.getLightSet()) {
        for (const LightSource* light : set->lights) {
            // Null entries are passed over, and so are lights with the ComponentIndirect bit,
            // which are therefore not named in the record.
            if (light && !(light->components & ComponentIndirect)) {
                lights.push_back(light);
            }
        }
    }
    RecordedKind kind;
    kind.direct = direct;
    kind.photons = photons;
    kind.environment = sceneEnvironmentLit(scene);
    kind.emission = sceneSurfacesEmit(scene, gi);
    // The digest is worked out only when some surface emits, and is 0 otherwise.
    kind.emissionDigest = kind.emission ? sceneEmissionDigest(scene, gi) : 0;
    // Scales are taken for final-gather rays, so each light is recorded at the strength it has for
    // those rays.
    return recordSceneLights(scene, lights, RAY_FINAL_GATHER, kind, shadowsIgnoreLinks);
}

// Layout: version byte, flag byte, light count, the lights, then the environment and emission
// digests if described, then the settings if they are recorded.
std::string encodeLightRecord(const LightRecord& record)
{
    std::string out;
    // Decides both the version byte and whether the settings block follows at the end. The two
    // must agree, as the decoder looks for that block only under RECORD_VERSION.
    const bool settings = record.described && !record.earlierDigests && record.settingsRecorded;
    out += char(!record.described       ? NAMES_ONLY_VERSION
            : record.earlierDigests ? EARLIER_DIGESTS_VERSION
            : settings              ? RECORD_VERSION
                                    : LIGHTS_ONLY_VERSION);
    out += char((record.direct ? DIRECT : 0) | (record.environment ? ENVIRONMENT : 0) |
        (record.emission ? EMISSION : 0) | (record.shadowsIgnoreLinks ? SHADOWS_IGNORE_LINKS : 0) |
        (record.mixed ? MIXED : 0));
    putU32(out, uint32_t(record.lights.size()));
    for (const RecordedLight& light : record.lights) {
        putText(out, light.name);
        char scale[4];
        // The float's bits are stored unchanged, so it reads back exactly; lightRecordDifference
        // compares scales with no tolerance.
        std::memcpy(scale, &light.scale, 4);
        out.append(scale, 4);
        out += char(light.held ? 1 : 0);
        if (record.described) {
            putU64(out, light.digest);
            putU64(out, light.photons);
        }
        // With an empty name and no unlinked instance a light takes 4 + 4 + 1 + 4 = 13 bytes, and
        // 16 more with two digests. These are the 13 and 29 the decoder divides by, so a new field
        // here changes them too.
        putU32(out, uint32_t(light.unlinked.size()));
        out += light.unlinked.stored();
    }
    if (record.described) {
        putU64(out, record.environmentDigest);
        putU64(out, record.emissionDigest);
    }
    if (settings) {
        putU32(out, uint32_t(record.settings.size()));
        for (const RecordedSetting& setting : record.settings) {
            putText(out, setting.name);
            putText(out, setting.value);
        }
    }
    return out;
}

// On failure returns nothing and sets `reason` to a phrase that fits where lightRecordDifference's
// phrases go, so callers can log either one.
std::optional<LightRecord> decodeLightRecord(const std::string& bytes, std::string& reason)
{
    RecordReader in(bytes);
    LightRecord record;
    uint8_t version = 0, flags = 0;
    uint32_t count = 0;
    if (!in.u8(version) || version < NAMES_ONLY_VERSION || version > RECORD_VERSION) {
        reason = "its record of the light it holds is of an unknown version";
        return std::nullopt;
    }
    record.described = version != NAMES_ONLY_VERSION;
    record.earlierDigests = version == EARLIER_DIGESTS_VERSION;
    // A light takes at least 13 bytes (29 with its digests): a count cannot
    // claim more lights.
    if (!in.u8(flags) || !in.u32(count) || count > in.left() / (record.described ? 29 : 13)) {
        reason = "its record of the light it holds is cut short";
        return std::nullopt;
    }
    record.direct = (flags & DIRECT) != 0;
    record.environment = (flags & ENVIRONMENT) != 0;
    record.emission = (flags & EMISSION) != 0;
    record.shadowsIgnoreLinks = (flags & SHADOWS_IGNORE_LINKS) != 0;
    record.mixed = (flags & MIXED) != 0;
    // Sized only after the count was checked against the bytes left, so a damaged count cannot ask
    // for a huge allocation.
    record.lights.resize(count);
    for (RecordedLight& light : record.lights) {
        uint8_t held = 0;
        // The reads run left to right and stop at the first failure, in the order
        // encodeLightRecord writes them. The position handed to readNames is taken after the
        // earlier reads, so it points at the list's count.
        if (!in.text(light.name) || !in.f32(light.scale) || !in.u8(held) ||
            (record.described && (!in.u64(light.digest) || !in.u64(light.photons))) ||
            !readNames(in, bytes, in.position(), light.unlinked)) {
            reason = "its record of the light it holds is cut short";
            return std::nullopt;
        }
        light.held = held != 0;
    }
    if (record.described && (!in.u64(record.environmentDigest) || !in.u64(record.emissionDigest))) {
        reason = "its record of the light it holds is cut short";
        return std::nullopt;
    }
    // Only the newest version carries settings. For the others this stays false, which
    // settingsDifference reports as a difference of its own.
    record.settingsRecorded = version == RECORD_VERSION;
    if (record.settingsRecorded) {
        // A setting takes at least 8 bytes: a count cannot claim more.
        uint32_t settings = 0;
        if (!in.u32(settings) || settings > in.left() / 8) {
            reason = "its record of the light it holds is cut short";
            return std::nullopt;
        }
        record.settings.resize(settings);
        for (RecordedSetting& setting : record.settings) {
            if (!in.text(setting.name) || !in.text(setting.value)) {
                reason = "its record of the light it holds is cut short";
                return std::nullopt;
            }
        }
    }
    // Bytes left over mean the layout was not what the version byte claims, so the record is
    // refused instead of half believed.
    if (in.left() != 0) {
        reason = "its record of the light it holds runs past its end";
        return std::nullopt;
    }
    return record;
}

// The two sides are not interchangeable: the phrases speak of `file` as "it" and of `run` as "this
// run". Checks go from the coarse to the fine, and the first that fails is the one reported.
std::string lightRecordDifference(const LightRecord& file, const LightRecord& run)
{
    // With held true and "light of the environment" this gives "it holds light of the environment,
    // which this run does not put in it".
    const auto which = [](bool held, const char* what) {
        return std::string(held ? "it holds " : "it holds no ") + what + (held ? ", which this run does not put in it"
                                                                               : ", which this run puts in it");
    };
    // Tested before all else, since a mixed record describes no single light and must match no
    // run.
    if (file.mixed) {
        return "it holds a merge of caches of different light";
    }
    // Digests are compared where both records carry them.
    const bool digests = file.described && run.described;
    if (file.direct != run.direct) {
        return which(file.direct, "direct light of the lights");
    }
    if (file.environment != run.environment) {
        return which(file.environment, "light of the environment");
    }
    if (file.emission != run.emission) {
        return which(file.emission, "light of what surfaces emit");
    }
    // Looks for lights the file has and the run lacks; the next loop takes the other direction and
    // compares the details of those found in both.
    for (const RecordedLight& light : file.lights) {
        bool found = false;
        for (const RecordedLight& other : run.lights) {
            found = found || other.name == light.name;
        }
        if (!found) {
            return "it holds " + quoted(light.name) + ", which this run does not put in it";
        }
    }
    for (const RecordedLight& light : run.lights) {
        const RecordedLight* stored = nullptr;
        for (const RecordedLight& other : file.lights) {
            // The first light of that name in the file is the one compared.
            if (!stored && other.name == light.name) {
                stored = &other;
            }
        }
        if (!stored) {
            return "it holds no " + quoted(light.name) + ", which this run puts in it";
        }
        if (stored->scale != light.scale) {
            return "it holds " + quoted(light.name) + " at IndirectLightScale " + number(stored->scale) +
                ", this run at " + number(light.scale);
        }
        const uint64_t digest = inFileForm(file, run, light.digest, light.earlierDigest);
        // A digest of 0 on the run's side means it is not known in the file's form, and is no
        // difference.
        if (digests && digest != 0 && stored->digest != digest) {
            return "it holds " + quoted(light.name) +
                " as it shone under other settings than in this run (its kind, colour, intensity, placement, cone, "
                "area, attenuation or shadows)";
        }
        if (digests && stored->photons != light.photons) {
            return "it holds photons of " + quoted(light.name) + " at another power than this run (PhotonIntensity)";
        }
        if (stored->unlinked != light.unlinked) {
            return "it holds " + quoted(light.name) + " linked to other instances than in this run";
        }
    }
    // Links first: the flag is recorded only where a light is linked away.
    if (file.shadowsIgnoreLinks != run.shadowsIgnoreLinks) {
        const auto flag = [](bool on) { return on ? "true" : "false"; };
        return std::string("it holds its lights shadowed under shadowsIgnoreLightLinks ") +
            flag(file.shadowsIgnoreLinks) + ", this run under " + flag(run.shadowsIgnoreLinks);
    }
    // Names are matched without counting them, so lists such as A, A and A pass both loops; only
    // the sizes tell them apart.
    if (file.lights.size() != run.lights.size()) {
        return "it holds its lights in another number than this run puts in it";
    }
    const uint64_t environment = inFileForm(file, run, run.environmentDigest, run.earlierEnvironmentDigest);
    if (digests && file.environment && environment != 0 && file.environmentDigest != environment) {
        return "it holds the light of the environment under other sky or environment settings than this run";
    }
    // Emission has one digest form only, so it is compared without inFileForm.
    if (digests && file.emission && file.emissionDigest != run.emissionDigest) {
        return "it holds the light of what surfaces emit under other emission settings than this run";
    }
    // A run that records no settings of its own has nothing to hold against the file's, so they
    // are compared only when it does.
    if (run.settingsRecorded) {
        return settingsDifference(file, run);
    }
    return std::string();
}

// Gives the merge the parts' common record when all are byte for byte the same, a record marked
// mixed when parts are found to hold different light, and none otherwise.
std::optional<std::string> mergedLightRecord(const std::vector<RecordedPart>& parts, const std::string& what,
    const std::string& merged)
{
    std::optional<std::string> record;
    bool recordsAgree = true;
    bool mixed = false;
    const RecordedPart* first = nullptr;
    std::optional<LightRecord> firstRecorded;
    for (const RecordedPart& part : parts) {
        // The first part sets the record to match, even when it has none: a later part that does
        // have one then counts as disagreeing.
        if (&part == &parts.front()) {
            record = part.record;
        } else if (record != part.record) {
            recordsAgree = false;
        }
        if (mixed) {
            continue;
        }
        if (part.otherBytes) {
            // What it holds cannot be told: no run may take the merge for
            // its own.
            mixed = true;
            logMessage(LOG_WARNING, 6, "%s %s has a record beside it written for other bytes: %s records that it "
                "holds mixed light", what.c_str(), part.file.c_str(), merged.c_str());
        } else if (part.record && !first) {
            // The first part with a record becomes the reference for the later ones, which are
            // compared with it as a file is with a run.
            first = &part;
            std::string reason;
            firstRecorded = decodeLightRecord(*part.record, reason);
        } else if (part.record && firstRecorded && !fileRecordDifference(*part.record, *firstRecorded).empty()) {
            mixed = true;
            logMessage(LOG_WARNING, 6, "%s %s holds other light than %s: %s records that it holds mixed light",
                what.c_str(), part.file.c_str(), first->file.c_str(), merged.c_str());
        }
    }
    if (mixed) {
        // Only the mixed flag is set, as lightRecordDifference turns such a record down before it
        // reads any other field.
        LightRecord mixedLight;
        mixedLight.mixed = true;
        return encodeLightRecord(mixedLight);
    }
    // Records can describe the same light and still differ in their bytes, or be absent for some
    // parts. The merge then carries none instead of vouching for all of them with one part's
    // record.
    return recordsAgree ? record : std::nullopt;
}

std::string recomputedLine(const std::string& what, const std::string& file, const std::string& difference,
    bool leftAsItIs)
{
    return what + " " + file + " holds other light than this run would put in it: " + difference +
        (leftAsItIs ? "; it is computed again for this run, and the file is left as it is" : "; it is computed again");
}

// A record that cannot be decoded counts as a difference, with the decoder's reason as the phrase.
// `described` turns false only for a record that reads but holds names without digests.
std::string fileRecordDifference(const std::string& file, const LightRecord& run, bool* described)
{
    std::string reason;
    const std::optional<LightRecord> held = decodeLightRecord(file, reason);
    if (described) {
        *described = !held || held->described;
    }
    return held ? lightRecordDifference(*held, run) : reason;
}

// True means the run may use the file. A record for other bytes, one that does not decode or one
// that differs gives false and a warning; a file without a record is accepted with a warning.
bool fileHoldsRunsLight(const std::string& what, const std::string& file, const FileLightRecord& held,
    const LightRecord& run, bool leftAsItIs, bool warnOnce, std::optional<LightRecord>* read)
{
    if (held.state == FileLightRecord::OtherBytes) {
        logMessage(LOG_WARNING, 5, "%s", recomputedLine(what, file, held.why, leftAsItIs).c_str());
        return false;
    }
    if (held.state == FileLightRecord::Unrecorded) {
        // With warnOnce the file is named a single time per process; without it every read warns,
        // and firstToldOf is not asked, so the file is not marked as told.
        if (!warnOnce || firstToldOf(file)) {
            logMessage(LOG_WARNING, 5, "%s", unrecordedLine(what, file, held.why).c_str());
        }
        return true;
    }
    std::string reason;
    std::optional<LightRecord> record = decodeLightRecord(held.record, reason);
    // Each failure of the decoder sets a reason, so an empty difference also proves that the
    // record was decoded, and the dereferences below rely on that.
    const std::string difference = record ? lightRecordDifference(*record, run) : reason;
    if (!difference.empty()) {
        logMessage(LOG_WARNING, 5, "%s", recomputedLine(what, file, difference, leftAsItIs).c_str());
        return false;
    }
    // Names, scales and links matched, but without digests nothing finer could be compared, so the
    // file is used and the log says so.
    if (!record->described) {
        logMessage(LOG_WARNING, 5, "%s", undescribedLine(what, file).c_str());
    }
    // Filled only when a record was read and matched. An unrecorded file returns true earlier and
    // leaves it untouched, so the caller cannot take true to mean that it is set.
    if (read) {
        *read = std::move(record);
    }
    return true;
}

std::string undescribedLine(const std::string& what, const std::string& file)
{
    return what + " " + file +
        " does not record what determines the light of each light, the environment and emission (written before "
        "files recorded it): it is taken to hold what this run would put in it";
}

// Returns the record unchanged up to and including MAX_LIGHT_RECORD_BYTES. Beyond that it returns
// an empty string, so an oversized record is dropped whole and never cut to fit.
std::string keptLightRecord(const std::string& record, const std::string& file)
{
    if (record.size() <= MAX_LIGHT_RECORD_BYTES) {
        return record;
    }
    logMessage(LOG_WARNING, 5,
        "The record of the light %s holds is %zu bytes, more than the %u a reader takes: the file records none",
        file.c_str(), record.size(), unsigned(MAX_LIGHT_RECORD_BYTES));
    return std::string();
}

std::string unrecordedLine(const std::string& what, const std::string& file, const std::string& why)
{
    return what + " " + file + " does not record which light it holds (" + why +
        "): it is taken to hold what this run would put in it";
}

} // namespace zr
