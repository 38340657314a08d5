#include "imageio/exrstreams.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfThreading.h>

#include "imageio/imagereader.h"

namespace zr {

EXROStream::EXROStream(const std::string& path)
    : Imf::OStream(path.c_str()), m_stream(path, true) {
    if (!m_stream.is_open())
        throw EXRFileError("Failed to open file: " + path, path, m_stream.error());
}

// Without close() the file is removed: the image library's own destructor
// has no way to say that it finished the file.
EXROStream::~EXROStream() = default;

void EXROStream::write(const char c[], int n) {
    const bool failedBefore = m_stream.fail();
    m_stream.write(c, n);
    if (m_stream.fail()) {
        if (!failedBefore)
            m_stream.noteError(errno);
        throw EXRFileError(std::string("Failed to write to file: ") + fileName(), fileName(), m_stream.error());
    }
}

uint64_t EXROStream::tellp() {
    if (m_stream.fail())
        return ~uint64_t(0);
    return uint64_t(m_stream.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::out));
}

void EXROStream::seekp(uint64_t pos) {
    if (!m_stream.fail()) {
        if (m_stream.rdbuf()->pubseekpos(std::streampos(std::streamoff(pos)), std::ios_base::out) ==
            std::streampos(std::streamoff(-1)))
            m_stream.setstate(std::ios_base::failbit);
    }
    if (m_stream.fail())
        throw Iex::IoExc(std::string("Failed to seek in file: ") + fileName());
}

bool EXROStream::close() {
    const bool good = !m_stream.fail();
    return m_stream.close() && good;
}

void setExrHeaderLimits() {
    static std::once_flag once;
    std::call_once(once, [] {
        Imf::Header::setMaxImageSize(int(MAX_IMAGE_SIDE), int(MAX_IMAGE_SIDE));
        Imf::Header::setMaxTileSize(int(MAX_IMAGE_SIDE), int(MAX_IMAGE_SIDE));
    });
}

int exrThreads() {
    static std::once_flag once;
    std::call_once(once, [] { Imf::setGlobalThreadCount(0); });
    return 0;
}

