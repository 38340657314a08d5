#include "xml/xmlfile.h"

#include "platform/log.h"

#include <cstdint>

namespace zr {

namespace {
constexpr int64_t kMaxXMLFileSize = int64_t(1) << 31;
}

XMLFileRead readXMLFile(const std::string& path, std::vector<char>& bytes)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return XMLFileRead::OpenFailed;

    XMLFileRead result = XMLFileRead::Ok;
    int64_t size = -1;
    if (fseeko(file, 0, SEEK_END) == 0)
        size = int64_t(ftello(file));
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        logMessage(LOG_ERROR, 6, "Error in tellg on file %s", path.c_str());
        result = XMLFileRead::SizeFailed;
    } else if (size >= kMaxXMLFileSize) {
        logMessage(LOG_ERROR, 6, "File %s is too large (2 GiB or more)", path.c_str());
        result = XMLFileRead::TooLarge;
    } else {
        bytes.resize(size_t(size));
        const size_t got = size > 0 ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (got != bytes.size() && std::ferror(file)) {
            bytes.clear();
            result = XMLFileRead::ReadFailed;
        } else {
            bytes.resize(got); // the file may have shrunk since the seek
        }
    }
    std::fclose(file);
    return result;
}

std::FILE* openXMLOutputFile(const std::string& path)
{
    return std::fopen(path.c_str(), "wb");
}

} // namespace zr
