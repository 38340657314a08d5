/*
 * Copies one configuration value into another by double dispatch: the target's accept picks the
 * visit method for its own kind, and that method checks with a dynamic_cast that the source is of
 * the same kind. Plain values share one template. A record starts a new visitor for each source
 * member, so nested records are copied by recursion. On a mismatch the target keeps what it had.
 */
#include "config/assignvisitor.h"

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "config/typevector.h"
#include "platform/log.h"

namespace zr {

template <typename T>
void ZRCAssignVisitor::assignValue(ZRCType<T>& target)
{
    // Kinds are never converted into each other: an int is not an unsigned.
    const auto* source = dynamic_cast<const ZRCType<T>*>(m_source);
    // The source must not be null, since the warning reads its name. Returning here lets the rest
    // of a record's copy go on.
    if (!source) {
        logMessage(LOG_WARNING, 6, "Type error when assigning variable %s", m_source->getName().c_str());
        return;
    }
    target.value = source->value;
}

void ZRCAssignVisitor::visitMtx4f(ZRCType<Mtx4<float>>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitVec3f(ZRCType<Vec3<float>>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitVec2f(ZRCType<Vec2<float>>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitVec2i(ZRCType<Vec2<int>>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitRGB(ZRCType<_RGB<float>>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitColor(ZRCType<Color>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitString(ZRCType<std::string>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitFloat(ZRCType<float>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitBool(ZRCType<bool>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitUInt(ZRCType<unsigned int>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitInt(ZRCType<int>& value)
{
    assignValue(value);
}

void ZRCAssignVisitor::visitEnum(ZRCEnumBase& value)
{
    // Members meet by name; the two value tables are not compared.
    const auto* source = dynamic_cast<const ZRCEnumBase*>(m_source);
    if (source && source->getName() == value.getName()) {
        // The raw number is copied: a source value of 2 arrives as 2, whatever name the target's
        // table gives it.
        value.setValue(source->getValue());
    }
}

void ZRCAssignVisitor::visitComplexType(ZRCComplexType& value)
{
    const auto* source = dynamic_cast<const ZRCComplexType*>(m_source);
    if (!source) {
        return;
    }
    // The walk follows the source, so target members that the source lacks keep their values.
    for (const auto& entry : source->members()) {
        ZRCTypeBase* target = value.findVariable(entry.first);
        if (!target) {
            logMessage(LOG_WARNING, 6, "Unknown target for assignment %s in complex type %s", entry.first.c_str(),
                       value.getName().c_str());
            continue;
        }
        ZRCAssignVisitor member(entry.second);
        target->accept(member);
    }
}

void ZRCAssignVisitor::visitTypeVector(ZRCTypeVector& value)
{
    const auto* source = dynamic_cast<const ZRCTypeVector*>(m_source);
    if (!source) {
        return;
    }
    // Counted first, so a list assigned to itself doubles once and stops.
    const int count = static_cast<int>(source->size());
    for (int i = 0; i < count; ++i) {
        // Appends and does not replace: a target of 2 elements and a source of 3 end as 5. A true
        // copy needs an empty target list.
        value.add(source->at(i));
    }
}

} // namespace zr
