/*
 * Rebuilds scene objects from a stream of parse events. Depth decides what a tag means: at 0 it
 * must be the document element, at 1 it picks a factory that makes a record, and deeper it selects
 * a member of that record, whose subtree is captured as nodes. When the member's element closes,
 * an XMLVisitor carries the subtree into the member; when the object's element closes, the record
 * is turned into a compact object in the caller's list. beginParse has to come first, since it
 * sets that list.
 */
#include "xml/saxdeserializer.h"

#include "config/complextype.h"
#include "xml/consoleline.h"
#include "xml/xmlvisitor.h"

namespace zr {

namespace {
void reportUnknownNode(const std::string& name)
{
    writeConsoleLine("[XMLSAXParser] Unknown node: " + name);
}
} // namespace

XMLSAXDeserializer::~XMLSAXDeserializer()
{
    // A leftover record is deleted while the factory that made it still exists.
    releaseObject();
    factories.clear();
}

void XMLSAXDeserializer::registerFactory(const std::string& name, XMLFactoryBase* factory)
{
    factories[name].reset(factory);
}

void XMLSAXDeserializer::releaseObject()
{
    // currentNode points into the tree of memberNode and currentMember into currentRecord, so each
    // is cleared before its owner goes and never dangles.
    currentNode = nullptr;
    memberNode.reset();
    currentMember = nullptr;
    currentRecord.reset();
    currentFactory = nullptr;
    unreadableMembers.clear();
    memberElements.clear();
}

void XMLSAXDeserializer::beginParse(std::vector<SceneCompactBase*>& results_)
{
    results = &results_;
    releaseObject();
    depth = 0;
    state = AwaitingObject;
}

void XMLSAXDeserializer::startDocument()
{
    depth = 0;
    state = AwaitingObject;
}

void XMLSAXDeserializer::endDocument()
{
    // Only a document that broke off inside a scene object leaves anything
    // here; none of it reaches the results.
    depth = 0;
    releaseObject();
}

void XMLSAXDeserializer::characters(const std::string& text)
{
    // Text outside a member element, such as the white space between tags, finds no open node and
    // is dropped.
    if (currentNode)
        currentNode->text += text;
}

void XMLSAXDeserializer::startElement(const std::string& name, const AttributeList&)
{
    if (depth == 0) {
        if (name == "ZRScene") {
            state = AwaitingObject;
        } else {
            state = UnknownDocument;
            reportUnknownNode(name);
        }
    } else if (state == AwaitingObject) {
        auto found = factories.find(name);
        if (found != factories.end()) {
            currentFactory = found->second.get();
            currentRecord.reset(currentFactory->create());
            state = currentRecord ? InObject : InUnknownObject;
        } else {
            state = InUnknownObject;
            reportUnknownNode(name);
        }
    } else if (state == InObject) {
        if (!currentMember) {
            // Not a member: the tags nested in it are looked up as members
            // of the same record in turn.
            currentMember = currentRecord->findVariable(name);
            if (!currentMember) {
                reportUnknownNode(name);
            } else {
                memberNode.reset(new XMLSAXNode);
                memberNode->name = name;
                currentNode = memberNode.get();
                memberLine = currentLine();
            }
        } else {
            // Inside a member no name is looked up: a tag becomes a child owned by its parent
            // node, and text goes to that child until it closes.
            std::unique_ptr<XMLSAXNode> child(new XMLSAXNode);
            child->name = name;
            child->parent = currentNode;
            currentNode->children.push_back(std::move(child));
            currentNode = currentNode->children.back().get();
        }
    }
    ++depth;
}

void XMLSAXDeserializer::endElement(const std::string&)
{
    if (depth > 0)
        --depth;
    if (currentMember) {
        if (currentNode->parent) {
            currentNode = currentNode->parent;
        } else {
            XMLVisitor visitor(memberNode.get());
            currentMember->accept(visitor);
            // A later element of the same member replaces what an earlier
            // one gave.
            if (visitor.metUnreadableNumber())
                unreadableMembers.insert(memberNode->name);
            else
                unreadableMembers.erase(memberNode->name);
            memberElements[memberNode->name] = MemberElement{memberLine, visitor.metShortMatrix()};
            currentMember = nullptr;
            currentNode = nullptr;
            memberNode.reset();
        }
    }
    // depth is already lowered here: with a member in an object in ZRScene, it is 2 when the
    // member closes, 1 when the object closes and 0 when ZRScene closes, so only the object's end
    // goes on.
    if (state == UnknownDocument || depth != 1)
        return;
    // A skipped object has no record, so it adds nothing and only has the state reset below.
    if (currentRecord && results) {
        if (SceneCompactBase* compact = currentFactory->createCompact(currentRecord.get())) {
            results->push_back(compact);
            for (const std::string& key : unreadableMembers)
                compact->noteUnreadableNumber(key);
            for (const auto& member : memberElements)
                compact->noteMemberElement(member.first, member.second.line, member.second.shortValue);
        }
    }
    unreadableMembers.clear();
    memberElements.clear();
    currentRecord.reset();
    currentFactory = nullptr;
    state = AwaitingObject;
}

} // namespace zr
