// The common base of every configuration value: a named value that gives its
// text form, copies itself and presents itself to a visitor.
#pragma once

#include <string>

namespace zr {

class ZRCTypeVisitor;
class ZRCTypeVisitorConst;

class ZRCTypeBase {
public:
    explicit ZRCTypeBase(const std::string& name) : m_name(name) {}
    virtual ~ZRCTypeBase() = default;

    ZRCTypeBase& operator=(const ZRCTypeBase&) = delete;

    // The member's name; for a record its XML type name.
    const std::string& getName() const { return m_name; }

    // The value as text, always in the classic "C" form.
    virtual std::string toString() const = 0;
    // Calls the one visit operation of this value's kind with *this.
    virtual void accept(ZRCTypeVisitorConst& visitor) const = 0;
    virtual void accept(ZRCTypeVisitor& visitor) = 0;
    // A new, independent copy owned by the caller and registered nowhere.
    virtual ZRCTypeBase* clone() const = 0;

protected:
    ZRCTypeBase(const ZRCTypeBase&) = default;

private:
    std::string m_name;
};

} // namespace zr
