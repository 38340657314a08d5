// File access of the XML readers: whole files read into memory with their
// size checked before anything is allocated.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace zr {

enum class XMLFileRead {
    Ok,
    OpenFailed, // nothing logged: each reader decides
    SizeFailed, // logged "Error in tellg on file %s"
    TooLarge,   // logged "File %s is too large (2 GiB or more)"
    ReadFailed, // the bytes could not be read
};

// The bytes of a whole file; no storage for an empty one.
struct XMLFileBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

// Reads the whole file, in binary, into `bytes`. The size is taken with a
// 64-bit seek and must stay below 2 GiB, since the XML library takes a
// 32-bit signed length; nothing is allocated before that check. Memory that
// runs out throws std::bad_alloc.
XMLFileRead readXMLFile(const std::string& path, XMLFileBytes& bytes);

// Parses the bytes through a push parser context a block at a time and ends
// the parse. The library drops what it has parsed, so the file is held in
// memory once: a parse from memory would copy the whole buffer first, and one
// through a read callback keeps a run of white space between tags whole (and,
// in the library version we build on, crashes when it cannot grow it). Zero
// bytes at the end are not fed: they end the input, as they do for a parse
// from memory. Returns 0, or the library's error number once it stopped; an
// allocation failure in the library leaves XML_ERR_NO_MEMORY in the
// context's errNo.
int feedXMLBytes(xmlParserCtxtPtr ctxt, const XMLFileBytes& bytes);

} // namespace zr
