#include "app/runinputs.h"

#include "app/commandline.h"
#include "app/configcheck.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "platform/outputcheck.h"
#include "gi/maplightrecord.h"
#include "platform/outputfile.h"
#include "ptcache/pathtracercache.h"
#include "schema/configroot.h"
#include "schema/environmentsettings.h"
#include "schema/pcbaketarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <set>

namespace zr {

namespace {

// What one file is, whether or not it exists yet: an existing file by its
// identity, a file still to be made by the identity of its folder and its
// name there.
struct FileKey {
    FileIdentity identity;
    std::string name;

    bool operator==(const FileKey& other) const { return identity == other.identity && name == other.name; }
};

// What `output` names, judged by its role: an output written only when
// its input does not load is read while a file is at its name, and judged
// as an input; any other, or one whose name holds nothing, as an output.
OutputTarget judgedTarget(const RunOutput& output)
{
    if (output.onlyWhenUnread) {
        errno = 0;
        OutputTarget read = resolveOutputTarget(output.path, WalkRule::Input);
        if (read.path.empty() || read.exists) {
            return read;
        }
    }
    errno = 0;
    return resolveOutputTarget(output.path);
}

// Why the writer of `output` (`target` as judged) would fail before it
// writes: as outputRefusal, except that a cache whose folder is one its
// writer makes is judged by the folders it would make.
int writerRefusal(const RunOutput& output, const OutputTarget& target)
{
    if (!target.folderHandle && target.folderError == ENOENT) {
        const MadeFolders made = foldersMadeFor(output.path);
        if (made.applies) {
            return made.refusal;
        }
    }
    return outputRefusal(target);
}

// The line for a GI cache its writer would refuse, once for each file
// however often the run checks its outputs: the cache is computed for the
// run alone, and the failed write ends the run with status 12 after the
// work. Where the refusal is a permission, it names what refuses (the file,
// or the folder it goes into or that its folders are made in), its owner
// and mode, and how the owner shares it with the group.
void warnUnwritableCache(const RunOutput& output, const OutputTarget& target, int error)
{
    // A cache's record goes with its cache: one line for the two.
    static std::set<std::string> warned;
    const std::string suffix = " light record";
    const bool record = output.owner.size() > suffix.size()
                        && output.owner.compare(output.owner.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string cache = record ? output.path.substr(0, output.path.rfind('.')) : output.path;
    if (!warned.insert(cache).second) {
        return;
    }
    char buffer[256];
    const std::string reason = describeWriteError(error, buffer, sizeof(buffer));
    std::string why;
    const RefusingPlace place = refusingPlace(output.path, target);
    if (place.found && (error == EACCES || error == EPERM)) {
        char mode[16];
        std::snprintf(mode, sizeof(mode), "%04o", place.mode);
        why = (place.file ? std::string("the file") : "the folder " + place.place) + " belongs to " + place.owner
              + " and has mode " + mode + ", which this user may not write; where this user is of its group, "
              + "\"chmod g+w " + place.place + "\" by its owner lets the run write it";
    }
    logMessage(LOG_WARNING, 6,
        "Could not write %s %s: %s%s%s; it is computed for this run alone, and the run ends with status 12 once "
        "its other outputs are written",
        output.owner.c_str(), output.path.c_str(), reason.c_str(), why.empty() ? "" : ": ", why.c_str());
}

// The key of the file an output will replace, its links followed; false
// when it replaces none (a folder that is not there, a loop of links: the
// write fails).
bool fileKey(const RunOutput& output, FileKey& key)
{
    const OutputTarget target = judgedTarget(output);
    key.name.clear();
    if (target.path.empty()) {
        return false;
    }
    if (target.exists) {
        key.identity = target.file;
        return true;
    }
    if (!target.folderExists) {
        // A cache in a folder that its writer makes: known by the folder
        // that exists and the names below it until then.
        const MadeFolders made = foldersMadeFor(output.path);
        key.identity = made.existing;
        key.name = made.below;
        return made.applies && made.refusal == 0 && !key.name.empty();
    }
    key.name = target.name;
    key.identity = target.folderIdentity;
    return !key.name.empty();
}

// The standard output, where the log goes, when it is a pipe or a file: an
// output that is the same file would write into the log, or, renamed over
// it, lose it. A terminal or /dev/null is no file to lose.
bool standardOutput(FileKey& key)
{
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode))) {
        return false;
    }
    key.identity.device = uint64_t(info.st_dev);
    key.identity.inode = uint64_t(info.st_ino);
    key.name.clear();
    return true;
}

