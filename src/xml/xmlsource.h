// One XML file loaded into a libxml2 document, with its XInclude inclusions
// resolved (xmlinclusion.h), and a cursor on one node of it.
#pragma once

#include "xml/xmlfile.h"

#include <libxml/tree.h>

#include <string>

namespace zr {

class xmlsource {
public:
    // Loads the file; a bad file leaves the cursor not valid after a logged
    // error (channel 6): "Error opening file %s in xmlsource" (followed by
    // "Could not read %s: <reason>" when the open gave one), "Error in
    // tellg on file %s", "File %s is too large (2 GiB or more)",
    // "Error parsing file %s in xmlsource", "Unable to read file %s:
    // <reason>" for an entity rule (entityhooks.h), the lines of an
    // inclusion that cannot be read (xmlinclusion.h) or "No document root
    // xmlsource". Memory that runs out, here or in the
    // library, throws std::bad_alloc. The document is parsed from the
    // file's bytes, held once, under the name "noname.xml"; the library's
    // own diagnostics are logged (channel 6, as "<path>:<line>: <message>")
    // under the file's path all the same. Nothing is ever fetched from the
    // network and no DTD is loaded.
    explicit xmlsource(const std::string& path);
    // Loads the file as above, but only up to the end tag of the first
    // element named `stopAfter` (the rest of the file is neither read nor
    // checked), a block at a time: a file that ends or stops parsing before
    // that tag is not valid, as one that does not parse. A file without
    // such an element is read whole. Empty: the whole file, as above.
    xmlsource(const std::string& path, const std::string& stopAfter);
    ~xmlsource();

    xmlsource(const xmlsource&) = delete;
    xmlsource& operator=(const xmlsource&) = delete;

    bool isValid() const { return valid; }

    // The current node's name as the library gives it ("text" for text
    // nodes, "comment" for comments, the local name of elements); empty for
    // a node without a name and on a cursor that is not valid.
    std::string getNodeName() const;

    // The moves return false, leaving the cursor where it is, when there is
    // nowhere to go or the cursor is not valid.
    // To the first child node of any kind. Entity references and the
    // document type have none here (xmltext.h reads an entity's text).
    bool gotoFirstChild();
    // To the parent; from the root element that is the document node.
    bool gotoParent();
    // To the next sibling that is not a text node. When the siblings run
    // out after text nodes, returns false with the cursor on the last one.
    bool gotoNextElement();

    // The current node (null on a cursor that is not valid); valid as long
    // as the cursor lives.
    xmlNodePtr getCurrentNode() const { return valid ? node : nullptr; }

private:
    xmlDocPtr document = nullptr;
    xmlNodePtr node = nullptr;
    bool valid = false;
};

// Parses the bytes of the file at `path` into a document as the cursor
// does, inclusions aside; nothing, after the lines that say why, when it
// cannot be read. The bytes are released. For documents a file includes.
xmlDocPtr parseXMLDocument(const std::string& path, XMLFileBytes& bytes);

} // namespace zr
