/*
 * Digests a whole file in one streaming pass, counting its bytes as they are hashed. The path form
 * only opens the file and hands its descriptor, or -1 where opening failed, to the descriptor
 * form.
 */
#include "scene/lightdigest.h"

#include "platform/fstream.h"
#include "platform/heldbytes.h"

namespace zr {

std::optional<FileBytesDigest> digestOpenFile(int descriptor)
{
    LightDigest hash;
    FileBytesDigest result;
    const bool whole = descriptor >= 0 && readWholeFile(descriptor, [&](const void* bytes, size_t size) {
        hash.bytes(bytes, size);
        result.size += size;
    });
    if (!whole) {
        return std::nullopt;
    }
    result.digest = hash.get();
    return result;
}

std::optional<FileBytesDigest> digestFileAt(const std::string& path)
{
    FileResource file(path, 0);
    return digestOpenFile(file.stream.is_open() ? file.stream.descriptor() : -1);
}

} // namespace zr
