// Reading one member of a scene element record into a field of its compact
// record, by key.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"

#include <string>
#include <type_traits>
#include <vector>

namespace zr {

// Copies the member `key` of `record` into `out` when it is a value of
// type T; an enumeration member gives its numeric value to a numeric T. A
// missing member, or one of another kind, leaves `out` unchanged.
template <typename T>
void getVariableValue(const ZRCComplexType& record, const std::string& key, T& out)
{
    const ZRCTypeBase* member = record.findVariable(key);
    if (!member)
        return;
    if (const auto* typed = dynamic_cast<const ZRCType<T>*>(member)) {
        out = typed->value;
        return;
    }
    if constexpr (std::is_arithmetic<T>::value) {
        if (const auto* enumeration = dynamic_cast<const ZRCEnumBase*>(member))
            out = static_cast<T>(enumeration->getValue());
    }
}

// The nested record registered under `key`, or null.
inline const ZRCComplexType* findRecord(const ZRCComplexType& record, const std::string& key)
{
    return dynamic_cast<const ZRCComplexType*>(record.findVariable(key));
}

// Appends the string value of every item of the string list `key`, in
// order; nothing when the record has no such list.
inline void appendStringList(const ZRCComplexType& record, const std::string& key, std::vector<std::string>& out)
{
    const auto* list = dynamic_cast<const ZRCTypeVector*>(record.findVariable(key));
    if (!list)
        return;
    for (unsigned int i = 0; i < list->size(); ++i) {
        if (const auto* item = dynamic_cast<const ZRCType<std::string>*>(list->at(int(i))))
            out.push_back(item->value);
    }
}

} // namespace zr
