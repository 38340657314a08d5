#include "platform/inputfile.h"

#include "platform/log.h"
#include "platform/pathwalk.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zr {

namespace {

// What a check found at a name: the folder it resolved to and the name
// there, with their identities, or nothing at that name.
struct CheckedName {
    std::string folder; // as resolved, with its last "/" ("" for the current one)
    std::string name;
    FileIdentity folderIdentity;
    bool folderExists = false;
    bool exists = false;
    FileIdentity file;
    // The name is one of the kernel's own links (/proc/self/fd/N to a file
    // deleted or a pipe): it is opened through, and only what it opens is
    // compared.
    bool kernelLink = false;
};

std::mutex g_checkedMutex;
std::map<std::string, CheckedName>& checkedNames()
{
    static auto* names = new std::map<std::string, CheckedName>();
    return *names;
}

// The key a path is remembered by: the path from the folder the process is
// in, so that "x" and "./x" read alike. Lexical only: "a/../x" stays, as
// "a" may be a link.
std::string keyOf(const std::string& given)
{
    std::string path = toSystemPath(given);
    if (path.empty()) {
        return path;
    }
    if (path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) {
            path = std::string(cwd) + "/" + path;
            std::free(cwd);
        }
    }
    std::string key;
    key.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        if (path[i] == '/' && !key.empty() && key.back() == '/') {
            ++i;
        } else if (path.compare(i, 2, "./") == 0 && (key.empty() || key.back() == '/')) {
            i += 2;
        } else {
            key.push_back(path[i++]);
        }
    }
    return key;
}

// `fd`, just opened, while it is `file`; else -1 with errno, `fd` closed:
// INPUT_REPLACED for another file, a link (ELOOP) or nothing (ENOENT)
// where the check found `file`.
int keptIfItIs(int fd, const FileIdentity& file)
{
    if (fd < 0) {
        errno = errno == ELOOP || errno == ENOENT ? INPUT_REPLACED : errno;
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !(identityOfOpen(fd, info) == file)) {
        close(fd);
        errno = INPUT_REPLACED;
        return -1;
    }
    return fd;
}

// Opens the name `checked` describes for reading, only as the check found
// it: its folder and the file compared with their identities, as the file a
// commit left is opened. -1 with errno.
int openChecked(const CheckedName& checked)
{
    if (!checked.exists) {
        errno = ENOENT;
        return -1;
    }
    const std::string path = checked.folder + checked.name;
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (checked.kernelLink) {
        return keptIfItIs(open(path.c_str(), flags), checked.file);
    }
    CommittedOutput found;
    found.folder = checked.folder;
    found.name = checked.name;
    found.folderIdentity = checked.folderIdentity;
    found.file = checked.file;
    found.valid = true;
    const int fd = openCommittedOutput(found);
    if (fd >= 0) {
        return fd;
    }
    if (errno == EMFILE || errno == ENFILE) {
        // No descriptor beside the folder's (a run at its limit on open
        // files): the name is opened by its whole path, its last link not
        // followed, and only what is the file found is kept.
        return keptIfItIs(open(path.c_str(), flags | O_NOFOLLOW), checked.file);
    }
    errno = errno == OUTPUT_REPLACED ? INPUT_REPLACED : errno;
    return -1;
}

// Resolves `path` under the outputs' rules and opens what it names, only
// as the lookup found it: the descriptor, with what was found in
// `checked`; -1 with errno (ENOENT with `checked.exists` false when nothing
// is there).
int resolveAndOpen(const std::string& path, CheckedName& checked)
{
    errno = 0;
    const OutputTarget target = resolveOutputTarget(path, WalkRule::Input);
    if (target.path.empty()) {
        errno = errno == 0 || path.empty() ? ENOENT : errno;
        return -1;
    }
    checked.folder = target.folder;
    checked.name = target.name;
    checked.folderExists = target.folderExists;
    checked.folderIdentity = target.folderIdentity;
    checked.exists = target.exists;
    checked.file = target.file;
    if (!target.exists) {
        // A folder on the way that is missing, no folder or closed to this
        // user says which, as the kernel's open would.
        errno = !target.folderExists && target.folderError != 0 ? target.folderError : ENOENT;
        return -1;
    }
    checked.kernelLink = target.kernelLink;
    return openChecked(checked);
}

} // namespace

int checkInput(const std::string& path)
{
    const std::string key = keyOf(path);
    {
        std::lock_guard<std::mutex> lock(g_checkedMutex);
        if (checkedNames().count(key) != 0) {
            return 0;
        }
    }
    CheckedName checked;
    const int fd = resolveAndOpen(path, checked);
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    } else if (!(error == ENOENT && !checked.exists && checked.folderExists && !checked.name.empty())) {
        // Nothing is remembered of a name that may not be read, nor of one
        // whose folder is not there yet: each read finds it anew.
        return error;
    }
    std::lock_guard<std::mutex> lock(g_checkedMutex);
    checkedNames().emplace(key, checked);
    return 0;
}

