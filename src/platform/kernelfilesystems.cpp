/*
 * Compares the type fstatfs reports for an open descriptor with a fixed table, and takes a regular
 * file to hold bytes when no entry matches. Both functions work on the descriptor, so the answer
 * concerns the file that was opened, whatever its name has come to hold since.
 */
#include "platform/kernelfilesystems.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace zr {

namespace {

// Not in every kernel's headers.
constexpr unsigned long CONFIGFS_TYPE = 0x62656570;
constexpr unsigned long FUSECTL_TYPE = 0x65735543;
constexpr unsigned long MQUEUE_TYPE = 0x19800202;
constexpr unsigned long RPC_PIPEFS_TYPE = 0x67596969;

const struct {
    unsigned long type;
    const char* name;
} KERNEL_SYSTEMS[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {CONFIGFS_TYPE, "configfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {FUSECTL_TYPE, "fusectl"},
    {NSFS_MAGIC, "nsfs"},
    {MQUEUE_TYPE, "mqueue"},
    {RPC_PIPEFS_TYPE, "rpc_pipefs"},
};

} // namespace

const char* kernelFileSystem(int fd)
{
    struct statfs system;
    // A failed fstatfs gives null, as an unlisted type does, so holdsItsBytes then goes by the
    // mode alone.
    if (fstatfs(fd, &system) != 0) {
        return nullptr;
    }
    // f_type is signed on some targets: compared as the 32 bits it holds.
    const unsigned long type = static_cast<unsigned long>(system.f_type) & 0xffffffffUL;
    for (const auto& known : KERNEL_SYSTEMS) {
        if (known.type == type) {
            return known.name;
        }
    }
    return nullptr;
}

bool holdsItsBytes(int fd, const struct stat& info)
{
    // The mode is tested first, so a pipe or a folder costs no fstatfs.
    return S_ISREG(info.st_mode) && !kernelFileSystem(fd);
}

} // namespace zr
