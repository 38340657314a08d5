#include "platform/memorymappedfile.h"

#include "platform/filesystem.h"
#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zr {

namespace {

constexpr int64_t IN_MEMORY_LIMIT = 0x10000000; // 256 MiB
constexpr int64_t VIEW_SIZE = 0x2000000;        // 32 MiB
constexpr int64_t VIEW_BACK = 0x400000;         // 4 MiB
// A multiple of every page size in use, so view offsets are always valid.
constexpr uint32_t GRANULARITY = 65536;

std::atomic<int64_t> g_inMemoryLimit{IN_MEMORY_LIMIT};

// The bytes the process may still write to the file system holding `fd`;
// -1 when that cannot be told.
int64_t queryFreeSpace(int fd)
{
    struct statvfs info;
    if (fstatvfs(fd, &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::atomic<detail::FreeSpaceQuery> g_freeSpaceQuery{queryFreeSpace};

// The system's text for an error, cut at its first line feed.
std::string errorText(int code)
{
    std::string text = std::strerror(code);
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        text.resize(newline);
    }
    return text;
}

class MemoryMappedFilePosix final : public MemoryMappedFile {
public:
    ~MemoryMappedFilePosix() override
    {
        if (m_fileBacked) {
            unmapView();
            // The file has no name: closing it frees its space.
            if (m_fd >= 0) {
                close(m_fd);
            }
        } else {
            std::free(m_view);
        }
    }

    bool create(int64_t size)
    {
        m_size = size;
        if (size <= g_inMemoryLimit.load(std::memory_order_relaxed)) {
            // Zeroed: new layers must start at 0, and stale memory must never
            // reach an output file.
            m_view = static_cast<char*>(std::calloc(static_cast<size_t>(std::max<int64_t>(size, 1)), 1));
            if (m_view) {
                m_viewSize = size;
                m_viewOffset = 0;
                return true;
            }
        }
        return createFile();
    }

protected:
    void mapView(int64_t offset, int64_t length) override
    {
        unmapView();
        void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                          m_fd, static_cast<off_t>(offset));
        if (view == MAP_FAILED) {
            return;
        }
        m_view = static_cast<char*>(view);
        m_viewSize = length;
        ++m_viewMaps;
    }

    void unmapView() override
    {
        if (m_view) {
            munmap(m_view, static_cast<size_t>(m_viewSize));
            m_view = nullptr;
        }
    }

    uint32_t getGranularity() const override { return GRANULARITY; }

private:
    bool createFile()
    {
        m_fileBacked = true;
        m_viewSize = VIEW_SIZE;
        logMessage(LOG_INFO, 6, "Mapping memory to file");
        m_fd = FileSystemUtilities::instance()->createTempFile();
        if (m_fd < 0) {
            logMessage(LOG_ERROR, 6, "%s\n", errorText(errno).c_str());
            return false;
        }
        // A reservation larger than the free space would fill the disk
        // before failing, and every other writer there fails meanwhile.
        const int64_t freeSpace = g_freeSpaceQuery.load(std::memory_order_relaxed)(m_fd);
        if (freeSpace >= 0 && freeSpace < m_size) {
            logMessage(LOG_ERROR, 6, "%s", errorText(ENOSPC).c_str());
            return false;
        }
        // Reserved, not sparse: a full disk fails here instead of killing a
        // later pixel write with SIGBUS.
        const int result = posix_fallocate(m_fd, 0, static_cast<off_t>(m_size));
        if (result != 0) {
            logMessage(LOG_ERROR, 6, "%s", errorText(result).c_str());
            return false;
        }
        return true;
    }

    int m_fd = -1;
};

} // namespace

template <bool WRITE>
bool MemoryMappedFile::copy(char* buffer, int64_t p, int64_t n)
{
    if (p < 0 || n < 0) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    for (;;) {
        if (m_size - p < 1) {
            return true; // the rest lies beyond the end of the block
        }
        if (m_fileBacked && (!m_view || p < m_viewOffset || p >= m_viewOffset + m_viewSize)) {
            // Reach about 4 MiB back and 28 MiB ahead of the position.
            const int64_t g = getGranularity();
            int64_t start = std::max<int64_t>(p - VIEW_BACK, 0);
            if (m_size - start < VIEW_SIZE) {
                start = std::max<int64_t>(m_size - VIEW_SIZE, 0);
            }
            start = (start + g - 1) / g * g;
            int64_t length = std::min(m_size - start, VIEW_SIZE) / g * g + g;
            if (start + length > m_size) {
                length = m_size - start;
            }
            mapView(start, length);
            if (!m_view) {
                return false;
            }
            m_viewOffset = start;
        }
        const int64_t k = std::min(m_viewOffset + m_viewSize - p, n);
        char* block = m_view + (p - m_viewOffset);
        if (WRITE) {
            std::memcpy(block, buffer, static_cast<size_t>(k));
        } else {
            std::memcpy(buffer, block, static_cast<size_t>(k));
        }
        if (k == n) {
            return true;
        }
        p += k;
        buffer += k;
        n -= k;
    }
}

bool MemoryMappedFile::read(void* destination, int64_t offset, int64_t count)
{
    return copy<false>(static_cast<char*>(destination), offset, count);
}

bool MemoryMappedFile::write(const void* source, int64_t offset, int64_t count)
{
    // copy<true> only reads from the buffer.
    return copy<true>(const_cast<char*>(static_cast<const char*>(source)), offset, count);
}

MemoryMappedFile* createMemoryMappedFile(int64_t size)
{
    if (size < 0) {
        logMessage(LOG_ERROR, 6, "Cannot create a memory block of negative size %lld",
                   static_cast<long long>(size));
        return nullptr;
    }
    auto* block = new MemoryMappedFilePosix();
    if (!block->create(size)) {
        delete block;
        return nullptr;
    }
    return block;
}

double fileBackedBytes(double size)
{
    return size > double(g_inMemoryLimit.load(std::memory_order_relaxed)) ? size : 0.0;
}

bool temporaryFolderHolds(double bytes)
{
    if (!(bytes > 0.0)) {
        return true;
    }
    const std::string folder = FileSystemUtilities::instance()->getTempDirectory();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // The first block made there reports why.
        return true;
    }
    const int64_t freeSpace = g_freeSpaceQuery.load(std::memory_order_relaxed)(fd);
    close(fd);
    if (freeSpace >= 0 && double(freeSpace) < bytes) {
        logMessage(LOG_ERROR, 6, "%s", errorText(ENOSPC).c_str());
        return false;
    }
    return true;
}

namespace detail {

int64_t setInMemoryLimitForTesting(int64_t bytes)
{
    return g_inMemoryLimit.exchange(bytes);
}

FreeSpaceQuery setFreeSpaceQueryForTesting(FreeSpaceQuery query)
{
    return g_freeSpaceQuery.exchange(query);
}

} // namespace detail

} // namespace zr