// How a clash of two outputs names them: by path, or, when the paths read
// the same, by what writes them.
std::string outputName(const RunOutput& output, const RunOutput& other)
{
    return output.path == other.path && !output.owner.empty() ? output.owner : output.path;
}

// A cache read for reuse may be written too: when it does not load it is
// computed and saved, and ReuseAndAppend adds to it.
bool reads(uint32_t mode)
{
    return mode == UseMapFileMode::Reuse || mode == UseMapFileMode::ReuseAndAppend;
}

bool writes(uint32_t mode)
{
    return mode == UseMapFileMode::Overwrite || mode == UseMapFileMode::Reuse
           || mode == UseMapFileMode::ReuseAndAppend || mode == UseMapFileMode::PrecalcForAnimation;
}

// An output owns the role it may replace: the input added under its
// `ownInput` with its owner as the reader.
bool owns(const RunOutput& output, const RunInputs::Role& role)
{
    return !output.ownInput.empty() && output.ownInput == role.path && output.owner == role.reader;
}

// What the writers check their files against once the run's check has
// passed: every role of the inputs, with its absolute path, and the outputs.
struct WriteGuard {
    struct Role {
        RunInputs::Role role;
        std::string absolute;
    };
    std::vector<Role> roles;
    std::vector<RunOutput> outputs;
};

// The guard in force; those it replaced stay, as a writer on another thread
// may still be reading one, and so do all of them while the process ends.
std::atomic<const WriteGuard*> g_guard{nullptr};

std::vector<std::unique_ptr<WriteGuard>>& guards()
{
    static auto* all = new std::vector<std::unique_ptr<WriteGuard>>();
    return *all;
}

