/*
 * Keeps a record's table of members by key, which lookups, visitors and the documentation report
 * all share. The table holds plain pointers and deletes no member, so a member has to live as long
 * as the record is used.
 */
#include "config/complextype.h"

#include "config/typevisitor.h"
#include "platform/log.h"

#include <cstdio>

namespace zr {

bool ZRCComplexType::registerVariable(ZRCTypeBase* member, const std::string& key)
{
    const std::string& effectiveKey = key.empty() ? member->getName() : key;
    // On a taken key emplace changes nothing, so the second member cannot be reached through
    // lookups or visitors.
    if (!m_members.emplace(effectiveKey, member).second) {
        logMessage(LOG_WARNING, 6, "Error registring variable %s in container %s, it already exists",
                   effectiveKey.c_str(), getName().c_str());
        return false;
    }
    return true;
}

ZRCTypeBase* ZRCComplexType::findVariable(const std::string& key) const
{
    const auto it = m_members.find(key);
    return it == m_members.end() ? nullptr : it->second;
}

void ZRCComplexType::accept(ZRCTypeVisitorConst& visitor) const
{
    visitor.visitComplexType(*this);
}

void ZRCComplexType::accept(ZRCTypeVisitor& visitor)
{
    visitor.visitComplexType(*this);
}

void ZRCComplexType::reportUndocumented() const
{
    const std::map<std::string, std::string> texts = documentation();
    for (const auto& entry : m_members) {
        // Texts are matched by the member's own name, not its key: a member named "b" but
        // registered as "a" needs a text under "b".
        const std::string& memberName = entry.second->getName();
        if (texts.find(memberName) == texts.end()) {
            // Outside the log: the schema writer's report is plain console text.
            const std::string line = "Attribute " + memberName + " in type " + getName() + " is undocumented\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace zr
