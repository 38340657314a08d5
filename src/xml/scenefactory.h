// What the scene reader builds: one record per scene element, made by the
// factory registered for the element's tag, and one compact scene object
// made from each filled record.
#pragma once

#include <string>

namespace zr {

class ZRCComplexType;

// The base of every compact scene object; owners delete through it.
class SceneCompactBase {
public:
    virtual ~SceneCompactBase() = default;
    // Told, once the object is made, of each member of its record whose
    // text held a number that could not be read, so that the member kept
    // its default.
    virtual void noteUnreadableNumber(const std::string& key) { (void)key; }
    // Told, once the object is made, of each member of its record that an
    // element gave: the line of the file the member's last element starts
    // on, and whether that element held fewer numbers than the value takes
    // (a matrix short of four rows of four), so that the member kept what
    // it held.
    virtual void noteMemberElement(const std::string& key, int line, bool shortValue)
    {
        (void)key;
        (void)line;
        (void)shortValue;
    }
};

// Makes the records and compact objects of one scene element kind. Factories
// hold no state; the scene reader owns the ones registered with it.
class XMLFactoryBase {
public:
    virtual ~XMLFactoryBase() = default;
    // A new record of the kind, every member at its default; the caller owns
    // it.
    virtual ZRCComplexType* create() = 0;
    // A new compact object built from a record made by create of this
    // factory; the record is not changed. The result belongs to whoever holds
    // the list it is appended to.
    virtual SceneCompactBase* createCompact(const ZRCComplexType* record) = 0;
};

} // namespace zr
