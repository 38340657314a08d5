#include "imageio/exrstreams.h"

#include <mutex>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfHeader.h>

#include "imageio/imagereader.h"

namespace zr {

EXROStream::EXROStream(const std::string& path)
    : Imf::OStream(path.c_str()), m_stream(path, true) {
    if (!m_stream.is_open())
        throw Iex::IoExc("Failed to open file: " + path);
}

EXROStream::~EXROStream() {
    m_stream.close();
}

void EXROStream::write(const char c[], int n) {
    m_stream.write(c, n);
    if (m_stream.fail())
        throw Iex::IoExc(std::string("Failed to write to file: ") + fileName());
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

EXRIStream::EXRIStream(const std::string& path)
    : Imf::IStream(path.c_str()), m_stream(path, true) {
    if (!m_stream.is_open())
        throw Iex::IoExc("Failed to open file: " + path);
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
