// The scene file reader: walks a "ZRScene" document with the SAX parser
// into records made by registered factories, and turns each finished record
// into a compact scene object.
#pragma once

#include "xml/saxparser.h"
#include "xml/scenefactory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zr {

class ZRCComplexType;
class ZRCTypeBase;

// One captured element of a member element's subtree.
struct XMLSAXNode {
    std::string name;
    // The character data directly inside the element, joined in document
    // order, white space included.
    std::string text;
    std::vector<std::unique_ptr<XMLSAXNode>> children;
    XMLSAXNode* parent = nullptr; // null for the member element's own node
};

class XMLSAXDeserializer : public XMLSAXParser {
public:
    XMLSAXDeserializer() = default;
    // Deletes every registered factory and whatever a parse left behind.
    ~XMLSAXDeserializer() override;

    XMLSAXDeserializer(const XMLSAXDeserializer&) = delete;
    XMLSAXDeserializer& operator=(const XMLSAXDeserializer&) = delete;

    // Takes ownership of `factory` and uses it for elements named `name`
    // directly under the document element; a second registration of a name
    // replaces (and deletes) the first factory.
    void registerFactory(const std::string& name, XMLFactoryBase* factory);

    void startDocument() override;
    void endDocument() override;
    void characters(const std::string& text) override;
    void startElement(const std::string& name, const AttributeList& attributes) override;
    void endElement(const std::string& name) override;

protected:
    void beginParse(std::vector<SceneCompactBase*>& results) override;

private:
    enum State : uint32_t {
        AwaitingObject = 0,  // inside "ZRScene", no scene object open
        InObject = 1,        // inside a scene object that has a factory
        InUnknownObject = 2, // inside a scene object without factory: skipped
        UnknownDocument = 3, // the document element is not "ZRScene"
    };

    // Drops the record and the captured nodes of an unfinished object.
    void releaseObject();

    uint32_t depth = 0;
    std::vector<SceneCompactBase*>* results = nullptr;
    std::map<std::string, std::unique_ptr<XMLFactoryBase>> factories;
    XMLFactoryBase* currentFactory = nullptr;
    std::unique_ptr<ZRCComplexType> currentRecord;
    std::unique_ptr<XMLSAXNode> memberNode; // root of the captured subtree
    XMLSAXNode* currentNode = nullptr;      // innermost open captured node
    ZRCTypeBase* currentMember = nullptr;   // points into currentRecord
    // Members of the current record whose text held an unreadable number.
    std::set<std::string> unreadableMembers;
    // Where the last element of each member of the current record started,
    // and whether it was short of its value's numbers.
    struct MemberElement {
        int line = 0;
        bool shortValue = false;
    };
    std::map<std::string, MemberElement> memberElements;
    int memberLine = 0; // the start line of the member element being read
    uint32_t state = AwaitingObject;
};

} // namespace zr
