// Enumeration settings: one value of an enumerated type E, written and read
// by name. The names of one enum type live in one shared value table, built
// on first use and kept until the program ends.
#pragma once

#include "config/complextype.h"
#include "config/typebase.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zr {

class ZRCEnumValueTable {
public:
    // With `caseFold` set, names are stored in lower case and looked up after
    // lower-casing (A to Z only), so matching ignores case.
    ZRCEnumValueTable(const std::string& typeName, bool caseFold) : m_typeName(typeName), m_caseFold(caseFold) {}

    // Enters a name; a name already present keeps its first value and the
    // call returns false.
    bool addValue(const std::string& name, uint32_t value);

    // The first name, in byte-wise name order, whose value is `value`; empty
    // when no name has it.
    std::string nameOf(uint32_t value) const;

    // Appends every name, in byte-wise order, as stored.
    void valueNames(std::vector<std::string>& names) const;

    // Appends the names a text can select (see ZRCEnumBase::setFromString),
    // in byte-wise order, as stored.
    void selectableNames(std::vector<std::string>& names) const;

    // The value of a name as the table matches it (whole text, case folded
    // when the table folds case); false when the table lacks it.
    bool lookup(const std::string& name, uint32_t& value) const;

    const std::string& typeName() const { return m_typeName; }
    bool caseFold() const { return m_caseFold; }
    const std::map<std::string, uint32_t>& values() const { return m_values; }

private:
    std::string key(const std::string& name) const;

    std::map<std::string, uint32_t> m_values;
    std::string m_typeName;
    bool m_caseFold;
};

class ZRCEnumBase : public ZRCTypeBase {
public:
    // Registers the member in `owner` under its name. The value stays unset
    // until setValue.
    ZRCEnumBase(const std::string& name, const ZRCEnumValueTable* table, ZRCComplexType* owner);

    // Stored as it is, whether or not the table has a name for it.
    uint32_t getValue() const { return m_value; }
    bool setValue(uint32_t value)
    {
        m_value = value;
        return true;
    }

    // Sets the value of the named entry. The whole text must match; a name
    // the table lacks, or one whose value is 4294967295 (listed but not
    // selectable), returns false and keeps the value.
    bool setFromString(const std::string& text);

    // The shared table of this member's enum type.
    const ZRCEnumValueTable* valueTable() const { return m_table; }

    // The name of the current value, or empty when no name has it.
    std::string toString() const override;
    void accept(ZRCTypeVisitorConst& visitor) const override;
    void accept(ZRCTypeVisitor& visitor) override;

protected:
    // A free copy, registered nowhere (see clone).
    ZRCEnumBase(const ZRCEnumBase& other) = default;

private:
    const ZRCEnumValueTable* m_table;
    uint32_t m_value = 0;
};

// Each enumeration type E used in a record specialises this template, in the
// header that declares E, with a function that lists E's names in order:
//
//   template <>
//   struct ZRCEnumBuilder<RenderType> {
//       static ZRCEnumValueTable build()
//       {
//           ZRCEnumValueTable table("RenderType", false);
//           table.addValue("TextureBake", TextureBake);
//           ...
//           return table;
//       }
//   };
template <typename E>
struct ZRCEnumBuilder;

template <typename E>
class ZRCEnum : public ZRCEnumBase {
public:
    ZRCEnum(const std::string& name, uint32_t defaultValue, ZRCComplexType* owner)
        : ZRCEnumBase(name, valueTable(), owner)
    {
        setValue(defaultValue);
    }

    // E's table, built on the first call (thread-safe) and never freed, so
    // members destroyed during static destruction never see it gone.
    static const ZRCEnumValueTable* valueTable()
    {
        static const ZRCEnumValueTable* const table = new ZRCEnumValueTable(ZRCEnumBuilder<E>::build());
        return table;
    }

    ZRCTypeBase* clone() const override { return new ZRCEnum<E>(*this); }

private:
    ZRCEnum(const ZRCEnum&) = default;
};

} // namespace zr
