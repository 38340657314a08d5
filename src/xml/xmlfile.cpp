/*
 * Loads a whole file into memory and feeds such bytes to a libxml2 push parser. The buffer is
 * emptied first and stays empty on each failure result, while an empty file gives Ok with size 0.
 */
#include "xml/xmlfile.h"

#include "platform/filesystem.h"
#include "platform/fstream.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace zr {

namespace {
constexpr int64_t kMaxXMLFileSize = int64_t(1) << 31;
}

XMLFileRead readXMLFile(const std::string& path, XMLFileBytes& bytes)
{
    bytes = XMLFileBytes();
    zr::ifstream in(path, true);
    if (!in.is_open())
        return XMLFileRead::OpenFailed;

    in.seekg(0, std::ios_base::end);
    const int64_t size = in ? int64_t(in.tellg()) : -1;
    if (size < 0) {
        logMessage(LOG_ERROR, 6, "Error in tellg on file %s", path.c_str());
        return XMLFileRead::SizeFailed;
    }
    if (size >= kMaxXMLFileSize) {
        logMessage(LOG_ERROR, 6, "File %s is too large (2 GiB or more)", path.c_str());
        return XMLFileRead::TooLarge;
    }
    in.seekg(0, std::ios_base::beg);
    if (!in) {
        logMessage(LOG_ERROR, 6, "Error in tellg on file %s", path.c_str());
        return XMLFileRead::SizeFailed;
    }
    if (size > 0) {
        // Not zero-filled first: only the bytes read are used.
        bytes.data.reset(new char[size_t(size)]);
        in.read(bytes.data.get(), std::streamsize(size));
        // Only a bad stream fails; a short read sets eof and fail, and is accepted with the count
        // actually read.
        if (in.bad()) {
            bytes = XMLFileBytes();
            return XMLFileRead::ReadFailed;
        }
        bytes.size = size_t(in.gcount()); // the file may have shrunk since the seek
    }
    return XMLFileRead::Ok;
}

int feedXMLBytes(xmlParserCtxtPtr ctxt, const XMLFileBytes& bytes)
{
    constexpr size_t kBlock = 64 * 1024;
    size_t size = bytes.size;
    // Trailing zero bytes are withheld from the parser, so a file of nothing but zeros is parsed
    // as empty.
    while (size > 0 && bytes.data[size - 1] == 0)
        --size;
    for (size_t at = 0; at < size; at += kBlock) {
        // 150000 bytes go in as 65536, 65536 and 18928.
        const size_t count = std::min(kBlock, size - at);
        const int error = xmlParseChunk(ctxt, bytes.data.get() + at, int(count), 0);
        if (error != 0)
            return error;
    }
    // The terminating call makes the parser report a document that ends too early.
    return xmlParseChunk(ctxt, nullptr, 0, 1);
}

} // namespace zr
