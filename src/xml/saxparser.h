// Event-driven XML reading: a whole file is parsed from memory and each
// document, element and character event is forwarded to a virtual
// operation that a reader overrides.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zr {

class SceneCompactBase;

// Attribute (name, value) pairs in the order of the start tag.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

class XMLSAXParser {
public:
    virtual ~XMLSAXParser() = default;

    virtual void startDocument() {}
    virtual void endDocument() {}
    // One chunk of character data; an element's text may come in several.
    virtual void characters(const std::string& text) { (void)text; }
    virtual void startElement(const std::string& name, const AttributeList& attributes)
    {
        (void)name;
        (void)attributes;
    }
    virtual void endElement(const std::string& name) { (void)name; }

    // Reads the whole file and runs the parse over it; the reader appends
    // what it builds to `results`, which is not cleared. True when the file
    // was read and is a well-formed document that uses no entity but the
    // predefined ones. An unreadable file gives false without a message, a
    // file of 2 GiB or more false with one. A file that is not well formed
    // gives false after the library's messages, logged (channel 6) as
    // "<file>:<line>: <message>"; one that uses an entity of its own, false
    // after "<file>:<line>: the entity '<name>' is not read: a scene file
    // may use only the predefined entities" (a parameter entity's
    // reference alike, "the parameter entity '<name>' is not read: ...");
    // one with an XInclude inclusion, false after "<file>:<line>: the
    // XInclude inclusion <xi:include> is not read: a scene file may not
    // include other files". Memory that runs out, in the
    // reader or the library, throws std::bad_alloc.
    bool parseFile(const std::string& path, std::vector<SceneCompactBase*>& results);

protected:
    // Called first by parseFile, before any event: readers keep the result
    // list and reset their per-element state here.
    virtual void beginParse(std::vector<SceneCompactBase*>& results) { (void)results; }
    // The line of the file the parse has reached, from an event handler: for
    // a start tag, the line it ends on. 0 outside a parse.
    int currentLine() const;

private:
    friend struct SAXCallbacks;
    // Stops the parse at the use of an entity that is not predefined.
    void refuseEntity(const char* name);
    // Nor at a parameter entity's reference, nor at an XInclude inclusion.
    void refuseParameterEntity(const char* name);
    bool isInclusion(const std::string& name, const AttributeList& attributes);
    void refuseInclusion(const char* name);
    void refuse(const std::string& reason);

    void* parserContext = nullptr;            // the libxml2 context while a parse runs
    const std::string* parsingPath = nullptr; // the file while a parse runs
    bool outOfMemory = false;                 // the parse stopped for want of memory
    bool entityRefused = false;               // the parse stopped at an entity or an inclusion
    std::vector<std::string> inclusionPrefixes;
    // The line of each element open, outermost first: the library reports
    // a mismatched end tag with the start tag's line 0 in this event mode.
    std::vector<int> openLines;
};

} // namespace zr
