/*
 * Maps enumeration names to 32-bit values and back, and lets a setting be read and written as text
 * through that table. Names pass through the same key function when stored and when looked up,
 * which is what makes folded matching work. Several names may share a value, so text does not
 * always survive a round trip.
 */
#include "config/enum.h"

#include "config/typevisitor.h"

namespace zr {

namespace {

// Only A to Z change, as in the classic "C" locale, whatever the global one.
std::string foldCase(const std::string& text)
{
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// A value no name can select from text.
constexpr uint32_t UNSELECTABLE = 0xffffffffu;

} // namespace

std::string ZRCEnumValueTable::key(const std::string& name) const
{
    // In a folding table "None" is stored as "none", and that is also what nameOf returns.
    return m_caseFold ? foldCase(name) : name;
}

bool ZRCEnumValueTable::addValue(const std::string& name, uint32_t value)
{
    // With folding, "Low" and "LOW" are one key, so the second is refused.
    return m_values.emplace(key(name), value).second;
}

std::string ZRCEnumValueTable::nameOf(uint32_t value) const
{
    // If "a" and "b" both have the value 1, choosing "b" reads back as "a".
    for (const auto& entry : m_values) {
        if (entry.second == value) {
            return entry.first;
        }
    }
    return std::string();
}

void ZRCEnumValueTable::valueNames(std::vector<std::string>& names) const
{
    for (const auto& entry : m_values) {
        names.push_back(entry.first);
    }
}

void ZRCEnumValueTable::selectableNames(std::vector<std::string>& names) const
{
    for (const auto& entry : m_values) {
        if (entry.second != UNSELECTABLE) {
            names.push_back(entry.first);
        }
    }
}

bool ZRCEnumValueTable::lookup(const std::string& name, uint32_t& value) const
{
    const auto it = m_values.find(key(name));
    if (it == m_values.end()) {
        return false;
    }
    value = it->second;
    return true;
}

ZRCEnumBase::ZRCEnumBase(const std::string& name, const ZRCEnumValueTable* table, ZRCComplexType* owner)
    : ZRCTypeBase(name), m_table(table)
{
    // The empty key enters the member under its own name. The owner keeps this pointer and must
    // not be null.
    owner->registerVariable(this, std::string());
}

bool ZRCEnumBase::setFromString(const std::string& text)
{
    uint32_t value = 0;
    // The lookup fills a local, so a refused text leaves the member untouched. Only text is held
    // to this check; setValue can still store the reserved number.
    if (!m_table->lookup(text, value) || value == UNSELECTABLE) {
        return false;
    }
    m_value = value;
    return true;
}

std::string ZRCEnumBase::toString() const
{
    return m_table->nameOf(m_value);
}

void ZRCEnumBase::accept(ZRCTypeVisitorConst& visitor) const
{
    visitor.visitEnum(*this);
}

void ZRCEnumBase::accept(ZRCTypeVisitor& visitor)
{
    visitor.visitEnum(*this);
}

} // namespace zr
