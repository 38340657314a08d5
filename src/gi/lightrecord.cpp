#include "gi/lightrecord.h"

#include "platform/log.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"

#include <cstring>
#include <sstream>

namespace zr {

namespace {

// Version 1 holds no digests; version 2 a light's two after its held flag,
// and the environment's and the emission's after the lights.
constexpr uint8_t NAMES_ONLY_VERSION = 1;
constexpr uint8_t RECORD_VERSION = 2;
constexpr uint8_t DIRECT = 1, ENVIRONMENT = 2, EMISSION = 4, SHADOWS_IGNORE_LINKS = 8, MIXED = 16;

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
        uint32_t size = 0;
        if (!u32(size) || size > left()) {
            return false;
        }
        value.assign(bytes, at, size);
        at += size;
        return true;
    }
    size_t left() const { return bytes.size() - at; }

private:
    template <class T>
    bool raw(T& value)
    {
        if (left() < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return true;
    }

    const std::string& bytes;
    size_t at = 0;
};

std::string quoted(const std::string& name)
{
    return "light " + name;
}

std::string number(float value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

LightRecord recordSceneLights(const Scene& scene, const std::vector<const LightSource*>& lights, uint32_t rayType,
    const RecordedKind& kind, bool shadowsIgnoreLinks)
{
    LightRecord record;
    record.direct = kind.direct;
    record.environment = kind.environment;
    record.emission = kind.emission;
    record.environmentDigest = kind.environment ? scene.environmentDigest : 0;
    record.emissionDigest = kind.emission ? kind.emissionDigest : 0;
    const LightSet* set = scene.getLightSet();
    for (const LightSource* light : lights) {
        RecordedLight entry;
        entry.name = light->getName();
        entry.scale = light->scaleForRayType(rayType);
        entry.digest = light->lightDigest;
        entry.photons = kind.photons ? light->photonDigest : 0;
        for (uint32_t i = 0; set && i < scene.getInstanceCount(); ++i) {
            const Instance* instance = scene.getInstance(i);
            if (instance && !set->hasLink(instance->index, light->index)) {
                entry.unlinked.push_back(instance->getName());
            }
        }
        record.shadowsIgnoreLinks = record.shadowsIgnoreLinks || (shadowsIgnoreLinks && !entry.unlinked.empty());
        record.lights.push_back(std::move(entry));
    }
    return record;
}

std::string encodeLightRecord(const LightRecord& record)
{
    std::string out;
    out += char(RECORD_VERSION);
    out += char((record.direct ? DIRECT : 0) | (record.environment ? ENVIRONMENT : 0) |
        (record.emission ? EMISSION : 0) | (record.shadowsIgnoreLinks ? SHADOWS_IGNORE_LINKS : 0) |
        (record.mixed ? MIXED : 0));
    putU32(out, uint32_t(record.lights.size()));
    for (const RecordedLight& light : record.lights) {
        putText(out, light.name);
        char scale[4];
        std::memcpy(scale, &light.scale, 4);
        out.append(scale, 4);
        out += char(light.held ? 1 : 0);
        putU64(out, light.digest);
        putU64(out, light.photons);
        putU32(out, uint32_t(light.unlinked.size()));
        for (const std::string& name : light.unlinked) {
            putText(out, name);
        }
    }
    putU64(out, record.environmentDigest);
    putU64(out, record.emissionDigest);
    return out;
}

std::optional<LightRecord> decodeLightRecord(const std::string& bytes, std::string& reason)
{
    RecordReader in(bytes);
    LightRecord record;
    uint8_t version = 0, flags = 0;
    uint32_t count = 0;
    if (!in.u8(version) || (version != RECORD_VERSION && version != NAMES_ONLY_VERSION)) {
        reason = "its record of the light it holds is of an unknown version";
        return std::nullopt;
    }
    record.described = version == RECORD_VERSION;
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
    record.lights.resize(count);
    for (RecordedLight& light : record.lights) {
        uint8_t held = 0;
        uint32_t unlinked = 0;
        if (!in.text(light.name) || !in.f32(light.scale) || !in.u8(held) ||
            (record.described && (!in.u64(light.digest) || !in.u64(light.photons))) || !in.u32(unlinked) ||
            unlinked > in.left() / 4) {
            reason = "its record of the light it holds is cut short";
            return std::nullopt;
        }
        light.held = held != 0;
        light.unlinked.resize(unlinked);
        for (std::string& name : light.unlinked) {
            if (!in.text(name)) {
                reason = "its record of the light it holds is cut short";
                return std::nullopt;
            }
        }
    }
    if (record.described && (!in.u64(record.environmentDigest) || !in.u64(record.emissionDigest))) {
        reason = "its record of the light it holds is cut short";
        return std::nullopt;
    }
    if (in.left() != 0) {
        reason = "its record of the light it holds runs past its end";
        return std::nullopt;
    }
    return record;
}

std::string lightRecordDifference(const LightRecord& file, const LightRecord& run)
{
    const auto which = [](bool held, const char* what) {
        return std::string(held ? "it holds " : "it holds no ") + what + (held ? ", which this run does not put in it"
                                                                               : ", which this run puts in it");
    };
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
        if (digests && stored->digest != light.digest) {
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
    if (file.lights.size() != run.lights.size()) {
        return "it holds its lights in another number than this run puts in it";
    }
    if (digests && file.environment && file.environmentDigest != run.environmentDigest) {
        return "it holds the light of the environment under other sky or environment settings than this run";
    }
    if (digests && file.emission && file.emissionDigest != run.emissionDigest) {
        return "it holds the light of what surfaces emit under other emission settings than this run";
    }
    return std::string();
}

std::string recomputedLine(const std::string& what, const std::string& file, const std::string& difference,
    bool leftAsItIs)
{
    return what + " " + file + " holds other light than this run would put in it: " + difference +
        (leftAsItIs ? "; it is computed again for this run, and the file is left as it is" : "; it is computed again");
}

std::string fileRecordDifference(const std::string& file, const std::string& run, bool* described)
{
    std::string reason;
    const std::optional<LightRecord> held = decodeLightRecord(file, reason);
    if (described) {
        *described = !held || held->described;
    }
    if (!held) {
        return reason;
    }
    std::string ours;
    const std::optional<LightRecord> own = decodeLightRecord(run, ours);
    return own ? lightRecordDifference(*held, *own) : std::string();
}

std::string undescribedLine(const std::string& what, const std::string& file)
{
    return what + " " + file +
        " does not record what determines the light of each light, the environment and emission (written before "
        "files recorded it): it is taken to hold what this run would put in it";
}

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