namespace {

// Reads a zero-terminated string of at most 255 characters; false at the end
// of the file or when no terminator comes.
bool readHeaderString(std::streambuf& in, std::string& s) {
    s.clear();
    for (int i = 0; i < 256; ++i) {
        const int c = in.sbumpc();
        if (c == std::char_traits<char>::eof())
            return false;
        if (c == 0)
            return true;
        s += char(c);
    }
    return false;
}

// The bytes the image library reads for an attribute of the type whatever
// size the file declares for it: the fixed-size types and the channel list,
// which it reads up to its empty name. -1 for the types it reads by the
// declared size; -2 when a channel list runs past the end of the file.
int64_t contentBytes(std::streambuf& in, const std::string& type) {
    static const std::map<std::string, int64_t> FIXED = {
        {"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1},
        {"deepImageState", 1}, {"double", 8}, {"envmap", 1}, {"float", 4}, {"int", 4},
        {"keycode", 28}, {"lineOrder", 1}, {"m33f", 36}, {"m33d", 72}, {"m44f", 64},
        {"m44d", 128}, {"rational", 8}, {"tiledesc", 9}, {"timecode", 8}, {"v2i", 8},
        {"v2f", 8}, {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24}};
    const auto fixed = FIXED.find(type);
    if (fixed != FIXED.end())
        return fixed->second;
    if (type != "chlist")
        return -1;
    // Each channel: its name, then type, linear flag, 3 reserved bytes and
    // the two samplings.
    constexpr int64_t CHANNEL_FIELDS = 16;
    int64_t bytes = 1;
    std::string name;
    while (readHeaderString(in, name) && !name.empty()) {
        char fields[CHANNEL_FIELDS];
        if (in.sgetn(fields, CHANNEL_FIELDS) != CHANNEL_FIELDS)
            return -2;
        bytes += int64_t(name.size()) + 1 + CHANNEL_FIELDS;
    }
    return name.empty() ? bytes : -2;
}

// The image library allocates each header attribute at the size the file
// states before reading it: refuse a header with an attribute larger than the
// rest of the file. The walk follows the header as the library reads it, so
// an attribute whose content disagrees with its declared size is refused
// too. Other damage is left for the library to report.
void checkAttributeSizes(std::streambuf& in, const std::string& path) {
    const std::streamoff fileSize = in.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    unsigned char start[8];
    if (fileSize < 8 || in.pubseekpos(0, std::ios_base::in) != 0 ||
        in.sgetn(reinterpret_cast<char*>(start), 8) != 8 || start[0] != 0x76 || start[1] != 0x2f ||
        start[2] != 0x31 || start[3] != 0x01)
        return;
    // Files of several parts hold one header after another, ended by an
    // empty one.
    const bool multiPart = (start[5] & 0x10) != 0;
    bool headerEmpty = true;
    std::string name, type;
    while (readHeaderString(in, name)) {
        if (name.empty()) {
            if (!multiPart || headerEmpty)
                return;
            headerEmpty = true;
            continue;
        }
        headerEmpty = false;
        unsigned char size[4];
        if (!readHeaderString(in, type) || in.sgetn(reinterpret_cast<char*>(size), 4) != 4)
            return;
        const int64_t bytes = int64_t(int32_t(uint32_t(size[0]) | (uint32_t(size[1]) << 8) |
                                              (uint32_t(size[2]) << 16) | (uint32_t(size[3]) << 24)));
        const std::streamoff at = in.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        if (at < 0 || bytes < 0 || bytes > int64_t(fileSize - at))
            throw Iex::InputExc("Attribute \"" + name + "\" of " + std::to_string(bytes) +
                                " bytes does not fit in file " + path);
        const int64_t content = contentBytes(in, type);
        if (content == -2)
            return;
        if (content >= 0 && content != bytes)
            throw Iex::InputExc("Attribute \"" + name + "\" of type " + type + " holds " +
                                std::to_string(content) + " bytes but declares " +
                                std::to_string(bytes) + " in file " + path);
        in.pubseekpos(std::streampos(at + std::streamoff(bytes)), std::ios_base::in);
    }
}

} // namespace

EXRIStream::EXRIStream(const std::string& path)
    : Imf::IStream(path.c_str()), m_stream(path, true) {
    if (!m_stream.is_open())
        throw Iex::IoExc("Failed to open file: " + path);
    checkAttributeSizes(*m_stream.rdbuf(), path);
    if (m_stream.rdbuf()->pubseekpos(0, std::ios_base::in) != 0)
        throw Iex::IoExc("Failed to seek in file: " + path);
}

EXRIStream::EXRIStream(const std::string& path, int descriptor)
    : Imf::IStream(path.c_str()), m_stream(descriptor) {
    if (!m_stream.is_open())
        throw Iex::IoExc("Failed to open file: " + path);
    checkAttributeSizes(*m_stream.rdbuf(), path);
    if (m_stream.rdbuf()->pubseekpos(0, std::ios_base::in) != 0)
        throw Iex::IoExc("Failed to seek in file: " + path);
}

EXRIStream::~EXRIStream() {
    m_stream.close();
}

bool EXRIStream::read(char c[], int n) {
    if (m_stream.fail())
        throw Iex::InputExc("Unexpected end of file.");
    m_stream.read(c, n);
    if (m_stream.gcount() != n || m_stream.fail())
        throw Iex::InputExc("Unexpected end of file.");
    return true;
}

uint64_t EXRIStream::tellg() {
    if (m_stream.fail())
        return ~uint64_t(0);
    return uint64_t(m_stream.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

void EXRIStream::seekg(uint64_t pos) {
    if (!m_stream.fail()) {
        if (m_stream.rdbuf()->pubseekpos(std::streampos(std::streamoff(pos)), std::ios_base::in) ==
            std::streampos(std::streamoff(-1)))
            m_stream.setstate(std::ios_base::failbit);
    }
    if (m_stream.fail())
        throw Iex::IoExc(std::string("Failed to seek in file: ") + fileName());
}

} // namespace zr
