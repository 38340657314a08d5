// XInclude inclusions of a loaded document, read by the program itself and
// within the bounds its own text keeps: only local regular files, a name
// resolved against the folder of the file that includes it, each included
// document read as the including one is (the same entity rules and
// bounds), nested at most INCLUSION_NESTING_LIMIT deep and never within
// itself. The XML library's own processing is not used: it reads a file
// once and copies it for every inclusion, takes an included document's
// entities from the including one's where both declare them, and expands
// every entity of a document it reads for part of it.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace zr {

// Inclusions nest at most this deep.
constexpr int INCLUSION_NESTING_LIMIT = 8;
// A document and the documents it includes hold at most this many
// inclusion elements in all, and their inclusions walk at most this many
// folders (each folder once, however many names are read in it): what a
// document costs to read stays bounded whatever it holds.
constexpr int INCLUSION_COUNT_LIMIT = 1000;
constexpr unsigned INCLUSION_FOLDER_LIMIT = 8;

// Resolves the inclusions of `document`, read from `path`, in place, as
// the XML library does: the inclusion element becomes the start marker, the
// included nodes (a document's nodes but its type, or one text node for
// parse="text") follow it, then an end marker; an inclusion whose file
// is missing takes its fallback's content where it has one. Every
// included file, each time it is included, counts its bytes against a
// bound of ENTITY_TEXT_LIMIT for the whole document, and so do the texts
// of an included document's entities; one included file holds at most
// ENTITY_TEXT_LIMIT bytes. A text inclusion holds only what the parser
// reads inline (UTF-8, characters XML allows). An inclusion holds no other
// XInclude element than its one fallback. Logs INFO "Did XInclude
// inclusions" when it made any, a fallback taken too. False when one
// cannot be read, after ERROR "XInclude processing failed" and a line
// naming the including file, the line and the reason, such as "Unable to
// read file c.xml: its XInclude inclusion on line 5 cannot open
// 'part.xml': No such file or directory" (an included file's own reasons
// come first, under its own name). Memory that runs out throws
// std::bad_alloc. `work`, when given, counts the inclusions met, the folders
// walked and the links followed at names, refused or not.
struct InclusionWork {
    int inclusions = 0; // inclusion elements met
    unsigned folderWalks = 0;
    unsigned linksFollowed = 0;
};
bool resolveInclusions(xmlDocPtr document, const std::string& path, InclusionWork* work = nullptr);

} // namespace zr
