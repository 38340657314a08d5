// List settings: any number of elements of one kind, strings or records. A
// list owns its elements and one prototype of the element kind, from which
// readers make new elements, so it knows its kind even when empty.
#pragma once

#include "config/complextype.h"
#include "config/type.h"
#include "config/typebase.h"

#include <string>
#include <vector>

namespace zr {

class ZRCTypeVector : public ZRCTypeBase {
public:
    // Keeps a clone of `prototype` (the caller keeps its own object) and
    // registers the list in `owner` under `name`.
    ZRCTypeVector(const std::string& name, ZRCComplexType* owner, const ZRCTypeBase& prototype);
    // A deep copy: clones of the prototype and of every element, registered
    // nowhere.
    ZRCTypeVector(const ZRCTypeVector& other);
    ZRCTypeVector& operator=(const ZRCTypeVector&) = delete;
    // Deletes every element in list order, then the prototype.
    ~ZRCTypeVector() override;

    unsigned int size() const { return static_cast<unsigned int>(m_elements.size()); }
    bool empty() const { return m_elements.empty(); }
    // The element at `index`, still owned by the list. Throws
    // std::out_of_range outside 0 to size() - 1.
    ZRCTypeBase* at(int index) const;
    // Appends a clone of `value`; the caller keeps its own object.
    void add(const ZRCTypeBase* value);
    // Deletes every element; the prototype stays.
    void clear();
    const ZRCTypeBase* getPrototype() const { return m_prototype; }

    // Each element's text followed by a line break.
    std::string toString() const override;
    void accept(ZRCTypeVisitorConst& visitor) const override;
    void accept(ZRCTypeVisitor& visitor) override;
    ZRCTypeBase* clone() const override { return new ZRCTypeVector(*this); }

private:
    std::vector<ZRCTypeBase*> m_elements;
    ZRCTypeBase* m_prototype;
};

template <typename T>
class ZRCTypedVector;

// A list of strings; every element is a string value named "element".
template <>
class ZRCTypedVector<std::string> : public ZRCTypeVector {
public:
    ZRCTypedVector(const std::string& name, ZRCComplexType* owner)
        : ZRCTypeVector(name, owner, ZRCType<std::string>("element", std::string()))
    {
    }
};

// A list of records; I is the element's ZRCComplexTypeInstantiator<Y>, and
// every element is named with Y's XML type name. The owner builds a default
// prototype as a temporary and passes it here.
template <typename I>
class ZRCTypedComplexVector : public ZRCTypeVector {
public:
    ZRCTypedComplexVector(const std::string& name, ZRCComplexType* owner, const I& prototype)
        : ZRCTypeVector(name, owner, prototype)
    {
    }
};

} // namespace zr
