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

constexpr uint8_t RECORD_VERSION = 1;
constexpr uint8_t DIRECT = 1, ENVIRONMENT = 2, EMISSION = 4, SHADOWS_IGNORE_LINKS = 8;

void putU32(std::string& out, uint32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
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

    bool u8(uint8_t& value)
    {
        if (left() < 1) {
            return false;
        }
        value = uint8_t(bytes[at++]);
        return true;
    }
    bool u32(uint32_t& value)
    {
        if (left() < 4) {
            return false;
        }
        std::memcpy(&value, bytes.data() + at, 4);
        at += 4;
        return true;
    }
    bool f32(float& value)
    {
        if (left() < 4) {
            return false;
        }
        std::memcpy(&value, bytes.data() + at, 4);
        at += 4;
        return true;
    }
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
    bool direct, bool environment, bool emission, bool shadowsIgnoreLinks)
{
    LightRecord record;
    record.direct = direct;
    record.environment = environment;
    record.emission = emission;
    const LightSet* set = scene.getLightSet();
    for (const LightSource* light : lights) {
        RecordedLight entry;
        entry.name = light->getName();
        entry.scale = light->scaleForRayType(rayType);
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
        (record.emission ? EMISSION : 0) | (record.shadowsIgnoreLinks ? SHADOWS_IGNORE_LINKS : 0));
    putU32(out, uint32_t(record.lights.size()));
    for (const RecordedLight& light : record.lights) {
        putText(out, light.name);
        char scale[4];
        std::memcpy(scale, &light.scale, 4);
        out.append(scale, 4);
        out += char(light.held ? 1 : 0);
        putU32(out, uint32_t(light.unlinked.size()));
        for (const std::string& name : light.unlinked) {
            putText(out, name);
        }
    }
    return out;
}

std::optional<LightRecord> decodeLightRecord(const std::string& bytes, std::string& reason)
{
    RecordReader in(bytes);
    LightRecord record;
    uint8_t version = 0, flags = 0;
    uint32_t count = 0;
    if (!in.u8(version) || version != RECORD_VERSION) {
        reason = "its record of the light it holds is of an unknown version";
        return std::nullopt;
    }
    // A light takes at least 13 bytes: a count cannot claim more lights.
    if (!in.u8(flags) || !in.u32(count) || count > in.left() / 13) {
        reason = "its record of the light it holds is cut short";
        return std::nullopt;
    }
    record.direct = (flags & DIRECT) != 0;
    record.environment = (flags & ENVIRONMENT) != 0;
    record.emission = (flags & EMISSION) != 0;
    record.shadowsIgnoreLinks = (flags & SHADOWS_IGNORE_LINKS) != 0;
    record.lights.resize(count);
    for (RecordedLight& light : record.lights) {
        uint8_t held = 0;
        uint32_t unlinked = 0;
        if (!in.text(light.name) || !in.f32(light.scale) || !in.u8(held) || !in.u32(unlinked) ||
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
    return std::string();
}

std::string recomputedLine(const std::string& what, const std::string& file, const std::string& difference,
    bool leftAsItIs)
{
    return what + " " + file + " holds other light than this run would put in it: " + difference +
        (leftAsItIs ? "; it is computed again for this run, and the file is left as it is" : "; it is computed again");
}

std::string fileRecordDifference(const std::string& file, const std::string& run)
{
    std::string reason;
    const std::optional<LightRecord> held = decodeLightRecord(file, reason);
    if (!held) {
        return reason;
    }
    std::string ours;
    const std::optional<LightRecord> own = decodeLightRecord(run, ours);
    return own ? lightRecordDifference(*held, *own) : std::string();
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
