// A record: a configuration value that groups named members. The members are
// fields of the derived record class and register themselves here while they
// are constructed; the member map only points at them.
#pragma once

#include "config/typebase.h"

#include <map>
#include <string>

namespace zr {

class ZRCComplexType : public ZRCTypeBase {
public:
    // Member key to member, ordered byte-wise by key: every walk over a
    // record's members goes in this order, not in the order of construction.
    using MemberMap = std::map<std::string, ZRCTypeBase*>;

    explicit ZRCComplexType(const std::string& typeName) : ZRCTypeBase(typeName) {}
    ~ZRCComplexType() override = default;

    // The member map points into the object itself, so the language may not
    // copy a record; copies go through ZRCComplexTypeInstantiator.
    ZRCComplexType(const ZRCComplexType&) = delete;
    ZRCComplexType& operator=(const ZRCComplexType&) = delete;

    // Enters `member` under `key`, or under the member's own name when the
    // key is empty. A key already present keeps its first member; the call
    // then logs a warning and returns false.
    bool registerVariable(ZRCTypeBase* member, const std::string& key);

    // The member registered under `key`, or null.
    ZRCTypeBase* findVariable(const std::string& key) const;

    const MemberMap& members() const { return m_members; }

    // A record has no text of its own.
    std::string toString() const override { return std::string(); }
    void accept(ZRCTypeVisitorConst& visitor) const override;
    void accept(ZRCTypeVisitor& visitor) override;

    // Member name to documentation text. Records without texts keep this
    // empty default.
    virtual std::map<std::string, std::string> documentation() const { return {}; }

    // Writes "Attribute <member> in type <record> is undocumented" to the
    // standard output, one flushed line per member without documentation,
    // in key order.
    void reportUndocumented() const;

private:
    MemberMap m_members;
};

} // namespace zr
