// The files a run reads, known by identity (device and inode) with every
// role that reads them, so that no output of the run replaces one of them
// under whatever path names it, and the files it writes besides its images
// and clouds, so that no two outputs of the run are one file. The check is
// made before the run writes, and again by each writer as it opens its file.
#pragma once

#include "platform/filesystem.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zr {

struct CommandLineOptions;
class ZRConfigBase;

// A file the run writes, and what writes it when that says more than the
// path: "target 2 (lightmap)" for the files of a target.
struct RunOutput {
    std::string path;
    std::string owner;
    // The input this output may replace, being its new state (a cache the
    // run reads and may write again, a merge that rewrites its input), as
    // added with this output's owner as its reader; "" for none. It may
    // replace the file only when no other role of the run reads it.
    std::string ownInput = std::string();
    // Written only when its input does not load (a photon map or path
    // tracer cache under Reuse): while a file is at its name the run reads
    // it, and it is judged as an input is (WalkRule::Input), another
    // user's file in a shared sticky folder included; only a name that holds
    // nothing is judged as an output is. A write it comes to make is judged
    // as every output's is, as it is made.
    bool onlyWhenUnread = false;
    // Written only when the work comes to compute it (the adaptive
    // occlusion's file, which only a scene's occlusion shaders or an AO
    // pass fill; value ranges, which only some filters leave): its folder
    // and writability are left to its writer, so that a run that never
    // writes it is not refused for it.
    bool onlyWhenComputed = false;
    // A GI cache: one its writer would refuse stops nothing. The check says
    // so with a warning and lets the run go on; the cache serves the run
    // alone, and its failed write ends the run with status 12 once the
    // other outputs are written.
    bool failureStopsNothing = false;
};

// How the run names the files of its target at `index` (from 0) called
// `name`: "target 1 (lightmap)".
std::string targetOwnerName(size_t index, const std::string& name);

// What the check of a run's outputs found: true when they may be written.
// A refusal is a clash (an output that is an input, two outputs that are
// one file) or an output that cannot be written at all (its path names no
// file the run may write, or the debug file does not open).
class OutputsCheck {
public:
    enum Kind { Allowed, Clash, Unwritable };
    OutputsCheck(Kind kind) : m_kind(kind) {}
    explicit operator bool() const { return m_kind == Allowed; }
    Kind kind() const { return m_kind; }
    // The run's result for a refusal: 0x20000002 for a clash, the action's
    // own code for a failed write (`writeFailed`) for an output that cannot
    // be written.
    uint32_t code(uint32_t writeFailed) const { return m_kind == Unwritable ? writeFailed : 0x20000002u; }

private:
    Kind m_kind;
};

class RunInputs {
public:
    // Takes the identity of the file now; a path that names no file is left
    // out (it holds nothing to lose). `reader` names the role when an output
    // may replace it (the owner of that output), "" for a plain input. A file
    // read in several roles keeps each of them.
    void add(const std::string& path, const std::string& reader = std::string());
    void add(const std::vector<std::string>& paths);

    // An output the run writes whatever its action writes besides: a GI
    // cache, the debug log; `owner` names what writes it ("global photon
    // map file", "debug.out"), so that two writers that name one path are
    // told apart from one writer naming its file twice.
    void addOutput(const std::string& path, const std::string& owner, const std::string& ownInput = std::string(),
        bool onlyWhenUnread = false, bool onlyWhenComputed = false, bool failureStopsNothing = false);

    // The files the configuration names for the action: the Lua script of
    // its bake, the image-based light, the GI caches it reads (inputs) and
    // those it writes (outputs), each by what the run does with it: a cache
    // read for reuse and written back (ReuseAndAppend, PrecalcForAnimation)
    // is both, and may be written over itself only; one under Reuse is an
    // input, and also an output written only when it does not load
    // (onlyWhenUnread), except the final-gather cache, which Reuse only
    // reads; a path tracer cache under ReuseAndAppend whose file holds
    // precalculated irradiance is only reused, and judged as under Reuse;
    // and, for a point cloud bake, the clouds its targets read.
    void addConfiguration(const ZRConfigBase& configuration, uint32_t action);

    // The input (as it was first added) that the file at `output` is; ""
    // when it is none of them or does not exist.
    std::string inputAt(const std::string& output) const;

    // Allowed when every output, of these and of those added, names a file
    // the run may write, none is one of the inputs, no two of them are one
    // file (their links followed, also to files not made yet) and none is
    // the standard output, where the log goes. An output whose path
    // resolves to no file (a link another user planted in a sticky folder,
    // a loop of links, an empty path), whose folder is not there, or that
    // is an existing file the run may not write is Unwritable: "Could not
    // write %s: <reason>", as its writer would fail (outputRefusal; a file
    // the run reads first, and writes only when it does not load, is not
    // judged so while it is there), except a GI cache (failureStopsNothing),
    // which is warned of once, naming the file or folder that refuses it,
    // its owner and mode, and passes. Else logs "Output file %s would
    // overwrite the input file %s" for the first that is an input, or
    // "Outputs %s and %s of the run are the same file" for the first two
    // that are one file (named by owner when their paths read the same): a
    // Clash. The caller then writes nothing. Only one writer naming its own
    // file twice is no clash.
    // When they are allowed, every output file opened from then on (the
    // debug file too) is checked again as it is opened, its links followed
    // at that moment, against the files these inputs' paths name at that
    // moment and the standard output: one that is an input other than its
    // own, or the log, fails its write with the same line (see
    // guardWrites).
    OutputsCheck allowsOutputs(const std::vector<std::string>& outputs, const std::string& owner) const;
    OutputsCheck allowsOutputs(const std::vector<RunOutput>& outputs) const;

    // The run's last check before it writes, once the scene is loaded: the
    // textures the scene names count as inputs too, then the outputs are
    // checked as above. When they are allowed the debug file opens, as
    // nothing the run writes can replace an input now (see startWriting);
    // Unwritable when it cannot.
    OutputsCheck allowsOutputsOfScene(const std::vector<std::string>& textures,
        const std::vector<RunOutput>& outputs) const;

    // For a run whose last check is passed: the debug file, kept until now,
    // opens, resolved and checked as every output is. False when it cannot
    // (logged with its reason): the run then ends as a failed write.
    static bool startWriting();

    // The inputs of a command line: the -x configuration, the scene and
    // mesh files, the -i, -pi and -ri list files and the files they list,
    // and the merge inputs.
    static RunInputs fromCommandLine(const CommandLineOptions& options);

    // Makes these inputs, with the outputs added and `given`, the ones every
    // output file opened from now on is checked against.
    void guardWrites(const std::vector<RunOutput>& given) const;

    // A file that a role of the run reads: the path it was added under and
    // what reads it ("" for a plain input).
    struct Role {
        std::string path;
        std::string reader;
    };

private:
    // The first role reading the file `identity` that `output` may not
    // replace; null for none.
    const Role* otherRole(const FileIdentity& identity, const RunOutput& output) const;

    std::map<FileIdentity, std::vector<Role>> files;
    std::vector<RunOutput> outputs;
};

// An empty set, for drivers run without a command line.
const RunInputs& noRunInputs();

} // namespace zr