// The writer's check: the file it will replace, its links followed now, is
// neither the log nor a file that a role of the run reads (but the writer's
// own), as each role's path names it now: an input saved anew since the run
// started (a new file renamed over the old) is that new file, and one
// deleted since holds nothing to lose.
bool checkWrite(const std::string& path, const OutputTarget& target)
{
    const WriteGuard* guard = g_guard.load(std::memory_order_acquire);
    if (!guard || !target.exists) {
        return true;
    }
    FileKey log;
    if (standardOutput(log) && log.identity == target.file) {
        logMessage(LOG_ERROR, 6, "Outputs the log on the standard output and %s of the run are the same file",
            path.c_str());
        return false;
    }
    for (const WriteGuard::Role& role : guard->roles) {
        FileIdentity now;
        if (!FileSystemUtilities::instance()->getFileIdentity(role.absolute, now) || !(now == target.file)) {
            continue;
        }
        bool own = false;
        for (const RunOutput& output : guard->outputs) {
            own = own || (output.path == path && owns(output, role.role));
        }
        if (own) {
            continue;
        }
        logMessage(LOG_ERROR, 6, "Output file %s would overwrite the input file %s", path.c_str(),
            role.role.path.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string targetOwnerName(size_t index, const std::string& name)
{
    return "target " + std::to_string(index + 1) + " (" + name + ")";
}

void RunInputs::add(const std::string& path, const std::string& reader)
{
    // Every later read of the path reaches the file found now, or none.
    checkInput(path);
    FileIdentity identity;
    if (!FileSystemUtilities::instance()->getFileIdentity(path, identity)) {
        return;
    }
    // In the order added: the first name given stays the one messages use.
    std::vector<Role>& roles = files[identity];
    for (const Role& role : roles) {
        if (role.path == path && role.reader == reader) {
            return;
        }
    }
    roles.push_back({path, reader});
}

void RunInputs::add(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        add(path);
    }
}

void RunInputs::addOutput(const std::string& path, const std::string& owner, const std::string& ownInput,
    bool onlyWhenUnread, bool onlyWhenComputed, bool failureStopsNothing)
{
    outputs.push_back({path, owner, ownInput, onlyWhenUnread, onlyWhenComputed, failureStopsNothing});
}

void RunInputs::addConfiguration(const ZRConfigBase& configuration, uint32_t action)
{
    const EnvironmentSettingsBase& environment = configuration.environmentSettings;
    if (!environment.iblImageFile.value.empty()) {
        add(environment.iblImageFile.value);
    }
    const RenderComponentsBase& texture = configuration.textureBakeSettings.renderComponents;
    const VertexBakeComponentsBase& vertex = configuration.vertexBakeSettings.vertexBakeComponents;
    const PointCloudBakeComponentsBase& cloud = configuration.pointCloudBakeSettings.pointCloudBakeComponents;
    const struct {
        bool enabled;
        const std::string& script;
    } scripts[] = {
        {(action == TEXTURE_BAKE || action == SURFACE_TRANSFER) && texture.lua.value,
         texture.luaSettings.scriptFile.value},
        {(action == VERTEX_BAKE || action == VERTEX_TRANSFER) && vertex.lua.value, vertex.luaSettings.scriptFile.value},
        {action == POINTCLOUD_BAKE && cloud.lua.value, cloud.luaSettings.scriptFile.value},
    };
    for (const auto& script : scripts) {
        if (script.enabled && !script.script.empty()) {
            add(script.script);
        }
    }

    // The caches as the configuration check sees them, for the actions
    // that bake (the merges and the packing compute no GI).
    const bool bakes = action == RENDER || action == TEXTURE_BAKE || action == SURFACE_TRANSFER
                       || action == VERTEX_BAKE || action == VERTEX_TRANSFER || action == POINTCLOUD_BAKE;
    const GISettingsBase& gi = configuration.giSettings;
    const bool giOn = gi.enableGI.value;
    const bool finalGather = giOn && usesIntegrator(configuration, LightIntegratorType::FinalGather);
    const uint32_t fgCache = gi.fgUseCache.getValue();
    const std::string fgFile = fgCache == FinalGatherCacheType::Irradiance ? gi.fgFile.value + ".irradiance"
                               : fgCache == FinalGatherCacheType::RadianceSH ? gi.fgFile.value
                                                                             : std::string();
    // PrecalcForAnimation reads the final-gather cache and writes it back
    // appended, as ReuseAndAppend does.
    // A point cloud of photons keeps the record of its light beside it.
    const bool globalKD = gi.globalPhotonMapAlgorithm.getValue() == PhotonMapType::Standard;
    const bool globalMap = giOn && usesIntegrator(configuration, LightIntegratorType::GlobalPhotonMap);
    const std::string causticsRecord = mapLightRecordFile(gi.causticsPhotonMapFile.value);
    const std::string globalRecord = mapLightRecordFile(gi.globalPhotonMapFile.value);
    // So does a final-gather cache.
    const std::string fgRecord = fgFile.empty() ? std::string() : mapLightRecordFile(fgFile);
    const uint32_t fgMode = gi.fgUseFile.getValue() == UseMapFileMode::PrecalcForAnimation
                                ? uint32_t(UseMapFileMode::ReuseAndAppend)
                                : gi.fgUseFile.getValue();
    const bool pathTracer = giOn && usesIntegrator(configuration, LightIntegratorType::PathTracer);
    const bool ptAppendOnlyReads = bakes && pathTracer && gi.ptUseFile.getValue() == UseMapFileMode::ReuseAndAppend
                                   && !gi.ptFile.value.empty() && !appendWritesPathTracerCacheFile(gi.ptFile.value);
    const struct {
        bool enabled;
        uint32_t mode;
        const std::string& file;
        const char* description;
        // Reuse only reads it: a cache that does not load is computed for
        // the run alone.
        bool reuseOnlyReads = false;
        bool onlyWhenComputed = false;
        // ReuseAndAppend over a path tracer cache that holds precalculated
        // irradiance: read, and written only where it does not hold this
        // run's light, as under Reuse.
        bool appendOnlyReads = false;
    } caches[] = {
        // The caustics map is made only where caustics are on.
        {gi.enableCaustics.value, gi.causticsPhotonMapUseFile.getValue(), gi.causticsPhotonMapFile.value,
         "caustics photon map file"},
        {gi.enableCaustics.value && !gi.causticsPhotonMapFile.value.empty(), gi.causticsPhotonMapUseFile.getValue(),
         causticsRecord, "caustics photon map light record"},
        {giOn && usesIntegrator(configuration, LightIntegratorType::DynamicPhotonMap),
         gi.dynamicPhotonMapUseFile.getValue(), gi.dynamicPhotonMapFile.value, "dynamic photon map file"},
        {globalMap, gi.globalPhotonMapUseFile.getValue(), gi.globalPhotonMapFile.value, "global photon map file"},
        {globalMap && globalKD && !gi.globalPhotonMapFile.value.empty(), gi.globalPhotonMapUseFile.getValue(),
         globalRecord, "global photon map light record"},
        {finalGather && !gi.fgFile.value.empty(), fgMode, fgFile,
         fgCache == FinalGatherCacheType::Irradiance ? "fg irradiance file" : "fg radiance file", true},
        {finalGather && !gi.fgFile.value.empty(), fgMode, fgRecord,
         fgCache == FinalGatherCacheType::Irradiance ? "fg irradiance light record" : "fg radiance light record", true},
        {pathTracer, gi.ptUseFile.getValue(), gi.ptFile.value, "pt file", false, false, ptAppendOnlyReads},
        // The adaptive occlusion only ever writes its file, and only where
        // the scene's shaders or a pass come to compute it.
        {configuration.aoSettings.aoUseFile.value, UseMapFileMode::Overwrite, configuration.aoSettings.aoFile.value,
         "ao file", false, true},
    };
    for (const auto& cache : caches) {
        if (!bakes || !cache.enabled || cache.file.empty()) {
            continue;
        }
        if (reads(cache.mode)) {
            add(cache.file, cache.description);
        }
        const bool reuse = cache.mode == UseMapFileMode::Reuse;
        if (writes(cache.mode) && !(reuse && cache.reuseOnlyReads)) {
            addOutput(cache.file, cache.description, reads(cache.mode) ? cache.file : std::string(),
                reuse || cache.appendOnlyReads, cache.onlyWhenComputed, true);
        }
    }

    if (action == POINTCLOUD_BAKE) {
        const ZRCTypeVector& targets = configuration.pointCloudBakeSettings.targets;
        for (unsigned int i = 0; i < targets.size(); ++i) {
            const auto* target = dynamic_cast<const PCBakeTargetBase*>(targets.at(int(i)));
            if (target && target->sourceType.getValue() == PCSourceEnum::PointCloudFile) {
                add(target->input.value);
            }
        }
    }
}

std::string RunInputs::inputAt(const std::string& output) const
{
    if (files.empty()) {
        return std::string();
    }
    const OutputTarget target = resolveOutputTarget(output);
    if (!target.exists) {
        return std::string();
    }
    const auto found = files.find(target.file);
    return found == files.end() ? std::string() : found->second.front().path;
}

const RunInputs::Role* RunInputs::otherRole(const FileIdentity& identity, const RunOutput& output) const
{
    const auto found = files.find(identity);
    if (found == files.end()) {
        return nullptr;
    }
    for (const Role& role : found->second) {
        if (!owns(output, role)) {
            return &role;
        }
    }
    return nullptr;
}

OutputsCheck RunInputs::allowsOutputs(const std::vector<std::string>& paths, const std::string& owner) const
{
    std::vector<RunOutput> given;
    for (const std::string& path : paths) {
        given.push_back({path, owner});
    }
    return allowsOutputs(given);
}

OutputsCheck RunInputs::allowsOutputs(const std::vector<RunOutput>& given) const
{
    std::vector<RunOutput> all = outputs;
    all.insert(all.end(), given.begin(), given.end());
    for (const RunOutput& output : all) {
        const OutputTarget target = judgedTarget(output);
        if (target.path.empty()) {
            // A link that may not be followed (another user's in a sticky
            // folder), a loop of links, an empty path: its writer would
            // fail, so the run ends before it works, as that write would.
            const int error = errno != 0 && !output.path.empty() ? errno : ENOENT;
            logWriteFailure(6, output.path, error);
            errno = error;
            return OutputsCheck::Unwritable;
        }
        // An output may be the new state of its own input, and only while
        // nothing else of the run reads that file.
        const Role* input = target.exists ? otherRole(target.file, output) : nullptr;
        if (input) {
            logMessage(LOG_ERROR, 6, "Output file %s would overwrite the input file %s", output.path.c_str(),
                input->path.c_str());
            return OutputsCheck::Clash;
        }
        // What its writer would meet after the work: a folder that is not
        // there, a file the run may not write. A file read first and
        // written only when it does not load is read while it is there.
        const bool read = output.onlyWhenUnread && target.exists;
        if (const int error = read || output.onlyWhenComputed ? 0 : writerRefusal(output, target)) {
            if (output.failureStopsNothing) {
                warnUnwritableCache(output, target, error);
                continue;
            }
            logWriteFailure(6, output.path, error);
            errno = error;
            return OutputsCheck::Unwritable;
        }
    }
    const RunOutput log{"the log on the standard output", std::string()};
    std::vector<std::pair<FileKey, const RunOutput*>> seen;
    FileKey logKey;
    if (standardOutput(logKey)) {
        seen.emplace_back(logKey, &log);
    }
    for (const RunOutput& output : all) {
        FileKey key;
        if (!fileKey(output, key)) {
            continue;
        }
        for (const auto& earlier : seen) {
            const RunOutput& other = *earlier.second;
            // One writer naming its file twice (a file every pass rewrites)
            // writes one output.
            if (!(earlier.first == key) || (other.path == output.path && other.owner == output.owner)) {
                continue;
            }
            logMessage(LOG_ERROR, 6, "Outputs %s and %s of the run are the same file",
                outputName(other, output).c_str(), outputName(output, other).c_str());
            return OutputsCheck::Clash;
        }
        seen.emplace_back(key, &output);
    }
    guardWrites(given);
    return OutputsCheck::Allowed;
}

void RunInputs::guardWrites(const std::vector<RunOutput>& given) const
{
    std::unique_ptr<WriteGuard> guard(new WriteGuard);
    // Paths from the folder the run started in, as the inputs were taken.
    std::string folder;
    FileSystemUtilities::instance()->getCurrentDirectory(folder);
    for (const auto& file : files) {
        for (const Role& role : file.second) {
            const std::string path = toSystemPath(role.path);
            guard->roles.push_back(
                {role, path.empty() || path[0] == '/' || folder.empty() ? path : folder + "/" + path});
        }
    }
    guard->outputs = outputs;
    guard->outputs.insert(guard->outputs.end(), given.begin(), given.end());
    g_guard.store(guard.get(), std::memory_order_release);
    guards().push_back(std::move(guard));
    setOutputTargetCheck(checkWrite);
}

OutputsCheck RunInputs::allowsOutputsOfScene(const std::vector<std::string>& textures,
    const std::vector<RunOutput>& outputs) const
{
    RunInputs loaded = *this;
    loaded.add(textures);
    const OutputsCheck check = loaded.allowsOutputs(outputs);
    if (!check) {
        return check;
    }
    return startWriting() ? OutputsCheck::Allowed : OutputsCheck::Unwritable;
}

bool RunInputs::startWriting()
{
    // For tests of a file changed while the run works: with the variable
    // set, the run waits here, its checks passed, until the writer of the
    // pipe it names has closed it.
    if (const char* hold = std::getenv("ZR_TEST_HOLD_AFTER_CHECKS")) {
        std::ifstream pipe(hold);
        pipe.ignore(std::numeric_limits<std::streamsize>::max());
    }
    return Logger::instance().openDebugFile();
}

RunInputs RunInputs::fromCommandLine(const CommandLineOptions& options)
{
    RunInputs inputs;
    inputs.add(options.configFiles);
    inputs.add(options.sceneFiles);
    inputs.add(options.inputListFiles);
    inputs.add(options.pointCloudListFiles);
    inputs.add(options.pointCloudFiles);
    inputs.add(options.imageListFiles);
    inputs.add(options.imageFiles);
    return inputs;
}

const RunInputs& noRunInputs()
{
    static const RunInputs none;
    return none;
}

} // namespace zr