int openInput(const std::string& path)
{
    CheckedName checked;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(g_checkedMutex);
        const auto at = checkedNames().find(keyOf(path));
        if (at != checkedNames().end()) {
            checked = at->second;
            found = true;
        }
    }
    if (found) {
        return openChecked(checked);
    }
    return resolveAndOpen(path, checked);
}

namespace {

// Whether a read of `path` fails with `error`.
bool readFailsWith(const std::string& path, int error)
{
    const int fd = openInput(path);
    if (fd < 0) {
        return errno == error;
    }
    close(fd);
    return false;
}

} // namespace

bool inputMissing(const std::string& path)
{
    return readFailsWith(path, ENOENT);
}

bool inputReplaced(const std::string& path)
{
    return readFailsWith(path, INPUT_REPLACED);
}

namespace {

// The caches cacheUnreplaced looked at, by key, with the setting that names
// each, and those warned of.
std::mutex g_cachesMutex;
std::map<std::string, std::string>& cacheSettings()
{
    static auto* settings = new std::map<std::string, std::string>();
    return *settings;
}

// The WARNING that the cache at `path` (of key `key`) was replaced, once
// for a name.
void warnReplacedCache(const std::string& path, const std::string& key, const std::string& setting)
{
    static auto* warned = new std::set<std::string>();
    bool first;
    {
        std::lock_guard<std::mutex> lock(g_cachesMutex);
        first = warned->insert(key).second;
    }
    if (first) {
        logMessage(LOG_WARNING, 6, "Could not open %s '%s': %s; it is computed again", setting.c_str(), path.c_str(),
            describeProgramError(INPUT_REPLACED));
    }
}

} // namespace

bool cacheUnreplaced(const std::string& path, const char* setting)
{
    const std::string key = keyOf(path);
    {
        std::lock_guard<std::mutex> lock(g_cachesMutex);
        cacheSettings().emplace(key, setting);
    }
    if (!inputReplaced(path)) {
        return true;
    }
    warnReplacedCache(path, key, setting);
    return false;
}

bool cacheReplacedWarned(const std::string& path)
{
    const std::string key = keyOf(path);
    std::string setting;
    {
        std::lock_guard<std::mutex> lock(g_cachesMutex);
        const auto at = cacheSettings().find(key);
        if (at == cacheSettings().end()) {
            return false;
        }
        setting = at->second;
    }
    if (!inputReplaced(path)) {
        return false;
    }
    warnReplacedCache(path, key, setting);
    return true;
}

void logUnopenedCache(int channel, const std::string& path)
{
    if (cacheReplacedWarned(path)) {
        return;
    }
    const std::string reason = describeReadFailure(path);
    if (reason.empty()) {
        logMessage(LOG_ERROR, channel, "Could not open file %s!", path.c_str());
    } else {
        logMessage(LOG_ERROR, channel, "Could not open file %s: %s", path.c_str(), reason.c_str());
    }
}

bool cacheLeftAsItIs(const std::string& path, const char* setting)
{
    if (inputMissing(path) || inputReplaced(path)) {
        return false;
    }
    // As the writer would resolve and judge the name, its refusals unsaid:
    // the run says once what it does instead.
    int error = 0;
    {
        QuietRefusals quiet;
        errno = 0;
        const OutputTarget target = resolveOutputTarget(path);
        if (target.path.empty()) {
            error = errno != 0 ? errno : ENOENT;
        } else if (target.exists && target.regular && target.folderHandle
                   && faccessat(target.folderHandle.get(), target.name.c_str(), W_OK, AT_EACCESS) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        return false;
    }
    // Said once for a name, however many parts of the run come to it.
    static std::mutex mutex;
    static auto* warned = new std::set<std::string>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!warned->insert(keyOf(path)).second) {
            return true;
        }
    }
    char buffer[256];
    logMessage(LOG_WARNING, 5,
        "Could not load %s '%s', which this run may not write: %s; it is computed again for this run, and the file "
        "is left as it is",
        setting, path.c_str(), describeWriteError(error, buffer, sizeof(buffer)));
    return true;
}

void inputWritten(const CommittedOutput& committed)
{
    if (!committed.valid) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_checkedMutex);
    for (auto& entry : checkedNames()) {
        CheckedName& checked = entry.second;
        if (checked.folderExists && checked.folderIdentity == committed.folderIdentity
            && checked.name == committed.name && !checked.kernelLink) {
            checked.exists = true;
            checked.file = committed.file;
        }
    }
}

void forgetCheckedInputs()
{
    {
        std::lock_guard<std::mutex> lock(g_checkedMutex);
        checkedNames().clear();
    }
    std::lock_guard<std::mutex> lock(g_cachesMutex);
    cacheSettings().clear();
}

} // namespace zr
