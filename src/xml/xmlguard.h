// Guards every libxml2 parse of the program against loading anything from
// the network and against loading external DTDs.
#pragma once

#include <libxml/parser.h>

namespace zr {

// Options of every parse: no network access. Entity substitution and DTD
// loading are never asked for.
constexpr int kXMLParseOptions = XML_PARSE_NONET;

// Installs, once per process, an external-entity loader that refuses URLs
// whose scheme is not "file", standard input ("-") and local names of
// anything but a regular file (FIFOs, devices, directories), and every load
// made while a DTD is read, and hands all else to the loader that was
// installed before. The NONET option alone does not cover every load the
// library may make (XInclude inclusions are read by xmlinclusion.h, not by
// the library). Call before every parse.
void installXMLEntityGuard();

} // namespace zr
